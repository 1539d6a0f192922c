/*
 * Turns a list of framebuffer operations into GPU work: changes written back to render targets,
 * tiles copied out of colour targets, and tile copies reinterpreted into others. It goes over the
 * list twice. Setup computes sizes, creates textures and grows targets; perform then collects
 * draws and dispatches in per-thread lists and records them in batches between shared barriers.
 * The two share the manager's tile copies, whose failure, new-texture and growth marks tell
 * perform what setup did, so setup has to come first.
 */
#include "lumarc/frame/framebuffer_operations.hpp"

#include "lumarc/frame/framebuffer_storage.hpp"
#include "lumarc/frame/render_target.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/textures/texture_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Lumarc {
namespace {

namespace RenderBarrierStage = quarn::RenderBarrierStage;
using quarn::RenderTextureBarrier;
using quarn::RenderTextureLayout;

constexpr uint32_t maxSide = 16384;

// One draw waiting for the batch in perform. The pointers are borrowed from the tile copy and the
// colour target, so both must outlive the recording.
struct CopyRecord {
    quarn::RenderFramebuffer* framebuffer;
    TextureCopyDescriptorSet* set;
    float rect[4]; // left, top, width, height in source pixels
};

struct ReinterpretRecord {
    FramebufferReinterpretCB constants;
    FramebufferReinterpretDescriptorSet* set;
};

// Emptied at the start of every perform; kept for the thread's life so that passes allocate nothing
// once they have grown.
struct Scratch {
    std::vector<CopyRecord> copies;
    std::vector<quarn::RenderTexture*> copyDestinations;
    std::vector<quarn::RenderTexture*> copySources;
    std::vector<ReinterpretRecord> reinterpretations;
    std::vector<quarn::RenderTexture*> reinterpretDestinations;
    std::vector<quarn::RenderTexture*> newTextures;
    // Left out of clear because its users empty it right before filling it.
    std::vector<RenderTextureBarrier> barriers;

    void clear() {
        copies.clear();
        copyDestinations.clear();
        copySources.clear();
        reinterpretations.clear();
        reinterpretDestinations.clear();
        newTextures.clear();
    }
};

// The record methods and perform reach the same lists through this. Two performs on one thread
// must not be interleaved, as the second would empty the lists of the first.
Scratch& scratch() {
    thread_local Scratch lists;
    return lists;
}

// Appends a pointer unless the list already holds it, keeping first-seen order. Several copies can
// share a source, and a texture listed twice would get two transitions in one barrier call.
template <typename T>
void addOnce(std::vector<T*>& list, T* value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

void moveTextures(quarn::RenderCommandList* list, quarn::RenderBarrierStages stages,
                  const std::vector<quarn::RenderTexture*>& textures, RenderTextureLayout layout,
                  std::vector<RenderTextureBarrier>& barriers) {
    barriers.clear();
    for (quarn::RenderTexture* texture : textures) {
        barriers.push_back({texture, layout});
    }
    list->barriers(stages, nullptr, 0, barriers.data(), static_cast<uint32_t>(barriers.size()));
}

// Rounds after scaling and then clamps: 33 pixels at 1.5 give 49.5, which becomes 50. Sizes pass a
// low bound of 1 because a texture side cannot be zero; corners pass 0 because a tile may start at
// the edge.
uint32_t scaledSide(uint32_t pixels, float scale, uint32_t low) {
    return static_cast<uint32_t>(
        std::clamp<long>(std::lround(static_cast<float>(pixels) * scale), low, maxSide));
}

uint32_t clampSide(uint32_t value) {
    return std::clamp<uint32_t>(value, 1, maxSide);
}

// The cast relies on ensureTexture being what fills the GPU part, with a TileCopyTexture. A copy
// without a GPU part gives null.
TileCopyTexture* textureOf(const TileCopy& copy) {
    return static_cast<TileCopyTexture*>(copy.gpu.get());
}

// Setup and perform both build their keys here, so a target grown in the first pass is found again
// in the second. The height is not part of the key.
RenderTargetKey targetKey(const Framebuffer& framebuffer, RenderTargetKind kind) {
    return RenderTargetKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz, kind);
}

// Grows the target to the framebuffer's size at the scale; true when it grew.
bool growTarget(const FramebufferOperations::Context& context, RenderTarget& target,
                const Framebuffer& framebuffer, std::vector<RenderTarget*>& grownTargets) {
    uint32_t width = 0, height = 0;
    int32_t misalignment = 0;
    RenderTarget::computeScaledSize(framebuffer.width, framebuffer.height, context.resolutionScale, width,
                                    height, misalignment);
    if (!target.resize(context.worker, width, height)) {
        return false;
    }
    target.resolutionScale[0] = context.resolutionScale[0];
    target.resolutionScale[1] = context.resolutionScale[1];
    addOnce(grownTargets, &target);
    return true;
}

} // namespace

