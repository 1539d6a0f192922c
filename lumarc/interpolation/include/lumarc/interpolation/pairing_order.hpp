// The two orderings that pairing needs per camera group, in forms that spend no compares: finding
// the draws of the previous frame that carry a current draw's key (a hash table instead of sorting
// both sides), and the stable order of transform candidates by cost (a radix sort instead of a
// compare sort, whose branches the random costs defeat). Their tests hold them against a nested
// loop and std::stable_sort.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace Lumarc {

// The elements of a list of 64-bit keys that carry a given key. The keys are hashes already, so
// their low bits index an open-addressing table of each key's first element; an element links to
// the next one of its key.
class EqualKeyIndex {
public:
    // Indexes `keys`, which must outlive the lookups.
    void build(std::span<const uint64_t> keys);

    // Calls visit(i) for every element i whose key is `key`, in list order.
    template <typename Visit>
    void forEach(uint64_t key, Visit&& visit) const {
        for (uint64_t slot = key & mask_; heads_[slot] != 0; slot = (slot + 1) & mask_) {
            uint32_t element = heads_[slot] - 1;
            if (keys_[element] == key) {
                for (; element != none; element = next_[element]) {
                    visit(element);
                }
                return;
            }
        }
    }

private:
    static constexpr uint32_t none = 0xFFFFFFFF;
    std::span<const uint64_t> keys_;
    std::vector<uint32_t> heads_; // first element of a key + 1; 0: empty slot
    std::vector<uint32_t> next_;  // next element of the same key, or none
    uint64_t mask_ = 0;
};

// An unsigned key that orders like the float: a < b exactly when floatOrderKey(a) < floatOrderKey(b),
// for every value but NaN; -0 and +0 give the same key.
inline uint32_t floatOrderKey(float value) {
    const auto bits = std::bit_cast<uint32_t>(value + 0.0f);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts `items` by costOf(item) (a float, never NaN), keeping the order of equal costs, with
// `buffer` as scratch: short lists by insertion, longer ones by a least-significant-byte radix sort
// of the cost keys that skips the bytes all keys share.
template <typename T, typename CostOf>
void stableSortByCost(std::vector<T>& items, std::vector<T>& buffer, CostOf costOf) {
    constexpr size_t shortList = 64;
    if (items.size() <= shortList) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const T& a, const T& b) { return costOf(a) < costOf(b); });
        return;
    }
    std::array<std::array<uint32_t, 256>, 4> counts{};
    for (const T& item : items) {
        const uint32_t key = floatOrderKey(costOf(item));
        for (int digit = 0; digit < 4; digit++) {
            counts[digit][(key >> (8 * digit)) & 0xFF]++;
        }
    }
    buffer.resize(items.size());
    for (int digit = 0; digit < 4; digit++) {
        std::array<uint32_t, 256>& count = counts[digit];
        if (std::find(count.begin(), count.end(), items.size()) != count.end()) {
            continue; // every key has this byte
        }
        uint32_t start = 0;
        for (uint32_t& c : count) {
            start += std::exchange(c, start);
        }
        for (const T& item : items) {
            buffer[count[(floatOrderKey(costOf(item)) >> (8 * digit)) & 0xFF]++] = item;
        }
        items.swap(buffer);
    }
}

} // namespace Lumarc
