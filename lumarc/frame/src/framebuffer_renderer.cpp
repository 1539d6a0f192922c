/*
 * Turns framebuffer pairs into recorded draws, clears and vertex depth tests. A frame starts with
 * a snapshot of the texture cache and a reset of the command lists; pairs then add their commands,
 * and tiles are resolved to texture slots. Updating the buffers binds what was collected, upload
 * records the copies and barriers the draws depend on, and the passes come last. The steps share
 * the slot tables, the pending bindings and the growing lists of commands and render indices, so
 * running them out of order leaves stale or unbound entries.
 */
#include "lumarc/frame/framebuffer_renderer.hpp"

#include "lumarc/frame/render_target.hpp"
#include "lumarc/frame/rsp_processor.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/raster_shader_uber.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/textures/texture_cache.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Lumarc {
namespace {

using quarn::RenderTextureLayout;
namespace Stage = quarn::RenderBarrierStage;
using S = DrawBufferSlot;
using O = VertexOutput;

// Bits of otherModeL that decide how a draw treats depth: one asks for depth writes, and the
// two-bit mode field means decal when both of its bits are set.
constexpr uint32_t z_update = 0x20;
constexpr uint32_t z_mode_mask = 0xC00;
constexpr uint32_t z_mode_decal = 0xC00;
constexpr uint32_t dummy_side = 4;
// The parameters of a pass are copied into a buffer of this size, so FramebufferParams must not
// outgrow it.
constexpr uint32_t params_buffer_size = 256;
constexpr uint32_t empty_buffer_size = 256;

// GPU tile flag bits of a cached texture.
constexpr uint32_t tile_flag_replaced = 1u << 1;
constexpr uint32_t tile_flag_raw_tmem = 1u << 3;
constexpr uint32_t tile_flag_mipmaps = 1u << 4;
constexpr uint32_t tile_flag_shift_half = 1u << 5;
// These masks name the bits replaced on a tile record. A cached texture rewrites the low six, a
// tile copy the low five, which leaves the shift-half bit of a copy's record as it came in.
constexpr uint32_t tile_flags_of_texture = 0x3F;
constexpr uint32_t tile_flags_of_copy = 0x1F;

bool isEmpty(const quarn::RenderRect& rect) {
    return rect.left >= rect.right || rect.top >= rect.bottom;
}

// The rectangle's part inside a target of that size.
quarn::RenderRect clampToTarget(const quarn::RenderRect& rect, const RenderTarget& target) {
    // A rectangle wholly outside collapses onto an edge and then counts as empty: left 330 and
    // right 400 on a target 320 wide both become 320.
    const int32_t width = static_cast<int32_t>(target.width);
    const int32_t height = static_cast<int32_t>(target.height);
    return {std::clamp(rect.left, 0, width), std::clamp(rect.top, 0, height),
            std::clamp(rect.right, 0, width), std::clamp(rect.bottom, 0, height)};
}

std::unique_ptr<quarn::RenderTexture> makeDummy(quarn::RenderDevice* device, quarn::RenderFormat format,
                                                quarn::RenderTextureFlags flags,
                                                const quarn::RenderMultisampling& multisampling,
                                                const char* name) {
    quarn::RenderTextureDesc desc;
    desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    desc.width = dummy_side;
    desc.height = dummy_side;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling;
    desc.format = format;
    desc.flags = flags;
    std::unique_ptr<quarn::RenderTexture> texture = device->createTexture(desc);
    if (texture != nullptr) {
        texture->setName(name);
    }
    return texture;
}

// Covers the bytes the workload needs, cut to what the buffer holds. A missing buffer gives a null
// reference, which recordPassCommands checks before drawing.
quarn::RenderVertexBufferView vertexView(const quarn::RenderBuffer* buffer, uint64_t bytes,
                                         uint64_t capacity) {
    return {quarn::RenderBufferReference(buffer), static_cast<uint32_t>(std::min(bytes, capacity))};
}

} // namespace

void FramebufferPairArgs::useUbershader(const RasterShaderUber& ubershader) {
    pipelineLayout = ubershader.pipelineLayout.get();
    // The order is fixed: recordPassCommands picks index 0 for adding, 1 for subtracting and 2 for
    // negative noise.
    postBlendNoise = {ubershader.postBlendNoiseAddPipeline.get(),
                      ubershader.postBlendNoiseSubtractPipeline.get(),
                      ubershader.postBlendNoiseNegativePipeline.get()};
}

// The texture array's size is asked of the device member, not of the worker, so that member has to
// be declared ahead of it in the class.
FramebufferRenderer::FramebufferRenderer(RenderWorker* worker, const ShaderLibrary* shaderLibrary)
    : uploader(std::make_unique<BufferUploader>(worker->device)), device(worker->device),
      commonSet(std::make_unique<FramebufferRendererDescriptorCommonSet>(
          shaderLibrary, worker->device->getCapabilities().raytracing, worker->device)),
      textureArraySize(FramebufferRendererDescriptorTextureSet::textureCountFor(device->getCapabilities())),
      shaderLibrary(shaderLibrary) {
    // Bound in place of workload buffers that do not exist, so that the descriptors have something
    // to point at.
    emptyBuffer =
        device->createBuffer({empty_buffer_size, quarn::RenderHeapType::DEFAULT,
                              quarn::RenderBufferFlag::STORAGE | quarn::RenderBufferFlag::CONSTANT, false});
}

// Passes and descriptor sets are released before the dummy targets they refer to, whatever the
// order in which the members are declared.
FramebufferRenderer::~FramebufferRenderer() {
    passes.clear();
    textureSet.reset();
    tmemSet.reset();
    vertexTestZSet.reset();
    commonSet.reset();
    releaseDummyTargets();
    uploader.reset();
}

