// The platform layer: movable memory, thread-local slots, the string loader
// and module load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "boundary/boundary.h"
#include "decode.h"
#include "gfrd.h"
#include "image/gif_image.h"
#include "platform/platform.h"
#include "plugin_linked.h"
#include "unit_common.h"

namespace {

using namespace gfrd;
using gfrd_unit::live_counts;

constexpr uint32_t image_flags = mem_moveable | mem_zeroinit | mem_ddeshare;

TEST(platform_memory, ZeroInitBlocksStartZeroFilled) {
    // Dirty some blocks first so that a fresh one could inherit their bytes.
    for (int round = 0; round < 3; ++round) {
        std::vector<mem_handle> dirty;
        for (size_t size : {16u, 4352u, 70000u}) {
            mem_handle h = plat_alloc(mem_moveable, size);
            ASSERT_NE(h, 0u);
            std::memset(plat_lock(h), 0xCC, size);
            plat_unlock(h);
            dirty.push_back(h);
        }
        for (mem_handle h : dirty) plat_free(h);
        for (size_t size : {16u, 4352u, 70000u}) {
            mem_handle h = plat_alloc(image_flags, size);
            ASSERT_NE(h, 0u);
            const auto *p = static_cast<const uint8_t *>(plat_lock(h));
            ASSERT_NE(p, nullptr);
            size_t nonzero = 0;
            for (size_t i = 0; i < size; ++i) nonzero += p[i] != 0;
            EXPECT_EQ(nonzero, 0u)
                << "have " << nonzero << " non-zero bytes in a zero-filled block of " << size;
            plat_free(h);
        }
    }
}

TEST(platform_memory, LocksNestAndHandlesComeBackFromPointers) {
    const live_counts start = live_counts::now();
    mem_handle h = plat_alloc(image_flags, 100);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(plat_live_blocks(), start.blocks + 1);

    void *first = plat_lock(h);
    void *second = plat_lock(h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first) << "a block locked twice moves";
    EXPECT_EQ(plat_live_locks(), start.locks + 2);
    EXPECT_EQ(plat_handle(first), h);

    plat_unlock(h);
    EXPECT_EQ(plat_live_locks(), start.locks + 1) << "one unlock undoes one lock";
    EXPECT_EQ(plat_handle(first), h);
    plat_unlock(h);
    EXPECT_EQ(plat_live_locks(), start.locks);

    // Freeing a locked block takes its locks with it.
    ASSERT_NE(plat_lock(h), nullptr);
    plat_free(h);
    EXPECT_EQ(live_counts::now(), start) << "have " << gfrd_unit::describe(live_counts::now())
                                         << ", want " << gfrd_unit::describe(start);
}

TEST(platform_memory, FreedHandlesNeverResolveAgain) {
    EXPECT_EQ(plat_lock(0), nullptr) << "handle 0 resolved";
    mem_handle gone = plat_alloc(image_flags, 64);
    ASSERT_NE(gone, 0u);
    plat_free(gone);
    EXPECT_EQ(plat_lock(gone), nullptr);
    // Whatever comes after, the freed handle stays dead and new blocks get
    // other handles.
    std::vector<mem_handle> later;
    for (int i = 0; i < 1000; ++i) {
        mem_handle h = plat_alloc(image_flags, 8);
        ASSERT_NE(h, 0u);
        EXPECT_NE(h, gone) << "a freed handle came back after " << i << " allocations";
        later.push_back(h);
        if (i % 2) plat_free(h);
    }
    EXPECT_EQ(plat_lock(gone), nullptr);
    for (size_t i = 0; i < later.size(); i += 2) plat_free(later[i]);
}

TEST(platform_memory, ManyBlocksEachResolveToTheirOwnWhateverIsFreedAround) {
    // Enough blocks for the handle table to grow several times, with gaps
    // of freed handles between them so that handles far apart share a place
    // in the table, then freed in a scattered order; each live one is
    // checked to lock to its own bytes and each freed one to resolve no more.
    const live_counts before = live_counts::now();
    std::vector<mem_handle> handles;
    uint32_t state = 12345;
    for (uint32_t i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        for (uint32_t gap = (state >> 16) % 300; gap > 0; --gap)
            plat_free(plat_alloc(mem_moveable, 8));
        const mem_handle h = plat_alloc(mem_moveable, 8);
        ASSERT_NE(h, 0u);
        auto *p = static_cast<uint32_t *>(plat_lock(h));
        ASSERT_NE(p, nullptr);
        p[0] = i;
        p[1] = h;
        plat_unlock(h);
        handles.push_back(h);
    }
    std::vector<bool> live(handles.size(), true);
    for (int round = 0; round < 4; ++round) {
        for (size_t k = 0; k < handles.size() / 3; ++k) {
            state = state * 1103515245u + 12345u;
            const size_t i = (state >> 8) % handles.size();
            if (live[i]) {
                plat_free(handles[i]);
                live[i] = false;
            }
        }
        for (size_t i = 0; i < handles.size(); ++i) {
            auto *p = static_cast<uint32_t *>(plat_lock(handles[i]));
            if (!live[i]) {
                ASSERT_EQ(p, nullptr) << "freed handle " << handles[i] << " resolved";
                continue;
            }
            ASSERT_NE(p, nullptr) << "live handle " << handles[i] << " lost, round " << round;
            EXPECT_EQ(p[0], i);
            EXPECT_EQ(p[1], handles[i]);
            EXPECT_EQ(plat_handle(p), handles[i]);
            plat_unlock(handles[i]);
        }
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        if (live[i]) plat_free_locked(plat_lock(handles[i]));
    }
    const live_counts after = live_counts::now();
    EXPECT_TRUE(after == before) << "before " << describe(before) << ", after " << describe(after);
}

TEST(platform_memory, SizeOfABlockAndOfNone) {
    const live_counts before = live_counts::now();
    mem_handle h = plat_alloc(image_flags, 4352);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(plat_size(h), 4352u);
    // Locked and sized in one call: the same address and size, and a lock
    // that counts like any other.
    size_t size = 0;
    void *p = plat_lock_sized(h, &size);
    EXPECT_EQ(size, 4352u);
    EXPECT_EQ(p, plat_lock(h));
    plat_unlock(h);
    plat_unlock(h);
    plat_free(h);
    EXPECT_EQ(plat_size(h), 0u) << "a freed block";
    EXPECT_EQ(plat_size(0), 0u);
    size = 1;
    EXPECT_EQ(plat_lock_sized(h, &size), nullptr) << "a freed block";
    EXPECT_EQ(size, 0u);
    const live_counts after = live_counts::now();
    EXPECT_TRUE(after == before) << "before " << describe(before) << ", after " << describe(after);
}

// A handle resolves only to a live image record: blocks of other sizes, a
// block of the record's size that GFRDinit_image did not make, and a record
// that GFRDclose_image has closed all answer 8 with message 4, and the entry
// points touch none of them.
TEST(platform_memory, OnlyLiveImageRecordsResolve) {
    std::vector<uint8_t> junk(sizeof(gif_image) + 64, 0x5A);
    struct row {
        const char *what;
        size_t size;
        bool zero;
    } cases[] = {
        {"a block of 48 bytes, zero-filled", 48, true},
        {"a block of 64 KB, zero-filled", 65536, true},
        {"a block of the record's size, zero-filled", sizeof(gif_image), true},
        {"a block of the record's size, full of 0x5A", sizeof(gif_image), false},
        {"a larger block, full of 0x5A", sizeof(gif_image) + 64, false},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        mem_handle h = plat_alloc(image_flags, c.size);
        ASSERT_NE(h, 0u);
        auto *block = static_cast<uint8_t *>(plat_lock(h));
        if (!c.zero) std::memcpy(block, junk.data(), c.size);
        const std::vector<uint8_t> before(block, block + c.size);
        plat_unlock(h);
        store_message(0);
        uint8_t row_bytes[16] = {};
        dib_info info{};
        EXPECT_EQ(GFRDimg_name(h, 0), GFRD_BAD_HANDLE);
        EXPECT_EQ(last_message(), GFRD_MSG_BAD_HANDLE);
        EXPECT_EQ(GFRDread_rows(h, row_bytes, 1, sizeof row_bytes, 0, nullptr), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDset_row(h, 2), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDbuildDIBhead(h, &info), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDopen(h, 0), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDclose_keep(h), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDclose_image(h), GFRD_BAD_HANDLE);
        block = static_cast<uint8_t *>(plat_lock(h));
        ASSERT_NE(block, nullptr) << "the block was freed";
        EXPECT_TRUE(std::vector<uint8_t>(block, block + c.size) == before)
            << "the block was written";
        plat_unlock(h);
        plat_free(h);
    }
}

// Handles count up (POSIX, 64-bit Windows), so the values just before and
// after an image's handle name the plug-in's own blocks: the image's decoder,
// a header-and-palette block handed over, another image's record or none.
// Only the image's own handle resolves, and the image reads the same after.
TEST(platform_memory, TheHandlesBesideAnImagesNameNoOtherImage) {
    const live_counts start = live_counts::now();
    gfrd_test::fake_host host;
    gfrd_test::gif_options o;
    o.width = 21;
    o.height = 9;
    o.global_entries = 16;
    o.min_code_size = 4;
    host.add_file("t.gif", gfrd_test::make_gif(o, gfrd_test::pattern_indices(21, 9, 16)));
    uint32_t image = 0;
    ASSERT_EQ(GFRDinit_image("t.gif", &image, host.open_direct("t.gif"), 0, 0, host.io()),
              GFRD_OK);
    dib_info info{};
    ASSERT_EQ(GFRDbuildDIBhead(image, &info), GFRD_OK);
    const uint32_t row_bytes = 12; // 21 pixels at 4 bits, padded to 32 bits
    gfrd_test::bytes first(size_t(row_bytes) * o.height);
    ASSERT_EQ(GFRDread_rows(image, first.data(), o.height, row_bytes, 0, nullptr), GFRD_OK);

    for (uint32_t h = image > 8 ? image - 8 : 1; h <= image + 8; ++h) {
        if (h == image) continue;
        SCOPED_TRACE("handle " + std::to_string(h) + ", the image's " + std::to_string(image));
        dib_info other{};
        EXPECT_EQ(GFRDimg_name(h, 0), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDbuildDIBhead(h, &other), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDset_row(h, 0), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDclose_keep(h), GFRD_BAD_HANDLE);
        EXPECT_EQ(GFRDclose_image(h), GFRD_BAD_HANDLE);
    }

    ASSERT_EQ(GFRDset_row(image, 0), GFRD_OK);
    gfrd_test::bytes again(first.size());
    ASSERT_EQ(GFRDread_rows(image, again.data(), o.height, row_bytes, 0, nullptr), GFRD_OK);
    EXPECT_TRUE(again == first) << "the image reads otherwise after the other handles";
    EXPECT_EQ(GFRDclose_image(image), GFRD_OK);
    gfrd_unit::free_dib(info.bitmap_info);
    EXPECT_EQ(live_counts::now(), start) << "have " << gfrd_unit::describe(live_counts::now())
                                         << ", want " << gfrd_unit::describe(start);
}

TEST(platform_memory, FreeLockedReleasesByAddress) {
    const live_counts start = live_counts::now();
    mem_handle h = plat_alloc(image_flags, 32);
    void *p = plat_lock(h);
    ASSERT_NE(p, nullptr);
    plat_free_locked(p);
    EXPECT_EQ(plat_lock(h), nullptr);
    EXPECT_EQ(live_counts::now(), start);
}

TEST(platform_memory, AHandedOverBlockKeepsItsBytesAndIsTheHostsToFree) {
    // The header-and-palette block: handed over locked, then released by the
    // host with the platform's own functions, leaving nothing behind.
    const live_counts start = live_counts::now();
    mem_handle h = 0;
    auto *p = static_cast<uint8_t *>(plat_alloc_locked(mem_moveable, 1064, &h));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, 1064);
    plat_hand_over(h);
    EXPECT_EQ(p[0], 0x3C);
    EXPECT_EQ(p[1063], 0x3C);
#if defined(_WIN32)
    // The host's GlobalFree goes around the handle table: the block leaves
    // it as it is handed over, and its handle resolves no more.
    EXPECT_EQ(plat_lock(h), nullptr);
    EXPECT_EQ(plat_handle(p), 0u);
    EXPECT_EQ(live_counts::now(), start);
#endif
    gfrd_unit::free_dib(p);
    EXPECT_EQ(plat_lock(h), nullptr);
    EXPECT_EQ(live_counts::now(), start) << "have " << gfrd_unit::describe(live_counts::now())
                                         << ", want " << gfrd_unit::describe(start);
}

