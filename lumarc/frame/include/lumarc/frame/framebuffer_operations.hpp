// The GPU side of a FramebufferManager's operations, recorded on a worker's open command list against
// the render targets of a RenderTargetManager: WriteChanges draws converted guest-memory pixels into
// the framebuffer's target, CreateTileCopy copies a rectangle of a colour target into the tile copy's
// texture, ReinterpretTile reads a tile copy again as another pixel size, format or palette.
//
// Operations run in two passes: setup sizes the tile-copy textures and the render targets (before any
// cached framebuffer over a grown target is used), perform records them. All copies of one perform share
// one barrier call before and one after, and so do all reinterpretations. The scratch lists are
// per thread, so the workload and present threads may record at once; the manager and the targets
// themselves are guarded by their owner's lock (the SharedResources framebuffer mutex).
#pragma once

#include "lumarc/frame/framebuffer_storage_pool.hpp"
#include "lumarc/frame/render_target_manager.hpp"
#include "lumarc/framebuffer_manager.hpp"

#include <cstdint>
#include <memory>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct FramebufferReinterpretDescriptorSet;

// The push constants of the reinterpretation program.
struct FramebufferReinterpretCB {
    uint32_t resolution[2]; // of the destination
    float texelScale;       // source pixels per destination pixel
    uint32_t sourceSiz;
    uint32_t sourceFmt;
    uint32_t destinationSiz;
    uint32_t destinationFmt;
    uint32_t palette; // the palette number + 1, 0 without a palette
    uint32_t ditherMode;
    uint32_t ditherSeed;
    uint32_t sourcePosition[2];
    uint32_t usesHDR;
};
static_assert(sizeof(FramebufferReinterpretCB) == 52);

// A tile copy's texture and the framebuffer that draws into it.
struct TileCopyTexture : FramebufferAttachment {
    std::unique_ptr<quarn::RenderTexture> texture;
    std::unique_ptr<quarn::RenderFramebuffer> framebuffer;
};

// What draw calls sample for a tile copy: its texture, or null when it has none or its set-up failed.
quarn::RenderTexture* tileCopyTexture(const TileCopy& copy);

class FramebufferOperations {
public:
    // Where one pass of operations runs.
    struct Context {
        RenderWorker* worker = nullptr;
        const ShaderLibrary* library = nullptr;
        RenderTargetManager* targets = nullptr;
        float resolutionScale[2] = {1.0f, 1.0f};
        // Where rows of grown targets are uploaded.
        FramebufferStoragePool* storage = nullptr;
        // The entries WriteChanges names (the CPU's changes, uploaded before the pass).
        FramebufferStoragePool* changes = nullptr;
        // The guest memory of the pass (none: grown targets are only cleared).
        const RDRAMCopyBuffer* rdramCopies = nullptr;
        uint32_t fenceId = 0;
        // Palettes of reinterpretations (none: every reinterpretation takes the placeholder palette).
        TextureCache* textureCache = nullptr;
        uint64_t submissionFrame = 0;
    };

    explicit FramebufferOperations(FramebufferManager& manager);
    ~FramebufferOperations();
    FramebufferOperations(const FramebufferOperations&) = delete;
    FramebufferOperations& operator=(const FramebufferOperations&) = delete;

    // Sizes tile copies and targets for the operations; each target that grew is added once to
    // `grownTargets` (cached framebuffers over it must go).
    void setup(const Context& context, const std::vector<FramebufferOperation>& operations,
               std::vector<RenderTarget*>& grownTargets);
    void perform(const Context& context, const std::vector<FramebufferOperation>& operations);
    // Both, after the reinterpretation sets were given back (screen updates).
    void setupAndPerform(const Context& context, const std::vector<FramebufferOperation>& operations);
    // The reinterpretation sets may be used again (before each pair's operations).
    void resetReinterpretPool() { reinterpretSetsUsed = 0; }

    FramebufferManager& manager;

private:
    void setupTileCopy(const Context& context, const FramebufferOperation& operation,
                       std::vector<RenderTarget*>& grownTargets);
    void setupReinterpretation(const Context& context, const FramebufferOperation& operation);
    // Gives the copy a texture of at least width x height; false (and a line) when none can be made.
    bool ensureTexture(const Context& context, TileCopy& copy);
    void writeChanges(const Context& context, const FramebufferOperation& operation);
    void recordTileCopy(const Context& context, const FramebufferOperation& operation);
    void recordReinterpretation(const Context& context, const FramebufferOperation& operation);
    // Brings the framebuffer's rows from the pass's guest memory into the freshly cleared target.
    void loadFromGuestMemory(const Context& context, Framebuffer& framebuffer, RenderTarget& target,
                             ModifierKind kind);
    quarn::RenderTexture* paletteTexture(const Context& context, uint64_t tlutHash);

    std::unique_ptr<quarn::RenderTexture> dummyTlutTexture;
    std::vector<std::unique_ptr<FramebufferReinterpretDescriptorSet>> reinterpretSets;
    uint32_t reinterpretSetsUsed = 0;
};

} // namespace Lumarc
