// The Windows loader's entry: the library has no start-up or shut-down work, and asks
// not to be told of every thread the host starts and ends.
#include <windows.h>

// C linkage: the runtime's DLL start-up code calls it by its plain name.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
