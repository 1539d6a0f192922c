#version 450
#extension GL_EXT_scalar_block_layout : require
// Smoothed world normals: each index of the faces indexStart .. + indexCount gives its vertex the
// normal of its triangle.
layout(local_size_x = 64) in;
layout(push_constant) uniform RSPSmoothNormalCB { uint indexStart; uint indexCount; } gConstants;
layout(set = 0, binding = 1, scalar) readonly buffer WorldPos { vec4 srcWorldPos[]; };
layout(set = 0, binding = 2, scalar) readonly buffer Colors { uint srcCol[]; };
layout(set = 0, binding = 3, scalar) readonly buffer FaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 4, scalar) writeonly buffer WorldNorm { vec4 dstWorldNorm[]; };

void main() {
    const uint k = gl_GlobalInvocationID.x;
    if (k >= gConstants.indexCount) {
        return;
    }
    const uint index = gConstants.indexStart + k;
    const uint face = index - index % 3u;
    const vec3 a = srcWorldPos[srcFaceIndices[face]].xyz;
    const vec3 b = srcWorldPos[srcFaceIndices[face + 1u]].xyz;
    const vec3 c = srcWorldPos[srcFaceIndices[face + 2u]].xyz;
    const vec3 normal = cross(b - a, c - a);
    const float len = length(normal);
    dstWorldNorm[srcFaceIndices[index]] = vec4(len > 0.0 ? normal / len : vec3(0.0), 0.0);
}
