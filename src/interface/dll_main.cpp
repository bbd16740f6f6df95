// The Windows loader's entry: the library has no start-up or shut-down work, and asks
// not to be told of every thread the host starts and ends.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