// Views go before their textures. With the ready flags cleared, upload gives the dummies made next
// their first layout transition again.
void FramebufferRenderer::releaseDummyTargets() {
    colorDummyView.reset();
    depthDummyView.reset();
    colorDummy.reset();
    depthDummy.reset();
    colorDummyReady = false;
    depthDummyReady = false;
}

// Copies the cache's slot tables under its lock, so the rest of the frame works on one consistent
// state without holding it. The texture pointers are borrowed: the cache has to keep those
// textures alive while the frame uses them. Bindings and barriers pending from the last frame are
// dropped, as their slots refer to the old tables.
void FramebufferRenderer::updateTextureCache(TextureCache& textureCache) {
    std::lock_guard lock(textureCache.textureMapMutex);
    const TextureMap& map = textureCache.textureMap;
    slotVersions.assign(map.versions.begin(), map.versions.end());
    slotTextures.resize(map.cachedTextures.size());
    std::transform(map.cachedTextures.begin(), map.cachedTextures.end(), slotTextures.begin(),
                   [](const std::unique_ptr<Texture>& texture) { return texture.get(); });
    slotReplacements.assign(map.replacements.begin(), map.replacements.end());
    // Padded to the length of the texture list, so that a slot valid there can index the
    // replacements too.
    slotReplacements.resize(slotTextures.size(), nullptr);
    freeSlots.assign(map.freeSlots.begin(), map.freeSlots.end());
    textureCount = static_cast<uint32_t>(slotTextures.size());
    textureMapVersion = map.globalVersion;
    replacementsEnabled = map.replacementsEnabled.load() ? 1 : 0;
    pendingSlotBindings.clear();
    pendingTextureBarriers.clear();
}

// Empties the lists for a new frame but keeps the passes for reuse. Dummy targets are made only
// when missing, so a new multisampling setting does not reach existing ones until
// releaseDummyTargets has been called.
void FramebufferRenderer::resetFramebuffers(RenderWorker*, bool viewUbershaders, float ditherNoiseStrength,
                                            const quarn::RenderMultisampling& multisampling) {
    commands.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    usedPasses = 0;
    if (colorDummy == nullptr) {
        const quarn::RenderFormat format = RenderTarget::colorBufferFormat(shaderLibrary->usesHDR);
        colorDummy = makeDummy(device, format, quarn::RenderTextureFlag::RENDER_TARGET, multisampling,
                               "Framebuffer Renderer Color Dummy");
        colorDummyView = RenderTarget::makeView(colorDummy.get(), format);
        colorDummyReady = false;
    }
    if (depthDummy == nullptr) {
        depthDummy = makeDummy(device, quarn::RenderFormat::D32_FLOAT, quarn::RenderTextureFlag::DEPTH_TARGET,
                               multisampling, "Framebuffer Renderer Depth Dummy");
        depthDummyView = RenderTarget::makeView(depthDummy.get(), quarn::RenderFormat::D32_FLOAT);
        depthDummyReady = false;
    }
    if (slotPlaceholder == nullptr) {
        // One transparent black texel each, copied from a zeroed buffer by the next upload.
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
        desc.width = 1;
        desc.height = 1;
        desc.format = quarn::RenderFormat::R8G8B8A8_UNORM;
        slotPlaceholder = device->createTexture(desc);
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_1D;
        desc.format = quarn::RenderFormat::R8_UINT;
        tmemPlaceholder = device->createTexture(desc);
        placeholderTexels = device->createBuffer({256, quarn::RenderHeapType::UPLOAD, 0, false});
        if (void* mapped = placeholderTexels != nullptr ? placeholderTexels->map() : nullptr;
            mapped != nullptr) {
            std::memset(mapped, 0, 256);
            placeholderTexels->unmap();
        }
        slotPlaceholderReady = false;
    }
}

