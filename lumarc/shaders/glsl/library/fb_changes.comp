#version 450
#extension GL_GOOGLE_include_directive : require
// Framebuffer changes: RDRAM words the game wrote against the words last seen. COUNTER_RESET writes 0
// into the count; COMPARE decodes the changed pixels, flags them and counts them; without COMPARE
// every pixel is decoded and flagged.
#include "depth_words.glsl"

#ifdef COUNTER_RESET
layout(local_size_x = 1, local_size_y = 1) in;
layout(set = 0, binding = 0, std430) buffer OutputCount { uint gOutputCount[]; };
void main() {
    gOutputCount[0] = 0u;
}
#else
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform FbCommonCB {
    uvec2 offset;
    uvec2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
} gConstants;
layout(set = 0, binding = 1) uniform utextureBuffer gNewInput;
layout(set = 0, binding = 2) uniform utextureBuffer gCurInput;
layout(set = 0, binding = 3, std430) buffer OutputCount { uint gOutputCount[]; };
layout(set = 1, binding = 0, rgba32f) uniform writeonly image2D gOutputChangeColor;
layout(set = 1, binding = 1, r32f) uniform writeonly image2D gOutputChangeDepth;
layout(set = 1, binding = 2, r32ui) uniform writeonly uimage2D gOutputChangeBoolean;

const uint FormatRGBA = 0u, FormatIA = 3u, FormatI = 4u, FormatDepth = 5u;

// The word as the pixel's own value: 16-bit pixels have their two bytes swapped, 32-bit their four.
uint hostOrder(uint word, uint siz) {
    if (siz == 2u) {
        return ((word >> 8u) & 0xFFu) | ((word & 0xFFu) << 8u);
    }
    if (siz == 3u) {
        return (word >> 24u) | ((word >> 8u) & 0xFF00u) | ((word << 8u) & 0xFF0000u) | (word << 24u);
    }
    return word & 0xFFu;
}

vec4 decodeColor(uint value, uint fmt, uint siz) {
    if (siz == 2u) {
        if (fmt == FormatIA) {
            return vec4(vec3(float(value >> 8u)), float(value & 0xFFu)) / 255.0;
        }
        return rgba5551(value);
    }
    if (siz == 3u) {
        return vec4(uvec4(value >> 24u, value >> 16u, value >> 8u, value) & 0xFFu) / 255.0;
    }
    if (fmt == FormatIA) {
        const uint i = value >> 4u, a = value & 0xFu;
        return vec4(vec3(float((i << 4u) | i)), float((a << 4u) | a)) / 255.0;
    }
    return vec4(float(value) / 255.0);
}

void main() {
    const uvec2 c = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(c, gConstants.resolution))) {
        return;
    }
    const int element = int(c.y * gConstants.resolution.x + c.x);
    const uint newWord = texelFetch(gNewInput, element).r;
    const ivec2 pixel = ivec2(gConstants.offset + c);
#ifdef COMPARE
    if (newWord == texelFetch(gCurInput, element).r) {
        imageStore(gOutputChangeBoolean, pixel, uvec4(0u));
        return;
    }
    atomicAdd(gOutputCount[0], 1u);
#endif
    const uint value = hostOrder(newWord, gConstants.siz);
    if (gConstants.fmt == FormatDepth) {
        imageStore(gOutputChangeDepth, pixel, vec4(decompressDepth(value)));
    } else {
        imageStore(gOutputChangeColor, pixel, decodeColor(value, gConstants.fmt, gConstants.siz));
    }
    imageStore(gOutputChangeBoolean, pixel, uvec4(1u));
}
#endif