TEST(platform_faults, AllocatingLockedFailsAsAllocatingThenLockingWouldAndLeavesNothing) {
    // plat_alloc_locked counts one allocation and one lock among the
    // fallible calls, fails on either, and then hands back no handle and
    // keeps no block.
    const live_counts start = live_counts::now();
    for (fault_kind kind : {fault_alloc, fault_lock}) {
        plat_fail_nth(kind, 1);
        mem_handle h = 99;
        EXPECT_EQ(plat_alloc_locked(image_flags, 8, &h), nullptr) << "fault kind " << kind;
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(live_counts::now(), start) << "fault kind " << kind;
    }
    plat_fail_nth(fault_any, 0);
    mem_handle h = 0;
    void *p = plat_alloc_locked(image_flags, 8, &h);
    EXPECT_EQ(plat_fault_calls(), 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(plat_handle(p), h);
    EXPECT_EQ(live_counts::now().locks, start.locks + 1) << "the block is not locked once";
    plat_unlock(h);
    plat_free(h);
    EXPECT_EQ(live_counts::now(), start);
}

TEST(platform_strings, LoaderCopiesAndTruncatesLikeLoadString) {
    void *instance = module_instance_handle();
    struct row {
        uint32_t id;
        int size;
        const char *text;
    };
    const std::vector<row> rows = {
        {1, 64, "Cannot open file."},
        {2, 64, "Error reading from file."},
        {3, 64, "Unable to allocate memory for image."},
        {4, 64, "Invalid image handle."},
        {4, 10, "Invalid i"},
        {4, 2, "I"},
        {4, 1, ""},
        {5, 64, "Unexpected End of File reached."},
        {6, 64, "Zerfil Internal Error: Tried to print GIF file from DLL."},
        {7, 64, "Invalid Signature Information in GIF header."},
        {9, 64, "Zerfil is currently unable to process interlaced GIF images."},
        {10, 64, "Error processing GIF Image Lines."},
        {11, 64, "The GIF file has no image of that number."},
        {1000, 64, "CompuServe GIF~*.gif~"},
        {0, 64, ""},
        {8, 64, ""},
        {12, 64, ""},
        {999, 64, ""},
    };
    for (const row &r : rows) {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        int n = plat_load_string(instance, r.id, buffer, r.size);
        EXPECT_STREQ(buffer, r.text) << "id " << r.id << ", size " << r.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(r.text)))
            << "id " << r.id << ", size " << r.size;
        EXPECT_EQ(buffer[r.size], 'x') << "id " << r.id << ": wrote past size " << r.size;
    }
}

