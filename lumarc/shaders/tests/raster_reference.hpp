// A CPU reference of what the RDP writes for one fully covered pixel: the colour combiner
// (A - B) x C + D in one or two cycles, alpha compare against the blend colour or noise, the blender
// P x A + M x B, and the dithers of the other modes, from the console's published formulas. The texels
// and the LOD fraction are given as sampled.
#pragma once

#include "lumarc/draw_call.hpp"
#include "lumarc/shaders/shader_description.hpp"

#include <array>
#include <cstdint>

namespace Lumarc {

struct ReferenceInputs {
    RDPParams rdp = {};
    float shade[4] = {};  // the shade colour at the pixel
    float memory[4] = {}; // the framebuffer's colour before the draw
    std::array<float, 4> texel0 = {};
    std::array<float, 4> texel1 = {};
    float lodFraction = 0.0f;
    uint32_t pixel[2] = {};            // in the target
    uint32_t framebufferPixel[2] = {}; // in the framebuffer the target scales up
    uint32_t frameCount = 0;
    float ditherNoiseStrength = 1.0f;
};

// The colour left in an R8G8B8A8 target.
std::array<uint8_t, 4> referencePixel(const ShaderDescription& description, const ReferenceInputs& inputs);

// A draw again with the post-blend noise pipelines: the add pass and then the subtract pass, or the
// negative pass alone, each saturating in the target.
enum class PostBlendNoise { None, Centred, Negative };

struct PostBlendInputs {
    uint32_t frameCount = 0;
    uint32_t renderIndex = 0;
    uint32_t pixel[2] = {};
    float ditherNoiseStrength = 1.0f;
};

std::array<uint8_t, 4> referencePostBlendNoise(std::array<uint8_t, 4> color, PostBlendNoise noise,
                                               const PostBlendInputs& inputs);

} // namespace Lumarc
