/*
 * Creates a GPU texture from raw RGBA pixels or a DDS image and records the copy that fills it.
 * Both ways write the data into a mapped upload buffer, unmap it, move the texture to the copy
 * destination layout and record one copy per mip level. Nothing is executed here, so the caller
 * must keep uploadBuffer alive until the command list has finished on the GPU. A false return can
 * leave some fields already set.
 */
#include "lumarc/textures/texture.hpp"

#include "lumarc/textures/dds.hpp"

#include <cstring>

namespace Lumarc {

namespace {

constexpr uint64_t UploadPitchAlignment = 256;

std::unique_ptr<quarn::RenderTexture> create2D(quarn::RenderDevice* device, uint32_t width, uint32_t height,
                                               uint32_t mipLevels, quarn::RenderFormat format) {
    quarn::RenderTextureDesc desc;
    desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.mipLevels = mipLevels;
    desc.format = format;
    return device->createTexture(desc);
}

// The upload buffer, mapped; null (with nothing handed out) when it cannot be made or mapped.
uint8_t* createUploadBuffer(quarn::RenderDevice* device, uint64_t size,
                            std::unique_ptr<quarn::RenderBuffer>& uploadBuffer) {
    // The caller's pointer changes just when mapping succeeds. Any buffer it held before is then
    // freed, so the GPU must be done with that one.
    auto buffer = device->createBuffer({size, quarn::RenderHeapType::UPLOAD, 0, false});
    uint8_t* bytes = buffer != nullptr ? static_cast<uint8_t*>(buffer->map()) : nullptr;
    if (bytes != nullptr) {
        uploadBuffer = std::move(buffer);
    }
    return bytes;
}

// Has to be recorded ahead of the copies, which write to the texture in this layout.
void recordCopyDestinationBarrier(quarn::RenderCommandList* commandList, quarn::RenderTexture* texture) {
    const quarn::RenderTextureBarrier barrier{texture, quarn::RenderTextureLayout::COPY_DEST};
    commandList->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
}

} // namespace

// pixels must hold height rows of rowPitch bytes each, padding included, since whole rows are
// copied.
bool Texture::setRGBA32(quarn::RenderDevice* device, quarn::RenderCommandList* commandList,
                        const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowPitch,
                        std::unique_ptr<quarn::RenderBuffer>& uploadBuffer) {
    constexpr quarn::RenderFormat Format = quarn::RenderFormat::R8G8B8A8_UNORM;
    this->format = Format;
    this->width = width;
    this->height = height;
    mipmaps = 1;
    texture = create2D(device, width, height, 1, Format);
    if (texture == nullptr) {
        return false;
    }
    // Rounds the row up to the next multiple of 256: a width of 100 has 400 bytes per row, and
    // (400 + 255) / 256 * 256 gives 512. The 64-bit cast keeps the sum from wrapping.
    const uint64_t alignedPitch =
        (uint64_t(rowPitch) + UploadPitchAlignment - 1) / UploadPitchAlignment * UploadPitchAlignment;
    const uint64_t size = height * alignedPitch;
    uint8_t* upload = createUploadBuffer(device, size, uploadBuffer);
    if (upload == nullptr) {
        return false;
    }
    // Counts the padded upload size, not what the GPU allocates for the texture. ReplacementMap
    // adds up this value for its pool limit.
    memorySize = size;
    // With equal pitches source and upload have the same layout, so one copy does. Otherwise each
    // row starts at its own multiple of alignedPitch and the gap after it stays unwritten.
    if (alignedPitch == rowPitch) {
        std::memcpy(upload, pixels, size);
    } else {
        for (uint32_t row = 0; row < height; ++row) {
            std::memcpy(upload + row * alignedPitch, pixels + uint64_t(row) * rowPitch, rowPitch);
        }
    }
    uploadBuffer->unmap();
    recordCopyDestinationBarrier(commandList, texture.get());
    // The footprint takes its row length in pixels of four bytes, so a pitch of 512 becomes 128.
    commandList->copyTextureRegion(
        quarn::RenderTextureCopyLocation::Subresource(texture.get(), 0),
        quarn::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), Format, width, height, 1,
                                                          uint32_t(alignedPitch / 4)));
    return true;
}

bool Texture::setDDS(quarn::RenderDevice* device, quarn::RenderCommandList* commandList,
                     std::span<const uint8_t> bytes, std::unique_ptr<quarn::RenderBuffer>& uploadBuffer) {
    DDSUploadPlan plan;
    // The plan is made first, so an image it refuses, for example for the device's size limit,
    // leaves the texture and uploadBuffer untouched.
    if (!DDS::planUpload(bytes, device->getCapabilities().maxTextureSize, plan)) {
        return false;
    }
    format = plan.format;
    width = plan.width;
    height = plan.height;
    mipmaps = uint32_t(plan.mips.size());
    texture = create2D(device, width, height, mipmaps, format);
    if (texture == nullptr) {
        return false;
    }
    uint8_t* upload = createUploadBuffer(device, plan.uploadSize, uploadBuffer);
    if (upload == nullptr) {
        return false;
    }
    memorySize = plan.uploadSize;
    DDS::copyLevels(bytes, plan, upload);
    uploadBuffer->unmap();
    recordCopyDestinationBarrier(commandList, texture.get());
    // All levels share the one upload buffer. Each copy reads at the offset the plan gave its
    // level, the same plan by which copyLevels placed the data.
    for (uint32_t level = 0; level < mipmaps; ++level) {
        const DDSMipLayout& mip = plan.mips[level];
        commandList->copyTextureRegion(
            quarn::RenderTextureCopyLocation::Subresource(texture.get(), level),
            quarn::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), format, mip.width,
                                                              mip.height, 1, mip.rowWidth, mip.uploadOffset));
    }
    return true;
}

} // namespace Lumarc
