// The texture thread on lavapipe under the validation layers: batches of TMEM uploads become cached
// textures (decoded like the CPU decoder, or raw), batch resources grow to the largest batch, work
// queued during a batch waits for the next, and replacements reach cached textures from injected
// matches and stream results.
#include "forwarding_device.hpp"
#include "image_fixtures.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/tmem_hash.hpp"
#include "support/textured_scene.hpp"
#include "texture_decode_reference.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace Lumarc {
namespace {

// Refuses the decoded textures of one width, as a device out of memory would.
struct RefusingTextureDevice : quarn::testing::ForwardingDevice {
    using ForwardingDevice::ForwardingDevice;
    // A null return stands for a failed allocation. Both the dimension and the width must match,
    // so buffers and textures of other widths still reach the real device.
    std::unique_ptr<quarn::RenderTexture> createTexture(const quarn::RenderTextureDesc& desc) override {
        if (desc.dimension == quarn::RenderTextureDimension::TEXTURE_2D && desc.width == refusedWidth) {
            return nullptr;
        }
        return ForwardingDevice::createTexture(desc);
    }
    // Zero matches no real texture, so nothing is refused until a test sets a width. Set it before
    // queueing uploads, because the texture thread reads it without a lock of its own.
    uint32_t refusedWidth = 0;
};

// A pack of files held in memory.
struct MemoryFileSystem : FileSystem {
    // Both ends are null, so the pack offers nothing to iterate over; its files are reached only
    // by path.
    FileSystemIterator begin() const override { return nullptr; }
    FileSystemIterator end() const override { return nullptr; }
    // The size must equal the stored size exactly. On a missing file or another size the
    // destination is left untouched and false is returned.
    bool load(std::string_view path, uint8_t* destination, uint64_t size) const override {
        const auto file = files.find(std::string(path));
        if (file == files.end() || file->second.size() != size) {
            return false;
        }
        memcpy(destination, file->second.data(), size);
        return true;
    }
    // A missing file reports 0, just as an empty one would; exists() tells the two apart.
    uint64_t getSize(std::string_view path) const override {
        const auto file = files.find(std::string(path));
        return file == files.end() ? 0 : file->second.size();
    }
    bool exists(std::string_view path) const override { return files.contains(std::string(path)); }
    // Paths are not normalised, so a match must spell its path exactly like the key in files.
    std::string makeCanonical(std::string_view path) const override { return std::string(path); }

