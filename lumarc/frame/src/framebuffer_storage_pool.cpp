/*
 * Keeps pairs of value and mask textures for converted framebuffer rows and hands them out again
 * by kind and rounded size. acquire() takes a free matching entry or creates one together with its
 * descriptor sets, and marks it in use. Releasing clears just that mark, so textures, sets and ids
 * stay with the entry for the next acquire.
 */
#include "lumarc/frame/framebuffer_storage_pool.hpp"

#include "lumarc/shaders/descriptor_sets.hpp"

#include <cstdio>

namespace Lumarc {
namespace {

// Rounding sizes to multiples of 32 lets images of similar size share entries: 240 becomes 256,
// 321 becomes 352. The sum is 64-bit, and a value too large to round up in 32 bits ends as 0,
// which acquire refuses.
uint32_t roundUp32(uint32_t value) {
    return static_cast<uint32_t>((uint64_t{value} + 31) & ~uint64_t{31});
}

std::unique_ptr<quarn::RenderTexture> makeStorageTexture(quarn::RenderDevice* device, uint32_t width,
                                                         uint32_t height, quarn::RenderFormat format) {
    quarn::RenderTextureDesc desc;
    desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = quarn::RenderTextureFlag::STORAGE | quarn::RenderTextureFlag::UNORDERED_ACCESS;
    return device->createTexture(desc);
}

} // namespace

FramebufferStorageEntry::FramebufferStorageEntry() = default;
FramebufferStorageEntry::FramebufferStorageEntry(FramebufferStorageEntry&&) noexcept = default;
FramebufferStorageEntry::~FramebufferStorageEntry() = default;

FramebufferStorageEntry* FramebufferStoragePool::acquire(quarn::RenderDevice* device, bool depth,
                                                         uint32_t width, uint32_t height,
                                                         bool highPrecision) {
    width = roundUp32(width);
    height = roundUp32(height);
    for (auto& [id, entry] : entries) {
        // The sizes compared are the rounded ones. A reused entry keeps its id and whatever its
        // textures last held.
        if (!entry.inUse && entry.depth == depth && entry.width == width && entry.height == height) {
            entry.inUse = true;
            return &entry;
        }
    }
    FramebufferStorageEntry entry;
    entry.depth = depth;
    entry.width = width;
    entry.height = height;
    const quarn::RenderFormat valueFormat = depth           ? quarn::RenderFormat::R32_FLOAT
                                            : highPrecision ? quarn::RenderFormat::R16G16B16A16_UNORM
                                                            : quarn::RenderFormat::R8G8B8A8_UNORM;
    if (width != 0 && height != 0) {
        entry.valueTexture = makeStorageTexture(device, width, height, valueFormat);
        entry.maskTexture = makeStorageTexture(device, width, height, quarn::RenderFormat::R8_UINT);
    }
    // Covers a zero size as well as a failed creation. No id has been taken yet, and a texture
    // made alone is freed with the local entry.
    if (entry.valueTexture == nullptr || entry.maskTexture == nullptr) {
        std::fprintf(stderr, "Framebuffer storage of %u x %u could not be created.\n", width, height);
        return nullptr;
    }
    entry.drawSet = std::make_unique<FramebufferChangesDrawDescriptorSet>(device);
    entry.outputSet = std::make_unique<FramebufferChangesOutputDescriptorSet>(device);
    const quarn::RenderTexture* value = entry.valueTexture.get();
    const quarn::RenderTexture* mask = entry.maskTexture.get();
    // The conversion program writes colour or depth by the image's kind; both bindings hold the
    // value texture so that each is valid.
    entry.drawSet->set->setTexture(entry.drawSet->gColor, value, quarn::RenderTextureLayout::SHADER_READ);
    entry.drawSet->set->setTexture(entry.drawSet->gDepth, value, quarn::RenderTextureLayout::SHADER_READ);
    entry.drawSet->set->setTexture(entry.drawSet->gBoolean, mask, quarn::RenderTextureLayout::SHADER_READ);
    // The output set binds the same textures as the draw set, but in the layout for compute
    // writes. An upload has to move them to GENERAL before its dispatch and back to SHADER_READ
    // afterwards.
    entry.outputSet->set->setTexture(entry.outputSet->gOutputChangeColor, value,
                                     quarn::RenderTextureLayout::GENERAL);
    entry.outputSet->set->setTexture(entry.outputSet->gOutputChangeDepth, value,
                                     quarn::RenderTextureLayout::GENERAL);
    entry.outputSet->set->setTexture(entry.outputSet->gOutputChangeBoolean, mask,
                                     quarn::RenderTextureLayout::GENERAL);
    // Ids count up and belong to the entry, not to one acquisition, so an id kept after release
    // can name an entry that has since been handed out again.
    entry.id = nextId++;
    entry.inUse = true;
    return &entries.emplace(entry.id, std::move(entry)).first->second;
}

FramebufferStorageEntry* FramebufferStoragePool::find(uint64_t id) {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

// An unknown id is ignored. The GPU is not waited for, so release an entry only when its contents
// are no longer needed.
void FramebufferStoragePool::release(uint64_t id) {
    if (FramebufferStorageEntry* entry = find(id)) {
        entry->inUse = false;
    }
}

void FramebufferStoragePool::releaseAll() {
    for (auto& [id, entry] : entries) {
        entry.inUse = false;
    }
}

} // namespace Lumarc
