// Value types of the render interface: formats, enumerations, flag sets, the description records passed
// to creation and recording operations, the records devices return, and the two builders that assemble
// descriptions made of arrays of arrays.
//
// Enumerations are 32-bit; 0 is the unknown value unless noted. Pointers inside description records are
// borrowed for the duration of the call; arrays are a pointer and a 32-bit count.
#pragma once

#include <array>
#include <cfloat>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace quarn {

// Names are enough here, because the records below hold only pointers to these types. Their
// definitions are not needed to use this header.
struct RenderBuffer;
struct RenderBufferFormattedView;
struct RenderTexture;
struct RenderTextureView;
struct RenderSampler;
struct RenderShader;
struct RenderPipelineLayout;
struct RenderAccelerationStructure;

// The enumerators come from the rows of render_formats.inc; this expansion keeps the name and
// drops the size, kind and vulkan columns. Values follow the order of the rows, so inserting or
// moving one renumbers the formats after it.
enum class RenderFormat : uint32_t {
#define QUARN_FORMAT(name, size, kind, vulkan) name,
#include <quarn/render_formats.inc>
#undef QUARN_FORMAT
};

// Counted from the last enumerator, so BC7_UNORM_SRGB has to stay the last row of the table. A
// format added after it would fall outside arrays of this size, such as
// RenderDeviceCapabilities::formatUsages.
inline constexpr uint32_t RenderFormatCount = uint32_t(RenderFormat::BC7_UNORM_SRGB) + 1;

// One byte wide and without an unknown value: 0 means PLAIN.
enum class RenderFormatKind : uint8_t { PLAIN, TYPELESS, DEPTH, BLOCK, BLOCK_TYPELESS };

// Bytes of one element of the format: one pixel, or one 4x4 block for the block-compressed formats.
// 1 for UNKNOWN and for values beyond the table.
uint32_t RenderFormatSize(RenderFormat format);
RenderFormatKind RenderFormatKindOf(RenderFormat format);
const char* RenderFormatName(RenderFormat format);
bool RenderFormatIsBlockCompressed(RenderFormat format);
bool RenderFormatIsDepth(RenderFormat format);
bool RenderFormatIsTypeless(RenderFormat format);

enum class RenderShaderFormat : uint32_t { UNKNOWN, DXIL, SPIRV };
enum class RenderCommandListType : uint32_t { UNKNOWN, DIRECT, COMPUTE, COPY };
enum class RenderHeapType : uint32_t { UNKNOWN, DEFAULT, UPLOAD, READBACK, GPU_UPLOAD };
enum class RenderTextureDimension : uint32_t { UNKNOWN, TEXTURE_1D, TEXTURE_2D, TEXTURE_3D };
// A cube exists only as a view. RenderTextureDimension has no such value, and a texture states it
// through RenderTextureFlag::CUBE instead.
enum class RenderTextureViewDimension : uint32_t {
    UNKNOWN,
    TEXTURE_1D,
    TEXTURE_2D,
    TEXTURE_3D,
    TEXTURE_CUBE
};
enum class RenderTextureArrangement : uint32_t { UNKNOWN, ROW_MAJOR };
enum class RenderTextureLayout : uint32_t {
    UNKNOWN,
    GENERAL,
    SHADER_READ,
    COLOR_WRITE,
    DEPTH_WRITE,
    DEPTH_READ,
    COPY_SOURCE,
    COPY_DEST,
    RESOLVE_SOURCE,
    RESOLVE_DEST,
    PRESENT
};
enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN,
    CONSTANT_BUFFER,
    FORMATTED_BUFFER,
    READ_WRITE_FORMATTED_BUFFER,
    TEXTURE,
    READ_WRITE_TEXTURE,
    SAMPLER,
    STRUCTURED_BUFFER,
    READ_WRITE_STRUCTURED_BUFFER,
    BYTE_ADDRESS_BUFFER,
    READ_WRITE_BYTE_ADDRESS_BUFFER,
    ACCELERATION_STRUCTURE
};
// ACCELERATION_STRUCTURE has to stay the last enumerator. Its value is 11, so the count is 12, and
// an array of this size can be indexed directly by the type, with slot 0 belonging to UNKNOWN.
inline constexpr uint32_t RenderDescriptorRangeTypeCount =
    uint32_t(RenderDescriptorRangeType::ACCELERATION_STRUCTURE) + 1;
