// The texture thread ("Lumarc Texture"): turns queued TMEM uploads into cached textures in batches,
// and attaches the replacements that packs and stream workers deliver.
//
// One batch: copy the queues (uploads stay queued until the batch ends, so that waitForGPUUploads
// returns only after the uploads it saw); copy each upload's raw TMEM into a one-dimensional texture
// on the copy queue; decode the ones that ask for it on the direct queue, which waits for the copies
// through commandSemaphore; wait for both; then publish textures and replacements under
// textureMapMutex. New textures are seen by no other thread before both lists have completed.
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/thread_names.hpp"
#include "lumarc/tmem_hash.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace Lumarc {
namespace {

// Debug names count textures of each kind across the process, in creation order.
std::atomic<uint32_t> tmem_texture_number{0};
std::atomic<uint32_t> decoded_texture_number{0};

// The push constants of the decode program.
struct TextureDecodeCB {
    uint32_t Resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t address;
    uint32_t stride;
    uint32_t tlut;
    uint32_t palette;
};
static_assert(sizeof(TextureDecodeCB) == 32);
static_assert(offsetof(TextureDecodeCB, address) == 16 && offsetof(TextureDecodeCB, palette) == 28);

} // namespace

struct TextureCache::UploadBatch {
    struct Replacement {
        uint64_t hash;
        Texture* texture;
        ReplacementShift shift;
        bool tracked;
    };
    // One upload that got its GPU objects.
    struct Created {
        size_t upload; // index in uploads
        uint64_t hash;
        std::unique_ptr<Texture> texture;
    };

    std::vector<TextureUpload> uploads;
    std::vector<ReplacementResolvedPath> matches;
    std::vector<StreamResult> results;
    std::vector<Created> created;
    std::vector<Replacement> replacements;
    std::vector<quarn::RenderTextureBarrier> beforeCopies, afterCopies, finalBarriers;
    std::vector<uint8_t> fileBytes;

    void clear() {
        uploads.clear();
        matches.clear();
        results.clear();
        created.clear();
        replacements.clear();
        beforeCopies.clear();
        afterCopies.clear();
        finalBarriers.clear();
    }
};