TEST(platform_tls, SlotsHoldOneValuePerThread) {
    const uint32_t slot = plat_tls_alloc();
    ASSERT_NE(slot, tls_none);
    ASSERT_TRUE(plat_tls_set(slot, 77));
    std::vector<uint32_t> seen(8, 0xFFFF);
    std::vector<uint32_t> after(8, 0);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            seen[i] = plat_tls_get(slot); // a new thread starts with 0
            plat_tls_set(slot, 1000 + i);
            std::this_thread::yield();
            after[i] = plat_tls_get(slot);
        });
    }
    for (std::thread &t : threads) t.join();
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], 0u) << "thread " << i << " started with " << seen[i];
        EXPECT_EQ(after[i], 1000 + i) << "thread " << i;
    }
    EXPECT_EQ(plat_tls_get(slot), 77u) << "the other threads changed this thread's value";
    plat_tls_free(slot);
}

TEST(platform_tls, NewSlotStartsAtZeroAlsoWhereAFreedOneHeldAValue) {
    // A slot allocated anew reads 0 in every thread, as TlsAlloc's slots do,
    // even when it takes the place of a freed slot that held a value.
    const uint32_t old_slot = plat_tls_alloc();
    ASSERT_NE(old_slot, tls_none);
    ASSERT_TRUE(plat_tls_set(old_slot, 1234));
    plat_tls_free(old_slot);
    const uint32_t slot = plat_tls_alloc();
    ASSERT_NE(slot, tls_none);
    EXPECT_EQ(plat_tls_get(slot), 0u)
        << "slot " << slot << " (freed slot " << old_slot << ") starts with a stale value";
    plat_tls_free(slot);
}

