// The renderer's developer inspector: one Dear ImGui context drawn over every presented image,
// bound to the application's window (SDL) and device (Vulkan). The display-list thread builds its
// frames between newFrame and endFrame; the present thread records the last built frame; the event
// thread hands it the window's events. The application's present queue owns the open one.
#pragma once

#include "lumarc/frame/present_queue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vulkan/vulkan_core.h>

struct ImGuiContext;
struct SDL_Window;

namespace quarn {
struct RenderDevice;
struct RenderSwapChain;
} // namespace quarn

namespace Lumarc {

class Application;

// The Vulkan back end's function loader: the instance (user data) gives every function by name.
PFN_vkVoidFunction loadImGuiVulkanFunction(const char* name, void* instance);
// The Vulkan back end's result check: a failure is reported on standard error and work goes on.
void checkImGuiVulkanResult(VkResult result);

class Inspector final : public PresentQueue::Inspector {
public:
    // The render pass and descriptor pool the Vulkan back end draws with; each destroyed when made.
    struct VulkanObjects {
        const quarn::RenderDevice* device = nullptr;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkDescriptorPool descriptorPool = VK_NULL_HANDLE;

        VulkanObjects() = default;
        VulkanObjects(const VulkanObjects&) = delete;
        VulkanObjects& operator=(const VulkanObjects&) = delete;
        ~VulkanObjects();
    };

    // graphicsAPI: 1 (Vulkan) binds the device and swap chain (both required); any other value (the
    // device and swap chain may then be null) builds frames that
    // draw nothing. Without an SDL window there is no platform back end. Either back end missing is
    // said in one line on standard error.
    Inspector(quarn::RenderDevice* device, quarn::RenderSwapChain* swapChain, int32_t graphicsAPI,
              SDL_Window* sdlWindow);
    ~Inspector() override;
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Where the window layout is kept ("lumarc-imgui.ini" in the data folder); also turns gamepad
    // navigation on and scales the font three times. Without a call ImGui keeps its own default.
    void setIniPath(const std::filesystem::path& path);
    // A frame being built: the frame lock is held while it lives. Its end (end, or leaving its scope,
    // also by an exception thrown while a window is half built) renders what was built and lets
    // the lock go.
    class Frame {
    public:
        explicit Frame(Inspector& inspector);
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        void end();

    private:
        Inspector& inspector;
        std::unique_lock<std::mutex> lock;
    };
    [[nodiscard]] Frame newFrame() { return Frame(*this); }
    void draw(quarn::RenderCommandList& list) override;
    bool handleSdlEvent(const SDL_Event& event) override;

    bool hasRendererBackend() const { return vulkanObjects != nullptr; }
    bool hasPlatformBackend() const { return sdlWindow != nullptr; }
    ImGuiContext* imguiContext() const { return context; }

private:
    void beginFrame();
    void endFrame();
    void initVulkanBackend();
    void uploadFonts();

    quarn::RenderDevice* device;
    quarn::RenderSwapChain* swapChain;
    int32_t graphicsAPI;
    SDL_Window* sdlWindow;
    std::unique_ptr<VulkanObjects> vulkanObjects;
    ImGuiContext* context = nullptr;
    std::mutex mutex;
};

// Work a frame asks for that must not run under the frame's locks: a desktop file dialog blocks
// its thread until the user closes it, while F1, the event routing and the present thread wait for
// those locks. Queued while a frame is built; whoever built the frame runs it, in order, once the
// locks are released. Only the thread that builds frames uses either.
void afterFrame(std::function<void()> work);
void runAfterFrameWork();

// Lets the application open inspectors and draw their window: F1 in developer mode opens one over
// the application's device, swap chain and window, with its layout file in the data folder.
void registerInspector(Application& application);

} // namespace Lumarc
