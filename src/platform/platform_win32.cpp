// The Windows platform layer: each function calls the Win32 function of the
// same role.
//
// The layer keeps a table of the blocks it made, by handle. On 32-bit
// Windows a block's handle is its global-memory handle itself; on 64-bit
// Windows a global-memory handle does not fit the 32 bits of a handle that
// hosts hold (the image handle above all), so there the handles are the
// layer's own: as on POSIX, non-zero 32-bit values that count up, and one
// that is freed never resolves again. The table also counts the locks: a
// block is locked with GlobalLock once, at its first lock, and stays so
// until it is freed or handed over, so that resolving a handle and
// releasing it make no call of the platform's (GlobalLock, GlobalSize and
// GlobalUnlock cost some 40 ns each under Wine, and every entry point
// resolves the image: on a 1x1 file they were most of the 32-bit DLL's
// time). A handle that is not in the table (a block of the host's, or one
// handed over) resolves to nothing, without a call.
#include <windows.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/probe_map.h"
#include "platform/table_lock.h"

namespace gfrd {
namespace {

// The multiplicative hash that spreads keys lying apart by a stride over
// the slots.
size_t spread(uint64_t key, size_t mask) {
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// A block of the table: its handle (0 in an empty slot), the locks taken
// through the layer, and the global-memory handle. On 64-bit Windows the
// layer's own handles are handed out in order, and their low bits spread
// them over the slots; the 32-bit global-memory handles lie apart by a
// stride, and a multiplicative hash spreads them.
struct handle_slot {
    using key_type = mem_handle;
    mem_handle handle;
    int32_t locks;
    HGLOBAL global;
    void *address; // from the block's one GlobalLock; null before its first lock
    size_t size;   // the size asked for
    bool empty() const { return handle == 0; }
    mem_handle key() const { return handle; }
#if defined(_WIN64)
    static size_t home(mem_handle key, size_t mask) { return key & mask; }
#else
    static size_t home(mem_handle key, size_t mask) { return spread(key, mask); }
#endif
};

// The same block found from its global-memory handle, for plat_handle and
// plat_free_locked, which start from the block's address. Global handles
// lie apart by a stride: a multiplicative hash spreads them.
struct global_slot {
    using key_type = uintptr_t;
    HGLOBAL global; // null in an empty slot
    mem_handle handle;
    bool empty() const { return !global; }
    uintptr_t key() const { return reinterpret_cast<uintptr_t>(global); }
    static size_t home(uintptr_t key, size_t mask) { return spread(key, mask); }
};

void yield_thread() { SwitchToThread(); }

struct handle_table {
    table_lock<yield_thread> lock;
    probe_map<handle_slot> by_handle;
    probe_map<global_slot> by_global;
#if defined(_WIN64)
    // The next handle to give out. Handles go in order, skipping 0 and any
    // still live, so a freed handle comes back only once the 32-bit counter
    // has gone round, 2^32 blocks later.
    mem_handle next = 1;
#endif
    long locks = 0;
};

handle_table table;

class table_guard {
public:
    table_guard() { table.lock.lock(); }
    ~table_guard() { table.lock.unlock(); }
    table_guard(const table_guard &) = delete;
    table_guard &operator=(const table_guard &) = delete;
};

// The handle of a block of global that enters the table; the table's lock
// is held.
mem_handle new_handle(HGLOBAL global) {
#if defined(_WIN64)
    (void)global;
    mem_handle h;
    do {
        h = table.next++;
    } while (h == 0 || table.by_handle.find(h));
    return h;
#else
    // A global-memory handle that is live is not in the table already: the
    // one it named left the table before it was freed.
    return static_cast<mem_handle>(reinterpret_cast<uintptr_t>(global));
#endif
}

// A new handle for global, a block of size bytes, or 0 when the table
// cannot take it.
mem_handle enter(HGLOBAL global, size_t size) {
    table_guard guard;
    if (!table.by_handle.make_room() || !table.by_global.make_room())
        return 0;
    const mem_handle h = new_handle(global);
    table.by_handle.insert({h, 0, global, nullptr, size});
    table.by_global.insert({global, h});
    return h;
}

// Takes h's block out of the table, with its locks; the table's lock is
// held. Answers its global-memory handle, null when h names no block.
HGLOBAL take_out(mem_handle h) {
    const handle_slot *const s = table.by_handle.find(h);
    if (!s)
        return nullptr;
    const HGLOBAL global = s->global;
    table.locks -= s->locks;
    table.by_global.erase(reinterpret_cast<uintptr_t>(global));
    table.by_handle.erase(h);
    return global;
}

// The handle of the block at address p; the table's lock is held.
mem_handle handle_at(const void *p) {
    const HGLOBAL global = p ? GlobalHandle(p) : nullptr;
    const global_slot *const s =
        global ? table.by_global.find(reinterpret_cast<uintptr_t>(global)) : nullptr;
    return s ? s->handle : 0;
}

} // namespace

mem_handle plat_alloc(uint32_t flags, size_t size) {
    // A failure asked for is the table refusing the block, as when it
    // cannot grow: the block is made and freed again.
    const bool refused = plat_fault_due(fault_alloc);
    const HGLOBAL global = GlobalAlloc(flags, size);
    if (!global)
        return 0;
    const mem_handle h = refused ? 0 : enter(global, size);
    if (!h)
        GlobalFree(global);
    return h;
}

void *plat_lock_sized(mem_handle h, size_t *size) {
    *size = 0;
    if (h == 0 || plat_fault_due(fault_lock))
        return nullptr;
    table_guard guard;
    handle_slot *const s = table.by_handle.find(h);
    if (!s)
        return nullptr;
    if (!s->address) {
        s->address = GlobalLock(s->global);
        if (!s->address)
            return nullptr;
    }
    s->locks++;
    table.locks++;
    *size = s->size;
    return s->address;
}

void *plat_lock(mem_handle h) {
    size_t size;
    return plat_lock_sized(h, &size);
}

void plat_unlock(mem_handle h) {
    table_guard guard;
    handle_slot *const s = table.by_handle.find(h);
    if (s && s->locks > 0) {
        s->locks--;
        table.locks--;
    }
}

mem_handle plat_handle(const void *p) {
    table_guard guard;
    return handle_at(p);
}

void plat_free(mem_handle h) {
    HGLOBAL global;
    {
        table_guard guard;
        global = take_out(h);
    }
    if (global)
        GlobalFree(global);
}

size_t plat_size(mem_handle h) {
    table_guard guard;
    const handle_slot *const s = table.by_handle.find(h);
    return s ? s->size : 0;
}

mem_handle plat_retire(mem_handle h) {
    table_guard guard;
    handle_slot *s = table.by_handle.find(h);
    if (!s || !s->address)
        return 0;
#if defined(_WIN64)
    // Under a new handle, in the room the old one leaves.
    handle_slot moved = *s;
    table.by_handle.erase(h);
    moved.handle = new_handle(moved.global);
    table.by_handle.insert(moved);
    table.by_global.find(reinterpret_cast<uintptr_t>(moved.global))->handle = moved.handle;
    s = table.by_handle.find(moved.handle);
#endif
    table.locks += 1 - s->locks;
    s->locks = 1;
    return s->handle;
}

void *plat_locked_at(mem_handle h, size_t *size) {
    table_guard guard;
    const handle_slot *const s = table.by_handle.find(h);
    if (!s || !s->address)
        return nullptr;
    *size = s->size;
    return s->address;
}

// GlobalHandle and GlobalFree (a locked block is freed as it is), and the
// block's handle taken out of the table.
void plat_free_locked(const void *p) {
    HGLOBAL global;
    {
        table_guard guard;
        global = take_out(handle_at(p));
    }
    if (global)
        GlobalFree(global);
}

// The host's GlobalUnlock undoes the block's one GlobalLock.
void plat_hand_over(mem_handle h) {
    table_guard guard;
    take_out(h);
}

#ifdef GFRD_TESTING
long plat_live_blocks() {
    table_guard guard;
    return long(table.by_handle.size()) - plat_kept_blocks() - plat_kept_records();
}

long plat_live_locks() {
    table_guard guard;
    return table.locks - plat_kept_blocks() - plat_kept_records(); // each kept holds one lock
}
#endif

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

} // namespace gfrd
