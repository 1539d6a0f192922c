// Texture packs loaded into the texture cache on lavapipe under the validation layers: folder packs
// and archives written by Python's zipfile replace cached game textures with their images (read back
// as ImageMagick decodes them), layered by list order and across hash versions; streamed images show
// their low-mip version first; preloads are read before the load returns; an evicted image is
// streamed again; packs are cleared while images stream; and a loaded folder is edited and saved.
#include "image_fixtures.hpp"
#include "low_mip_fixtures.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/tmem_hash.hpp"
#include "test_files.hpp"
#include "texture_gpu_fixture.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zorvek::mods::testing::TempDir;

constexpr uint64_t MiB = uint64_t{1} << 20;

struct PackFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> fixture(const std::string& name) {
    return testing::imageFixtures().read(name);
}

// The 8-bit RGBA pixels ImageMagick decodes from a fixture image.
std::vector<uint8_t> decodedPixels(const std::string& name) {
    return fixture(name + ".rgba");
}

std::string hashText(uint64_t hash) {
    return ReplacementDatabase::hashToString(hash);
}

json entry(uint64_t hash, const std::string& path, const std::string& operation) {
    return {{"path", path}, {"hashes", {{"lumarc", hashText(hash)}}}, {"operation", operation}};
}

PackFile database(json textures, json configuration = nullptr) {
    json root = {{"textures", std::move(textures)}};
    if (!configuration.is_null()) {
        root["configuration"] = std::move(configuration);
    }
    const std::string text = root.dump(4);
    return {"lumarc.json", {text.begin(), text.end()}};
}

// One record of the low-mip generator: an 8 x 8 RGBA8 image with two levels, level k holding the
// bytes r * 16 + k + 1 for the record's position r.
json lowMipRecord(const std::string& path) {
    return {{"version", 2}, {"width", 8},
            {"height", 8},  {"format", 28},
            {"path", path}, {"levels", {{{"size", 256}, {"pitch", 32}}, {{"size", 64}, {"pitch", 16}}}}};
}

PackFile lowMipCache(const json& records) {
    return {"lumarc-low-mip-cache.bin", testing::lowMipFile(records)};
}

class ReplacementLoadingGpuTest : public testing::TextureGpuTest {
protected:
    void SetUp() override {
        TextureGpuTest::SetUp();
        createDevice();
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
        directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct",
                                                      quarn::RenderCommandListType::DIRECT);
        copyWorker =
            std::make_unique<RenderWorker>(device.get(), "Texture Copy", quarn::RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 2, library.get());
        cache->setReplacementPoolMaxSize(512 * MiB);
    }

    void TearDown() override {
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        library.reset();
        TextureGpuTest::TearDown();
    }

    fs::path folderPack(const std::string& name, const std::vector<PackFile>& files) {
        const fs::path folder = packs / name;
        for (const PackFile& file : files) {
            fs::create_directories((folder / file.name).parent_path());
            zorvek::mods::testing::write_file(folder / file.name,
                                              std::string(file.bytes.begin(), file.bytes.end()));
        }
        fs::create_directories(folder);
        return folder;
    }

    // An archive written by Python's zipfile, its entries deflated.
    fs::path zipPack(const std::string& name, const std::vector<PackFile>& files) {
        json entries = json::array();
        for (const PackFile& file : files) {
            std::string hex;
            for (const uint8_t byte : file.bytes) {
                static const char digits[] = "0123456789abcdef";
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            entries.push_back({{"name", file.name}, {"hex", hex}, {"method", "deflate"}});
        }
        const fs::path archive = packs / (name + ".lmz");
        zorvek::mods::testing::make_zip(archive, {{"entries", entries}});
        return archive;
    }

    bool load(const std::vector<fs::path>& paths) {
        std::vector<ReplacementDirectory> list;
        for (const fs::path& path : paths) {
            list.emplace_back(path, "");
        }
        return cache->loadReplacementDirectories(list);
    }

    // A game texture cached without TMEM decoding, as the renderer front queues a known hash.
    void cacheTexture(uint64_t hash) {
        cache->queueGPUUploadTMEM(hash, frame, nullptr, 0, 8, 8, 0, TileDescriptor{}, false);
        cache->waitForGPUUploads();
    }

    // Returns once the upload thread has handled everything queued before: a batch taking an upload
    // takes the matches and results queued before it too.
    void settle() { cacheTexture(nextMarker++); }

    struct Lookup {
        bool replaced = false;
        std::array<float, 3> dimensions{};
        Texture* replacement = nullptr;
        bool tracked = false;
        bool shiftHalf = false;
    };
    Lookup lookup(uint64_t hash) {
        Lookup result;
        uint32_t slot;
        std::array<float, 2> scale;
        bool hasMipmaps;
        EXPECT_TRUE(cache->useTexture(hash, frame, slot, scale, result.dimensions, result.replaced,
                                      hasMipmaps, result.shiftHalf))
            << hash;
        std::lock_guard lock(cache->textureMapMutex);
        result.replacement = cache->textureMap.replacements[slot];
        result.tracked = cache->textureMap.replacementTracked[slot];
        return result;
    }

    // Waits for the upload thread to attach a replacement of the given width to the hash.
    Lookup waitForReplacementWidth(uint64_t hash, uint32_t width) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Lookup found = lookup(hash);
        while ((found.replacement == nullptr || found.replacement->width != width) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            settle();
            found = lookup(hash);
        }
        return found;
    }

    uint64_t streamLoadCount() {
        std::lock_guard lock(cache->statsMutex);
        return cache->streamLoadCount;
    }

    TempDir packs;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> directWorker, copyWorker;
    std::unique_ptr<TextureCache> cache;
    uint64_t frame = 1;
    uint64_t nextMarker = 0x7000;
};