// Adds one pass: fills its parameters and descriptor sets, points the vertex and index views at
// the workload and appends the pair's commands. The pipeline layout, noise pipelines and views
// belong to the renderer and are overwritten by each call, so pairs recorded together must share
// them. The framebuffer entry is kept by pointer until its pass is recorded.
void FramebufferRenderer::addFramebufferPair(const FramebufferPairArgs& args) {
    const RenderFramebufferEntry& entry = *args.framebuffer;
    const FramebufferCommandArgs& pairArgs = args.commands;
    usedPasses++;
    // The pool grows to the highest pass count seen, and later frames reuse its buffers and sets.
    // They are rewritten in place, so the GPU must have finished with their last use.
    while (passes.size() < usedPasses) {
        FramebufferPass pass;
        pass.paramsBuffer = device->createBuffer(
            {params_buffer_size, quarn::RenderHeapType::UPLOAD, quarn::RenderBufferFlag::CONSTANT, false});
        // The two sets differ in the background depth. One shows the real depth to draws that read
        // it; the other shows the dummy while the real one is attached for writing and may not be
        // sampled.
        pass.setWithDepth = std::make_unique<FramebufferRendererDescriptorFramebufferSet>(device);
        pass.setWithDummyDepth = std::make_unique<FramebufferRendererDescriptorFramebufferSet>(device);
        passes.push_back(std::move(pass));
    }
    FramebufferPass& pass = passes[usedPasses - 1];

    // The target's size is sent in unscaled pixels: a width of 640 at scale 2 gives 320.
    const FramebufferParams params = {
        {static_cast<float>(pairArgs.targetWidth) / pairArgs.resolutionScale[0],
         static_cast<float>(pairArgs.targetHeight) / pairArgs.resolutionScale[1]},
        {pairArgs.resolutionScale[0], pairArgs.resolutionScale[1]},
        pairArgs.horizontalMisalignment};
    if (void* mapped = pass.paramsBuffer != nullptr ? pass.paramsBuffer->map() : nullptr; mapped != nullptr) {
        std::memcpy(mapped, &params, sizeof(params));
        pass.paramsBuffer->unmap();
    }

    quarn::RenderTexture* colorTexture = colorDummy.get();
    quarn::RenderTextureView* colorView = colorDummyView.get();
    if (entry.colorTarget != nullptr) {
        colorTexture = entry.colorTarget->getResolvedTexture();
        colorView = entry.colorTarget->getResolvedTextureView();
    }
    for (FramebufferRendererDescriptorFramebufferSet* set :
         {pass.setWithDepth.get(), pass.setWithDummyDepth.get()}) {
        set->set->setBuffer(set->FbParams, pass.paramsBuffer.get(), sizeof(FramebufferParams));
        set->set->setTexture(set->gUnusedTexture, colorTexture, RenderTextureLayout::SHADER_READ, colorView);
    }
    const RenderTarget* depthTarget = entry.depthTarget;
    pass.setWithDepth->set->setTexture(pass.setWithDepth->gBackgroundDepth,
                                       depthTarget != nullptr ? depthTarget->texture.get() : depthDummy.get(),
                                       RenderTextureLayout::DEPTH_READ,
                                       depthTarget != nullptr ? depthTarget->textureView.get()
                                                              : depthDummyView.get());
    pass.setWithDummyDepth->set->setTexture(pass.setWithDummyDepth->gBackgroundDepth, depthDummy.get(),
                                            RenderTextureLayout::DEPTH_READ, depthDummyView.get());

    pipelineLayout = args.pipelineLayout;
    postBlendNoisePipelines = args.postBlendNoise;

    // The vertex views onto this workload's buffers.
    WorkloadBuffers& buffers = *args.buffers;
    const DrawData& data = pairArgs.workload->drawData;
    // A vertex takes 16, 8 and 16 bytes for position, texture coordinates and colour, so 100
    // vertices need 1600, 800 and 1600. The order of the three arrays has to match
    // RasterInputSlots, with which the views are bound.
    const uint64_t rspVertices = data.vertexWorldIndices.size();
    const uint64_t rspBytes[3] = {16 * rspVertices, 8 * rspVertices, 16 * rspVertices};
    const O rspOutputs[3] = {O::ScreenPositions, O::ScreenTexcoords, O::ScreenColors};
    const uint64_t rdpBytes[3] = {4 * data.rectPositions.size(), 4 * data.rectTexcoords.size(),
                                  4 * data.rectColors.size()};
    const S rdpSlots[3] = {S::RectPositions, S::RectTexcoords, S::RectColors};
    for (int i = 0; i < 3; i++) {
        const VertexOutputBuffer& output = buffers.output(rspOutputs[i]);
        rspVertexViews[i] = vertexView(output.buffer.get(), rspBytes[i], output.capacity);
        const BufferPair& rdp = buffers.draw(rdpSlots[i]);
        rdpVertexViews[i] = vertexView(rdp.gpuBuffer.get(), rdpBytes[i], rdp.allocatedSize);
    }
    const BufferPair& faces = buffers.draw(S::FaceIndices);
    const VertexOutputBuffer& testIndices = buffers.output(O::TestZFaceIndices);
    // Cut down to whole 32-bit indices: 1027 allocated bytes give a view of 1024.
    indexViews[0] = {quarn::RenderBufferReference(faces.gpuBuffer.get()),
                     static_cast<uint32_t>(faces.allocatedSize & ~uint64_t{3}),
                     quarn::RenderFormat::R32_UINT};
    testIndexBuffer = testIndices.buffer.get();
    screenPositions = buffers.output(O::ScreenPositions).buffer.get();
    // View 0 holds the workload's faces, view 1 those written by the vertex depth test. A
    // command's VertexTestIndices flag is used directly as the index, so that flag must have the
    // value 1.
    indexViews[1] = {quarn::RenderBufferReference(testIndexBuffer),
                     static_cast<uint32_t>(testIndices.capacity), quarn::RenderFormat::R32_UINT};

    pass.framebuffer = args.framebuffer;
    pass.commandLists.clear();
    FramebufferCommandArgs commandArgs = pairArgs;
    commandArgs.hasColorTarget = entry.colorTarget != nullptr;
    std::vector<uint32_t> indexList;
    // The commands and render indices of the whole frame share two lists, and the index list holds
    // positions in them. The same number later selects the command and is pushed to the shaders,
    // so both lists have to stay aligned.
    FramebufferCommandBuilder::build(commandArgs, commands, renderIndices, indexList, pass.viewport);
    if (!indexList.empty()) {
        pass.commandLists.push_back(std::move(indexList));
    }
}

