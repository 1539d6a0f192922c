#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Writes rows of a render target back as pixels of fmt/siz in the console's byte order (a pixel's
// most significant byte first), each row at its own place in the output. DEPTH: depth words;
// MULTISAMPLED: the depth of the first sample.
#include "depth_words.glsl"
#include "dither_patterns.glsl"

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
layout(set = 0, binding = 1, r32ui) uniform writeonly uimageBuffer gOutput;
#ifdef MULTISAMPLED
layout(set = 1, binding = 0) uniform texture2DMS gInput;
#else
layout(set = 1, binding = 0) uniform texture2D gInput;
#endif

// A 16-bit value as a little-endian halfword whose first byte is its most significant one.
uint swapHalfword(uint value) {
    return ((value >> 8u) & 0xFFu) | ((value & 0xFFu) << 8u);
}

void main() {
    const uvec2 c = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(c, gConstants.resolution))) {
        return;
    }
    const ivec2 pixel = ivec2(gConstants.offset + c);
    const vec4 texel = texelFetch(gInput, pixel, 0); // level 0, or sample 0 when multisampled
    uint word;
#ifdef DEPTH
    word = swapHalfword(compressDepth(texel.r));
#else
    if (gConstants.siz == 3u) {
        // Stored as a little-endian word: red in the lowest byte comes first.
        const uvec4 bytes = uvec4(round(clamp(texel, 0.0, 1.0) * 255.0));
        word = bytes.r | (bytes.g << 8u) | (bytes.b << 16u) | (bytes.a << 24u);
    } else if (gConstants.siz == 2u) {
        // The ordered patterns at the framebuffer pixel; the other modes add nothing here.
        const bool ordered = gConstants.ditherPattern == DitherMagicSquare || gConstants.ditherPattern == DitherBayer;
        const uint dither = ordered ? ditherPattern(gConstants.ditherPattern, uvec2(pixel)) : 0u;
        word = swapHalfword(packDitheredRgba5551(texel, dither));
    } else {
        word = uint(round(clamp(dot(texel.rgb, vec3(0.299, 0.587, 0.114)), 0.0, 1.0) * 255.0));
    }
#endif
    const uint row = gConstants.offset.y + c.y;
    imageStore(gOutput, int(row * gConstants.resolution.x + c.x), uvec4(word));
}
