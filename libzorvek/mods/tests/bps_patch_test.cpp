/*
 * Checks apply_bps_patch against patches assembled in memory by BpsWriter. A writer starts from
 * the source bytes, collects actions while tracking the output they should give, and finish()
 * turns them into a complete patch. Good patches must reproduce that output exactly; refused ones
 * must return the right result code and leave the caller's buffer alone. Random content comes from
 * fixed seeds, so a failing run can be repeated.
 */
#include "bps_writer.hpp"
#include "zorvek/mods/bps_patch.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;

// The standard fixes the mt19937 sequence, so a given size and seed give the same bytes on every
// platform. Only the low eight bits of each draw are kept.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

TEST(BpsPatch, RandomMixesOfAllFourActionsApplyByteForByte) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        BpsWriter writer(random_bytes(4000 + seed * 13, seed));
        // Larger than any source here (4013 to 4520 bytes), so the output outgrows the source. The
        // last action may overshoot the goal, to 6299 bytes at most.
        const size_t goal = 6000;
        while (writer.expected().size() < goal) {
            const size_t have = writer.expected().size();
            const size_t length = 1 + random() % 300;
            switch (random() % 4) {
            case 0:
                // A source read takes bytes at the current output position, so it fits only while
                // that position plus the length stays inside the source. Otherwise nothing is
                // added and the loop draws again.
                if (have + length <= writer.source().size()) {
                    writer.source_read(length);
                }
                break;
            case 1:
                writer.target_read(random_bytes(length, static_cast<uint32_t>(random())));
                break;
            case 2: {
                // Lengths stop at 300 and the source has at least 4013 bytes, so the subtraction
                // cannot wrap or give a zero divisor.
                const size_t offset = random() % (writer.source().size() - length);
                writer.source_copy(offset, length);
                break;
            }
            case 3:
                // With no output yet there is nothing to copy, and the modulo would divide by
                // zero.
                if (have > 0) {
                    writer.target_copy(random() % have, length); // overlapping copies included
                }
                break;
            }
        }
        std::vector<uint8_t> output;
        // The seed is printed on failure, which is enough to rebuild the failing patch.
        ASSERT_EQ(apply_bps_patch(writer.source(), writer.finish(), output), BpsPatchResult::Good) << seed;
        ASSERT_EQ(output, writer.expected()) << seed;
    }
}

TEST(BpsPatch, OverlappingTargetCopyRepeatsARun) {
    BpsWriter writer(random_bytes(16, 1));
    writer.target_read({1, 2, 3, 4, 5});
    writer.target_copy(4, 10); // one byte behind the end: ten copies of the last byte
    // The previous copy left the target cursor at 4 + 10 = 14, so this one needs a negative
    // relative move. It yields 1 to 5 and two more fives, 22 bytes in total.
    writer.target_copy(0, 7);  // and a plain copy from the start
    std::vector<uint8_t> output;
    ASSERT_EQ(apply_bps_patch(writer.source(), writer.finish(), output), BpsPatchResult::Good);
    EXPECT_EQ(output,
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 5, 5}));
}

TEST(BpsPatch, HeaderMetadataAndFooterOnlyGiveAnEmptyTarget) {
    BpsWriter writer(random_bytes(32, 2));
    BpsWriter::Overrides with_metadata;
    with_metadata.metadata = {'<', 'x', '>'};
    // Starts non-empty so that success has to replace the old content, not merely add nothing to
    // it.
    std::vector<uint8_t> output{9};
    ASSERT_EQ(apply_bps_patch(writer.source(), writer.finish(with_metadata), output), BpsPatchResult::Good);
    EXPECT_TRUE(output.empty());
}

// Each case builds a patch that must be refused, leaving the output as it was.
struct BadPatch {
    const char* name;
    // Gets a fresh writer over a 64-byte source and returns the whole patch, footer included.
    std::function<std::vector<uint8_t>(BpsWriter&)> build;
    BpsPatchResult expected = BpsPatchResult::InvalidPatch;
};