    // File contents by path. Tests fill it before they move the pack into the replacement map,
    // where the texture thread reads from it.
    std::unordered_map<std::string, std::vector<uint8_t>> files;
};

// Runs a real TextureCache with its own upload thread on the GPU fixture's device. The tests reach
// into the cache's queues and map directly, so each such access has to hold the mutex that guards
// the member: uploadMutex, streamMutex, textureMapMutex or uploadPoolMutex.
class TextureUploadThreadGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        library = std::make_unique<ShaderLibrary>(false, false);
        // A failure here leaves the workers and the cache null. GoogleTest then skips the test
        // body but still calls TearDown, whose resets accept null pointers.
        ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
        // Both workers get the wrapper instead of the plain device, so that the textures the cache
        // creates pass through createTexture above and can be refused.
        refusing = std::make_unique<RefusingTextureDevice>(*device);
        directWorker = std::make_unique<RenderWorker>(refusing.get(), "Texture Direct",
                                                      quarn::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(refusing.get(), "Texture Copy",
                                                    quarn::RenderCommandListType::COPY);
        // Built last, because it takes raw pointers to both workers and to the shader library.
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 0, library.get());
    }

    void TearDown() override {
        // The cache goes first: it holds raw pointers to the workers and the library, and its
        // thread may still be using them until its destructor has ended it.
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        library.reset();
        VulkanGpuTest::TearDown();
    }

    // Takes the low byte of each draw. The callers seed the generator with constants, so every run
    // sees the same bytes.
    static std::vector<uint8_t> randomTMEM(std::mt19937& random) {
        std::vector<uint8_t> tmem(tmem_size);
        for (uint8_t& byte : tmem) {
            byte = static_cast<uint8_t>(random());
        }
        return tmem;
    }

    // Puts the uploads into the queue at once, so that they form one batch.
    void queueBatch(std::vector<TextureUpload> uploads) {
        {
            // One lock covers the whole loop. Locking for each push would let the thread wake in
            // between and take only part of the uploads as a batch.
            std::lock_guard lock(cache->uploadMutex);
            for (TextureUpload& upload : uploads) {
                cache->uploadQueue.push_back(std::move(upload));
            }
        }
        cache->uploadCondition.notify_all();
    }

    static TextureUpload decodeUpload(uint64_t hash, const testing::TextureDecodeParameters& p,
                                      std::vector<uint8_t> tmem) {
        TextureUpload upload;
        upload.hash = hash;
        upload.creationFrame = 3;
        upload.width = p.width;
        upload.height = p.height;
        upload.tlut = p.tlut;
        upload.loadTile.fmt = static_cast<uint8_t>(p.fmt);
        upload.loadTile.siz = static_cast<uint8_t>(p.siz);
        upload.loadTile.tmem = static_cast<uint16_t>(p.address / 8);
        upload.loadTile.line = static_cast<uint16_t>(p.stride / 8);
        upload.loadTile.palette = static_cast<uint8_t>(p.palette);
        upload.bytes = std::move(tmem);
        upload.decodeTMEM = true;
        return upload;
    }

    // The cached texture of a hash, or null.
    Texture* cached(uint64_t hash) {
        uint32_t slot;
        // The slot is only read when the lookup succeeded; otherwise it is still uninitialised.
        // The returned pointer stays owned by the cache.
        return cache->useTextureIndex(hash, 1, slot) ? cache->getTexture(slot) : nullptr;
    }

    uint32_t slotOf(uint64_t hash) {
        uint32_t slot = 0;
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed lookup is
        // recorded and slot 0 is returned. The tests call this before they lock textureMapMutex;
        // keep that order.
        EXPECT_TRUE(cache->useTextureIndex(hash, 1, slot)) << hash;
        return slot;
    }

    // Queues matches and stream results with a byte-less upload in one batch, and waits for it.
    void runBatch(std::vector<ReplacementResolvedPath> matches, std::vector<StreamResult> results = {}) {
        {
            // All three queues are filled under one lock, so the thread cannot take the marker
            // without the matches and results that belong to it. When the wait for the marker
            // ends, they have been handled too.
            std::lock_guard lock(cache->uploadMutex);
            TextureUpload marker;
            marker.hash = nextMarker++;
            cache->uploadQueue.push_back(marker);
            for (ReplacementResolvedPath& match : matches) {
                cache->replacementMatches.push_back(std::move(match));
            }
            for (StreamResult& result : results) {
                cache->streamResults.push_back(std::move(result));
            }
        }
        cache->uploadCondition.notify_all();
        cache->waitForGPUUploads();
    }

    // A replacement image of the given size, its copy done.
    std::unique_ptr<Texture> image(uint32_t side) {
        std::vector<uint8_t> pixels(size_t{side} * side * 4, 0x7F);
        auto texture = std::make_unique<Texture>();
        // Receives the staging buffer that the recorded copy reads from. It has to live until
        // submitAndWait returns, so it is held here and freed only when the function ends.
        std::unique_ptr<quarn::RenderBuffer> upload;
        list->begin();
        EXPECT_TRUE(
            texture->setRGBA32(device.get(), list.get(), pixels.data(), side, side, side * 4, upload));
        submitAndWait();
        return texture;
    }

    // The directory is the index of the pack in the per-pack vectors of ReplacementMap, such as
    // fileSystems, resolvedPaths and pendingStreams.
    static ReplacementResolvedPath match(uint32_t directory, uint64_t hash, const char* path,
                                         ReplacementOperation operation, ReplacementShift shift) {
        ReplacementResolvedPath resolved;
        resolved.directoryIndex = directory;
        resolved.hash = hash;
        resolved.relativePath = path;
        resolved.operation = operation;
        resolved.shift = shift;
        return resolved;
    }

    // Each runBatch needs a hash not yet cached. Counting from 1000 keeps the markers clear of
    // hashes 1 and 2, which the tests calling runBatch use for their textures.
    uint64_t nextMarker = 1000;

    // The pool keeps its buffers between batches, so this is the size of the largest batch so far,
    // not of the current one. It takes only uploadPoolMutex, which lets a test poll it while a
    // batch is held at textureMapMutex.
    size_t uploadBufferCount() {
        std::lock_guard lock(cache->uploadPoolMutex);
        return cache->tmemUploadBuffers.size();
    }

    // The RGBA8 texels of a decoded texture.
    std::vector<uint32_t> readBack(Texture& texture) {
        // Four bytes per texel: a 32x32 texture takes 4096 bytes and yields 1024 values.
        const uint64_t size = uint64_t{texture.width} * texture.height * 4;
        auto readback = makeBuffer(size, quarn::RenderHeapType::READBACK);
        list->begin();
        // The copy needs the texture in the COPY_SOURCE layout. The second barrier below returns
        // it to SHADER_READ, so that it can be sampled or read back again afterwards.
        const quarn::RenderTextureBarrier toSource{texture.texture.get(),
                                                   quarn::RenderTextureLayout::COPY_SOURCE};
        list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        // The last footprint argument, the row length, equals the width. Rows therefore lie in the
        // buffer without padding, and a single memcpy fetches the image even for odd widths such
        // as 9.
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(
                                    readback.get(), quarn::RenderFormat::R8G8B8A8_UNORM, texture.width,
                                    texture.height, 1, texture.width),
                                quarn::RenderTextureCopyLocation::Subresource(texture.texture.get()));
        const quarn::RenderTextureBarrier back{texture.texture.get(),
                                               quarn::RenderTextureLayout::SHADER_READ};
        list->barriers(quarn::RenderBarrierStage::COMPUTE, nullptr, 0, &back, 1);
        submitAndWait();
        std::vector<uint32_t> texels(size / 4);
        // Mapped only after submitAndWait, since the buffer holds the texels only once the GPU has
        // finished the copy.
        memcpy(texels.data(), readback->map(), size);
        readback->unmap();
        return texels;
    }

    // Declared in order of dependence. Members are destroyed in reverse, so the cache would go
    // before the workers, and the workers before the device wrapper they point to.
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RefusingTextureDevice> refusing;
    std::unique_ptr<RenderWorker> directWorker, copyWorker;
    std::unique_ptr<TextureCache> cache;
};