// A cached texture and one uploaded later are replaced by a folder pack and by an archive pack; the
// streamed one shows its pack's low-mip version until the stream worker has read the full image.
TEST_F(ReplacementLoadingGpuTest, FolderAndArchivePacksReplaceCachedTextures) {
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "folder");
        // Each round its own game textures: a hash is cached once.
        const uint64_t stalled = archive ? 0xA2 : 0xA1, streamed = archive ? 0xB2 : 0xB1;
        const std::string streamedPath = "auto/" + hashText(streamed) + ".png";
        const std::vector<PackFile> files = {
            database({entry(stalled, "tex\\stalled.dds", "stall"), entry(streamed, "", "stream")}),
            {"tex/stalled.png", fixture("rgba_3x2.png")},
            {streamedPath, fixture("rgba_64x64.png")},
            lowMipCache(json::array({lowMipRecord(streamedPath)})),
        };
        const fs::path pack = archive ? zipPack("pack", files) : folderPack("pack", files);
        cacheTexture(stalled);
        ASSERT_TRUE(load({pack}));
        settle();

        const Lookup replaced = lookup(stalled);
        ASSERT_TRUE(replaced.replaced);
        EXPECT_EQ(replaced.dimensions, (std::array<float, 3>{3, 2, 1}));
        EXPECT_EQ(readBack(*replaced.replacement),
                  std::vector<std::vector<uint8_t>>{decodedPixels("rgba_3x2.png")});
        EXPECT_TRUE(cache->hasReplacementHash(stalled));

        {
            // The worker stops after reading the image, before it decodes it.
            std::unique_lock stats(cache->statsMutex);
            cacheTexture(streamed);
            const Lookup lowMip = lookup(streamed);
            ASSERT_TRUE(lowMip.replaced);
            EXPECT_EQ(lowMip.dimensions, (std::array<float, 3>{8, 8, 2}));
            EXPECT_FALSE(lowMip.tracked);
            EXPECT_EQ(readBack(*lowMip.replacement),
                      (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(256, 1),
                                                         std::vector<uint8_t>(64, 2)}));
        }
        const Lookup full = waitForReplacementWidth(streamed, 64);
        ASSERT_NE(full.replacement, nullptr);
        EXPECT_EQ(full.dimensions, (std::array<float, 3>{64, 64, 1}));
        EXPECT_TRUE(full.tracked);
        EXPECT_EQ(readBack(*full.replacement),
                  std::vector<std::vector<uint8_t>>{decodedPixels("rgba_64x64.png")});

        // Cleared: nothing is replaced from the next lookup on.
        cache->clearReplacementDirectories();
        EXPECT_FALSE(cache->hasReplacementHash(stalled));
        EXPECT_FALSE(lookup(stalled).replaced);
        EXPECT_FALSE(lookup(streamed).replaced);
        uint64_t used, cached, limit;
        cache->getReplacementPoolStats(used, cached, limit);
        EXPECT_EQ(std::tuple(used, cached, limit), std::tuple(0u, 0u, 512 * MiB));
        fs::remove_all(pack);
    }
    EXPECT_TRUE(validationMessages().empty());
}

