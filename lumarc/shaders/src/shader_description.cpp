/*
 * Derives from a shader description what is needed to build and find its shader: a hash that
 * serves as key, text that assigns its parameters, and the pipeline switches decoded from its mode
 * words and flags. The functions share no state and change nothing but the text passed in.
 */
#include "lumarc/shaders/shader_description.hpp"

#include <xxhash.h>

namespace Lumarc {

namespace {

uint32_t field(uint32_t word, uint32_t first, uint32_t count) {
    // The count must stay below 32 for the shift to be defined. For example, field(0x00200000, 20,
    // 2) is 2.
    return (word >> first) & ((1u << count) - 1u);
}

constexpr uint32_t MemoryColor = 1; // a P or M blender input of 1
constexpr uint32_t ZeroAlpha = 3;   // an A or B blender input of 3

bool blendsWithMemory(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p == MemoryColor && a != ZeroAlpha) || (m == MemoryColor && b != ZeroAlpha);
}

} // namespace

uint64_t ShaderDescription::hash() const {
    // Hashes the raw bytes of the object, so padding or unset members would give equal
    // descriptions different keys.
    return XXH3_64bits_withSeed(this, sizeof(*this), 0);
}

// Appends to the text; the caller supplies what surrounds these statements.
void ShaderDescription::renderParamsText(std::string& text) const {
    text += "RenderParams rp;";
    text += "rp.omL = " + std::to_string(otherModeL) + "U;";
    text += "rp.omH = " + std::to_string(otherModeH) + "U;";
    text += "rp.ccL = " + std::to_string(combineL) + "U;";
    text += "rp.ccH = " + std::to_string(combineH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
}

RasterPipelineSwitches pipelineSwitches(const ShaderDescription& description) {
    const uint32_t cycleType = field(description.otherModeH, 20, 2);
    const uint32_t modeL = description.otherModeL;
    const bool forceBlend = (modeL & (1u << 14)) != 0;
    const uint32_t p0 = field(modeL, 30, 2), a0 = field(modeL, 26, 2), m0 = field(modeL, 22, 2),
                   b0 = field(modeL, 18, 2);
    const uint32_t p1 = field(modeL, 28, 2), a1 = field(modeL, 24, 2), m1 = field(modeL, 20, 2),
                   b1 = field(modeL, 16, 2);
    const bool copy = cycleType == 2;

    RasterPipelineSwitches switches;
    if (cycleType == 0) {
        // Without the force bit the p input alone decides, and the alpha inputs are ignored.
        switches.blendWithMemory = forceBlend ? blendsWithMemory(p0, a0, m0, b0) : p0 == MemoryColor;
    } else if (cycleType == 1) {
        // The second cycle follows the force bit, while the first cycle's inputs count whether or
        // not it is set.
        switches.blendWithMemory = (forceBlend ? blendsWithMemory(p1, a1, m1, b1) : p1 == MemoryColor) ||
                                   blendsWithMemory(p0, a0, m0, b0);
    }
    switches.cullFront = !copy && (description.flags & RenderFlag::CullFront) != 0;
    // Bit 4 asks for the test, but a value of 3 in bits 10 and 11 turns it off, as does cycle type
    // 2.
    switches.depthTest = !copy && (modeL & (1u << 4)) != 0 && field(modeL, 10, 2) != 3;
    switches.depthWrite = !copy && (modeL & (1u << 5)) != 0;
    switches.coverageWrap = (modeL & (1u << 8)) != 0;
    switches.noDepthClip = (description.flags & RenderFlag::NoDepthClip) != 0;
    switches.highPrecisionColor = (description.flags & RenderFlag::HighPrecisionColor) != 0;
    return switches;
}

} // namespace Lumarc
