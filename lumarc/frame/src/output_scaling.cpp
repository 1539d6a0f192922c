/*
 * Works out how large and how often to draw from the window size, the VI size and the user's
 * settings. The aspect ratios come first, because the horizontal resolution scale is the vertical
 * one multiplied by how far the image is widened. The function reads just its input and keeps no
 * state, so equal inputs give equal results.
 */
#include "lumarc/frame/output_scaling.hpp"

#include <algorithm>

namespace Lumarc {

OutputScaling computeOutputScaling(const OutputScalingInputs& in) {
    using Config = UserConfiguration;
    OutputScaling out;
    const uint32_t W = in.swapChainWidth;
    const uint32_t H = in.swapChainHeight;
    // A zero side would divide by zero below, so an unknown window gets aspect 0 and the branches
    // that need its shape test this flag.
    const bool windowKnown = W != 0 && H != 0;
    const float windowAspect = windowKnown ? static_cast<float>(W) / static_cast<float>(H) : 0.0f;

    // A frame without a visible VI is taken as the console's 320 x 240.
    uint32_t lines = 240;
    out.viAspect = 1.3333334f;
    if (in.viWidth != 0 && in.viHeight != 0) {
        out.viAspect = static_cast<float>(in.viWidth) / static_cast<float>(in.viHeight);
        lines = std::max<uint32_t>(in.viHeight, 60);
    }

    switch (in.user.aspectRatio) {
    case Config::AspectRatio::Manual:
        out.targetAspect = static_cast<float>(in.user.aspectTarget);
        break;
    case Config::AspectRatio::Expand:
        // Expanding never narrows the image.
        out.targetAspect = windowKnown && out.viAspect <= windowAspect ? windowAspect : out.viAspect;
        break;
    case Config::AspectRatio::Original:
        out.targetAspect = out.viAspect;
        break;
    }

    switch (in.user.extAspectRatio) {
    case Config::AspectRatio::Expand:
        out.extAspectBlend = 1.0f;
        break;
    case Config::AspectRatio::Manual: {
        const float extended = static_cast<float>(in.user.extAspectTarget) - out.viAspect;
        const float widened = out.targetAspect - out.viAspect;
        // The share of the main image's widening that the extended aspect gets. With a VI of 4:3,
        // a target of 16:9 and an extended target of 14:9, that is 0.222 / 0.444 = 0.5. The tests
        // also keep the divisor above zero.
        out.extAspectBlend = windowKnown && extended > 0.0f && widened > 0.0f
                                 ? std::clamp(extended / widened, 0.0f, 1.0f)
                                 : 0.0f;
        break;
    }
    case Config::AspectRatio::Original:
        out.extAspectBlend = 0.0f;
        break;
    }

    float multiplier = 1.0f;
    if (in.user.resolution == Config::Resolution::Manual) {
        multiplier = static_cast<float>(in.user.resolutionMultiplier);
    } else if (in.user.resolution == Config::Resolution::WindowIntegerScale && H != 0) {
        // The smallest whole scale whose lines cover the window.
        multiplier = static_cast<float>(std::max<uint32_t>(1, (H + lines - 1) / lines));
    }

    out.aspectFactor = out.targetAspect / out.viAspect;
    out.resolutionScale[0] = out.aspectFactor * multiplier;
    out.resolutionScale[1] = multiplier;
    out.downsampleMultiplier =
        static_cast<uint32_t>(std::clamp<int32_t>(in.user.downsampleMultiplier, 1, 32));

    switch (in.user.refreshRate) {
    case Config::RefreshRate::Manual: {
        // Clamped before the cast, since a negative setting would turn into a huge unsigned rate.
        // A display rate of 0 sets no cap.
        const uint32_t target = static_cast<uint32_t>(std::max<int32_t>(in.user.refreshRateTarget, 0));
        out.refreshRate = in.displayRefreshRate != 0 ? std::min(target, in.displayRefreshRate) : target;
        break;
    }
    case Config::RefreshRate::Display:
        out.refreshRate = in.displayRefreshRate;
        break;
    case Config::RefreshRate::Original:
        out.refreshRate = 0;
        break;
    }

    out.fixLRWithScissor = in.enhancement.rectFixLRWithScissor;
    out.postBlendNoise = in.emulator.postBlendNoise;
    out.postBlendNoiseNegative = in.emulator.postBlendNoiseNegative;
    return out;
}

} // namespace Lumarc