TEST_F(TextureUploadThreadGpuTest, ABatchOfEveryFormatDecodesLikeTheReference) {
    std::mt19937 random(11);
    std::vector<TextureUpload> uploads;
    std::vector<testing::TextureDecodeParameters> parameters;
    std::vector<std::vector<uint8_t>> tmems;
    uint64_t hash = 100;
    // 5 formats, 4 sizes and 3 palette modes make 60 uploads with hashes 100 to 159, so upload i
    // is found again under 100 + i.
    for (uint32_t fmt = 0; fmt < 5; fmt++) {
        for (uint32_t siz = 0; siz < 4; siz++) {
            for (const uint32_t tlut : {0u, 0x8000u, 0xC000u}) {
                // Sizes run from 9x5 to 13x8, so texel counts per row are often odd. The address
                // is a multiple of 8 from 0 to 4088, which decodeUpload can express in words.
                // Braces evaluate left to right, so the address is always drawn before the palette
                // and the cases stay the same in each run.
                const testing::TextureDecodeParameters p{9 + fmt,
                                                         5 + siz,
                                                         fmt,
                                                         siz,
                                                         static_cast<uint32_t>(random() % 512) * 8,
                                                         8 * (1 + siz),
                                                         tlut,
                                                         static_cast<uint32_t>(random() % 16)};
                // A copy stays here because the upload's bytes are moved into the cache; the
                // reference decoder needs them later.
                tmems.push_back(randomTMEM(random));
                parameters.push_back(p);
                uploads.push_back(decodeUpload(hash++, p, tmems.back()));
            }
        }
    }
    // One upload without bytes (a hash the load carried): a TMEM texture of one texel, not decoded.
    TextureUpload known;
    known.hash = 7;
    known.width = 16;
    known.height = 16;
    uploads.push_back(known);
    queueBatch(std::move(uploads));
    cache->waitForGPUUploads();

    // The upload without bytes takes a buffer as well: 60 + 1 = 61.
    EXPECT_EQ(uploadBufferCount(), parameters.size() + 1);
    for (size_t i = 0; i < parameters.size(); i++) {
        Texture* texture = cached(100 + i);
        ASSERT_NE(texture, nullptr) << i;
        EXPECT_EQ(texture->format, quarn::RenderFormat::R8G8B8A8_UNORM);
        // The cached texture keeps the raw TMEM next to the decoded image, so both can be checked
        // against the input.
        EXPECT_EQ(texture->bytesTMEM, tmems[i]);
        EXPECT_EQ(readBack(*texture), testing::decodeTMEMReference(tmems[i].data(), parameters[i])) << i;
    }
    Texture* raw = cached(7);
    ASSERT_NE(raw, nullptr);
    // Without decoding only the tmem texture exists; the texture member stays null, and readBack
    // could not be used on it.
    EXPECT_EQ(raw->texture, nullptr);
    EXPECT_NE(raw->tmem, nullptr);
    EXPECT_EQ(raw->format, quarn::RenderFormat::R8_UINT);
    EXPECT_TRUE(validationMessages().empty());
}

