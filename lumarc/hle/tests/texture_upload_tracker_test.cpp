#include "lumarc/state.hpp"
#include "lumarc/texture_upload_tracker.hpp"
#include "lumarc/tmem_hash.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Lumarc {
namespace {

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

} // namespace
} // namespace Lumarc
