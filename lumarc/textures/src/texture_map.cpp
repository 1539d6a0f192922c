/*
 * Keeps cached textures in numbered slots, found by hash, with parallel vectors holding each
 * slot's properties. Adding fills a freed slot or grows the vectors; a lookup hands out the slot's
 * data, prefers an attached replacement while those are enabled, and moves the slot to the front
 * of a linked list ordered by use. Eviction walks that list from the back and parks stale textures
 * in evictedTextures, which is emptied when the lock count returns to zero. The map's own methods
 * take no mutex, so callers must hold one, as useTextures does.
 */
#include "lumarc/textures/texture_map.hpp"

#include "kavrin/invariant.hpp"

#include <algorithm>

namespace Lumarc {

namespace {

constexpr uint64_t MinimumAge = 8;
constexpr uint64_t MaximumAge = 128;

} // namespace

void AccessList::addSlot() {
    towardsFront.push_back(None);
    towardsBack.push_back(None);
    lastUse.push_back(0);
}

// The slot must not be linked at this point. In an empty list it becomes both front and back.
void AccessList::pushFront(uint32_t slot, uint64_t frame) {
    lastUse[slot] = frame;
    towardsFront[slot] = None;
    towardsBack[slot] = front;
    if (front != None) {
        towardsFront[front] = slot;
    } else {
        back = slot;
    }
    front = slot;
}

// Joins the two neighbours to each other. Where one is missing, that end of the list moves
// instead, so removing the sole slot leaves front and back at None.
void AccessList::remove(uint32_t slot) {
    const uint32_t before = towardsFront[slot];
    const uint32_t after = towardsBack[slot];
    (before != None ? towardsBack[before] : front) = after;
    (after != None ? towardsFront[after] : back) = before;
    towardsFront[slot] = None;
    towardsBack[slot] = None;
}

void AccessList::moveToFront(uint32_t slot, uint64_t frame) {
    // The front slot needs no relinking, but its frame is still stored below because eviction
    // measures idle time from it.
    if (front != slot) {
        remove(slot);
        pushFront(slot, frame);
    }
    lastUse[slot] = frame;
}

void TextureMap::add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<Texture> texture) {
    uint32_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slot = slotCount();
        cachedTextures.emplace_back();
        textureDimensions.push_back({0, 0, 1});
        replacements.push_back(nullptr);
        replacementDimensions.push_back({0, 0, 0});
        replacementShiftHalf.push_back(false);
        replacementTracked.push_back(false);
        textureScales.push_back({1, 1});
        slotHashes.push_back(0);
        versions.push_back(0);
        creationFrames.push_back(0);
        accessList.addSlot();
    }
    const bool inserted = hashMap.emplace(hash, slot);
    KAVRIN_ASSERT(inserted);
    // The size has to be read before the next line moves the texture away.
    textureDimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    cachedTextures[slot] = std::move(texture);
    replacements[slot] = nullptr;
    replacementShiftHalf[slot] = false;
    replacementTracked[slot] = false;
    textureScales[slot] = {1, 1};
    slotHashes[slot] = hash;
    creationFrames[slot] = creationFrame;
    // Counts on when a slot is reused, so a new texture does not repeat its predecessor's version.
    ++versions[slot];
    ++globalVersion;
    accessList.pushFront(slot, creationFrame);
}

void TextureMap::dropReplacement(uint32_t slot) {
    if (replacements[slot] != nullptr && replacementTracked[slot]) {
        replacementMap.removeReference(replacements[slot]);
    }
    replacements[slot] = nullptr;
    replacementShiftHalf[slot] = false;
    replacementTracked[slot] = false;
}

// Does nothing when the hash is no longer cached, as can happen if the texture was evicted before
// its replacement arrived.
void TextureMap::replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool tracked) {
    const uint32_t* found = hashMap.find(hash);
    if (found == nullptr) {
        return;
    }
    const uint32_t slot = *found;
    if (replacements[slot] == replacement) {
        replacementShiftHalf[slot] = shiftHalf;
        return;
    }
    // Releases the previous replacement's reference while its pointer and tracked flag are still
    // in the slot.
    dropReplacement(slot);
    replacements[slot] = replacement;
    replacementShiftHalf[slot] = shiftHalf;
    replacementTracked[slot] = tracked;
    const Texture& cached = *cachedTextures[slot];
    // Replacement size over cached size: 128x64 in place of 32x32 gives {4, 2}.
    textureScales[slot] = {float(replacement->width) / float(cached.width),
                           float(replacement->height) / float(cached.height)};
    replacementDimensions[slot] = {float(replacement->width), float(replacement->height),
                                   float(replacement->mipmaps)};
    ++versions[slot];
    ++globalVersion;
    if (tracked) {
        replacementMap.addReference(replacement);
    }
}

