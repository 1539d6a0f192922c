/*
 * Maps 64-bit hashes to slots in one flat array with linear probing. The size is a power of two,
 * so a mask wraps the index, and EmptySlot marks a free entry and cannot be stored as a value. At
 * least half the entries stay free, which is what ends each probe.
 */
#include "lumarc/textures/texture_hash_map.hpp"

#include <utility>

namespace Lumarc {

const uint32_t* TextureHashMap::find(uint64_t hash) const {
    if (entries.empty()) {
        return nullptr;
    }
    const size_t mask = entries.size() - 1;
    for (size_t index = home(hash);; index = (index + 1) & mask) {
        const Entry& entry = entries[index];
        if (entry.slot == EmptySlot) {
            return nullptr;
        }
        if (entry.hash == hash) {
            // Points into the array, so the next emplace or erase can make it stale.
            return &entry.slot;
        }
    }
}

bool TextureHashMap::emplace(uint64_t hash, uint32_t slot) {
    if (find(hash) != nullptr) {
        return false;
    }
    // At most half full, so that probes stay short.
    if ((count + 1) * 2 > entries.size()) {
        grow();
    }
    const size_t mask = entries.size() - 1;
    size_t index = home(hash);
    while (entries[index].slot != EmptySlot) {
        index = (index + 1) & mask;
    }
    entries[index] = {hash, slot};
    ++count;
    return true;
}

bool TextureHashMap::erase(uint64_t hash) {
    if (entries.empty()) {
        return false;
    }
    const size_t mask = entries.size() - 1;
    size_t hole = home(hash);
    while (entries[hole].slot != EmptySlot && entries[hole].hash != hash) {
        hole = (hole + 1) & mask;
    }
    if (entries[hole].slot == EmptySlot) {
        return false;
    }
    // Move back every following entry of the run whose home does not lie between the hole and it.
    for (size_t next = (hole + 1) & mask; entries[next].slot != EmptySlot; next = (next + 1) & mask) {
        const size_t nextHome = home(entries[next].hash);
        // Distances wrap with the mask. With 16 entries, hole 3 and next 5, home 4 gives 0 < 2 and
        // stays; home 2 gives 14 and moves, or find would stop at the hole before reaching it.
        const bool homeAfterHole = ((nextHome - hole - 1) & mask) < ((next - hole) & mask);
        if (!homeAfterHole) {
            entries[hole] = entries[next];
            hole = next;
        }
    }
    entries[hole] = {};
    --count;
    return true;
}

void TextureHashMap::grow() {
    std::vector<Entry> old =
        std::exchange(entries, std::vector<Entry>(entries.empty() ? 16 : entries.size() * 2));
    // Keeps shift at 64 minus the log2 of the size: 60 for 16 entries, 59 for 32.
    --shift;
    if (old.empty()) {
        shift = 64 - 4;
    }
    // emplace counts each entry again, and the doubled array keeps it from calling grow.
    count = 0;
    for (const Entry& entry : old) {
        if (entry.slot != EmptySlot) {
            emplace(entry.hash, entry.slot);
        }
    }
}

} // namespace Lumarc
