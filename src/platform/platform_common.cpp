// What both platform layers build the same way from their own functions.
#include "platform/platform.h"

namespace gfrd {

void plat_free_locked(const void *p) {
    const mem_handle h = plat_handle(p);
    if (h == 0)
        return;
    plat_unlock(h);
    plat_free(h);
}

} // namespace gfrd
