#include "lumarc/interpolation/pairing_order.hpp"

namespace Lumarc {

void EqualKeyIndex::build(std::span<const uint64_t> keys) {
    keys_ = keys;
    // At most half full, so that a lookup of an absent key soon meets an empty slot.
    const size_t size = std::bit_ceil(std::max<size_t>(16, 2 * keys.size()));
    heads_.assign(size, 0);
    next_.assign(keys.size(), none);
    mask_ = size - 1;
    // Last element first, each put before the ones of its key already there: chains run in list order.
    for (size_t i = keys.size(); i-- > 0;) {
        uint64_t slot = keys[i] & mask_;
        while (heads_[slot] != 0 && keys[heads_[slot] - 1] != keys[i]) {
            slot = (slot + 1) & mask_;
        }
        if (heads_[slot] != 0) {
            next_[i] = heads_[slot] - 1;
        }
        heads_[slot] = static_cast<uint32_t>(i + 1);
    }
}

} // namespace Lumarc
