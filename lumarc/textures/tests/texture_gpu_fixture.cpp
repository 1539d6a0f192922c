/*
 * Copies a texture's mip levels back to the CPU so that tests can compare their bytes. A first
 * pass lays the levels out in one buffer, a second records the copies, and once the submission has
 * finished the rows are gathered without their padding. The function begins the command list
 * itself, so the caller must not have it open.
 */
#include "texture_gpu_fixture.hpp"

#include <algorithm>

namespace Lumarc::testing {

std::vector<std::vector<uint8_t>> TextureGpuTest::readBack(const Texture& texture) {
    const uint32_t unit = quarn::RenderFormatSize(texture.format);
    const uint32_t block = quarn::RenderFormatIsBlockCompressed(texture.format) ? 4 : 1;
    struct Place {
        uint64_t offset, rowBytes, pitch, rows;
    };
    std::vector<Place> places;
    uint64_t size = 0;
    for (uint32_t level = 0; level < texture.mipmaps; level++) {
        // Sizes count whole blocks: a BC1 level 5 texels wide has (5 + 3) / 4 = 2 blocks of 8
        // bytes, so 16 bytes a row.
        const uint64_t rowBytes = (std::max(texture.width >> level, 1u) + block - 1) / block * unit;
        const uint64_t rows = (std::max(texture.height >> level, 1u) + block - 1) / block;
        const uint64_t pitch = (rowBytes + 255) / 256 * 256;
        places.push_back({size, rowBytes, pitch, rows});
        // Each level starts at a multiple of 512 bytes, and its rows at multiples of 256 from
        // there.
        size = (size + rows * pitch + 511) / 512 * 512;
    }
    list->begin();
    auto readback = makeBuffer(size, quarn::RenderHeapType::READBACK);
    const quarn::RenderTextureBarrier toSource{texture.texture.get(),
                                               quarn::RenderTextureLayout::COPY_SOURCE};
    list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    for (uint32_t level = 0; level < texture.mipmaps; level++) {
        // The footprint takes its row length in texels, not bytes: for BC1 a pitch of 256 is 256 /
        // 8 * 4 = 128.
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    readback.get(), texture.format, std::max(texture.width >> level, 1u),
                                    std::max(texture.height >> level, 1u), 1,
                                    uint32_t(places[level].pitch / unit * block), places[level].offset),
                                quarn::RenderTextureCopyLocation::Subresource(texture.texture.get(), level));
    }
    submitAndWait();
    const auto* mapped = static_cast<const uint8_t*>(readback->map());
    std::vector<std::vector<uint8_t>> levels;
    for (const Place& place : places) {
        std::vector<uint8_t>& bytes = levels.emplace_back();
        for (uint64_t row = 0; row < place.rows; row++) {
            const uint8_t* start = mapped + place.offset + row * place.pitch;
            bytes.insert(bytes.end(), start, start + place.rowBytes);
        }
    }
    readback->unmap();
    return levels;
}

} // namespace Lumarc::testing