// The later pack of the list wins for a hash both replace; without it, the earlier one does.
TEST_F(ReplacementLoadingGpuTest, TheLaterPackWinsAHashBothReplace) {
    const fs::path small =
        folderPack("small", {database({entry(0x51, "a.png", "stall")}), {"a.png", fixture("rgba_3x2.png")}});
    const fs::path large =
        zipPack("large", {database({entry(0x51, "b.png", "stall")}), {"b.png", fixture("rgba_64x64.png")}});
    const fs::path unrelated = folderPack(
        "unrelated", {database({entry(0x99, "c.png", "stall")}), {"c.png", fixture("rgb_17x5.png")}});
    cacheTexture(0x51);
    const std::vector<std::pair<std::vector<fs::path>, uint32_t>> cases = {
        {{small, large}, 64}, {{small}, 3}, {{large, small}, 3}, {{small, large, unrelated}, 64}};
    for (const auto& [list, width] : cases) {
        ASSERT_TRUE(load(list));
        settle();
        const Lookup found = lookup(0x51);
        ASSERT_NE(found.replacement, nullptr) << list.size();
        EXPECT_EQ(found.replacement->width, width) << list.size();
    }
}

// A version-4 pack knows a decoded TMEM texture by its version-4 hash, a version-5 pack by the cache's
// hash; a texture uploaded without TMEM decoding is known by the cache's hash in both; a version-6
// pack replaces nothing, yet its low-mip cache is read.
TEST_F(ReplacementLoadingGpuTest, EachPackIsAskedUnderItsHashVersion) {
    std::mt19937 random(3);
    std::vector<uint8_t> tmem(tmem_size);
    for (uint8_t& byte : tmem) {
        byte = static_cast<uint8_t>(random());
    }
    // An 8-bit palette texture: the versions differ in how they hash the palette.
    TileDescriptor tile{};
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 1;
    const uint64_t decoded5 = hashTMEM(tmem.data(), tile, 8, 8, 0x8000, 5);
    const uint64_t decoded4 = hashTMEM(tmem.data(), tile, 8, 8, 0x8000, 4);
    ASSERT_NE(decoded5, decoded4);
    const uint64_t raw4 = 0x44, raw5 = 0x55;

    const fs::path version4 =
        folderPack("v4", {database({entry(decoded4, "decoded.png", "stall"), entry(raw4, "raw.png", "stall")},
                                   {{"hashVersion", 4}}),
                          {"decoded.png", fixture("rgba_3x2.png")},
                          {"raw.png", fixture("rgb_17x5.png")}});
    const fs::path version5 =
        folderPack("v5", {database({entry(raw5, "raw.png", "stall"), entry(decoded4, "other.png", "stall")}),
                          {"raw.png", fixture("grey_9x7.png")},
                          {"other.png", fixture("rgba_64x64.png")}});
    const fs::path version6 =
        folderPack("v6", {database({entry(decoded5, "any.png", "stall"), entry(raw5, "any.png", "stall")},
                                   {{"hashVersion", 6}}),
                          {"any.png", fixture("rgba_64x64.png")},
                          lowMipCache(json::array({lowMipRecord("v6/low.png")}))});
    cache->queueGPUUploadTMEM(decoded5, frame, tmem.data(), int32_t(tmem.size()), 8, 8, 0x8000, tile, true);
    cacheTexture(raw4);
    cacheTexture(raw5);
    ASSERT_TRUE(load({version4, version5, version6}));
    settle();

    EXPECT_EQ(lookup(decoded5).dimensions, (std::array<float, 3>{3, 2, 1}));
    EXPECT_EQ(lookup(raw4).dimensions, (std::array<float, 3>{17, 5, 1}));
    EXPECT_EQ(lookup(raw5).dimensions, (std::array<float, 3>{9, 7, 1}));
    std::lock_guard lock(cache->textureMapMutex);
    const ReplacementMap& map = cache->textureMap.replacementMap;
    EXPECT_EQ(map.hashVersions, (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(map.directoryHashVersions, (std::vector<uint32_t>{4, 5, 0}));
    EXPECT_TRUE(map.resolvedPaths[2].empty());
    EXPECT_TRUE(map.lowMipTextures.contains("v6/low.png"));
}

// Only a list of exactly one folder is single-directory mode, whose database is kept for editing.
TEST_F(ReplacementLoadingGpuTest, OnlyOneFolderIsSingleDirectoryMode) {
    const std::vector<PackFile> files = {
        database({entry(0x61, "a.png", "stall")}, {{"defaultShift", "none"}}),
        {"a.png", fixture("rgba_3x2.png")}};
    const fs::path folder = folderPack("folder", files), other = folderPack("other", files);
    const fs::path archive = zipPack("archive", files);
    const std::vector<std::pair<std::vector<fs::path>, bool>> cases = {
        {{folder}, true}, {{archive}, false}, {{folder, other}, false}, {{}, false}};
    for (const auto& [list, single] : cases) {
        ASSERT_TRUE(load(list));
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.singleDirectory, single) << list.size();
        EXPECT_EQ(map.directories.size(), list.size());
        EXPECT_EQ(map.database.textures.size(), single ? 1u : 0u);
        EXPECT_EQ(map.database.configuration.defaultShift,
                  single ? ReplacementShift::None : ReplacementShift::Half);
    }
}

// An entry that cannot be opened fails the whole list with its message, and nothing is loaded; a bad
// database or low-mip cache costs only that pack what it would have given.
TEST_F(ReplacementLoadingGpuTest, EntriesThatCannotBeOpenedFailTheWholeList) {
    const fs::path good =
        folderPack("good", {database({entry(0x71, "a.png", "stall")}), {"a.png", fixture("rgba_3x2.png")}});
    const fs::path notAnArchive = packs / "broken.lmz";
    zorvek::mods::testing::write_file(notAnArchive, "not an archive");
    // Paths that cannot even be examined fail the list with their reason, not with an exception.
    const fs::path loop = packs / "loop";
    fs::create_symlink(loop, loop);
    const fs::path tooLong = packs / std::string(300, 'x');
    const std::vector<std::pair<std::vector<fs::path>, std::string>> failures = {
        {{good, packs / "missing"}, "Failed to identify what type of filesystem the path is.\n"},
        {{notAnArchive, good}, "Failed to load file system as a pack for replacements.\n"},
        {{good, loop}, loop.string() + ": Too many levels of symbolic links\n"},
        {{tooLong, good}, "Failed to identify what type of filesystem the path is.\n"},
    };
    for (const auto& [list, message] : failures) {
        ASSERT_TRUE(load({good}));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(load(list));
        const std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(output.find(message), std::string::npos) << output;
        EXPECT_FALSE(cache->hasReplacementHash(0x71));
        std::lock_guard lock(cache->textureMapMutex);
        EXPECT_TRUE(cache->textureMap.replacementMap.directories.empty());
        EXPECT_TRUE(cache->textureMap.replacementMap.fileSystems.empty());
    }

    const fs::path badDatabase = folderPack("bad-database", {{"lumarc.json", {'{', '"'}}});
    const fs::path badLowMip =
        folderPack("bad-low-mip", {{"lumarc-low-mip-cache.bin", {'L', 'O', 'M', 'X'}}});
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(load({good, badDatabase, badLowMip}));
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("JSON parsing error: "), std::string::npos) << output;
    EXPECT_NE(output.find("Failed to load low mip cache.\n"), std::string::npos) << output;
    EXPECT_TRUE(cache->hasReplacementHash(0x71));
}

