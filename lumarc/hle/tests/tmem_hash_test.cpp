/*
 * Checks the TMEM hash in three ways: against stored results for versions 1 to 5, against XXH3-64
 * over bytes gathered by hand, and with tiles whose addresses run past TMEM. The stored cases give
 * only a fill and a seed, from which `makeTMEM` rebuilds the 4096 bytes through `SplitMix64`. The
 * generator and the order in which its numbers are drawn must therefore stay exactly as they are,
 * or the stored hashes no longer apply.
 */
#include "lumarc/tmem_hash.hpp"

#include <array>
#include <cinttypes>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <xxhash.h>

namespace Lumarc {
namespace {

// The TMEM generator of tools/tmem_hash_reference.py.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // The additions and multiplications are meant to wrap at 64 bits, which unsigned
        // arithmetic guarantees.
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t state_;
};

// Fills all of TMEM with random bytes, then for fills other than "random" rewrites the lower 2048
// bytes from a short list of values. The upper half, where palettes lie, stays random. With
// "bytes:1,2" each lower byte becomes 1 or 2, so a texture names few palette entries.
std::vector<uint8_t> makeTMEM(const std::string& fill, uint64_t seed) {
    SplitMix64 numbers(seed);
    std::vector<uint8_t> tmem(tmem_size);
    for (uint8_t& byte : tmem) {
        // Draws a whole 64-bit number for each byte and keeps its low 8 bits. Splitting one number
        // into eight bytes would change the contents and all later draws.
        byte = static_cast<uint8_t>(numbers.next());
    }
    if (fill == "random") {
        return tmem;
    }
    const size_t colon = fill.find(':');
    const std::string kind = fill.substr(0, colon);
    std::vector<uint64_t> values;
    std::stringstream list(fill.substr(colon + 1));
    for (std::string value; std::getline(list, value, ',');) {
        values.push_back(std::stoul(value));
    }
    for (size_t i = 0; i < 2048; i++) {
        if (kind == "bytes") {
            tmem[i] = static_cast<uint8_t>(values[numbers.next() % values.size()]);
        } else {
            // High and low halves are drawn in separate statements because C++ doesn't fix the
            // order of two calls within one `|` expression, and swapping them would change the
            // byte.
            const uint64_t high = values[numbers.next() % values.size()];
            const uint64_t low = values[numbers.next() % values.size()];
            tmem[i] = static_cast<uint8_t>((high << 4) | low);
        }
    }
    return tmem;
}

TEST(TMEMHash, EqualsTheReferenceOnTheFrozenCases) {
    std::ifstream file(LUMARC_TMEM_HASH_CASES);
    ASSERT_TRUE(file) << LUMARC_TMEM_HASH_CASES;
    size_t cases = 0;
    for (std::string text; std::getline(file, text);) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream line(text);
        std::string fill;
        uint64_t seed;
        unsigned fmt, siz, lineWords, tmemWords, palette, width, height, tlut;
        // The five expected hashes follow these fields on the same line and are read one by one
        // below, so the versions must run upwards from 1.
        line >> fill >> seed >> fmt >> siz >> lineWords >> tmemWords >> palette >> width >> height >> tlut;
        const std::vector<uint8_t> tmem = makeTMEM(fill, seed);
        TileDescriptor tile{};
        tile.fmt = static_cast<uint8_t>(fmt);
        tile.siz = static_cast<uint8_t>(siz);
        tile.line = static_cast<uint16_t>(lineWords);
        tile.tmem = static_cast<uint16_t>(tmemWords);
        tile.palette = static_cast<uint8_t>(palette);
        for (uint32_t version = 1; version <= 5; version++) {
            std::string expected;
            line >> expected;
            char actual[17];
            snprintf(actual, sizeof(actual), "%016" PRIx64,
                     hashTMEM(tmem.data(), tile, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                              tlut, version));
            EXPECT_EQ(actual, expected) << "version " << version << " of: " << text;
        }
        cases++;
    }
    // Keeps an empty or truncated case file from passing with little or nothing compared.
    EXPECT_GT(cases, 300u);
}

// The bytes some tiles must feed, spelled out piece by piece.
struct Piece {
    uint32_t address;
    uint32_t count;
};

struct FedCase {
    const char* name;
    uint8_t fmt, siz;
    uint16_t line, width, height;
    uint8_t palette;
    uint32_t tlut, version;
    std::vector<Piece> pieces; // texels and palette; the parameters follow
};

