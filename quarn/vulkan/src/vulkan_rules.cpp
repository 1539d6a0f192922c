/*
 * Translates the renderer's own enums, flags and descriptions into Vulkan values, and works out
 * plans such as descriptor bindings, render pass attachments, ray tracing groups, queue families
 * and swap chain settings. The functions take plain values or structs and hand back plain values
 * or structs, so the code that creates Vulkan objects can apply the results. The enum translations
 * go through constant tables or a numeric offset, and out-of-range input ends in a fixed fallback.
 * The planning functions build on these translations: a binding plan, for example, uses the
 * descriptor type table and the limit counts, and then feeds the pool sizes. The constant tables
 * are the only data kept between calls, so no call order is needed beyond passing one result into
 * the next.
 */
#include "vulkan_rules.hpp"

#include <algorithm>
#include <bit>

namespace quarn::vulkan {

namespace {

// Uses the enum's numeric value as the table index, so a table must list its entries in the enum's
// order. The array length N is deduced, which keeps the bounds check in step when an entry is
// added.
template <typename Target, typename Source, size_t N>
Target lookup(const Target (&table)[N], Source value, Target fallback) {
    // A negative enum value turns into a very large size_t here, so the single upper bound check
    // below also sends it to the fallback.
    const size_t index = size_t(value);
    return index < N ? table[index] : fallback;
}

// Built by expanding the format list with a macro that keeps only the Vulkan column, so entry
// order is the order of that list. The list must follow the numbering of RenderFormat, because
// toVk indexes this table directly.
constexpr VkFormat formatTable[] = {
#define QUARN_FORMAT(name, size, kind, vulkan) vulkan,
#include <quarn/render_formats.inc>
#undef QUARN_FORMAT
};
// Stops the build if the list and the format count drift apart. It checks the count but not the
// order, so swapped rows would still compile.
static_assert(std::size(formatTable) == RenderFormatCount);

} // namespace

VkFormat toVk(RenderFormat format) {
    return lookup(formatTable, format, VK_FORMAT_UNDEFINED);
}

VkImageLayout toVk(RenderTextureLayout layout) {
    // Indexed by RenderTextureLayout. Positions 8 and 9 repeat the transfer source and destination
    // layouts of positions 6 and 7, so two pairs of renderer layouts become the same Vulkan layout
    // and cannot be told apart after translation.
    static constexpr VkImageLayout table[] = {
        VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_GENERAL,
        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
    };
    return lookup(table, layout, VK_IMAGE_LAYOUT_UNDEFINED);
}

VkDescriptorType toVk(RenderDescriptorRangeType type) {
    // Position 0 holds MAX_ENUM, the same value the fallback gives, so index 0 and an out-of-range
    // type look alike to a caller. Positions 7 to 10 all become a plain storage buffer, because
    // Vulkan has one descriptor type for those four renderer types.
    static constexpr VkDescriptorType table[] = {
        VK_DESCRIPTOR_TYPE_MAX_ENUM,
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        VK_DESCRIPTOR_TYPE_SAMPLER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
    };
    return lookup(table, type, VK_DESCRIPTOR_TYPE_MAX_ENUM);
}

// Walks the bits of the mask and swaps bit n for table entry n. A mask of 0b101 gives the vertex
// and fragment bits. Bits from position 10 upwards have no table entry and are dropped.
VkShaderStageFlags toVkStages(RenderShaderStageFlags stages) {
    static constexpr VkShaderStageFlagBits table[] = {
        VK_SHADER_STAGE_VERTEX_BIT,           VK_SHADER_STAGE_GEOMETRY_BIT,
        VK_SHADER_STAGE_FRAGMENT_BIT,         VK_SHADER_STAGE_COMPUTE_BIT,
        VK_SHADER_STAGE_RAYGEN_BIT_KHR,       VK_SHADER_STAGE_ANY_HIT_BIT_KHR,
        VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,  VK_SHADER_STAGE_MISS_BIT_KHR,
        VK_SHADER_STAGE_INTERSECTION_BIT_KHR, VK_SHADER_STAGE_CALLABLE_BIT_KHR,
    };
    VkShaderStageFlags result = 0;
    for (size_t bit = 0; bit < std::size(table); bit++) {
        if (stages & (1u << bit)) {
            result |= table[bit];
        }
    }
    return result;
}

VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) {
    // Index 0 and out-of-range values both give MAX_ENUM, which is not a usable topology, so a
    // caller can tell that no topology was chosen.
    static constexpr VkPrimitiveTopology table[] = {
        VK_PRIMITIVE_TOPOLOGY_MAX_ENUM,      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
        VK_PRIMITIVE_TOPOLOGY_LINE_LIST,     VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
    };
    return lookup(table, topology, VK_PRIMITIVE_TOPOLOGY_MAX_ENUM);
}

// Restart is on for the two strip topologies, where a special index value ends one strip and
// starts the next. List topologies have no strip to cut, and a triangle fan also gets false here.
bool primitiveRestartFor(RenderPrimitiveTopology topology) {
    return topology == RenderPrimitiveTopology::LINE_STRIP ||
           topology == RenderPrimitiveTopology::TRIANGLE_STRIP;
}

VkCullModeFlags toVk(RenderCullMode mode) {
    // Indices 0 and 1 both mean no culling, so an unset mode behaves like an explicit request for
    // none.
    static constexpr VkCullModeFlags table[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT,
                                                VK_CULL_MODE_BACK_BIT};
    // The cast gives the fallback the table's element type. Without it, template deduction would
    // see the flag bit enum and the flags integer as two different targets and fail to compile.
    return lookup(table, mode, VkCullModeFlags(VK_CULL_MODE_NONE));
}

VkFrontFace toVk(RenderFrontFace face) {
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                      : VK_FRONT_FACE_CLOCKWISE;
}