// The front's texture processing into the real cache: each draw call's texture becomes a cached
// texture of its sample size holding the TMEM its own load left, decoded like the reference.
TEST_F(TextureUploadThreadGpuTest, TheFrontsDrawCallTexturesBecomeCachedTextures) {
    testing::TexturedScene textured;
    textured.draw(0).draw(1).walk();
    textured.process(cache.get());
    cache->waitForGPUUploads();
    ASSERT_EQ(textured.tiles().size(), 2u);
    std::vector<uint32_t> decoded[2];
    for (uint32_t image = 0; image < 2; image++) {
        Texture* texture = cached(textured.tiles()[image].hash);
        ASSERT_NE(texture, nullptr) << image;
        EXPECT_EQ(texture->width, 32u);
        EXPECT_EQ(texture->height, 32u);
        // Has to be fatal: the next check reads the first 64 bytes through iterators.
        ASSERT_EQ(texture->bytesTMEM.size(), tmem_size);
        // A row is 32 texels of 2 bytes, 64 bytes in all, the same stride that is given to the
        // reference decoder below.
        EXPECT_EQ(std::vector<uint8_t>(texture->bytesTMEM.begin(), texture->bytesTMEM.begin() + 64),
                  textured.firstRow(image));
        decoded[image] = readBack(*texture);
        EXPECT_EQ(decoded[image],
                  testing::decodeTMEMReference(texture->bytesTMEM.data(), {32, 32, 0, 2, 0, 64, 0, 0}));
    }
    // Had both draw calls been given the TMEM of the last load, every check in the loop but the
    // first row's could pass; different images show that each kept its own.
    EXPECT_NE(decoded[0], decoded[1]);
    EXPECT_TRUE(validationMessages().empty());
}

TEST_F(TextureUploadThreadGpuTest, BatchResourcesGrowToTheLargestBatch) {
    std::mt19937 random(5);
    uint64_t hash = 1;
    // 8x8 texels of 2 bytes each, hence the stride of 16 bytes.
    const testing::TextureDecodeParameters p{8, 8, 0, 2, 0, 16, 0, 0};
    // Batches of 3, then 5 (2 more buffers and sets), then 1 (none more).
    for (const auto& [batch, buffers] : {std::pair{3u, 3u}, {5u, 5u}, {1u, 5u}}) {
        std::vector<TextureUpload> uploads;
        for (size_t i = 0; i < batch; i++) {
            uploads.push_back(decodeUpload(hash++, p, randomTMEM(random)));
        }
        queueBatch(std::move(uploads));
        // Waiting in each round keeps the rounds apart; otherwise uploads of two rounds could
        // merge into one larger batch and change the counts.
        cache->waitForGPUUploads();
        EXPECT_EQ(uploadBufferCount(), buffers);
        // Taken only after uploadBufferCount, which locks the same mutex itself. Each upload
        // buffer has its own descriptor set, so the two pools must grow together.
        std::lock_guard lock(cache->uploadPoolMutex);
        EXPECT_EQ(cache->decodeDescriptorSets.size(), cache->tmemUploadBuffers.size());
    }
    // 3 + 5 + 1 uploads used the hashes 1 to 9, and hash now stands at 10. Textures from earlier
    // batches must have survived the reuse of the buffers.
    for (uint64_t h = 1; h < hash; h++) {
        EXPECT_NE(cached(h), nullptr) << h;
    }
}