void TextureMap::dropAllReplacements() {
    bool dropped = false;
    for (uint32_t slot = 0; slot < slotCount(); ++slot) {
        if (replacements[slot] != nullptr) {
            // Cleared first so that dropReplacement leaves the replacement map's reference counts
            // alone.
            replacementTracked[slot] = false;
            dropReplacement(slot);
            ++versions[slot];
            dropped = true;
        }
    }
    if (dropped) {
        ++globalVersion;
    }
}

bool TextureMap::use(uint64_t hash, uint64_t submissionFrame, uint32_t& slot, std::array<float, 2>& scale,
                     std::array<float, 3>& dimensions, bool& replaced, bool& hasMipmaps, bool& shiftHalf) {
    scale = {1, 1};
    hasMipmaps = false;
    shiftHalf = false;
    const uint32_t* found = hashMap.find(hash);
    if (found == nullptr) {
        slot = 0;
        return false;
    }
    slot = *found;
    if (replacementsEnabled.load(std::memory_order_relaxed) && replacements[slot] != nullptr) {
        replaced = true;
        scale = textureScales[slot];
        dimensions = replacementDimensions[slot];
        hasMipmaps = replacementDimensions[slot][2] > 1.0f;
        shiftHalf = replacementShiftHalf[slot];
    } else {
        replaced = false;
        dimensions = textureDimensions[slot];
    }
    accessList.moveToFront(slot, submissionFrame);
    return true;
}

void useTextures(TextureMap& map, std::mutex& mutex, uint64_t submissionFrame, std::span<TextureUse> uses) {
    // Short enough that an upload batch published meanwhile waits only a few microseconds.
    constexpr size_t lookups_per_lock = 64;
    // The mutex is released between blocks, so 150 uses take it three times, for 64, 64 and 22,
    // and the map may change in between.
    for (size_t start = 0; start < uses.size(); start += lookups_per_lock) {
        std::lock_guard lock(mutex);
        for (TextureUse& use : uses.subspan(start, std::min(lookups_per_lock, uses.size() - start))) {
            use.found = map.use(use.hash, submissionFrame, use.slot, use.scale, use.dimensions, use.replaced,
                                use.hasMipmaps, use.shiftHalf);
        }
    }
}

bool TextureMap::evict(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) {
    evictedHashes.clear();
    uint32_t slot = accessList.back;
    while (slot != AccessList::None) {
        // Saved now because remove() resets the slot's links.
        const uint32_t nextTowardsFront = accessList.towardsFront[slot];
        const uint64_t lastUse = accessList.lastUse[slot];
        const uint64_t age = lastUse - creationFrames[slot];
        // A texture may sit idle for as long as it was in use, within the two limits. Created at
        // frame 100 and last used at 130, it goes at 160; last used at 100, it goes at 108; after
        // 500 frames of use it stays 128.
        const uint64_t threshold = std::clamp(age, MinimumAge, MaximumAge);
        if (submissionFrame - lastUse < threshold) {
            // Slots nearer the front were used no earlier, so the walk can end here. For an older
            // use it must go on, since a later slot may have a shorter threshold.
            if (lastUse == submissionFrame) {
                break;
            }
            slot = nextTowardsFront;
            continue;
        }
        // The texture is parked, not destroyed, so it outlives its slot until decrementLock()
        // reaches zero.
        evictedTextures.push_back(std::move(cachedTextures[slot]));
        textureScales[slot] = {1, 1};
        const uint64_t hash = slotHashes[slot];
        slotHashes[slot] = 0;
        creationFrames[slot] = 0;
        freeSlots.push_back(slot);
        hashMap.erase(hash);
        evictedHashes.push_back(hash);
        accessList.remove(slot);
        dropReplacement(slot);
        slot = nextTowardsFront;
    }
    return !evictedHashes.empty();
}

void TextureMap::incrementLock() {
    ++lockCounter;
}

void TextureMap::decrementLock() {
    KAVRIN_ASSERT(lockCounter > 0);
    if (--lockCounter == 0) {
        evictedTextures.clear();
    }
}

} // namespace Lumarc
