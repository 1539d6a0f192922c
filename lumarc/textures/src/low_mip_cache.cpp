// Loading a low-mip cache: the file's bytes go once into one upload buffer, and every level is
// copied to its texture straight from its place there (levels start at multiples of 512, the
// placement alignment of buffer-to-texture copies).
#include "lumarc/textures/low_mip_cache.hpp"

#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace Lumarc {

// Every failure returns before uploadBuffer, lowMipTextures or cachedBytes is touched, so a
// refused file leaves the caller's state as it was. The copies are only recorded here: the caller
// must keep uploadBuffer alive until the command list has run.
bool loadLowMipCache(quarn::RenderDevice* device, quarn::RenderCommandList* commandList,
                     std::span<const uint8_t> bytes, std::unique_ptr<quarn::RenderBuffer>& uploadBuffer,
                     LowMipTextureMap& lowMipTextures, uint64_t& cachedBytes) {
    std::vector<LowMipRecord> records;
    std::string error;
    if (!LowMipCache::parse(bytes, records, error)) {
        std::fprintf(stderr, "Low mip cache: %s.\n", error.c_str());
        return false;
    }
    // The format has its own limit on sides, but a device may allow less.
    const uint32_t maxSide = device->getCapabilities().maxTextureSize;
    // The record pointer leads into `records`, which must not grow or shrink while these entries
    // are in use.
    struct NewTexture {
        std::string path;
        std::unique_ptr<Texture> texture;
        const LowMipRecord* record;
    };
    std::vector<NewTexture> created;
    std::unordered_set<std::string> pathsInFile;
    for (const LowMipRecord& record : records) {
        // A pack read earlier (of higher priority) supplied this path, or an earlier record did.
        if (lowMipTextures.count(record.path) != 0 || !pathsInFile.insert(record.path).second) {
            // A skipped record still has its bytes in the upload buffer; they are just not copied
            // from.
            continue;
        }
        if (record.width > maxSide || record.height > maxSide) {
            std::fprintf(stderr, "Low mip cache: %s is larger than the device's textures.\n",
                         record.path.c_str());
            return false;
        }
        auto texture = std::make_unique<Texture>();
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
        desc.width = record.width;
        desc.height = record.height;
        desc.mipLevels = static_cast<uint32_t>(record.levels.size());
        desc.format = record.renderFormat;
        texture->texture = device->createTexture(desc);
        if (texture->texture == nullptr) {
            return false; // the textures made so far go with `created`
        }
        texture->format = record.renderFormat;
        texture->width = record.width;
        texture->height = record.height;
        texture->mipmaps = desc.mipLevels;
        texture->memorySize = record.memorySize;
        created.push_back({record.path, std::move(texture), &record});
    }

    // The buffer mirrors the file byte for byte, so a level's offset in the file is also its
    // offset here.
    auto buffer = device->createBuffer({bytes.size(), quarn::RenderHeapType::UPLOAD, 0, false});
    void* mapped = buffer != nullptr ? buffer->map() : nullptr;
    if (mapped == nullptr) {
        std::fprintf(stderr, "Low mip cache: no upload buffer of %zu bytes.\n", bytes.size());
        return false;
    }
    std::memcpy(mapped, bytes.data(), bytes.size());
    buffer->unmap();
    // Handed over before the copies are recorded, since they name the buffer through uploadBuffer.
    uploadBuffer = std::move(buffer);

    std::vector<quarn::RenderTextureBarrier> barriers;
    for (const NewTexture& entry : created) {
        // All textures change layout in one batch before the first copy. No later barrier is
        // recorded here, so they are still in COPY_DEST on return.
        barriers.push_back({entry.texture->texture.get(), quarn::RenderTextureLayout::COPY_DEST});
    }
    // The list is empty when every record's path was already supplied.
    if (!barriers.empty()) {
        commandList->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, barriers.data(),
                              static_cast<uint32_t>(barriers.size()));
    }
    for (NewTexture& entry : created) {
        // Level k of the record goes to subresource k, so the order of the levels in the file is
        // the order of the mip chain.
        for (uint32_t k = 0; k < entry.record->levels.size(); k++) {
            const LowMipLevel& level = entry.record->levels[k];
            commandList->copyTextureRegion(
                quarn::RenderTextureCopyLocation::Subresource(entry.texture->texture.get(), k),
                quarn::RenderTextureCopyLocation::PlacedFootprint(
                    uploadBuffer.get(), entry.record->renderFormat, level.width, level.height, 1,
                    level.rowWidth, level.offset));
        }
        // The size is read before the next line moves the texture away. The emplace finds no
        // existing path, because repeated ones were dropped above.
        cachedBytes += entry.texture->memorySize;
        lowMipTextures.emplace(std::move(entry.path), LowMipEntry{std::move(entry.texture), false});
    }
    return true;
}

} // namespace Lumarc
