// The lock of a handle table (POSIX, Windows). It is held for a
// lookup and a count or two (and the table's growth, now and then), so a
// thread that finds it held spins a little and then yields the processor
// (yield_thread, each platform's own); taking it costs a few instructions
// where a mutex costs some forty (and an SRW lock under Wine more: its
// release calls RtlWakeAddressAll every time, a third of a 64-bit DLL's
// time on a 1x1 file), and every entry point that resolves a handle takes
// it twice or more.
#ifndef GFRD_TABLE_LOCK_H
#define GFRD_TABLE_LOCK_H

#include <atomic>

namespace gfrd {

template <void (*yield_thread)()> class table_lock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
                if (spins >= 64)
                    yield_thread();
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

} // namespace gfrd

#endif
