// The texel times the vertex colour; geometry without a texture samples a 1 x 1 white one.
#version 450

layout(set = 0, binding = 1) uniform sampler gSampler;
layout(set = 1, binding = 2) uniform texture2D gTexture;

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = textureLod(sampler2D(gTexture, gSampler), inTexCoord, 0.0) * inColor;
}