// The renderer's values run from 1 to 8 in the same order as VkCompareOp's 0 to 7, so subtracting
// one converts them: 2 becomes VK_COMPARE_OP_LESS, which is 1. Zero and values above 8 give NEVER.
// Reordering the renderer's enum would silently change the result.
VkCompareOp toVk(RenderComparisonFunction function) {
    const uint32_t value = uint32_t(function);
    return value >= 1 && value <= 8 ? VkCompareOp(value - 1) : VK_COMPARE_OP_NEVER;
}

// Uses the same offset of one as the comparison translation: 3 becomes VK_STENCIL_OP_REPLACE,
// which is 2. Values outside 1 to 8 leave the stencil contents as they are.
VkStencilOp toVk(RenderStencilOp op) {
    const uint32_t value = uint32_t(op);
    return value >= 1 && value <= 8 ? VkStencilOp(value - 1) : VK_STENCIL_OP_KEEP;
}

VkBlendFactor toVk(RenderBlend blend) {
    // Indices 0 and 1 both give ZERO. The rest needs a table because Vulkan numbers its factors in
    // another order, for example with the destination colour factors ahead of the source alpha
    // ones.
    static constexpr VkBlendFactor table[] = {
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    return lookup(table, blend, VK_BLEND_FACTOR_ZERO);
}

// Covers the five basic operations, add to max, by subtracting one: 5 becomes VK_BLEND_OP_MAX,
// which is 4. Zero and larger values fall back to ADD.
VkBlendOp toVk(RenderBlendOperation op) {
    const uint32_t value = uint32_t(op);
    return value >= 1 && value <= 5 ? VkBlendOp(value - 1) : VK_BLEND_OP_ADD;
}

VkLogicOp toVk(RenderLogicOperation op) {
    // Vulkan's numbering starts at CLEAR and continues with AND, unlike the order here, so an
    // offset would not work. NO_OP stands at index 0 as well as at index 5, so a zero value leaves
    // the target untouched.
    static constexpr VkLogicOp table[] = {
        VK_LOGIC_OP_NO_OP,         VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,
        VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,
        VK_LOGIC_OP_NAND,          VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,
        VK_LOGIC_OP_EQUIVALENT,    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
        VK_LOGIC_OP_OR_INVERTED,
    };
    return lookup(table, op, VK_LOGIC_OP_NO_OP);
}

VkFilter toVk(RenderFilter filter) {
    return filter == RenderFilter::LINEAR ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

VkSamplerMipmapMode toVk(RenderMipmapMode mode) {
    return mode == RenderMipmapMode::LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
}

// Renderer values 1 to 5 map onto Vulkan's 0 to 4, so 3 becomes CLAMP_TO_EDGE, which is 2. Zero
// and unknown values repeat the texture.
VkSamplerAddressMode toVk(RenderTextureAddressMode mode) {
    const uint32_t value = uint32_t(mode);
    return value >= 1 && value <= 5 ? VkSamplerAddressMode(value - 1) : VK_SAMPLER_ADDRESS_MODE_REPEAT;
}

VkBorderColor toVk(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK:
        return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_WHITE:
        return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    // Opaque black also catches unknown values. The float variants are returned in each case, so
    // an integer border colour cannot be asked for through this function.
    default:
        return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    }
}

// No offset is taken here, unlike in the other numeric translations: VkComponentSwizzle has
// IDENTITY at 0 and its real choices at 1 to 6, so value 3 is R in both numberings.
VkComponentSwizzle toVk(RenderComponentSwizzle swizzle) {
    const uint32_t value = uint32_t(swizzle);
    return value >= 1 && value <= 6 ? VkComponentSwizzle(value) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

VkShaderStageFlagBits toVk(RenderRaytracingPipelineLibrarySymbolType type) {
    // Gives one stage bit for each symbol type, for use in a single pipeline stage. Index 0 and
    // unknown types give the MAX_ENUM marker.
    static constexpr VkShaderStageFlagBits table[] = {
        VK_SHADER_STAGE_FLAG_BITS_MAX_ENUM, VK_SHADER_STAGE_RAYGEN_BIT_KHR,
        VK_SHADER_STAGE_MISS_BIT_KHR,       VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
        VK_SHADER_STAGE_ANY_HIT_BIT_KHR,    VK_SHADER_STAGE_INTERSECTION_BIT_KHR,
        VK_SHADER_STAGE_CALLABLE_BIT_KHR,
    };
    return lookup(table, type, VK_SHADER_STAGE_FLAG_BITS_MAX_ENUM);
}

// Accepts the three unsigned single-channel formats. Other formats return MAX_ENUM, which callers
// must test for; accelerationStructureIndexType narrows the accepted set further.
VkIndexType indexTypeOf(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT:
        return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT:
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return VK_INDEX_TYPE_MAX_ENUM;
    }
}

// Adds usage bits from three sources: the buffer's flags, whether device addresses are enabled,
// and the heap it lives in. Vulkan fixes usage at creation, so a use not derived here is not open
// to the buffer later.
VkBufferUsageFlags bufferUsage(RenderBufferFlags flags, RenderHeapType heapType, bool deviceAddressEnabled) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag::VERTEX) {
        usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::INDEX) {
        usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    }
    // Scratch memory for acceleration structure builds has no usage bit of its own in Vulkan and
    // must be a storage buffer, so it shares this case.
    if (flags & (RenderBufferFlag::STORAGE | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH)) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::CONSTANT) {
        usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // Writing through a formatted view needs the storage texel bit, so it is added only when
        // the buffer is both formatted and storage. FORMATTED alone gives read access through
        // uniform texel buffers.
        if (flags & RenderBufferFlag::STORAGE) {
            usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
        }
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) {
        usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    }
    // The kinds of buffer that get an address for the GPU to use. Plain STORAGE, VERTEX and INDEX
    // buffers are not on the list and get no address bit unless they also carry one of these
    // flags.
    constexpr RenderBufferFlags addressedFlags =
        RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
        RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
        RenderBufferFlag::SHADER_BINDING_TABLE;
    // The address usage bit is valid only when the device feature behind it is enabled, hence the
    // separate switch.
    if (deviceAddressEnabled && (flags & addressedFlags)) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    // The heap decides the direction of copies. Upload memory is only a source and readback memory
    // only a destination, while device memory and GPU upload memory can be both.
    switch (heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        break;
    case RenderHeapType::READBACK:
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    default:
        break;
    }
    return usage;
}

