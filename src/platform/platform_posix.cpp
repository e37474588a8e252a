// The POSIX platform layer: our own small movable memory, thread-local
// slots and string table, with the behaviour the plug-in expects of the
// Windows functions of the same roles.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "messages.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "platform/probe_map.h"
#include "platform/table_lock.h"

namespace gfrd {
namespace {

// Every block carries this header in front of its data. Blocks never move,
// so a locked pointer stays valid until the block is freed.
struct alignas(16) block_header {
    mem_handle handle;
    int32_t locks;
    size_t size;
};

void yield_thread() { std::this_thread::yield(); }
using block_table_lock = table_lock<yield_thread>;

// The live blocks by handle, in a probe_map on the handle's low bits.
// Handles are handed out in order, so the blocks of one image sit in
// neighbouring slots.
struct block_slot {
    using key_type = mem_handle;
    block_header *block;
    bool empty() const { return !block; }
    mem_handle key() const { return block->handle; }
    static size_t home(mem_handle key, size_t mask) { return key & mask; }
};

struct memory_table {
    block_table_lock lock;
    probe_map<block_slot> blocks;
    // The next handle to give out. Handles go in order, skipping 0 and any
    // still live, so a freed handle comes back only once the 32-bit counter
    // has gone round, 2^32 blocks later.
    mem_handle next = 1;
    long locks = 0;
};

// The table is made on first use and is not destroyed with the other
// statics, so that it outlives every static user. A host may unload the
// shared object and load it again, so it is released at unload (or at the
// end of the process), when the module's destructors run: if no block is
// left, nothing of the memory layer stays behind.
memory_table *&table_pointer() {
    static memory_table *table = new memory_table;
    return table;
}

memory_table &memory() { return *table_pointer(); }

__attribute__((destructor)) void release_memory_table() {
    plat_drop_kept(); // the module's unload may come later or not at all
    memory_table *&table = table_pointer();
    if (table && table->blocks.size() == 0) {
        delete table;
        table = nullptr;
    }
}

void *data_of(block_header *b) { return reinterpret_cast<char *>(b) + sizeof(block_header); }

// The header of the block whose data starts at p.
const block_header *header_of(const void *p) {
    return reinterpret_cast<const block_header *>(static_cast<const char *>(p) -
                                                  sizeof(block_header));
}

// The block of handle h, or null; the table's lock is held.
block_header *find_block(memory_table &m, mem_handle h) {
    const block_slot *const s = m.blocks.find(h);
    return s ? s->block : nullptr;
}

} // namespace

namespace {
// A new block of size bytes in the table, holding locks locks; null when
// there is no memory for it.
block_header *new_block(uint32_t flags, size_t size, int32_t locks) {
    if (size > (size_t(1) << 31))
        return nullptr;
    void *raw = (flags & mem_zeroinit) ? std::calloc(1, sizeof(block_header) + size)
                                       : std::malloc(sizeof(block_header) + size);
    if (!raw)
        return nullptr;
    auto *b = new (raw) block_header{0, locks, size};
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    do {
        b->handle = m.next++;
    } while (b->handle == 0 || m.blocks.find(b->handle));
    if (!m.blocks.insert({b})) {
        b->~block_header();
        std::free(raw);
        return nullptr;
    }
    m.locks += locks;
    return b;
}
} // namespace

mem_handle plat_alloc(uint32_t flags, size_t size) {
    if (plat_fault_due(fault_alloc))
        return 0;
    const block_header *const b = new_block(flags, size, 0);
    return b ? b->handle : 0;
}

void *plat_alloc_locked(uint32_t flags, size_t size, mem_handle *handle_out) {
    *handle_out = 0;
    if (plat_fault_due(fault_alloc))
        return nullptr;
    // Whether the lock fails is asked before the block is made, in one pass
    // with its lock; a failing lock leaves no block, as a caller of
    // plat_alloc and plat_lock frees it. The fallible calls are counted as
    // theirs.
    if (size > (size_t(1) << 31))
        return nullptr;
    if (plat_fault_due(fault_lock))
        return nullptr;
    block_header *const b = new_block(flags, size, 1);
    if (!b)
        return nullptr;
    *handle_out = b->handle;
    return data_of(b);
}

void *plat_lock_sized(mem_handle h, size_t *size) {
    *size = 0;
    if (h == 0)
        return nullptr;
    if (plat_fault_due(fault_lock))
        return nullptr;
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    block_header *const b = find_block(m, h);
    if (!b)
        return nullptr;
    b->locks++;
    m.locks++;
    *size = b->size;
    return data_of(b);
}

void *plat_lock(mem_handle h) {
    size_t size;
    return plat_lock_sized(h, &size);
}

void plat_unlock(mem_handle h) {
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    block_header *const b = find_block(m, h);
    if (b && b->locks > 0) {
        b->locks--;
        m.locks--;
    }
}

size_t plat_size(mem_handle h) {
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    const block_header *const b = find_block(m, h);
    return b ? b->size : 0;
}

mem_handle plat_handle(const void *p) {
    if (!p)
        return 0;
    const block_header *const b = header_of(p);
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    return find_block(m, b->handle) == b ? b->handle : 0;
}

mem_handle plat_retire(mem_handle h) {
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    block_header *const b = find_block(m, h);
    if (!b)
        return 0;
    // Under a new handle, in the room the old one leaves.
    m.blocks.erase(h);
    do {
        b->handle = m.next++;
    } while (b->handle == 0 || m.blocks.find(b->handle));
    m.blocks.insert({b});
    m.locks += 1 - b->locks;
    b->locks = 1;
    return b->handle;
}

void *plat_locked_at(mem_handle h, size_t *size) {
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    block_header *const b = find_block(m, h);
    if (!b)
        return nullptr;
    *size = b->size;
    return data_of(b);
}

namespace {
// Takes the block of handle h out of the table and frees it, locked or not;
// with `only`, just when h names that block. Nothing when h names none.
void free_block(mem_handle h, const block_header *only) {
    memory_table &m = memory();
    block_header *b = nullptr;
    {
        std::lock_guard<block_table_lock> guard(m.lock);
        b = find_block(m, h);
        if (!b || (only && b != only))
            return;
        m.locks -= b->locks;
        m.blocks.erase(h);
    }
    b->~block_header();
    std::free(b);
}
} // namespace

void plat_free(mem_handle h) { free_block(h, nullptr); }

// In one pass through the table, where finding the handle, unlocking and
// freeing would take three.
void plat_free_locked(const void *p) {
    if (p)
        free_block(header_of(p)->handle, header_of(p));
}

// GFRDfree_dib finds a handed-over block by its address, in the table.
void plat_hand_over(mem_handle) {}

// Thread-local slots: a fixed number of them, each thread's values in a
// zero-initialised thread_local array, so a new thread starts with 0 in
// every slot and nothing is allocated per thread. Each allocation of a slot
// starts a new generation of it: a value stored under an older generation
// reads as 0, so a slot allocated again starts at 0 in every thread.
namespace {
constexpr uint32_t slot_count = 64;
std::mutex slot_mutex;
bool slot_used[slot_count];
std::atomic<uint32_t> slot_generation[slot_count];
struct thread_slots {
    uint32_t generation[slot_count];
    uint32_t value[slot_count];
};
thread_local thread_slots slot_values;
} // namespace

uint32_t plat_tls_alloc() {
    if (plat_fault_due(fault_tls))
        return tls_none;
    std::lock_guard<std::mutex> guard(slot_mutex);
    for (uint32_t i = 0; i < slot_count; ++i) {
        if (!slot_used[i]) {
            slot_used[i] = true;
            slot_generation[i].fetch_add(1);
            return i;
        }
    }
    return tls_none;
}

bool plat_tls_set(uint32_t slot, uint32_t value) {
    if (slot >= slot_count)
        return false;
    slot_values.generation[slot] = slot_generation[slot].load(std::memory_order_relaxed);
    slot_values.value[slot] = value;
    return true;
}

uint32_t plat_tls_get(uint32_t slot) {
    if (slot >= slot_count)
        return 0;
    const bool current =
        slot_values.generation[slot] == slot_generation[slot].load(std::memory_order_relaxed);
    return current ? slot_values.value[slot] : 0;
}

void plat_tls_free(uint32_t slot) {
    std::lock_guard<std::mutex> guard(slot_mutex);
    if (slot < slot_count)
        slot_used[slot] = false;
}

// The string table of resources/messages.h.
namespace {
struct string_entry {
    uint32_t id;
    const char *text;
};
#define GFRD_STRING_ENTRY(id, text) {id, text},
constexpr string_entry string_table[] = {GFRD_STRING_TABLE(GFRD_STRING_ENTRY)};
#undef GFRD_STRING_ENTRY
} // namespace

int plat_load_string(void *, uint32_t id, char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    for (const string_entry &e : string_table) {
        if (e.id != id)
            continue;
        size_t n = std::strlen(e.text);
        if (n > size_t(size - 1))
            n = size_t(size - 1);
        std::memcpy(buffer, e.text, n);
        buffer[n] = '\0';
        return int(n);
    }
    return 0;
}

#ifdef GFRD_TESTING
long plat_live_blocks() {
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    return long(m.blocks.size()) - plat_kept_blocks() - plat_kept_records();
}

long plat_live_locks() {
    memory_table &m = memory();
    std::lock_guard<block_table_lock> guard(m.lock);
    return m.locks - plat_kept_blocks() - plat_kept_records(); // each kept holds one lock
}
#endif

} // namespace gfrd
