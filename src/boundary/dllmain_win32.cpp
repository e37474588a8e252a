// Module load notifications on Windows.
#include <windows.h>

#include "boundary/boundary.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: return gfrd::module_process_attach(instance);
    case DLL_THREAD_ATTACH: return gfrd::module_thread_attach();
    case DLL_PROCESS_DETACH: return gfrd::module_process_detach();
    default: // DLL_THREAD_DETACH and anything else
        return TRUE;
    }
}