enum class RenderFilter : uint32_t { UNKNOWN, NEAREST, LINEAR };
enum class RenderMipmapMode : uint32_t { UNKNOWN, NEAREST, LINEAR };
enum class RenderTextureAddressMode : uint32_t { UNKNOWN, WRAP, MIRROR, CLAMP, BORDER, MIRROR_ONCE };
enum class RenderBorderColor : uint32_t { UNKNOWN, TRANSPARENT_BLACK, OPAQUE_BLACK, OPAQUE_WHITE };
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN,
    NEVER,
    LESS,
    EQUAL,
    LESS_EQUAL,
    GREATER,
    NOT_EQUAL,
    GREATER_EQUAL,
    ALWAYS
};
enum class RenderStencilOp : uint32_t {
    UNKNOWN,
    KEEP,
    ZERO,
    REPLACE,
    INCREMENT_AND_CLAMP,
    DECREMENT_AND_CLAMP,
    INVERT,
    INCREMENT_AND_WRAP,
    DECREMENT_AND_WRAP
};
enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN,
    POINT_LIST,
    LINE_LIST,
    LINE_STRIP,
    TRIANGLE_LIST,
    TRIANGLE_STRIP,
    TRIANGLE_FAN
};
enum class RenderCullMode : uint32_t { UNKNOWN, NONE, FRONT, BACK };
// Every value other than COUNTER_CLOCKWISE counts as clockwise.
enum class RenderFrontFace : uint32_t { CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };
enum class RenderBlend : uint32_t {
    UNKNOWN,
    ZERO,
    ONE,
    SRC_COLOR,
    INV_SRC_COLOR,
    SRC_ALPHA,
    INV_SRC_ALPHA,
    DEST_ALPHA,
    INV_DEST_ALPHA,
    DEST_COLOR,
    INV_DEST_COLOR,
    SRC_ALPHA_SAT,
    BLEND_FACTOR,
    INV_BLEND_FACTOR,
    SRC1_COLOR,
    INV_SRC1_COLOR,
    SRC1_ALPHA,
    INV_SRC1_ALPHA
};
enum class RenderBlendOperation : uint32_t { UNKNOWN, ADD, SUBTRACT, REV_SUBTRACT, MIN, MAX };
enum class RenderLogicOperation : uint32_t {
    UNKNOWN,
    CLEAR,
    SET,
    COPY,
    COPY_INVERTED,
    NOOP,
    INVERT,
    AND,
    NAND,
    OR,
    NOR,
    XOR,
    EQUIV,
    AND_REVERSE,
    AND_INVERTED,
    OR_REVERSE,
    OR_INVERTED
};
enum class RenderInputSlotClassification : uint32_t { UNKNOWN, PER_VERTEX_DATA, PER_INSTANCE_DATA };
// There is no unknown value; 0 is IDENTITY, which leaves a channel as it is.
enum class RenderComponentSwizzle : uint8_t { IDENTITY, ZERO, ONE, R, G, B, A };
// There is no unknown value here either: a zeroed mode means MIN.
enum class RenderResolveMode : uint32_t { MIN, MAX, AVERAGE };
enum class RenderTextureCopyType : uint32_t { UNKNOWN, SUBRESOURCE, PLACED_FOOTPRINT };
enum class RenderPipelineType : uint32_t { UNKNOWN, COMPUTE, GRAPHICS, RAYTRACING };
enum class RenderAccelerationStructureType : uint32_t { UNKNOWN, TOP_LEVEL, BOTTOM_LEVEL };
enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN,
    RAYGEN,
    MISS,
    CLOSEST_HIT,
    ANY_HIT,
    INTERSECTION,
    CALLABLE
};
enum class RenderShaderVisibility : uint32_t { UNKNOWN, ALL, VERTEX, GEOMETRY, PIXEL };
enum class RenderDeviceType : uint32_t { UNKNOWN, INTEGRATED, DISCRETE, VIRTUAL, CPU };
enum class RenderBufferAccess : uint32_t { UNKNOWN, READ, WRITE };
enum class RenderRootDescriptorType : uint32_t {
    UNKNOWN,
    CONSTANT_BUFFER,
    SHADER_RESOURCE,
    UNORDERED_ACCESS
};

// Flag sets: 32-bit masks of the bits below.
using RenderBufferFlags = uint32_t;
namespace RenderBufferFlag {
// A plain enumeration inside a namespace: the names need the RenderBufferFlag prefix, yet the
// values combine and convert to the 32-bit mask without a cast. VERTEX | INDEX gives 0x3.
enum : uint32_t {
    NONE = 0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    UNORDERED_ACCESS = 0x200
};
}