// Gives null for a copy that failed, has no GPU part yet or lacks its texture. The record methods
// and the renderer's tile update rely on this null to skip work.
quarn::RenderTexture* tileCopyTexture(const TileCopy& copy) {
    const TileCopyTexture* gpu = textureOf(copy);
    return copy.failed != 0 || gpu == nullptr ? nullptr : gpu->texture.get();
}

FramebufferOperations::FramebufferOperations(FramebufferManager& manager) : manager(manager) {}

FramebufferOperations::~FramebufferOperations() = default;

// Makes sure the copy has a texture at least as large as its width and height, and a framebuffer
// to draw into it. A texture that is large enough is kept, so textureWidth and textureHeight can
// exceed the size in use. On failure the copy is left without a texture and marked failed.
bool FramebufferOperations::ensureTexture(const Context& context, TileCopy& copy) {
    if (copy.gpu == nullptr) {
        copy.gpu = std::make_unique<TileCopyTexture>();
    }
    TileCopyTexture& gpu = *textureOf(copy);
    // One side being too small is enough to replace the texture. The framebuffer goes first
    // because the texture is its attachment.
    if (gpu.texture != nullptr && (copy.textureWidth < copy.width || copy.textureHeight < copy.height)) {
        gpu.framebuffer.reset();
        gpu.texture.reset();
    }
    if (gpu.texture == nullptr) {
        // Rounded up to a multiple of 32, so that small changes in size reuse the texture: 100
        // plus 31 is 131, and clearing the low five bits gives 128.
        copy.textureWidth = (copy.width + 31) & ~31u;
        copy.textureHeight = (copy.height + 31) & ~31u;
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
        desc.width = copy.textureWidth;
        desc.height = copy.textureHeight;
        desc.format = RenderTarget::colorBufferFormat(context.library->usesHDR);
        // Drawn by copies, written by reinterpretations, sampled by draw calls.
        desc.flags = quarn::RenderTextureFlag::RENDER_TARGET | quarn::RenderTextureFlag::STORAGE |
                     quarn::RenderTextureFlag::UNORDERED_ACCESS;
        gpu.texture = context.worker->device->createTexture(desc);
        // Tells the record methods that the contents are undefined, so that perform gives the
        // texture a first transition and a discard.
        copy.newTexture = 1;
    }
    if (gpu.texture != nullptr && gpu.framebuffer == nullptr) {
        quarn::RenderFramebufferDesc desc;
        const quarn::RenderTexture* attachment = gpu.texture.get();
        desc.colorAttachments = &attachment;
        desc.colorAttachmentsCount = 1;
        gpu.framebuffer = context.worker->device->createFramebuffer(desc);
    }
    if (gpu.texture == nullptr || gpu.framebuffer == nullptr) {
        std::fprintf(stderr, "The texture of tile copy %llu (%u x %u) could not be created.\n",
                     static_cast<unsigned long long>(copy.id), copy.width, copy.height);
        copy.gpu.reset();
        copy.textureWidth = copy.textureHeight = 0;
        copy.newTexture = 0;
        copy.failed = 1;
        return false;
    }
    return true;
}

