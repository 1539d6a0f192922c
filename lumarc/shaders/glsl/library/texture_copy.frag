#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The texel of gInput at TEXCOORD0 x uvScale + uvScroll, truncated to texel coordinates. RESOLVE:
// gInput is multisampled and its SAMPLE_COUNT samples are averaged.
layout(push_constant) uniform TextureCopyCB { vec2 uvScroll; vec2 uvScale; } gConstants;
#ifdef RESOLVE
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif
layout(location = 0) in vec2 vertexUV;
layout(location = 0) out vec4 pixelColor;

void main() {
    const ivec2 texel = ivec2(vertexUV * gConstants.uvScale + gConstants.uvScroll);
#ifdef RESOLVE
    vec4 sum = vec4(0.0);
    for (int sampleIndex = 0; sampleIndex < SAMPLE_COUNT; ++sampleIndex) {
        sum += texelFetch(gInput, texel, sampleIndex);
    }
    pixelColor = sum / float(SAMPLE_COUNT);
#else
    pixelColor = texelFetch(gInput, texel, 0);
#endif
}
