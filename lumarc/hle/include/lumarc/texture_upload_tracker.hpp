// The front's side of texture uploads: every texture a draw call uses is hashed (or comes with its
// hash), and each hash not seen since it was last evicted is queued once for the texture thread with
// a copy of TMEM. The queue itself belongs to the texture cache in a higher layer; the front reaches
// it through TextureUploadQueue.
#pragma once

#include "lumarc/rdp.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace Lumarc {

class State;

// One queued TMEM upload, as the texture thread turns it into a cached texture.
struct TextureUpload {
    uint64_t hash = 0;          // the texture's key in the cache
    uint64_t creationFrame = 0; // submission frame at which it was queued
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;          // palette mode bits: 0, 0x8000 (RGBA16), 0xC000 (IA16)
    TileDescriptor loadTile{};  // all zero for uploads that carry no tile
    std::vector<uint8_t> bytes; // a copy of TMEM (4096 bytes), or empty
    bool decodeTMEM = false;    // decode to RGBA8 on the GPU
};

// What the tracker needs of the texture cache.
class TextureUploadQueue {
public:
    // Queues one upload with its own copy of byteCount bytes (none when bytes is null or the count
    // is not positive; at most one TMEM's worth). Any thread may call it.
    virtual void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes,
                                    int32_t byteCount, uint32_t width, uint32_t height, uint32_t tlut,
                                    const TileDescriptor& loadTile, bool decodeTMEM) = 0;
    // Returns once every upload queued before the call has been processed.
    virtual void waitForGPUUploads() = 0;

protected:
    ~TextureUploadQueue() = default;
};

// Used only on the renderer front's graphics thread; it has no lock.
class TextureUploadTracker {
public:
    // Queues an upload without bytes for a texture whose hash the load already carries.
    void uploadKnownHash(State& state, TextureUploadQueue& cache, uint64_t creationFrame, uint16_t width,
                         uint16_t height, uint64_t hash);
    // Hashes count TMEM bytes from start (cut at the end of TMEM) followed by start and count, and
    // queues all of TMEM without decoding when the hash is new. While dumping, a texture of 1 to 4096
    // texels each way is dumped with dumpTile.
    uint64_t hashAndUploadRegion(State& state, const TileDescriptor& dumpTile, TextureUploadQueue& cache,
                                 uint64_t creationFrame, uint16_t start, uint16_t count, uint16_t width,
                                 uint16_t height, uint32_t tlut);
    // Hashes the tile's texels and palette (the current hash version) and queues all of TMEM for
    // decoding when the hash is new; dumps the texture while dumping.
    uint64_t hashAndUploadTMEM(State& state, const TileDescriptor& tile, TextureUploadQueue& cache,
                               uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut);
    // Forgets hashes the cache evicted, so that they are queued again when seen.
    void removeHashes(const std::vector<uint64_t>& hashes);
    // Writes the files of a texture into the state's dump folder, once per hash until dumpedHashes is
    // emptied (lumarc/texture_dump.hpp), from the state's TMEM, load records and guest memory.
    void dumpTexture(uint64_t hash, const State& state, const TileDescriptor& tile, uint16_t width,
                     uint16_t height, uint32_t tlut);

    std::set<uint64_t> uploadedHashes; // queued and not evicted since
    std::set<uint64_t> dumpedHashes;   // already written by the texture dumper

private:
    // Inserts the hash and reports whether it was new.
    bool markUploaded(uint64_t hash) { return uploadedHashes.insert(hash).second; }
};

// XXH3-64 of count TMEM bytes from start, cut at the end of TMEM, then start and count (2 bytes
// each, little-endian).
uint64_t hashTMEMRegion(const uint8_t* tmem, uint16_t start, uint16_t count);

} // namespace Lumarc