void FramebufferOperations::setupTileCopy(const Context& context, const FramebufferOperation& operation,
                                          std::vector<RenderTarget*>& grownTargets) {
    const auto& op = operation.createTileCopy;
    // Indexing creates the entry for a new id, so a copy whose framebuffer cannot be found still
    // leaves an entry marked failed.
    TileCopy& copy = manager.tileCopies[op.tileCopyId];
    Framebuffer* framebuffer = manager.find(op.address);
    if (framebuffer == nullptr) {
        copy.failed = 1;
        return;
    }
    const FramebufferTile& tile = op.tile;
    const float sx = context.resolutionScale[0];
    const float sy = context.resolutionScale[1];
    copy.id = op.tileCopyId;
    copy.sourceAddress = op.address;
    // The tile is given in framebuffer pixels and stored in scaled ones: a tile from 10 to 42 at
    // scale 2 gets left 20 and width 64.
    copy.width = scaledSide(tile.right - tile.left, sx, 1);
    copy.height = scaledSide(tile.bottom - tile.top, sy, 1);
    copy.left = scaledSide(tile.left, sx, 0);
    copy.top = scaledSide(tile.top, sy, 0);
    copy.reinterpretFlag = 1;
    // Neutral values for a plain copy: shifts of zero in the first word and masks with their bits
    // all set in the second. The renderer splits each word into 32 bits per axis.
    copy.tileParameters[0] = 0;
    copy.tileParameters[1] = ~uint64_t{0};
    copy.sourceLeft = tile.left;
    copy.sourceTop = tile.top;
    copy.ditherMode = tile.ditherMode;
    copy.colorGrew = 0;
    copy.depthGrew = 0;
    copy.failed = 0;
    if (!ensureTexture(context, copy)) {
        return;
    }
    RenderTarget* color = context.targets->get(targetKey(*framebuffer, RenderTargetKind::Color));
    // Remembered in the copy because a grown target must be reloaded before it is read, which
    // happens in the second pass.
    copy.colorGrew = growTarget(context, *color, *framebuffer, grownTargets) ? 1 : 0;
    if (framebuffer->usedAsDepth != 0) {
        RenderTarget* depth = context.targets->get(targetKey(*framebuffer, RenderTargetKind::Depth));
        copy.depthGrew = growTarget(context, *depth, *framebuffer, grownTargets) ? 1 : 0;
    }
}

// Derives the destination from its source, so the source must have been set up before, earlier in
// this list or in a previous one. The width alone changes in size, following the change in texel
// size.
void FramebufferOperations::setupReinterpretation(const Context& context,
                                                  const FramebufferOperation& operation) {
    const auto& op = operation.reinterpretTile;
    TileCopy& source = manager.tileCopies[op.sourceTileCopyId];
    TileCopy& destination = manager.tileCopies[op.destinationTileCopyId];
    if (tileCopyTexture(source) == nullptr) {
        // Marking both makes a chain of reinterpretations built on this one fail as well, instead
        // of reading a missing texture.
        source.failed = 1;
        destination.failed = 1;
        return;
    }
    uint32_t width = source.width;
    float texelScale = 1.0f;
    // Each step of siz doubles the size of a texel, so a row holds half or twice as many. From siz
    // 1 to 2 a width of 64 becomes 32 with texelScale 2; from siz 3 to 1 it becomes 256 with
    // texelScale 0.25.
    if (op.sourceSiz < op.destinationSiz) {
        const uint32_t difference = op.destinationSiz - op.sourceSiz;
        width >>= difference;
        texelScale = static_cast<float>(1u << difference);
    } else if (op.sourceSiz > op.destinationSiz) {
        const uint32_t difference = op.sourceSiz - op.destinationSiz;
        // Shifted in 64 bits so that a large width cannot wrap before it is cut to the limit.
        width = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{width} << difference, maxSide));
        texelScale = 1.0f / static_cast<float>(1u << difference);
    }
    destination.id = op.destinationTileCopyId;
    destination.sourceAddress = source.sourceAddress;
    destination.reinterpretFlag = op.reinterpretFlag;
    destination.tileParameters[0] = op.tileParameters[0];
    destination.tileParameters[1] = op.tileParameters[1];
    // Narrowing a source one texel wide shifts the width to 0, which is raised to 1 here.
    destination.width = clampSide(width);
    destination.height = clampSide(source.height);
    destination.texelScale = texelScale;
    destination.sourceLeft = source.sourceLeft;
    destination.sourceTop = source.sourceTop;
    destination.ditherMode = source.ditherMode;
    destination.failed = 0;
    ensureTexture(context, destination);
}