using RenderTextureFlags = uint32_t;
namespace RenderTextureFlag {
// The bits are numbered independently of RenderBufferFlag: UNORDERED_ACCESS is 0x8 here and 0x200
// there. Both masks are plain uint32_t, so the compiler does not notice when they are mixed up.
enum : uint32_t {
    NONE = 0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    STORAGE = 0x4,
    UNORDERED_ACCESS = 0x8,
    CUBE = 0x10
};
}

using RenderBarrierStages = uint32_t;
namespace RenderBarrierStage {
// ALL is the union of the three stages, 0x1 | 0x2 | 0x4 = 0x7, and has to grow with any stage that
// is added.
enum : uint32_t { NONE = 0, GRAPHICS = 0x1, COMPUTE = 0x2, COPY = 0x4, ALL = 0x7 };
}

using RenderShaderStageFlags = uint32_t;
namespace RenderShaderStageFlag {
// One bit a stage, so a push constant range can name several at once: VERTEX | PIXEL is 0x5.
enum : uint32_t {
    NONE = 0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAYGEN = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    INTERSECTION = 0x100,
    CALLABLE = 0x200
};
}

using RenderColorWriteEnable = uint8_t;
namespace RenderColorWrite {
enum : uint8_t { RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
}

// One bit per supported sample count: bit n means 2^n samples.
using RenderSampleCounts = uint32_t;
namespace RenderSampleCount {
// Each bit has the same numeric value as its sample count: 8 samples are bit 3, which is 0x8. A
// power of two up to 64 can therefore be tested directly with counts & sampleCount.
enum : uint32_t {
    COUNT_1 = 0x1,
    COUNT_2 = 0x2,
    COUNT_4 = 0x4,
    COUNT_8 = 0x8,
    COUNT_16 = 0x10,
    COUNT_32 = 0x20,
    COUNT_64 = 0x40
};
}

// What a device can do with optimally tiled textures of one format (RenderDeviceCapabilities::formatUsages).
// Every texture is sampled and copied, so a format without SAMPLED or COPY cannot be a texture at all.
using RenderFormatUsages = uint32_t;
namespace RenderFormatUsage {
// These are not the bits of RenderTextureFlag: RENDER_TARGET is 0x8 here and 0x1 there,
// DEPTH_TARGET 0x10 here and 0x2 there. Texture flags have to be translated before they are
// compared with a usage mask.
enum : uint32_t {
    NONE = 0,
    SAMPLED = 0x1,
    COPY = 0x2, // copy source and destination
    STORAGE = 0x4,
    RENDER_TARGET = 0x8,
    DEPTH_TARGET = 0x10
};
}

// A position inside a buffer that belongs to someone else: the pointer is not owned, and the
// default refers to no buffer.
struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    uint64_t offset = 0;

    RenderBufferReference() = default;
    // Not explicit on purpose of use: a plain buffer pointer converts to a reference to its first
    // byte wherever a RenderBufferReference is expected.
    RenderBufferReference(const RenderBuffer* buffer, uint64_t byteOffset = 0)
        : ref(buffer), offset(byteOffset) {}
};

// The defaults describe no usable buffer; size and heapType both have to be set.
struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    bool committed = false;
};

// The default is opaque black, since alpha starts at 1 and the other channels at 0.
struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    // The colour and the depth and stencil pair share the same bytes, and no field records which
    // was written last. Reader and writer have to agree, for which format is the only hint in the
    // record.
    union {
        RenderColor color;
        struct {
            float depth;
            uint8_t stencil;
        };
    };

    // The default member values of RenderColor make its constructor non-trivial, so the union
    // would otherwise leave this type without a default constructor. A new value starts as opaque
    // black.
    RenderClearValue() : color() {}
};
// 4 bytes of format plus 16 of colour. The depth and stencil pair takes only 8 with its padding,
// so the colour decides the size of the union.
static_assert(sizeof(RenderClearValue) == 20);

struct RenderMultisamplingLocation {
    int8_t x = 0;
    int8_t y = 0;
};

// sampleCount is the number itself, not a RenderSampleCount bit position, and 1 means no
// multisampling. The location array has 16 entries whatever the count is.
struct RenderMultisampling {
    uint32_t sampleCount = 1;
    std::array<RenderMultisamplingLocation, 16> sampleLocations = {};
    bool sampleLocationsEnabled = false;
};

