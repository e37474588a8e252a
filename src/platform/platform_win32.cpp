// The Windows platform layer: each function calls the Win32 function of the
// same role.
//
// On 32-bit Windows the plug-in's memory handles are the global-memory
// handles themselves. On 64-bit Windows a global-memory handle does not fit
// the 32 bits of a handle that hosts hold (the image handle above all), so
// the layer keeps a table from handles of its own to the global blocks: as
// on POSIX, handles are non-zero 32-bit values that count up, and one that
// is freed never resolves again.
#include <windows.h>

#include <cstdlib>

#include "platform/faults.h"
#include "platform/platform.h"

namespace gfrd {

#if defined(_WIN64)

namespace {

// A block of the table: its handle (0 in an empty slot), the locks taken
// through the layer, and the global-memory handle.
struct handle_slot {
    mem_handle handle;
    int32_t locks;
    HGLOBAL global;
    uint64_t key() const { return handle; }
};

// The same block found from its global-memory handle, for plat_handle and
// plat_free_locked, which start from the block's address.
struct global_slot {
    HGLOBAL global; // null in an empty slot
    mem_handle handle;
    uint64_t key() const { return uint64_t(reinterpret_cast<uintptr_t>(global)); }
};

// Open addressing with linear probing, on a multiplicative hash of the key
// (handles count up, global handles are spaced apart: both spread over the
// slots). A slot whose key is 0 is empty. The table grows at half full, so
// that adding a block allocates nothing most of the time.
template <typename Slot> class probe_table {
public:
    constexpr probe_table() = default;
    probe_table(const probe_table &) = delete;
    probe_table &operator=(const probe_table &) = delete;
    ~probe_table() { std::free(slots_); }

    size_t size() const { return count_; }

    Slot *find(uint64_t key) const {
        if (!slots_)
            return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            if (slots_[i].key() == key)
                return &slots_[i];
            if (slots_[i].key() == 0)
                return nullptr;
        }
    }

    // Room for one more slot: false when the table cannot grow.
    bool make_room() { return 2 * (count_ + 1) <= capacity() || grow(); }

    // After make_room.
    void insert(const Slot &s) {
        place(s);
        ++count_;
    }

    // Removes the slot of key, which is in the table; the slots after it in
    // its run move back, so that every run stays unbroken.
    void erase(uint64_t key) {
        size_t i = home(key);
        while (slots_[i].key() != key)
            i = (i + 1) & mask_;
        slots_[i] = Slot{};
        --count_;
        for (size_t j = (i + 1) & mask_; slots_[j].key() != 0; j = (j + 1) & mask_) {
            const size_t at = home(slots_[j].key());
            // j's slot may fill the hole at i unless its home lies
            // cyclically after i, up to j.
            const bool stays = i <= j ? (i < at && at <= j) : (i < at || at <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                slots_[j] = Slot{};
                i = j;
            }
        }
    }

private:
    size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
    size_t home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    void place(const Slot &s) {
        size_t i = home(s.key());
        while (slots_[i].key() != 0)
            i = (i + 1) & mask_;
        slots_[i] = s;
    }

    bool grow() {
        const size_t old_capacity = capacity();
        const size_t new_capacity = old_capacity ? 2 * old_capacity : 64;
        auto *slots = static_cast<Slot *>(std::calloc(new_capacity, sizeof(Slot)));
        if (!slots)
            return false;
        Slot *const old = slots_;
        slots_ = slots;
        mask_ = new_capacity - 1;
        shift_ = 64 - __builtin_ctzll(new_capacity);
        for (size_t i = 0; i < old_capacity; ++i) {
            if (old[i].key() != 0)
                place(old[i]);
        }
        std::free(old);
        return true;
    }

    Slot *slots_ = nullptr;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t count_ = 0;
};

struct handle_table {
    SRWLOCK lock = SRWLOCK_INIT;
    probe_table<handle_slot> by_handle;
    probe_table<global_slot> by_global;
    mem_handle next = 1; // handles are never reused while the module is loaded
    long locks = 0;
};

handle_table table;

class table_guard {
public:
    table_guard() { AcquireSRWLockExclusive(&table.lock); }
    ~table_guard() { ReleaseSRWLockExclusive(&table.lock); }
    table_guard(const table_guard &) = delete;
    table_guard &operator=(const table_guard &) = delete;
};

// A new handle for global, or 0 when the table cannot take it.
mem_handle enter(HGLOBAL global) {
    table_guard guard;
    if (!table.by_handle.make_room() || !table.by_global.make_room())
        return 0;
    mem_handle h;
    do {
        h = table.next++;
    } while (h == 0 || table.by_handle.find(h));
    table.by_handle.insert({h, 0, global});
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
    const mem_handle h = refused ? 0 : enter(global);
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
    void *const p = GlobalLock(s->global);
    if (p) {
        s->locks++;
        table.locks++;
        *size = GlobalSize(s->global);
    }
    return p;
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
        GlobalUnlock(s->global);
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
    return s ? GlobalSize(s->global) : 0;
}

// GlobalHandle, GlobalUnlock and GlobalFree, and the block's handle taken
// out of the table.
void plat_free_locked(const void *p) {
    HGLOBAL global;
    {
        table_guard guard;
        global = take_out(handle_at(p));
    }
    if (!global)
        return;
    GlobalUnlock(global);
    GlobalFree(global);
}

void plat_hand_over(mem_handle h) {
    table_guard guard;
    take_out(h);
}

#ifdef GFRD_TESTING
long plat_live_blocks() {
    table_guard guard;
    return long(table.by_handle.size());
}

long plat_live_locks() {
    table_guard guard;
    return table.locks;
}
#endif

#else // 32-bit Windows: the global-memory handles themselves

namespace {
HGLOBAL to_global(mem_handle h) { return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(h)); }
} // namespace

mem_handle plat_alloc(uint32_t flags, size_t size) {
    if (plat_fault_due(fault_alloc))
        return 0;
    return static_cast<mem_handle>(reinterpret_cast<uintptr_t>(GlobalAlloc(flags, size)));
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

void plat_hand_over(mem_handle) {}

#ifdef GFRD_TESTING
long plat_live_blocks() { return -1; }
long plat_live_locks() { return -1; }
#endif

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