// Hands out a free slot from the snapshot, last one first, or extends the range by one. The cache
// is not told, so a slot serves for one frame and is restored by the next updateDescriptorSets.
// That method sizes the sets by textureCount, so slots must be taken before it runs.
uint32_t FramebufferRenderer::takeSlot() {
    if (!freeSlots.empty()) {
        const uint32_t slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    return textureCount++;
}

// Completes the GPU records of the tiles with slot, scale, dimensions and flags, taken from a tile
// copy or from the texture cache. It needs the snapshot of the cache and must run before
// updateBuffers, which binds the slots queued here.
void FramebufferRenderer::updateTileTextures(const std::vector<DrawCallTile>& tiles, size_t count,
                                             std::vector<GPUTile>& gpuTiles,
                                             const FramebufferManager& framebufferManager,
                                             const TileCopyTexture& tileCopyTexture,
                                             TextureCache& textureCache, uint64_t submissionFrame) {
    count = std::min({count, tiles.size(), gpuTiles.size()});
    // The cached textures are looked up together, under the cache's lock once per batch.
    std::vector<TextureUse>& uses = tileTextureUses;
    // Entries are gathered in tile order and read back with a running index. Both loops have to
    // agree on which tiles count as cached; a difference would give later tiles the wrong texture.
    uses.clear();
    for (size_t i = 0; i < count; i++) {
        if (tiles[i].valid == 1 && tiles[i].fromFramebuffer != 1) {
            TextureUse& use = uses.emplace_back();
            use.hash = tiles[i].hash;
            std::copy_n(gpuTiles[i].textureDimensions, 3, use.dimensions.begin());
        }
    }
    textureCache.useTextures(submissionFrame, uses);
    size_t nextUse = 0;
    for (size_t i = 0; i < count; i++) {
        const DrawCallTile& tile = tiles[i];
        if (tile.valid != 1) {
            continue;
        }
        GPUTile& gpuTile = gpuTiles[i];
        if (tile.fromFramebuffer == 1) {
            // For a tile taken from a framebuffer, the hash field holds the id of the tile copy.
            const auto found = framebufferManager.tileCopies.find(tile.hash);
            quarn::RenderTexture* texture =
                found != framebufferManager.tileCopies.end() ? tileCopyTexture(found->second) : nullptr;
            if (texture == nullptr) {
                continue; // the copy is gone (or was never made): the record stays as it was
            }
            const TileCopy& copy = found->second;
            // Scaled pixels for each sampled texel: a copy 128 wide sampled as 32 gives 4. The
            // lower bound of 1 avoids a division by zero.
            gpuTile.tcScale[0] =
                static_cast<float>(copy.width) / static_cast<float>(std::max<uint16_t>(1, tile.sampleWidth));
            gpuTile.tcScale[1] = static_cast<float>(copy.height) /
                                 static_cast<float>(std::max<uint16_t>(1, tile.sampleHeight));
            gpuTile.ulScale[0] = copy.reinterpretFlag != 0 ? gpuTile.tcScale[0] : 1.0f;
            // A copy's vertical corner always follows its scale.
            gpuTile.ulScale[1] = gpuTile.tcScale[1];
            for (int axis = 0; axis < 2; axis++) {
                // The low half of each 64-bit word belongs to the first axis and the high half to
                // the second.
                gpuTile.texelShift[axis] = static_cast<uint32_t>(copy.tileParameters[0] >> (32 * axis));
                gpuTile.texelMask[axis] = static_cast<uint32_t>(copy.tileParameters[1] >> (32 * axis));
            }
            const uint32_t slot = takeSlot();
            pendingSlotBindings.push_back({texture, slot});
            pendingTextureBarriers.push_back({texture, RenderTextureLayout::SHADER_READ});
            gpuTile.textureIndex = slotInArray(slot);
            // The allocated size, which can exceed the part in use because tile copy textures are
            // rounded up and reused.
            gpuTile.textureDimensions[0] = static_cast<float>(copy.textureWidth);
            gpuTile.textureDimensions[1] = static_cast<float>(copy.textureHeight);
            gpuTile.textureDimensions[2] = 1.0f;
            const uint32_t copyFlags = 0; // the tile records carry no copy flags
            // Replaces the low five bits: 0 ^ 7 is 7, so bits 0 to 2 are set and bits 3 and 4
            // cleared.
            gpuTile.flags = (gpuTile.flags & ~tile_flags_of_copy) | ((copyFlags ^ 7u) & tile_flags_of_copy);
            continue;
        }
        const TextureUse& use = uses[nextUse++];
        const uint32_t slot = use.slot;
        const std::array<float, 2>& scale = use.scale;
        const std::array<float, 3>& dimensions = use.dimensions;
        const bool found = use.found, replaced = use.replaced, hasMipmaps = use.hasMipmaps;
        const bool shiftHalf = use.shiftHalf;
        gpuTile.tcScale[0] = gpuTile.ulScale[0] = scale[0];
        gpuTile.tcScale[1] = gpuTile.ulScale[1] = scale[1];
        gpuTile.texelShift[0] = gpuTile.texelShift[1] = 0;
        gpuTile.texelMask[0] = gpuTile.texelMask[1] = UINT32_MAX;
        gpuTile.textureIndex = slotInArray(slot);
        std::copy(dimensions.begin(), dimensions.end(), gpuTile.textureDimensions);
        // A texture kept as TMEM bytes only is decoded from the TMEM set.
        const bool rawTMEM = found && !replaced && slot < slotTextures.size() &&
                             slotTextures[slot] != nullptr && slotTextures[slot]->texture == nullptr &&
                             slotTextures[slot]->tmem != nullptr;
        uint32_t flags = gpuTile.flags & ~tile_flags_of_texture;
        flags |= replaced ? tile_flag_replaced : (rawTMEM ? tile_flag_raw_tmem : 0);
        flags |= hasMipmaps ? tile_flag_mipmaps : 0;
        flags |= shiftHalf ? tile_flag_shift_half : 0;
        gpuTile.flags = flags;
    }
}

// Maps a slot to an index the shaders may use. The last entry is reserved for the placeholder, so
// with 1024 entries slots 0 to 1022 pass and higher ones become 1023. The warning is not repeated
// while the same slot keeps coming.
uint32_t FramebufferRenderer::slotInArray(uint32_t slot) {
    const uint32_t last = textureArraySize - 1;
    if (slot < last) {
        return slot;
    }
    if (warnedSlot != slot) {
        std::fprintf(stderr,
                     "Texture slot %u is past the %u textures the draws can sample; it samples none.\n", slot,
                     last);
        warnedSlot = slot;
    }
    return last;
}

// Writes a slot into both sets, with placeholders where a texture is missing. Slots at or past the
// last entry are ignored, which reserves that entry and keeps the write inside the set.
void FramebufferRenderer::bindSlot(uint32_t slot, quarn::RenderTexture* texture, quarn::RenderTexture* tmem) {
    if (slot + 1 < textureEntries) {
        textureSet->set->setTexture(textureSet->firstTexture + slot,
                                    texture != nullptr ? texture : slotPlaceholder.get(),
                                    RenderTextureLayout::SHADER_READ);
        tmemSet->set->setTexture(tmemSet->firstTexture + slot, tmem != nullptr ? tmem : tmemPlaceholder.get(),
                                 RenderTextureLayout::SHADER_READ);
    }
}

// Submits the render indices and frame parameters, then updates the bindings. The submit comes
// first because the sets take their buffers from the pairs handed to the uploader. The GPU copies
// are recorded later, in upload.
void FramebufferRenderer::updateBuffers(RenderWorker* worker, WorkloadBuffers& buffers) {
    BufferUpload indices;
    indices.data = renderIndices.data();
    indices.end = renderIndices.size();
    indices.stride = sizeof(RenderIndices);
    indices.bufferFlags = quarn::RenderBufferFlag::STORAGE;
    indices.bufferPair = &renderIndicesBuffers;
    BufferUpload frame;
    frame.data = &frameParams;
    frame.end = 1;
    frame.stride = sizeof(FrameParams);
    frame.bufferFlags = quarn::RenderBufferFlag::CONSTANT;
    frame.bufferPair = &frameParamsBuffers;
    uploader->submit(*worker, {indices, frame});
    updateDescriptorSets(worker, buffers);
    updateVertexTestZSet(worker, buffers);
}

// Brings the texture sets and the common set up to date, rewriting texture slots only where
// needed. The order is fixed: slots of the last frame's tile copies are restored, changes in the
// cache are applied, and this frame's tile copies are written over them.
void FramebufferRenderer::updateDescriptorSets(RenderWorker*, WorkloadBuffers& buffers) {
    // A bound map version of 0 makes the loop below treat every slot as outdated.
    const auto resetBound = [this] {
        boundSlotVersions.clear();
        boundTextureMapVersion = 0;
        boundReplacementsEnabled = replacementsEnabled;
    };
    if (textureSet != nullptr && textureSetSize >= textureCount + 1) {
        if (boundReplacementsEnabled != replacementsEnabled) {
            resetBound();
        }
    } else {
        // Half as much again as needed, so that a few new textures do not rebuild the sets: 100
        // textures give 303 / 2 = 151 entries. With no textures the result is 1, which still holds
        // the placeholder.
        textureSetSize = (3 * textureCount + 3) / 2;
        textureSet = std::make_unique<FramebufferRendererDescriptorTextureSet>(device, textureSetSize,
                                                                               textureArraySize);
        tmemSet = std::make_unique<FramebufferRendererDescriptorTextureSet>(device, textureSetSize,
                                                                            textureArraySize);
        resetBound();
        // Without partially bound sets every entry is checked against its declaration, so each holds
        // a texture: the placeholders until a slot is bound.
        textureEntries = device->getCapabilities().descriptorIndexing
                             ? std::min(textureSetSize, textureArraySize)
                             : textureArraySize;
        for (uint32_t entry = 0; entry + 1 < textureEntries; entry++) {
            bindSlot(entry, nullptr, nullptr);
        }
        boundTileCopySlots.clear();
    }

    quarn::RenderDescriptorSet* set = commonSet->set.get();
    const auto bindStructured = [&](uint32_t index, const quarn::RenderBuffer* buffer, uint32_t stride) {
        const quarn::RenderBufferStructuredView view = {stride, 0};
        set->setBuffer(index, buffer != nullptr ? buffer : emptyBuffer.get(), 0, &view);
    };
    set->setBuffer(commonSet->FrParams, frameParamsBuffers.gpuBuffer.get(), sizeof(FrameParams));
    bindStructured(commonSet->instanceRDPParams, buffers.draw(S::RDPParams).gpuBuffer.get(),
                   sizeof(RDPParams));
    bindStructured(commonSet->RDPTiles, buffers.draw(S::RDPTiles).gpuBuffer.get(), sizeof(RDPTile));
    bindStructured(commonSet->GPUTiles, buffers.draw(S::GPUTiles).gpuBuffer.get(), sizeof(GPUTile));
    bindStructured(commonSet->instanceRenderIndices, renderIndicesBuffers.gpuBuffer.get(),
                   sizeof(RenderIndices));
    bindStructured(commonSet->DynamicRenderParams, buffers.draw(S::RenderParams).gpuBuffer.get(),
                   sizeof(RenderParams));

    boundSlotVersions.resize(textureCount, 0);
    // A cached texture kept as TMEM bytes only is read through the TMEM set.
    const auto bindFromCache = [&](uint32_t slot) {
        quarn::RenderTexture* texture = nullptr;
        quarn::RenderTexture* tmem = nullptr;
        if (slot < slotTextures.size() && slotTextures[slot] != nullptr) {
            // Replacements count only while they are switched on; one without a texture of its own
            // falls back to the cached texture.
            const Texture* replacement = replacementsEnabled == 1 ? slotReplacements[slot] : nullptr;
            const Texture* cached = slotTextures[slot];
            texture = replacement != nullptr && replacement->texture != nullptr ? replacement->texture.get()
                                                                                : cached->texture.get();
            tmem = cached->tmem.get();
        }
        bindSlot(slot, texture, tmem);
    };
    // Slots that held tile copies in the last frame go back to what the cache has there, so that
    // no slot keeps a copy's texture, which may be released.
    for (uint32_t slot : boundTileCopySlots) {
        bindFromCache(slot);
        if (slot < slotVersions.size()) {
            boundSlotVersions[slot] = slotVersions[slot];
        }
    }
    boundTileCopySlots.clear();
    // An unchanged map version skips the walk over the slots.
    if (textureMapVersion != boundTextureMapVersion) {
        for (uint32_t slot = 0; slot < slotVersions.size(); slot++) {
            if (slotVersions[slot] != boundSlotVersions[slot] || boundTextureMapVersion == 0) {
                boundSlotVersions[slot] = slotVersions[slot];
                bindFromCache(slot);
            }
        }
        boundTextureMapVersion = textureMapVersion;
    }
    for (const SlotBinding& binding : pendingSlotBindings) {
        bindSlot(binding.slot, binding.texture, nullptr);
        // Zero marks the slot as not holding the cache's texture, and the list makes the next call
        // restore it.
        boundSlotVersions[binding.slot] = 0;
        boundTileCopySlots.push_back(binding.slot);
    }
    // The last entry stays the placeholder that slots past the array sample.
    const uint32_t last = textureEntries - 1;
    textureSet->set->setTexture(textureSet->firstTexture + last, slotPlaceholder.get(),
                                RenderTextureLayout::SHADER_READ);
    tmemSet->set->setTexture(tmemSet->firstTexture + last, tmemPlaceholder.get(),
                             RenderTextureLayout::SHADER_READ);
}

// Gives the vertex depth test its buffers: screen positions with a stride of 16 bytes, and source
// and destination face indices of 4 bytes. The destination is the buffer behind index view 1,
// which later draws read.
void FramebufferRenderer::updateVertexTestZSet(RenderWorker*, WorkloadBuffers& buffers) {
    if (vertexTestZSet == nullptr) {
        vertexTestZSet = std::make_unique<RSPVertexTestZDescriptorSet>(device);
    }
    quarn::RenderDescriptorSet* set = vertexTestZSet->set.get();
    const quarn::RenderBufferStructuredView positions = {16, 0};
    const quarn::RenderBufferStructuredView indices = {4, 0};
    const quarn::RenderBuffer* screen = buffers.output(O::ScreenPositions).buffer.get();
    const BufferPair& faces = buffers.draw(S::FaceIndices);
    const VertexOutputBuffer& tested = buffers.output(O::TestZFaceIndices);
    set->setBuffer(vertexTestZSet->screenPos, screen != nullptr ? screen : emptyBuffer.get(), 0, &positions);
    set->setBuffer(vertexTestZSet->srcFaceIndices,
                   faces.gpuBuffer != nullptr ? faces.gpuBuffer.get() : emptyBuffer.get(),
                   faces.gpuBuffer != nullptr ? faces.allocatedSize : empty_buffer_size, &indices);
    set->setBuffer(vertexTestZSet->dstFaceIndices,
                   tested.buffer != nullptr ? tested.buffer.get() : emptyBuffer.get(),
                   tested.buffer != nullptr ? tested.capacity : empty_buffer_size, &indices);
}

// Records the work that must precede the passes, in the order of its dependencies: placeholders,
// buffer copies, the processors' dispatches, and the barriers for tile copies. updateBuffers has
// to run first, since the renderer's own uploader takes part here. Either processor may be null
// and is then skipped.
void FramebufferRenderer::upload(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                 RSPProcessor* rspProcessor, RSPWorldProcessor* rspWorldProcessor,
                                 WorkloadBuffers& buffers) {
    quarn::RenderCommandList* list = worker->commandList.get();
    std::vector<quarn::RenderTextureBarrier> placeholders;
    if (!colorDummyReady && colorDummy != nullptr) {
        placeholders.push_back({colorDummy.get(), RenderTextureLayout::SHADER_READ});
        colorDummyReady = true;
    }
    if (!depthDummyReady && depthDummy != nullptr) {
        placeholders.push_back({depthDummy.get(), RenderTextureLayout::DEPTH_READ});
        depthDummyReady = true;
    }
    if (!slotPlaceholderReady && slotPlaceholder != nullptr && tmemPlaceholder != nullptr &&
        placeholderTexels != nullptr) {
        // Both must be in the copy layout before the zeroed texels are written; their move to the
        // reading layout joins the barriers of the dummies below.
        const quarn::RenderTextureBarrier toCopy[] = {
            {slotPlaceholder.get(), RenderTextureLayout::COPY_DEST},
            {tmemPlaceholder.get(), RenderTextureLayout::COPY_DEST}};
        list->barriers(Stage::COPY, nullptr, 0, toCopy, 2);
        list->copyTextureRegion(
            quarn::RenderTextureCopyLocation::Subresource(slotPlaceholder.get()),
            quarn::RenderTextureCopyLocation::PlacedFootprint(
                placeholderTexels.get(), quarn::RenderFormat::R8G8B8A8_UNORM, 1, 1, 1, 1));
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(tmemPlaceholder.get()),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    placeholderTexels.get(), quarn::RenderFormat::R8_UINT, 1, 1, 1, 1));
        placeholders.push_back({slotPlaceholder.get(), RenderTextureLayout::SHADER_READ});
        placeholders.push_back({tmemPlaceholder.get(), RenderTextureLayout::SHADER_READ});
        slotPlaceholderReady = true;
    }
    if (!placeholders.empty()) {
        list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, placeholders.data(),
                       static_cast<uint32_t>(placeholders.size()));
    }
    // Each stage is recorded for all uploaders before the next begins, so the copies run together
    // instead of one uploader waiting for another.
    for (BufferUploader* given : uploaders) {
        given->recordBarriersBefore(*worker);
    }
    uploader->recordBarriersBefore(*worker);
    for (BufferUploader* given : uploaders) {
        given->recordCopies(*worker);
    }
    uploader->recordCopies(*worker);
    // The given uploaders' buffers are made readable ahead of the dispatches. The renderer's own
    // uploads are not passed to the processors, so their barriers can come after.
    for (BufferUploader* given : uploaders) {
        given->recordBarriersAfter(*worker);
    }
    if (rspProcessor != nullptr) {
        rspProcessor->recordDispatches(worker, shaderLibrary, buffers);
    }
    if (rspWorldProcessor != nullptr) {
        rspWorldProcessor->recordDispatch(worker, shaderLibrary, buffers);
    }
    uploader->recordBarriersAfter(*worker);
    lastUploaders = uploaders;
    if (!pendingTextureBarriers.empty()) {
        list->barriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, pendingTextureBarriers.data(),
                       static_cast<uint32_t>(pendingTextureBarriers.size()));
    }
}

