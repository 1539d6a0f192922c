/*
 * Runs ImGui for the application: it sets up the context with its SDL and Vulkan back ends, builds
 * frames, records them into command lists and feeds in SDL events. A Frame holds the inspector's
 * mutex from beginFrame to endFrame, and draw and handleSdlEvent take the same mutex, so neither
 * runs in the middle of a frame. Each entry point makes the context current first, since ImGui
 * works on a global one. Either back end may be absent; frames are still built then.
 * registerInspector hooks all of this into the application.
 */
#include "lumarc/inspector/inspector.hpp"

#include "lumarc/application.hpp"
#include "lumarc/inspector/debug_draw.hpp"
#include "lumarc/inspector/game_editor.hpp"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_vulkan.h>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>
#include <quarn/render_interface.hpp>
#include <quarn/vulkan_native.hpp>
#include <string>
#include <utility>
#include <vector>

namespace Lumarc {
namespace {

constexpr int32_t vulkan_api = 1;

// ImGui keeps a pointer to the ini file's name, so the name lives until the process ends.
std::string inspectorIniPath;

// No lock guards this list, so afterFrame and runAfterFrameWork must not run at the same time on
// different threads.
std::vector<std::function<void()>> afterFrameWork;

} // namespace

PFN_vkVoidFunction loadImGuiVulkanFunction(const char* name, void* instance) {
    return quarn::vulkan_native::instanceFunction(static_cast<VkInstance>(instance), name);
}

// Only reports; the back end carries on afterwards. Vulkan's errors are negative, so they print in
// two's complement: VK_ERROR_DEVICE_LOST, -4, appears as 0xFFFFFFFC.
void checkImGuiVulkanResult(VkResult result) {
    if (result != VK_SUCCESS) {
        std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n",
                     static_cast<unsigned>(result));
    }
}

// Each handle is tested because initVulkanBackend can give up with only one of them made. The
// device must still exist at this point.
Inspector::VulkanObjects::~VulkanObjects() {
    if (renderPass != VK_NULL_HANDLE) {
        quarn::vulkan_native::destroyRenderPass(*device, renderPass);
    }
    if (descriptorPool != VK_NULL_HANDLE) {
        quarn::vulkan_native::destroyDescriptorPool(*device, descriptorPool);
    }
}

Inspector::Inspector(quarn::RenderDevice* device, quarn::RenderSwapChain* swapChain, int32_t graphicsAPI,
                     SDL_Window* sdlWindow)
    : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), sdlWindow(sdlWindow) {
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGui::StyleColorsDark();
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_InitForVulkan(sdlWindow);
    } else {
        std::fputs("The inspector has no SDL window: it takes no input.\n", stderr);
    }
    if (graphicsAPI == vulkan_api && device != nullptr && swapChain != nullptr) {
        initVulkanBackend();
    } else {
        std::fputs("The inspector has no renderer back end: it draws nothing.\n", stderr);
    }
    // The atlas is built here even without a renderer back end, which would otherwise build it when it
    // uploads the fonts: a frame needs it.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Called for its side effect of building the atlas; the returned pixels are not used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