// An upload queued while a batch runs stays queued for the next batch, and a wait that began during
// the batch returns only after both.
TEST_F(TextureUploadThreadGpuTest, UploadsQueuedDuringABatchWaitForTheNext) {
    std::mt19937 random(9);
    const testing::TextureDecodeParameters p{4, 4, 4, 1, 0, 8, 0, 0};
    std::unique_lock mapLock(cache->textureMapMutex); // holds the batch before it publishes
    queueBatch({decodeUpload(1, p, randomTMEM(random)), decodeUpload(2, p, randomTMEM(random))});
    // Two buffers in the pool mean that the thread has taken both uploads and is running the
    // batch, so an upload queued from here on cannot join it.
    while (uploadBufferCount() < 2) {
        std::this_thread::yield();
    }
    const std::vector<uint8_t> tmem = randomTMEM(random);
    cache->queueGPUUploadTMEM(3, 4, tmem.data(), static_cast<int32_t>(tmem.size()), 4, 4, 0, TileDescriptor{},
                              false);
    // The waiter may start before or after the unlock below. In either case the third upload is
    // already queued, so the wait must cover it.
    std::thread waiter([&] { cache->waitForGPUUploads(); });
    // Must come before the join: the batch needs this mutex to publish, and the waiter needs the
    // batch to finish.
    mapLock.unlock();
    waiter.join();
    for (const uint64_t hash : {1u, 2u, 3u}) {
        EXPECT_NE(cached(hash), nullptr) << hash;
    }
    // Had the third upload joined the first two, the pool would have grown to 3.
    EXPECT_EQ(uploadBufferCount(), 2u); // the third came alone
}

TEST_F(TextureUploadThreadGpuTest, ByteCountsAreClampedToOneTMEM) {
    std::vector<uint8_t> bytes(2 * tmem_size, 0xAB);
    // A negative count is taken as 0, a count above one TMEM is cut to tmem_size, and a null
    // pointer gives no bytes even with a count of 4096. In all three cases the texture is still
    // cached.
    cache->queueGPUUploadTMEM(1, 0, bytes.data(), -5, 4, 4, 0, TileDescriptor{}, false);
    cache->queueGPUUploadTMEM(2, 0, bytes.data(), 9000, 4, 4, 0, TileDescriptor{}, false);
    cache->queueGPUUploadTMEM(3, 0, nullptr, 4096, 4, 4, 0, TileDescriptor{}, false);
    cache->waitForGPUUploads();
    EXPECT_TRUE(cached(1)->bytesTMEM.empty());
    EXPECT_EQ(cached(2)->bytesTMEM.size(), tmem_size);
    EXPECT_TRUE(cached(3)->bytesTMEM.empty());
}

TEST_F(TextureUploadThreadGpuTest, AnUploadWhoseTextureCannotBeMadeIsSkippedWithOneLine) {
    std::mt19937 random(2);
    refusing->refusedWidth = 13;
    ::testing::internal::CaptureStderr();
    // The widths 12, 13 and 14 differ so that only the middle upload is refused; the one after it
    // shows that the batch goes on. The widest row is 14 * 2 = 28 bytes, which the stride of 32
    // covers.
    queueBatch({decodeUpload(1, {12, 4, 0, 2, 0, 32, 0, 0}, randomTMEM(random)),
                decodeUpload(2, {13, 4, 0, 2, 0, 32, 0, 0}, randomTMEM(random)),
                decodeUpload(3, {14, 4, 0, 2, 0, 32, 0, 0}, randomTMEM(random))});
    // The wait also makes sure that the thread has written its message before the capture ends.
    cache->waitForGPUUploads();
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(cached(1), nullptr);
    EXPECT_EQ(cached(2), nullptr);
    EXPECT_NE(cached(3), nullptr);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // The message names the skipped upload by its hash, written as 16 digits with leading zeros.
    EXPECT_NE(output.find("0000000000000002"), std::string::npos) << output;
}