void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes,
                                      int32_t byteCount, uint32_t width, uint32_t height, uint32_t tlut,
                                      const TileDescriptor& loadTile, bool decodeTMEM) {
    TextureUpload upload{hash, creationFrame, width, height, tlut, loadTile, {}, decodeTMEM};
    // One upload buffer holds one TMEM: a count outside 0..4096 must neither size a vector from a
    // negative number nor overrun the buffer.
    const int32_t count = std::clamp<int32_t>(byteCount, 0, static_cast<int32_t>(tmem_size));
    if (bytes != nullptr && count > 0) {
        upload.bytes.assign(bytes, bytes + count);
    }
    {
        std::lock_guard lock(uploadMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadCondition.notify_all();
}

void TextureCache::waitForGPUUploads() {
    std::unique_lock lock(uploadMutex);
    uploadsDoneCondition.wait(lock, [&] { return uploadQueue.empty(); });
}

void TextureCache::findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                   const TileDescriptor& loadTile, const std::vector<uint8_t>& bytes,
                                   bool decodeTMEM, std::vector<ReplacementResolvedPath>& out,
                                   uint64_t onlyHash) const {
    const ReplacementMap& map = textureMap.replacementMap;
    if (map.hashVersions.empty()) {
        return;
    }
    // The hash under each version the loaded packs use; the cache's own version is the given one.
    uint64_t hashes[tmem_hash_version + 1] = {};
    for (const uint32_t version : map.hashVersions) {
        if (version > tmem_hash_version) {
            continue;
        }
        const bool older = decodeTMEM && version < tmem_hash_version && bytes.size() == tmem_size;
        hashes[version] = older ? hashTMEM(bytes.data(), loadTile, static_cast<uint16_t>(width),
                                           static_cast<uint16_t>(height), tlut, version)
                                : hash;
    }
    for (size_t d = map.directoryHashVersions.size(); d-- > 0;) {
        const uint32_t version = map.directoryHashVersions[d];
        if (version == 0 || version > tmem_hash_version) {
            continue;
        }
        const uint64_t key = hashes[version];
        if (onlyHash != 0 && onlyHash != key) {
            continue;
        }
        const auto found = map.resolvedPaths[d].find(key);
        if (found != map.resolvedPaths[d].end()) {
            // The match names the cached texture it is for: a pack of an older hash version knows
            // the texture under another hash than the cache's.
            out.push_back(found->second);
            out.back().hash = hash;
            out.back().generation = map.generation;
            return;
        }
    }
}

void TextureCache::uploadThreadLoop() {
    setCurrentThreadName("Lumarc Texture");
    UploadBatch batch;
    while (uploadThreadRunning) {
        if (runUploadBatch(batch)) {
            batch.clear();
            uploadsDoneCondition.notify_all();
        }
    }
}

bool TextureCache::runUploadBatch(UploadBatch& batch) {
    // 1. Take the work; what is taken is processed even when the thread is stopping.
    {
        std::unique_lock lock(uploadMutex);
        uploadCondition.wait(lock, [&] {
            return !uploadThreadRunning || !uploadQueue.empty() || !replacementMatches.empty() ||
                   !streamResults.empty();
        });
        batch.uploads = uploadQueue;
        std::move(replacementMatches.begin(), replacementMatches.end(), std::back_inserter(batch.matches));
        replacementMatches.clear();
        std::move(streamResults.begin(), streamResults.end(), std::back_inserter(batch.results));
        streamResults.clear();
    }
    // Clearing the packs waits for the rest of the batch; what was taken before it is dropped below by
    // its generation.
    std::lock_guard batchLock(uploadBatchMutex);

    // 2. Streamed replacements join the pool; the matches that waited for them come back.
    if (!batch.results.empty()) {
        std::lock_guard lock(textureMapMutex);
        ReplacementMap& map = textureMap.replacementMap;
        for (StreamResult& result : batch.results) {
            // Its pack was dropped meanwhile, or its image is loaded already: the texture goes with
            // the result.
            if (result.generation != map.generation || result.directoryIndex >= map.fileSystems.size() ||
                map.getLoadedTexture(result.directoryIndex, result.relativePath) != nullptr) {
                continue;
            }
            Texture* texture = result.texture.get();
            if (result.preload) {
                map.usedBytes += texture->memorySize;
                map.cachedBytes += texture->memorySize;
            }
            map.addLoadedTexture(std::move(result.texture), result.directoryIndex, result.relativePath,
                                 !result.preload);
            batch.finalBarriers.push_back({texture->texture.get(), quarn::RenderTextureLayout::SHADER_READ});
            auto& pending = map.pendingStreams[result.directoryIndex];
            const auto [first, last] = pending.equal_range(result.relativePath);
            for (auto match = first; match != last; ++match) {
                batch.matches.push_back(std::move(match->second));
            }
            pending.erase(first, last);
        }
    }

    // 3. Nothing to do: wait again without signalling.
    if (batch.uploads.empty() && batch.matches.empty() && batch.finalBarriers.empty()) {
        batch.results.clear();
        return false;
    }

    prepareUploadResources(batch.uploads.size());
    quarn::RenderCommandList* copyList = copyWorker->commandList.get();
    copyList->begin();
    createUploadTextures(batch);
    copyList->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, batch.beforeCopies.data(),
                       static_cast<uint32_t>(batch.beforeCopies.size()));
    recordUploadCopies(batch);
    resolveMatches(batch);
    copyList->end();
    quarn::RenderCommandSemaphore* semaphore = commandSemaphore.get();
    const quarn::RenderCommandList* copyLists[] = {copyList};
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, &semaphore, 1);

    recordDecodes(batch);
    transientUploadBuffers.clear();

    // 16. Publish: textures first, so that replacements found for them find them cached.
    {
        std::lock_guard lock(textureMapMutex);
        for (UploadBatch::Created& created : batch.created) {
            const uint64_t creationFrame = created.texture->creationFrame;
            textureMap.add(created.hash, creationFrame, std::move(created.texture));
        }
        for (const UploadBatch::Replacement& replacement : batch.replacements) {
            textureMap.replace(replacement.hash, replacement.texture,
                               replacement.shift == ReplacementShift::Half, replacement.tracked);
        }
        textureMap.replacementMap.evictToPoolLimit(textureMap.evictedTextures);
    }

    // 17. The batch's uploads leave the queue; those queued meanwhile stay.
    {
        std::lock_guard lock(uploadMutex);
        uploadQueue.erase(uploadQueue.begin(),
                          uploadQueue.begin() + static_cast<ptrdiff_t>(batch.uploads.size()));
    }
    return true;
}

