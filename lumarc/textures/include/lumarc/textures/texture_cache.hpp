// The renderer's texture cache: game textures keyed by their 64-bit TMEM hash, made on the cache's
// own upload thread ("Lumarc Texture") from queued TMEM uploads, found by hash for the draws, evicted
// by age and deleted only when no recorded GPU work can read them; and the replacement images of the
// loaded texture packs, which cached textures may carry.
//
// Threads: the renderer front's graphics thread queues uploads, evicts, takes the lock and loads
// packs; the workload thread looks textures up and takes the lock; the upload thread and the stream
// workers work inside. Lock order: uploadBatchMutex before textureMapMutex, textureMapMutex before
// uploadMutex or streamMutex; no call takes textureMapMutex while it holds uploadMutex or streamMutex.
#pragma once

#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/texture_upload_tracker.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "lumarc/textures/replacement_map.hpp"
#include "lumarc/textures/stream_worker.hpp"
#include "lumarc/textures/texture.hpp"
#include "lumarc/textures/texture_map.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Lumarc {

class TextureCache final : public TextureUploadQueue {
public:
    // Starts the upload thread and the stream workers. The workers ("Texture Direct" and "Texture Copy") and
    // the shader library outlive the cache.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                 const ShaderLibrary* shaderLibrary);
    // Stops and joins the stream workers and the upload thread, then deletes every texture.
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // A DDS or PNG file's bytes as a texture with all its mip levels, its copy recorded into the
    // list; null, with nothing recorded and no upload buffer made, for any other bytes, for a DDS file
    // the texture cache cannot sample and for a PNG image that cannot be decoded. Any thread.
    static std::unique_ptr<Texture> loadTextureFromBytes(quarn::RenderDevice* device,
                                                         quarn::RenderCommandList* commandList,
                                                         std::span<const uint8_t> bytes,
                                                         std::unique_ptr<quarn::RenderBuffer>& uploadBuffer);

    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& loadTile,
                            bool decodeTMEM) override;
    void waitForGPUUploads() override;

    // The lookup of a draw-call texture at the submission frame (TextureMap::use).
    bool useTexture(uint64_t hash, uint64_t submissionFrame, uint32_t& slot, std::array<float, 2>& scale,
                    std::array<float, 3>& dimensions, bool& replaced, bool& hasMipmaps, bool& shiftHalf);
    bool useTextureIndex(uint64_t hash, uint64_t submissionFrame, uint32_t& slot);
    // The lookups of many draw-call textures in order, as useTexture each, under the lock once per
    // batch of them.
    void useTextures(uint64_t submissionFrame, std::span<TextureUse> uses);
    // The slot's cached texture; null for a free slot and for a slot past the slot count.
    Texture* getTexture(uint32_t slot);
    bool evict(uint64_t submissionFrame, std::vector<uint64_t>& evictedHashes);
    // Bracket the recording of GPU work that reads cached textures: evicted textures are deleted by the
    // decrement that brings the counter from 1 to 0.
    void incrementLock();
    void decrementLock();
    void setReplacementPoolMaxSize(uint64_t bytes);
    void getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& limit);
    // Microseconds per streamed image read; 0 before any.
    uint64_t getAverageStreamLoadTime();

    // Drops the packs loaded before, then loads the list's packs, a later one taking priority over an
    // earlier one. False, with the reason printed and nothing loaded, when an entry is neither a
    // folder nor an archive that opens; a pack whose database or low-mip cache is bad loads without
    // them. Preloaded images are read when it returns, and every cached texture is looked up again.
    // Errors other than a missing path while looking at an entry leave as
    // std::filesystem::filesystem_error.
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    // Drops every loaded pack with its images; cached textures show no replacement from the next
    // lookup on. Waits for the images being read at that moment.
    void clearReplacementDirectories();
    // Whether a loaded pack names this very hash (no other hash version is computed).
    bool hasReplacementHash(uint64_t hash);
    // Queues the replacement of every cached texture (only onlyHash, when not 0) for the upload
    // thread, after dropping the matches queued before when asked. Caller holds textureMapMutex.
    void reloadReplacements(bool clearMatches, uint64_t onlyHash);
    // Waits until no stream worker is busy, after emptying the requests when asked.
    void waitForStreamWorkers(bool clearRequests);

    // Editing the one loaded folder (single-directory mode; elsewhere every call does nothing and
    // returns false). Paths are relative to the folder.
    //
    // Replaces the texture with this hash by the DDS or PNG image at `path` ("\" read as "/"): the
    // database gains (or has replaced in place) an entry naming it, and the cached texture shows it
    // from the upload thread's next batch on. False, with nothing changed, for a path that leaves
    // the folder, a missing, empty or unreadable file and one that is no image. Waits for the
    // stream workers and the queued uploads first.
    bool addReplacement(uint64_t hash, const std::string& path, ReplacementShift shift);
    // Writes the database as the folder's "lumarc.json", keeping the version it replaces as
    // "lumarc.json.old"; "lumarc.json" is never missing meanwhile (see writeDatabaseFile).
    bool saveReplacementDatabase();
    // The pack's defaults, re-resolved for every matched texture and applied to the cached ones.
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    // One entry's shift or operation; nothing for a hash without an entry.
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    // The common step of the two above: the entry replaces the one with its hash, and its match (when
    // it has one) is resolved again. Caller holds textureMapMutex.
    void updateReplacement(uint64_t hash, const ReplacementTexture& entry);
    // Drops the entries without an explicit path whose automatic path found no file.
    void removeUnusedEntriesFromDatabase();

    // Appends the replacement of one cached texture: that of the last loaded pack that knows it
    // under its own hash version (only onlyHash, when not 0). Caller holds textureMapMutex.
    void findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                         const TileDescriptor& loadTile, const std::vector<uint8_t>& bytes, bool decodeTMEM,
                         std::vector<ReplacementResolvedPath>& out, uint64_t onlyHash) const;

    const ShaderLibrary* shaderLibrary;
    std::vector<TextureUpload> uploadQueue; // guarded by uploadMutex, as are the next two
    std::vector<ReplacementResolvedPath> replacementMatches;
    std::vector<StreamResult> streamResults;
    std::vector<std::unique_ptr<quarn::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<quarn::RenderBuffer>> transientUploadBuffers;
    std::vector<std::unique_ptr<TextureInOutDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadMutex;
    std::condition_variable uploadCondition;      // something was queued for the upload thread
    std::condition_variable uploadsDoneCondition; // a batch ended and left uploadQueue
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning = false;
    std::deque<StreamRequest> streamRequests; // guarded by streamMutex, as is busyStreamWorkers
    std::mutex streamMutex;
    std::condition_variable streamCondition;
    // A stream worker went idle and found no request left: waits for the workers wake at once
    // instead of at their next look.
    std::condition_variable streamIdleCondition;
    int32_t busyStreamWorkers = 0;
    std::vector<std::unique_ptr<StreamWorker>> streamWorkers;
    std::mutex statsMutex;
    uint64_t streamLoadTimeTotal = 0; // microseconds; guarded by statsMutex, as is the count
    uint64_t streamLoadCount = 0;
    TextureMap textureMap; // guarded by textureMapMutex
    std::mutex textureMapMutex;
    RenderWorker* directWorker;
    RenderWorker* copyWorker;
    std::unique_ptr<quarn::RenderCommandList> copyCommandList;
    std::unique_ptr<quarn::RenderCommandFence> copyFence;
    std::unique_ptr<quarn::RenderCommandSemaphore> commandSemaphore;
    std::unique_ptr<quarn::RenderPool> uploadPool;
    std::mutex uploadPoolMutex;
    // Held by the upload thread through a batch, from taking over stream results to publishing its
    // textures. Clearing the packs takes it, so that no pack is read and no replacement texture is
    // written by a batch while they go.
    std::mutex uploadBatchMutex;

private:
    struct UploadBatch;
    void uploadThreadLoop();
    // One batch; false when there was nothing to do.
    bool runUploadBatch(UploadBatch& batch);
    void prepareUploadResources(size_t uploads);
    void createUploadTextures(UploadBatch& batch);
    void recordUploadCopies(UploadBatch& batch);
    void resolveMatches(UploadBatch& batch);
    void recordDecodes(UploadBatch& batch);
};

} // namespace Lumarc