VkImageUsageFlags imageUsage(RenderTextureFlags flags) {
    // Copying and sampling are granted to each texture without a flag. requiredFormatUsages starts
    // from the matching SAMPLED and COPY usages, so the two functions must change together or the
    // format check will no longer cover what the image is created with.
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (flags & RenderTextureFlag::STORAGE) {
        usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    }
    if (flags & RenderTextureFlag::RENDER_TARGET) {
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    if (flags & RenderTextureFlag::DEPTH_TARGET) {
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    }
    return usage;
}

namespace {

// Ties one renderer usage to the Vulkan features it needs and to the words used for it in
// messages. formatUsagesOf and formatUsageNames both walk the table of these, so a new usage needs
// one new row.
struct FormatUsageFeatures {
    RenderFormatUsages usage;
    VkFormatFeatureFlags features;
    const char* name;
};

constexpr FormatUsageFeatures formatUsageTable[] = {
    {RenderFormatUsage::SAMPLED, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "sampled"},
    {RenderFormatUsage::COPY, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT,
     "copy"},
    {RenderFormatUsage::STORAGE, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, "storage"},
    {RenderFormatUsage::RENDER_TARGET, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, "render target"},
    {RenderFormatUsage::DEPTH_TARGET, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, "depth target"},
};

} // namespace

RenderFormatUsages requiredFormatUsages(RenderTextureFlags flags) {
    RenderFormatUsages usages = RenderFormatUsage::SAMPLED | RenderFormatUsage::COPY;
    if (flags & RenderTextureFlag::STORAGE) {
        usages |= RenderFormatUsage::STORAGE;
    }
    if (flags & RenderTextureFlag::RENDER_TARGET) {
        usages |= RenderFormatUsage::RENDER_TARGET;
    }
    if (flags & RenderTextureFlag::DEPTH_TARGET) {
        usages |= RenderFormatUsage::DEPTH_TARGET;
    }
    return usages;
}

// Turns a format's feature bits into usages that can be compared with the result of
// requiredFormatUsages.
RenderFormatUsages formatUsagesOf(VkFormatFeatureFlags features) {
    RenderFormatUsages usages = RenderFormatUsage::NONE;
    for (const FormatUsageFeatures& entry : formatUsageTable) {
        // Compares against the full feature set of the row rather than testing for a non-zero
        // result. COPY needs both transfer bits, so a format that can only be a transfer source is
        // not reported as copyable.
        if ((features & entry.features) == entry.features) {
            usages |= entry.usage;
        }
    }
    return usages;
}

// Joins the names in table order, not in the order the bits were set: SAMPLED with STORAGE gives
// "sampled and storage". An empty set gives an empty string.
std::string formatUsageNames(RenderFormatUsages usages) {
    std::string names;
    for (const FormatUsageFeatures& entry : formatUsageTable) {
        if (usages & entry.usage) {
            // The separator goes in ahead of each name except the first, so no trailing "and" has
            // to be removed.
            names += names.empty() ? "" : " and ";
            names += entry.name;
        }
    }
    return names;
}

VkImageCreateFlags imageCreateFlags(const RenderTextureDesc& desc) {
    VkImageCreateFlags flags = 0;
    // Vulkan allows cube views only on images created with this bit, so the choice has to be made
    // here and not when the view is made.
    if (desc.flags & RenderTextureFlag::CUBE) {
        flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    }
    // Custom sample locations affect how depth is stored, so Vulkan wants to know about them when
    // a depth image is created. Colour textures do not get the bit.
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled) {
        flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    // Typeless textures are viewed through other formats of their layout.
    if (RenderFormatIsTypeless(desc.format)) {
        flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    }
    return flags;
}

// The combined format is tested first, because the depth test below would also match it and lose
// the stencil part. After that, either the depth target flag or a depth format is enough, so a
// typeless texture flagged as a depth target still gets the depth aspect.
VkImageAspectFlags textureAspect(RenderTextureFlags flags, RenderFormat format) {
    if (format == RenderFormat::D32_FLOAT_S8_UINT) {
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    if ((flags & RenderTextureFlag::DEPTH_TARGET) || RenderFormatIsDepth(format)) {
        return VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Drops stencil from the texture's own aspects, because a view read through a descriptor may name
// depth or stencil but not both. Barriers and copies that must cover both parts need textureAspect
// instead.
VkImageAspectFlags textureViewAspect(RenderTextureFlags flags, RenderFormat format) {
    return textureAspect(flags, format) & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT);
}

// Picks the view type from the texture's own description, with two or more layers giving an array
// view. A 3D texture has no array form in Vulkan, so its arraySize plays no part.
VkImageViewType wholeTextureViewType(const RenderTextureDesc& desc) {
    const bool array = desc.arraySize >= 2;
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        return array ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    default:
        return array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    }
}

// Sets just the format and dimension; the mip and layer fields keep the defaults of
// RenderTextureViewDesc. A cube texture gets a 2D view here, as in wholeTextureViewType.
RenderTextureViewDesc wholeTextureViewDesc(const RenderTextureDesc& texture) {
    RenderTextureViewDesc view;
    view.format = texture.format;
    switch (texture.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        view.dimension = RenderTextureViewDimension::TEXTURE_1D;
        break;
    case RenderTextureDimension::TEXTURE_3D:
        view.dimension = RenderTextureViewDimension::TEXTURE_3D;
        break;
    default:
        view.dimension = RenderTextureViewDimension::TEXTURE_2D;
        break;
    }
    return view;
}

// Limits a view to what the texture has left after its first mip and layer. With 10 mips, a start
// at mip 8 and a request for 5, the result is 2. The comparison comes before the subtraction
// because these are unsigned: a start past the end gives 0 instead of wrapping to a huge count.
ViewRange clampViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view) {
    const uint32_t mipsLeft = view.mipSlice < texture.mipLevels ? texture.mipLevels - view.mipSlice : 0;
    const uint32_t layersLeft = view.arrayIndex < texture.arraySize ? texture.arraySize - view.arrayIndex : 0;
    return {std::min(mipsLeft, view.mipLevels), std::min(layersLeft, view.arraySize)};
}

VkImageViewType textureViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case RenderTextureViewDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // One cube takes six layers, so up to six stay a plain cube and seven or more select the
        // cube array type.
        return layerCount < 7 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default:
        return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    }
}