TEST(platform_faults, EveryKindFailsOnRequest) {
    const live_counts start = live_counts::now();
    plat_fail_nth(fault_alloc, 2);
    mem_handle a = plat_alloc(image_flags, 8);
    mem_handle b = plat_alloc(image_flags, 8);
    mem_handle c = plat_alloc(image_flags, 8);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, 0u) << "the second allocation did not fail";
    EXPECT_NE(c, 0u) << "a fault fired twice";

    plat_fail_nth(fault_lock, 1);
    EXPECT_EQ(plat_lock(a), nullptr);
    EXPECT_NE(plat_lock(a), nullptr);
    plat_unlock(a);

    plat_fail_nth(fault_any, 3); // alloc, lock, tls: the third fails
    mem_handle d = plat_alloc(image_flags, 8);
    void *p = plat_lock(d);
    uint32_t slot = plat_tls_alloc();
    EXPECT_NE(d, 0u);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(slot, tls_none);
    EXPECT_EQ(plat_fault_calls(), 3);
    plat_fail_nth(fault_any, 0);
    plat_free(a);
    plat_free(c);
    plat_free(d);
    EXPECT_EQ(live_counts::now(), start);
}

// Blocks kept for the next image: a block given back is handed out again
// while it is large enough, at most plat_kept_slots of them are kept, a
// kept block too small for what is asked goes, a failure asked for fails a
// kept block's handing out as it fails an allocation, and the blocks kept
// are in no one's count of live blocks.
TEST(platform_kept_blocks, BlocksGivenBackServeTheNextAllocationsThatFit) {
    plat_drop_kept();
    const live_counts start = live_counts::now();
    constexpr uint32_t flags = mem_moveable | mem_ddeshare;

    auto *first = static_cast<uint8_t *>(plat_alloc_kept(flags, 1000));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x77, 1000);
    EXPECT_EQ(plat_live_blocks(), start.blocks + 1);
    plat_free_kept(first);
    EXPECT_EQ(plat_kept_blocks(), 1);
    EXPECT_EQ(live_counts::now(), start) << "a kept block counts as live";

    auto *again = static_cast<uint8_t *>(plat_alloc_kept(flags, 900));
    EXPECT_EQ(again, first) << "a kept block large enough was not handed out again";
    EXPECT_EQ(plat_kept_blocks(), 0);
    auto *other = static_cast<uint8_t *>(plat_alloc_kept(flags, 900));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, again) << "one block handed out twice";
    plat_free_kept(again);
    plat_free_kept(other);
    EXPECT_EQ(plat_kept_blocks(), 2);

    // Both too small: both go, and the new block is made at the size asked.
    auto *large = static_cast<uint8_t *>(plat_alloc_kept(flags, 5000));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(plat_kept_blocks(), 0);
    std::memset(large, 0x11, 5000);
    EXPECT_EQ(plat_live_blocks(), start.blocks + 1);
    plat_free_kept(large);

    // A failure asked for: the same fallible calls, served from a kept block
    // or not, and the kept block stays kept.
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "from a kept block" : "from a new block");
        if (!kept) plat_drop_kept();
        plat_fail_nth(fault_any, 0);
        void *p = plat_alloc_kept(flags, 100);
        EXPECT_EQ(plat_fault_calls(), 2) << "an allocation and a lock";
        plat_free_kept(p);
        if (!kept) plat_drop_kept();
        for (fault_kind kind : {fault_alloc, fault_lock}) {
            plat_fail_nth(kind, 1);
            EXPECT_EQ(plat_alloc_kept(flags, 100), nullptr) << "fault kind " << kind;
            plat_fail_nth(fault_any, 0);
            EXPECT_EQ(plat_kept_blocks(), kept ? 1 : 0);
            EXPECT_EQ(live_counts::now(), start);
        }
    }

    // Given back more than the slots hold: the rest are freed.
    std::vector<void *> many;
    for (int i = 0; i < plat_kept_slots + 3; ++i) many.push_back(plat_alloc_kept(flags, 64));
    for (void *p : many) plat_free_kept(p);
    EXPECT_EQ(plat_kept_blocks(), plat_kept_slots);
    EXPECT_EQ(live_counts::now(), start);
    plat_drop_kept();
    EXPECT_EQ(plat_kept_blocks(), 0);
    EXPECT_EQ(live_counts::now(), start);
}