// Switches the depth target between writing and reading. Layout and framebuffer change together,
// as the read-only framebuffer goes with the reading layout. The pass must have a depth target,
// and descriptor set 3 is left for the caller to swap.
void FramebufferRenderer::setDepthAttachment(quarn::RenderCommandList* list, FramebufferPass& pass,
                                             bool readOnly, quarn::RenderBarrierStages stages) {
    const RenderFramebufferEntry& fb = *pass.framebuffer;
    const quarn::RenderTextureBarrier barrier = {fb.depthTarget->texture.get(),
                                                 readOnly ? RenderTextureLayout::DEPTH_READ
                                                          : RenderTextureLayout::DEPTH_WRITE};
    list->barriers(stages, nullptr, 0, &barrier, 1);
    list->setFramebuffer(readOnly ? fb.framebufferReadOnlyDepth.get() : fb.framebuffer.get());
}

// Binds the state that the draws of a pass share. Set 3 follows the depth state: the real depth is
// shown while it is attached read-only, otherwise the dummy takes its place.
void FramebufferRenderer::bindGraphicsState(quarn::RenderCommandList* list, FramebufferPass& pass,
                                            bool depthReadOnly) {
    list->setGraphicsPipelineLayout(pipelineLayout);
    list->setGraphicsDescriptorSet(commonSet->set.get(), 0);
    list->setGraphicsDescriptorSet(textureSet->set.get(), 1);
    list->setGraphicsDescriptorSet(tmemSet->set.get(), 2);
    list->setGraphicsDescriptorSet(
        depthReadOnly ? pass.setWithDepth->set.get() : pass.setWithDummyDepth->set.get(), 3);
    list->setViewports(&pass.viewport, 1);
}

