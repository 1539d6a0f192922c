// One slot per cached game texture, kept in parallel arrays indexed by slot so that the framebuffer
// renderer can copy whole arrays into its descriptor sets. Slots are never removed, only freed and
// reused, the most recently freed first. A slot is either in use (its hash in hashMap, its texture
// set, linked in accessList) or free (listed in freeSlots, texture and replacement null, hash 0,
// scale (1, 1), creation frame 0, not linked in accessList).
//
// Eviction is by age: a texture stays at least 8 submission frames after its last use, or as long as
// it had been in use when that is longer, and at most 128. Evicted textures are not deleted here: they
// wait in evictedTextures until no recorded GPU work can read them (the texture cache's lock counter).
//
// Threads: every member but replacementsEnabled is guarded by the texture cache's textureMapMutex.
#pragma once

#include "lumarc/textures/replacement_map.hpp"
#include "lumarc/textures/texture.hpp"
#include "lumarc/textures/texture_hash_map.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Lumarc {

// The slots in use, most recently used first, linked through per-slot arrays (a slot is its own
// position in the list), with each slot's last-use frame.
struct AccessList {
    static constexpr uint32_t None = UINT32_MAX;

    uint32_t front = None;
    uint32_t back = None;
    std::vector<uint32_t> towardsFront; // per slot; None at the front and for unlinked slots
    std::vector<uint32_t> towardsBack;  // per slot; None at the back and for unlinked slots
    std::vector<uint64_t> lastUse;

    // Appends an unlinked slot.
    void addSlot();
    void pushFront(uint32_t slot, uint64_t frame);
    void remove(uint32_t slot);
    void moveToFront(uint32_t slot, uint64_t frame);
};

struct TextureMap {
    TextureHashMap hashMap;
    std::vector<std::unique_ptr<Texture>> cachedTextures;
    std::vector<std::array<float, 3>> textureDimensions;     // width, height, 1
    std::vector<Texture*> replacements;                      // owned by replacementMap
    std::vector<std::array<float, 3>> replacementDimensions; // width, height, mip levels
    std::vector<bool> replacementShiftHalf;
    std::vector<bool> replacementTracked; // the slot holds a reference on its replacement
    std::vector<std::array<float, 2>> textureScales;
    std::vector<uint64_t> slotHashes;
    std::vector<uint32_t> freeSlots; // a stack
    std::vector<uint32_t> versions;  // raised whenever the slot's texture or replacement changes
    std::vector<uint64_t> creationFrames;
    uint32_t globalVersion = 0; // raised once by every call that raises a slot's version
    AccessList accessList;
    std::vector<std::unique_ptr<Texture>> evictedTextures;
    ReplacementMap replacementMap;
    // Flipped by the renderer front without the lock (a debug key); while false every lookup reports
    // its texture as not replaced.
    std::atomic<bool> replacementsEnabled = true;
    // Raised around the recording of GPU work that reads cached textures.
    int32_t lockCounter = 0;

    // The hash must not be cached.
    void add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<Texture> texture);
    // Attaches a replacement to a cached hash; ignores hashes that are not cached. A tracked
    // replacement is reference-counted by the replacement map.
    void replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool tracked);
    // Detaches every replacement, raising the versions of the slots that had one, without releasing
    // references: for when the whole replacement pool goes.
    void dropAllReplacements();
    // Looks a hash up for a draw and marks it used at the frame. False, with slot 0 and nothing
    // changed, for a hash that is not cached.
    bool use(uint64_t hash, uint64_t submissionFrame, uint32_t& slot, std::array<float, 2>& scale,
             std::array<float, 3>& dimensions, bool& replaced, bool& hasMipmaps, bool& shiftHalf);
    // Frees the slots whose textures are old enough at the frame and lists their hashes; true when
    // it freed any.
    bool evict(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes);
    uint32_t slotCount() const { return uint32_t(cachedTextures.size()); }
    void incrementLock();
    // Deletes the evicted textures when the counter goes from 1 to 0: no recorded work reads them.
    void decrementLock();

private:
    // Detaches the slot's replacement, releasing its reference when it holds one.
    void dropReplacement(uint32_t slot);
};

// One lookup of a run of draws: the hash in, the results of TextureMap::use out; `dimensions` keeps
// what the caller set when the hash is not cached.
struct TextureUse {
    uint64_t hash = 0;
    uint32_t slot = 0;
    std::array<float, 2> scale = {1, 1};
    std::array<float, 3> dimensions = {};
    bool found = false;
    bool replaced = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
};

// The lookups of a run of draws in order, each as TextureMap::use, taking the map's mutex once per
// batch of lookups instead of once per draw; whoever else takes the mutex waits one batch at most.
void useTextures(TextureMap& map, std::mutex& mutex, uint64_t submissionFrame, std::span<TextureUse> uses);

} // namespace Lumarc
