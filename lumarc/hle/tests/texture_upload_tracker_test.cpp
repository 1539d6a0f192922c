// The upload tracker's hashes and queued uploads, and the front's texture processing, which replays
// each draw call's loads into TMEM and hashes and queues the textures of its tiles.
#include "lumarc/state.hpp"
#include "lumarc/texture_upload_tracker.hpp"
#include "lumarc/tmem_hash.hpp"
#include "support/textured_scene.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Lumarc {
namespace {

using testing::TexturedScene;

class RecordingQueue : public TextureUploadQueue {
public:
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& loadTile,
                            bool decodeTMEM) override {
        TextureUpload upload{hash, creationFrame, width, height, tlut, loadTile, {}, decodeTMEM};
        if (bytes != nullptr && byteCount > 0) {
            upload.bytes.assign(bytes, bytes + byteCount);
        }
        uploads.push_back(std::move(upload));
    }
    void waitForGPUUploads() override {}

    std::vector<TextureUpload> uploads;
};

class TextureUploadTrackerTest : public ::testing::Test {
protected:
    TextureUploadTrackerTest() : state(nullptr, &miInterrupt, {}) {
        for (uint32_t i = 0; i < tmem_size; i++) {
            state.rdp->tmem[i] = static_cast<uint8_t>(i * 13 + 5);
        }
    }

    uint32_t miInterrupt = 0;
    State state;
    RecordingQueue queue;
    TextureUploadTracker tracker;
};

TEST_F(TextureUploadTrackerTest, KnownHashesQueueOnceUntilEvicted) {
    tracker.uploadKnownHash(state, queue, 7, 32, 16, 0x1234);
    tracker.uploadKnownHash(state, queue, 8, 32, 16, 0x1234);
    ASSERT_EQ(queue.uploads.size(), 1u);
    const TextureUpload& upload = queue.uploads[0];
    EXPECT_EQ(upload.hash, 0x1234u);
    EXPECT_EQ(upload.creationFrame, 7u);
    EXPECT_EQ(upload.width, 32u);
    EXPECT_EQ(upload.height, 16u);
    EXPECT_EQ(upload.tlut, 0u);
    EXPECT_TRUE(upload.bytes.empty());
    EXPECT_FALSE(upload.decodeTMEM);

    tracker.removeHashes({0x1234, 0x9999});
    tracker.uploadKnownHash(state, queue, 9, 32, 16, 0x1234);
    ASSERT_EQ(queue.uploads.size(), 2u);
    EXPECT_EQ(queue.uploads[1].creationFrame, 9u);
}

TEST_F(TextureUploadTrackerTest, TMEMLoadsQueueAllOfTMEMForDecoding) {
    TileDescriptor tile{};
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 4;
    tile.tmem = 8;
    const uint64_t hash = tracker.hashAndUploadTMEM(state, tile, queue, 3, 32, 8, 0x8000);
    EXPECT_EQ(hash, hashTMEM(state.rdp->tmem, tile, 32, 8, 0x8000, 5));
    EXPECT_EQ(tracker.hashAndUploadTMEM(state, tile, queue, 4, 32, 8, 0x8000), hash);
    ASSERT_EQ(queue.uploads.size(), 1u);
    const TextureUpload& upload = queue.uploads[0];
    EXPECT_EQ(upload.tlut, 0x8000u);
    EXPECT_EQ(upload.loadTile.tmem, 8);
    EXPECT_TRUE(upload.decodeTMEM);
    ASSERT_EQ(upload.bytes.size(), tmem_size);
    EXPECT_EQ(0, memcmp(upload.bytes.data(), state.rdp->tmem, tmem_size));
}

// The XXH3-64 that xxhsum prints for the given bytes.
std::string xxhsumOf(const std::vector<uint8_t>& bytes) {
    char path[] = "/tmp/lumarc_region_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const std::string command = std::string("xxhsum -H3 ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    char line[256] = {};
    EXPECT_NE(fgets(line, sizeof(line), pipe), nullptr) << command;
    pclose(pipe);
    unlink(path);
    // "XXH3 (<path>) = <16 hex digits>"
    const std::string text(line);
    const size_t equals = text.rfind("= ");
    return equals == std::string::npos ? text : text.substr(equals + 2, 16);
}

TEST_F(TextureUploadTrackerTest, RegionHashesEqualXxhsumOfTheRegionAndItsPlace) {
    struct Region {
        uint16_t start, count;
        uint32_t inside; // bytes of TMEM the region covers
    };
    // The whole TMEM, a palette, and the 4-bit palette 15 whose 256 bytes pass the end of TMEM.
    for (const Region region : {Region{0, 4096, 4096}, Region{2048, 512, 512}, Region{3968, 256, 128}}) {
        std::vector<uint8_t> bytes(state.rdp->tmem + region.start,
                                   state.rdp->tmem + region.start + region.inside);
        for (const uint16_t value : {region.start, region.count}) {
            bytes.push_back(static_cast<uint8_t>(value));
            bytes.push_back(static_cast<uint8_t>(value >> 8));
        }
        const uint64_t hash = tracker.hashAndUploadRegion(state, TileDescriptor{}, queue, 1, region.start,
                                                          region.count, 0, 0, 0);
        char hex[17];
        snprintf(hex, sizeof(hex), "%016" PRIx64, hash);
        EXPECT_EQ(hex, xxhsumOf(bytes)) << region.start << " + " << region.count;
    }
    ASSERT_EQ(queue.uploads.size(), 3u);
    for (const TextureUpload& upload : queue.uploads) {
        EXPECT_EQ(upload.bytes.size(), tmem_size);
        EXPECT_FALSE(upload.decodeTMEM);
        EXPECT_EQ(upload.tlut, 0u);
    }
}