// The stream workers have read every preloaded image when the load returns; the images stay in
// memory untracked, counted as used, and cached textures take them untracked.
TEST_F(ReplacementLoadingGpuTest, LoadingWaitsForThePreloadedImages) {
    std::vector<PackFile> files = {
        database({entry(0x81, "p0.png", "auto"), entry(0x82, "p1.png", "auto"),
                  entry(0x83, "p2.png", "preload"), entry(0x84, "s.png", "stream")},
                 {{"defaultOperation", "preload"}})};
    for (const char* name : {"p0.png", "p1.png", "p2.png", "s.png"}) {
        files.push_back({name, fixture("rgba_64x64.png")});
    }
    const fs::path pack = folderPack("preloads", files);
    cacheTexture(0x81);
    ASSERT_TRUE(load({pack}));
    EXPECT_EQ(streamLoadCount(), 3u);
    settle();

    const Lookup found = lookup(0x81);
    ASSERT_NE(found.replacement, nullptr);
    EXPECT_FALSE(found.tracked);
    std::lock_guard lock(cache->textureMapMutex);
    const ReplacementMap& map = cache->textureMap.replacementMap;
    EXPECT_EQ(map.loadedTextures.size(), 3u);
    EXPECT_TRUE(map.loadedByTexture.empty());
    EXPECT_EQ(map.usedBytes, 3 * found.replacement->memorySize);
    EXPECT_EQ(map.cachedBytes, map.usedBytes);
}

