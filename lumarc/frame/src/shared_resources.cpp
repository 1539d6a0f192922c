/*
 * Stores the swap chain size under configurationMutex and raises swapChainSizeChanged only when a
 * dimension differs.
 */
#include "lumarc/shared_resources.hpp"

namespace Lumarc {

void SharedResources::setSwapChainSize(uint32_t width, uint32_t height) {
    std::lock_guard lock(configurationMutex);
    if (width != swapChainWidth || height != swapChainHeight) {
        swapChainWidth = width;
        swapChainHeight = height;
        swapChainSizeChanged = true;
    }
}

} // namespace Lumarc
