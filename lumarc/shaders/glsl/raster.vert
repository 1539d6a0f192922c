#version 450
#extension GL_GOOGLE_include_directive : require
// The raster vertex program: framebuffer pixels (or clip space) to clip space, primitive depth, and
// the colour both interpolated and flat.
#include "raster_common.glsl"

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;

layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oSmoothColor;
#ifdef FLAT_COLOR
layout(location = 2) flat out vec4 oFlatColor;
#endif

void main() {
    const uint instanceIndex = instanceRenderIndices[gRaster.renderIndex].instanceIndex;
    uint ccL, ccH, omL, omH, flags;
    getRenderParams(instanceIndex, ccL, ccH, omL, omH, flags);

    vec4 p = iPosition;
    if ((flags & 1u) == 0u) {
        const vec2 center = FbParams.resolution * 0.5;
        p.x = (p.x - center.x) / center.x * p.w;
        p.y = (p.y - center.y) / (-center.y) * p.w;
        p.z = p.z * p.w;
    }
    p.x = p.x * gRaster.screenScale.x + gRaster.screenOffset.x * p.w;
    p.y = p.y * gRaster.screenScale.y + gRaster.screenOffset.y * p.w;
    if (cycleType(omH) != CycleTypeCopy && (omL & 4u) != 0u) {
        p.z = instanceRDPParams[instanceIndex].primDepth.x * p.w;
    }
    p.y = -p.y;
    gl_Position = p;
    oUV = iUV;
    oSmoothColor = iColor;
#ifdef FLAT_COLOR
    oFlatColor = iColor;
#endif
}