// Halves the extent once per level and stops at 1, as Vulkan's mip chain does: 5 at level 1 is 2,
// and at level 3 the shift gives 0, which is raised to 1. Levels of 32 and up return early because
// shifting a 32-bit value that far is undefined.
uint32_t mipExtent(uint32_t extent, uint32_t mipLevel) {
    return mipLevel >= 32 ? 1u : std::max(1u, extent >> mipLevel);
}

// Sorts descriptor types into the groups that share a device limit. Vulkan counts uniform texel
// buffers as sampled images and storage texel buffers as storage images, so those pairs share a
// slot. Types without a slot of their own, such as acceleration structures, go to 5, which means
// DescriptorLimitCounts must have at least six entries.
uint32_t descriptorLimitIndex(VkDescriptorType type) {
    switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
        return 0;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        return 1;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        return 2;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        return 3;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        return 4;
    default:
        return 5;
    }
}

// Adds up descriptors, not bindings: a sampled image binding of 8 and a uniform texel buffer
// binding of 2 give 10 in slot 3. The braces zero the counts before the sum starts.
DescriptorLimitCounts descriptorLimitCounts(const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
    DescriptorLimitCounts counts = {};
    for (const VkDescriptorSetLayoutBinding& binding : bindings) {
        counts[descriptorLimitIndex(binding.descriptorType)] += binding.descriptorCount;
    }
    return counts;
}

// Flattens a set description into numbers that can be compared: three per range, then one for the
// boundless flag. A single range of type 7, binding 2 and count 16 gives {7, 2, 16, 0}. Range
// order matters, and boundlessRangeSize is left out, so descriptions that differ only in that size
// give equal keys.
std::vector<uint32_t> descriptorSetKey(const RenderDescriptorSetDesc& desc) {
    std::vector<uint32_t> key;
    // A null range pointer counts as no ranges even if the count is not zero, which keeps the loop
    // from reading through it.
    const uint32_t rangeCount = desc.descriptorRanges == nullptr ? 0 : desc.descriptorRangesCount;
    for (uint32_t i = 0; i < rangeCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        key.insert(key.end(), {uint32_t(range.type), range.binding, range.count});
    }
    key.push_back(desc.lastRangeIsBoundless ? 1 : 0);
    return key;
}

// Makes one layout binding per range, plus two lookup lists indexed by a flat descriptor number
// running through the whole set. baseIndices holds the flat number where the range starts and
// bindingIndices the position of its binding. With a range of 1 followed by a range of 100, flat
// descriptor 5 has base 1, so it is element 4 of the second binding.
DescriptorBindingPlan planDescriptorBindings(const RenderDescriptorSetDesc& desc, bool descriptorIndexing,
                                             const RenderDeviceCapabilities& capabilities,
                                             const DescriptorLimitCounts& usedByOtherSets) {
    DescriptorBindingPlan plan;
    const uint32_t rangeCount = desc.descriptorRanges == nullptr ? 0 : desc.descriptorRangesCount;
    // The boundless flag means nothing without a range to apply it to, so an empty set is planned
    // as an ordinary one.
    plan.boundless = desc.lastRangeIsBoundless && rangeCount > 0;
    for (uint32_t i = 0; i < rangeCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        uint32_t flatCount = range.count;
        if (plan.boundless && i + 1 == rangeCount) {
            // The device limit for the type, less what the set's other ranges and the layout's other sets
            // use of that limit.
            uint32_t limit = uint32_t(range.type) < RenderDescriptorRangeTypeCount
                                 ? capabilities.boundlessRangeLimits[uint32_t(range.type)]
                                 : 0;
            const uint32_t limitIndex = descriptorLimitIndex(binding.descriptorType);
            // The current binding has not been added to the plan yet, so this counts only the
            // ranges before it. Taking the smaller value before subtracting keeps the unsigned
            // limit from dropping below zero.
            limit -= std::min(limit, descriptorLimitCounts(plan.bindings)[limitIndex]);
            limit -= std::min(limit, usedByOtherSets[limitIndex]);
            // For a range count of 5000, a limit of 1000 and 200 used by other sets, the upper
            // bound is 800. If nothing is left, the bound is still 1, so the binding keeps at
            // least one descriptor.
            const uint32_t upperBound = std::max(1u, std::min(range.count, limit));
            // The requested size is held between 1 and the upper bound, so with a bound of 800 a
            // request for 100 stays 100 and a request for 0 becomes 1.
            const uint32_t requested = std::min(std::max(1u, desc.boundlessRangeSize), upperBound);
            // With descriptor indexing, the layout declares the upper bound while the set itself
            // is allocated with the requested size, so 800 is declared and 100 are used. The flat
            // lists follow the smaller number, because the elements past it do not exist in the
            // set.
            if (descriptorIndexing) {
                plan.updateAfterBind = true;
                binding.descriptorCount = upperBound;
                plan.variableDescriptorCount = requested;
                flatCount = requested;
            } else {
                // Without descriptor indexing there is no variable count, so the layout, the set
                // and the flat lists must share one size, and the upper bound is used for all
                // three.
                binding.descriptorCount = upperBound;
                plan.variableDescriptorCount = upperBound;
                flatCount = upperBound;
            }
        }
        // Both indices are read before the lists grow: the size of baseIndices is the flat number
        // where this range begins, and the size of bindings is the slot this binding is about to
        // take.
        const uint32_t baseIndex = uint32_t(plan.baseIndices.size());
        const uint32_t bindingIndex = uint32_t(plan.bindings.size());
        plan.baseIndices.insert(plan.baseIndices.end(), flatCount, baseIndex);
        plan.bindingIndices.insert(plan.bindingIndices.end(), flatCount, bindingIndex);
        plan.bindings.push_back(binding);
    }
    return plan;
}