void TextureCache::prepareUploadResources(size_t uploads) {
    {
        std::lock_guard lock(uploadPoolMutex);
        while (uploadPool != nullptr && tmemUploadBuffers.size() < uploads) {
            quarn::RenderBufferDesc desc;
            desc.size = tmem_size;
            desc.heapType = quarn::RenderHeapType::UPLOAD;
            std::unique_ptr<quarn::RenderBuffer> buffer = uploadPool->createBuffer(desc);
            if (buffer == nullptr) {
                fprintf(stderr, "Texture Cache: no TMEM upload buffer for batch position %zu\n",
                        tmemUploadBuffers.size());
                break;
            }
            tmemUploadBuffers.push_back(std::move(buffer));
        }
    }
    while (decodeDescriptorSets.size() < uploads) {
        auto set = std::make_unique<TextureInOutDescriptorSet>(directWorker->device);
        if (set->set == nullptr) {
            fprintf(stderr, "Texture Cache: no decode descriptor set for batch position %zu\n",
                    decodeDescriptorSets.size());
            break;
        }
        decodeDescriptorSets.push_back(std::move(set));
    }
}

// 6. The TMEM texture (and the decoded texture) of every upload that has its batch position's buffer
// and set, with its bytes in the upload buffer. An upload whose objects cannot be made is skipped
// before anything of it is recorded.
void TextureCache::createUploadTextures(UploadBatch& batch) {
    const size_t usable = std::min(tmemUploadBuffers.size(), decodeDescriptorSets.size());
    for (size_t i = 0; i < batch.uploads.size(); i++) {
        const TextureUpload& upload = batch.uploads[i];
        if (i >= usable) {
            fprintf(stderr, "Texture Cache: TMEM upload %016llx skipped: no upload resources\n",
                    static_cast<unsigned long long>(upload.hash));
            continue;
        }
        auto texture = std::make_unique<Texture>();
        texture->creationFrame = upload.creationFrame;
        texture->format = quarn::RenderFormat::R8_UINT;
        texture->width = upload.width;
        texture->height = upload.height;
        quarn::RenderTextureDesc desc;
        desc.dimension = quarn::RenderTextureDimension::TEXTURE_1D;
        desc.width = upload.bytes.empty() ? 1 : static_cast<uint32_t>(upload.bytes.size());
        desc.height = 1;
        desc.format = quarn::RenderFormat::R8_UINT;
        texture->tmem = copyWorker->device->createTexture(desc);
        if (texture->tmem == nullptr) {
            fprintf(stderr,
                    "Texture Cache: TMEM upload %016llx skipped: its TMEM texture could not be made\n",
                    static_cast<unsigned long long>(upload.hash));
            continue;
        }
        texture->tmem->setName("Texture Cache TMEM #" + std::to_string(tmem_texture_number++));
        if (upload.decodeTMEM) {
            desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
            desc.width = upload.width;
            desc.height = upload.height;
            desc.format = quarn::RenderFormat::R8G8B8A8_UNORM;
            desc.flags = quarn::RenderTextureFlag::STORAGE | quarn::RenderTextureFlag::UNORDERED_ACCESS;
            texture->texture = directWorker->device->createTexture(desc);
            if (texture->texture == nullptr) {
                fprintf(stderr,
                        "Texture Cache: TMEM upload %016llx skipped: its %ux%u texture could not be made\n",
                        static_cast<unsigned long long>(upload.hash), upload.width, upload.height);
                continue;
            }
            texture->format = quarn::RenderFormat::R8G8B8A8_UNORM;
            texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(decoded_texture_number++));
        }
        texture->bytesTMEM = upload.bytes;
        texture->loadTile = upload.loadTile;
        texture->tlut = upload.tlut;
        texture->decodeTMEM = upload.decodeTMEM;
        if (!upload.bytes.empty()) {
            void* mapped = tmemUploadBuffers[i]->map();
            if (mapped == nullptr) {
                fprintf(stderr,
                        "Texture Cache: TMEM upload %016llx skipped: its upload buffer could not be mapped\n",
                        static_cast<unsigned long long>(upload.hash));
                continue;
            }
            memcpy(mapped, upload.bytes.data(), upload.bytes.size());
            tmemUploadBuffers[i]->unmap();
        }
        batch.beforeCopies.push_back({texture->tmem.get(), quarn::RenderTextureLayout::COPY_DEST});
        batch.created.push_back({i, upload.hash, std::move(texture)});
    }
}

