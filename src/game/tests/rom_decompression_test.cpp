/*
 * Tests the expansion of MIO0 blocks and the rebuilding of a cartridge image from its file table.
 * A token list, written by hand or made by compress, goes through encode_mio0 to become a block,
 * and the expanded result is compared with the source data or with replay, which applies the
 * tokens directly. The image tests place such blocks in a blank ROM, point table entries at them,
 * and check the files as well as the rewritten entries.
 */
#include "zorvek/game/rom_decompression.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace zorvek {
namespace {

// One step of an MIO0 stream: a literal byte, or `length` bytes from `distance` bytes back.
struct Token {
    // Selects the fields that count: byte for a literal, length and distance for a back-reference.
    bool literal;
    uint8_t byte = 0;
    size_t length = 0;
    size_t distance = 0;
};

Token literal(uint8_t byte) {
    return {true, byte};
}
Token reference(size_t length, size_t distance) {
    return {false, 0, length, distance};
}

// Overwrites four bytes in place, most significant first, so 0x12345678 is stored as 12 34 56 78.
// The vector doesn't grow; it must already hold offset + 4 bytes.
void put_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Writes the three streams the way the game's own tool lays them out: control bits (most
// significant first, one per token), then the back-references, then the literals.
std::vector<uint8_t> encode_mio0(const std::vector<Token>& tokens, uint32_t expanded_size) {
    // Rounds up to whole bytes: 8 tokens need one control byte, 9 need two.
    std::vector<uint8_t> control((tokens.size() + 7) / 8, 0);
    std::vector<uint8_t> backrefs;
    std::vector<uint8_t> literals;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.literal) {
            // A set bit marks a literal and a clear bit a back-reference. Token 0 sets 0x80 in
            // byte 0, token 9 sets 0x40 in byte 1.
            control[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
            literals.push_back(token.byte);
        } else {
            // The limits follow from the packing below: length - 3 gets four bits and distance - 1
            // gets twelve. A value outside them would spill into the other field or be cut off.
            EXPECT_TRUE(token.length >= 3 && token.length <= 18 && token.distance >= 1 &&
                        token.distance <= 4096);
            size_t d = token.distance - 1;
            // Length 18 at distance 1 becomes F0 00, and length 18 at distance 4096 becomes FF FF.
            backrefs.push_back(static_cast<uint8_t>(((token.length - 3) << 4) | (d >> 8)));
            backrefs.push_back(static_cast<uint8_t>(d));
        }
    }
    // The 16 header bytes are the magic, the expanded size, the offset of the back-references and
    // the offset of the literals. The control bits follow directly and need no offset.
    std::vector<uint8_t> block(16, 0);
    std::memcpy(block.data(), "MIO0", 4);
    block.insert(block.end(), control.begin(), control.end());
    while (block.size() % 4) {
        block.push_back(0);
    }
    put_be32(block, 4, expanded_size);
    // Each offset is taken just before its stream is appended, when the block's size is the
    // position where that stream will begin.
    put_be32(block, 8, static_cast<uint32_t>(block.size()));
    block.insert(block.end(), backrefs.begin(), backrefs.end());
    put_be32(block, 12, static_cast<uint32_t>(block.size()));
    block.insert(block.end(), literals.begin(), literals.end());
    return block;
}

// The plain meaning of a token list.
std::vector<uint8_t> replay(const std::vector<Token>& tokens) {
    std::vector<uint8_t> out;
    for (const Token& token : tokens) {
        if (token.literal) {
            out.push_back(token.byte);
        } else {
            for (size_t i = 0; i < token.length; ++i) {
                // Copying one byte at a time lets a reference read bytes it has itself just
                // written, which happens whenever length exceeds distance. The distance must be
                // between 1 and the bytes written so far.
                out.push_back(out[out.size() - token.distance]);
            }
        }
    }
    return out;
}

// Greedy longest-match compression of any data.
std::vector<Token> compress(const std::vector<uint8_t>& data) {
    std::vector<Token> tokens;
    for (size_t pos = 0; pos < data.size();) {
        size_t best_length = 0;
        size_t best_distance = 0;
        // Looks back no further than the start of the data, nor beyond 4096 bytes, the largest
        // distance the format can hold.
        for (size_t distance = 1; distance <= std::min<size_t>(pos, 4096); ++distance) {
            size_t length = 0;
            // A match may run on into the bytes being encoded. For 7 7 7 7 at position 1, distance
            // 1 gives length 3.
            while (length < 18 && pos + length < data.size() &&
                   data[pos + length] == data[pos + length - distance]) {
                ++length;
            }
            // The strict comparison keeps the nearest of several equally long matches.
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
            }
        }
        // Lengths are stored minus 3, so a match of one or two bytes can't be encoded and is
        // written as literals.
        if (best_length >= 3) {
            tokens.push_back(reference(best_length, best_distance));
            pos += best_length;
        } else {
            tokens.push_back(literal(data[pos++]));
        }
    }
    return tokens;
}