// Keeps the list's order, since a reinterpretation reads the size that an earlier tile copy
// stored. Write operations need no preparation and are passed over.
void FramebufferOperations::setup(const Context& context, const std::vector<FramebufferOperation>& operations,
                                  std::vector<RenderTarget*>& grownTargets) {
    for (const FramebufferOperation& operation : operations) {
        if (operation.kind == FramebufferOperationKind::ReinterpretTile) {
            setupReinterpretation(context, operation);
        } else if (operation.kind == FramebufferOperationKind::CreateTileCopy) {
            setupTileCopy(context, operation, grownTargets);
        }
    }
}

void FramebufferOperations::writeChanges(const Context& context, const FramebufferOperation& operation) {
    Framebuffer* framebuffer = manager.find(operation.writeChanges.address);
    if (framebuffer == nullptr || framebuffer->modifierKind == ModifierKind::None ||
        context.changes == nullptr) {
        return;
    }
    FramebufferStorageEntry* entry = context.changes->find(operation.writeChanges.storageId);
    // The cast needs ModifierKind and RenderTargetKind to give colour and depth the same values.
    RenderTarget* target = context.targets->get(
        targetKey(*framebuffer, static_cast<RenderTargetKind>(framebuffer->modifierKind)));
    if (entry == nullptr || target->isEmpty()) {
        return;
    }
    target->copyFromStorage(context.worker, entry->valueTexture.get(), entry->maskTexture.get(),
                            entry->drawSet.get(), framebuffer->width, framebuffer->height, 0,
                            context.library);
}

// Fills a target that has just grown. The clear comes first, so that the target has defined
// contents even if there is nothing to upload.
void FramebufferOperations::loadFromGuestMemory(const Context& context, Framebuffer& framebuffer,
                                                RenderTarget& target, ModifierKind kind) {
    if (kind == ModifierKind::Depth) {
        target.clearDepth(context.worker);
    } else {
        target.clearColor(context.worker);
    }
    if (context.rdramCopies == nullptr || context.storage == nullptr) {
        return;
    }
    const uint8_t fmt = kind == ModifierKind::Depth ? depth_image_fmt : framebuffer.fmt;
    if (FramebufferStorageEntry* entry =
            uploadRAMCopy(framebuffer, *context.worker, *context.rdramCopies, *context.storage, kind, fmt,
                          context.fenceId, 0, framebuffer.height, *context.library)) {
        target.copyFromStorage(context.worker, entry->valueTexture.get(), entry->maskTexture.get(),
                               entry->drawSet.get(), framebuffer.width, framebuffer.height, 0,
                               context.library);
    }
}

