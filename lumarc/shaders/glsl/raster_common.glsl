// Resources and render parameters shared by every raster program. Built once per variant:
//   SPECIALIZED   the five render parameters are specialization constants 0-4 (read by
//                 getRenderParams), else DynamicRenderParams holds them per draw call;
//   FLAT_COLOR    the flat colour travels as its own non-interpolated varying;
//   MULTISAMPLED  the background depth is a multisampled image.
// The render parameters reach the shared code as plain scalars, so that in a specialised module
// every test on them is a test on a constant the specializer can fold.
#extension GL_EXT_scalar_block_layout : require

struct RDPParams {
    vec4 primColor;
    vec2 primLOD;
    vec2 primDepth;
    vec4 envColor;
    vec4 fogColor;
    vec4 blendColor;
    vec3 keyCenter;
    vec3 keyScale;
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    vec2 ulScale;
    vec2 tcScale;
    uvec2 texelShift;
    uvec2 texelMask;
    uint textureIndex;
    vec3 textureDimensions;
    uint flags;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

layout(push_constant, scalar) uniform RasterParams {
    uint renderIndex;
    uint padding[3];
    vec2 screenScale;
    vec2 screenOffset;
} gRaster;

layout(set = 0, binding = 1, scalar) uniform FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
} FrParams;

layout(set = 0, binding = 2, scalar) readonly buffer InstanceRDPParams { RDPParams instanceRDPParams[]; };
layout(set = 0, binding = 3, scalar) readonly buffer RDPTileBuffer { RDPTile RDPTiles[]; };
layout(set = 0, binding = 4, scalar) readonly buffer GPUTileBuffer { GPUTile GPUTiles[]; };
layout(set = 0, binding = 5, scalar) readonly buffer InstanceRenderIndices { RenderIndices instanceRenderIndices[]; };
layout(set = 0, binding = 6, scalar) readonly buffer DynamicRenderParamsBuffer { RenderParams DynamicRenderParams[]; };

layout(set = 0, binding = 7) uniform sampler gLinearWrapWrapSampler;
layout(set = 0, binding = 8) uniform sampler gLinearWrapMirrorSampler;
layout(set = 0, binding = 9) uniform sampler gLinearWrapClampSampler;
layout(set = 0, binding = 10) uniform sampler gLinearMirrorWrapSampler;
layout(set = 0, binding = 11) uniform sampler gLinearMirrorMirrorSampler;
layout(set = 0, binding = 12) uniform sampler gLinearMirrorClampSampler;
layout(set = 0, binding = 13) uniform sampler gLinearClampWrapSampler;
layout(set = 0, binding = 14) uniform sampler gLinearClampMirrorSampler;
layout(set = 0, binding = 15) uniform sampler gLinearClampClampSampler;
layout(set = 0, binding = 16) uniform sampler gNearestWrapWrapSampler;
layout(set = 0, binding = 17) uniform sampler gNearestWrapMirrorSampler;
layout(set = 0, binding = 18) uniform sampler gNearestWrapClampSampler;
layout(set = 0, binding = 19) uniform sampler gNearestMirrorWrapSampler;
layout(set = 0, binding = 20) uniform sampler gNearestMirrorMirrorSampler;
layout(set = 0, binding = 21) uniform sampler gNearestMirrorClampSampler;
layout(set = 0, binding = 22) uniform sampler gNearestClampWrapSampler;
layout(set = 0, binding = 23) uniform sampler gNearestClampMirrorSampler;
layout(set = 0, binding = 24) uniform sampler gNearestClampClampSampler;

// The number of textures in sets 1 and 2, from the device's limits; left alone by the specializer.
layout(constant_id = 5) const uint TextureArraySize = 1u;
layout(set = 1, binding = 0) uniform texture2D gTextures[TextureArraySize];
layout(set = 2, binding = 0) uniform utexture1D gTMEM[TextureArraySize]; // one TMEM byte a texel

layout(set = 3, binding = 0, scalar) uniform FramebufferParams {
    vec2 resolution;
    vec2 resolutionScale;
    float horizontalMisalignment;
} FbParams;
#ifdef MULTISAMPLED
layout(set = 3, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 3, binding = 2) uniform texture2D gBackgroundDepth;
#endif

#ifdef SPECIALIZED
layout(constant_id = 0) const uint rpOtherModeL = 0u;
layout(constant_id = 1) const uint rpOtherModeH = 0u;
layout(constant_id = 2) const uint rpColorCombinerL = 0u;
layout(constant_id = 3) const uint rpColorCombinerH = 0u;
layout(constant_id = 4) const uint rpFlagsValue = 0u;

void getRenderParams(uint instanceIndex, out uint ccL, out uint ccH, out uint omL, out uint omH, out uint flags) {
    ccL = rpColorCombinerL;
    ccH = rpColorCombinerH;
    omL = rpOtherModeL;
    omH = rpOtherModeH;
    flags = rpFlagsValue;
}
#else
void getRenderParams(uint instanceIndex, out uint ccL, out uint ccH, out uint omL, out uint omH, out uint flags) {
    ccL = DynamicRenderParams[instanceIndex].ccL;
    ccH = DynamicRenderParams[instanceIndex].ccH;
    omL = DynamicRenderParams[instanceIndex].omL;
    omH = DynamicRenderParams[instanceIndex].omH;
    flags = DynamicRenderParams[instanceIndex].flags;
}
#endif

uint bitField(uint value, uint first, uint count) {
    return (value >> first) & ((1u << count) - 1u);
}

const uint CycleTypeOne = 0u;
const uint CycleTypeTwo = 1u;
const uint CycleTypeCopy = 2u;
const uint CycleTypeFill = 3u;

uint cycleType(uint omH) {
    return bitField(omH, 20u, 2u);
}