// Records one pass added by addFramebufferPair. Its attachments are moved to writable layouts
// first, and every index list starts with writable depth, so read-only depth left by one list is
// undone before the next.
void FramebufferRenderer::recordRenderPasses(RenderWorker* worker, uint32_t passIndex) {
    FramebufferPass& pass = passes[passIndex];
    const RenderFramebufferEntry& fb = *pass.framebuffer;
    quarn::RenderCommandList* list = worker->commandList.get();
    quarn::RenderTextureBarrier barriers[2];
    uint32_t barrierCount = 0;
    if (fb.colorTarget != nullptr) {
        barriers[barrierCount++] = {fb.colorTarget->texture.get(), RenderTextureLayout::COLOR_WRITE};
    }
    if (fb.depthTarget != nullptr) {
        barriers[barrierCount++] = {fb.depthTarget->texture.get(), RenderTextureLayout::DEPTH_WRITE};
    }
    list->barriers(Stage::GRAPHICS, nullptr, 0, barriers, barrierCount);
    bool depthReadOnly = false;
    list->setFramebuffer(fb.framebuffer.get());
    for (const std::vector<uint32_t>& indexList : pass.commandLists) {
        if (depthReadOnly) {
            setDepthAttachment(list, pass, false);
            depthReadOnly = false;
        }
        recordPassCommands(worker, pass, indexList, depthReadOnly);
    }
}

