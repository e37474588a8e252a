// The checkpoint index: recording with thinning, and the search.
#include "decode/checkpoints.h"

namespace gfrd {

void checkpoints_clear(checkpoint_index &index) {
    index.count = 0;
    index.stride = 1;
    index.since_last = 0;
    index.covered = 0;
    index.disabled = 0;
}

void checkpoint_add(checkpoint_index &index, const lzw_checkpoint &point) {
    if (index.count == uint32_t(checkpoint_capacity)) {
        // Every second entry stays, from the first; a dropped last entry
        // leaves its stretch of Clears to the one before it.
        const uint32_t kept = (index.count + 1) / 2;
        for (uint32_t k = 1; k < kept; ++k)
            index.entry[k] = index.entry[2 * k];
        if (index.count % 2 == 0)
            index.since_last += index.stride;
        index.count = kept;
        index.stride *= 2;
        if (index.since_last < index.stride)
            return;
    }
    index.entry[index.count++] = point;
    index.since_last = 0;
}

const lzw_checkpoint *checkpoint_before(const checkpoint_index &index, uint32_t pixel) {
    // The first entry past pixel, by halving.
    uint32_t low = 0;
    uint32_t high = index.count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (index.entry[middle].pixel <= pixel)
            low = middle + 1;
        else
            high = middle;
    }
    return low > 0 ? &index.entry[low - 1] : nullptr;
}

} // namespace gfrd
