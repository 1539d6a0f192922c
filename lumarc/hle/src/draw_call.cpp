/*
 * Supplies the small helpers around a draw call: printable attribute names, a test for one-to-one
 * rectangle sampling, and starting values for materials and draw calls. The functions share no
 * state and can be called in any order. Material defaults depend on the depth bits of the low
 * other-mode word.
 */
#include "lumarc/draw_call.hpp"

namespace Lumarc {

std::string drawAttributeName(DrawAttribute attribute) {
    switch (attribute) {
    case DrawAttribute::Zero:
        return "Zero";
    case DrawAttribute::UID:
        return "UID";
    case DrawAttribute::Tris:
        return "Tris";
    case DrawAttribute::Scissor:
        return "Scissor";
    case DrawAttribute::Combine:
        return "Combine";
    case DrawAttribute::Texture:
        return "Texture";
    case DrawAttribute::OtherMode:
        return "OtherMode";
    case DrawAttribute::GeometryMode:
        return "GeometryMode";
    case DrawAttribute::PrimColor:
        return "PrimColor";
    case DrawAttribute::EnvColor:
        return "EnvColor";
    case DrawAttribute::FogColor:
        return "FogColor";
    case DrawAttribute::FillColor:
        return "FillColor";
    case DrawAttribute::BlendColor:
        return "BlendColor";
    case DrawAttribute::Lights:
        return "Lights";
    case DrawAttribute::Extended:
        return "Extended";
    default:
        return "Unknown";
    }
}

// Compares bit patterns: 0xFC00 is -1024 as a signed step, the mirror of 0x0400, so mirrored
// rectangles pass too. Both axes must match.
bool DrawCall::rectTexelStepIsUnit() const {
    const auto unit = [](int16_t step) {
        const auto pattern = static_cast<uint16_t>(step);
        return pattern == 0x0400 || pattern == 0xFC00;
    };
    return unit(rectDsdx) && unit(rectDtdy);
}

MaterialProperties defaultMaterial(uint32_t otherModeL, float diffuseMix) {
    MaterialProperties material{};
    material.rspLightDiffuseMix = diffuseMix;
    material.uvDetailScale = 1.0f;
    material.reflectionFresnelFactor = 1.0f;
    material.specularColor[0] = material.specularColor[1] = material.specularColor[2] = 0.5f;
    material.specularExponent = 5.0f;
    material.solidAlphaMultiplier = 1.0f;
    material.shadowAlphaMultiplier = 1.0f;
    material.shadowRayBias = 1.0f;
    material.lightGroupMaskBits = 0xFFFFFFFF;
    // Bits 10 and 11 must both be set: 0xC00 gives 3, while 0x800 gives 2 and is no decal.
    const bool decal = ((otherModeL >> 10) & 3) == 3;
    // Bits 4 and 5 are the ones FramebufferPair::addDrawCall collects as depthRead and depthWrite.
    const bool depthUnused = (otherModeL & 0x30) == 0;
    if (decal) {
        material.depthOrderBias = 0.02f;
        material.depthDecalBias = 0.02f;
    } else if (depthUnused) {
        // Drawn without depth, the surface gets full self light and an empty light group mask; a
        // decal is tested first and keeps the full mask.
        material.selfLight[0] = material.selfLight[1] = material.selfLight[2] = 1.0f;
        material.lightGroupMaskBits = 0;
    }
    return material;
}

DrawCall makeDrawCall() {
    DrawCall drawCall;
    drawCall.rect.reset();
    drawCall.scissorRect.reset();
    return drawCall;
}

} // namespace Lumarc