// 8. Copies and decode bindings, and the replacements of the new textures.
void TextureCache::recordUploadCopies(UploadBatch& batch) {
    quarn::RenderCommandList* copyList = copyWorker->commandList.get();
    for (auto created = batch.created.begin(); created != batch.created.end(); ++created) {
        const TextureUpload& upload = batch.uploads[created->upload];
        Texture& texture = *created->texture;
        const uint32_t byteCount = static_cast<uint32_t>(upload.bytes.size());
        if (byteCount > 0) {
            copyList->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(texture.tmem.get()),
                                        quarn::RenderTextureCopyLocation::PlacedFootprint(
                                            tmemUploadBuffers[created->upload].get(),
                                            quarn::RenderFormat::R8_UINT, byteCount, 1, 1, byteCount));
        }
        if (upload.decodeTMEM) {
            TextureInOutDescriptorSet& set = *decodeDescriptorSets[created->upload];
            set.set->setTexture(set.gInput, texture.tmem.get(), quarn::RenderTextureLayout::SHADER_READ);
            set.set->setTexture(set.gOutput, texture.texture.get(), quarn::RenderTextureLayout::GENERAL);
        }
        batch.afterCopies.push_back({texture.tmem.get(), quarn::RenderTextureLayout::SHADER_READ});
        if (texture.texture != nullptr) {
            batch.afterCopies.push_back({texture.texture.get(), quarn::RenderTextureLayout::GENERAL});
        }
        {
            std::lock_guard lock(textureMapMutex);
            findReplacement(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile,
                            upload.bytes, upload.decodeTMEM, batch.matches, 0);
        }
    }
}