// The extent starts at 0 and has to be set, while depth, mipLevels and arraySize start at 1, so a
// simple 2D texture with one level can leave those three alone.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t mipLevels = 1;
    uint32_t arraySize = 1;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Optional; null gives no clear value. The record it points to has to live until the creation
    // call returns.
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;
};

// To show a one-channel texture as opaque grey, set r, g and b to R and a to ONE.
struct RenderComponentMapping {
    RenderComponentSwizzle r = RenderComponentSwizzle::IDENTITY;
    RenderComponentSwizzle g = RenderComponentSwizzle::IDENTITY;
    RenderComponentSwizzle b = RenderComponentSwizzle::IDENTITY;
    RenderComponentSwizzle a = RenderComponentSwizzle::IDENTITY;
};

// With the default counts the view reaches to the end of the texture. For a texture of 10 levels,
// mipSlice 3 leaves levels 3 to 9, seven in all.
struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0xFFFFFFFFu; // clamped to the levels that exist from mipSlice on
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0xFFFFFFFFu; // clamped to the layers that exist from arrayIndex on
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

// The defaults filter linearly within and between mip levels and repeat the texture in all
// directions. Anisotropy and comparison have their own switches, both off, so setting
// maxAnisotropy or comparisonFunc alone is not enough.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::NEVER;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // The largest float puts no upper limit on the level, so sampling can reach the smallest mip.
    float maxLOD = FLT_MAX;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // Points to an array of sampler pointers, so two levels of storage have to stay alive while
    // the range is in use.
    const RenderSampler* const* immutableSampler = nullptr; // SAMPLER ranges only: count samplers
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // The flag carries no index, so only the final range of a set can be boundless.
    // boundlessRangeSize belongs to that range; the device's limit for its type is in
    // RenderDeviceCapabilities::boundlessRangeLimits.
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    // RenderPipelineLayoutBuilder::addPushConstant has no parameter for this; it takes the
    // binding, set, size and stages.
    uint32_t offset = 0;
    uint32_t size = 0;
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Three independent arrays, each a pointer with its own count. The defaults, null with 0, describe
// a layout without any bindings.
struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    bool allowInputLayout = false;
};

// value is an integer field, so a float constant has to be passed as its bit pattern: 1.0f is
// 0x3F800000.
struct RenderSpecConstant {
    uint32_t index = 0;
    uint32_t value = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
    uint32_t threadGroupSizeX = 0;
    uint32_t threadGroupSizeY = 0;
    uint32_t threadGroupSizeZ = 0;
};

// The stride belongs to the slot and not to RenderVertexBufferView. RenderInputElement::slotIndex
// refers to these slots, so the two arrays of a pipeline have to agree.
struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// An attribute is identified in two ways: by semantic name and index, as HLSL does, and by
// location, as SPIR-V does.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

// The factors and operations start as UNKNOWN, so turning blending on means choosing all six.
// Usual transparency takes SRC_ALPHA, INV_SRC_ALPHA and ADD: with a source alpha of 0.25 the
// result is 0.25 of the source plus 0.75 of the target.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::UNKNOWN;
    RenderBlend dstBlend = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOp = RenderBlendOperation::UNKNOWN;
    RenderBlend srcBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlend dstBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::UNKNOWN;
    RenderColorWriteEnable renderTargetWriteMask = RenderColorWrite::ALL;
};

// The defaults have no effect: the test always passes and each outcome keeps the stored value.
struct RenderStencilOpDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction stencilFunction = RenderComparisonFunction::ALWAYS;
};

// Sets the length of both per-target arrays in RenderGraphicsPipelineDesc, so renderTargetCount
// must not exceed it.
inline constexpr uint32_t RenderMaxRenderTargets = 8;

struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    // NEVER rejects all fragments, so a pipeline that turns depthEnabled on has to choose a
    // comparison as well.
    RenderComparisonFunction zFunc = RenderComparisonFunction::NEVER;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    // Full masks, so the whole stencil value takes part in the test and in writes unless they are
    // narrowed.
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
    uint32_t stencilReference = 0;
    RenderStencilOpDesc stencilFrontFace;
    RenderStencilOpDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::UNKNOWN;
    RenderCullMode cullMode = RenderCullMode::UNKNOWN;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // Entry i here and entry i of renderTargetBlend describe the same target. The arrays have a
    // fixed length, and renderTargetCount tells how many entries count.
    std::array<RenderFormat, RenderMaxRenderTargets> renderTargetFormat = {};
    std::array<RenderBlendDesc, RenderMaxRenderTargets> renderTargetBlend = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // NOOP leaves the target as it was, so turning logicOpEnabled on without choosing an operation
    // draws nothing visible there.
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderFramebufferDesc {
    // The textures and the views share one count, so an array that is given must hold
    // colorAttachmentsCount entries.
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: unlimited
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

// The structure lives in a buffer of the caller, starting at the reference's offset. The build
// info records report the space it needs as accelerationStructureSize.
struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Floating point, unlike RenderRect, so a viewport can begin or end between pixels. Depth covers
// the full range from 0 to 1 by default, but width and height start at 0 and have to be set.
struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// Right and bottom are exclusive.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    // 32 bits wide, although the reference's offset has 64: a view can start far inside a large
    // buffer but cannot itself span 4 GiB.
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN; // R16_UINT, R32_UINT or R8_UINT
};

// Carries no stride; that comes from the RenderInputSlot of the pipeline.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

// Names only the access that follows the barrier, not the one before it.
struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    RenderBufferAccess access = RenderBufferAccess::UNKNOWN;
};

struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN; // the layout after the barrier
};

// type decides which fields count. The two factories fill in their own half and leave the other at
// its defaults, so a subresource has a null buffer and a placed footprint a null texture.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    // SUBRESOURCE
    uint32_t index = 0;
    uint32_t arrayIndex = 0;
    // PLACED_FOOTPRINT
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    // Counted in texels, not bytes, and may exceed width when rows are padded. A row width of 256
    // in a 4-byte format gives a pitch of 1024 bytes; a row width of 10 in a format with 8-byte
    // blocks rounds up to 3 blocks, 24 bytes.
    uint32_t rowWidth = 0;
    uint64_t offset = 0;

    // The mip level is stored in index. With the defaults the result is the largest level of the
    // first array layer.
    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t mipLevel = 0,
                                                 uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.index = mipLevel;
        location.arrayIndex = arrayIndex;
        return location;
    }

    // offset is the byte at which the texels start. To place a second 256 x 256 picture of 4-byte
    // texels right behind a first one at offset 0, pass 256 * 256 * 4 = 262144.
    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format,
                                                     uint32_t width, uint32_t height, uint32_t depth,
                                                     uint32_t rowWidth, uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.format = format;
        location.width = width;
        location.height = height;
        location.depth = depth;
        location.rowWidth = rowWidth;
        location.offset = offset;
        return location;
    }
};

// Row pitch in bytes of a placed footprint: element size times row width, in blocks of four texels for
// the block-compressed formats (rounded up).
uint64_t RenderFootprintRowPitch(RenderFormat format, uint32_t rowWidth);

// firstElement counts structures, not bytes: with a stride of 16, element 4 begins at byte 64.
struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

// Ray tracing.

struct RenderRaytracingPipelineLibrarySymbol {
    // The names are borrowed C strings, so they have to outlive the call that reads them.
    const char* importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    const char* exportName = nullptr; // null: importName
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Groups the programs that handle a hit, referring to them by name, so the names have to match
// what the library symbols export. Triangle geometry needs no intersection program.
struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;
    uint32_t maxAttributeSize = 0;
    // 0 allows no tracing at all. 1 lets ray generation programs trace, and hit or miss programs
    // that trace again need 2 or more.
    uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
};

struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

// For a triangle list, three indices make one primitive: an indexCount of 36 gives 12 triangles.
struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    // Opaque geometry does not run any-hit programs, so a mesh whose any-hit program discards hits
    // has to leave this false.
    bool isOpaque = false;
};

// Carries a build's needs from the sizing step to the build. Scratch memory is needed only while
// building, whereas the accelerationStructureSize bytes hold the finished structure.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    // Owned bytes, unlike the borrowed pointers of the description records, so they last as long
    // as this record or a copy of it.
    std::vector<uint8_t> buildData;
    std::vector<uint32_t> meshPrimitiveCounts; // one per mesh, for the build's range entries
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    // A ray considers an instance only if its own mask shares a bit with this one, so the default
    // 0 hides the instance from all rays.
    uint32_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    uint32_t flags = 0;
    // Three rows of four, with the translation in the last column. The default is all zeros, not
    // the identity, and would collapse the geometry to a point, so the diagonal has to be set to 1
    // for an unmoved instance.
    float transform[3][4] = {};
};

