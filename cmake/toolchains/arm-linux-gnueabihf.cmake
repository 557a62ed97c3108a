# Cross build for 32-bit ARM Linux (hard-float EABI) with Debian's
# arm-linux-gnueabihf toolchain (package g++-arm-linux-gnueabihf). Test
# programs run under qemu-arm (package qemu-user), which ctest and the test
# discovery use through CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-arm -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
#
# This is the word size and alignment of the library's native device: the
# sample and codec header layouts are checked at compile time here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZUREALREAD_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-g++)

# Headers, libraries and packages come from the target's sysroot only; the
# build host's programs stay usable.
set(CMAKE_FIND_ROOT_PATH /usr/${ZUREALREAD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target too: only .pc files of the target's
# libraries, never the build host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZUREALREAD_CROSS_TRIPLE}/pkgconfig:/usr/${ZUREALREAD_CROSS_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The emulator finds the target's dynamic loader and C++ runtime under -L.
# Either Debian package will do: qemu-user (qemu-arm) or qemu-user-static
# (qemu-arm-static). A -DCMAKE_CROSSCOMPILING_EMULATOR=... given to cmake wins.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  find_program(ZUREALREAD_QEMU_ARM NAMES qemu-arm qemu-arm-static)
  if(ZUREALREAD_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUREALREAD_QEMU_ARM} -L /usr/${ZUREALREAD_CROSS_TRIPLE})
  endif()
endif()

# GCC notes that parameter passing of some types changed in GCC 7.1; nothing
# here links with code built by an older compiler.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# GoogleTest is built from Debian's sources with this compiler.
set(ZUREALREAD_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
