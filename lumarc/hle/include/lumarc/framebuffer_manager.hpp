// The renderer's bookkeeping of the console's framebuffers in guest memory: which images the game
// has drawn into (by start offset), what the CPU changed in them since, which parts of texture
// memory hold framebuffer pixels, and the ids of the tile copies that stand for those pixels on the
// GPU. This part needs no GPU, so the display-list front keeps one while it interprets; the GPU
// objects (storage, tile-copy textures) are attached by the frame layer, which also implements
// FramebufferGpu to bring guest memory into storage.
//
// One thread at a time: the front's manager on the interpreting thread; the shared one under the
// framebuffer mutex of the shared resources.
#pragma once

#include "lumarc/fixed_point_rect.hpp"
#include "lumarc/frame_records.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Lumarc {

// GPU objects a higher layer keeps with a framebuffer or a tile copy; destroyed with it.
struct FramebufferAttachment {
    virtual ~FramebufferAttachment() = default;
};

// The render-target kind that holds contents newer than guest memory.
enum class ModifierKind : uint32_t { None = 0, Color = 1, Depth = 2 };

inline constexpr uint8_t depth_image_fmt = 5;

// One console image in guest memory that the game has drawn into.
struct Framebuffer {
    uint32_t addressStart = 0;
    uint32_t addressEnd = 0; // addressStart + row bytes x height, inside the guest block
    uint8_t siz = 0;         // 1 8-bit, 2 16-bit, 3 32-bit
    uint32_t width = 0;
    uint32_t height = 0;         // rows given by the last FramebufferManager::get
    uint32_t heightThisSync = 0; // largest height since the last resetTracking, 0 when not drawn
    uint32_t loadedRows = 0;     // rows brought from guest memory into the render target
    std::unique_ptr<FramebufferAttachment> storage;
    FixedPointRect modifiedRect; // drawn by the GPU since the last clearModified
    uint8_t fmt = 0;             // image format, or depth_image_fmt
    ModifierKind modifierKind = ModifierKind::None;
    uint64_t drawId = 0;
    uint32_t changedBytes = 0; // written by the CPU since drawn, less the bytes of later draws
    uint32_t trackedBytes = 0; // the largest row bytes x rows drawn so far
    uint64_t ramHash = 0;      // of the tracked bytes
    uint32_t ditherCounts[4] = {};
    // FramebufferTile::hash -> tile-copy id, valid for one tile-copy generation and draw id.
    std::unordered_map<uint64_t, uint64_t> tileCopyIds;
    uint64_t tileCopyIdsGeneration = 0;
    uint64_t tileCopyIdsDrawId = 0;
    uint8_t widthChanged = 0;
    uint8_t sizChanged = 0;
    uint8_t overlapped = 0; // another framebuffer was drawn over part of it
    uint8_t showsInterpolatedFrames = 0;
    uint8_t usedAsDepth = 0;

    // (width << siz) / 2.
    uint32_t imageRowBytes(uint32_t pixels) const {
        return static_cast<uint32_t>((uint64_t{pixels} << siz) / 2);
    }
    uint32_t bytesPerTexel() const { return (1u << siz) >> 1; }
    bool overlaps(uint32_t start, uint32_t end) const { return start < addressEnd && addressStart < end; }
    void clearModified() {
        modifierKind = ModifierKind::None;
        modifiedRect.reset();
    }
    bool modifiedByOther(ModifierKind kind) const {
        return modifierKind != ModifierKind::None && modifierKind != kind;
    }
    void clearRAMFlags() { widthChanged = sizChanged = overlapped = 0; }
    void addDrawStats(const uint32_t counts[4]);
    // The dither mode with the most draws, the first on equal counts.
    uint32_t dominantDitherMode() const;
};

// A stretch of texture memory (in 64-bit words, end exclusive) loaded from a framebuffer.
struct TmemRegion {
    uint32_t start = 0;
    uint32_t end = 0;
    FramebufferTile tile{}; // cleared (all zero) once part of the region was overwritten
    uint64_t tileCopyId = 0;
    uint8_t overlapsDrawnArea = 0;

    bool hasTile() const { return tile.left < tile.right && tile.top < tile.bottom; }
};

struct RegionMatch {
    uint64_t tileCopyId = 0; // 0: no match
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t lineWidth = 0;
    uint8_t siz = 0;
    uint8_t fmt = 0;
    uint8_t needsReinterpretation = 0;
    uint8_t overlapsDrawnArea = 0;
};

// A copy of a framebuffer rectangle that draw calls sample instead of guest memory.
struct TileCopy {
    uint64_t id = 0;
    uint32_t textureWidth = 0; // multiples of 32; 0 until a texture exists
    uint32_t textureHeight = 0;
    uint32_t sourceAddress = 0;
    uint32_t left = 0; // the copied rectangle in render-target pixels
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t lastGeneration = 0;
    uint8_t reinterpretFlag = 1;
    uint64_t tileParameters[2] = {0, ~uint64_t{0}};
    uint32_t sourceLeft = 0;
    uint32_t sourceTop = 0;
    uint32_t ditherMode = 0;
    float texelScale = 1.0f;
    uint8_t colorGrew = 0;
    uint8_t depthGrew = 0;
    uint8_t newTexture = 0;
    uint8_t failed = 0;
    std::unique_ptr<FramebufferAttachment> gpu; // texture and framebuffer over it
};

