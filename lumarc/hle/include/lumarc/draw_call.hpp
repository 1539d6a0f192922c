// The draw-call record: a run of consecutive primitives that share every piece of RSP and RDP
// state the renderer cares about, the set of attributes whose change ends one, and the
// GPU-visible records that travel with draw calls into frame processing.
#pragma once

#include "lumarc/fixed_point_rect.hpp"
#include "lumarc/load_operation.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Lumarc {

// The attributes whose changes end a draw call; each value is a bit of DrawStatus.
enum class DrawAttribute : uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    FramebufferPairStart = 21,
    PrimDepth = 22,
    ConvertK = 23,
    KeyColor = 24,
    ObjRenderMode = 25,
    Extended = 26,
    ExtendedFlags = 27,
};
inline constexpr uint32_t draw_attribute_count = 28;

// The inspector's name of an attribute; "Unknown" for reserved and unnamed values.
std::string drawAttributeName(DrawAttribute attribute);

struct DrawStatus {
    uint32_t bits = 0;

    static DrawStatus fromBits(uint32_t bits) { return DrawStatus{bits}; }
    void clearChanges() { bits = 0; }
    void setChanged(DrawAttribute a) { bits |= 1u << (static_cast<uint32_t>(a) % 32); }
    bool isChanged(DrawAttribute a) const { return (bits >> (static_cast<uint32_t>(a) % 32)) & 1; }
    bool anyChanged() const { return bits != 0; }
};
static_assert(sizeof(DrawStatus) == 4);

// The RDP's colour parameters of one draw call, as the raster programs read them.
struct RDPParams {
    float primColor[4];
    float primLOD[2];   // fraction, minimum level
    float primDepth[2]; // z, dz
    float envColor[4];
    float fogColor[4];
    float blendColor[4];
    float keyCenter[3];
    float keyScale[3];
    int32_t convertK[6];
};
static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, primLOD) == 16 && offsetof(RDPParams, envColor) == 32 &&
              offsetof(RDPParams, keyCenter) == 80 && offsetof(RDPParams, keyScale) == 92 &&
              offsetof(RDPParams, convertK) == 104);

// One texture tile as the raster programs sample it.
struct RDPTile {
    uint32_t fmt;
    uint32_t siz;
    uint32_t stride;  // bytes per TMEM line
    uint32_t address; // TMEM byte address
    uint32_t palette;
    uint32_t masks; // 1 << mask, 0 without a mask
    uint32_t maskt;
    float shifts; // scale factor of the tile's shift
    float shiftt;
    float uls; // 10.2 values as floats
    float ult;
    float lrs;
    float lrt;
    uint32_t cms; // with the clamp bit added when the mask is 0
    uint32_t cmt;
    uint32_t nativeSampler;
};
static_assert(sizeof(RDPTile) == 64);
static_assert(offsetof(RDPTile, shifts) == 28 && offsetof(RDPTile, uls) == 36 &&
              offsetof(RDPTile, cms) == 52 && offsetof(RDPTile, nativeSampler) == 60);

// How the raster programs sample one draw-call tile's texture: filled by frame processing from the
// texture cache or a framebuffer tile copy.
struct GPUTile {
    float ulScale[2]; // scale of the tile's upper-left corner
    float tcScale[2]; // texture texels per tile texel
    uint32_t texelShift[2];
    uint32_t texelMask[2];
    uint32_t textureIndex; // texture slot
    float textureDimensions[3];
    uint32_t flags;
};
static_assert(sizeof(GPUTile) == 52);
static_assert(offsetof(GPUTile, texelShift) == 16 && offsetof(GPUTile, textureIndex) == 32 &&
              offsetof(GPUTile, textureDimensions) == 36 && offsetof(GPUTile, flags) == 48);

// The render parameters of one draw call as the ubershader reads them: its shader description's
// combiner words, other-mode words and render flags.
struct RenderParams {
    uint32_t ccL;
    uint32_t ccH;
    uint32_t omL;
    uint32_t omH;
    uint32_t flags;
};
static_assert(sizeof(RenderParams) == 20);