// The thread stops after the batch it is running; what was queued meanwhile stays queued.
TEST_F(TextureUploadThreadGpuTest, StoppingDuringABatchFinishesItAndTakesNoMore) {
    std::mt19937 random(4);
    const testing::TextureDecodeParameters p{4, 4, 4, 1, 0, 8, 0, 0};
    std::unique_lock mapLock(cache->textureMapMutex);
    queueBatch({decodeUpload(1, p, randomTMEM(random))});
    // One buffer in the pool shows that the batch has started, so hash 2 below is queued behind
    // it.
    while (uploadBufferCount() < 1) {
        std::this_thread::yield();
    }
    cache->queueGPUUploadTMEM(2, 0, nullptr, 0, 4, 4, 0, TileDescriptor{}, false);
    {
        // The flag is cleared under the mutex that goes with the condition variable. Otherwise the
        // thread could check it, miss the notification and then sleep for good. It is also cleared
        // while the batch is still held, so the thread sees it before it could take hash 2.
        std::lock_guard lock(cache->uploadMutex);
        cache->uploadThreadRunning = false;
    }
    cache->uploadCondition.notify_all();
    mapLock.unlock();
    // Joined directly, without destroying the cache, so that the map and the queue can still be
    // inspected below.
    cache->uploadThread.join();
    EXPECT_NE(cached(1), nullptr);
    EXPECT_EQ(cached(2), nullptr);
    std::lock_guard lock(cache->uploadMutex);
    ASSERT_EQ(cache->uploadQueue.size(), 1u);
    EXPECT_EQ(cache->uploadQueue[0].hash, 2u);
}

TEST_F(TextureUploadThreadGpuTest, StoppingWhileIdleEndsTheThreadAtOnce) {
    for (int i = 0; i < 20; i++) {
        // The new cache is built before the assignment destroys the old one, so two caches briefly
        // share the workers. Each old cache is destroyed with nothing queued, perhaps before its
        // thread first sleeps; the test passes if no destructor hangs.
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 0, library.get());
    }
    cache.reset();
}

// A streamed path shows its low-mip image (untracked) until the stream result arrives, then the full
// image (tracked, one reference per slot); one request serves every match of the path; a preloaded
// image is attached untracked; matches and results of a dropped pack are ignored.
TEST_F(TextureUploadThreadGpuTest, ReplacementsArriveFromMatchesAndStreamResults) {
    cache->queueGPUUploadTMEM(1, 0, nullptr, 0, 8, 8, 0, TileDescriptor{}, false);
    cache->queueGPUUploadTMEM(2, 0, nullptr, 0, 8, 8, 0, TileDescriptor{}, false);
    cache->waitForGPUUploads();
    std::unique_ptr<Texture> lowMipImage = image(4), fullImage = image(16), preloadedImage = image(32);
    // Ownership moves into the map and the stream result below; the plain pointers remain for
    // comparing identity.
    Texture* lowMip = lowMipImage.get();
    Texture* full = fullImage.get();
    Texture* preloaded = preloadedImage.get();
    {
        // Sets up by hand the state of one loaded pack with hash version 5. Each per-pack vector
        // needs its entry, since matches index them by directory. The lock is needed because the
        // texture thread uses the same map.
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        map.fileSystems.resize(1);
        map.resolvedPaths.resize(1);
        map.directoryHashVersions.resize(1, 5);
        map.requestedPaths.resize(1);
        map.pendingStreams.resize(1);
        map.lowMipTextures["a.png"].texture = std::move(lowMipImage);
        // The last argument, false, makes the image untracked when it is attached.
        // AnUploadGetsItsLoadedReplacementInItsOwnBatch passes true and gets a tracked one.
        map.addLoadedTexture(std::move(preloadedImage), 0, "p.png", false);
    }
    // Gives the replacement, whether it is tracked and whether it is shifted by half a texel. The
    // slot is looked up before the lock is taken.
    const auto slotState = [&](uint64_t hash) {
        const uint32_t slot = slotOf(hash);
        std::lock_guard lock(cache->textureMapMutex);
        const TextureMap& map = cache->textureMap;
        return std::tuple{map.replacements[slot], bool(map.replacementTracked[slot]),
                          bool(map.replacementShiftHalf[slot])};
    };

    // Only pack 0 exists, so the match for directory 7 has to be dropped; otherwise it would index
    // past the per-pack vectors.
    runBatch({match(0, 1, "a.png", ReplacementOperation::Stream, ReplacementShift::Half),
              match(0, 2, "a.png", ReplacementOperation::Stream, ReplacementShift::Auto),
              match(7, 1, "x.png", ReplacementOperation::Stream, ReplacementShift::None)});
    EXPECT_EQ(slotState(1), std::tuple(lowMip, false, true));
    EXPECT_EQ(slotState(2), std::tuple(lowMip, false, false));
    {
        std::lock_guard lock(cache->streamMutex);
        // Two matches for one path make a single request, and the dropped match makes none.
        ASSERT_EQ(cache->streamRequests.size(), 1u);
        EXPECT_EQ(cache->streamRequests[0].directoryIndex, 0u);
        EXPECT_EQ(cache->streamRequests[0].relativePath, "a.png");
        EXPECT_FALSE(cache->streamRequests[0].preload);
    }
    {
        std::lock_guard lock(cache->textureMapMutex);
        EXPECT_TRUE(cache->textureMap.replacementMap.lowMipTextures["a.png"].used);
        // One entry for each waiting texture, so that a single result can later reach both.
        EXPECT_EQ(cache->textureMap.replacementMap.pendingStreams[0].count("a.png"), 2u);
    }

    // Filled by assignment, because an initializer list would have to copy the results and a
    // unique_ptr cannot be copied.
    std::vector<StreamResult> results(2);
    results[0] = {std::move(fullImage), 0, "a.png", false};
    results[1] = {image(8), 3, "gone.png", false}; // its pack is no longer loaded
    runBatch({}, std::move(results));
    // The half shift came with the match and not with the result, so it has to be kept while the
    // stream is pending.
    EXPECT_EQ(slotState(1), std::tuple(full, true, true));
    EXPECT_EQ(slotState(2), std::tuple(full, true, false));
    {
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        EXPECT_TRUE(map.pendingStreams[0].empty());
        ASSERT_TRUE(map.loadedByTexture.contains(full));
        EXPECT_EQ(map.loadedByTexture.at(full)->references, 2u);
    }

    // Attaching another image to slot 1 releases its reference to the streamed one: the count
    // falls from 2 to 1, held by slot 2.
    runBatch({match(0, 1, "p.png", ReplacementOperation::Preload, ReplacementShift::None)});
    EXPECT_EQ(slotState(1), std::tuple(preloaded, false, false));
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_EQ(cache->textureMap.replacementMap.loadedByTexture.at(full)->references, 1u);
    EXPECT_TRUE(validationMessages().empty());
}

