#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_scalar_block_layout : require
// One depth test of vertex vertexIndex against the background depth at its screen position: behind
// (background depth <= its z) collapses the indexCount faces onto the vertex, else they are copied.
layout(local_size_x = 1) in;
layout(push_constant) uniform RSPVertexTestZCB {
    vec2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
} gConstants;
layout(set = 0, binding = 1, scalar) readonly buffer ScreenPos { vec4 screenPos[]; };
layout(set = 0, binding = 2, scalar) readonly buffer SrcFaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 3, scalar) writeonly buffer DstFaceIndices { uint dstFaceIndices[]; };
#ifdef MULTISAMPLED
layout(set = 1, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 1, binding = 2) uniform texture2D gBackgroundDepth;
#endif

void main() {
    const vec4 p = screenPos[gConstants.vertexIndex];
    const ivec2 texel = ivec2(p.x * gConstants.resolutionScale.x, p.y * gConstants.resolutionScale.y);
    const float background = texelFetch(gBackgroundDepth, texel, 0).r; // level 0, or the first sample
    const bool behind = background <= p.z;
    for (uint index = 0u; index < gConstants.indexCount; ++index) {
        dstFaceIndices[gConstants.dstIndexStart + index] =
            behind ? gConstants.vertexIndex : srcFaceIndices[gConstants.srcIndexStart + index];
    }
}