// Sums the descriptors one set needs, with one entry for each type. Bindings of the same type are
// merged, so 4 sampled images and a boundless range sized at 100 give a single entry of 104.
std::vector<VkDescriptorPoolSize> planDescriptorPoolSizes(const DescriptorBindingPlan& plan) {
    std::vector<VkDescriptorPoolSize> sizes;
    for (size_t i = 0; i < plan.bindings.size(); i++) {
        const VkDescriptorSetLayoutBinding& binding = plan.bindings[i];
        const bool last = plan.boundless && i + 1 == plan.bindings.size();
        // The boundless binding, which is the last one, is counted by the size the set is
        // allocated with. Using its declared upper bound would reserve far more than the set
        // holds.
        const uint32_t count = last ? plan.variableDescriptorCount : binding.descriptorCount;
        auto existing = std::find_if(sizes.begin(), sizes.end(), [&](const VkDescriptorPoolSize& size) {
            return size.type == binding.descriptorType;
        });
        if (existing == sizes.end()) {
            sizes.push_back({binding.descriptorType, count});
        } else {
            existing->descriptorCount += count;
        }
    }
    return sizes;
}

// Returns the part of a buffer that a descriptor covers, kept inside the buffer. For 1024 bytes,
// stride 16 and first element 60, the offset is 960, which leaves 64 bytes, so a size of 256 is
// cut to 64. A size of 0 means the rest of the buffer. Formatted buffers ignore the structured
// view and start at 0.
BufferDescriptorRange bufferDescriptorRange(uint64_t bufferSize, uint64_t size,
                                            const RenderBufferStructuredView* structuredView,
                                            bool formatted) {
    uint64_t offset = 0;
    if (!formatted && structuredView != nullptr) {
        // Widening the stride first makes the product 64-bit. Capping the offset at the buffer
        // size keeps the subtraction below from wrapping: a start past the end leaves a range of
        // 0.
        offset = std::min<uint64_t>(bufferSize, uint64_t(structuredView->structureByteStride) *
                                                    structuredView->firstElement);
    }
    const uint64_t available = bufferSize - offset;
    const uint64_t range = size == 0 ? available : std::min(size, available);
    return {offset, range};
}

// Describes a pass that keeps existing contents, since attachments are loaded and stored by
// default and clears have to be done separately. Colour attachments come first, in order, and
// depth follows.
RenderPassPlan planRenderPass(const VkFormat* colorFormats, uint32_t colorCount, VkFormat depthFormat,
                              VkSampleCountFlagBits samples, bool depthReadOnly, bool loadStoreOpNone) {
    RenderPassPlan plan;
    for (uint32_t i = 0; i < colorCount; i++) {
        VkAttachmentDescription attachment = {};
        attachment.format = colorFormats[i];
        attachment.samples = samples;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Initial and final layouts are equal, so the pass makes no transition itself. The image
        // must already be in this layout when the pass begins, and it is still in it afterwards.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        plan.attachments.push_back(attachment);
        plan.colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        const VkImageLayout layout = depthReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                   : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // A normal store counts as a write even if nothing changed. For read-only depth the NONE
        // operations avoid that access, but they need an extension, so without it the pass falls
        // back to load and store.
        const bool none = depthReadOnly && loadStoreOpNone;
        VkAttachmentDescription attachment = {};
        attachment.format = depthFormat;
        attachment.samples = samples;
        attachment.loadOp = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = none ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = attachment.loadOp;
        attachment.stencilStoreOp = attachment.storeOp;
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        plan.attachments.push_back(attachment);
        plan.hasDepth = true;
        // Depth was appended after the colour attachments, so its index equals colorCount: with 2
        // colours at 0 and 1, depth is 2. This reference is filled in only when hasDepth is set.
        plan.depthReference = {colorCount, layout};
    }
    return plan;
}

DepthBiasState depthBiasState(const RenderGraphicsPipelineDesc& desc) {
    // When the bias is set dynamically, the pipeline's own numbers are left at zero and only the
    // enable flag matters, since it still has to be on for a later bias to take effect.
    if (desc.dynamicDepthBiasEnabled) {
        return {VK_TRUE, 0.0f, 0.0f, 0.0f};
    }
    // A clamp alone also switches bias on; just the case where all three values are zero leaves it
    // off.
    const bool enabled =
        desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f;
    return {enabled ? VK_TRUE : VK_FALSE, float(desc.depthBias), desc.depthBiasClamp,
            desc.slopeScaledDepthBias};
}

// Spreads the sixteen steps from -8 to 7 evenly over the device's coordinate range, so -8 gives
// rangeMin and 7 gives rangeMax. With a range of 0 to 0.9375, step 0 gives 8 * 0.9375 / 15 = 0.5,
// the pixel centre. Adding 8 is done as int, so it cannot overflow the 8-bit input.
float sampleLocationCoordinate(int8_t sixteenths, float rangeMin, float rangeMax) {
    return rangeMin + float(sixteenths + 8) * (rangeMax - rangeMin) / 15.0f;
}

