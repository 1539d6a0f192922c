#version 450
#extension GL_EXT_scalar_block_layout : require
#extension GL_GOOGLE_include_directive : require
// World-space positions, normals and velocities of vertices vertexStart .. + vertexCount, blended
// between frames like the processing pass.
#include "vertex_columns.glsl"

layout(local_size_x = 64) in;
layout(push_constant) uniform RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} gConstants;
layout(set = 0, binding = 1) uniform itextureBuffer srcPos;
layout(set = 0, binding = 2) uniform itextureBuffer srcVel;
layout(set = 0, binding = 3) uniform itextureBuffer srcNorm;
layout(set = 0, binding = 4) uniform utextureBuffer srcIndices;
layout(set = 0, binding = 5, scalar) readonly buffer WorldMats { mat4 worldMats[]; };
layout(set = 0, binding = 6, scalar) readonly buffer InvTWorldMats { mat4 invTWorldMats[]; };
layout(set = 0, binding = 7, scalar) readonly buffer PrevWorldMats { mat4 prevWorldMats[]; };
layout(set = 0, binding = 8, scalar) writeonly buffer DstPos { vec4 dstPos[]; };
layout(set = 0, binding = 9, scalar) writeonly buffer DstNorm { vec4 dstNorm[]; };
layout(set = 0, binding = 10, scalar) writeonly buffer DstVel { vec4 dstVel[]; };

void main() {
    const uint k = gl_GlobalInvocationID.x;
    if (k >= gConstants.vertexCount) {
        return;
    }
    const uint i = gConstants.vertexStart + k;
    const uint matrix = texelFetch(srcIndices, int(i)).r;
    const vec3 p = vec3(fetchVertexInt3(srcPos, int(i)));
    const vec3 v = vec3(fetchVertexInt3(srcVel, int(i)));
    const vec3 n = vec3(fetchVertexSignedBytes(srcNorm, int(i)).xyz) / 127.0;
    // Stored row after row for row vectors: read as GLSL matrices they multiply column vectors.
    const vec4 current = worldMats[matrix] * vec4(p - v * (1.0 - gConstants.curFrameWeight), 1.0);
    const vec4 previous = prevWorldMats[matrix] * vec4(p - v, 1.0);
    const vec3 normal = (invTWorldMats[matrix] * vec4(n, 0.0)).xyz;
    const float len = length(normal);
    dstPos[i] = current;
    dstNorm[i] = vec4(len > 0.0 ? normal / len : normal, 0.0);
    dstVel[i] = current - previous;
}
