// The platform seam: movable global memory, the thread-local message slot,
// the module's string table and the module instance.
//
// On Windows every function calls the Win32 function of the same role, and
// the layer keeps a table of its blocks by handle, whose lock counts nest;
// a block is locked with GlobalLock once and stays so until it is freed or
// handed over. On 32-bit Windows a handle is the block's global-memory
// handle; on 64-bit Windows, where a global-memory handle is 64 bits wide,
// handles are the layer's own. On POSIX they are a small implementation of
// their own, with the string table of resources/messages.h. The handles
// that the layer makes itself (POSIX, 64-bit Windows) are non-zero 32-bit
// values that never resolve again once freed.
//
// In testing builds (GFRD_TESTING) any allocation, lock or slot allocation
// can be made to fail on request, and the memory can report how many blocks
// and locks are live.
#ifndef GFRD_PLATFORM_H
#define GFRD_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace gfrd {

// Flags of plat_alloc, with the values of the Win32 GMEM_ flags.
constexpr uint32_t mem_moveable = 0x0002;
constexpr uint32_t mem_zeroinit = 0x0040;
constexpr uint32_t mem_ddeshare = 0x2000;

using mem_handle = uint32_t; // 0 is no block

// Allocates a block of size bytes (zero-filled with mem_zeroinit). 0 on failure.
mem_handle plat_alloc(uint32_t flags, size_t size);
// plat_alloc and plat_lock in one call: the block's address, locked, with
// its handle in *handle_out; null and 0 when either fails, and then no block
// is left behind.
void *plat_alloc_locked(uint32_t flags, size_t size, mem_handle *handle_out);
// Locks a block and gives its address, or null when the handle names no block
// (or the lock fails). Locks nest.
void *plat_lock(mem_handle h);
// Undoes one lock.
void plat_unlock(mem_handle h);
// The handle of a block from the address plat_lock gave.
mem_handle plat_handle(const void *p);
// Frees a block, locked or not.
void plat_free(mem_handle h);
// The size of a block in bytes (at least what was asked for); 0 when the
// handle names no block.
size_t plat_size(mem_handle h);
// plat_lock and plat_size of the same handle in one call; *size is 0 when
// the lock gives null.
void *plat_lock_sized(mem_handle h, size_t *size);

// The one thread-local slot of the module.
constexpr uint32_t tls_none = 0xFFFFFFFFu;
uint32_t plat_tls_alloc();                        // tls_none when no slot is free
bool plat_tls_set(uint32_t slot, uint32_t value); // false when the store fails
uint32_t plat_tls_get(uint32_t slot);
void plat_tls_free(uint32_t slot);

// Loads string id of the module's string table into buffer like LoadStringA:
// at most size - 1 characters and a NUL; answers the characters copied, 0 when
// the table has no such string (buffer then holds an empty text).
int plat_load_string(void *instance, uint32_t id, char *buffer, int size);

// Releases a locked block by its address: the handle is found, unlocked, freed.
void plat_free_locked(const void *p);

// Blocks kept from one image to the next. A decoder's block is some 70 KB;
// freed at every image's close, the heap of a 32-bit Windows process gives
// the pages back to the system and takes them again at the next image's open
// (a decommit and a commit, and page faults on the fresh pages: about 9 us
// an image under Wine, where decoding a small image takes well under one).
// So plat_free_kept keeps up to plat_kept_slots such blocks, locked as they
// were, and plat_alloc_kept hands one out again when it is large enough.
// Each slot is one atomic pointer: threads take and give back blocks without
// a lock, and a block is in one slot or in one caller's hands, never both.
// The blocks kept are freed at unload (plat_drop_kept).
//
// plat_alloc_kept answers a locked block of at least size bytes whose
// contents are not defined (never zero-filled), or null. It makes the same
// fallible calls as plat_alloc_locked, an allocation and then a lock, and
// fails as that does, whether or not a kept block serves: fault injection
// walks the same paths either way. Such a block is freed only with
// plat_free_kept (or kept by it).
constexpr int plat_kept_slots = 4;
void *plat_alloc_kept(uint32_t flags, size_t size);
void plat_free_kept(void *p);
// Frees every block kept (module unload).
void plat_drop_kept();

// Image records are kept from one image to the next too. A record is a
// block of some 5 KB whose handle is the image handle; its allocation, first
// lock and freeing were three of the costliest calls of a small image under
// Wine. plat_free_record keeps up to plat_kept_slots records, each locked
// once, as the caller's resolution left it, and plat_alloc_record hands one
// out again. It answers as plat_alloc_locked does (the block locked once,
// its handle in *handle_out; null and 0 on failure), but the contents are
// not defined, and it makes the same fallible calls, failing alike, whether
// or not a kept record serves. A record kept gets a new handle where the
// layer makes its own (POSIX, 64-bit Windows), so that the handle of the
// image closed resolves no more, as when the record is freed; on 32-bit
// Windows it keeps its global-memory handle, which GlobalAlloc would likely
// have given out again.
void *plat_alloc_record(uint32_t flags, size_t size, mem_handle *handle_out);
// Keeps the block of h, which is locked, for plat_alloc_record, or frees it
// when every slot holds one.
void plat_free_record(mem_handle h);
// The layers' part of the records kept. plat_retire gives the locked block
// of h, as it is kept, a handle that no one holds where the layer makes its
// own (from then on the old one resolves no more, as if the block were
// freed; on 32-bit Windows h stays), and answers it, the block locked once;
// 0 when h names no locked block. plat_locked_at answers the address of
// the locked block of h, and its size in *size, without a lock of its own;
// null when h names none.
mem_handle plat_retire(mem_handle h);
void *plat_locked_at(mem_handle h, size_t *size);

// Gives a locked block to the host, who frees it with the platform's own
// functions (GlobalHandle, GlobalUnlock, GlobalFree on Windows; GFRDfree_dib,
// which calls plat_free_locked, on POSIX). The block stays as it is. On
// Windows its handle leaves the layer's table, which would not hear of the
// host's GlobalFree, and resolves no more; on POSIX nothing changes.
void plat_hand_over(mem_handle h);

// The kinds of fallible calls, for fault injection in testing builds.
enum fault_kind { fault_alloc, fault_lock, fault_tls, fault_any };

#ifdef GFRD_TESTING
// Fault injection: the n-th call (1-based) from now of the given kind fails;
// 0 disarms. fault_any counts every fallible call of the three kinds.
void plat_fail_nth(fault_kind kind, int n);
// Number of fallible calls made since the last plat_fail_nth / reset.
int plat_fault_calls();
// Live blocks and outstanding locks. The blocks kept for reuse and their
// locks are not counted: they are in no one's use.
long plat_live_blocks();
long plat_live_locks();
// Blocks kept for reuse now (plat_free_kept), and records (plat_free_record).
long plat_kept_blocks();
long plat_kept_records();
#endif

} // namespace gfrd

#endif