// A pack is asked under its own hash version, from the last pack loaded to the first; the first that
// knows the texture wins.
TEST_F(TextureUploadThreadGpuTest, FindReplacementAsksEachPackUnderItsVersion) {
    std::mt19937 random(8);
    const std::vector<uint8_t> tmem = randomTMEM(random);
    TileDescriptor tile{};
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 3;
    const uint64_t hash5 = hashTMEM(tmem.data(), tile, 20, 6, 0x8000, 5);
    const uint64_t hash2 = hashTMEM(tmem.data(), tile, 20, 6, 0x8000, 2);
    // With equal hashes the lookups below could not show which version a pack was asked under.
    ASSERT_NE(hash5, hash2);
    // Held for the rest of the test, so findReplacement runs with the map already locked.
    std::lock_guard lock(cache->textureMapMutex);
    ReplacementMap& map = cache->textureMap.replacementMap;
    // hashVersions lists the versions in use, while directoryHashVersions gives the version of
    // each pack by index: pack 0 uses 2 and pack 1 uses 5.
    map.hashVersions = {2, 5};
    map.directoryHashVersions = {2, 5};
    map.resolvedPaths.resize(2);
    map.resolvedPaths[0][hash2] =
        match(0, hash2, "old.png", ReplacementOperation::Stall, ReplacementShift::None);
    map.resolvedPaths[1][hash5] =
        match(1, hash5, "new.png", ReplacementOperation::Stall, ReplacementShift::None);
    const auto find = [&](bool decodeTMEM, uint64_t onlyHash) {
        std::vector<ReplacementResolvedPath> out;
        // The texture is known by its version 5 hash. For pack 0 the version 2 hash has to be
        // computed from the TMEM, with the same size, palette mode and tile as above.
        cache->findReplacement(hash5, 20, 6, 0x8000, tile, tmem, decodeTMEM, out, onlyHash);
        EXPECT_LE(out.size(), 1u);
        return out.empty() ? std::string() : out[0].relativePath;
    };
    EXPECT_EQ(find(true, 0), "new.png");
    map.resolvedPaths[1].clear();
    EXPECT_EQ(find(true, 0), "old.png");
    // Pack 1 is empty by now and pack 0 knows only hash2, so restricting the search to hash5 finds
    // nothing.
    EXPECT_EQ(find(true, hash5), ""); // only the cache's own hash is asked for
    EXPECT_EQ(find(false, 0), "");    // without TMEM decoding a texture has only its one hash
    map.directoryHashVersions[0] = 0; // a pack without a usable database
    EXPECT_EQ(find(true, 0), "");
}