// An image's decoder block is kept at its close and serves the next image,
// whatever that one is; the module's unload frees what is kept.
TEST(platform_kept_blocks, ImagesShareDecoderBlocksOneAfterAnotherAndUnloadFreesThem) {
    struct image {
        gfrd_test::gif_options o;
        gfrd_test::bytes indices, gif;
    };
    std::vector<image> images;
    for (int k = 0; k < 4; ++k) {
        image im;
        im.o.width = uint16_t(k % 2 ? 3000 : 7 + k);
        im.o.height = uint16_t(3 + k);
        im.o.global_entries = k < 2 ? 256u : 4u;
        im.o.min_code_size = k < 2 ? 8 : 2;
        im.o.interlaced = k == 3;
        im.indices = gfrd_test::pattern_indices(im.o.width, im.o.height, im.o.global_entries, k);
        im.gif = gfrd_test::make_gif(im.o, im.indices);
        images.push_back(im);
    }
    plat_drop_kept();
    const live_counts start = live_counts::now();
    const gfrd_test::plugin p = gfrd_test::linked_plugin();
    for (int round = 0; round < 3; ++round) {
        for (const image &im : images) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(im.o.width) +
                         " x " + std::to_string(im.o.height));
            gfrd_test::fake_host host;
            host.add_file("k.gif", im.gif);
            gfrd_test::decode_options o;
            o.interlaced = im.o.interlaced;
            const gfrd_test::decoded d = gfrd_test::decode_image(p, host, "k.gif", o);
            EXPECT_EQ(d.failure, "");
            EXPECT_TRUE(d.indices == im.indices) << "the image decodes otherwise";
            EXPECT_EQ(plat_kept_blocks(), 1) << "the decoder block was not kept";
            EXPECT_EQ(plat_kept_records(), 1) << "the image record was not kept";
        }
    }
    EXPECT_EQ(live_counts::now(), start);
    ASSERT_EQ(module_process_detach(), 1);
    EXPECT_EQ(plat_kept_blocks(), 0) << "the unload left blocks kept";
    EXPECT_EQ(plat_kept_records(), 0) << "the unload left records kept";
    EXPECT_EQ(live_counts::now(), start);
    ASSERT_EQ(module_process_attach(module_instance_handle()), 1);
}

