#version 450
#extension GL_GOOGLE_include_directive : require
// Post-blend noise: per pixel and frame, a TEA hash seeds three linear-congruential steps, one per
// channel. Variants: NOISE_ADD and NOISE_SUBTRACT centre the noise (drawn one after the other they move
// each channel by -3.5 to +3.5 units of 1/255 times the strength), NOISE_NEGATIVE only darkens.
#include "raster_common.glsl"

// The raster vertex program's outputs; read only so that every one is consumed.
layout(location = 0) in vec2 vertexUV;
layout(location = 1) in vec4 vertexSmoothColor;
layout(location = 2) flat in vec4 vertexFlatColor;

layout(location = 0) out vec4 pixelColor;

// Any fixed key gives the same kind of noise.
const uint NoiseKey[4] = uint[4](0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu);

uint teaFirstWord(uint v0, uint v1) {
    uint sum = 0u;
    for (int round = 0; round < 16; ++round) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4u) + NoiseKey[0]) ^ (v1 + sum) ^ ((v1 >> 5u) + NoiseKey[1]);
        v1 += ((v0 << 4u) + NoiseKey[2]) ^ (v0 + sum) ^ ((v0 >> 5u) + NoiseKey[3]);
    }
    return v0;
}

void main() {
    const uvec2 pixel = uvec2(floor(gl_FragCoord.xy));
    const uint pixelIndex = pixel.y * 65536u + pixel.x;
    uint state = teaFirstWord(FrParams.frameCount, gRaster.renderIndex * pixelIndex);
    const float strength = FrParams.ditherNoiseStrength;
    vec3 noise;
    for (int channel = 0; channel < 3; ++channel) {
        state = state * 1664525u + 1013904223u;
        noise[channel] = float(state & 0xFFFFFFu) * (1.0 / 16777216.0) * strength * 7.0 / 255.0;
    }
    // The pipelines blend the source alpha with a factor of zero.
    const float alpha = 0.0 * (vertexUV.x + vertexSmoothColor.a + vertexFlatColor.a);
#if defined(NOISE_ADD)
    pixelColor = vec4(max(noise - strength * 3.5 / 255.0, 0.0), alpha);
#elif defined(NOISE_SUBTRACT)
    pixelColor = vec4(max(-(noise - strength * 3.5 / 255.0), 0.0), alpha);
#else
    pixelColor = vec4(max(-(noise - strength * 7.0 / 255.0), 0.0), alpha);
#endif
}