TEST(TMEMHash, FeedsTheDocumentedPieces) {
    std::array<uint8_t, tmem_size> tmem;
    for (uint32_t i = 0; i < tmem_size; i++) {
        tmem[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    // A 4-bit texture naming palette entries 0 and 3 only.
    tmem[0] = 0x03;
    // The two bytes hold the texels 0, 3, 3, 0. Palette 2 starts at 2048 + 2 x 128 = 2048 + 256,
    // and entry 3 lies 3 x 8 = 24 bytes further on. Version 5 feeds just the entries used, each
    // once, while version 4 feeds all 16, or 128 bytes.
    tmem[1] = 0x30;
    const std::vector<FedCase> cases = {
        {"4-bit, entries 0 and 3, version 5",
         2,
         0,
         1,
         4,
         1,
         2,
         0x8000,
         5,
         {{0, 2}, {2048 + 256, 8}, {2048 + 256 + 24, 8}}},
        {"4-bit palette, version 4", 2, 0, 1, 4, 1, 2, 0x8000, 4, {{0, 2}, {2048 + 256, 128}}},
        {"odd row of 12 bytes, version 5", 4, 1, 2, 12, 2, 0, 0, 5, {{0, 12}, {16, 8}, {28, 4}}},
        {"odd row of 12 bytes, version 3", 4, 1, 2, 12, 2, 0, 0, 3, {{0, 12}, {16, 12}}},
        {"odd row with remainder 6, version 4",
         4,
         1,
         2,
         14,
         2,
         0,
         0,
         4,
         {{0, 14}, {16, 8}, {24, 2}, {28, 4}}},
        {"width 1 of 4-bit texels", 4, 0, 1, 1, 1, 0, 0, 5, {{0, 1}}},
        {"no palette without tlut", 2, 1, 1, 8, 1, 0, 0, 5, {{0, 8}}},
    };
    for (const FedCase& c : cases) {
        std::vector<uint8_t> fed;
        for (const Piece& piece : c.pieces) {
            fed.insert(fed.end(), tmem.begin() + piece.address, tmem.begin() + piece.address + piece.count);
        }
        // Appends the lowest byte first, whatever the byte order of the machine running the test.
        const auto little = [&](uint64_t value, int bytes) {
            for (int i = 0; i < bytes; i++) {
                fed.push_back(static_cast<uint8_t>(value >> (8 * i)));
            }
        };
        // These 12 bytes close the input in this order for each version tested. The palette number
        // isn't among them: it only selects which palette bytes are fed.
        little(c.width, 2);
        little(c.height, 2);
        little(c.tlut, 4);
        little(c.line, 2);
        little(c.siz, 1);
        little(c.fmt, 1);
        TileDescriptor tile{};
        tile.fmt = c.fmt;
        tile.siz = c.siz;
        tile.line = c.line;
        tile.palette = c.palette;
        EXPECT_EQ(hashTMEM(tmem.data(), tile, c.width, c.height, c.tlut, c.version),
                  XXH3_64bits(fed.data(), fed.size()))
            << c.name;
    }
}

// Tiles whose addresses leave TMEM (line and palette fields wider than the RDP's) stay inside it:
// TMEM lies between guard bytes, and their values never reach the hash.
TEST(TMEMHash, OutOfRangeTilesStayInsideTMEM) {
    constexpr size_t guard = 1 << 20;
    const std::vector<uint8_t> contents = makeTMEM("random", 7);
    // Hashes the same TMEM with a given guard value on both sides. If a guard byte were fed to a
    // hash, the results for 0x00 and 0xFF would differ.
    const auto hashesWithGuards = [&contents](uint8_t guardValue) {
        std::vector<uint8_t> memory(guard + tmem_size + guard, guardValue);
        std::copy(contents.begin(), contents.end(), memory.begin() + guard);
        const uint8_t* tmem = memory.data() + guard;
        TileDescriptor tile{};
        tile.fmt = 2;
        tile.line = 0xFFFF;
        tile.tmem = 0xFFFF;
        // Palette 255 would start at 2048 + 255 x 128 = 34688, far past the 4096 bytes of TMEM.
        tile.palette = 0xFF;
        std::vector<uint64_t> hashes;
        for (uint32_t version = 1; version <= 5; version++) {
            tile.siz = 0;
            hashes.push_back(hashTMEM(tmem, tile, 0xFFFF, 3, 0x8000, version));
            tile.siz = 1;
            hashes.push_back(hashTMEM(tmem, tile, 0xFFFF, 64, 0, version));
            tile.fmt = 0;
            tile.siz = 3;
            hashes.push_back(hashTMEM(tmem, tile, 0xFFFF, 64, 0, version));
            // Put back for the next version, whose 4-bit and 8-bit tiles use format 2 again.
            tile.fmt = 2;
        }
        return hashes;
    };
    EXPECT_EQ(hashesWithGuards(0x00), hashesWithGuards(0xFF));
}

} // namespace
} // namespace Lumarc
