// The texture map's index from a 64-bit texture hash to its slot: open addressing with linear probing
// in one flat array, so that the lookup of every textured draw call touches one or two cache lines.
// Erasing shifts the following entries back, so no tombstones accumulate between evictions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lumarc {

class TextureHashMap {
public:
    // The slot of the hash, or null.
    const uint32_t* find(uint64_t hash) const;
    // False, changing nothing, when the hash is present.
    bool emplace(uint64_t hash, uint32_t slot);
    // False when the hash is absent.
    bool erase(uint64_t hash);
    size_t size() const { return count; }

private:
    static constexpr uint32_t EmptySlot = UINT32_MAX;
    struct Entry {
        uint64_t hash = 0;
        uint32_t slot = EmptySlot;
    };

    size_t home(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> shift); }
    void grow();

    std::vector<Entry> entries;
    size_t count = 0;
    uint32_t shift = 64;
};

} // namespace Lumarc
