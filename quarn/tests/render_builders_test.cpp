/*
 * Checks the two builders without any device: each test runs begin(), some add calls and end(),
 * then reads the finished description through its pointers. The set tests look at returned
 * indices, copied sampler arrays, empty and boundless sets, and reuse of one builder. The layout
 * tests look at deep copies, the pointers set in end(), and the null pointers of an empty layout.
 * Sampler addresses are made up and only compared.
 */
#include <gtest/gtest.h>
#include <quarn/render_interface_types.hpp>

namespace quarn {
namespace {

// Distinct addresses standing in for samplers; the builders only copy the pointers.
const RenderSampler* fakeSampler(uintptr_t n) {
    // Steps of 0x10 give each n its own non-null address, such as 0x1010 for 1 and 0x1070 for 7.
    // The result must not be dereferenced.
    return reinterpret_cast<const RenderSampler*>(0x1000 + n * 0x10);
}

TEST(RenderDescriptorSetBuilder, AddsReturnTheFlatIndexOfEachRangesFirstDescriptor) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addTexture(1), 0u);
    EXPECT_EQ(builder.addReadWriteTexture(2), 1u);
    EXPECT_EQ(builder.addFormattedBuffer(3, 12), 2u);
    // 2 + 12 = 14: the index moves on by the size of the previous range, not by one per range.
    EXPECT_EQ(builder.addStructuredBuffer(4), 14u);
    const RenderSampler* samplers[2] = {fakeSampler(1), fakeSampler(2)};
    EXPECT_EQ(builder.addImmutableSampler(5, samplers, 2), 15u);
    // The two samplers before it took 15 and 16.
    EXPECT_EQ(builder.addConstantBuffer(6), 17u);
    builder.end();

    const RenderDescriptorSetDesc& desc = builder.descriptorSetDesc;
    // Stops the test on a mismatch, since the loop below would otherwise read past the ranges.
    ASSERT_EQ(desc.descriptorRangesCount, 6u);
    struct Expected {
        RenderDescriptorRangeType type;
        uint32_t binding, count;
    };
    const Expected expected[] = {
        {RenderDescriptorRangeType::TEXTURE, 1, 1},
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2, 1},
        {RenderDescriptorRangeType::FORMATTED_BUFFER, 3, 12},
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 4, 1},
        {RenderDescriptorRangeType::SAMPLER, 5, 2},
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 6, 1},
    };
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(desc.descriptorRanges[i].type, expected[i].type) << i;
        EXPECT_EQ(desc.descriptorRanges[i].binding, expected[i].binding) << i;
        EXPECT_EQ(desc.descriptorRanges[i].count, expected[i].count) << i;
    }
    ASSERT_NE(desc.descriptorRanges[4].immutableSampler, nullptr);
    EXPECT_NE(desc.descriptorRanges[4].immutableSampler, samplers); // a copy the builder owns
    EXPECT_EQ(desc.descriptorRanges[4].immutableSampler[1], fakeSampler(2));
    // addRange leaves this field alone when it gets no samplers, so this also pins the record's
    // own default to null.
    EXPECT_EQ(desc.descriptorRanges[0].immutableSampler, nullptr);
}

TEST(RenderDescriptorSetBuilder, EmptySetAndBoundlessEnd) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.end();
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRangesCount, 0u);
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRanges, nullptr);

    builder.begin();
    builder.addSampler(0);
    builder.addTexture(1, 1024);
    // 500 differs from the last range's count of 1024, which shows that end() stores its argument
    // rather than taking the size from the range.
    builder.end(true, 500);
    EXPECT_TRUE(builder.descriptorSetDesc.lastRangeIsBoundless);
    EXPECT_EQ(builder.descriptorSetDesc.boundlessRangeSize, 500u);
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRangesCount, 2u);

    // begin() resets everything, including the running index.
    builder.begin();
    EXPECT_EQ(builder.addTexture(0), 0u);
    builder.end();
    // This end() passed no arguments, so the result rests on the default for lastRangeIsBoundless
    // as well as on the reset.
    EXPECT_FALSE(builder.descriptorSetDesc.lastRangeIsBoundless);
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRangesCount, 1u);
}

