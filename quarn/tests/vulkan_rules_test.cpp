/*
 * Checks the Vulkan backend's decision functions, which turn renderer descriptions, capabilities
 * and plain numbers into Vulkan values or plans, so no Vulkan device is created here. The tests
 * are mostly tables of inputs with hand-computed results, run through a loop or a row of
 * expectations, and they share no state with each other. Small helpers build texture and
 * descriptor-set descriptions with known sizes. Some results feed the next function: a descriptor
 * binding plan, for example, is the input for the pool sizes. Several tests change one description
 * or capability struct step by step, so the order of lines inside them matters.
 */
#include "vulkan_rules.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace quarn::vulkan {
namespace {

// Typeless formats have no Vulkan counterpart and must resolve to one concrete format: 32-bit
// channels become float, 8-bit ones UNORM, and BC6H the unsigned float variant. Values outside the
// enumeration must give VK_FORMAT_UNDEFINED. The row for 75 holds only while RenderFormatCount is
// at most 75, because the sweep below demands a translation for each smaller value except 0.
TEST(VulkanFormats, TranslationOfRepresentativeFormats) {
    const std::pair<RenderFormat, VkFormat> cases[] = {
        {RenderFormat::UNKNOWN, VK_FORMAT_UNDEFINED},
        {RenderFormat::R32G32B32A32_TYPELESS, VK_FORMAT_R32G32B32A32_SFLOAT},
        {RenderFormat::R16G16_UINT, VK_FORMAT_R16G16_UINT},
        {RenderFormat::R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {RenderFormat::R32_TYPELESS, VK_FORMAT_R32_SFLOAT},
        {RenderFormat::D32_FLOAT, VK_FORMAT_D32_SFLOAT},
        {RenderFormat::D32_FLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {RenderFormat::D16_UNORM, VK_FORMAT_D16_UNORM},
        {RenderFormat::R16_FLOAT, VK_FORMAT_R16_SFLOAT},
        {RenderFormat::R8_TYPELESS, VK_FORMAT_R8_UNORM},
        {RenderFormat::BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {RenderFormat::BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {RenderFormat::BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK},
        {RenderFormat::BC6H_TYPELESS, VK_FORMAT_BC6H_UFLOAT_BLOCK},
        {RenderFormat::BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {RenderFormat::BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK},
        {RenderFormat(75), VK_FORMAT_UNDEFINED},
        {RenderFormat(0xFFFFFFFF), VK_FORMAT_UNDEFINED},
    };
    for (const auto& [format, expected] : cases) {
        EXPECT_EQ(toVk(format), expected) << uint32_t(format);
    }
    // The sweep starts at 1 because 0 has no Vulkan format to translate to. A format added to the
    // enumeration without a translation fails here, and its name is printed.
    for (uint32_t value = 1; value < RenderFormatCount; value++) {
        EXPECT_NE(toVk(RenderFormat(value)), VK_FORMAT_UNDEFINED) << RenderFormatName(RenderFormat(value));
    }
}

// Spot checks of the smaller translations. Besides ordinary values they pin down the fallback for
// numbers outside an enumeration, where the result has to be a harmless default rather than a
// neighbouring table entry.
TEST(VulkanTranslation, EnumerationsFollowTheirTables) {
    // Vulkan has no image layouts of its own for resolves. A resolve is a transfer command, so
    // both resolve layouts share the transfer layouts.
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_DEST), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(toVk(RenderTextureLayout(99)), VK_IMAGE_LAYOUT_UNDEFINED);
    // Raw buffer views are plain storage buffers, while formatted ones become texel buffers, which
    // in Vulkan are bound through a buffer view that carries the format.
    EXPECT_EQ(toVk(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::FORMATTED_BUFFER), VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER),
              VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER);
    EXPECT_EQ(toVkStages(RenderShaderStageFlag::PIXEL), VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT));
    // Stages translate bit by bit, so a combined mask gives the union of the single results. The
    // expected side is cast because the Vulkan constants are enumerators while the result is an
    // integer flag type.
    EXPECT_EQ(toVkStages(RenderShaderStageFlag::COMPUTE | RenderShaderStageFlag::PIXEL),
              VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(toVkStages(RenderShaderStageFlag::CALLABLE),
              VkShaderStageFlags(VK_SHADER_STAGE_CALLABLE_BIT_KHR));
    EXPECT_EQ(toVk(RenderComparisonFunction::LESS_EQUAL), VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(toVk(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(toVk(RenderStencilOp::DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(toVk(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(toVk(RenderBlend::BLEND_FACTOR), VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(toVk(RenderBlendOperation::MAX), VK_BLEND_OP_MAX);
    EXPECT_EQ(toVk(RenderLogicOperation::EQUIV), VK_LOGIC_OP_EQUIVALENT);
    EXPECT_EQ(toVk(RenderLogicOperation::OR_INVERTED), VK_LOGIC_OP_OR_INVERTED);
    EXPECT_EQ(toVk(RenderTextureAddressMode::MIRROR_ONCE), VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    EXPECT_EQ(toVk(RenderTextureAddressMode::BORDER), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(toVk(RenderBorderColor::OPAQUE_WHITE), VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_EQ(toVk(RenderComponentSwizzle::A), VK_COMPONENT_SWIZZLE_A);
    // An unknown swizzle falls back to identity, which leaves the channel where it is.
    EXPECT_EQ(toVk(RenderComponentSwizzle(7)), VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(toVk(RenderFrontFace::COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE);
    EXPECT_EQ(toVk(RenderFrontFace(0)), VK_FRONT_FACE_CLOCKWISE);
    // Restart matters for strips, where a special index value ends one strip and begins the next.
    // The fan is refused even though it is also a connected topology.
    EXPECT_TRUE(primitiveRestartFor(RenderPrimitiveTopology::TRIANGLE_STRIP));
    EXPECT_TRUE(primitiveRestartFor(RenderPrimitiveTopology::LINE_STRIP));
    EXPECT_FALSE(primitiveRestartFor(RenderPrimitiveTopology::TRIANGLE_FAN));
    EXPECT_EQ(indexTypeOf(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    // 8-bit indices are accepted here, unlike in accelerationStructureIndexType, which rejects the
    // same format. A format that cannot hold indices gives VK_INDEX_TYPE_MAX_ENUM, which is no
    // real index type, so a caller can test for it.
    EXPECT_EQ(indexTypeOf(RenderFormat::R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    EXPECT_EQ(indexTypeOf(RenderFormat::R32_FLOAT), VK_INDEX_TYPE_MAX_ENUM);
}

// Usage is the sum of three parts: bits for the buffer's flags, transfer bits for its heap, and
// sometimes the device address. DEFAULT and GPU_UPLOAD heaps get source and destination, UPLOAD
// only source, READBACK only destination, and UNKNOWN neither. FORMATTED adds a texel-buffer bit,
// and together with STORAGE it adds the storage texel bit too.
TEST(VulkanBuffers, UsageFromFlagsAndHeapType) {
    constexpr VkBufferUsageFlags src = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    constexpr VkBufferUsageFlags dst = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    constexpr VkBufferUsageFlags address = VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    struct Case {
        RenderBufferFlags flags;
        RenderHeapType heap;
        // True when the device offers buffer addresses. That alone is not enough: with it set, the
        // constant, scratch and shader-binding-table rows get the address bit, but the vertex and
        // index rows do not.
        bool addresses;
        VkBufferUsageFlags expected;
    };
    const Case cases[] = {
        {RenderBufferFlag::VERTEX | RenderBufferFlag::STORAGE, RenderHeapType::DEFAULT, true,
         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | src | dst},
        {RenderBufferFlag::CONSTANT, RenderHeapType::UPLOAD, true,
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | address | src},
        // Without the device-address feature no buffer asks for it.
        {RenderBufferFlag::CONSTANT, RenderHeapType::UPLOAD, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | src},
        {RenderBufferFlag::FORMATTED, RenderHeapType::READBACK, false,
         VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | dst},
        {RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE, RenderHeapType::UNKNOWN, false,
         VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, RenderHeapType::DEFAULT, true,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | address | src | dst},
        {RenderBufferFlag::SHADER_BINDING_TABLE | RenderBufferFlag::UNORDERED_ACCESS,
         RenderHeapType::GPU_UPLOAD, true,
         VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | address | src | dst},
        {RenderBufferFlag::INDEX, RenderHeapType::DEFAULT, true,
         VK_BUFFER_USAGE_INDEX_BUFFER_BIT | src | dst},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bufferUsage(c.flags, c.heap, c.addresses), c.expected)
            << "flags 0x" << std::hex << c.flags << " heap " << uint32_t(c.heap);
    }
}

// The fixed size of 256 by 128 is relied on by the copy-region test, which expects levels of
// 256x128, 128x64 and 64x32. Fields that are not assigned here keep the defaults of
// RenderTextureDesc.
RenderTextureDesc texture2D(uint32_t mips, uint32_t layers, RenderTextureFlags flags = 0,
                            RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 256;
    desc.height = 128;
    desc.mipLevels = mips;
    desc.arraySize = layers;
    desc.flags = flags;
    desc.format = format;
    return desc;
}

TEST(VulkanTextures, CreateFlagsUsageAndAspects) {
    // Six layers are the minimum for a cube, one per face. The CUBE flag only makes the image
    // compatible with cube views; the view of the whole texture remains a 2D array, so the faces
    // can be addressed as layers.
    const RenderTextureDesc cube = texture2D(1, 6, RenderTextureFlag::CUBE);
    EXPECT_TRUE(imageCreateFlags(cube) & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
    EXPECT_EQ(wholeTextureViewType(cube), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    // The count is in layers, not cubes: 6 layers are one cube, and 12 are two cubes, which need
    // the array view type. For 1D views the array type starts at two layers.
    EXPECT_EQ(textureViewType(RenderTextureViewDimension::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE);
    EXPECT_EQ(textureViewType(RenderTextureViewDimension::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    EXPECT_EQ(textureViewType(RenderTextureViewDimension::TEXTURE_1D, 1), VK_IMAGE_VIEW_TYPE_1D);
    EXPECT_EQ(textureViewType(RenderTextureViewDimension::TEXTURE_1D, 2), VK_IMAGE_VIEW_TYPE_1D_ARRAY);

    // Sample locations need an image creation flag only for depth images. The colour texture below
    // enables the same setting and must not receive the flag.
    RenderTextureDesc depth = texture2D(1, 1, RenderTextureFlag::DEPTH_TARGET, RenderFormat::D32_FLOAT);
    depth.multisampling.sampleLocationsEnabled = true;
    EXPECT_TRUE(imageCreateFlags(depth) & VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT);
    RenderTextureDesc color = texture2D(1, 1, RenderTextureFlag::RENDER_TARGET);
    color.multisampling.sampleLocationsEnabled = true;
    EXPECT_FALSE(imageCreateFlags(color) & VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT);

    // A typeless image may be viewed through a format other than the one it was created with,
    // which Vulkan allows only for mutable-format images. The typed format stays without the flag.
    EXPECT_TRUE(imageCreateFlags(texture2D(1, 1, 0, RenderFormat::R8G8B8A8_TYPELESS)) &
                VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
    EXPECT_FALSE(imageCreateFlags(texture2D(1, 1, 0, RenderFormat::R8G8B8A8_UNORM)) &
                 VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);

    // The transfer and sampled bits are present although neither input flag names them, so a
    // texture can be copied and sampled whatever else it is used for. The two input flags together
    // yield a single storage bit.
    EXPECT_EQ(imageUsage(RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS),
              VkImageUsageFlags(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT));
    // The aspect of the texture itself covers both planes of a combined format. This differs from
    // textureViewAspect below, because a view used for sampling may name only one of depth and
    // stencil.
    EXPECT_EQ(textureAspect(RenderTextureFlag::DEPTH_TARGET, RenderFormat::D32_FLOAT_S8_UINT),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(textureAspect(RenderTextureFlag::DEPTH_TARGET, RenderFormat::D16_UNORM),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(textureAspect(RenderTextureFlag::RENDER_TARGET, RenderFormat::B8G8R8A8_UNORM),
              VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    // Views sample the depth of the combined format.
    EXPECT_EQ(textureViewAspect(RenderTextureFlag::DEPTH_TARGET, RenderFormat::D32_FLOAT_S8_UINT),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(textureViewAspect(RenderTextureFlag::RENDER_TARGET, RenderFormat::B8G8R8A8_UNORM),
              VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
}

// A count of 0xFFFFFFFF asks for everything from the start index on. With 5 levels and mipSlice 2,
// 5 - 2 = 3 remain; with 6 layers and arrayIndex 5, a request for 3 is cut to 1. Start plus count
// would wrap around in 32 bits, so the limit has to come from what remains after the start.
TEST(VulkanTextures, ViewRangesClampToWhatExists) {
    struct Case {
        uint32_t mips, layers;
        uint32_t mipSlice, mipLevels, arrayIndex, arraySize;
        uint32_t expectedMips, expectedLayers;
    };
    const Case cases[] = {
        {5, 1, 2, 0xFFFFFFFF, 0, 0xFFFFFFFF, 3, 1},
        {5, 6, 0, 2, 2, 0xFFFFFFFF, 2, 4},
        {1, 6, 0, 0xFFFFFFFF, 5, 3, 1, 1},
        {3, 1, 3, 0xFFFFFFFF, 0, 1, 0, 1}, // past the last level: nothing left
    };
    for (const Case& c : cases) {
        RenderTextureViewDesc view;
        view.mipSlice = c.mipSlice;
        view.mipLevels = c.mipLevels;
        view.arrayIndex = c.arrayIndex;
        view.arraySize = c.arraySize;
        const ViewRange range = clampViewRange(texture2D(c.mips, c.layers), view);
        EXPECT_EQ(range.mipCount, c.expectedMips);
        EXPECT_EQ(range.layerCount, c.expectedLayers);
    }
    // Each level halves the size, but never below 1: 256 >> 2 is 64, while 5 >> 3 would be 0 and
    // is raised to 1. Level 40 matters because shifting a 32-bit value by 32 or more is undefined
    // in C++, so it needs separate handling.
    EXPECT_EQ(mipExtent(256, 2), 64u);
    EXPECT_EQ(mipExtent(5, 3), 1u);
    EXPECT_EQ(mipExtent(1, 40), 1u);
}

// The description points into the caller's vector and copies nothing. The vector must therefore
// live until planning is done: callers pass a named vector, or, as with the empty set, finish
// planning within the same full expression.
RenderDescriptorSetDesc setOf(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                              uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = uint32_t(ranges.size());
    desc.lastRangeIsBoundless = boundless;
    desc.boundlessRangeSize = boundlessSize;
    return desc;
}

// Here binding is the Vulkan binding number, not the position in the plan's bindings array, and
// element is the array index inside that binding.
struct FlatIndexCase {
    uint32_t flatIndex, binding, element;
};

// Resolves a flat descriptor index the way the plan intends: bindingIndices gives the position in
// bindings, and baseIndices gives the flat index at which that binding starts. For ranges of 12
// and 1, flat index 11 has base 0 and is element 11, while flat index 12 has base 12 and is
// element 0 of the next binding.
void expectMapping(const DescriptorBindingPlan& plan, const std::vector<FlatIndexCase>& cases) {
    for (const FlatIndexCase& c : cases) {
        // Stops this helper before the array reads below would go out of bounds. A fatal assertion
        // leaves only the helper, so the calling test goes on with its next statement.
        ASSERT_LT(c.flatIndex, plan.bindingIndices.size());
        EXPECT_EQ(plan.bindings[plan.bindingIndices[c.flatIndex]].binding, c.binding) << c.flatIndex;
        EXPECT_EQ(c.flatIndex - plan.baseIndices[c.flatIndex], c.element) << c.flatIndex;
    }
}

TEST(VulkanDescriptors, FlatIndicesReachTheirBindingAndElement) {
    const RenderDeviceCapabilities capabilities;
    const std::vector<RenderDescriptorRange> textures = {
        {RenderDescriptorRangeType::TEXTURE, 1, 1}, {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 2}};
    expectMapping(planDescriptorBindings(setOf(textures), false, capabilities), {{0, 1, 0}, {1, 2, 0}});

    const std::vector<RenderDescriptorRange> buffers = {{RenderDescriptorRangeType::FORMATTED_BUFFER, 12, 1},
                                                        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 2}};
    const DescriptorBindingPlan plan = planDescriptorBindings(setOf(buffers), false, capabilities);
    expectMapping(plan, {{0, 1, 0}, {11, 1, 11}, {12, 2, 0}});
    // One entry per descriptor, not per range: 12 + 1.
    EXPECT_EQ(plan.bindingIndices.size(), 13u);
    EXPECT_EQ(plan.bindings[0].descriptorCount, 12u);

    // A set without ranges is valid and yields an empty plan, which in turn asks for no pool
    // sizes.
    const DescriptorBindingPlan empty = planDescriptorBindings(setOf({}), false, capabilities);
    EXPECT_TRUE(empty.bindings.empty());
    EXPECT_TRUE(planDescriptorPoolSizes(empty).empty());
}

TEST(VulkanDescriptors, BoundlessRangeWithAndWithoutDescriptorIndexing) {
    RenderDeviceCapabilities capabilities;
    // The limit counts all descriptors of the sampled-image kind together, not just the boundless
    // range. The fixed range of 4 textures therefore uses up part of the 128, while the sampler
    // does not.
    capabilities.boundlessRangeLimits[uint32_t(RenderDescriptorRangeType::TEXTURE)] = 128;
    const std::vector<RenderDescriptorRange> ranges = {{RenderDescriptorRangeType::TEXTURE, 4, 0},
                                                       {RenderDescriptorRangeType::SAMPLER, 1, 1},
                                                       {RenderDescriptorRangeType::TEXTURE, 1024, 2}};

    // With descriptor indexing: variable count, at least one descriptor, flags on the last binding only.
    const DescriptorBindingPlan indexed = planDescriptorBindings(setOf(ranges, true, 0), true, capabilities);
    EXPECT_TRUE(indexed.updateAfterBind);
    // A requested size of 0 is raised to 1. This is the number to allocate, separate from the
    // binding's declared maximum on the next line.
    EXPECT_EQ(indexed.variableDescriptorCount, 1u);
    EXPECT_EQ(indexed.bindings[2].descriptorCount, 124u); // 128 less the set's other 4 textures
    // The boundless range takes a single flat entry here, even though its binding may hold 124
    // descriptors. The fixed plan below has an entry for each of them instead.
    EXPECT_EQ(indexed.bindingIndices.size(), 4u + 1u + 1u);
    const DescriptorBindingPlan sized = planDescriptorBindings(setOf(ranges, true, 500), true, capabilities);
    // The request for 500 is cut to the same 124 that the layout declares, since a set cannot
    // allocate more descriptors than its binding allows.
    EXPECT_EQ(sized.variableDescriptorCount, 124u);

    // Without it: a fixed binding clamped to the device's limit, every element addressable.
    const DescriptorBindingPlan fixed = planDescriptorBindings(setOf(ranges, true, 16), false, capabilities);
    EXPECT_FALSE(fixed.updateAfterBind);
    // The requested size of 16 does not shrink the binding. Without a variable count the layout
    // fixes the number, so it takes what the limit leaves: 128 - 4 = 124.
    EXPECT_EQ(fixed.bindings[2].descriptorCount, 124u);
    EXPECT_EQ(fixed.bindingIndices.size(), 4u + 1u + 124u);
    // Flat indices 0 to 3 are the textures and 4 is the sampler, so the boundless range starts at
    // 5. The last index, 128, is element 128 - 5 = 123.
    expectMapping(fixed, {{5, 2, 0}, {128, 2, 123}});

    // The pipeline layout's other sets count too, and uniform texel buffers share the sampled-image limit.
    DescriptorLimitCounts usedByOtherSets = {};
    usedByOtherSets[descriptorLimitIndex(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE)] = 100;
    const DescriptorBindingPlan inLayout =
        planDescriptorBindings(setOf(ranges, true, 0), true, capabilities, usedByOtherSets);
    // 128 - 100 used by other sets - 4 in this set = 24.
    EXPECT_EQ(inLayout.bindings[2].descriptorCount, 24u);
    EXPECT_EQ(descriptorLimitIndex(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER),
              descriptorLimitIndex(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE));
    EXPECT_NE(descriptorLimitIndex(VK_DESCRIPTOR_TYPE_SAMPLER),
              descriptorLimitIndex(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE));
    // The other sets now exceed the limit of 128, so a plain unsigned subtraction would wrap to a
    // huge count. The result has to stop at 1 instead.
    usedByOtherSets[descriptorLimitIndex(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE)] = 1000;
    EXPECT_EQ(planDescriptorBindings(setOf(ranges, true, 0), true, capabilities, usedByOtherSets)
                  .bindings[2]
                  .descriptorCount,
              1u); // nothing left: one descriptor, never none

    // Pool sizes are merged by Vulkan descriptor type, in the order in which the types first
    // appear. The boundless range counts with its variable count of 1, not its maximum of 124, so
    // the pool is sized for what the set really allocates.
    const std::vector<VkDescriptorPoolSize> sizes = planDescriptorPoolSizes(indexed);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(sizes[0].descriptorCount, 4u + 1u);
    EXPECT_EQ(sizes[1].type, VK_DESCRIPTOR_TYPE_SAMPLER);
}

// The three range types differ for the renderer but are all storage buffers to Vulkan, so the pool
// needs one entry of 2 + 3 + 1 = 6.
TEST(VulkanDescriptors, StorageBufferKindsShareOnePoolSize) {
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 2, 0},
        {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 3, 1},
        {RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, 1, 2}};
    const std::vector<VkDescriptorPoolSize> sizes =
        planDescriptorPoolSizes(planDescriptorBindings(setOf(ranges), false, RenderDeviceCapabilities()));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].type, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(sizes[0].descriptorCount, 6u);
}

TEST(VulkanDescriptors, BufferRangesNeverPassTheEnd) {
    // The two members multiply to the byte offset: 16 * 4 = 64. With a size of 0 the range runs to
    // the end, 1024 - 64 = 960, and a request for 2048 is cut to the same 960. The view below
    // starts at 1600, past the end, so its offset is held at 1024 and nothing is left.
    const RenderBufferStructuredView view = {16, 4};
    struct Case {
        uint64_t bufferSize, size;
        const RenderBufferStructuredView* structured;
        bool formatted;
        VkDeviceSize offset, range;
    };
    const RenderBufferStructuredView beyond = {16, 100};
    const Case cases[] = {
        {1024, 0, nullptr, false, 0, 1024}, {1024, 0, &view, false, 64, 960},
        {1024, 256, &view, false, 64, 256}, {1024, 2048, &view, false, 64, 960},
        {1024, 0, &view, true, 0, 1024}, // formatted views start at the buffer's start
        {1024, 0, &beyond, false, 1024, 0},
    };
    for (const Case& c : cases) {
        const BufferDescriptorRange range =
            bufferDescriptorRange(c.bufferSize, c.size, c.structured, c.formatted);
        EXPECT_EQ(range.offset, c.offset);
        EXPECT_EQ(range.range, c.range);
    }
}

// The arguments after the colour formats are the depth format, the sample count, whether depth is
// read-only, and whether the NONE load and store operations may be used. VK_FORMAT_UNDEFINED means
// no depth attachment.
TEST(VulkanRenderPasses, AttachmentsAndReferences) {
    const VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
    const RenderPassPlan single =
        planRenderPass(&bgra, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT, false, false);
    ASSERT_EQ(single.attachments.size(), 1u);
    EXPECT_FALSE(single.hasDepth);
    // Existing contents are loaded, and the initial layout is already the attachment layout, so
    // the image must have been moved to that layout before the pass begins.
    EXPECT_EQ(single.attachments[0].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(single.attachments[0].initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(single.attachments[0].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);

    const RenderPassPlan depthOnly =
        planRenderPass(nullptr, 0, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_4_BIT, false, false);
    ASSERT_EQ(depthOnly.attachments.size(), 1u);
    EXPECT_TRUE(depthOnly.hasDepth);
    // Depth comes after the colour attachments, so its index equals the colour count: 0 here, and
    // 2 with the two colours below.
    EXPECT_EQ(depthOnly.depthReference.attachment, 0u);
    EXPECT_EQ(depthOnly.attachments[0].samples, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(depthOnly.attachments[0].stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);

    const VkFormat two[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    const RenderPassPlan readOnly =
        planRenderPass(two, 2, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT, true, true);
    ASSERT_EQ(readOnly.attachments.size(), 3u);
    EXPECT_EQ(readOnly.depthReference.attachment, 2u);
    EXPECT_EQ(readOnly.depthReference.layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    // The NONE operations leave the contents alone and, unlike STORE, do not count as a write,
    // which suits depth that is only read.
    EXPECT_EQ(readOnly.attachments[2].loadOp, VK_ATTACHMENT_LOAD_OP_NONE_EXT);
    EXPECT_EQ(readOnly.attachments[2].storeOp, VK_ATTACHMENT_STORE_OP_NONE_EXT);
    const RenderPassPlan readOnlyWithoutNone =
        planRenderPass(two, 2, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT, true, false);
    // Without the NONE operations the contents have to be loaded, or the read-only depth would be
    // undefined. The read-only layout stays the same either way.
    EXPECT_EQ(readOnlyWithoutNone.attachments[2].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(readOnlyWithoutNone.attachments[2].initialLayout,
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
}

// One description is reused, and each setting is cleared before the next is tried. This proves
// that the constant bias, the slope bias and the dynamic flag each enable depth bias alone.
TEST(VulkanPipelines, DepthBiasAndSampleLocations) {
    RenderGraphicsPipelineDesc desc;
    EXPECT_EQ(depthBiasState(desc).enabled, VK_FALSE);
    desc.depthBias = 2;
    const DepthBiasState constant = depthBiasState(desc);
    EXPECT_EQ(constant.enabled, VK_TRUE);
    EXPECT_EQ(constant.constantFactor, 2.0f);
    desc.depthBias = 0;
    desc.slopeScaledDepthBias = 0.5f;
    EXPECT_EQ(depthBiasState(desc).enabled, VK_TRUE);
    desc.slopeScaledDepthBias = 0.0f;
    // Dynamic bias must enable the state even with zero factors, because vkCmdSetDepthBias
    // supplies factors later but does not turn biasing on.
    desc.dynamicDepthBiasEnabled = true;
    EXPECT_EQ(depthBiasState(desc).enabled, VK_TRUE);

    // Positions are given in sixteenths of a pixel from its centre, and Vulkan wants fractions
    // from the corner: (2 + 8) / 16 = 0.625 and (-4 + 8) / 16 = 0.25. The other two arguments are
    // the allowed range, and the inputs -8 and 7 land exactly on its ends.
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(2, 0.0f, 0.9375f), 0.625f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-4, 0.0f, 0.9375f), 0.25f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
}

TEST(VulkanCommands, BarrierStagesAndTimestamps) {
    // Each boolean adds bits to one kind of stage only: the first adds 0x40 to graphics, the
    // second adds two bits to compute. NONE remains 0 even with both set.
    EXPECT_EQ(barrierStageMask(RenderBarrierStage::GRAPHICS, false, false), 0x78Eu);
    EXPECT_EQ(barrierStageMask(RenderBarrierStage::GRAPHICS, true, false), 0x78Eu | 0x40u);
    EXPECT_EQ(barrierStageMask(RenderBarrierStage::COMPUTE, false, false), 0x800u);
    EXPECT_EQ(barrierStageMask(RenderBarrierStage::COMPUTE, false, true), 0x800u | 0x200000u | 0x2000000u);
    EXPECT_EQ(barrierStageMask(RenderBarrierStage::COPY, false, false), 0x5000u);
    EXPECT_EQ(barrierStageMask(RenderBarrierStage::NONE, true, true), 0u);

    // This value has more digits than a float can hold; as a float it would become 123456792. The
    // tick count must therefore not be converted to float on the way.
    EXPECT_EQ(ticksToNanoseconds(123456789, 1.0f), 123456789u);
    // The exact product is 500.5, and the fraction is dropped.
    EXPECT_EQ(ticksToNanoseconds(1001, 0.5f), 500u);
    // (2^62 + 3) * 4 is 2^64 + 12, which no longer fits in 64 bits. Getting 12 also shows that the
    // small 3 survives, which a conversion to double would lose.
    EXPECT_EQ(ticksToNanoseconds((uint64_t(1) << 62) + 3, 4.0f),
              12u); // the low 64 bits of the 128-bit product
}

TEST(VulkanCommands, CopyRegions) {
    // A block-compressed footprint rounds the buffer's row length and image height up to blocks.
    const RenderTextureCopyLocation footprint =
        RenderTextureCopyLocation::PlacedFootprint(nullptr, RenderFormat::BC1_UNORM, 10, 6, 1, 10, 256);
    // The arguments after the aspect are mip level, array layer and the x, y and z offsets in the
    // image.
    const VkBufferImageCopy region = footprintCopyRegion(footprint, VK_IMAGE_ASPECT_COLOR_BIT, 2, 3, 4, 8, 0);
    EXPECT_EQ(region.bufferOffset, 256u);
    // Row length and image height are in texels, not bytes. BC1 blocks are 4 by 4, so 10 becomes
    // 12 and 6 becomes 8, while the copied extent below keeps its real size of 10 by 6.
    EXPECT_EQ(region.bufferRowLength, 12u);
    EXPECT_EQ(region.bufferImageHeight, 8u);
    EXPECT_EQ(region.imageExtent.width, 10u);
    EXPECT_EQ(region.imageExtent.height, 6u);
    EXPECT_EQ(region.imageSubresource.mipLevel, 2u);
    EXPECT_EQ(region.imageSubresource.baseArrayLayer, 3u);
    EXPECT_EQ(region.imageOffset.x, 4);
    const RenderTextureCopyLocation plain =
        RenderTextureCopyLocation::PlacedFootprint(nullptr, RenderFormat::R8G8B8A8_UNORM, 10, 6, 1, 10);
    // An uncompressed format has blocks of one texel, so the row length stays at 10.
    EXPECT_EQ(footprintCopyRegion(plain, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 0).bufferRowLength, 10u);

    // A whole-texture copy: one region per level, every layer.
    const std::vector<VkImageCopy> regions =
        wholeTextureCopyRegions(texture2D(3, 4), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    // Layers do not multiply the regions: each of the 3 regions covers all 4 layers through
    // layerCount. The check is fatal because the loop below indexes the vector.
    ASSERT_EQ(regions.size(), 3u);
    const uint32_t widths[3] = {256, 128, 64};
    const uint32_t heights[3] = {128, 64, 32};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(regions[i].extent.width, widths[i]);
        EXPECT_EQ(regions[i].extent.height, heights[i]);
        EXPECT_EQ(regions[i].extent.depth, 1u);
        EXPECT_EQ(regions[i].srcSubresource.mipLevel, i);
        EXPECT_EQ(regions[i].srcSubresource.layerCount, 4u);
        EXPECT_EQ(regions[i].dstSubresource.layerCount, 4u);
    }

    // The input holds left, top, right and bottom edges, whereas Vulkan wants an offset and a
    // size: 30 - 10 = 20 wide and 60 - 20 = 40 high.
    const VkClearRect rect = clearRect({10, 20, 30, 60});
    EXPECT_EQ(rect.rect.offset.x, 10);
    EXPECT_EQ(rect.rect.offset.y, 20);
    EXPECT_EQ(rect.rect.extent.width, 20u);
    EXPECT_EQ(rect.rect.extent.height, 40u);
    EXPECT_EQ(rect.layerCount, 1u);
}

// The result is an index into the candidate list, or -1 when none is acceptable. An exact name
// wins over a better device type; otherwise the type decides, and equal types go to the earlier
// entry.
TEST(VulkanDevices, ScoringPrefersTheBestTypeAndExactNames) {
    using T = VkPhysicalDeviceType;
    const std::vector<DeviceCandidate> twoDiscrete = {
        {"Integrated", T(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)},
        {"First", T(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)},
        {"Second", T(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)}};
    EXPECT_EQ(chooseDevice(twoDiscrete, ""), 1);
    EXPECT_EQ(chooseDevice(twoDiscrete, "Second"), 2);
    // A name that matches nothing is not an error: the choice falls back to the device type.
    EXPECT_EQ(chooseDevice(twoDiscrete, "second"), 1); // names are case-sensitive
    EXPECT_EQ(chooseDevice(twoDiscrete, "Integrated"), 0);

    const std::vector<DeviceCandidate> otherOnly = {{"Other", T(VK_PHYSICAL_DEVICE_TYPE_OTHER)}};
    EXPECT_EQ(chooseDevice(otherOnly, ""), -1);
    // Naming the device is the one way to get a device of type OTHER, which the ranking by type
    // alone rejects.
    EXPECT_EQ(chooseDevice(otherOnly, "Other"), 0);

    const std::vector<DeviceCandidate> cpuAndBadType = {{"Odd", T(7)},
                                                        {"llvmpipe", T(VK_PHYSICAL_DEVICE_TYPE_CPU)}};
    // 7 is no valid device type, and even an exact name does not select such a device. The choice
    // goes to the CPU device instead.
    EXPECT_EQ(chooseDevice(cpuAndBadType, "Odd"), 1);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 2);
}

TEST(VulkanDevices, QueueFamiliesAndPlacement) {
    const VkQueueFlags all = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags compute = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    // Each role goes to the most specialised family that can do it. Family 0 supports everything,
    // yet compute takes the family without graphics and copy the one with transfer only, so the
    // work can run beside the graphics queue.
    const QueueFamilyChoice dedicated =
        chooseQueueFamilies({{all, 16, 0, {}}, {compute, 2, 0, {}}, {VK_QUEUE_TRANSFER_BIT, 1, 0, {}}});
    EXPECT_EQ(dedicated.direct, 0u);
    EXPECT_EQ(dedicated.compute, 1u);
    EXPECT_EQ(dedicated.copy, 2u);

    // With a single family the three roles share it; the preference for an unused family must not
    // leave a role without one.
    const QueueFamilyChoice one = chooseQueueFamilies({{all, 1, 0, {}}});
    EXPECT_EQ(one.direct, 0u);
    EXPECT_EQ(one.compute, 0u);
    EXPECT_EQ(one.copy, 0u);
    EXPECT_EQ(one.used, std::vector<bool>{true});

    // At equal weight an unused family beats one already chosen.
    const QueueFamilyChoice twins = chooseQueueFamilies({{all, 4, 0, {}}, {all, 4, 0, {}}});
    EXPECT_EQ(twins.direct, 0u);
    EXPECT_EQ(twins.compute, 1u);

    // The lowest load wins, and a tie goes to the lowest index, so {1, 0, 1, 0} gives 1 and not 3.
    EXPECT_EQ(leastLoadedQueue({0, 0, 0, 0}), 0u);
    EXPECT_EQ(leastLoadedQueue({1, 1, 1, 1}), 0u);
    EXPECT_EQ(leastLoadedQueue({1, 1, 0, 1}), 2u);
    EXPECT_EQ(leastLoadedQueue({1, 0, 1, 0}), 1u);
}

TEST(VulkanSwapChains, ImageCountPresentWaitAndRefreshRate) {
    VkSurfaceCapabilitiesKHR capabilities = {};
    capabilities.minImageCount = 2;
    capabilities.maxImageCount = 8;
    EXPECT_EQ(clampImageCount(3, capabilities), 3u);
    EXPECT_EQ(clampImageCount(10, capabilities), 8u);
    EXPECT_EQ(clampImageCount(1, capabilities), 2u);
    capabilities.maxImageCount = 0;
    EXPECT_EQ(clampImageCount(3, capabilities), 2u);

    // The surface's current extent wins over the window's size, within the surface's limits; without a
    // current extent the window's size is used.
    capabilities.minImageExtent = {1, 1};
    capabilities.maxImageExtent = {300, 200};
    // In Vulkan this extent means that the surface has no size of its own and the swap chain
    // decides. The window's 320x240 is then cut to the maximum of 300x200, while a width of 100
    // already fits.
    capabilities.currentExtent = {UINT32_MAX, UINT32_MAX};
    EXPECT_EQ(swapChainExtent(320, 240, capabilities).width, 300u);
    EXPECT_EQ(swapChainExtent(320, 240, capabilities).height, 200u);
    EXPECT_EQ(swapChainExtent(100, 50, capabilities).width, 100u);
    capabilities.currentExtent = {120, 80};
    EXPECT_EQ(swapChainExtent(320, 240, capabilities).width, 120u);
    EXPECT_EQ(swapChainExtent(320, 240, capabilities).height, 80u);

    // Opaque is preferred, and inherit is the second choice. A surface that offers just
    // pre-multiplied alpha gives 0, which is no valid mode, so the caller has to check for it.
    EXPECT_EQ(chooseCompositeAlpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
              VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    EXPECT_EQ(chooseCompositeAlpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR), VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
    EXPECT_EQ(chooseCompositeAlpha(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR),
              VkCompositeAlphaFlagBitsKHR(0));

    // The target is the present number less the allowed latency minus one: 5 - (2 - 1) = 4. In the
    // last case, 1 - 1 = 0, there is no earlier present to wait for.
    EXPECT_EQ(presentWaitTarget(5, 1), 5u);
    EXPECT_EQ(presentWaitTarget(5, 2), 4u);
    EXPECT_EQ(presentWaitTarget(1, 2), 0u);

    // Immediate mode needs the first argument false and the second true. With the first one true
    // the result is FIFO, even when the mode passed in is immediate.
    EXPECT_EQ(presentModeFor(false, true, VK_PRESENT_MODE_FIFO_KHR), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(presentModeFor(true, true, VK_PRESENT_MODE_IMMEDIATE_KHR), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(presentModeFor(false, false, VK_PRESENT_MODE_FIFO_KHR), VK_PRESENT_MODE_FIFO_KHR);

    // The input is the refresh period in nanoseconds. 10^9 / 16666667 is slightly below 60, so the
    // result must be rounded to nearest; truncation would give 59. A period of 0 gives 0 instead
    // of a division by zero.
    EXPECT_EQ(refreshRateHz(16666667), 60u);
    EXPECT_EQ(refreshRateHz(6944444), 144u);
    EXPECT_EQ(refreshRateHz(0), 0u);
}

TEST(VulkanRaytracing, ShaderBindingTableLayout) {
    const uint32_t rayGen[1] = {0};
    const uint32_t miss[2] = {1, 2};
    const uint32_t hit[3] = {3, 4, 5};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 2};
    groups.hitGroup = {hit, 3};
    RenderShaderBindingGroupsInfo regions;
    // The first three arguments are the handle size, the handle alignment and the alignment of
    // each region's start. Each 32-byte handle takes up 64 bytes here, so the regions start at 0,
    // 64 and 64 + 2 * 64 = 192.
    const uint64_t tableSize = layoutShaderBindingTable(32, 32, 64, groups, regions);
    EXPECT_EQ(regions.rayGen.offset, 0u);
    EXPECT_EQ(regions.rayGen.size, 64u);
    EXPECT_EQ(regions.rayGen.stride, 64u);
    EXPECT_EQ(regions.miss.offset, 64u);
    EXPECT_EQ(regions.miss.size, 128u);
    EXPECT_EQ(regions.hitGroup.offset, 192u);
    EXPECT_EQ(regions.hitGroup.size, 192u);
    // A kind of shader without groups gets an all-zero region, which Vulkan accepts as empty,
    // rather than an offset at the end of the table.
    EXPECT_EQ(regions.callable.offset, 0u);
    EXPECT_EQ(regions.callable.size, 0u);
    EXPECT_EQ(regions.callable.stride, 0u);
    // The size is larger than the end of the last region, 192 + 192 = 384. Allocate the buffer
    // from the returned value and not from the sum of the regions.
    EXPECT_EQ(tableSize, 512u);
}

TEST(VulkanRaytracing, InstanceRecordsAndPrimitiveCounts) {
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    RenderTopLevelASInstance instance;
    // These values are deliberately wider than their bit fields in the Vulkan record. The extra
    // high bits must be cut off and must not spill into the neighbouring field, so 0x12345678
    // keeps 0x345678 and the mask 0x1FF keeps 0xFF.
    instance.instanceID = 0x12345678;
    instance.instanceMask = 0x1FF;
    instance.instanceContributionToHitGroupIndex = 0xABCDEF01;
    instance.flags = 0x101;
    instance.transform[0][0] = 1.0f;
    instance.transform[2][3] = 7.5f;
    const VkAccelerationStructureInstanceKHR packed = packInstance(instance, 0xDEADBEEF000ull);
    uint32_t words[16];
    // The record is compared as raw words because its layout is what the GPU reads. Words 0 to 11
    // are the 3x4 transform, 12 and 13 hold the packed fields, and 14 and 15 the acceleration
    // structure's address.
    memcpy(words, &packed, sizeof(words));
    EXPECT_EQ(words[12], 0x345678u | (0xFFu << 24)); // ID low 24 bits, mask high 8
    EXPECT_EQ(words[13], 0xCDEF01u | (0x01u << 24)); // hit-group contribution, flags
    EXPECT_EQ(packed.accelerationStructureReference, 0xDEADBEEF000ull);
    EXPECT_EQ(packed.transform.matrix[2][3], 7.5f);

    RenderBottomLevelASMesh mesh;
    // Without an index buffer the vertices are counted: 7 / 3 = 2 triangles, and the leftover
    // vertex is dropped. Once an index buffer is set, the 9 indices decide and the vertex count no
    // longer matters.
    mesh.vertexCount = 7;
    EXPECT_EQ(meshPrimitiveCount(mesh), 2u);
    // A made-up address that only has to differ from null. The function under test may check the
    // pointer but must not read through it.
    const RenderBuffer* anyBuffer = reinterpret_cast<const RenderBuffer*>(0x10);
    mesh.indexBuffer = RenderBufferReference(anyBuffer);
    mesh.indexCount = 9;
    EXPECT_EQ(meshPrimitiveCount(mesh), 3u);

    // An exact multiple stays as it is, and 0 does not grow to a full step.
    EXPECT_EQ(roundUp(1000, 256), 1024u);
    EXPECT_EQ(roundUp(1024, 256), 1024u);
    EXPECT_EQ(roundUp(0, 256), 0u);
}

TEST(VulkanRaytracing, AccelerationStructureDescriptions) {
    const RenderBuffer* anyBuffer = reinterpret_cast<const RenderBuffer*>(0x10);
    // Another made-up handle, compared but never passed to Vulkan. The cast relies on VkBuffer
    // being a pointer type, as it is on 64-bit platforms.
    const VkBuffer storage = reinterpret_cast<VkBuffer>(0x20);
    struct Case {
        RenderAccelerationStructureType type;
        const RenderBuffer* buffer;
        VkBuffer storage;
        bool described;
        VkAccelerationStructureTypeKHR vulkanType;
    };
    const Case cases[] = {
        {RenderAccelerationStructureType::TOP_LEVEL, anyBuffer, storage, true,
         VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR},
        {RenderAccelerationStructureType::BOTTOM_LEVEL, anyBuffer, storage, true,
         VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR},
        // No storage buffer, and no known type: refused, nothing dereferenced.
        {RenderAccelerationStructureType::BOTTOM_LEVEL, nullptr, VK_NULL_HANDLE, false, {}},
        {RenderAccelerationStructureType::UNKNOWN, anyBuffer, storage, false, {}},
    };
    for (const Case& test : cases) {
        RenderAccelerationStructureDesc desc;
        desc.type = test.type;
        desc.buffer = RenderBufferReference(test.buffer, 256);
        desc.size = 4096;
        VkAccelerationStructureCreateInfoKHR info = {};
        // The return value says whether the description was accepted. The fields are read only
        // after acceptance, since a refusal makes no promise about what the output struct holds.
        ASSERT_EQ(accelerationStructureCreateInfo(desc, test.storage, info), test.described)
            << uint32_t(test.type);
        if (test.described) {
            EXPECT_EQ(info.buffer, storage);
            // The offset comes from the buffer reference, where the structure's storage begins,
            // and not from the description itself.
            EXPECT_EQ(info.offset, 256u);
            EXPECT_EQ(info.size, 4096u);
            EXPECT_EQ(info.type, test.vulkanType);
        }
    }
}

TEST(VulkanRaytracing, TriangleGeometryTakesOnly16And32BitIndices) {
    const RenderBuffer* anyBuffer = reinterpret_cast<const RenderBuffer*>(0x10);
    struct Case {
        bool indexed;
        RenderFormat indexFormat;
        bool described;
        VkIndexType indexType;
    };
    const Case cases[] = {
        {true, RenderFormat::R32_UINT, true, VK_INDEX_TYPE_UINT32},
        {true, RenderFormat::R16_UINT, true, VK_INDEX_TYPE_UINT16},
        {true, RenderFormat::R8_UINT, false, {}},
        {true, RenderFormat::R32_FLOAT, false, {}},
        {false, RenderFormat::R8_UINT, true, VK_INDEX_TYPE_NONE_KHR}, // unindexed: the format is unused
    };
    for (const Case& test : cases) {
        RenderBottomLevelASMesh mesh;
        // A null buffer in the reference is what marks the mesh as unindexed.
        mesh.indexBuffer = RenderBufferReference(test.indexed ? anyBuffer : nullptr);
        mesh.indexFormat = test.indexFormat;
        mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
        mesh.vertexCount = 9;
        mesh.vertexStride = 12;
        mesh.isOpaque = true;
        VkAccelerationStructureGeometryKHR geometry = {};
        ASSERT_EQ(triangleGeometry(mesh, 0x1000, 0x2000, geometry), test.described)
            << RenderFormatName(test.indexFormat);
        if (!test.described) {
            continue;
        }
        const VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        EXPECT_EQ(triangles.indexType, test.indexType);
        // The index address is dropped for an unindexed mesh, although 0x2000 is passed in every
        // case.
        EXPECT_EQ(triangles.indexData.deviceAddress, test.indexed ? 0x2000u : 0u);
        EXPECT_EQ(triangles.vertexData.deviceAddress, 0x1000u);
        EXPECT_EQ(triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
        // maxVertex is the highest index that may be used, not a count, so 9 vertices give 8.
        EXPECT_EQ(triangles.maxVertex, 8u);
        // The mesh asks only for opaque geometry; the flag against repeated any-hit calls is added
        // as well.
        EXPECT_EQ(geometry.flags, VkGeometryFlagsKHR(VK_GEOMETRY_OPAQUE_BIT_KHR |
                                                     VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
    }
    EXPECT_EQ(accelerationStructureIndexType(RenderFormat::R8_UINT), VK_INDEX_TYPE_MAX_ENUM);
}

// A symbol is known by its export name, or by its import name when it has none. Ray generation and
// miss symbols each get a group of their own, while hit shaders become reachable through a hit
// group, which takes its place after the general groups.
TEST(VulkanRaytracing, PipelineStagesGroupsAndProgramNames) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"rayGenMain", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, nullptr},
        {"missMain", RenderRaytracingPipelineLibrarySymbolType::MISS, "shadowMiss"},
        // No import name: the stage runs the shader's entry point, under its export name.
        {nullptr, RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, "closest"},
    };
    const RenderRaytracingPipelineLibrary library = {nullptr, symbols, 3};
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"hits", "closest", nullptr, "unknown"}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 1;
    // The plan refers to shaders by index and records which symbol each stage came from. On
    // failure, refusal holds a message instead of null, so it is checked before the rest is read.
    const RaytracingPipelinePlan plan = planRaytracingPipeline(desc);
    ASSERT_EQ(plan.refusal, nullptr);
    ASSERT_EQ(plan.stages.size(), 3u);
    EXPECT_EQ(plan.stages[2].stage, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR);
    EXPECT_EQ(plan.stages[2].symbol, 2u);
    ASSERT_EQ(plan.groups.size(), 3u);
    EXPECT_EQ(plan.groups[0].generalShader, 0u);
    EXPECT_EQ(plan.groups[1].generalShader, 1u);
    EXPECT_EQ(plan.groups[2].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    EXPECT_EQ(plan.groups[2].closestHitShader, 2u);
    // The hit group gives no any-hit shader and names an intersection shader that no symbol
    // exports. Both end up as VK_SHADER_UNUSED_KHR, so a name that cannot be resolved does not
    // refuse the pipeline.
    EXPECT_EQ(plan.groups[2].anyHitShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(plan.groups[2].intersectionShader, VK_SHADER_UNUSED_KHR);
    const std::unordered_map<std::string, uint32_t> programs = {
        {"rayGenMain", 0}, {"shadowMiss", 1}, {"hits", 2}};
    // The map leads from program name to group index, not stage index. It lacks "closest" because
    // that shader has no group of its own, and "missMain" because the export name replaces it.
    EXPECT_EQ(plan.programIndices, programs);

    // A symbol with neither name cannot be found by anything: refused.
    const RenderRaytracingPipelineLibrarySymbol nameless = {
        nullptr, RenderRaytracingPipelineLibrarySymbolType::MISS, nullptr};
    const RenderRaytracingPipelineLibrary namelessLibrary = {nullptr, &nameless, 1};
    desc.libraries = &namelessLibrary;
    EXPECT_NE(planRaytracingPipeline(desc).refusal, nullptr);
}

} // namespace
} // namespace quarn::vulkan