// Expands the renderer's coarse stages into Vulkan pipeline stages. The two switches exist because
// Vulkan rejects geometry and ray tracing stages in a barrier when the matching feature is not
// enabled. An empty input gives a mask of 0.
VkPipelineStageFlags barrierStageMask(RenderBarrierStages stages, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags mask = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        mask |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) {
            mask |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
        }
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        mask |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing work and acceleration structure builds are grouped with COMPUTE, so a
        // compute barrier on such a device also waits for them.
        if (raytracing) {
            mask |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                    VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage::COPY) {
        // The host stage is included so that copy barriers also cover CPU reads and writes of
        // mapped buffers.
        mask |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return mask;
}

// Describes a copy between a buffer footprint and one mip of one array layer. The same region
// serves both copy directions, because Vulkan uses one struct for them.
VkBufferImageCopy footprintCopyRegion(const RenderTextureCopyLocation& footprint, VkImageAspectFlags aspect,
                                      uint32_t mipLevel, uint32_t arrayLayer, uint32_t x, uint32_t y,
                                      uint32_t z) {
    const bool blocks = RenderFormatIsBlockCompressed(footprint.format);
    VkBufferImageCopy region = {};
    region.bufferOffset = footprint.offset;
    // Vulkan measures row length and image height in texels and wants whole blocks for compressed
    // formats, so a row width of 10 becomes 12. The image extent further down stays unrounded,
    // because it has to match the real size at the edge of a mip.
    region.bufferRowLength = blocks ? uint32_t(roundUp(footprint.rowWidth, 4)) : footprint.rowWidth;
    region.bufferImageHeight = blocks ? uint32_t(roundUp(footprint.height, 4)) : footprint.height;
    region.imageSubresource = {aspect, mipLevel, arrayLayer, 1};
    region.imageOffset = {int32_t(x), int32_t(y), int32_t(z)};
    region.imageExtent = {footprint.width, footprint.height, footprint.depth};
    return region;
}

// Makes one region per mip level and covers the array layers in a single region. For a 256 by 64
// texture, level 7 copies 2 by 1 texels. Both textures are taken to have the size, mips and layers
// of desc; only their aspects may differ.
std::vector<VkImageCopy> wholeTextureCopyRegions(const RenderTextureDesc& desc, VkImageAspectFlags srcAspect,
                                                 VkImageAspectFlags dstAspect) {
    std::vector<VkImageCopy> regions;
    for (uint32_t level = 0; level < desc.mipLevels; level++) {
        VkImageCopy region = {};
        region.srcSubresource = {srcAspect, level, 0, desc.arraySize};
        region.dstSubresource = {dstAspect, level, 0, desc.arraySize};
        region.extent = {mipExtent(desc.width, level), mipExtent(desc.height, level),
                         mipExtent(desc.depth, level)};
        regions.push_back(region);
    }
    return regions;
}

// Converts edges into an offset and a size, so left 10 and right 30 give a width of 20. The right
// edge must not lie before the left one, nor the bottom before the top, because a negative
// difference becomes a huge unsigned size.
VkClearRect clearRect(const RenderRect& rect) {
    VkClearRect result = {};
    result.rect.offset = {rect.left, rect.top};
    result.rect.extent = {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)};
    result.baseArrayLayer = 0;
    result.layerCount = 1;
    return result;
}

// Multiplies in fixed point with 16 fraction bits. A period of 1.5 gives a factor of 98304, and
// 1000 ticks give 98304000 >> 16 = 1500 nanoseconds. Integer arithmetic keeps large tick counts
// exact where a float would round them, and the final fraction is cut off.
uint64_t ticksToNanoseconds(uint64_t ticks, float timestampPeriod) {
    const uint64_t factor = uint64_t(double(timestampPeriod) * 65536.0);
    // The product is formed in 128 bits because, with a period of 1, 64 bits would already
    // overflow at 2^48 ticks.
    const unsigned __int128 product = (unsigned __int128)ticks * factor;
    return uint64_t(product >> 16);
}

int deviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

// Returns the index of the device to use, or -1 if none qualifies. An exact name match wins at
// once; otherwise the highest type score wins, and on a tie the earlier device stays. For
// integrated, discrete, discrete the answer is 1.
int chooseDevice(const std::vector<DeviceCandidate>& devices, const std::string& preferredName) {
    int chosen = -1;
    int bestScore = 0;
    for (size_t i = 0; i < devices.size(); i++) {
        // Type values above CPU are skipped before the name is looked at, so even a preferred name
        // cannot select them.
        if (uint32_t(devices[i].type) > uint32_t(VK_PHYSICAL_DEVICE_TYPE_CPU)) {
            continue;
        }
        const int score = deviceTypeScore(devices[i].type);
        const bool nameMatches = !preferredName.empty() && devices[i].name == preferredName;
        // The best score starts at 0 and must be beaten, so a device of type OTHER, which scores
        // 0, can be chosen only by its name.
        if (score > bestScore || nameMatches) {
            chosen = int(i);
            bestScore = score;
            if (nameMatches) {
                break;
            }
        }
    }
    return chosen;
}

// Picks a family for direct, compute and copy work in that order, preferring the one with the
// fewest capabilities beyond what is needed. With families for graphics+compute+transfer,
// compute+transfer and transfer alone, the picks are 0, 1 and 2. Each pick is marked as used so
// that later passes can spread out.
QueueFamilyChoice chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    QueueFamilyChoice choice;
    choice.used.assign(families.size(), false);
    const VkQueueFlags passes[3] = {
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_TRANSFER_BIT,
    };
    uint32_t* results[3] = {&choice.direct, &choice.compute, &choice.copy};
    for (int pass = 0; pass < 3; pass++) {
        int current = -1;
        int currentWeight = 32;
        for (size_t i = 0; i < families.size(); i++) {
            const VkQueueFamilyProperties& family = families[i];
            if ((family.queueFlags & passes[pass]) != passes[pass]) {
                continue;
            }
            // The number of flag bits measures how specialised a family is. A dedicated transfer
            // family has few bits and therefore beats a general one for copies.
            const int weight = std::popcount(family.queueFlags);
            bool better = weight < currentWeight;
            if (!better && weight == currentWeight && current >= 0) {
                if (family.queueCount > families[current].queueCount) {
                    better = true;
                } else {
                    // On equal weight, more queues win first. Failing that, an unused family
                    // replaces a used one even if it has fewer queues. With two identical general
                    // families of 16 and 8 queues, direct takes family 0 and compute then takes
                    // family 1.
                    better = choice.used[current] && !choice.used[i];
                }
            }
            if (better) {
                current = int(i);
                currentWeight = weight;
            }
        }
        // If no family has the needed flags, the result is family 0. The bounds check below keeps
        // an empty family list from being written to.
        const uint32_t family = current < 0 ? 0 : uint32_t(current);
        *results[pass] = family;
        if (family < choice.used.size()) {
            choice.used[family] = true;
        }
    }
    return choice;
}

