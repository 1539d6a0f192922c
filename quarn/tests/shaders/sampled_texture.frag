#version 450
// A 4 x 4 texture stretched over the target through a sampler of its own: the texture from a binding of
// its own, or picked from an array by the push constants.
layout(set = 0, binding = 0) uniform sampler gSampler;
layout(set = 0, binding = 1) uniform texture2D gTexture;
layout(set = 0, binding = 2) uniform texture2D gTextures[2];
layout(push_constant) uniform Constants {
    uint fromArray;
    uint index;
    float targetSize;
} constants;
layout(location = 0) out vec4 color;

void main() {
    const vec2 uv = gl_FragCoord.xy / constants.targetSize;
    if (constants.fromArray != 0u) {
        color = textureLod(sampler2D(gTextures[constants.index], gSampler), uv, 0.0);
    } else {
        color = textureLod(sampler2D(gTexture, gSampler), uv, 0.0);
    }
}