TEST(BpsPatch, RefusesEveryMalformedOrForeignPatch) {
    using O = BpsWriter::Overrides;
    const std::vector<BadPatch> cases{
        {"source size of another image", [](BpsWriter& w) { return w.finish(O{.source_size = 65}); },
         BpsPatchResult::WrongSourceSize},
        {"source CRC of another image", [](BpsWriter& w) { return w.finish(O{.source_crc = 0x12345678}); }},
        {"wrong target CRC", [](BpsWriter& w) { return w.finish(O{.target_crc = 0xDEADBEEF}); }},
        {"wrong patch CRC", [](BpsWriter& w) { return w.finish(O{.wrong_patch_crc = true}); }},
        {"output shorter than declared", [](BpsWriter& w) { return w.finish(O{.target_size = 999}); }},
        {"output longer than declared", [](BpsWriter& w) { return w.finish(O{.target_size = 10}); }},
        {"declared target above the cap",
         [](BpsWriter& w) { return w.finish(O{.target_size = bps_max_target_size + 1}); }},
        {"source read past the source end",
         [](BpsWriter& w) {
             // Uses up all 64 source bytes, so the next read would need index 64.
             w.source_read(64);
             w.source_read(1);
             return w.finish();
         }},
        {"source copy before the start",
         [](BpsWriter& w) {
             // An action number holds length minus one above a two-bit action code: (4 << 2) | 2
             // is a source copy of 5 bytes. Raw actions bypass the writer's tracking, so the
             // target size is set by hand to match.
             put_bps_number(w.raw_actions(), (4 << 2) | 2);
             put_bps_number(w.raw_actions(), (3 << 1) | 1); // cursor 0 moved back by 3
             return w.finish(O{.target_size = 5});
         }},
        {"source copy past the end",
         [](BpsWriter& w) {
             w.source_copy(60, 5);
             return w.finish();
         }},
        {"target copy at the output end",
         [](BpsWriter& w) {
             w.target_read({1, 2});
             put_bps_number(w.raw_actions(), (0 << 2) | 3);
             // Relative offsets keep their sign in the lowest bit, so 2 << 1 means forward by 2.
             put_bps_number(w.raw_actions(), 2 << 1); // cursor 2 == output length
             return w.finish(O{.target_size = 3});
         }},
        {"target copy on an empty output",
         [](BpsWriter& w) {
             put_bps_number(w.raw_actions(), (0 << 2) | 3);
             put_bps_number(w.raw_actions(), 0);
             return w.finish(O{.target_size = 1});
         }},
        {"target read into the footer",
         [](BpsWriter& w) {
             put_bps_number(w.raw_actions(), (20 << 2) | 1); // 21 bytes, only 12 footer bytes follow
             return w.finish(O{.target_size = 21});
         }},
        {"a number that never ends",
         [](BpsWriter& w) {
             // A set high bit marks the last byte of a number, so these zeros leave it open when
             // the footer begins.
             w.raw_actions().assign(9, 0x00);
             return w.finish(O{.target_size = 0});
         }},
        {"a number wider than 64 bits",
         [](BpsWriter& w) {
             // Each byte carries seven bits, so eleven bytes hold 77. The last one does end the
             // number, leaving its width as the problem.
             w.raw_actions().assign(10, 0x7F);
             w.raw_actions().push_back(0x80 | 0x7F);
             return w.finish(O{.target_size = 1});
         }},
        {"a huge target copy length",
         [](BpsWriter& w) {
             w.target_read({7});
             // Decodes to a target copy of 2^58 + 1 bytes when only one more is declared. Offset 0
             // is valid, so the length itself must be refused.
             put_bps_number(w.raw_actions(), (uint64_t{1} << 60) | 3);
             put_bps_number(w.raw_actions(), 0);
             return w.finish(O{.target_size = 2});
         }},
        {"metadata running past the end",
         [](BpsWriter&) {
             // 200 metadata bytes declared where the patch ends after the header.
             std::vector<uint8_t> patch{'B', 'P', 'S', '1'};
             // Matches the real source size, so the result is not WrongSourceSize.
             put_bps_number(patch, 64);
             put_bps_number(patch, 0);
             put_bps_number(patch, 200);
             // Room for the source and target checksums; the patch checksum below completes the
             // 12-byte footer.
             patch.resize(patch.size() + 8, 0);
             const uint32_t crc = zlib_crc32(patch, patch.size());
             for (int i = 0; i < 4; ++i) {
                 // Stored lowest byte first and computed over everything before it, so the patch
                 // checksum is correct and the metadata length is what gets tested.
                 patch.push_back(static_cast<uint8_t>(crc >> (8 * i)));
             }
             return patch;
         }},
        {"too short",
         [](BpsWriter&) {
             return std::vector<uint8_t>{'B', 'P', 'S', '1'};
         }},
        {"wrong magic",
         [](BpsWriter& w) {
             std::vector<uint8_t> patch = w.finish();
             patch[3] = '2';
             return patch;
         }},
    };
    for (const BadPatch& c : cases) {
        // A new writer per case keeps actions from leaking between cases. The offsets above rely
        // on the size of 64.
        BpsWriter writer(random_bytes(64, 5));
        const std::vector<uint8_t> patch = c.build(writer);
        std::vector<uint8_t> output{42};
        EXPECT_EQ(apply_bps_patch(writer.source(), patch, output), c.expected) << c.name;
        EXPECT_EQ(output, std::vector<uint8_t>{42}) << c.name;
    }
}

} // namespace
