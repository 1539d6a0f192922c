#version 450
// The displayed framebuffer (textureResolution) drawn into the output (videoResolution) with gamma.
// PIXEL_SCALING: sharp bilinear, each texel's inside kept flat and only its edges blended:
// floor(t) + clamp((fract(t) - 0.5) x scale + 0.5, 0, 1), then a bilinear sample.
layout(push_constant) uniform VideoInterfaceCB {
    vec2 videoResolution;
    vec2 textureResolution;
    float gamma;
} gConstants;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform sampler gSampler;
layout(location = 0) in vec2 vertexUV;
layout(location = 0) out vec4 pixelColor;

void main() {
    vec2 uv = vertexUV;
#ifdef PIXEL_SCALING
    const vec2 scale = max(floor(gConstants.videoResolution / gConstants.textureResolution), vec2(1.0));
    const vec2 t = uv * gConstants.textureResolution;
    const vec2 sharp = floor(t) + clamp((fract(t) - 0.5) * scale + 0.5, 0.0, 1.0);
    uv = sharp / gConstants.textureResolution;
#endif
    const vec4 color = texture(sampler2D(gInput, gSampler), uv);
    pixelColor = vec4(pow(max(color.rgb, vec3(0.0)), vec3(gConstants.gamma)), 1.0);
}