// Walks the commands in order and avoids binding state that the last draw left in place.
// depthReadOnly goes back to the caller, which has to know how the depth target was left.
void FramebufferRenderer::recordPassCommands(RenderWorker* worker, FramebufferPass& pass,
                                             const std::vector<uint32_t>& indexList, bool& depthReadOnly) {
    const RenderFramebufferEntry& fb = *pass.framebuffer;
    quarn::RenderCommandList* list = worker->commandList.get();
    // Draws need the raster pipelines' colour attachment; a pass without one only clears.
    const bool draws = fb.colorTarget != nullptr && pipelineLayout != nullptr && textureSet != nullptr;
    if (draws) {
        bindGraphicsState(list, pass, depthReadOnly);
    }
    RenderCommandType lastType = RenderCommandType::None;
    uint8_t lastIndexFlag = 0;
    // Empty scissors are skipped before the comparison, so this value differs from the first one
    // used and forces it to be set.
    quarn::RenderRect lastScissor = {0, 0, 0, 0};
    const quarn::RenderPipeline* lastPipeline = nullptr;
    const RenderTarget* target = fb.colorTarget != nullptr ? fb.colorTarget : fb.depthTarget;
    for (const uint32_t renderIndex : indexList) {
        const RenderCommand& command = commands[renderIndex];
        switch (command.type) {
        case RenderCommandType::RSPTriangles:
        case RenderCommandType::RDPTriangles:
        case RenderCommandType::Rectangles: {
            if (!draws) {
                break;
            }
            const bool indexed = command.type == RenderCommandType::RSPTriangles;
            const uint8_t indexFlag = command.flags & RenderCommandFlag::VertexTestIndices;
            // Indexed draws also rebind when they change between the two index views, even though
            // their type stays the same.
            if (command.type != lastType || (indexed && indexFlag != lastIndexFlag)) {
                if (indexed) {
                    list->setVertexBuffers(0, rspVertexViews.data(), 3, RasterInputSlots.data());
                    list->setIndexBuffer(&indexViews[indexFlag]);
                    lastIndexFlag = indexFlag;
                } else {
                    list->setVertexBuffers(0, rdpVertexViews.data(), 3, RasterInputSlots.data());
                }
                lastType = command.type;
            }
            const quarn::RenderRect scissor = clampToTarget(command.scissor, *fb.colorTarget);
            const quarn::RenderBuffer* source =
                indexed ? indexViews[indexFlag].buffer.ref : rdpVertexViews[0].buffer.ref;
            // A draw without visible area, pipeline or vertex data is skipped before it can change
            // the depth state.
            if (isEmpty(scissor) || command.pipeline == nullptr || source == nullptr) {
                break;
            }
            const uint32_t zMode = command.description.otherModeL & z_mode_mask;
            // A decal draw gets read-only depth even if it asks for depth writes. Another draw
            // that writes depth turns it writable again, and one that does neither keeps the
            // present state, which saves barriers.
            if (fb.depthTarget != nullptr) {
                if (zMode != z_mode_decal && (command.description.otherModeL & z_update) != 0 &&
                    depthReadOnly) {
                    setDepthAttachment(list, pass, false);
                    depthReadOnly = false;
                    list->setGraphicsDescriptorSet(pass.setWithDummyDepth->set.get(), 3);
                } else if (zMode == z_mode_decal && !depthReadOnly) {
                    setDepthAttachment(list, pass, true);
                    depthReadOnly = true;
                    list->setGraphicsDescriptorSet(pass.setWithDepth->set.get(), 3);
                }
            }
            if (std::memcmp(&scissor, &lastScissor, sizeof(scissor)) != 0) {
                list->setScissors(&scissor, 1);
                lastScissor = scissor;
            }
            if (command.pipeline != lastPipeline) {
                list->setPipeline(command.pipeline);
                lastPipeline = command.pipeline;
            }
            const RasterParams params = {renderIndex,
                                         {0, 0, 0},
                                         {command.screenScale[0], command.screenScale[1]},
                                         {command.screenOffset[0], command.screenOffset[1]}};
            list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
            const auto draw = [&] {
                if (indexed) {
                    // first counts indices here and vertices in the other branch; two triangles
                    // take 6 of them.
                    list->drawIndexedInstanced(3 * command.triangleCount, 1, command.first, 0, 0);
                } else {
                    list->drawInstanced(3 * command.triangleCount, 1, command.first, 0);
                }
            };
            draw();
            // The noise is laid over the finished draw by repeating the same geometry with other
            // pipelines: a single negative pass, or one that adds followed by one that subtracts.
            // Push constants and vertex bindings stay in place for the repeats.
            if ((command.flags & RenderCommandFlag::PostBlendNoise) != 0) {
                if ((command.flags & RenderCommandFlag::NegativeNoise) != 0) {
                    list->setPipeline(postBlendNoisePipelines[2]);
                    draw();
                } else {
                    list->setPipeline(postBlendNoisePipelines[0]);
                    draw();
                    list->setPipeline(postBlendNoisePipelines[1]);
                    draw();
                }
                // A noise pipeline is bound now, so the next draw has to set its own.
                lastPipeline = nullptr;
            }
            break;
        }
        case RenderCommandType::Clear: {
            if (target == nullptr) {
                break;
            }
            const quarn::RenderRect rect = clampToTarget(command.clearRect, *target);
            if (isEmpty(rect)) {
                break;
            }
            const bool whole = rect.left == 0 && rect.top == 0 &&
                               rect.right == static_cast<int32_t>(target->width) &&
                               rect.bottom == static_cast<int32_t>(target->height);
            // A clear of the full target passes no rectangles, which stands for the whole
            // attachment.
            const quarn::RenderRect* rects = whole ? nullptr : &rect;
            const uint32_t rectCount = whole ? 0 : 1;
            if (fb.colorTarget != nullptr) {
                const quarn::RenderColor color = {command.clearValue[0], command.clearValue[1],
                                                  command.clearValue[2], command.clearValue[3]};
                list->clearColor(0, color, rects, rectCount);
            } else {
                // Without a colour target the first component of the clear value is the depth.
                list->clearDepth(true, false, command.clearValue[0], 0, rects, rectCount);
            }
            break;
        }
        // Runs a compute test against the depth drawn so far and writes face indices that later
        // draws use through index view 1. The depth must be read-only to be sampled, so the
        // attachment is switched first if needed.
        case RenderCommandType::VertexTestZ: {
            if (!draws || fb.depthTarget == nullptr || testIndexBuffer == nullptr) {
                break;
            }
            if (!depthReadOnly) {
                // The test's compute program reads the depth too.
                setDepthAttachment(list, pass, true, Stage::GRAPHICS | Stage::COMPUTE);
                depthReadOnly = true;
            }
            // The test reads the screen positions the vertex pass left to the draws.
            const quarn::RenderBufferBarrier beforeTest[] = {
                {testIndexBuffer, quarn::RenderBufferAccess::WRITE},
                {screenPositions, quarn::RenderBufferAccess::READ}};
            list->barriers(Stage::COMPUTE, beforeTest, screenPositions != nullptr ? 2 : 1, nullptr, 0);
            // A multisampled depth texture needs a shader variant of its own to be read.
            const bool multisampled = fb.colorTarget->multisampling.sampleCount > 1;
            const ShaderLibrary::PipelineEntry& test =
                multisampled ? shaderLibrary->rspVertexTestZMS : shaderLibrary->rspVertexTestZ;
            list->setPipeline(test.pipeline.get());
            list->setComputePipelineLayout(test.pipelineLayout.get());
            list->setComputePushConstants(0, &command.vertexTest, 0, sizeof(command.vertexTest));
            list->setComputeDescriptorSet(vertexTestZSet->set.get(), 0);
            list->setComputeDescriptorSet(pass.setWithDepth->set.get(), 1);
            list->dispatch(1, 1, 1);
            quarn::RenderBufferBarrier toRead = {testIndexBuffer, quarn::RenderBufferAccess::READ};
            list->barriers(Stage::GRAPHICS, &toRead, 1, nullptr, 0);
            // Compute state has been bound in between, so the graphics state is bound anew and the
            // remembered values are cleared; the next draw then sets its buffers, scissor and
            // pipeline again.
            bindGraphicsState(list, pass, depthReadOnly);
            lastType = RenderCommandType::None;
            lastIndexFlag = 0;
            lastScissor = {0, 0, 0, 0};
            lastPipeline = nullptr;
            break;
        }
        case RenderCommandType::None:
            break;
        }
    }
    if (fb.colorTarget != nullptr) {
        fb.colorTarget->markNeedsResolve();
    }
    if (fb.depthTarget != nullptr) {
        fb.depthTarget->markNeedsResolve();
    }
}

// Covers the renderer's own uploader and those given to the last upload call. They are held as
// plain pointers, so they must still be alive here.
void FramebufferRenderer::waitForUploaders() {
    uploader->wait();
    for (BufferUploader* given : lastUploaders) {
        given->wait();
    }
}

} // namespace Lumarc
