// Draws the framebuffer pairs of one workload into their render targets. For every pair it builds a
// pass (a parameter buffer, two framebuffer descriptor sets, a viewport and the pair's commands); it
// mirrors the texture cache's slots into one texture descriptor array, resolves the draw calls'
// textures into GPU tiles, uploads the render indices and frame parameters, and records each pass:
// vertex and index buffers, the depth attachment switched between writable and read-only, scissors,
// pipelines, push constants, draws, clears, post-blend noise and vertex depth tests.
//
// Per workload, in this order: updateTextureCache (under the texture cache's deletion lock) and
// resetFramebuffers; addFramebufferPair for every pair drawn; updateTileTextures; updateBuffers and
// upload on the open list; recordRenderPasses per pass; waitForUploaders before the list executes;
// nextFrame. One thread at a time.
#pragma once

#include "lumarc/buffer_uploader.hpp"
#include "lumarc/frame/framebuffer_commands.hpp"
#include "lumarc/frame/render_target_manager.hpp"
#include "lumarc/frame/workload_buffers.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

class FramebufferManager;
class RasterShaderUber;
class RenderWorker;
class RSPProcessor;
class RSPWorldProcessor;
class ShaderLibrary;
class TextureCache;
struct Texture;
struct TextureUse;
struct TileCopy;

// What the raster programs read of the frame.
struct FrameParams {
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// What the raster programs read of the pass's framebuffer.
struct FramebufferParams {
    float resolution[2];
    float resolutionScale[2];
    float horizontalMisalignment;
};
static_assert(sizeof(FramebufferParams) == 20 && offsetof(FramebufferParams, horizontalMisalignment) == 16);

// The push constants of every raster draw.
struct RasterParams {
    uint32_t renderIndex;
    uint32_t padding[3];
    float screenScale[2];
    float screenOffset[2];
};
static_assert(sizeof(RasterParams) == 32 && offsetof(RasterParams, screenScale) == 16);

struct FramebufferPairArgs {
    RenderWorker* worker = nullptr;
    const RenderFramebufferEntry* framebuffer = nullptr;
    // The GPU copies of the workload's draw data and the vertex passes' outputs.
    WorkloadBuffers* buffers = nullptr;
    // The layout of every raster pipeline and the post-blend noise pipelines (first, second,
    // negative): the ubershader's.
    const quarn::RenderPipelineLayout* pipelineLayout = nullptr;
    std::array<const quarn::RenderPipeline*, 3> postBlendNoise{};
    // The pair's commands; hasColorTarget is taken from the framebuffer.
    FramebufferCommandArgs commands;

    void useUbershader(const RasterShaderUber& ubershader);
};

struct FramebufferPass {
    std::unique_ptr<quarn::RenderBuffer> paramsBuffer; // FramebufferParams, upload heap
    std::unique_ptr<FramebufferRendererDescriptorFramebufferSet> setWithDepth;
    std::unique_ptr<FramebufferRendererDescriptorFramebufferSet> setWithDummyDepth;
    const RenderFramebufferEntry* framebuffer = nullptr;
    // One list of command indices per addFramebufferPair call that made commands.
    std::vector<std::vector<uint32_t>> commandLists;
    quarn::RenderViewport viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
};

class FramebufferRenderer {
public:
    // The texture a tile copy's draws sample; null when it has none.
    using TileCopyTexture = std::function<quarn::RenderTexture*(const TileCopy&)>;

    FramebufferRenderer(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // Copies the cache's slot lists; the caller holds the cache's deletion lock until the work that
    // reads them has executed.
    void updateTextureCache(TextureCache& textureCache);
    void resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                           const quarn::RenderMultisampling& multisampling);
    void addFramebufferPair(const FramebufferPairArgs& args);
    // Fills the GPU tile of every valid tile: from the tile copy its id names (through the manager),
    // else from the texture cache at the submission frame.
    void updateTileTextures(const std::vector<DrawCallTile>& tiles, size_t count,
                            std::vector<GPUTile>& gpuTiles, const FramebufferManager& framebufferManager,
                            const TileCopyTexture& tileCopyTexture, TextureCache& textureCache,
                            uint64_t submissionFrame);
    // Hands the render indices and frame parameters to the renderer's uploader and binds the sets.
    void updateBuffers(RenderWorker* worker, WorkloadBuffers& buffers);
    // Records, on the open list, the placeholders' first barriers, the uploaders' copies with their
    // barriers, the vertex passes and the barriers of the tile-copy textures.
    void upload(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                RSPProcessor* rspProcessor, RSPWorldProcessor* rspWorldProcessor, WorkloadBuffers& buffers);
    void recordRenderPasses(RenderWorker* worker, uint32_t passIndex);
    void waitForUploaders();
    void nextFrame() { frameParams.frameCount++; }
    // Drops both placeholders; the next resetFramebuffers makes them again.
    void releaseDummyTargets();

