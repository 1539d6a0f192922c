/*
 * Works out on the CPU the 8-bit colour that a raster draw should leave at one pixel, as a
 * reference for rendered results. referencePixel decodes the description's mode words and runs the
 * colour combiner, alpha compare, blender, dither and coverage steps in that order, in floats that
 * are rounded once at the end. The stages share a Sources record whose combined colour and shade
 * alpha change on the way, so their order affects the result. referencePostBlendNoise is a
 * separate step that takes bytes already rounded and rounds again after each pass.
 */
#include "raster_reference.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {
namespace {

using Color = std::array<float, 4>;

// Names a value rather than a select number, because a number means different things in different
// fields: 7 is Noise for colour A, K4 for B, CombinedAlpha for C and Zero for D.
enum class Source {
    Combined,
    Texel0,
    Texel1,
    Prim,
    Shade,
    Env,
    One,
    Zero,
    Noise,
    KeyCenter,
    KeyScale,
    K4,
    K5,
    CombinedAlpha,
    Texel0Alpha,
    Texel1Alpha,
    PrimAlpha,
    ShadeAlpha,
    EnvAlpha,
    LodFraction,
    PrimLodFraction,
};

using enum Source;

// The combiner's input multiplexers, by the select value of each field.
constexpr Source ColorA[16] = {Combined, Texel0, Texel1, Prim, Shade, Env,  One,  Noise,
                               Zero,     Zero,   Zero,   Zero, Zero,  Zero, Zero, Zero};
constexpr Source ColorB[16] = {Combined, Texel0, Texel1, Prim, Shade, Env,  KeyCenter, K4,
                               Zero,     Zero,   Zero,   Zero, Zero,  Zero, Zero,      Zero};
// 32 entries cover every value of the five-bit C field, so a select cannot index past the end; 16
// to 31 read as zero.
constexpr Source ColorC[32] = {Combined,  Texel0,     Texel1,        Prim,        Shade,
                               Env,       KeyScale,   CombinedAlpha, Texel0Alpha, Texel1Alpha,
                               PrimAlpha, ShadeAlpha, EnvAlpha,      LodFraction, PrimLodFraction,
                               K5,        Zero,       Zero,          Zero,        Zero,
                               Zero,      Zero,       Zero,          Zero,        Zero,
                               Zero,      Zero,       Zero,          Zero,        Zero,
                               Zero,      Zero};
constexpr Source ColorD[8] = {Combined, Texel0, Texel1, Prim, Shade, Env, One, Zero};
constexpr Source AlphaABD[8] = {Combined, Texel0, Texel1, Prim, Shade, Env, One, Zero};
// Differs from the other alpha inputs at two selects: 0 is the LOD fraction instead of the
// combined alpha, and 6 is the primitive LOD fraction instead of one.
constexpr Source AlphaC[8] = {LodFraction, Texel0, Texel1, Prim, Shade, Env, PrimLodFraction, Zero};

// What the combiner and blender can select. The combined colour starts at zero, which is what the
// first cycle reads for it. prim, shade, env and rdp have no initial value and must be set before
// use; rdp is borrowed from the inputs.
struct Sources {
    Color combined = {};
    Color texel0 = {};
    Color texel1 = {};
    float noise = 0.0f;
    float lodFraction = 0.0f;
    Color prim;
    Color shade;
    Color env;
    const RDPParams* rdp;
};

// Channel 0-2 of a colour input, or 3 of an alpha input.
float value(Source source, int channel, const Sources& s) {
    // The alpha-named and scalar sources ignore the channel. Key centre and key scale are read
    // with channels 0 to 2 only, since the alpha tables do not contain them.
    switch (source) {
    case Combined:
        return s.combined[channel];
    case Texel0:
        return s.texel0[channel];
    case Texel0Alpha:
        return s.texel0[3];
    case Texel1:
        return s.texel1[channel];
    case Texel1Alpha:
        return s.texel1[3];
    case Noise:
        return s.noise;
    case LodFraction:
        return s.lodFraction;
    case Prim:
        return s.prim[channel];
    case Shade:
        return s.shade[channel];
    case Env:
        return s.env[channel];
    case One:
        return 1.0f;
    case KeyCenter:
        return s.rdp->keyCenter[channel];
    case KeyScale:
        return s.rdp->keyScale[channel];
    case K4:
        return float(s.rdp->convertK[4]) / 255.0f;
    case K5:
        return float(s.rdp->convertK[5]) / 255.0f;
    case CombinedAlpha:
        return s.combined[3];
    case PrimAlpha:
        return s.prim[3];
    case ShadeAlpha:
        return s.shade[3];
    case EnvAlpha:
        return s.env[3];
    case PrimLodFraction:
        return s.rdp->primLOD[0];
    // Falls out to the shared zero. Leaving out a default case lets a compiler warn when a new
    // source is not handled.
    case Zero:
        break;
    }
    return 0.0f;
}

// The count must stay below 32, as a shift by the full width is undefined; the widest field here
// has 5 bits. Example: field(0x00182C00, 20, 2) is 1, two cycles.
uint32_t field(uint32_t word, uint32_t first, uint32_t count) {
    return (word >> first) & ((1u << count) - 1u);
}

// Computes (A - B) x C + D, each cycle with its own selects. For words 0xFC272C04 and 0x1F0C93FF,
// colour cycle 0 selects 2, 1, 14 and 1: (Texel1 - Texel0) x PrimLodFraction + Texel0, a mix of
// two texels. Cycle 1 selects 0, 15, 4 and 7: Combined x Shade.
Color combineCycle(uint32_t cycle, const ShaderDescription& d, const Sources& s) {
    const uint32_t l = d.combineL;
    const uint32_t h = d.combineH;
    const uint32_t a = cycle == 0 ? field(l, 20, 4) : field(l, 5, 4);
    const uint32_t c = cycle == 0 ? field(l, 15, 5) : field(l, 0, 5);
    const uint32_t alphaA = cycle == 0 ? field(l, 12, 3) : field(h, 21, 3);
    const uint32_t alphaC = cycle == 0 ? field(l, 9, 3) : field(h, 18, 3);
    const uint32_t b = cycle == 0 ? field(h, 28, 4) : field(h, 24, 4);
    const uint32_t dd = cycle == 0 ? field(h, 15, 3) : field(h, 6, 3);
    const uint32_t alphaB = cycle == 0 ? field(h, 12, 3) : field(h, 3, 3);
    const uint32_t alphaD = cycle == 0 ? field(h, 9, 3) : field(h, 0, 3);
    Color out;
    for (int channel = 0; channel < 3; ++channel) {
        out[channel] =
            (value(ColorA[a], channel, s) - value(ColorB[b], channel, s)) * value(ColorC[c], channel, s) +
            value(ColorD[dd], channel, s);
    }
    out[3] = (value(AlphaABD[alphaA], 3, s) - value(AlphaABD[alphaB], 3, s)) * value(AlphaC[alphaC], 3, s) +
             value(AlphaABD[alphaD], 3, s);
    // Clamped at the end of each cycle, so the second cycle never sees a combined value below zero
    // or above one.
    for (float& channel : out) {
        channel = std::clamp(channel, 0.0f, 1.0f);
    }
    return out;
}

// One blender cycle: P x A + M x B, or P alone when the cycle does not blend.
Color blendCycle(uint32_t cycle, bool blends, const ShaderDescription& d, const Color& pixel,
                 float pixelAlpha, const Sources& s, const Color& memory) {
    // Every field of cycle 1 lies two bits below its cycle 0 counterpart, so P moves from bits
    // 30-31 to 28-29.
    const uint32_t shift = cycle == 0 ? 0 : 2;
    const uint32_t p = field(d.otherModeL, 30 - shift, 2);
    const uint32_t a = field(d.otherModeL, 26 - shift, 2);
    const uint32_t m = field(d.otherModeL, 22 - shift, 2);
    const uint32_t b = field(d.otherModeL, 18 - shift, 2);
    const auto colorInput = [&](uint32_t select) {
        const float* colors[4] = {pixel.data(), memory.data(), s.rdp->blendColor, s.rdp->fogColor};
        return colors[select];
    };
    // For 0xC8112078, cycle 0 selects P = 3, A = 2, M = 0 and B = 0: fog colour x shade alpha +
    // pixel x (1 - shade alpha), which is fog. B = 0 depends on A, so A is worked out first.
    const float aValue = a == 0 ? pixelAlpha : a == 1 ? s.rdp->fogColor[3] : a == 2 ? s.shade[3] : 0.0f;
    const float bValue = b == 0 ? 1.0f - aValue : b == 1 ? memory[3] : b == 2 ? 1.0f : 0.0f;
    // Starting from the pixel carries its alpha through; the loop changes the three colour
    // channels.
    Color out = pixel;
    for (int channel = 0; channel < 3; ++channel) {
        out[channel] = blends
                           ? std::min(1.0f, colorInput(p)[channel] * aValue + colorInput(m)[channel] * bValue)
                           : colorInput(p)[channel];
    }
    return out;
}

// The per-pixel noise: 32 bits of a hash of the pixel and the frame.
uint32_t pixelHash(const uint32_t pixel[2], uint32_t frame) {
    // The products wrap modulo 2^32, which the hash relies on. Pixel (3, 2) packs to 2 x 65536 + 3
    // = 131075 before mixing.
    const uint32_t h = (pixel[1] * 65536u + pixel[0]) * 747796405u + frame * 2891336453u;
    // The top four bits choose the shift, 4 to 19, so it stays within the word.
    return ((h >> ((h >> 28) + 4)) ^ h) * 277803737u;
}

// The RDP's ordered dither patterns, 0-7 at each pixel of a 4 x 4 block.
uint32_t ditherPattern(uint32_t colorDither, const uint32_t pixel[2]) {
    constexpr uint8_t MagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    constexpr uint8_t Bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
    // Pixel (5, 2) gives 2 x 4 + 1 = 9, which is 7 in the Bayer table and 5 in the magic square.
    // Any dither mode other than 1 takes the magic square.
    const uint32_t index = (pixel[1] & 3) * 4 + (pixel[0] & 3);
    return colorDither == 1 ? Bayer[index] : MagicSquare[index];
}

uint8_t unorm8(float value) {
    // Clamping comes first because converting an out-of-range number to a byte would wrap. Halves
    // round up: 0.5 is 127.5 steps and becomes 128.
    return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

} // namespace

std::array<uint8_t, 4> referencePixel(const ShaderDescription& d, const ReferenceInputs& inputs) {
    const RDPParams& rdp = inputs.rdp;
    const Color memory = {inputs.memory[0], inputs.memory[1], inputs.memory[2], inputs.memory[3]};
    Sources s;
    s.prim = {rdp.primColor[0], rdp.primColor[1], rdp.primColor[2], rdp.primColor[3]};
    s.shade = {inputs.shade[0], inputs.shade[1], inputs.shade[2], inputs.shade[3]};
    s.env = {rdp.envColor[0], rdp.envColor[1], rdp.envColor[2], rdp.envColor[3]};
    s.rdp = &rdp;
    s.texel0 = inputs.texel0;
    s.texel1 = inputs.texel1;
    s.lodFraction = inputs.lodFraction;
    const uint32_t hash = pixelHash(inputs.pixel, inputs.frameCount);
    // Folds hash bits 22-29 onto bits 0-7. This one value serves both the combiner's Noise input
    // and the noise alpha compare.
    s.noise = float(((hash >> 22) ^ hash) & 0xFF) / 255.0f;
    const uint32_t cycleType = field(d.otherModeH, 20, 2);
    const uint32_t colorDither = field(d.otherModeH, 6, 2);
    const uint32_t alphaDither = field(d.otherModeH, 4, 2);

    Color result;
    // Fill and copy skip the combiner, alpha compare, blender and dither, but still reach the
    // coverage step below.
    if (cycleType == 3) { // fill: the fill colour, which draw calls carry as the primitive colour
        result = s.prim;
    } else if (cycleType == 2) { // copy: texel 0
        result = s.texel0;
    } else {
        Color combined = combineCycle(0, d, s);
        if (cycleType == 1) {
            // Stored before the second call so that its Combined and CombinedAlpha inputs read the
            // first cycle's output.
            s.combined = combined;
            combined = combineCycle(1, d, s);
        }
        // Mode 1 compares with the blend colour's alpha and mode 3 with noise; 0 and 2 reject
        // nothing. An alpha equal to the threshold passes. A rejected pixel returns memory
        // unchanged, before the coverage step could add to its alpha.
        const uint32_t alphaCompare = field(d.otherModeL, 0, 2);
        if ((alphaCompare == 1 && combined[3] < rdp.blendColor[3]) ||
            (alphaCompare == 3 && combined[3] < s.noise)) {
            return {unorm8(memory[0]), unorm8(memory[1]), unorm8(memory[2]), unorm8(memory[3])};
        }
        // The blender's shade alpha carries the alpha dither, centred: the pattern, seven minus it, or
        // noise, less 3.5.
        const float pattern = float(ditherPattern(colorDither, inputs.framebufferPixel));
        // Patterns of 0 to 7 become offsets from -3.5 to 3.5, and so do the top three hash bits in
        // the noise mode. The strength scales the noise alone, and mode 3 adds nothing.
        const float dither = alphaDither == 0   ? pattern - 3.5f
                             : alphaDither == 1 ? 3.5f - pattern
                             : alphaDither == 2 ? (float(hash >> 29) - 3.5f) * inputs.ditherNoiseStrength
                                                : 0.0f;
        // Done after the combiner has run, so the dither reaches the blender's shade alpha without
        // changing combiner inputs that read the same value.
        s.shade[3] = std::clamp(s.shade[3] + dither / 255.0f, 0.0f, 1.0f);
        // Without force blend only the last cycle shows P alone; a first cycle of two always blends.
        const bool forceBlend = (d.otherModeL & (1u << 14)) != 0;
        result = combined;
        if (cycleType == 1) {
            result = blendCycle(0, true, d, result, combined[3], s, memory);
            // The first cycle's colour goes in as the pixel, but A = 0 still means the combiner's
            // alpha. With 0xC8112078 bit 14 is clear, so this cycle passes on the fogged pixel as
            // it is.
            result = blendCycle(1, forceBlend, d, result, combined[3], s, memory);
        } else {
            result = blendCycle(0, forceBlend, d, result, combined[3], s, memory);
        }
        result[3] = combined[3];
        // Colour noise dither: centred, up to 3.5 steps of 1/255 at strength one. The program adds it
        // before the target's own blend, so this holds for draws that do not blend with memory.
        if (colorDither == 2) {
            // Takes hash bits 14-21, apart from those used for the combiner noise and the alpha
            // dither.
            const float noise = float((hash >> 14) & 0xFF) / 255.0f;
            for (int channel = 0; channel < 3; ++channel) {
                result[channel] = std::clamp(result[channel] + (noise - 0.5f) * (7.0f / 255.0f) *
                                                                   inputs.ditherNoiseStrength,
                                             0.0f, 1.0f);
            }
        }
    }
    if ((d.otherModeL & (1u << 8)) != 0) { // coverage wrap: the alpha accumulates
        // The sum may exceed one and is capped by unorm8: 0.75 over 0.5 is stored as 255.
        result[3] += memory[3];
    }
    return {unorm8(result[0]), unorm8(result[1]), unorm8(result[2]), unorm8(result[3])};
}

// Applies the noise passes that follow blending to a finished pixel. Alpha comes back unchanged.
std::array<uint8_t, 4> referencePostBlendNoise(std::array<uint8_t, 4> color, PostBlendNoise noise,
                                               const PostBlendInputs& inputs) {
    if (noise == PostBlendNoise::None) {
        return color;
    }
    // The first word of the Tiny Encryption Algorithm (16 rounds) under the programs' fixed key.
    constexpr uint32_t Key[4] = {0xA341316Cu, 0xC8013EA4u, 0xAD90777Du, 0x7E95761Eu};
    uint32_t v0 = inputs.frameCount;
    // The product wraps modulo 2^32. At pixel (0, 0), or with render index 0, it is 0 and the
    // frame count alone seeds the noise.
    uint32_t v1 = inputs.renderIndex * (inputs.pixel[1] * 65536u + inputs.pixel[0]);
    uint32_t sum = 0;
    for (int round = 0; round < 16; ++round) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + Key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + Key[1]);
        // Uses the v0 just updated in this round, so the two lines cannot be swapped.
        v1 += ((v0 << 4) + Key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + Key[3]);
    }
    const float strength = inputs.ditherNoiseStrength;
    uint32_t state = v0;
    float channels[3];
    for (float& channel : channels) {
        // The generator steps once per channel, so red, green and blue take successive values. The
        // low 24 bits fit a float exactly and scale to a number from 0 up to but not including 1,
        // then to at most seven steps of 1/255 at strength one.
        state = state * 1664525u + 1013904223u;
        channel = float(state & 0xFFFFFFu) * 0x1p-24f * strength * 7.0f / 255.0f;
    }
    // Each pass adds or subtracts max(n, 0) or max(-n, 0) and the target keeps eight bits.
    const auto pass = [&](float centre, float sign) {
        for (int channel = 0; channel < 3; ++channel) {
            // With centre 3.5 the noise runs from about -3.5 to 3.5 steps; with centre 7 it is not
            // positive, so its pass can only darken.
            const float n = channels[channel] - strength * centre / 255.0f;
            const float amount = std::max(sign * n, 0.0f);
            // Rounds to a byte after each pass, as the target does between draws. A pass whose
            // amount is zero gives the same byte back, so in the centred case a channel is moved
            // by one of the two passes at most.
            color[channel] = unorm8(float(color[channel]) / 255.0f + (sign > 0 ? amount : -amount));
        }
    };
    if (noise == PostBlendNoise::Centred) {
        pass(3.5f, 1.0f);
        pass(3.5f, -1.0f);
    } else {
        // Any mode besides None and Centred takes this single subtracting pass of up to seven
        // steps.
        pass(7.0f, -1.0f);
    }
    return color;
}

} // namespace Lumarc