// Each draw call's texture is hashed from TMEM as its own loads left it, not as the frame's last
// load did; a texture seen again (here after reloading the first image) is not queued again.
TEST(TextureProcessing, LoadsReplayBeforeEachDrawCallAndEachTextureQueuesOnce) {
    TexturedScene textured;
    textured.draw(0).draw(1).draw(0).walk();
    RecordingQueue queue;
    textured.process(&queue);
    ASSERT_EQ(textured.tiles().size(), 3u);
    EXPECT_EQ(textured.loadCursor, 3u);
    EXPECT_EQ(textured.tileCursor, 3u);

    ASSERT_EQ(queue.uploads.size(), 2u);
    for (uint32_t image = 0; image < 2; image++) {
        const TextureUpload& upload = queue.uploads[image];
        const DrawCallTile& tile = textured.tiles()[image];
        SCOPED_TRACE(image);
        ASSERT_EQ(upload.bytes.size(), tmem_size);
        EXPECT_EQ(std::vector<uint8_t>(upload.bytes.begin(), upload.bytes.begin() + 64),
                  textured.firstRow(image));
        EXPECT_EQ(upload.hash, hashTMEM(upload.bytes.data(), tile.descriptor, 32, 32, 0, tmem_hash_version));
        EXPECT_EQ(tile.hash, upload.hash);
        EXPECT_EQ(upload.creationFrame, 9u);
        EXPECT_EQ(upload.width, 32u);
        EXPECT_EQ(upload.height, 32u);
        EXPECT_EQ(upload.loadTile.line, 8);
        EXPECT_TRUE(upload.decodeTMEM);
        EXPECT_EQ(tile.textureFlags, 0);
    }
    EXPECT_NE(textured.tiles()[0].hash, textured.tiles()[1].hash);
    EXPECT_EQ(textured.tiles()[2].hash, textured.tiles()[0].hash);
    EXPECT_EQ(textured.scene.state().rdp->loadsByTMEM[0].texture.address, TexturedScene::images);

    // The next frame finds the hashes queued; one the cache evicted is queued again.
    State& state = textured.scene.state();
    state.textureUploadTracker.removeHashes({textured.tiles()[1].hash});
    TexturedScene next;
    next.draw(0).draw(1).walk();
    next.scene.state().textureUploadTracker = state.textureUploadTracker;
    next.process(&queue);
    ASSERT_EQ(queue.uploads.size(), 3u);
    EXPECT_EQ(queue.uploads[2].hash, textured.tiles()[1].hash);
}

// A tile sampling past TMEM's end is hashed and queued as the whole TMEM, undecoded; a tile with a
// replacement hash queues that hash without bytes; an invalid tile and a state without a queue
// hash nothing, though the loads are still replayed.
TEST(TextureProcessing, OverflowingReplacedInvalidAndUnqueuedTiles) {
    TexturedScene textured;
    textured.draw(0);
    // No mask: the tile clamps to its 128 rows of 64 bytes, more than TMEM holds.
    textured.scene("G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}})(
        "G_SETTILESIZE", {{"tile", 0}, {"lrs", 31 * 4}, {"lrt", 127 * 4}});
    textured.draw(1);
    textured.scene("G_SETTILE", {{"siz", 2}, {"line", 0}, {"tile", 0}});
    textured.draw(0).walk();
    ASSERT_EQ(textured.tiles().size(), 3u);
    textured.tiles()[0].hash = 0xABC; // as a replaced image's tile carries it
    RecordingQueue queue;
    textured.process(&queue);

    ASSERT_EQ(queue.uploads.size(), 2u);
    EXPECT_EQ(queue.uploads[0].hash, 0xABCu);
    EXPECT_TRUE(queue.uploads[0].bytes.empty());
    EXPECT_FALSE(queue.uploads[0].decodeTMEM);
    const TextureUpload& whole = queue.uploads[1];
    const DrawCallTile& overflowing = textured.tiles()[1];
    EXPECT_EQ(overflowing.tmemOverflow, 1);
    EXPECT_EQ(overflowing.textureFlags, 1);
    ASSERT_EQ(whole.bytes.size(), tmem_size);
    EXPECT_EQ(std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + 64), textured.firstRow(1));
    EXPECT_EQ(whole.hash, hashTMEMRegion(whole.bytes.data(), 0, tmem_size));
    EXPECT_EQ(overflowing.hash, whole.hash);
    EXPECT_EQ(whole.width, 32u);
    EXPECT_EQ(whole.height, 128u);
    EXPECT_FALSE(whole.decodeTMEM);
    EXPECT_EQ(textured.tiles()[2].valid, 0);
    EXPECT_EQ(textured.tiles()[2].hash, 0u);
    EXPECT_EQ(textured.loadCursor, 3u);

    TexturedScene unqueued;
    unqueued.draw(1).walk();
    unqueued.process(nullptr);
    EXPECT_EQ(unqueued.tiles()[0].hash, 0u);
    const uint8_t* tmem = unqueued.scene.state().rdp->tmem;
    EXPECT_EQ(std::vector<uint8_t>(tmem, tmem + 64), unqueued.firstRow(1));
}

