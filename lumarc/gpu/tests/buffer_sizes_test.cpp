/*
 * Checks the allocation size at its minimum and on both sides of a rounding step.
 */
#include "lumarc/buffer_uploader.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

TEST(BufferPairSize, HalfAgainAsLargeAtLeast256InStepsOf256) {
    // 4096 grows to exactly 6144, while 4097 gives 6145 and moves up to 6400.
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 256},     {100, 256},   {171, 256},   {172, 512},
                                                   {1000, 1536}, {1024, 1536}, {4096, 6144}, {4097, 6400}};
    for (auto [needed, size] : cases) {
        EXPECT_EQ(bufferPairAllocationSize(needed), size) << needed;
    }
}

} // namespace
} // namespace Lumarc