    uint32_t passCount() const { return usedPasses; }
    const FramebufferPass& pass(uint32_t index) const { return passes[index]; }
    const std::vector<RenderCommand>& renderCommands() const { return commands; }
    uint32_t textureSetCapacity() const { return textureSet != nullptr ? textureSetSize : 0; }

private:
    struct SlotBinding {
        quarn::RenderTexture* texture;
        uint32_t slot;
    };

    void updateDescriptorSets(RenderWorker* worker, WorkloadBuffers& buffers);
    void updateVertexTestZSet(RenderWorker* worker, WorkloadBuffers& buffers);
    void recordPassCommands(RenderWorker* worker, FramebufferPass& pass, const std::vector<uint32_t>& list,
                            bool& depthReadOnly);
    // Layout, the four sets and the viewport of the pass's draws.
    void bindGraphicsState(quarn::RenderCommandList* list, FramebufferPass& pass, bool depthReadOnly);
    void setDepthAttachment(quarn::RenderCommandList* list, FramebufferPass& pass, bool readOnly,
                            quarn::RenderBarrierStages stages = quarn::RenderBarrierStage::GRAPHICS);
    // The slot a tile's texture takes: a free one, else a new one past the cache's.
    uint32_t takeSlot();
    // A slot the texture array cannot hold samples the placeholder in its last entry.
    uint32_t slotInArray(uint32_t slot);
    // The slot's texture in the texture set and its TMEM texture in the TMEM set; null binds the
    // placeholder.
    void bindSlot(uint32_t slot, quarn::RenderTexture* texture, quarn::RenderTexture* tmem);

    // Texture-slot mirror of the cache's map.
    std::vector<uint32_t> slotVersions;
    std::vector<Texture*> slotTextures;
    std::vector<Texture*> slotReplacements;
    std::vector<uint32_t> freeSlots;
    uint32_t textureCount = 0;
    uint32_t textureMapVersion = 0;
    uint32_t replacementsEnabled = 0;
    std::vector<TextureUse> tileTextureUses; // the lookups of updateTileTextures

    std::vector<RenderCommand> commands;
    std::vector<RenderIndices> renderIndices;
    std::vector<SlotBinding> pendingSlotBindings;
    std::vector<quarn::RenderTextureBarrier> pendingTextureBarriers;
    std::unique_ptr<BufferUploader> uploader;

    std::array<quarn::RenderVertexBufferView, 3> rspVertexViews{};
    std::array<quarn::RenderVertexBufferView, 3> rdpVertexViews{};
    std::array<quarn::RenderIndexBufferView, 2> indexViews{};
    quarn::RenderBuffer* testIndexBuffer = nullptr;
    quarn::RenderBuffer* screenPositions = nullptr;

    BufferPair renderIndicesBuffers;
    BufferPair frameParamsBuffers;
    const quarn::RenderPipelineLayout* pipelineLayout = nullptr;
    std::array<const quarn::RenderPipeline*, 3> postBlendNoisePipelines{};

    quarn::RenderDevice* device;
    std::unique_ptr<FramebufferRendererDescriptorCommonSet> commonSet;
    // Sets 1 and 2: the slots' textures, and the TMEM bytes of textures kept undecoded; grown together.
    std::unique_ptr<FramebufferRendererDescriptorTextureSet> textureSet;
    std::unique_ptr<FramebufferRendererDescriptorTextureSet> tmemSet;
    uint32_t textureSetSize = 0;   // slots the sets were made for
    uint32_t textureEntries = 0;   // entries of each set written
    uint32_t textureArraySize = 0; // entries the raster programs' texture array holds
    uint32_t warnedSlot = UINT32_MAX;

    std::unique_ptr<quarn::RenderTexture> colorDummy;
    std::unique_ptr<quarn::RenderTexture> depthDummy;
    std::unique_ptr<quarn::RenderTextureView> colorDummyView;
    std::unique_ptr<quarn::RenderTextureView> depthDummyView;
    bool colorDummyReady = false;
    bool depthDummyReady = false;
    // What every texture slot without a live texture holds.
    std::unique_ptr<quarn::RenderTexture> slotPlaceholder;
    std::unique_ptr<quarn::RenderTexture> tmemPlaceholder;
    std::unique_ptr<quarn::RenderBuffer> placeholderTexels;
    bool slotPlaceholderReady = false;
    // Bound where a workload buffer does not exist yet.
    std::unique_ptr<quarn::RenderBuffer> emptyBuffer;
    // The slots bound to tile copies in the last frame.
    std::vector<uint32_t> boundTileCopySlots;

    std::vector<uint32_t> boundSlotVersions;
    uint32_t boundTextureMapVersion = 0;
    uint32_t boundReplacementsEnabled = 0;

    std::unique_ptr<RSPVertexTestZDescriptorSet> vertexTestZSet;
    FrameParams frameParams;
    const ShaderLibrary* shaderLibrary;
    std::vector<FramebufferPass> passes;
    std::vector<BufferUploader*> lastUploaders;
    uint32_t usedPasses = 0;
};

} // namespace Lumarc