// Returns the first queue with the smallest load, so {3, 1, 1} gives 1. An empty list gives 0, so
// a caller must make sure that queue 0 exists.
uint32_t leastLoadedQueue(const std::vector<size_t>& loads) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < loads.size(); i++) {
        if (loads[i] < loads[best]) {
            best = i;
        }
    }
    return best;
}

uint32_t clampImageCount(uint32_t requested, const VkSurfaceCapabilitiesKHR& capabilities) {
    const uint32_t upper = std::max(capabilities.minImageCount, capabilities.maxImageCount);
    return std::clamp(requested, capabilities.minImageCount, upper);
}

VkExtent2D swapChainExtent(uint32_t windowWidth, uint32_t windowHeight,
                           const VkSurfaceCapabilitiesKHR& capabilities) {
    VkExtent2D extent = {windowWidth, windowHeight};
    // A current width of UINT32_MAX is Vulkan's way of saying that the swap chain decides the
    // size. Otherwise the surface dictates it and the window size is ignored.
    if (capabilities.currentExtent.width != UINT32_MAX) {
        extent = capabilities.currentExtent;
    }
    // The clamp is needed for the window size, which can lie outside what the surface supports,
    // for instance during a resize.
    extent.width =
        std::clamp(extent.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
    extent.height =
        std::clamp(extent.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);
    return extent;
}

// Prefers opaque output and then the window system's own setting. The result is 0 if neither is
// supported, which is not a valid mode, so the caller has to check for it.
VkCompositeAlphaFlagBitsKHR chooseCompositeAlpha(VkCompositeAlphaFlagsKHR supported) {
    if (supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    }
    if (supported & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    }
    return VkCompositeAlphaFlagBitsKHR(0);
}

// Converts a refresh duration into whole hertz, with 0.5 added to round to nearest: 16666667
// nanoseconds gives 60. Zero in gives zero out, which avoids the division and can be read as
// unknown.
uint32_t refreshRateHz(uint64_t refreshDurationNanoseconds) {
    if (refreshDurationNanoseconds == 0) {
        return 0;
    }
    return uint32_t(1e9 / double(refreshDurationNanoseconds) + 0.5);
}

// Without immediate mode there is nothing to switch to, so the current mode stays whatever vsync
// asks for. FIFO needs no check of its own, because Vulkan requires surfaces to support it.
VkPresentModeKHR presentModeFor(bool vsyncEnabled, bool immediateSupported, VkPresentModeKHR current) {
    if (!immediateSupported) {
        return current;
    }
    return vsyncEnabled ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Gives the present to wait for so that at most maxFrameLatency frames are in flight. With present
// 10 and latency 3 the target is 8. A latency of 0 is treated as 1, which waits for the present
// itself.
uint64_t presentWaitTarget(uint64_t presentId, uint32_t maxFrameLatency) {
    const uint32_t latency = std::max(1u, maxFrameLatency);
    // Early presents have nothing old enough to wait for. Returning 0 here also keeps the unsigned
    // subtraction from wrapping.
    if (presentId < latency) {
        return 0;
    }
    return presentId - (latency - 1);
}

// Works for multiples that are not powers of two, since it divides instead of masking: 10 with 4
// gives 12. A multiple of 0 leaves the value unchanged and avoids a division by zero. The value
// plus the multiple must fit in 64 bits.
uint64_t roundUp(uint64_t value, uint64_t multiple) {
    return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// Fills info for a top or bottom level structure placed inside an existing buffer. On false, info
// is left as it was, so the caller must not use it.
bool accelerationStructureCreateInfo(const RenderAccelerationStructureDesc& desc, VkBuffer storage,
                                     VkAccelerationStructureCreateInfoKHR& info) {
    if (storage == VK_NULL_HANDLE || (desc.type != RenderAccelerationStructureType::TOP_LEVEL &&
                                      desc.type != RenderAccelerationStructureType::BOTTOM_LEVEL)) {
        return false;
    }
    info = vulkanStruct<VkAccelerationStructureCreateInfoKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
    info.buffer = storage;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    info.type = desc.type == RenderAccelerationStructureType::TOP_LEVEL
                    ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR
                    : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    return true;
}

// Vulkan's acceleration structure builds take 16-bit and 32-bit indices but not 8-bit ones, so a
// format that is fine for drawing can still be refused here.
VkIndexType accelerationStructureIndexType(RenderFormat format) {
    const VkIndexType type = indexTypeOf(format);
    return type == VK_INDEX_TYPE_UINT8_EXT ? VK_INDEX_TYPE_MAX_ENUM : type;
}

// Fills the geometry for one mesh from addresses the caller has already looked up. False means the
// index format cannot be used, and geometry is then untouched.
bool triangleGeometry(const RenderBottomLevelASMesh& mesh, VkDeviceAddress vertexData,
                      VkDeviceAddress indexData, VkAccelerationStructureGeometryKHR& geometry) {
    const bool indexed = mesh.indexBuffer.ref != nullptr;
    const VkIndexType indexType =
        indexed ? accelerationStructureIndexType(mesh.indexFormat) : VK_INDEX_TYPE_NONE_KHR;
    if (indexType == VK_INDEX_TYPE_MAX_ENUM) {
        return false;
    }
    geometry = vulkanStruct<VkAccelerationStructureGeometryKHR>(
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR |
                     (mesh.isOpaque ? VK_GEOMETRY_OPAQUE_BIT_KHR : 0);
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    // The triangle data sits in a union inside the geometry struct and has its own type tag, which
    // must be set separately from the outer one.
    triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    triangles.vertexFormat = toVk(mesh.vertexFormat);
    triangles.vertexData.deviceAddress = vertexData;
    triangles.vertexStride = mesh.vertexStride;
    // This is the highest vertex index and not a count, so 100 vertices give 99. An empty mesh
    // gives 0 instead of wrapping.
    triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
    triangles.indexType = indexType;
    triangles.indexData.deviceAddress = indexed ? indexData : 0;
    return true;
}

// Lists the shader stages and groups of a pipeline and records each program's group index by name.
// Raygen "A", miss "B", closest hit "C" and a hit group "H" using "C" give stages 0 to 2 and
// groups 0 to 2, with "H" at group 2. Symbols come before hit groups, because a hit group may name
// a shader from a later library.
RaytracingPipelinePlan planRaytracingPipeline(const RenderRaytracingPipelineDesc& desc) {
    RaytracingPipelinePlan plan;
    auto newGroup = [](VkRayTracingShaderGroupTypeKHR type) {
        VkRayTracingShaderGroupCreateInfoKHR group = vulkanStruct<VkRayTracingShaderGroupCreateInfoKHR>(
            VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
        group.type = type;
        // Unused slots must hold this marker, because a zero would refer to stage 0.
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };
    std::unordered_map<std::string, uint32_t> stageIndices;
    for (uint32_t i = 0; i < desc.librariesCount; i++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[i];
        for (uint32_t j = 0; j < library.symbolsCount; j++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[j];
            // The export name is what other parts of the description refer to, so it takes
            // precedence over the name inside the library.
            const char* name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            if (name == nullptr) {
                // Stops at the first unnamed symbol and returns a plan that is only partly filled,
                // so callers must check refusal before using the rest.
                plan.refusal =
                    "createRaytracingPipeline: a library symbol has neither an import nor an export "
                    "name.";
                return plan;
            }
            const uint32_t stageIndex = uint32_t(plan.stages.size());
            plan.stages.push_back({i, j, toVk(symbol.type)});
            // If a name appears twice, the later symbol replaces the earlier one in the lookup,
            // though both remain in the stage list.
            stageIndices[name] = stageIndex;
            // Raygen and miss shaders stand alone, so each gets a general group of its own. Hit
            // shaders only receive a stage here and join a group through the hit groups below.
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR group =
                    newGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
                group.generalShader = stageIndex;
                plan.programIndices[name] = uint32_t(plan.groups.size());
                plan.groups.push_back(group);
            }
        }
    }
    auto stageOf = [&](const char* name) {
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        auto it = stageIndices.find(name);
        return it != stageIndices.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t i = 0; i < desc.hitGroupsCount; i++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[i];
        VkRayTracingShaderGroupCreateInfoKHR group =
            newGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // A hit group without a name is still added, but it cannot be looked up through
        // programIndices.
        if (hitGroup.hitGroupName != nullptr) {
            plan.programIndices[hitGroup.hitGroupName] = uint32_t(plan.groups.size());
        }
        plan.groups.push_back(group);
    }
    return plan;
}

// Uses the same test for indexed meshes as triangleGeometry, so count and geometry agree. Leftover
// vertices or indices that do not fill a triangle are dropped: 10 gives 3.
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh& mesh) {
    return mesh.indexBuffer.ref != nullptr ? mesh.indexCount / 3 : mesh.vertexCount / 3;
}

// Packs an instance into the layout the GPU reads, with a transform of three rows by four columns.
VkAccelerationStructureInstanceKHR packInstance(const RenderTopLevelASInstance& instance,
                                                VkDeviceAddress bottomLevel) {
    VkAccelerationStructureInstanceKHR packed = {};
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 4; column++) {
            packed.transform.matrix[row][column] = instance.transform[row][column];
        }
    }
    // The custom index and the table offset are 24-bit fields, while mask and flags have 8 bits.
    // Masking makes the cut explicit, so an ID of 0x1000005 is stored as 5.
    packed.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
    packed.mask = instance.instanceMask & 0xFF;
    packed.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
    packed.flags = instance.flags & 0xFF;
    packed.accelerationStructureReference = bottomLevel;
    return packed;
}

// Places the four groups one after another and returns the total size in bytes. With a stride of
// 64 and 1, 2, 3 and 0 programs, the offsets are 0, 64 and 192, and the total of 384 is rounded up
// to 512.
uint64_t layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                  const RenderShaderBindingGroups& groups,
                                  RenderShaderBindingGroupsInfo& regions) {
    // Making the stride a multiple of the base alignment means each group ends on an aligned
    // offset, so no padding is needed between groups. A 32-byte handle with a base alignment of 64
    // takes 64 bytes per record.
    const uint32_t stride = uint32_t(roundUp(roundUp(handleSize, handleAlignment), baseAlignment));
    const RenderShaderBindingGroup* inputs[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup,
                                                 &groups.callable};
    RenderShaderBindingGroupInfo* outputs[4] = {&regions.rayGen, &regions.miss, &regions.hitGroup,
                                                &regions.callable};
    uint64_t total = 0;
    for (int i = 0; i < 4; i++) {
        *outputs[i] = RenderShaderBindingGroupInfo();
        const uint32_t count = inputs[i]->pipelineProgramsCount;
        // An empty group keeps its freshly reset region and takes no space, so values from an
        // earlier layout do not linger in it.
        if (count == 0) {
            continue;
        }
        outputs[i]->offset = total;
        outputs[i]->stride = stride;
        outputs[i]->size = uint64_t(stride) * count;
        total += outputs[i]->size;
    }
    return roundUp(total, 256);
}

} // namespace quarn::vulkan