class DumpFolder {
public:
    DumpFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumarc-tracker-dump-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~DumpFolder() { std::filesystem::remove_all(path); }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    std::filesystem::path path;
};

// While dumping, the texture processing writes each texture's files once: its TMEM, the guest bytes
// its block load of 1024 16-bit texels read (2048), and the descriptions. Seen again it writes
// nothing, even with its files gone, until dumping starts again.
TEST(TextureProcessing, DumpingWritesEachTextureOnceUntilItStartsAgain) {
    DumpFolder folder;
    TexturedScene textured;
    textured.draw(0).draw(1).draw(0).walk();
    State& state = textured.scene.state();
    state.textureDumpFolder = folder.path;
    RecordingQueue queue;
    textured.process(&queue);

    std::vector<std::string> expected;
    for (uint32_t image = 0; image < 2; image++) {
        char base[32];
        snprintf(base, sizeof base, "%016" PRIx64 ".v5", textured.tiles()[image].hash);
        for (const char* ending : {".rice.json", ".rice.rdram", ".tile.json", ".tmem"}) {
            expected.push_back(base + std::string(ending));
        }
        SCOPED_TRACE(image);
        // The guest block as the runtime keeps it, from the image's address.
        const uint8_t* block = state.rdram + TexturedScene::images + image * TexturedScene::image_bytes;
        EXPECT_EQ(folder.read(base + std::string(".rice.rdram")),
                  std::string(reinterpret_cast<const char*>(block), 2048));
        EXPECT_EQ(folder.read(base + std::string(".tmem")),
                  std::string(reinterpret_cast<const char*>(queue.uploads[image].bytes.data()), tmem_size));
        EXPECT_NE(folder.read(base + std::string(".rice.json")).find("\"type\": \"Block\""),
                  std::string::npos);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);

    // The next frame: nothing is written again.
    std::filesystem::remove_all(folder.path);
    std::filesystem::create_directory(folder.path);
    TexturedScene next;
    next.draw(0).walk();
    next.scene.state().textureUploadTracker = state.textureUploadTracker;
    next.scene.state().textureDumpFolder = folder.path;
    next.process(&queue);
    EXPECT_TRUE(folder.names().empty());
    // Dumping started again.
    TexturedScene again;
    again.draw(0).walk();
    again.scene.state().textureUploadTracker = state.textureUploadTracker;
    again.scene.state().textureUploadTracker.dumpedHashes.clear();
    again.scene.state().textureDumpFolder = folder.path;
    again.process(&queue);
    EXPECT_EQ(folder.names().size(), 4u);
    // Off again: nothing.
    std::filesystem::remove_all(folder.path);
    std::filesystem::create_directory(folder.path);
    TexturedScene off;
    off.draw(1).walk();
    off.process(&queue);
    EXPECT_TRUE(folder.names().empty());
}

// A region hash is dumped only as a texture of 1 to 4096 texels each way, with the tile it was given.
TEST_F(TextureUploadTrackerTest, RegionsDumpOnlyWithATextureSize) {
    DumpFolder folder;
    state.textureDumpFolder = folder.path;
    TileDescriptor tile{};
    tile.siz = 2;
    tile.line = 2;
    for (const auto& [width, height] :
         std::vector<std::pair<uint16_t, uint16_t>>{{0, 8}, {8, 0}, {4097, 8}}) {
        tracker.hashAndUploadRegion(state, tile, queue, 1, 0, 4096, width, height, 0);
        tracker.hashAndUploadRegion(state, tile, queue, 1, 2048, 512, width, height, 0);
    }
    EXPECT_TRUE(folder.names().empty());
    const uint64_t hash = tracker.hashAndUploadRegion(state, tile, queue, 1, 0, 4096, 4096, 1, 0x8000);
    char base[32];
    snprintf(base, sizeof base, "%016" PRIx64 ".v5", hash);
    EXPECT_NE(folder.read(base + std::string(".tile.json")).find("\"tlut\": \"RGBA16\""), std::string::npos);
    EXPECT_NE(folder.read(base + std::string(".tile.json")).find("\"line\": 2"), std::string::npos);
}

} // namespace
} // namespace Lumarc