// Brings the colour target up to date and queues one draw that cuts the tile out of it. The order
// matters: reload after growth, then carry over the depth, then resolve, because the draw samples
// the resolved texture.
void FramebufferOperations::recordTileCopy(const Context& context, const FramebufferOperation& operation) {
    const auto& op = operation.createTileCopy;
    auto found = manager.tileCopies.find(op.tileCopyId);
    Framebuffer* framebuffer = manager.find(op.address);
    if (found == manager.tileCopies.end() || tileCopyTexture(found->second) == nullptr ||
        framebuffer == nullptr) {
        return;
    }
    TileCopy& copy = found->second;
    RenderTarget* color = context.targets->get(targetKey(*framebuffer, RenderTargetKind::Color));
    if (color->isEmpty()) {
        return;
    }
    if (copy.colorGrew != 0) {
        loadFromGuestMemory(context, *framebuffer, *color, ModifierKind::Color);
    }
    if (framebuffer->modifierKind == ModifierKind::Depth) {
        RenderTarget* depth = context.targets->get(targetKey(*framebuffer, RenderTargetKind::Depth));
        if (copy.depthGrew != 0 && !depth->isEmpty()) {
            loadFromGuestMemory(context, *framebuffer, *depth, ModifierKind::Depth);
        }
        if (!depth->isEmpty()) {
            // The left edge is held at 0 because it is converted to unsigned, where a negative
            // value would become huge.
            const FixedPointRect& rect = framebuffer->modifiedRect;
            color->copyFromTarget(context.worker, depth, static_cast<uint32_t>(std::max(0, rect.left(false))),
                                  rect.top(false), rect.width(false, true), rect.height(false, true),
                                  context.library);
        }
        framebuffer->clearModified();
    }
    color->resolveTarget(context.worker, context.library);
    Scratch& lists = scratch();
    quarn::RenderTexture* source = color->getResolvedTexture();
    addOnce(lists.copySources, source);
    // Made at the target's first copy and then reused without being rewritten, so a set found here
    // must still refer to the present resolved texture.
    if (color->tileCopySet == nullptr) {
        color->tileCopySet = std::make_unique<TextureCopyDescriptorSet>(context.worker->device);
        color->tileCopySet->set->setTexture(color->tileCopySet->gInput, source,
                                            RenderTextureLayout::SHADER_READ,
                                            color->getResolvedTextureView());
    }
    // Worked out in floats so that a tile starting past the edge gives a negative size instead of
    // wrapping: left 330 on a target 320 wide gives -10. Left 300 with width 100 gives 20.
    const float left = static_cast<float>(copy.left);
    const float top = static_cast<float>(copy.top);
    // A rectangle reaching past the target's edge is copied up to the edge.
    const float width = static_cast<float>(std::min(copy.left + copy.width, color->width)) - left;
    const float height = static_cast<float>(std::min(copy.top + copy.height, color->height)) - top;
    TileCopyTexture& gpu = *textureOf(copy);
    // Queued before the size test, so a new texture gets its first transition and discard even if
    // nothing is drawn into it.
    if (copy.newTexture != 0) {
        lists.newTextures.push_back(gpu.texture.get());
        copy.newTexture = 0;
    }
    if (width <= 0.0f || height <= 0.0f) {
        return;
    }
    addOnce(lists.copyDestinations, gpu.texture.get());
    lists.copies.push_back({gpu.framebuffer.get(), color->tileCopySet.get(), {left, top, width, height}});
}