std::vector<uint8_t> expand(const std::vector<uint8_t>& block, size_t out_size) {
    // The filler makes bytes that were never written stand out in the comparison. A refused block
    // fails the check below and then yields an empty vector.
    std::vector<uint8_t> out(out_size, 0xEE);
    auto size = expand_mio0(block, out);
    EXPECT_TRUE(size.has_value());
    out.resize(size.value_or(0));
    return out;
}

TEST(Mio0, CompressedDataExpandsToTheOriginal) {
    std::mt19937 random{1234};
    std::vector<uint8_t> data(6000);
    // Only three different letters occur, so matches of three or more bytes are frequent. The
    // fixed seed gives the same data on each run.
    for (auto& byte : data) {
        byte = static_cast<uint8_t>("abcab"[random() % 5]);
    }
    auto tokens = compress(data);
    // Literals alone would take 6000 tokens; fewer than 3000 shows that the data really exercises
    // back-references.
    ASSERT_LT(tokens.size(), data.size() / 2);
    EXPECT_EQ(expand(encode_mio0(tokens, static_cast<uint32_t>(data.size())), data.size()), data);
}

TEST(Mio0, BackReferencesAtEveryDistanceAndLengthLimit) {
    std::mt19937 random{99};
    // The distances around 18 lie on both sides of the point where the longest reference starts to
    // read its own output.
    for (size_t distance : {1, 2, 3, 15, 16, 17, 18, 19, 255, 256, 4095, 4096}) {
        for (size_t length : {3, 4, 15, 16, 17, 18}) {
            std::vector<Token> tokens;
            // With exactly as many literals as the distance, the first reference reaches back to
            // the very first output byte.
            for (size_t i = 0; i < distance; ++i) {
                tokens.push_back(literal(static_cast<uint8_t>(random())));
            }
            tokens.push_back(reference(length, distance));
            // A literal and a second reference after the first show that all three streams are
            // still read at the right positions.
            tokens.push_back(literal(0x5A));
            tokens.push_back(reference(18, distance));
            auto expected = replay(tokens);
            // The 64 spare bytes make sure that the reported size comes from the header and not
            // from the room in the output.
            EXPECT_EQ(
                expand(encode_mio0(tokens, static_cast<uint32_t>(expected.size())), expected.size() + 64),
                expected)
                << "distance " << distance << " length " << length;
        }
    }
}

TEST(Mio0, DistanceOneRepeatsThePreviousByte) {
    auto out = expand(encode_mio0({literal(7), reference(18, 1)}, 19), 19);
    EXPECT_EQ(out, std::vector<uint8_t>(19, 7));
}

TEST(Mio0, StopsAtTheExpandedSize) {
    // Eight literal bits are available, five bytes are wanted.
    auto block = encode_mio0({literal(1), literal(2), literal(3), literal(4), literal(5), literal(6)}, 5);
    // The sixth literal would land in out[5], which therefore has to keep its filler.
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(expand_mio0(block, out), 5u);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
    // A reference that runs past the size inside the output is complete, and the walk ends.
    block = encode_mio0({literal(9), reference(18, 1)}, 4);
    std::vector<uint8_t> wide(32, 0);
    EXPECT_EQ(expand_mio0(block, wide), 4u);
    // The literal fills index 0 and the reference indexes 1 to 18, though only 4 bytes are
    // reported. Bytes between the reported size and the end of the output may thus be overwritten.
    EXPECT_EQ(wide[18], 9);
    EXPECT_EQ(wide[19], 0);
    // Size 0 writes nothing.
    std::vector<uint8_t> untouched(4, 0xEE);
    EXPECT_EQ(expand_mio0(encode_mio0({literal(1)}, 0), untouched), 0u);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
}

