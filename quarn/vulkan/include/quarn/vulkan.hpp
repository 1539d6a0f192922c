// Creation of the Vulkan backend of the render interface.
#pragma once

#include <memory>
#include <quarn/render_interface.hpp>

namespace quarn {

// Debugging aids for the instance, used by tools and tests: the Khronos validation layer (with
// synchronisation validation) and a callback that receives every message the layers and the loader send.
struct VulkanDebugOptions {
    bool validation = false;
    bool synchronizationValidation = false;
    // With validation: a missing layer makes creation fail (after its one line) instead of going on
    // unvalidated, so that tests cannot pass without it.
    bool validationRequired = false;
    // Called from whichever thread made the API call; severity is a VkDebugUtilsMessageSeverityFlagBitsEXT.
    void (*messageCallback)(void* user, uint32_t severity, const char* message) = nullptr;
    void* messageCallbackUser = nullptr;
};

// Loads libvulkan.so.1 and creates the instance; null when the API could not be loaded or initialised.
// When SDL's video subsystem is up, its surface extensions are required, so that swap chains can present
// to SDL windows (made with SDL_WINDOW_VULKAN).
std::unique_ptr<RenderInterface> createVulkanInterface();
std::unique_ptr<RenderInterface> createVulkanInterface(const VulkanDebugOptions& debugOptions);

} // namespace quarn
