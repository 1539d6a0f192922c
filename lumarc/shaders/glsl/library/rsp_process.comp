#version 450
#extension GL_EXT_scalar_block_layout : require
#extension GL_GOOGLE_include_directive : require
// The RSP's per-vertex geometry work for vertices vertexStart .. + vertexCount: position blended
// between frames through its velocity, transform, fog, texture coordinates (plain or generated from
// the look-at vectors), lighting and the viewport.
#include "vertex_columns.glsl"

layout(local_size_x = 64) in;
layout(push_constant) uniform RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} gConstants;

struct RSPViewport { vec3 scale; vec3 translate; };
struct RSPFog { float mul; float offset; };
struct RSPLight { vec3 posDir; vec3 col; vec3 colc; uint kc; uint kl; uint kq; };
struct RSPLookAt { vec3 x; vec3 y; };

layout(set = 0, binding = 1) uniform itextureBuffer srcPos;
layout(set = 0, binding = 2) uniform itextureBuffer srcVel;
layout(set = 0, binding = 3) uniform textureBuffer srcTc;
layout(set = 0, binding = 4) uniform textureBuffer srcTcVel;
layout(set = 0, binding = 5) uniform utextureBuffer srcCol;
layout(set = 0, binding = 6) uniform itextureBuffer srcNorm;
layout(set = 0, binding = 7) uniform utextureBuffer srcViewProjIndices;
layout(set = 0, binding = 8) uniform utextureBuffer srcWorldIndices;
layout(set = 0, binding = 9) uniform utextureBuffer srcFogIndices;
layout(set = 0, binding = 10) uniform utextureBuffer srcLightIndices;
layout(set = 0, binding = 11) uniform utextureBuffer srcLightCounts;
layout(set = 0, binding = 12) uniform utextureBuffer srcLookAtIndices;
layout(set = 0, binding = 13, scalar) readonly buffer Viewports { RSPViewport rspViewportVector[]; };
layout(set = 0, binding = 14, scalar) readonly buffer Fogs { RSPFog rspFogVector[]; };
layout(set = 0, binding = 15, scalar) readonly buffer Lights { RSPLight rspLightVector[]; };
layout(set = 0, binding = 16, scalar) readonly buffer LookAts { RSPLookAt rspLookAtVector[]; };
layout(set = 0, binding = 17, scalar) readonly buffer ViewProjTransforms { mat4 viewProjTransforms[]; };
layout(set = 0, binding = 18, scalar) readonly buffer WorldTransforms { mat4 worldTransforms[]; };
layout(set = 0, binding = 19, scalar) writeonly buffer DstPos { vec4 dstPos[]; };
layout(set = 0, binding = 20, scalar) writeonly buffer DstTc { vec2 dstTc[]; };
layout(set = 0, binding = 21, scalar) writeonly buffer DstCol { vec4 dstCol[]; };

// The matrices are stored row after row and used with row vectors. Read as GLSL's column-major mat4,
// a stored matrix M becomes G, M's transpose: the row-vector product (p, 1) x M is G * (p, 1), and the
// column-vector product M x d (component r: row r of M dotted with d) is d * G.
vec3 matrixTimesDirection(mat4 stored, vec3 direction) {
    return (vec4(direction, 0.0) * stored).xyz;
}

vec3 normalizedOrSelf(vec3 v) {
    const float len = length(v);
    return len > 0.0 ? v / len : v;
}

void main() {
    const uint k = gl_GlobalInvocationID.x;
    if (k >= gConstants.vertexCount) {
        return;
    }
    const uint i = gConstants.vertexStart + k;
    const int index = int(i);
    const mat4 W = worldTransforms[texelFetch(srcWorldIndices, index).r];
    const uint viewProjIndex = texelFetch(srcViewProjIndices, index).r;
    const mat4 VP = viewProjTransforms[viewProjIndex];
    const uvec4 colorBytes = fetchVertexBytes(srcCol, index); // the four bytes, unsigned
    const ivec4 normalBytes = fetchVertexSignedBytes(srcNorm, index); // the same bytes, signed
    const vec3 n = vec3(normalBytes.xyz) / 127.0;

    const vec3 p = vec3(fetchVertexInt3(srcPos, index));
    const vec3 v = vec3(fetchVertexInt3(srcVel, index));
    const vec3 pBlended = p - v * (1.0 - gConstants.curFrameWeight);
    const vec4 c = VP * (W * vec4(pBlended, 1.0));

    float alpha;
    const uint fogIndex = texelFetch(srcFogIndices, index).r;
    if (fogIndex > 0u) {
        const RSPFog fog = rspFogVector[fogIndex - 1u];
        alpha = clamp((max(c.z, 0.0) / c.w * fog.mul + fog.offset) / 255.0, 0.0, 1.0);
    } else {
        alpha = float(colorBytes.w) / 255.0;
    }

    const vec2 t = fetchVertexFloat2(srcTc, index);
    const uint code = texelFetch(srcLookAtIndices, index).r;
    vec2 tOut;
    if ((code & 1u) == 0u) {
        tOut = t - fetchVertexFloat2(srcTcVel, index) * (1.0 - gConstants.curFrameWeight);
    } else {
        const RSPLookAt lookAt = rspLookAtVector[code >> 2u];
        const vec3 x = normalizedOrSelf(matrixTimesDirection(W, lookAt.x));
        const vec3 y = normalizedOrSelf(matrixTimesDirection(W, lookAt.y));
        const vec2 d = clamp(vec2(dot(n, x), dot(n, y)), -1.0, 1.0);
        const vec2 uv = (code & 2u) == 0u ? (d + 1.0) * 512.0 : acos(-d) * 325.9493103027344;
        tOut = t / 65536.0 * uv;
    }

    vec3 rgb;
    const uint lightCount = texelFetch(srcLightCounts, index).r;
    if (lightCount == 0u) {
        rgb = vec3(colorBytes.xyz) / 255.0;
    } else {
        const uint first = texelFetch(srcLightIndices, index).r;
        const uint last = first + lightCount - 1u;
        vec3 acc = rspLightVector[last].col;
        const vec3 worldPosition = (W * vec4(p, 1.0)).xyz;
        for (uint j = first; j < last; ++j) {
            const RSPLight light = rspLightVector[j];
            if (light.kc == 0u) {
                const vec3 direction = normalizedOrSelf(matrixTimesDirection(W, light.posDir));
                acc += light.col * max(dot(n, direction), 0.0);
            } else {
                const vec3 delta = light.posDir - worldPosition;
                const float dist = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * delta.z * delta.z);
                const vec3 direction = dist > 0.0 ? delta / dist : delta;
                const vec3 modelDirection = matrixTimesDirection(W, direction);
                const float s = clamp(4.0 * dot(n, modelDirection), 0.0, 1.0);
                const float denominator = (float(light.kc) / 16.0 + 0.5) + float(light.kl) * exp2(-15.0) * dist +
                                          float(light.kq) * exp2(-19.0) * dist * dist;
                const float inverse = 1.0 / denominator;
                const float bound = 1.0000009536743164;
                const float attenuation = inverse - bound * trunc(inverse / bound);
                acc += light.col * s * attenuation;
            }
        }
        rgb = min(acc, vec3(1.0));
    }

    const float w = c.w == 0.0 ? 9.999999974752427e-07 : c.w;
    const RSPViewport viewport = rspViewportVector[viewProjIndex];
    const vec3 s = vec3(c.x / w, c.y / -w, c.z / w) * viewport.scale + viewport.translate;
    dstPos[i] = vec4(s, w);
    dstTc[i] = tOut;
    dstCol[i] = vec4(rgb, alpha);
}
