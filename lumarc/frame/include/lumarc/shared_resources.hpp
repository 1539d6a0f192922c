// What the Gfx Thread shares with the renderer's own threads: the settings copy and the swap chain's
// size under configurationMutex; the interpolated-frame hand-over between the workload and present
// threads under handshakeMutex; framebufferMutex, held by the workload pass while it draws and by the
// present pass while it reads shared framebuffers.
//
// Lock order: configurationMutex, then framebufferMutex (never the other way round), then
// targetListMutex, then handshakeMutex; a thread that waits on handshakeCondition holds no other lock of this
// record the other side needs to finish presenting.
#pragma once

#include "lumarc/frame/framebuffer_operations.hpp"
#include "lumarc/frame/render_target_manager.hpp"
#include "lumarc/framebuffer_manager.hpp"
#include "lumarc/user_configuration.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Lumarc {

// The hand-over of the display frames of one workload: the workload thread announces frameCount,
// raises ready per frame rendered and may end early with done; the present thread raises presented.
struct PresentHandshake {
    uint32_t presented = 0;
    uint32_t ready = 0;
    uint32_t frameCount = 0;
    uint8_t done = 0;
};

struct SharedResources {
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    // Written by the workload thread for the present pass.
    float resolutionScale[2] = {1.0f, 1.0f};
    uint32_t targetRefreshRate = 0;
    uint32_t gameFrameRate = 0;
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

    // The framebuffers and render targets the workload and present threads share, under
    // framebufferMutex.
    FramebufferManager framebufferManager;
    FramebufferOperations framebufferOperations{framebufferManager};
    RenderTargetManager renderTargetManager;
    std::mutex framebufferMutex;

    // Under targetListMutex: the colour images the last workload drew without reading their old
    // contents (most recent first, each once) and the addresses seen while listing them; the
    // blended-frame targets the workload thread draws interpolated frames into.
    std::vector<uint32_t> drawnColorAddresses;
    std::unordered_set<uint32_t> seenColorAddresses;
    std::vector<std::unique_ptr<RenderTarget>> interpolatedTargets;
    std::mutex targetListMutex;

    std::array<PresentHandshake, 2> handshakes;
    uint32_t handshakeIndex = 0;
    std::mutex handshakeMutex;
    std::condition_variable handshakeCondition;

    // Stores a swap-chain size, marking a change.
    void setSwapChainSize(uint32_t width, uint32_t height);
    // Under handshakeMutex: the current record.
    PresentHandshake& currentHandshake() { return handshakes[handshakeIndex]; }
};

} // namespace Lumarc
