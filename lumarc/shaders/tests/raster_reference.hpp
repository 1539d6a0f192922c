// A CPU reference of what the RDP writes for one fully covered pixel: the colour combiner
// (A - B) x C + D in one or two cycles, alpha compare against the blend colour, and the blender
// P x A + M x B, from the console's published formulas. Texel 0 is given as sampled; noise and the
// LOD fraction are not modelled, and texel 1 reads zero.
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
};

// The colour left in an R8G8B8A8 target.
std::array<uint8_t, 4> referencePixel(const ShaderDescription& description, const ReferenceInputs& inputs);

} // namespace Lumarc
