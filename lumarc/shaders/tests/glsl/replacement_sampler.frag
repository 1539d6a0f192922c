#version 450
#extension GL_GOOGLE_include_directive : require
// The raster pixel program's reading of a replacement through a hardware sampler, here of a texture
// at a binding of its own, which devices sample through the sampler the program names even where
// they do not for a texture picked from gTextures. Each 2 x 2 quad of the target is one sample: its
// pixels step the texture coordinate by the case's screen gradients.
#include "raster_common.glsl"
#include "replacement_sampling.glsl"

struct SamplingCase {
    vec2 origin;  // the coordinate at the upper-left pixel of the row's first quad
    vec2 advance; // from one quad of the row to the next
    vec2 stepX;   // from a pixel to the next across, and down: the screen gradients
    vec2 stepY;
    uint tileIndex;
    uint linear;
};

layout(set = 1, binding = 0, scalar) readonly buffer SamplingCaseBuffer { SamplingCase gCases[]; };
layout(set = 1, binding = 1) uniform texture2D gReplacement;

layout(location = 0) out vec4 pixelColor;

void main() {
    const uvec2 pixel = uvec2(gl_FragCoord.xy);
    const SamplingCase c = gCases[pixel.y / 2u];
    const vec2 uv = c.origin + float(pixel.x / 2u) * c.advance + float(pixel.x & 1u) * c.stepX +
                    float(pixel.y & 1u) * c.stepY;
    const RDPTile tile = RDPTiles[c.tileIndex];
    pixelColor = sampleReplacementTexture(gReplacement, tile, GPUTiles[c.tileIndex], uv, dFdx(uv), dFdy(uv),
                                          tile.nativeSampler, c.linear != 0u);
}
