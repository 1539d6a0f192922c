// How large the game's image is rendered and at which rate frames are shown, settled once per
// workload from the user configuration, the window and the VI size of the frame. Pure: the workload
// thread reads the inputs under the shared resources' mutex and stores the results back.
#pragma once

#include "lumarc/user_configuration.hpp"

#include <cstdint>

namespace Lumarc {

struct OutputScaling {
    float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f}; // x widened by aspectFactor; y the multiplier
    uint32_t downsampleMultiplier = 1;                   // 1 to 32
    float viAspect = 1.0f;
    float targetAspect = 1.0f;
    float aspectFactor = 1.0f;   // targetAspect / viAspect
    float extAspectBlend = 0.0f; // how far the extended 2D area follows targetAspect, 0 to 1
    uint32_t refreshRate = 0;    // the rate to pace to, 0 = no pacing
    bool fixLRWithScissor = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

struct OutputScalingInputs {
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0; // 0 when unknown
    UserConfiguration user;
    EnhancementConfiguration enhancement;
    EmulatorConfiguration emulator;
    uint32_t viWidth = 0; // the workload's VI size, 0 x 0 when none was visible
    uint32_t viHeight = 0;
};

OutputScaling computeOutputScaling(const OutputScalingInputs& inputs);

} // namespace Lumarc