// Image records kept for the next image: a record given back locked is
// handed out again locked once, under a new handle where the layer makes
// its own (the old one resolves no more), a kept record too small goes, a
// failure asked for fails as a new record's allocation fails and leaves the
// record kept, and dropping what is kept frees it.
TEST(platform_kept_records, RecordsGivenBackServeTheNextOnesOpened) {
    plat_drop_kept();
    const live_counts start = live_counts::now();
    constexpr uint32_t flags = mem_moveable | mem_ddeshare;
    mem_handle h = 0;
    auto *first = static_cast<uint8_t *>(plat_alloc_record(flags, 1000, &h));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(live_counts::now().locks, start.locks + 1) << "a new record is not locked once";
    std::memset(first, 0x5A, 1000);
    plat_free_record(h);
    EXPECT_EQ(plat_kept_records(), 1);
    EXPECT_EQ(live_counts::now(), start) << "a kept record counts as live";
#if !defined(_WIN32) || defined(_WIN64)
    EXPECT_EQ(plat_lock(h), nullptr) << "the handle of a record kept still resolves";
#endif

    mem_handle again = 0;
    EXPECT_EQ(plat_alloc_record(flags, 900, &again), first)
        << "a kept record large enough was not handed out again";
    EXPECT_EQ(plat_kept_records(), 0);
    EXPECT_EQ(live_counts::now().locks, start.locks + 1) << "it is not locked once";
    size_t size = 0;
    EXPECT_EQ(plat_lock_sized(again, &size), first);
    EXPECT_GE(size, 900u);
    plat_unlock(again);
#if !defined(_WIN32) || defined(_WIN64)
    EXPECT_NE(again, h) << "the record kept its handle";
    EXPECT_EQ(plat_lock(h), nullptr) << "the old handle still resolves";
#else
    EXPECT_EQ(again, h) << "the global-memory handle is the record's";
#endif
    // Too small for what is asked: it goes, and a new one is made.
    plat_free_record(again);
    mem_handle large = 0;
    auto *big = static_cast<uint8_t *>(plat_alloc_record(flags, 5000, &large));
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x11, 5000);
    EXPECT_EQ(plat_kept_records(), 0);
    EXPECT_EQ(plat_live_blocks(), start.blocks + 1);
    plat_free_record(large);

    // A failure asked for: the same fallible calls, kept or not.
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "from a kept record" : "from a new record");
        if (!kept) plat_drop_kept();
        plat_fail_nth(fault_any, 0);
        mem_handle r = 0;
        ASSERT_NE(plat_alloc_record(flags, 100, &r), nullptr);
        EXPECT_EQ(plat_fault_calls(), 2) << "an allocation and a lock";
        plat_free_record(r);
        if (!kept) plat_drop_kept();
        for (fault_kind kind : {fault_alloc, fault_lock}) {
            plat_fail_nth(kind, 1);
            r = 99;
            EXPECT_EQ(plat_alloc_record(flags, 100, &r), nullptr) << "fault kind " << kind;
            EXPECT_EQ(r, 0u);
            plat_fail_nth(fault_any, 0);
            EXPECT_EQ(plat_kept_records(), kept ? 1 : 0);
            EXPECT_EQ(live_counts::now(), start);
        }
    }

    // Given back more than the slots hold: the rest are freed.
    std::vector<mem_handle> many(plat_kept_slots + 3);
    for (mem_handle &m : many) ASSERT_NE(plat_alloc_record(flags, 64, &m), nullptr);
    for (mem_handle m : many) plat_free_record(m);
    EXPECT_EQ(plat_kept_records(), plat_kept_slots);
    EXPECT_EQ(live_counts::now(), start);
    plat_drop_kept();
    EXPECT_EQ(plat_kept_records(), 0);
    EXPECT_EQ(live_counts::now(), start);
}

TEST(platform_module, AttachIsRefusedWithoutASlot) {
    // A refused load answers 0; the module keeps working as it was.
    store_message(GFRD_MSG_BAD_HANDLE);
    plat_fail_nth(fault_tls, 1);
    EXPECT_EQ(module_process_attach(module_instance_handle()), 0);
    plat_fail_nth(fault_any, 0);
    EXPECT_EQ(last_message(), static_cast<uint32_t>(GFRD_MSG_BAD_HANDLE));
    EXPECT_EQ(gfrd_unit::message_text(), "Invalid image handle.");
    EXPECT_EQ(module_thread_attach(), 1);
    EXPECT_EQ(last_message(), 0u) << "a thread attach sets the thread's message to 0";
}

} // namespace
