// The Windows platform layer: each function calls the Win32 function of the
// same role.
#include <windows.h>

#include "platform/faults.h"
#include "platform/platform.h"

namespace gfrd {
namespace {
HGLOBAL to_global(mem_handle h) { return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(h)); }
} // namespace

mem_handle plat_alloc(uint32_t flags, size_t size) {
    if (plat_fault_due(fault_alloc))
        return 0;
    return static_cast<mem_handle>(reinterpret_cast<uintptr_t>(GlobalAlloc(flags, size)));
}

void *plat_alloc_locked(uint32_t flags, size_t size, mem_handle *handle_out) {
    *handle_out = 0;
    const mem_handle h = plat_alloc(flags, size);
    void *const p = h ? plat_lock(h) : nullptr;
    if (!p) {
        if (h)
            plat_free(h);
        return nullptr;
    }
    *handle_out = h;
    return p;
}

void *plat_lock(mem_handle h) {
    if (h == 0 || plat_fault_due(fault_lock))
        return nullptr;
    return GlobalLock(to_global(h));
}

void plat_unlock(mem_handle h) { GlobalUnlock(to_global(h)); }

mem_handle plat_handle(const void *p) {
    return static_cast<mem_handle>(reinterpret_cast<uintptr_t>(GlobalHandle(p)));
}

void plat_free(mem_handle h) { GlobalFree(to_global(h)); }

size_t plat_size(mem_handle h) { return h == 0 ? 0 : GlobalSize(to_global(h)); }

void *plat_lock_sized(mem_handle h, size_t *size) {
    void *const p = plat_lock(h);
    *size = p ? plat_size(h) : 0;
    return p;
}

// GlobalHandle, GlobalUnlock and GlobalFree.
void plat_free_locked(const void *p) {
    const mem_handle h = plat_handle(p);
    if (h == 0)
        return;
    plat_unlock(h);
    plat_free(h);
}

uint32_t plat_tls_alloc() {
    if (plat_fault_due(fault_tls))
        return tls_none;
    const DWORD slot = TlsAlloc();
    return slot == TLS_OUT_OF_INDEXES ? tls_none : static_cast<uint32_t>(slot);
}

bool plat_tls_set(uint32_t slot, uint32_t value) {
    return TlsSetValue(slot, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(value))) != 0;
}

uint32_t plat_tls_get(uint32_t slot) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(slot)));
}

void plat_tls_free(uint32_t slot) { TlsFree(slot); }

int plat_load_string(void *instance, uint32_t id, char *buffer, int size) {
    return LoadStringA(static_cast<HINSTANCE>(instance), id, buffer, size);
}

#ifdef GFRD_TESTING
long plat_live_blocks() { return -1; }
long plat_live_locks() { return -1; }
#endif

} // namespace gfrd