// 9. The texture each match names: loaded already, streamed (the low-mip image meanwhile), or read now.
void TextureCache::resolveMatches(UploadBatch& batch) {
    for (const ReplacementResolvedPath& match : batch.matches) {
        const uint32_t directory = match.directoryIndex;
        std::unique_lock mapLock(textureMapMutex);
        ReplacementMap& map = textureMap.replacementMap;
        if (match.generation != map.generation || directory >= map.fileSystems.size()) {
            continue; // found before the packs were cleared or reloaded
        }
        if (Texture* loaded = map.getLoadedTexture(directory, match.relativePath)) {
            batch.replacements.push_back(
                {match.hash, loaded, match.shift, map.loadedByTexture.contains(loaded)});
            continue;
        }
        if (match.operation == ReplacementOperation::Stream) {
            Texture* lowMip = nullptr;
            const auto entry = map.lowMipTextures.find(match.relativePath);
            if (entry != map.lowMipTextures.end()) {
                lowMip = entry->second.texture.get();
                if (!entry->second.used) {
                    batch.finalBarriers.push_back(
                        {lowMip->texture.get(), quarn::RenderTextureLayout::SHADER_READ});
                    entry->second.used = true;
                }
            }
            const bool request = map.requestedPaths[directory].insert(match.relativePath).second;
            map.pendingStreams[directory].emplace(match.relativePath, match);
            StreamRequest streamRequest{directory, match.relativePath, false, map.generation,
                                        map.fileSystems[directory]};
            mapLock.unlock();
            if (request) {
                {
                    std::lock_guard lock(streamMutex);
                    streamRequests.push_back(std::move(streamRequest));
                }
                streamCondition.notify_all();
            }
            if (lowMip != nullptr) {
                batch.replacements.push_back({match.hash, lowMip, match.shift, false});
            }
            continue;
        }
        // Preload (not in memory), Stall and Auto: read and decode the image within this batch.
        const std::shared_ptr<const FileSystem> fileSystem = map.fileSystems[directory];
        mapLock.unlock();
        if (fileSystem == nullptr || !readPackImage(*fileSystem, match.relativePath, batch.fileBytes)) {
            continue;
        }
        transientUploadBuffers.emplace_back();
        std::unique_ptr<Texture> texture =
            loadTextureFromBytes(copyWorker->device, copyWorker->commandList.get(), batch.fileBytes,
                                 transientUploadBuffers.back());
        if (texture == nullptr) {
            continue;
        }
        Texture* image = texture.get();
        {
            std::lock_guard lock(textureMapMutex);
            map.addLoadedTexture(std::move(texture), directory, match.relativePath, true);
        }
        batch.finalBarriers.push_back({image->texture.get(), quarn::RenderTextureLayout::SHADER_READ});
        batch.replacements.push_back({match.hash, image, match.shift, true});
    }
}

// 11 to 14. Decodes on the direct queue once the copies are done, then waits for both lists.
void TextureCache::recordDecodes(UploadBatch& batch) {
    quarn::RenderCommandList* directList = directWorker->commandList.get();
    directList->begin();
    directList->barriers(quarn::RenderBarrierStage::GRAPHICS | quarn::RenderBarrierStage::COMPUTE, nullptr, 0,
                         batch.afterCopies.data(), static_cast<uint32_t>(batch.afterCopies.size()));
    for (const UploadBatch::Created& created : batch.created) {
        const TextureUpload& upload = batch.uploads[created.upload];
        if (!upload.decodeTMEM) {
            continue;
        }
        const TextureDecodeCB constants = {{upload.width, upload.height},
                                           upload.loadTile.fmt,
                                           upload.loadTile.siz,
                                           uint32_t{upload.loadTile.tmem} * 8,
                                           uint32_t{upload.loadTile.line} * 8,
                                           upload.tlut,
                                           upload.loadTile.palette};
        directList->setPipeline(shaderLibrary->textureDecode.pipeline.get());
        directList->setComputePipelineLayout(shaderLibrary->textureDecode.pipelineLayout.get());
        directList->setComputePushConstants(0, &constants);
        directList->setComputeDescriptorSet(decodeDescriptorSets[created.upload]->set.get(), 0);
        directList->dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
        batch.finalBarriers.push_back(
            {created.texture->texture.get(), quarn::RenderTextureLayout::SHADER_READ});
    }
    if (!batch.finalBarriers.empty()) {
        directList->barriers(quarn::RenderBarrierStage::GRAPHICS | quarn::RenderBarrierStage::COMPUTE,
                             nullptr, 0, batch.finalBarriers.data(),
                             static_cast<uint32_t>(batch.finalBarriers.size()));
    }
    directList->end();
    quarn::RenderCommandSemaphore* semaphore = commandSemaphore.get();
    const quarn::RenderCommandList* directLists[] = {directList};
    directWorker->commandQueue->executeCommandLists(directLists, 1, &semaphore, 1, nullptr, 0,
                                                    directWorker->commandFence.get());
    directWorker->wait();
}

} // namespace Lumarc
