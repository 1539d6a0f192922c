/*
 * Identifies textures by a hash of TMEM, queues an upload when markUploaded accepts the hash, and
 * optionally dumps the texture's sources to disk. Callers either bring a finished hash, hash a
 * plain byte range, or hash a tile with its size, format and palette mode. Uploads and dumps are
 * remembered in separate sets, so a texture that was already uploaded can still be dumped once a
 * folder is set.
 */
#include "lumarc/texture_upload_tracker.hpp"

#include "lumarc/state.hpp"
#include "lumarc/texture_dump.hpp"
#include "lumarc/tmem_hash.hpp"

// The hash state lives on the stack: no allocation per texture.
#define XXH_STATIC_LINKING_ONLY
#include <algorithm>
#include <array>
#include <xxhash.h>
#include <zorvek/memory.hpp>

namespace Lumarc {

uint64_t hashTMEMRegion(const uint8_t* tmem, uint16_t start, uint16_t count) {
    // A 4-bit palette 15 asks for 256 bytes from 3968: only the bytes up to the end of TMEM exist.
    const uint32_t inside = start < tmem_size ? std::min<uint32_t>(count, tmem_size - start) : 0;
    // The requested start and count are hashed too, so equal bytes from different ranges get
    // different hashes. The count goes in unclipped: start 3968 and count 256 add the bytes 80 0F
    // 00 01 after the 128 bytes that exist.
    const uint8_t tail[4] = {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                             static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, tmem + start % tmem_size, inside);
    XXH3_64bits_update(&state, tail, sizeof(tail));
    return XXH3_64bits_digest(&state);
}

void TextureUploadTracker::uploadKnownHash(State&, TextureUploadQueue& cache, uint64_t creationFrame,
                                           uint16_t width, uint16_t height, uint64_t hash) {
    if (markUploaded(hash)) {
        // The null pointer and zero length mean that this entry carries no TMEM bytes, just the
        // hash and the size.
        cache.queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, TileDescriptor{}, false);
    }
}

uint64_t TextureUploadTracker::hashAndUploadRegion(State& state, const TileDescriptor& dumpTile,
                                                   TextureUploadQueue& cache, uint64_t creationFrame,
                                                   uint16_t start, uint16_t count, uint16_t width,
                                                   uint16_t height, uint32_t tlut) {
    const uint8_t* tmem = state.rdp->tmem;
    const uint64_t hash = hashTMEMRegion(tmem, start, count);
    if (markUploaded(hash)) {
        cache.queueGPUUploadTMEM(hash, creationFrame, tmem, tmem_size, width, height, 0, TileDescriptor{},
                                 false);
    }
    // Palette ranges come with no size: they are parts of textures, not textures.
    const auto drawable = [](uint16_t side) { return side >= 1 && side <= 4096; };
    // The size is tested before dumpTexture notes the hash, so a range first seen without a size
    // does not use up its only dump.
    if (!state.textureDumpFolder.empty() && drawable(width) && drawable(height)) {
        dumpTexture(hash, state, dumpTile, width, height, tlut);
    }
    return hash;
}

uint64_t TextureUploadTracker::hashAndUploadTMEM(State& state, const TileDescriptor& tile,
                                                 TextureUploadQueue& cache, uint64_t creationFrame,
                                                 uint16_t width, uint16_t height, uint32_t tlut) {
    const uint8_t* tmem = state.rdp->tmem;
    const uint64_t hash = hashTMEM(tmem, tile, width, height, tlut, tmem_hash_version);
    if (markUploaded(hash)) {
        cache.queueGPUUploadTMEM(hash, creationFrame, tmem, tmem_size, width, height, tlut, tile, true);
    }
    if (!state.textureDumpFolder.empty()) {
        dumpTexture(hash, state, tile, width, height, tlut);
    }
    return hash;
}

void TextureUploadTracker::removeHashes(const std::vector<uint64_t>& hashes) {
    for (const uint64_t hash : hashes) {
        // dumpedHashes keeps the hash, so a texture that comes back later is not dumped again.
        uploadedHashes.erase(hash);
    }
}

void TextureUploadTracker::dumpTexture(uint64_t hash, const State& state, const TileDescriptor& tile,
                                       uint16_t width, uint16_t height, uint32_t tlut) {
    // A hash is dumped once, even when its files are deleted meanwhile.
    if (!dumpedHashes.insert(hash).second) {
        return;
    }
    std::array<TMEMLoad, TMEMWords> loads;
    for (uint32_t word = 0; word < TMEMWords; word++) {
        const LoadOperation& load = state.rdp->loadsByTMEM[word];
        loads[word] = {static_cast<TMEMLoadType>(load.type), load.tile, load.texture};
    }
    // Without guest memory the span is empty, and the RDRAM files come out with zero length.
    const std::span<const uint8_t> rdram = state.rdram != nullptr
                                               ? std::span<const uint8_t>(state.rdram, zorvek::rdram_size)
                                               : std::span<const uint8_t>();
    // The qualification is needed: inside the class, the plain name finds the member function and
    // hides the free one.
    Lumarc::dumpTexture(
        state.textureDumpFolder, hash,
        TextureDumpSource{std::span<const uint8_t, TMEMBytes>(state.rdp->tmem, TMEMBytes), loads, rdram},
        tile, width, height, tlut);
}

} // namespace Lumarc
