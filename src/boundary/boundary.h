// Module state, per-thread messages and the debug trace hook.
#ifndef GFRD_BOUNDARY_H
#define GFRD_BOUNDARY_H

#include <cstdint>

namespace gfrd {

// Module load and unload, called from DllMain on Windows and from the shared
// object's constructor and destructor on POSIX. Each answers 1, or 0 when the
// load is refused (no thread-local slot) or a store fails.
int module_process_attach(void *instance);
int module_thread_attach();
int module_process_detach();
void *module_instance_handle();

// The calling thread's last_message: the id of its most recent failure.
void store_message(uint32_t id);
uint32_t last_message();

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
