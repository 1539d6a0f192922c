// The raster pixel program's noise and dithering, as the RDP's other modes select them: colour dither in
// other-mode H bits 6-7 (0 magic square, 1 Bayer, 2 noise, 3 none), alpha dither in bits 4-5 (0 the
// colour dither's pattern, 1 its inverse, 2 noise, 3 none). Needs raster_common.glsl.
#include "library/dither_patterns.glsl"

const uint DitherNoise = 2u;

// 32 bits of noise per pixel and frame; the combiner's noise and each noise dither read bits of their own.
uint pixelHash(uvec2 pixel, uint frame) {
    uint h = (pixel.y * 65536u + pixel.x) * 747796405u + frame * 2891336453u;
    return ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
}

// The combiner's noise input and the threshold of the dithered alpha compare: 0 to 1 in 256 steps.
float pixelNoise(uint hash) {
    return float(((hash >> 22u) ^ hash) & 0xFFu) / 255.0;
}

// The alpha dither in the shade alpha that the blender reads. The RDP adds 0 to 7 (the colour dither's
// pattern at the framebuffer pixel, seven minus it, or noise) to the eight-bit alpha before its blender
// keeps five bits of it, which leaves the alpha unchanged on average; this blender keeps every bit, so the
// same values go in centred, from -3.5 to 3.5 steps of 1/255, the noise scaled by the frame's dither noise
// strength.
float ditheredShadeAlpha(float shadeAlpha, uint omH, uvec2 framebufferPixel, uint hash) {
    const uint alphaDither = bitField(omH, 4u, 2u);
    float dither = 0.0;
    if (alphaDither == 0u) {
        dither = float(ditherPattern(bitField(omH, 6u, 2u), framebufferPixel)) - 3.5;
    } else if (alphaDither == 1u) {
        dither = 3.5 - float(ditherPattern(bitField(omH, 6u, 2u), framebufferPixel));
    } else if (alphaDither == 2u) {
        dither = (float(hash >> 29u) - 3.5) * FrParams.ditherNoiseStrength;
    }
    return clamp(shadeAlpha + dither / 255.0, 0.0, 1.0);
}

// Colour noise dither. Likewise the RDP adds 0 to 7 before a 16-bit framebuffer keeps the top five bits of
// each channel; at eight bits a channel that is a centred noise of up to 3.5 steps of 1/255, scaled by the
// frame's dither noise strength. It goes in before the target's own blend, so a draw that mixes with memory
// by a factor gets that factor of it. The ordered patterns only shape the five-bit rounding, which the
// write-back to RAM does by the framebuffer's own dither mode.
vec3 ditheredColor(vec3 color, uint omH, uint hash) {
    vec3 result = color;
    if (bitField(omH, 6u, 2u) == DitherNoise) {
        const float noise = float((hash >> 14u) & 0xFFu) / 255.0;
        result = clamp(color + (noise - 0.5) * (7.0 / 255.0) * FrParams.ditherNoiseStrength, 0.0, 1.0);
    }
    return result;
}