// With the pool held to nothing, a streamed image goes once no slot shows it, and is streamed again
// when a texture needs it again. A file gone since the load is attempted and counted, and gives nothing.
TEST_F(ReplacementLoadingGpuTest, AnEvictedImageIsStreamedAgainWhenNeeded) {
    const fs::path pack =
        folderPack("pool", {database({entry(0x91, "s.png", "stream"), entry(0x92, "gone.png", "stream")}),
                            {"s.png", fixture("rgba_64x64.png")},
                            {"gone.png", fixture("rgba_3x2.png")}});
    cache->setReplacementPoolMaxSize(0);
    ASSERT_TRUE(load({pack}));
    fs::remove(pack / "gone.png");
    cacheTexture(0x91);
    ASSERT_EQ(waitForReplacementWidth(0x91, 64).dimensions, (std::array<float, 3>{64, 64, 1}));
    EXPECT_EQ(streamLoadCount(), 1u);

    // The texture leaves the cache; its image leaves the pool at the end of the next batch.
    std::vector<uint64_t> evicted;
    frame += 200;
    ASSERT_TRUE(cache->evict(frame, evicted));
    settle();
    {
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.getLoadedTexture(0, "s.png"), nullptr);
        EXPECT_FALSE(map.requestedPaths[0].contains("s.png"));
        EXPECT_EQ(map.cachedBytes, 0u);
    }
    cacheTexture(0x91);
    EXPECT_EQ(waitForReplacementWidth(0x91, 64).dimensions, (std::array<float, 3>{64, 64, 1}));
    EXPECT_EQ(streamLoadCount(), 2u);

    cacheTexture(0x92);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (streamLoadCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cache->waitForStreamWorkers(false);
    settle();
    EXPECT_FALSE(lookup(0x92).replaced);
    EXPECT_EQ(streamLoadCount(), 3u);
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_TRUE(cache->textureMap.replacementMap.requestedPaths[0].contains("gone.png"));
}

