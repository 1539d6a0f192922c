#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// Between depth and colour targets through the console's 16-bit depth word. TO_COLOR: the depth at
// the pixel, compressed, read as an RGBA5551 colour. TO_DEPTH: the colour's RGBA5551 word (its alpha
// bit from the coverage held in alpha) read as a depth word. MULTISAMPLED: the nearest of the
// input's SAMPLE_COUNT samples, so that the copy hides nothing an edge sample drew in front.
#include "depth_words.glsl"

#ifdef MULTISAMPLED
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif
#ifdef TO_DEPTH
layout(push_constant) uniform RenderTargetCopyCB { uint usesHDR; } gConstants;
#endif
layout(location = 0) in vec2 vertexUV;
layout(location = 0) out vec4 pixelColor;

#ifdef TO_DEPTH
float depthOfColor(vec4 texel) {
    const float coverageScale = gConstants.usesHDR != 0u ? 65535.0 : 255.0;
    const uint coverage = uint(round(texel.a * coverageScale));
    const uint word = (packRgba5551(vec4(texel.rgb, 0.0)) & ~1u) | (coverage & 1u);
    return decompressDepth(word);
}
#endif

void main() {
    // Reads the shared vertex program's texture coordinate, which is never outside 0-1 here, so that
    // the pipeline consumes every output of that program.
    if (vertexUV.x < -1.0) {
        discard;
    }
    const ivec2 pixel = ivec2(gl_FragCoord.xy);
#ifdef TO_COLOR
#ifdef MULTISAMPLED
    float depth = texelFetch(gInput, pixel, 0).r;
    for (int sampleIndex = 1; sampleIndex < SAMPLE_COUNT; ++sampleIndex) {
        depth = min(depth, texelFetch(gInput, pixel, sampleIndex).r);
    }
#else
    const float depth = texelFetch(gInput, pixel, 0).r;
#endif
    pixelColor = rgba5551(compressDepth(depth));
#else
#ifdef MULTISAMPLED
    float depth = 1.0;
    for (int sampleIndex = 0; sampleIndex < SAMPLE_COUNT; ++sampleIndex) {
        depth = min(depth, depthOfColor(texelFetch(gInput, pixel, sampleIndex)));
    }
#else
    const float depth = depthOfColor(texelFetch(gInput, pixel, 0));
#endif
    pixelColor = vec4(0.0);
    gl_FragDepth = depth;
#endif
}
