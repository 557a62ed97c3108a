// The entry point of zurealread.dll. The library keeps no per-thread state,
// so it asks the system not to call it for every thread that starts or ends
// in the host process. Built into the shared library only: a program that
// links the static library keeps its own entry point.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) (void)DisableThreadLibraryCalls(instance);
    return TRUE;
}
