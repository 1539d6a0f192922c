/*
 * Brings a configuration's settings into fixed ranges and turns the graphics API and antialiasing
 * choices into what will really be used. Validation edits the object in place and reports nothing,
 * so callers can't tell a corrected setting from a chosen one. Metal counts as unsupported:
 * validation swaps it for Automatic, which then resolves to Vulkan.
 */
#include "lumarc/user_configuration.hpp"

#include <algorithm>

namespace Lumarc {
namespace {

template <typename Enum>
void clampEnum(Enum& value, int32_t low, int32_t high) {
    // Clamping happens on the integer, so a value outside the enumerators is handled too: 7 with
    // limits 0 and 3 becomes 3.
    value = Enum(std::clamp(int32_t(value), low, high));
}

} // namespace

void UserConfiguration::validate() {
    clampEnum(graphicsAPI, 0, 3);
    clampEnum(resolution, 0, 2);
    displayBuffering = int32_t(displayBuffering) > 0 ? DisplayBuffering::Triple : DisplayBuffering::Double;
    clampEnum(antialiasing, 0, 3);
    clampEnum(aspectRatio, 0, 2);
    clampEnum(extAspectRatio, 0, 2);
    clampEnum(upscale2D, 0, 2);
    // Below one sample per guest pixel the render targets would have no size at all.
    resolutionMultiplier = std::clamp(resolutionMultiplier, 1.0, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    clampEnum(filtering, 0, 2);
    aspectTarget = std::clamp(aspectTarget, double(0.1f), 100.0);
    extAspectTarget = std::clamp(extAspectTarget, double(0.1f), 100.0);
    clampEnum(refreshRate, 0, 2);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    clampEnum(internalColorFormat, 0, 2);
    clampEnum(hardwareResolve, 0, 2);
    if (graphicsAPI == GraphicsAPI::Metal) {
        graphicsAPI = GraphicsAPI::Automatic;
    }
}

uint32_t UserConfiguration::msaaSampleCount() const {
    return sampleCountForAntialiasing(antialiasing);
}

uint32_t UserConfiguration::sampleCountForAntialiasing(Antialiasing antialiasing) {
    switch (antialiasing) {
    case Antialiasing::MSAA2X:
        return 2;
    case Antialiasing::MSAA4X:
        return 4;
    case Antialiasing::MSAA8X:
        return 8;
    default:
        return 1;
    }
}

bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api != GraphicsAPI::Metal;
}

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    // Metal comes back unchanged, so this result alone doesn't show that an API is supported;
    // isGraphicsAPISupported answers that.
    if (api == GraphicsAPI::Automatic || api == GraphicsAPI::D3D12) {
        return GraphicsAPI::Vulkan;
    }
    return api;
}

} // namespace Lumarc