// One texture tile of a draw call, as the texture cache and frame processing need it.
struct DrawCallTile {
    TileDescriptor descriptor; // the RDP's tile as the draw call began
    uint64_t hash;             // TMEM hash, replacement hash or tile-copy id
    uint16_t sampleWidth;
    uint16_t sampleHeight;
    uint16_t lineWidth; // texels
    uint32_t tlutType;  // otherModeH & 0xC000
    int32_t minS;
    int32_t minT;
    int32_t maxS;
    int32_t maxT;
    uint8_t regionFound;
    uint8_t fromFramebuffer;
    uint16_t copyWidth;
    uint16_t copyHeight;
    uint8_t reinterpret;
    uint8_t copySiz;
    uint8_t copyFmt;
    uint8_t tmemOverflow;
    uint8_t valid;
    uint8_t textureFlags; // 1 when hashed over the whole TMEM: the texture is cached undecoded
};
static_assert(offsetof(DrawCallTile, hash) == 24 && offsetof(DrawCallTile, minS) == 44 &&
              offsetof(DrawCallTile, valid) == 70 && offsetof(DrawCallTile, textureFlags) == 71 &&
              sizeof(DrawCallTile) == 72);

// The material of a draw call; members carry the material presets' keys.
struct MaterialProperties {
    float rspLightDiffuseMix;
    float reserved;
    float ignoreNormalFactor;
    float uvDetailScale;
    float reflectionFactor;
    float reflectionFresnelFactor;
    float roughnessFactor;
    float refractionFactor;
    float shadowCatcherFactor;
    float specularColor[3];
    float specularExponent;
    float solidAlphaMultiplier;
    float shadowAlphaMultiplier;
    float depthOrderBias;
    float depthDecalBias;
    float shadowRayBias;
    float selfLight[3];
    uint32_t lightGroupMaskBits;
    float diffuseColorMix[4];
    uint32_t enabledAttributes;
};
static_assert(sizeof(MaterialProperties) == 108 && offsetof(MaterialProperties, specularColor) == 36 &&
              offsetof(MaterialProperties, diffuseColorMix) == 88);

// The material a draw call starts with before material presets: diffuseMix (the state's setting, 0
// while it is off), a small depth bias for decals (depth mode 3), and full self light without light
// groups for a call that neither compares nor updates depth.
MaterialProperties defaultMaterial(uint32_t otherModeL, float diffuseMix);

// A run of primitives sharing their state. The assembled fields (up to `status`) are kept by the
// state's current draw call while primitives are added; closing it copies them into the workload,
// whose full synchronisation alone writes the fields after `status`.
struct DrawCall {
    uint32_t uid;
    uint16_t minModelMatrix;
    uint16_t maxModelMatrix;
    uint32_t triangleCount;
    FixedPointRect rect;
    int16_t rectDsdx;
    int16_t rectDtdy;
    uint16_t rectLeftOrigin;
    uint16_t rectRightOrigin;
    FixedPointRect scissorRect;
    uint8_t scissorMode;
    uint16_t scissorLeftOrigin;
    uint16_t scissorRightOrigin;
    uint64_t combine;   // low word: first word of the set-combine command
    uint64_t otherMode; // low word: otherModeL
    RDPParams rdpParams;
    uint32_t fillColor;
    uint32_t tileIndex;
    uint32_t tileCount;
    uint32_t loadIndex;
    uint32_t loadCount;
    uint8_t textureOn;
    uint8_t textureTile;
    uint8_t textureLevels;
    uint32_t geometryMode;
    uint32_t objRenderMode;
    uint32_t cullBothMask;
    uint32_t shadingSmoothMask;
    uint8_t noN;
    uint8_t vertexTestZMode;
    uint32_t vertexTestZIndex;
    uint32_t extendedFlags;
    MaterialProperties material;
    DrawStatus status;

    // Synchronisation fields.
    uint32_t shaderDescription[5]; // combine low and high, otherModeL, otherModeH, render flags
    uint32_t rawTriangleStart;
    uint32_t faceIndicesStart;
    uint32_t highlightColor;
    uint8_t interpolationEnabled;

    // True when both texture-rectangle steps are exactly +1.0 or -1.0 (s5.10).
    bool rectTexelStepIsUnit() const;
};
static_assert(std::is_trivially_copyable_v<DrawCall>);
static_assert(offsetof(DrawCall, rect) == 12 && offsetof(DrawCall, scissorRect) == 36 &&
              offsetof(DrawCall, combine) == 64 && offsetof(DrawCall, rdpParams) == 80 &&
              offsetof(DrawCall, fillColor) == 208 && offsetof(DrawCall, material) == 260 &&
              offsetof(DrawCall, status) == 368);

// A draw call with only `rect` and `scissorRect` set (empty); whoever fills it sets the rest.
DrawCall makeDrawCall();

} // namespace Lumarc
