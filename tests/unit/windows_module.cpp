// The unit tests link the library's code into the executable, where no
// DllMain runs: on Windows the module is attached here, before main, as
// loading gfrd.dll attaches it, with the executable as its instance (it
// carries the string table of resources/gfrd.rc).
#include <windows.h>

#include "boundary/boundary.h"

namespace {
const int attached = gfrd::module_process_attach(GetModuleHandleA(nullptr));
} // namespace
