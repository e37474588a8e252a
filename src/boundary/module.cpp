// Module state, the per-thread message slot and the trace hook.
#include <cstdarg>
#include <cstdio>

#include "boundary/boundary.h"
#include "platform/platform.h"

namespace gfrd {
namespace {

// Set once at load and only read afterwards.
void *module_instance = nullptr;
uint32_t message_slot = tls_none;

#ifdef GFRD_TESTING
trace_sink current_sink = nullptr;
#endif

} // namespace

const char source_path[] = "src/boundary/entry_points.cpp";

int module_process_attach(void *instance) {
    module_instance = instance;
    // A refused load leaves the state as it was (a loaded module keeps its slot).
    const uint32_t slot = plat_tls_alloc();
    if (slot == tls_none)
        return 0;
    if (message_slot != tls_none)
        plat_tls_free(message_slot);
    message_slot = slot;
    return plat_tls_set(message_slot, 0) ? 1 : 0;
}

int module_thread_attach() { return plat_tls_set(message_slot, 0) ? 1 : 0; }

int module_process_detach() {
    plat_drop_kept();
    if (message_slot != tls_none)
        plat_tls_free(message_slot);
    message_slot = tls_none;
    return 1;
}

void *module_instance_handle() { return module_instance; }

void store_message(uint32_t id) { plat_tls_set(message_slot, id); }

uint32_t last_message() { return message_slot == tls_none ? 0 : plat_tls_get(message_slot); }

void dbg_trace(uint32_t level, const char *format, ...) {
    (void)level;
#ifdef GFRD_TESTING
    // Testing builds hand the formatted line to the installed sink; the
    // shipped hook does nothing at all.
    const trace_sink sink = current_sink;
    if (!sink)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(line);
#else
    (void)format;
#endif
}

#ifdef GFRD_TESTING
void set_trace_sink(trace_sink sink) { current_sink = sink; }
#endif

} // namespace gfrd

#ifndef _WIN32
// Module load and unload on POSIX: the shared object's constructor and
// destructor play the part of the process attach and detach notifications.
// They live here, beside the state they set, so that a static link of the
// library keeps them too. Threads need no attach step: a new thread's slot
// value starts at 0. A constructor cannot refuse the load; with no slot every
// thread reads message 0 and stores are dropped.
namespace {
__attribute__((constructor)) void gfrd_module_load() {
    (void)gfrd::module_process_attach(nullptr);
}
__attribute__((destructor)) void gfrd_module_unload() { (void)gfrd::module_process_detach(); }
} // namespace
#endif
