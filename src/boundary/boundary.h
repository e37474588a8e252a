// Module state and the debug trace hook; the per-thread messages are in
// boundary/last_message.h.
#ifndef GFRD_BOUNDARY_H
#define GFRD_BOUNDARY_H

#include <cstdint>

#include "boundary/last_message.h"

namespace gfrd {

// Module load and unload, called from DllMain on Windows and from the shared
// object's constructor and destructor on POSIX. Each answers 1, or 0 when the
// load is refused (no thread-local slot) or a store fails.
int module_process_attach(void *instance);
int module_thread_attach();
int module_process_detach();
void *module_instance_handle();

// The debug trace hook: level 4, a fixed format, then source_path and the
// other values the format takes, in order. It does nothing in a release
// build; testing builds can install a sink that receives each formatted line.
extern const char source_path[];
void dbg_trace(uint32_t level, const char *format, ...);

#ifdef GFRD_TESTING
using trace_sink = void (*)(const char *line);
void set_trace_sink(trace_sink sink);
#endif

} // namespace gfrd

#endif
