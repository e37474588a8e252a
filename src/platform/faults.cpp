#include "platform/faults.h"

#ifdef GFRD_TESTING
#include <atomic>

namespace gfrd {
namespace {

// Armed by a test: the n-th fallible call of the chosen kind fails. Counts
// are process-wide so that a whole scenario can be walked call by call.
std::atomic<int> armed_kind{fault_any};
std::atomic<int> countdown{0};
std::atomic<int> calls{0};

} // namespace

void plat_fail_nth(fault_kind kind, int n) {
    armed_kind.store(kind);
    countdown.store(n);
    calls.store(0);
}

int plat_fault_calls() { return calls.load(); }

bool plat_fault_due(fault_kind kind) {
    const int armed = armed_kind.load();
    if (armed != fault_any && armed != kind)
        return false;
    calls.fetch_add(1);
    int left = countdown.load();
    while (left > 0) {
        if (countdown.compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

} // namespace gfrd
#endif
