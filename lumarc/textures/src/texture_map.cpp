#include "lumarc/textures/texture_map.hpp"

#include "kavrin/invariant.hpp"

#include <algorithm>

namespace Lumarc {

namespace {

constexpr uint64_t MinimumAge = 8;
constexpr uint64_t MaximumAge = 128;

} // namespace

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
        accessPositions.push_back(accessList.end());
    }
    const bool inserted = hashMap.emplace(hash, slot).second;
    KAVRIN_ASSERT(inserted);
    textureDimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    cachedTextures[slot] = std::move(texture);
    replacements[slot] = nullptr;
    replacementShiftHalf[slot] = false;
    replacementTracked[slot] = false;
    textureScales[slot] = {1, 1};
    slotHashes[slot] = hash;
    creationFrames[slot] = creationFrame;
    ++versions[slot];
    ++globalVersion;
    accessList.push_front({slot, creationFrame});
    accessPositions[slot] = accessList.begin();
}

void TextureMap::dropReplacement(uint32_t slot) {
    if (replacements[slot] != nullptr && replacementTracked[slot]) {
        replacementMap.removeReference(replacements[slot]);
    }
    replacements[slot] = nullptr;
    replacementShiftHalf[slot] = false;
    replacementTracked[slot] = false;
}

void TextureMap::replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool tracked) {
    auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        return;
    }
    const uint32_t slot = found->second;
    if (replacements[slot] == replacement) {
        replacementShiftHalf[slot] = shiftHalf;
        return;
    }
    dropReplacement(slot);
    replacements[slot] = replacement;
    replacementShiftHalf[slot] = shiftHalf;
    replacementTracked[slot] = tracked;
    const Texture& cached = *cachedTextures[slot];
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

bool TextureMap::use(uint64_t hash, uint64_t submissionFrame, uint32_t& slot, std::array<float, 2>& scale,
                     std::array<float, 3>& dimensions, bool& replaced, bool& hasMipmaps, bool& shiftHalf) {
    scale = {1, 1};
    hasMipmaps = false;
    shiftHalf = false;
    auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        slot = 0;
        return false;
    }
    slot = found->second;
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
    auto& position = accessPositions[slot];
    accessList.splice(accessList.begin(), accessList, position);
    position->lastUse = submissionFrame;
    return true;
}

bool TextureMap::evict(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes) {
    evictedHashes.clear();
    auto entry = accessList.end();
    while (entry != accessList.begin()) {
        --entry;
        const auto [slot, lastUse] = *entry;
        const uint64_t age = lastUse - creationFrames[slot];
        const uint64_t threshold = std::clamp(age, MinimumAge, MaximumAge);
        if (submissionFrame - lastUse < threshold) {
            if (lastUse == submissionFrame) {
                break;
            }
            continue;
        }
        evictedTextures.push_back(std::move(cachedTextures[slot]));
        textureScales[slot] = {1, 1};
        const uint64_t hash = slotHashes[slot];
        slotHashes[slot] = 0;
        creationFrames[slot] = 0;
        freeSlots.push_back(slot);
        accessPositions[slot] = accessList.end();
        hashMap.erase(hash);
        evictedHashes.push_back(hash);
        entry = accessList.erase(entry);
        dropReplacement(slot);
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