void Inspector::initVulkanBackend() {
    namespace native = quarn::vulkan_native;
    const VkInstance instance = native::instance(*device);
    ImGui_ImplVulkan_LoadFunctions(loadImGuiVulkanFunction, instance);
    // Kept local until everything has succeeded. On the early return below, its destructor frees
    // whatever was made and vulkanObjects stays null, which beginFrame, draw and the destructor
    // take as having no renderer.
    auto objects = std::make_unique<VulkanObjects>();
    objects->device = device;
    const VkFormat colorFormat = native::format(*swapChain);
    objects->renderPass =
        native::createRenderPass(*device, &colorFormat, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    objects->descriptorPool =
        native::createDescriptorPool(*device, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, false);
    if (objects->renderPass == VK_NULL_HANDLE || objects->descriptorPool == VK_NULL_HANDLE) {
        // The back end would draw with null handles; frames are still built.
        std::fputs("The inspector could not make its render pass or descriptor pool: it draws nothing.\n",
                   stderr);
        return;
    }
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = instance;
    info.PhysicalDevice = native::physicalDevice(*device);
    info.Device = native::device(*device);
    info.QueueFamily = native::queueFamily(*swapChain);
    info.Queue = native::queue(*swapChain);
    info.DescriptorPool = objects->descriptorPool;
    // ImGui's back end asserts that MinImageCount is at least 2. ImageCount sets how many sets of
    // vertex and index buffers it rotates through.
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.CheckVkResultFn = checkImGuiVulkanResult;
    ImGui_ImplVulkan_Init(&info, objects->renderPass);
    vulkanObjects = std::move(objects);
    uploadFonts();
}

// Once, on a list of its own that is waited for: the font atlas to the GPU.
void Inspector::uploadFonts() {
    std::unique_ptr<quarn::RenderCommandQueue> queue =
        device->createCommandQueue(quarn::RenderCommandListType::DIRECT);
    std::unique_ptr<quarn::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<quarn::RenderCommandFence> fence = device->createCommandFence();
    list->begin();
    ImGui_ImplVulkan_CreateFontsTexture(quarn::vulkan_native::commandBuffer(*list));
    list->end();
    const quarn::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The wait must come before the upload objects and the local list and fence are destroyed, as
    // the GPU uses them until the copy is done.
    queue->waitForCommandFence(fence.get());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

Inspector::~Inspector() {
    ImGui::SetCurrentContext(context);
    if (vulkanObjects != nullptr) {
        // The back end's shutdown comes first, because it still uses the device objects it was set
        // up with. Both back ends need the context, so that goes last.
        ImGui_ImplVulkan_Shutdown();
        vulkanObjects.reset();
    }
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    // Writes the ini file.
    ImGui::DestroyContext(context);
}

// ImGui reads the ini file in its first NewFrame, so this has to be called before any frame to
// have the saved layout loaded.
void Inspector::setIniPath(const std::filesystem::path& path) {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    io.FontGlobalScale = 3.0f;
    inspectorIniPath = path.string(); // UTF-8, the narrow form on Linux
    io.IniFilename = inspectorIniPath.c_str();
}

Inspector::Frame::Frame(Inspector& inspector) : inspector(inspector), lock(inspector.mutex) {
    inspector.beginFrame();
}

Inspector::Frame::~Frame() {
    // end() releases the lock, so a lock still owned means that the frame was never ended.
    if (!lock.owns_lock()) {
        return;
    }
    // Left early: the windows, tab bars and id stack still open are closed, or ImGui would refuse
    // this frame's end and the next frame's start.
    ImGui::SetCurrentContext(inspector.context);
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    end();
}

// May be called once per frame: a second call would unlock a mutex that is no longer owned, which
// makes std::unique_lock throw.
void Inspector::Frame::end() {
    inspector.endFrame();
    lock.unlock();
}

// The caller must hold the mutex. The back ends go before ImGui::NewFrame, which consumes the
// display size, time and input that the SDL one supplies.
void Inspector::beginFrame() {
    ImGui::SetCurrentContext(context);
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    }
    if (vulkanObjects != nullptr) {
        ImGui_ImplVulkan_NewFrame();
    }
    ImGui::NewFrame();
    currentDebugDrawContext().beginFrame();
}

void Inspector::endFrame() {
    ImGui::SetCurrentContext(context);
    ImGui::Render();
    currentDebugDrawContext().endFrame();
}

void Inspector::draw(quarn::RenderCommandList& list) {
    std::lock_guard lock(mutex);
    ImGui::SetCurrentContext(context);
    // Null until a first frame has been rendered.
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData == nullptr || vulkanObjects == nullptr) {
        return;
    }
    ImGui_ImplVulkan_RenderDrawData(drawData, quarn::vulkan_native::commandBufferInRenderPass(list));
}

// Returns true when ImGui claims the event, so that the caller can withhold it from the game.
// Mouse and keyboard are judged separately; other kinds of event are passed to ImGui but never
// claimed.
bool Inspector::handleSdlEvent(const SDL_Event& event) {
    if (sdlWindow == nullptr) {
        return false;
    }
    std::lock_guard lock(mutex);
    ImGui::SetCurrentContext(context);
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) {
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return io.WantCaptureKeyboard;
    default:
        return false;
    }
}

void afterFrame(std::function<void()> work) {
    afterFrameWork.push_back(std::move(work));
}

void runAfterFrameWork() {
    // The list is swapped for an empty one before it is run. Work that calls afterFrame again is
    // thus kept for the next run and cannot invalidate this loop.
    for (const std::function<void()>& work : std::exchange(afterFrameWork, {})) {
        work();
    }
}

void registerInspector(Application& application) {
    application.inspectorFactory = [](Application& app) -> std::unique_ptr<PresentQueue::Inspector> {
        auto inspector = std::make_unique<Inspector>(
            app.device.get(), app.swapChain.get(), static_cast<int32_t>(app.chosenAPI),
            app.appWindow != nullptr ? app.appWindow->windowHandle : nullptr);
        // Without paths setIniPath is skipped, which also leaves gamepad navigation and the font
        // scale at ImGui's defaults.
        if (!app.paths.isEmpty()) {
            inspector->setIniPath(app.paths.imguiIniPath);
        }
        return inspector;
    };
    application.gameEditor = [](Application& app) { drawGameEditor(app); };
}

} // namespace Lumarc