// Holds the instances as owned bytes in place of mesh data, next to the same preferences and sizes
// as RenderBottomLevelASBuildInfo.
struct RenderTopLevelASBuildInfo {
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

// A borrowed list of program numbers; a kind of program that is not used keeps the default of null
// and 0.
struct RenderShaderBindingGroup {
    const uint32_t* pipelinePrograms = nullptr;
    uint32_t pipelineProgramsCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// Locates one group inside the table. stride is the distance between neighbouring records, so
// three records of stride 64 take up 192 bytes.
struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// All four groups share the one byte array, and the offset and size of each select its part.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// Records returned by interfaces and devices.

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// The flags start false and the limits and usage masks at 0, so whatever the device code does not
// fill in reads as unsupported.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    bool preferHDR = false;
    // Facts kept beside the flags above.
    bool bufferDeviceAddress = false;
    bool uint8Indices = false; // R8_UINT index buffers can be bound
    bool unifiedMemory = false;
    uint32_t maxTextureSize = 0;
    // Sampling a texture picked from an array at run time goes through the sampler at the texture's
    // own slot number, not the sampler the program names (llvmpipe of Mesa 22.3 does this with
    // immutable and written samplers alike). Texel fetches from such an array are right; programs
    // that need a sampler's addressing and filtering of them must not rely on it here.
    bool arrayTexturesUseSlotSamplers = false;
    // The number of descriptors a boundless range of each RenderDescriptorRangeType can hold on this
    // device (without descriptor indexing the range is a fixed binding clamped to this number).
    std::array<uint32_t, RenderDescriptorRangeTypeCount> boundlessRangeLimits = {};
    // Per RenderFormat value; createTexture refuses a texture whose flags ask for more.
    std::array<RenderFormatUsages, RenderFormatCount> formatUsages = {};
};

// Builders.

// Assembles a RenderDescriptorSetDesc and owns the storage behind its pointers. Each add returns the flat
// index of the range's first descriptor.
class RenderDescriptorSetBuilder {
public:
    // begin comes first, then the adds in the order the ranges should have, then end, which takes
    // the facts about the last range.
    void begin();
// Each row of render_descriptor_ranges.inc declares one add method. The type column is not used in
// this expansion, so adding a row adds a method here without further changes.
#define QUARN_DESCRIPTOR_RANGE(operation, type) uint32_t operation(uint32_t binding, uint32_t count = 1);
#include <quarn/render_descriptor_ranges.inc>
#undef QUARN_DESCRIPTOR_RANGE
    // samplers has to point to count sampler pointers.
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count = 1);
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);

    // Its pointers lead into this builder's own containers. Use it after end, while the builder
    // lives, and not across further adds, which may move the vector of ranges.
    RenderDescriptorSetDesc descriptorSetDesc;

private:
    uint32_t addRange(RenderDescriptorRangeType type, uint32_t binding, uint32_t count,
                      const RenderSampler* const* immutableSamplers);

    std::list<std::vector<const RenderSampler*>> samplerPointerArrays; // elements never move
    std::vector<RenderDescriptorRange> descriptorRanges;
    bool open = false;
    // Counts descriptors, not ranges: ranges of 1, 4 and 2 descriptors begin at 0, 1 and 5.
    uint32_t rangeIndex = 0;
};

// Assembles a RenderPipelineLayoutDesc, copying every descriptor-set description it is given.
class RenderPipelineLayoutBuilder {
public:
    void begin(bool isLocal = false, bool allowInputLayout = false);
    void addPushConstant(uint32_t binding, uint32_t set, uint32_t size, RenderShaderStageFlags stageFlags);
    // Because the description is copied, the set builder it came from can be reused or destroyed
    // after the call.
    uint32_t addDescriptorSet(const RenderDescriptorSetDesc& descriptorSetDesc);
    void addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace, RenderRootDescriptorType type);
    void end();

    // Points into the vectors below, so it is valid after end and only as long as this builder
    // lives and gets no further additions.
    RenderPipelineLayoutDesc pipelineLayoutDesc;

private:
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::list<std::vector<const RenderSampler*>> samplerPointerArrays;
    // The ranges of all sets in one array, one set after the other.
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    // Where each set begins in descriptorRanges: sets of 2 and 3 ranges begin at 0 and 2. An index
    // stays right when that vector grows, while a pointer into it would dangle.
    std::vector<uint32_t> descriptorRangeIndexPerSet;
    std::vector<RenderRootDescriptorDesc> rootDescriptorDescs;
    bool open = false;
};

} // namespace quarn