// A replacement found for an upload is attached in the same batch, after its texture is cached.
TEST_F(TextureUploadThreadGpuTest, AnUploadGetsItsLoadedReplacementInItsOwnBatch) {
    std::mt19937 random(6);
    const testing::TextureDecodeParameters p{8, 8, 0, 2, 0, 16, 0, 0};
    std::unique_ptr<Texture> replacementImage = image(16);
    Texture* replacement = replacementImage.get();
    {
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        // The pack's file system entry is left empty, so the image has to come from the loaded
        // textures and not from a file.
        map.fileSystems.resize(1);
        map.requestedPaths.resize(1);
        map.pendingStreams.resize(1);
        map.hashVersions = {5};
        map.directoryHashVersions = {5};
        map.resolvedPaths.resize(1);
        // 42 is not computed from the random bytes. The match is found because the upload's own
        // hash is used as it stands for a version 5 pack.
        map.resolvedPaths[0][42] = match(0, 42, "r.png", ReplacementOperation::Stall, ReplacementShift::Half);
        map.addLoadedTexture(std::move(replacementImage), 0, "r.png", true);
    }
    queueBatch({decodeUpload(42, p, randomTMEM(random))});
    cache->waitForGPUUploads();
    const uint32_t slot = slotOf(42);
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_EQ(cache->textureMap.replacements[slot], replacement);
    EXPECT_TRUE(cache->textureMap.replacementTracked[slot]);
    EXPECT_TRUE(cache->textureMap.replacementShiftHalf[slot]);
}

// Stall (and Auto) images are read and decoded by the thread itself and attached tracked; a file that
// is missing or does not decode leaves the texture without replacement.
TEST_F(TextureUploadThreadGpuTest, StalledImagesAreReadWithinTheBatch) {
    cache->queueGPUUploadTMEM(1, 0, nullptr, 0, 8, 8, 0, TileDescriptor{}, false);
    cache->queueGPUUploadTMEM(2, 0, nullptr, 0, 8, 8, 0, TileDescriptor{}, false);
    cache->waitForGPUUploads();
    auto pack = std::make_unique<MemoryFileSystem>();
    pack->files["s.png"] = testing::imageFixtures().read("rgba_3x2.png");
    pack->files["broken.png"] = {1, 2, 3};
    {
        // Only what reading and attaching need is set up. The matches are injected ready-made, so
        // no resolved paths or hash versions are required.
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        map.fileSystems.push_back(std::move(pack));
        map.requestedPaths.resize(1);
        map.pendingStreams.resize(1);
    }
    // Both matches for hash 2 fail, one while decoding three bytes that are no image and one
    // because the file does not exist. Neither may disturb the good match in the same batch.
    runBatch({match(0, 1, "s.png", ReplacementOperation::Stall, ReplacementShift::None),
              match(0, 2, "broken.png", ReplacementOperation::Auto, ReplacementShift::None),
              match(0, 2, "missing.png", ReplacementOperation::Stall, ReplacementShift::None)});
    const uint32_t slot1 = slotOf(1), slot2 = slotOf(2);
    std::lock_guard lock(cache->textureMapMutex);
    const TextureMap& map = cache->textureMap;
    ASSERT_NE(map.replacements[slot1], nullptr);
    EXPECT_EQ(map.replacements[slot1]->width, 3u);
    EXPECT_TRUE(map.replacementTracked[slot1]);
    // The image is also registered under its pack and path, where a later match for the same path
    // can find it.
    EXPECT_EQ(map.replacementMap.getLoadedTexture(0, "s.png"), map.replacements[slot1]);
    EXPECT_EQ(map.replacements[slot2], nullptr);
    EXPECT_TRUE(validationMessages().empty());
}

} // namespace
} // namespace Lumarc