TEST(Mio0, MalformedBlocksAreRefused) {
    std::vector<uint8_t> out(64, 0);
    // The block has 25 bytes: 16 of header, 4 of padded control bits, 2 of back-reference and 3
    // literals. It is accepted first, so the refusals of its altered copies come from the
    // alteration.
    auto good = encode_mio0({literal(1), literal(2), literal(3), reference(3, 3)}, 6);
    ASSERT_EQ(expand_mio0(good, out), 6u);

    auto no_magic = good;
    no_magic[3] = '1';
    EXPECT_EQ(expand_mio0(no_magic, out), std::nullopt);
    EXPECT_EQ(expand_mio0(std::span{good}.first(15), out), std::nullopt);
    // Before the first byte.
    EXPECT_EQ(expand_mio0(encode_mio0({literal(1), reference(3, 2)}, 4), out), std::nullopt);
    // Larger than the output.
    EXPECT_EQ(expand_mio0(good, std::span{out}.first(5)), std::nullopt);
    // A reference running past the end of the output.
    EXPECT_EQ(expand_mio0(encode_mio0({literal(1), reference(18, 1)}, 4), std::span{out}.first(10)),
              std::nullopt);
    // Streams that end too early: literals, back-references, control bits.
    EXPECT_EQ(expand_mio0(std::span{good}.first(good.size() - 1), out), std::nullopt);
    auto short_refs = encode_mio0({literal(1), reference(3, 1)}, 4);
    // Moves the start of the back-references from 20 to 22, the last byte of the 23, so only half
    // of the two-byte reference is left.
    put_be32(short_refs, 8, static_cast<uint32_t>(short_refs.size() - 1));
    EXPECT_EQ(expand_mio0(short_refs, out), std::nullopt);
    // The output has room for all 1000 bytes, so it is the block with its single token that causes
    // the refusal.
    std::vector<uint8_t> large(1000);
    EXPECT_EQ(expand_mio0(encode_mio0({literal(1)}, 1000), large), std::nullopt);
}

// A synthetic cartridge image with a file table.
class RomImage : public ::testing::Test {
protected:
    // Sets up the size and the four code bytes at 0x3B. The table stays all zero, so its first
    // entry is already the terminator and the blank image is accepted.
    RomImage() : rom_(compressed_rom_size, 0) { std::memcpy(rom_.data() + 0x3B, "NKXE", 4); }

    // Writes one 16-byte table entry of four big-endian words. Entries not set remain zero and end
    // the table.
    void set_entry(size_t index, uint32_t destination, uint32_t start, uint32_t end, uint32_t compression) {
        size_t offset = rom_file_table_offset + 16 * index;
        put_be32(rom_, offset, destination);
        put_be32(rom_, offset + 4, start);
        put_be32(rom_, offset + 8, end);
        put_be32(rom_, offset + 12, compression);
    }

    static std::array<uint32_t, 4> entry_of(const std::vector<uint8_t>& image, size_t index) {
        std::array<uint32_t, 4> words{};
        for (size_t w = 0; w < 4; ++w) {
            size_t offset = rom_file_table_offset + 16 * index + 4 * w;
            // Widening before the shift keeps it unsigned; a uint8_t alone would be promoted to
            // int.
            words[w] = (uint32_t{image[offset]} << 24) | (uint32_t{image[offset + 1]} << 16) |
                       (uint32_t{image[offset + 2]} << 8) | image[offset + 3];
        }
        return words;
    }

    std::vector<uint8_t> rom_;
};

TEST_F(RomImage, StoredCompressedAndEmptyFilesAreExpandedAndRewritten) {
    for (size_t i = 0; i < 0x100; ++i) {
        // Since 7 is odd, the 256 bytes are all different, and a copy from a shifted position
        // would not compare equal.
        rom_[0x100000 + i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> payload(5000);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>((i / 13) ^ (i % 5));
    }
    auto block = encode_mio0(compress(payload), static_cast<uint32_t>(payload.size()));
    std::copy(block.begin(), block.end(), rom_.begin() + 0x300000);

    // The entries cover a file that stays in place, a stored file that moves, a compressed one,
    // and an empty range with the compression word set and clear.
    set_entry(0, 0, 0, 0x1000, 0);
    set_entry(1, 0x200000, 0x100000, 0x100100, 0);
    set_entry(2, 0xE00000, 0x300000, 0x300000 + static_cast<uint32_t>(block.size()), 1);
    set_entry(3, 0x500000, 0x400000, 0x400000, 1);
    set_entry(4, 0x600000, 0x10, 0x10, 0);
    // Entry 5 is all zero: the terminator.

    auto image = decompress_rom(rom_);
    ASSERT_EQ(image.size(), decompressed_rom_size);
    EXPECT_TRUE(std::equal(rom_.begin(), rom_.begin() + 0x1000, image.begin()));
    EXPECT_TRUE(std::equal(rom_.begin() + 0x100000, rom_.begin() + 0x100100, image.begin() + 0x200000));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 0xE00000));
    // The byte after the payload is still zero, so the file ended at its 5000 bytes.
    EXPECT_EQ(image[0xE00000 + payload.size()], 0);

    using Entry = std::array<uint32_t, 4>;
    EXPECT_EQ(entry_of(image, 0), (Entry{0, 0, 0x1000, 0}));
    // The start becomes the destination and the end the destination plus the expanded size: 0x100
    // bytes at 0x200000 end at 0x200100. The compression word is cleared.
    EXPECT_EQ(entry_of(image, 1), (Entry{0x200000, 0x200000, 0x200100, 0}));
    EXPECT_EQ(entry_of(image, 2), (Entry{0xE00000, 0xE00000, 0xE00000 + 5000, 0}));
    // An empty range marked as compressed keeps its four words, whereas the empty stored file in
    // entry 4 is rewritten like other stored files.
    EXPECT_EQ(entry_of(image, 3), (Entry{0x500000, 0x400000, 0x400000, 1}));
    EXPECT_EQ(entry_of(image, 4), (Entry{0x600000, 0x600000, 0x600000, 0}));
    EXPECT_EQ(entry_of(image, 5), (Entry{0, 0, 0, 0}));
}

