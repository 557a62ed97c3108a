# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain (package
# mingw-w64). The library uses its Win32 platform backend and needs no C++
# threading support of its own, so either threading model of the compiler
# works; the posix one is preferred because test programs may use
# std::thread. Test programs run under wine (packages wine, wine64) through
# CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUREALREAD_CROSS_TRIPLE x86_64-w64-mingw32)
if(EXISTS /usr/bin/${ZUREALREAD_CROSS_TRIPLE}-g++-posix)
  set(CMAKE_C_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-g++-posix)
else()
  set(CMAKE_C_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_RC_COMPILER ${ZUREALREAD_CROSS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUREALREAD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the target too: only .pc files of the target's
# libraries, never the build host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${ZUREALREAD_CROSS_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(ZUREALREAD_PLATFORM win32 CACHE STRING "Platform backend: posix or win32")

# The compiler's runtime (libgcc, libstdc++, winpthread) is linked into each
# program and into the DLL, so that zurealread.dll and the test programs run
# with nothing but the system's own DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Wine keeps its state in a prefix: the build gets one of its own (unless
# WINEPREFIX is set when cmake runs), quiet and without the optional .NET and
# HTML engines that a new prefix would offer to install. Debian's wine
# script runs 64-bit programs with wine64. A -DCMAKE_CROSSCOMPILING_EMULATOR
# given to cmake wins.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  if(DEFINED ENV{WINEPREFIX})
    set(ZUREALREAD_WINEPREFIX $ENV{WINEPREFIX})
  else()
    set(ZUREALREAD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    WINEPREFIX=${ZUREALREAD_WINEPREFIX} wine)
endif()

set(ZUREALREAD_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
