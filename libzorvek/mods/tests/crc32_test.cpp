/*
 * Compares crc32 with zlib's over many start offsets and lengths, then checks that a sum carried
 * from piece to piece equals the one taken in a single pass.
 */
#include "zorvek/mods/crc32.hpp"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

using zorvek::mods::crc32;

// The leading :: picks zlib's function, as the plain name here means the one under test.
uint32_t zlib_crc(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
}

TEST(Crc32, MatchesZlibOnEveryLengthAndAlignment) {
    // A fixed seed keeps the data the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> data(4096 + 64);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(random());
    }
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t size = 0; size <= 600; ++size) {
            ASSERT_EQ(crc32(0, data.data() + offset, size), zlib_crc(data.data() + offset, size))
                << "offset " << offset << " size " << size;
        }
    }
    EXPECT_EQ(crc32(0, data.data(), 4096), zlib_crc(data.data(), 4096));
}

TEST(Crc32, ContinuesAcrossPiecesAndOnEdgeValues) {
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        std::vector<uint8_t> data(100000, fill);
        const uint32_t whole = zlib_crc(data.data(), data.size());
        uint32_t running = 0;
        for (size_t at = 0; at < data.size();) {
            // Pieces grow as 1, 2, 4, 8 and so on, then vary up to 977 bytes; the minimum cuts the
            // last one to fit.
            const size_t n = std::min<size_t>(data.size() - at, 1 + at % 977);
            running = crc32(running, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(running, whole);
    }
    // The well-known check input of CRC-32 and its result.
    const char* check = "123456789";
    EXPECT_EQ(crc32(0, reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

} // namespace