// What the frame layer does for a manager with guest memory; a manager without one uploads nothing.
class FramebufferGpu {
public:
    virtual ~FramebufferGpu() = default;
    // Brings every row of the framebuffer from guest memory into a storage entry. Returns the
    // number of pixels that differ from its previous upload, and the entry's id in `storageId`.
    virtual uint32_t uploadChanges(Framebuffer& framebuffer, const uint8_t* rdram, uint64_t& storageId) = 0;
    // Every storage entry becomes free (at each full synchronisation).
    virtual void releaseStorage() = 0;
};

class FramebufferManager {
public:
    FramebufferManager() = default;
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    void setGpu(FramebufferGpu* gpuSide) { gpu = gpuSide; }

    // Lookup and bookkeeping (offsets into the guest block).
    Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    Framebuffer* find(uint32_t address);
    Framebuffer* findMostRecentContaining(uint32_t start, uint32_t end);
    void markOverlapping(const Framebuffer& framebuffer, uint32_t start, uint32_t end);
    void destroyFramebuffers(const std::vector<uint32_t>& addresses);
    void resetTracking();
    uint64_t tileCopyGeneration() const { return tileCopyGeneration_; }
    uint64_t nextGeneration() { return ++drawCounter_; }
    uint64_t drawCounter() const { return drawCounter_; }
    void resetRegions();
    void destroyTileCopies() { tileCopies.clear(); }
    // A framebuffer pair drew `rows` rows into the framebuffer: the tracked bytes cover them, the
    // CPU's changes count that much less, the draw id advances and the images drawn over are marked.
    void recordDraw(Framebuffer& framebuffer, uint8_t fmt, uint32_t rows) {
        recordDraw(framebuffer, fmt, framebuffer.width, rows, nextGeneration());
    }
    // The same for `pixels` of each row, under a draw id the caller took (a pair's colour and
    // depth images share one).
    void recordDraw(Framebuffer& framebuffer, uint8_t fmt, uint32_t pixels, uint32_t rows, uint64_t drawId);

    // Texture loads from framebuffers. Whether a load of guest [start, end) can be served from the
    // framebuffer, and the tile it reads.
    bool makeFramebufferTile(const Framebuffer& framebuffer, uint32_t start, uint32_t end,
                             uint32_t lineTexels, uint32_t rows, FramebufferTile& tile) const;
    // Appends the regions a load fills; `added`, when given, is emptied and receives their indices.
    void addRegion(uint32_t framebufferAddress, uint32_t tmemAddress, uint32_t lengthWords, uint32_t mask,
                   bool split, bool overlapsDrawnArea, std::vector<size_t>* added = nullptr);
    // A write of texture memory (a load, a palette load) overwrites what it covers.
    void removeRegions(uint32_t tmemAddress, uint32_t lengthWords, uint32_t mask);
    RegionMatch findRegion(uint32_t tmemAddress, uint32_t lineWidth, uint8_t siz, uint8_t fmt) const;
    uint64_t acquireTileCopyId(uint32_t width, uint32_t height);
    static FramebufferOperation makeTileCopyOperation(uint64_t id, const FramebufferTile& tile);
    static FramebufferOperation
    makeReinterpretTileOperation(uint64_t sourceTileCopyId, uint8_t sourceSiz, uint8_t sourceFmt,
                                 uint64_t destinationTileCopyId, uint8_t destinationSiz,
                                 uint8_t destinationFmt, uint8_t reinterpretFlag, uint64_t tileParameter0,
                                 uint64_t tileParameter1, uint64_t tlutHash, uint32_t palette);
    // The whole road of a texture load of guest [start, end) into `lengthWords` words of texture
    // memory at `tmemAddress`: the regions it fills and, when it may use a tile copy and the
    // framebuffer holds the rows, the tile and its copy id (a CreateTileCopy operation goes to
    // `pairOperations` the first time the tile is seen). False when no framebuffer holds the range.
    bool recordTextureLoad(uint32_t start, uint32_t end, uint32_t tmemAddress, uint32_t lengthWords,
                           uint32_t mask, bool split, bool mayUseTileCopy, uint32_t lineTexels, uint32_t rows,
                           std::vector<FramebufferOperation>& pairOperations);

    // Guest memory side.
    // Appends every framebuffer's tracked bytes (the words that hold them, from addressStart & ~3)
    // to the copies under the fence id.
    void captureRAM(RDRAMCopyBuffer& copies, const uint8_t* rdram, uint32_t fenceId) const;
    void findChangedInRAM(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool store);
    void hashTrackedRAM(const uint8_t* rdram);
    // XXH3-64 of the framebuffer's tracked bytes as guest memory holds them.
    static uint64_t hashTracked(const Framebuffer& framebuffer, const uint8_t* rdram);
    // Uploads the listed framebuffers through the GPU side: each becomes a WriteChanges operation,
    // or, with checkReload, goes to `reload` once the CPU changed a quarter of its tracked bytes.
    void uploadRAM(const std::vector<Framebuffer*>& list, const uint8_t* rdram, bool checkReload,
                   std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& reload);

    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    std::unordered_map<uint64_t, TileCopy> tileCopies;
    std::unordered_map<uint64_t, uint64_t> reinterpretations; // key hash -> tile-copy id
    std::vector<TmemRegion> regions;                          // in insertion order

private:
    void removeRange(uint32_t start, uint32_t end);

    FramebufferGpu* gpu = nullptr;
    uint64_t tileCopyGeneration_ = 0;
    uint64_t drawCounter_ = 0;
};

} // namespace Lumarc