// Packs cleared and loaded again while a thread keeps uploading textures whose images stream or are
// read by the upload thread itself: nothing of a dropped load reaches a cached texture, and the last
// load replaces every texture.
TEST_F(ReplacementLoadingGpuTest, PacksClearWhileImagesStream) {
    constexpr uint64_t Textures = 48;
    json entries = json::array();
    std::vector<PackFile> files;
    for (uint64_t i = 0; i < Textures; ++i) {
        const std::string name = "i" + std::to_string(i) + ".png";
        entries.push_back(entry(0x1000 + i, name, i % 3 == 0 ? "stall" : "stream"));
        files.push_back({name, fixture(i % 2 == 0 ? "rgba_3x2.png" : "rgba_64x64.png")});
    }
    files.push_back(database(entries));
    const fs::path folder = folderPack("many", files);
    const fs::path archive = zipPack("many", files);

    // The textures arrive one by one while the packs come and go.
    std::thread uploader([&] {
        for (uint64_t i = 0; i < Textures; ++i) {
            cache->queueGPUUploadTMEM(0x1000 + i, frame, nullptr, 0, 8, 8, 0, TileDescriptor{}, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(load({round % 2 == 0 ? folder : archive}));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        cache->clearReplacementDirectories();
        EXPECT_FALSE(cache->hasReplacementHash(0x1000));
    }
    uploader.join();
    settle();
    {
        std::lock_guard lock(cache->textureMapMutex);
        for (Texture* replacement : cache->textureMap.replacements) {
            EXPECT_EQ(replacement, nullptr);
        }
    }
    ASSERT_TRUE(load({archive}));
    const auto replacementWidths = [&] {
        std::vector<uint32_t> widths;
        std::lock_guard lock(cache->textureMapMutex);
        for (uint64_t i = 0; i < Textures; ++i) {
            const uint32_t* slot = cache->textureMap.hashMap.find(0x1000 + i);
            const Texture* replacement = slot != nullptr ? cache->textureMap.replacements[*slot] : nullptr;
            widths.push_back(replacement != nullptr ? replacement->width : 0);
        }
        return widths;
    };
    std::vector<uint32_t> expected;
    for (uint64_t i = 0; i < Textures; ++i) {
        expected.push_back(i % 2 == 0 ? 3 : 64);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (replacementWidths() != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        settle();
    }
    EXPECT_EQ(replacementWidths(), expected);
    EXPECT_TRUE(validationMessages().empty());
}

// The database entries of the folder's saved "lumarc.json" as Python's json module reads them:
// [path, lumarc hash, operation or null, shift or null] each.
json savedEntries(const fs::path& file) {
    std::string output;
    EXPECT_EQ(zorvek::mods::testing::run(
                  {"python3", "-c",
                   "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
                   "print(json.dumps([[t['path'], t['hashes']['lumarc'], t.get('operation'), t.get('shift')] "
                   "for t in d['textures']]))",
                   file.string()},
                  &output),
              0);
    return json::parse(output, nullptr, false);
}

// Images of the folder replace textures one by one: a path written with "\" is read with "/", an entry
// of the same hash is replaced in place, an image already loaded for another hash is not decoded
// again. Paths that leave the folder, files that are missing or no image, and packs that are not one
// folder change nothing.
TEST_F(ReplacementLoadingGpuTest, AddReplacementReplacesOneTextureOfTheFolder) {
    const fs::path folder = folderPack("edit", {database({entry(0xE1, "old.png", "stall")}),
                                                {"old.png", fixture("rgb_17x5.png")},
                                                {"tex/new.png", fixture("rgba_3x2.png")},
                                                {"notes.png", {'n', 'o', 't', 'e'}}});
    folderPack("outside", {{"x.png", fixture("rgba_64x64.png")}});
    cacheTexture(0xE1);
    cacheTexture(0xE2);
    ASSERT_TRUE(load({folder}));
    settle();
    ASSERT_EQ(lookup(0xE1).dimensions, (std::array<float, 3>{17, 5, 1}));

    ASSERT_TRUE(cache->addReplacement(0xE2, "tex\\new.png", ReplacementShift::Auto));
    settle();
    const Lookup added = lookup(0xE2);
    ASSERT_TRUE(added.replaced);
    EXPECT_EQ(readBack(*added.replacement), std::vector<std::vector<uint8_t>>{decodedPixels("rgba_3x2.png")});
    EXPECT_TRUE(added.tracked);
    EXPECT_TRUE(added.shiftHalf); // the default shift of the database

    // The same image for the entry of another hash: the entry changes in place, the texture is shared.
    ASSERT_TRUE(cache->addReplacement(0xE1, "tex/new.png", ReplacementShift::None));
    settle();
    const Lookup reused = lookup(0xE1);
    EXPECT_EQ(reused.replacement, added.replacement);
    EXPECT_FALSE(reused.shiftHalf);
    {
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.loadedTextures.size(), 2u); // old.png and tex/new.png
        const std::vector<ReplacementTexture> expected = {
            {"tex/new", {hashText(0xE1), ""}, ReplacementOperation::Auto, ReplacementShift::None},
            {"tex/new", {hashText(0xE2), ""}, ReplacementOperation::Auto, ReplacementShift::Auto}};
        EXPECT_EQ(map.database.textures, expected);
    }

    const std::string outside = (packs / "outside" / "x.png").string();
    for (const std::string path : {"../outside/x.png", "..\\outside\\x.png", "tex/../../outside/x.png",
                                   outside.c_str(), "missing.png", "notes.png", ""}) {
        EXPECT_FALSE(cache->addReplacement(0xE4, path, ReplacementShift::Auto)) << path;
    }
    settle();
    EXPECT_FALSE(cache->hasReplacementHash(0xE4));
    {
        std::lock_guard lock(cache->textureMapMutex);
        EXPECT_EQ(cache->textureMap.replacementMap.database.textures.size(), 2u);
    }

    for (const std::vector<fs::path>& list :
         {std::vector<fs::path>{zipPack("archive", {{"a.png", fixture("rgba_3x2.png")}})},
          std::vector<fs::path>{folder, packs / "outside"}}) {
        ASSERT_TRUE(load(list));
        EXPECT_FALSE(cache->addReplacement(0xE4, "a.png", ReplacementShift::Auto));
        EXPECT_FALSE(cache->saveReplacementDatabase());
    }
    EXPECT_TRUE(validationMessages().empty());
}

// A folder without a database: an image added before its texture is cached is found when it is. The
// first save creates "lumarc.json" and no ".old"; the second keeps the first as ".old". Both are read
// by Python's json module.
TEST_F(ReplacementLoadingGpuTest, SavingTwiceKeepsTheFirstSaveAsOld) {
    const fs::path folder =
        folderPack("save", {{"a.png", fixture("rgba_3x2.png")}, {"b.png", fixture("rgba_64x64.png")}});
    ASSERT_TRUE(load({folder}));
    ASSERT_TRUE(cache->addReplacement(0xF1, "a.png", ReplacementShift::Auto));
    cacheTexture(0xF1);
    settle();
    EXPECT_EQ(lookup(0xF1).dimensions, (std::array<float, 3>{3, 2, 1}));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_FALSE(fs::exists(folder / "lumarc.json.old"));
    EXPECT_FALSE(fs::exists(folder / "lumarc.json.new"));
    const json first = json::array({{"a", hashText(0xF1), nullptr, nullptr}});
    EXPECT_EQ(savedEntries(folder / "lumarc.json"), first);

    ASSERT_TRUE(cache->addReplacement(0xF2, "b.png", ReplacementShift::None));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_EQ(savedEntries(folder / "lumarc.json.old"), first);
    EXPECT_EQ(savedEntries(folder / "lumarc.json"),
              json::array({{"a", hashText(0xF1), nullptr, nullptr}, {"b", hashText(0xF2), nullptr, "none"}}));

    // Loaded again, the saved database replaces both textures (streamed, the database's default).
    cacheTexture(0xF2);
    ASSERT_TRUE(load({folder}));
    EXPECT_EQ(waitForReplacementWidth(0xF1, 3).dimensions, (std::array<float, 3>{3, 2, 1}));
    EXPECT_EQ(waitForReplacementWidth(0xF2, 64).dimensions, (std::array<float, 3>{64, 64, 1}));
}

// A folder whose "lumarc.json" did not become its database (of an unknown hash version, or unreadable)
// can still be edited, but its file is never saved over: the save fails and leaves it as it was.
TEST_F(ReplacementLoadingGpuTest, ADatabaseThatWasNotReadIsNeverSavedOver) {
    const std::pair<const char*, std::string> cases[] = {
        {"newer hash version", R"({"configuration": {"hashVersion": 6}, "textures": []})"},
        {"hash version 0", R"({"configuration": {"hashVersion": 0}, "textures": []})"},
        {"not JSON", R"({"textures": [)"},
        {"a number outside u32", R"({"configuration": {"hashVersion": 4294967301}, "textures": []})"},
    };
    for (const auto& [name, text] : cases) {
        const fs::path folder =
            folderPack(std::string("unread ") + name,
                       {{"lumarc.json", {text.begin(), text.end()}}, {"a.png", fixture("rgba_3x2.png")}});
        ASSERT_TRUE(load({folder})) << name;
        EXPECT_TRUE(cache->addReplacement(0xC1, "a.png", ReplacementShift::Auto)) << name;
        EXPECT_FALSE(cache->saveReplacementDatabase()) << name;
        EXPECT_EQ(zorvek::mods::testing::read_file(folder / "lumarc.json"), text) << name;
        EXPECT_FALSE(fs::exists(folder / "lumarc.json.new")) << name;
        EXPECT_FALSE(fs::exists(folder / "lumarc.json.old")) << name;
    }
}

// Pruning keeps every entry with an explicit path, found or not, and the automatic ones that found a
// file; the defaults and single entries change the shift the cached texture is drawn with.
TEST_F(ReplacementLoadingGpuTest, PruningAndShiftsOfTheFolder) {
    const fs::path folder =
        folderPack("prune", {database({entry(0xD1, "missing.png", "stall"), entry(0xD2, "", "stall"),
                                       entry(0xD3, "", "stall"), entry(0xD4, "a.png", "stall")}),
                             {hashText(0xD2) + ".png", fixture("rgba_3x2.png")},
                             {"a.png", fixture("rgba_3x2.png")}});
    cacheTexture(0xD2);
    ASSERT_TRUE(load({folder}));
    settle();
    ASSERT_TRUE(lookup(0xD2).shiftHalf);

    cache->setReplacementDefaultShift(ReplacementShift::None);
    settle();
    EXPECT_FALSE(lookup(0xD2).shiftHalf);
    cache->setReplacementShift(0xD2, ReplacementShift::Half);
    settle();
    EXPECT_TRUE(lookup(0xD2).shiftHalf);
    // An entry that found no file: the database alone changes.
    cache->setReplacementShift(0xD3, ReplacementShift::Half);
    cache->setReplacementOperation(0xD9, ReplacementOperation::Preload); // no entry: nothing
    {
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.database.getReplacement(0xD3).shift, ReplacementShift::Half);
        EXPECT_FALSE(map.resolvedPaths[0].contains(0xD3));
        EXPECT_EQ(map.database.textures.size(), 4u);
    }

    cache->removeUnusedEntriesFromDatabase();
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_EQ(savedEntries(folder / "lumarc.json"),
              json::array({{"missing.png", hashText(0xD1), "stall", nullptr},
                           {"", hashText(0xD2), "stall", "half"},
                           {"a.png", hashText(0xD4), "stall", nullptr}}));
    // The hash map follows the pruned list.
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_EQ(cache->textureMap.replacementMap.database.getReplacement(0xD4).path, "a.png");
}

} // namespace
} // namespace Lumarc
