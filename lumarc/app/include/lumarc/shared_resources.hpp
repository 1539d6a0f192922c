// What the Gfx Thread shares with the renderer's own threads. Everything here passes under
// configurationMutex.
#pragma once

#include "lumarc/user_configuration.hpp"

#include <cstdint>
#include <mutex>

namespace Lumarc {

struct SharedResources {
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    // The workload thread takes a new copy of userConfig while this is set, then sets
    // userConfigApplied and clears it.
    bool userConfigChanged = true;
    bool discardFramebuffersOnChange = true;
    bool userConfigApplied = false;
    std::mutex configurationMutex;

    // Stores a swap-chain size, marking a change.
    void setSwapChainSize(uint32_t width, uint32_t height);
};

} // namespace Lumarc