// Looks the palette up by hash, 0 meaning none, and falls back to a small placeholder. Null comes
// back only if the placeholder cannot be created, and the reinterpretation is then dropped.
quarn::RenderTexture* FramebufferOperations::paletteTexture(const Context& context, uint64_t tlutHash) {
    if (tlutHash != 0 && context.textureCache != nullptr) {
        uint32_t slot = 0;
        if (context.textureCache->useTextureIndex(tlutHash, context.submissionFrame, slot)) {
            if (Texture* texture = context.textureCache->getTexture(slot);
                texture != nullptr && texture->texture != nullptr) {
                return texture->texture.get();
            }
        }
    }
    // Every binding must hold a texture: a palette that is missing reads the placeholder.
    if (dummyTlutTexture == nullptr) {
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_1D;
        desc.width = 4;
        desc.height = 1;
        desc.format = quarn::RenderFormat::R8_UINT;
        dummyTlutTexture = context.worker->device->createTexture(desc);
        if (dummyTlutTexture == nullptr) {
            std::fprintf(stderr, "The placeholder palette texture could not be created.\n");
            return nullptr;
        }
        const RenderTextureBarrier barrier = {dummyTlutTexture.get(), RenderTextureLayout::SHADER_READ};
        context.worker->commandList->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
    return dummyTlutTexture.get();
}

void FramebufferOperations::recordReinterpretation(const Context& context,
                                                   const FramebufferOperation& operation) {
    const auto& op = operation.reinterpretTile;
    auto source = manager.tileCopies.find(op.sourceTileCopyId);
    auto destination = manager.tileCopies.find(op.destinationTileCopyId);
    if (source == manager.tileCopies.end() || destination == manager.tileCopies.end()) {
        return;
    }
    quarn::RenderTexture* input = tileCopyTexture(source->second);
    quarn::RenderTexture* output = tileCopyTexture(destination->second);
    quarn::RenderTexture* palette = paletteTexture(context, op.tlutHash);
    if (input == nullptr || output == nullptr || palette == nullptr) {
        return;
    }
    TileCopy& copy = destination->second;
    // Each dispatch takes a set of its own: the dispatches are recorded after the sets have been
    // written, so a shared set would show them just the last bindings.
    if (reinterpretSetsUsed == reinterpretSets.size()) {
        reinterpretSets.push_back(
            std::make_unique<FramebufferReinterpretDescriptorSet>(context.worker->device));
    }
    FramebufferReinterpretDescriptorSet& set = *reinterpretSets[reinterpretSetsUsed++];
    set.set->setTexture(set.gInputColor, input, RenderTextureLayout::SHADER_READ);
    set.set->setTexture(set.gInputTLUT, palette, RenderTextureLayout::SHADER_READ);
    set.set->setTexture(set.gOutput, output, RenderTextureLayout::GENERAL);
    ReinterpretRecord record;
    record.set = &set;
    // Filled by position, so the order must follow the fields of the constants. The palette is
    // sent plus one, which frees 0 to mean no palette: palette 3 goes out as 4.
    record.constants = {{copy.width, copy.height},
                        copy.texelScale,
                        op.sourceSiz,
                        op.sourceFmt,
                        op.destinationSiz,
                        op.destinationFmt,
                        op.tlutHash != 0 ? op.palette + 1 : 0,
                        copy.ditherMode,
                        static_cast<uint32_t>(copy.id + manager.drawCounter()),
                        {copy.sourceLeft, copy.sourceTop},
                        context.library->usesHDR ? 1u : 0u};
    Scratch& lists = scratch();
    if (copy.newTexture != 0) {
        lists.newTextures.push_back(output);
        copy.newTexture = 0;
    }
    addOnce(lists.reinterpretDestinations, output);
    lists.reinterpretations.push_back(record);
}

// Collects first and then records the batches: first transitions, copies, reinterpretations. Tile
// copies thus run ahead of the reinterpretations that read them, whatever their positions in the
// list. Target loads and resolves are issued while collecting and so precede the batches.
void FramebufferOperations::perform(const Context& context,
                                    const std::vector<FramebufferOperation>& operations) {
    Scratch& lists = scratch();
    lists.clear();
    for (const FramebufferOperation& operation : operations) {
        switch (operation.kind) {
        case FramebufferOperationKind::WriteChanges:
            writeChanges(context, operation);
            break;
        case FramebufferOperationKind::CreateTileCopy:
            recordTileCopy(context, operation);
            break;
        case FramebufferOperationKind::ReinterpretTile:
            recordReinterpretation(context, operation);
            break;
        }
    }
    quarn::RenderCommandList* list = context.worker->commandList.get();
    // Textures meant for reinterpretation pass through this layout too, which works because
    // ensureTexture gives them the render target flag as well.
    if (!lists.newTextures.empty()) {
        moveTextures(list, RenderBarrierStage::GRAPHICS, lists.newTextures, RenderTextureLayout::COLOR_WRITE,
                     lists.barriers);
        for (quarn::RenderTexture* texture : lists.newTextures) {
            list->discardTexture(texture);
        }
    }
    if (!lists.copies.empty()) {
        lists.barriers.clear();
        for (quarn::RenderTexture* texture : lists.copyDestinations) {
            lists.barriers.push_back({texture, RenderTextureLayout::COLOR_WRITE});
        }
        for (quarn::RenderTexture* texture : lists.copySources) {
            lists.barriers.push_back({texture, RenderTextureLayout::SHADER_READ});
        }
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, lists.barriers.data(),
                       static_cast<uint32_t>(lists.barriers.size()));
        const ShaderLibrary::PipelineEntry& program = context.library->textureCopy;
        list->setPipeline(program.pipeline.get());
        list->setGraphicsPipelineLayout(program.pipelineLayout.get());
        // No vertex buffers are bound; the shader has to make the positions of the three vertices
        // by itself.
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        const TextureCopyDescriptorSet* boundSet = nullptr;
        for (const CopyRecord& copy : lists.copies) {
            const float width = copy.rect[2];
            const float height = copy.rect[3];
            list->setFramebuffer(copy.framebuffer);
            const quarn::RenderViewport viewport = {0.0f, 0.0f, width, height, 0.0f, 1.0f};
            list->setViewports(&viewport);
            const quarn::RenderRect scissor = {0, 0, static_cast<int32_t>(std::lround(width)),
                                               static_cast<int32_t>(std::lround(height))};
            list->setScissors(&scissor);
            if (copy.set != boundSet) {
                list->setGraphicsDescriptorSet(copy.set->set.get(), 0);
                boundSet = copy.set;
            }
            list->setGraphicsPushConstants(0, copy.rect, 0, sizeof(copy.rect));
            list->drawInstanced(3, 1, 0, 0);
        }
        // Reinterpretations below and draw calls later both sample the copies, hence the two
        // stages.
        moveTextures(list, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, lists.copyDestinations,
                     RenderTextureLayout::SHADER_READ, lists.barriers);
    }
    if (!lists.reinterpretations.empty()) {
        moveTextures(list, RenderBarrierStage::COMPUTE, lists.reinterpretDestinations,
                     RenderTextureLayout::GENERAL, lists.barriers);
        const ShaderLibrary::PipelineEntry& program = context.library->fbReinterpret;
        list->setPipeline(program.pipeline.get());
        list->setComputePipelineLayout(program.pipelineLayout.get());
        for (const ReinterpretRecord& record : lists.reinterpretations) {
            list->setComputeDescriptorSet(record.set->set.get(), 0);
            list->setComputePushConstants(0, &record.constants, 0, sizeof(record.constants));
            // One group covers 8 by 8 pixels, rounded up so that the edge is included: 100 pixels
            // need 107 / 8 = 13 groups.
            list->dispatch((record.constants.resolution[0] + 7) / 8, (record.constants.resolution[1] + 7) / 8,
                           1);
        }
        moveTextures(list, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE,
                     lists.reinterpretDestinations, RenderTextureLayout::SHADER_READ, lists.barriers);
    }
}

// Runs both passes for callers that do not need the list of grown targets, which stays on the
// thread. perform does not reset the pool of reinterpretation sets, so a caller using setup and
// perform directly has to see to that.
void FramebufferOperations::setupAndPerform(const Context& context,
                                            const std::vector<FramebufferOperation>& operations) {
    thread_local std::vector<RenderTarget*> grownTargets;
    grownTargets.clear();
    resetReinterpretPool();
    setup(context, operations, grownTargets);
    perform(context, operations);
}

} // namespace Lumarc