TEST_F(RomImage, WrongSizeOrCartridgeCodeGivesNothing) {
    EXPECT_FALSE(decompress_rom(rom_).empty());
    EXPECT_TRUE(decompress_rom(std::span{rom_}.first(compressed_rom_size - 1)).empty());
    auto longer = rom_;
    longer.push_back(0);
    EXPECT_TRUE(decompress_rom(longer).empty());
    // Changes the last of the four code bytes, 0x3B + 3, while the size stays right.
    rom_[0x3E] = 'J';
    EXPECT_TRUE(decompress_rom(rom_).empty());
}

struct BadEntry {
    uint32_t destination, start, end, compression;
};

TEST_F(RomImage, EntriesOutsideTheImagesAreRefused) {
    std::vector<uint8_t> block = encode_mio0({literal(1), reference(18, 1)}, 19);
    std::copy(block.begin(), block.end(), rom_.begin() + 0x300000);
    const uint32_t block_end = 0x300000 + static_cast<uint32_t>(block.size());
    // The output ends at 0xEFFAE0. From 0xEFFAD0 the 0x20 stored bytes overrun it by 16 and the 19
    // expanded bytes by 3. At 0xEFFAE1 even an empty file is refused.
    for (BadEntry bad : {
             BadEntry{0x1000, 0x200000, 0x200010, 1},              // no MIO0 magic
             BadEntry{0x1000, 0xBFFFF0, 0xC00010, 0},              // source past the input
             BadEntry{0x1000, 0x200010, 0x200000, 0},              // source end before its start
             BadEntry{0xEFFAD0, 0x200000, 0x200020, 0},            // stored file past the output
             BadEntry{0xEFFAE1, 0x200000, 0x200000, 0},            // destination past the output
             BadEntry{0xEFFAD0, 0x300000, block_end, 1},           // expanded file past the output
             BadEntry{0x1000, compressed_rom_size, 0xFFFFFFFF, 1}, // compressed file outside the input
         }) {
        // Each case replaces entry 0 and the zero entry after it ends the table, so a single bad
        // entry is enough to lose the whole image.
        set_entry(0, bad.destination, bad.start, bad.end, bad.compression);
        EXPECT_TRUE(decompress_rom(rom_).empty()) << std::hex << bad.destination << " " << bad.start;
    }
    // The last 16 bytes of the output are still reachable.
    std::vector<Token> sixteen(16, literal(3));
    block = encode_mio0(sixteen, 16);
    std::copy(block.begin(), block.end(), rom_.begin() + 0x300000);
    set_entry(0, 0xEFFAD0, 0x300000, 0x300000 + static_cast<uint32_t>(block.size()), 1);
    auto image = decompress_rom(rom_);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.back(), 3);
}

TEST_F(RomImage, TableWithoutTerminatorGivesNothing) {
    // Fills the rest of the image with entries that are acceptable by themselves, compressed with
    // an empty range, so the walk can fail only by running out of table.
    for (size_t offset = rom_file_table_offset; offset + 16 <= rom_.size(); offset += 16) {
        put_be32(rom_, offset, 0x10);
        put_be32(rom_, offset + 4, 1);
        put_be32(rom_, offset + 8, 1);
        put_be32(rom_, offset + 12, 1);
    }
    EXPECT_TRUE(decompress_rom(rom_).empty());
}

} // namespace
} // namespace zorvek