// Both sets share one range vector in the layout: the first fills places 0 and 1, the second 2 to
// 41. Pointers taken while adding could dangle once the second set makes the vector grow.
TEST(RenderPipelineLayoutBuilder, RangePointersSurviveGrowthAndTheSourceBuildersReset) {
    RenderDescriptorSetBuilder first;
    first.begin();
    const RenderSampler* samplers[1] = {fakeSampler(7)};
    first.addImmutableSampler(0, samplers, 1);
    first.addTexture(1, 3);
    first.end();

    RenderDescriptorSetBuilder second;
    second.begin();
    for (uint32_t binding = 0; binding < 40; binding++) { // enough to make the shared range vector grow
        second.addConstantBuffer(binding);
    }
    second.end();

    RenderPipelineLayoutBuilder layout;
    layout.begin(false, true);
    layout.addPushConstant(0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    // The results are set indices, counted per set, unlike the descriptor indices the set builder
    // returns.
    EXPECT_EQ(layout.addDescriptorSet(first.descriptorSetDesc), 0u);
    EXPECT_EQ(layout.addDescriptorSet(second.descriptorSetDesc), 1u);
    layout.addRootDescriptor(1, 2, RenderRootDescriptorType::CONSTANT_BUFFER);
    layout.end();

    // The source builders are reset and refilled: the layout's copies stay intact.
    first.begin();
    // Refilled with different contents, so a layout that had kept the source's pointers would see
    // binding 9 or released memory instead of its own data.
    first.addSampler(9);
    first.end();
    second.begin();
    second.end();

    const RenderPipelineLayoutDesc& desc = layout.pipelineLayoutDesc;
    EXPECT_FALSE(desc.isLocal);
    EXPECT_TRUE(desc.allowInputLayout);
    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 16u);
    EXPECT_EQ(desc.pushConstantRanges[0].offset, 0u);
    EXPECT_EQ(desc.pushConstantRanges[0].stageFlags,
              RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    const RenderDescriptorSetDesc& set0 = desc.descriptorSetDescs[0];
    ASSERT_EQ(set0.descriptorRangesCount, 2u);
    EXPECT_EQ(set0.descriptorRanges[0].type, RenderDescriptorRangeType::SAMPLER);
    // Reads through the layout's own sampler array, as the source's was cleared by first.begin().
    EXPECT_EQ(set0.descriptorRanges[0].immutableSampler[0], fakeSampler(7));
    EXPECT_EQ(set0.descriptorRanges[1].count, 3u);
    const RenderDescriptorSetDesc& set1 = desc.descriptorSetDescs[1];
    ASSERT_EQ(set1.descriptorRangesCount, 40u);
    // Each binding equals its position in the set, so a wrong start offset for the second set
    // would show at once.
    for (uint32_t i = 0; i < 40; i++) {
        EXPECT_EQ(set1.descriptorRanges[i].binding, i);
        EXPECT_EQ(set1.descriptorRanges[i].type, RenderDescriptorRangeType::CONSTANT_BUFFER);
    }
    ASSERT_EQ(desc.rootDescriptorDescsCount, 1u);
    EXPECT_EQ(desc.rootDescriptorDescs[0].registerSpace, 2u);
}

TEST(RenderPipelineLayoutBuilder, EmptyLayoutHasNullPointers) {
    RenderPipelineLayoutBuilder layout;
    layout.begin(true);
    layout.end();
    EXPECT_TRUE(layout.pipelineLayoutDesc.isLocal);
    // The pointers are null because end() tests for empty vectors, so a reader need not rely on
    // the count alone.
    EXPECT_EQ(layout.pipelineLayoutDesc.pushConstantRanges, nullptr);
    EXPECT_EQ(layout.pipelineLayoutDesc.descriptorSetDescs, nullptr);
    EXPECT_EQ(layout.pipelineLayoutDesc.rootDescriptorDescs, nullptr);
    EXPECT_EQ(layout.pipelineLayoutDesc.descriptorSetDescsCount, 0u);
}

} // namespace
} // namespace quarn
