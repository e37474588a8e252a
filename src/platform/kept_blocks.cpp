// Blocks and image records kept from one image to the next (platform.h
// says why), on top of either platform's movable memory.
#include <atomic>
#include <cstdint>

#include "platform/faults.h"
#include "platform/platform.h"

// Under memcheck a block handed out again reads as never written, as a new
// one does, so that a read of bytes an image did not write is still caught
// from the second image on.
#if !defined(_WIN32) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define GFRD_MARK_UNDEFINED(p, size) VALGRIND_MAKE_MEM_UNDEFINED(p, size)
#endif
#endif
#ifndef GFRD_MARK_UNDEFINED
#define GFRD_MARK_UNDEFINED(p, size) ((void)0)
#endif

namespace gfrd {
namespace {

// In front of the caller's bytes: the block's handle, for freeing it without
// a lookup, and the bytes the caller may use, for handing it out again.
struct alignas(16) kept_header {
    mem_handle handle;
    size_t size;
};

// The slots: null, or a block no one uses. Taken with an exchange and filled
// with a compare-exchange, so a block is handed to one taker only; acquire
// and release order the bytes of a block with its passing from one thread
// to another.
std::atomic<kept_header *> kept[plat_kept_slots];

// The records' slots: 0, or the handle of a record no one uses, as above.
std::atomic<mem_handle> kept_records[plat_kept_slots];

// A kept block of at least size bytes, taken out of its slot; null when none
// is kept. A kept block too small for size is freed on the way: the new one
// made at this size takes its place at the next close.
kept_header *take_kept(size_t size) {
    for (std::atomic<kept_header *> &slot : kept) {
        if (!slot.load(std::memory_order_relaxed))
            continue;
        kept_header *const b = slot.exchange(nullptr, std::memory_order_acquire);
        if (!b)
            continue;
        if (b->size >= size)
            return b;
        plat_free(b->handle);
    }
    return nullptr;
}

} // namespace

void *plat_alloc_kept(uint32_t flags, size_t size) {
    if (kept_header *const b = take_kept(size)) {
        // The fallible calls of an allocation that is served from a kept
        // block: a failure asked for fails here as it would there, and the
        // block goes back.
        if (plat_fault_due(fault_alloc) || plat_fault_due(fault_lock)) {
            plat_free_kept(b + 1);
            return nullptr;
        }
        GFRD_MARK_UNDEFINED(b + 1, b->size);
        return b + 1;
    }
    // A size past what any block may have is refused as plat_alloc_locked
    // refuses it, without overflowing the sum.
    const size_t whole = size <= (size_t(1) << 31) ? sizeof(kept_header) + size : SIZE_MAX;
    mem_handle handle = 0;
    auto *const b =
        static_cast<kept_header *>(plat_alloc_locked(flags & ~mem_zeroinit, whole, &handle));
    if (!b)
        return nullptr;
    b->handle = handle;
    b->size = size;
    return b + 1;
}

void plat_free_kept(void *p) {
    if (!p)
        return;
    kept_header *const b = static_cast<kept_header *>(p) - 1;
    for (std::atomic<kept_header *> &slot : kept) {
        kept_header *empty = nullptr;
        if (slot.compare_exchange_strong(empty, b, std::memory_order_release,
                                         std::memory_order_relaxed))
            return;
    }
    // Every slot holds a block already. plat_free frees it locked.
    plat_free(b->handle);
}

void *plat_alloc_record(uint32_t flags, size_t size, mem_handle *handle_out) {
    *handle_out = 0;
    for (std::atomic<mem_handle> &slot : kept_records) {
        if (!slot.load(std::memory_order_relaxed))
            continue;
        const mem_handle h = slot.exchange(0, std::memory_order_acquire);
        if (!h)
            continue;
        size_t have = 0;
        void *const p = plat_locked_at(h, &have);
        if (!p || have < size) {
            plat_free(h); // too small for what is asked: a new one takes its place
            continue;
        }
        // The fallible calls of the allocation it stands for, as in
        // plat_alloc_kept.
        if (plat_fault_due(fault_alloc) || plat_fault_due(fault_lock)) {
            plat_free_record(h);
            return nullptr;
        }
        GFRD_MARK_UNDEFINED(p, have);
        *handle_out = h;
        return p;
    }
    return plat_alloc_locked(flags & ~mem_zeroinit, size, handle_out);
}

void plat_free_record(mem_handle h) {
    // The image's handle goes at once: another thread that holds it (a host
    // that passes a closed image's handle) must not reach the block while
    // the next image is made in it.
    const mem_handle kept = plat_retire(h);
    if (!kept) { // not locked, or no block at all: freed as it is
        plat_free(h);
        return;
    }
    for (std::atomic<mem_handle> &slot : kept_records) {
        mem_handle empty = 0;
        if (slot.compare_exchange_strong(empty, kept, std::memory_order_release,
                                         std::memory_order_relaxed))
            return;
    }
    plat_free(kept);
}

void plat_drop_kept() {
    for (std::atomic<kept_header *> &slot : kept) {
        if (kept_header *const b = slot.exchange(nullptr, std::memory_order_acquire))
            plat_free(b->handle);
    }
    for (std::atomic<mem_handle> &slot : kept_records) {
        if (const mem_handle h = slot.exchange(0, std::memory_order_acquire))
            plat_free(h);
    }
}

#ifdef GFRD_TESTING
long plat_kept_blocks() {
    long count = 0;
    for (const std::atomic<kept_header *> &slot : kept)
        count += slot.load() != nullptr;
    return count;
}

long plat_kept_records() {
    long count = 0;
    for (const std::atomic<mem_handle> &slot : kept_records)
        count += slot.load() != 0;
    return count;
}
#endif

} // namespace gfrd
