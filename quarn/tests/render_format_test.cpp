/*
 * Pins the sizes, numeric values, kinds and row pitches of the formats, along with some defaults
 * of the description records. Two of the tests cast raw integers to RenderFormat and walk the
 * whole range, comparing the table with expectations written down here by value. A format
 * inserted, removed or moved in the list therefore shows up as a failure. The last test only
 * default-constructs records.
 */
#include <gtest/gtest.h>
#include <quarn/render_interface_types.hpp>

namespace quarn {
namespace {

// Element sizes by value range, as the texture code and the backends rely on them.
TEST(RenderFormat, SizeOfEveryFormatFollowsItsGroup) {
    // Both ends are inclusive: {1, 4, 16} says that values 1 to 4 take 16 bytes each.
    struct Group {
        uint32_t first, last, size;
    };
    // The ranges must follow on without gaps or overlaps, because the total is compared with
    // RenderFormatCount below.
    const Group groups[] = {
        {0, 0, 1},   {1, 4, 16},  {5, 8, 12},  {9, 18, 8},   {19, 32, 4}, {33, 33, 8},  {34, 36, 4},
        {37, 48, 2}, {49, 53, 1}, {54, 56, 8}, {57, 62, 16}, {63, 65, 8}, {66, 74, 16},
    };
    uint32_t covered = 0;
    for (const Group& group : groups) {
        for (uint32_t value = group.first; value <= group.last; value++) {
            EXPECT_EQ(RenderFormatSize(RenderFormat(value)), group.size)
                << RenderFormatName(RenderFormat(value));
            covered++;
        }
    }
    EXPECT_EQ(covered, RenderFormatCount);
    EXPECT_EQ(RenderFormatCount, 75u);
    // 75 is the first value past the table; it and the largest value both get the size of entry 0.
    EXPECT_EQ(RenderFormatSize(RenderFormat(75)), 1u);
    EXPECT_EQ(RenderFormatSize(RenderFormat(0xFFFFFFFF)), 1u);
}

TEST(RenderFormat, ValuesOthersRelyOnByNumber) {
    EXPECT_EQ(uint32_t(RenderFormat::R8G8B8A8_UNORM), 20u);
    EXPECT_EQ(uint32_t(RenderFormat::B8G8R8A8_UNORM), 24u);
    EXPECT_EQ(uint32_t(RenderFormat::D32_FLOAT), 32u);
    EXPECT_EQ(uint32_t(RenderFormat::D32_FLOAT_S8_UINT), 33u);
    EXPECT_EQ(uint32_t(RenderFormat::D16_UNORM), 44u);
    EXPECT_EQ(uint32_t(RenderFormat::BC1_TYPELESS), 54u);
    EXPECT_EQ(uint32_t(RenderFormat::BC7_UNORM_SRGB), 74u);
    EXPECT_STREQ(RenderFormatName(RenderFormat::R16G16_SNORM), "R16G16_SNORM");
}

TEST(RenderFormat, KindsMarkDepthTypelessAndBlockFormats) {
    for (uint32_t value = 0; value < RenderFormatCount; value++) {
        const RenderFormat format = RenderFormat(value);
        const std::string name = RenderFormatName(format);
        // The block formats must stay together at the end of the list, from 54 on.
        EXPECT_EQ(RenderFormatIsBlockCompressed(format), value >= 54) << name;
        EXPECT_EQ(RenderFormatIsDepth(format), value == 32 || value == 33 || value == 44) << name;
        // Ties the kind to the name, for plain and block formats alike, since either typeless kind
        // counts.
        EXPECT_EQ(RenderFormatIsTypeless(format), name.find("TYPELESS") != std::string::npos) << name;
    }
}

TEST(RenderFormat, FootprintRowPitchCountsBlocksOfFourTexels) {
    EXPECT_EQ(RenderFootprintRowPitch(RenderFormat::R8G8B8A8_UNORM, 10), 40u);
    EXPECT_EQ(RenderFootprintRowPitch(RenderFormat::BC1_UNORM, 10), 24u); // 3 blocks of 8 bytes
    EXPECT_EQ(RenderFootprintRowPitch(RenderFormat::BC7_UNORM, 4), 16u);
    // A single texel still pays for a whole block: (1 + 3) / 4 = 1, times 16 bytes.
    EXPECT_EQ(RenderFootprintRowPitch(RenderFormat::BC3_UNORM, 1), 16u);
}

TEST(RenderTypes, DefaultsOfDescriptionRecords) {
    // A const object without an initialiser compiles only while the type supplies its own
    // defaults.
    const RenderTextureViewDesc view;
    EXPECT_EQ(view.mipLevels, 0xFFFFFFFFu);
    EXPECT_EQ(view.arraySize, 0xFFFFFFFFu);
    const RenderSamplerDesc sampler;
    EXPECT_EQ(sampler.maxAnisotropy, 16u);
    EXPECT_EQ(sampler.comparisonFunc, RenderComparisonFunction::NEVER);
    EXPECT_EQ(sampler.borderColor, RenderBorderColor::OPAQUE_BLACK);
    const RenderGraphicsPipelineDesc pipeline;
    EXPECT_EQ(pipeline.stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(pipeline.frontFace, RenderFrontFace::CLOCKWISE);
    EXPECT_EQ(pipeline.logicOp, RenderLogicOperation::NOOP);
    EXPECT_EQ(pipeline.stencilFrontFace.stencilFunction, RenderComparisonFunction::ALWAYS);
    // Looks at a later element to show that the default is not limited to the first target.
    EXPECT_EQ(pipeline.renderTargetBlend[7].renderTargetWriteMask, RenderColorWrite::ALL);
    EXPECT_EQ(pipeline.multisampling.sampleCount, 1u);
}

} // namespace
} // namespace quarn
