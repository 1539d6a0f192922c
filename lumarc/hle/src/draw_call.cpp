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

bool DrawCall::rectTexelStepIsUnit() const {
    const auto unit = [](int16_t step) {
        const auto pattern = static_cast<uint16_t>(step);
        return pattern == 0x0400 || pattern == 0xFC00;
    };
    return unit(rectDsdx) && unit(rectDtdy);
}

DrawCall makeDrawCall() {
    DrawCall drawCall;
    drawCall.rect.reset();
    drawCall.scissorRect.reset();
    return drawCall;
}

} // namespace Lumarc
