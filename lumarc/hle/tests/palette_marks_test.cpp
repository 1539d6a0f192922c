#include "palette_marks.hpp"

#include <array>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace Lumarc {
namespace {

// The vector path marks what the plain loop marks, whatever the length and start of the bytes
// (whole blocks, an overlapping last block, fewer than a block), from an empty or a half-known set,
// whether the bytes name one entry, a few, only upper ones or any.
TEST(PaletteMarks, TheVectorPathMarksWhatThePlainLoopMarks) {
    if (!markingPathSupported(MarkingPath::AVX2)) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    struct Source {
        const char* name;
        std::vector<uint8_t> values; // empty: any byte
    };
    const Source sources[] = {
        {"one entry", {200}}, {"a few", {3, 4, 17, 200}}, {"upper ones", {128, 255, 191}}, {"any", {}}};
    std::mt19937 random(29);
    std::vector<uint8_t> bytes(300);
    for (const Source& source : sources) {
        for (uint8_t& byte : bytes) {
            byte = source.values.empty() ? static_cast<uint8_t>(random())
                                         : source.values[random() % source.values.size()];
        }
        for (const uint8_t known : {0x00, 0x5A}) {
            for (uint32_t start = 0; start < 3; start++) {
                for (uint32_t count = 0; start + count <= bytes.size(); count++) {
                    std::array<uint8_t, 32> expected;
                    expected.fill(known);
                    std::array<uint8_t, 32> actual = expected;
                    markPaletteBytes(MarkingPath::Plain, bytes.data() + start, count, expected.data());
                    markPaletteBytes(MarkingPath::AVX2, bytes.data() + start, count, actual.data());
                    ASSERT_EQ(actual, expected) << source.name << ", known " << int{known} << ", start "
                                                << start << ", count " << count;
                }
            }
        }
    }
}

} // namespace
} // namespace Lumarc
