// The renderer application: owns every object and thread of the renderer. The renderer context makes
// one, fills its settings and sets it up on the runtime's Gfx Thread; every entry runs there.
#pragma once

#include "lumarc/application_window.hpp"
#include "lumarc/buffer_uploader.hpp"
#include "lumarc/frame/frame_interpolation.hpp"
#include "lumarc/frame/present_pass.hpp"
#include "lumarc/frame/present_queue.hpp"
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/frame/workload_queue.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/render_worker.hpp"
#include "lumarc/shaders/shader_cache.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "lumarc/shared_resources.hpp"
#include "lumarc/state.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "lumarc/timing.hpp"
#include "lumarc/user_configuration.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <quarn/render_interface.hpp>
#include <quarn/vulkan.hpp>
#include <string>

namespace Lumarc {

class ApplicationFrameServices;

class Application : public ApplicationWindow::Listener {
public:
    // The bindings to guest memory and registers.
    struct Core {
        // The window to draw into; none makes an own window.
        SDL_Window* windowHandle = nullptr;
        uint8_t* headerBlock = nullptr;
        uint8_t* rdram = nullptr;
        uint8_t* dmemBlock = nullptr;
        uint8_t* imemBlock = nullptr;
        uint32_t* miInterruptRegister = nullptr;
        // Start, end, current, status, clock, buffer busy, pipe busy, TMEM.
        std::array<uint32_t*, 8> dpRegisters = {};
        // Status, origin, width, interrupt line, current line, timing, vertical sync, horizontal sync,
        // leap, horizontal start, vertical start, vertical burst, x scale, y scale.
        std::array<uint32_t*, 14> viRegisters = {};
        void (*checkInterrupts)() = nullptr;
    };

    struct ApplicationConfiguration {
        std::string appId = "lumarc";
        std::filesystem::path appDataPath;
        bool detectDataPath = true;
        // The microcode database the interpreter detects builds with.
        GBIDatabase gbiDatabase = builtInGBIDatabase();
    };

    struct ApplicationPaths {
        std::filesystem::path dataPath;
        std::filesystem::path gamesPath;
        std::filesystem::path userConfigPath;
        std::filesystem::path imguiIniPath;
        std::filesystem::path logPath;

        void set(const std::filesystem::path& folder);
        bool isEmpty() const { return dataPath.empty(); }
    };

    enum class SetupResult : int32_t {
        Success = 0,
        LibrariesMissing = 1,
        UnsupportedAPI = 2,
        APIInitFailed = 3,
        NoDevice = 4,
    };

    // How many threads the shader cache and the texture cache get on a machine with that many
    // hardware threads, and how large the texture cache's replacement pool may grow.
    static constexpr uint32_t shaderCompileThreadCount(uint32_t threads) {
        return threads >= 2 ? threads / 2 : 1;
    }
    static constexpr uint32_t ubershaderPipelineThreadCount(uint32_t threads) {
        return threads >= 4 ? threads - 2 : 1;
    }
    static constexpr uint32_t textureStreamThreadCount(uint32_t threads) {
        return threads >= 4 ? threads / 4 : 1;
    }
    static constexpr uint64_t replacementPoolMaxSize(uint64_t dedicatedVideoMemory) {
        return std::max<uint64_t>(512ull << 20, dedicatedVideoMemory * 2 / 3);
    }

    // The descriptions queued for compilation at set-up, before the first display list arrives.
    static constexpr std::array<ShaderDescription, 3> setupShaderDescriptions = {{
        {0xFC272C04u, 0x1F0C93FFu, 0xC8112078u, 0x00182C00u, 0x488E000Eu},
        {0xFC277E04u, 0x1F0CF7FFu, 0xC8112078u, 0x00182C00u, 0x4896080Eu},
        {0xFC272C60u, 0x3514937Fu, 0x0C1849D8u, 0x00182C00u, 0x488E000Au},
    }};

    static constexpr uint32_t timerSampleCount = 120;
    static constexpr uint32_t uploaderCount = 6;

    Application(const Core& core, const ApplicationConfiguration& appConfig);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Makes the interface, device, workers, uploaders and swap chain; a failure returns at once and
    // leaves what was made for end or the destructor.
    SetupResult setup(uint32_t threadId);
    // One graphics task's display list (hle), or the raw RDP commands from start to end (none when
    // end is 0).
    void processDisplayLists(uint8_t* memory, uint32_t startAddress, uint32_t endAddress, bool hle);
    // One screen update: the VI registers go to the state, which presents what changed.
    void updateScreen();
    // After a change of the antialiasing level: drains both queues, then rebuilds the shaders and
    // targets that depend on the sample count; nothing without programmable sample positions.
    void updateMultisampling();
    // Loads the texture packs in priority order, or drops every pack when the list is empty; while
    // one is loaded the state may ask the cache whether a pack replaces an image it hashes.
    void loadTexturePacks(const std::vector<ReplacementDirectory>& directories);
    // Publishes the settings to the renderer's threads.
    void updateUserConfig(bool discardFramebuffers);
    void updateEnhancementConfig();
    void updateEmulatorConfig();
    void setFullScreen(bool on);
    // The developer actions: 0 the inspector, 1 the workload queue's flag, 2 the present queue's
    // (showing images from guest memory), 3 the texture cache's replacements.
    void toggleInspector(uint32_t action);
    // Stops the renderer's threads and releases its objects in order; the interpreter, the window
    // and the paths stay until the destructor.
    void end();

    // Developer mode: without it the window hands no events to the application.
    bool usesWindowMessageFilter() override;
    // The developer keys F1 to F4 (consumed) and the controller's button 7 (the inspector, passed on).
    // The thread that pumps SDL events.
    bool sdlEventFilter(SDL_Event* event) override;

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI chosenAPI = UserConfiguration::GraphicsAPI::Automatic;
    ApplicationPaths paths;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<quarn::RenderDevice> device;
    std::unique_ptr<quarn::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    // The first three serve the display-list state, the last three the workload queue.
    std::array<std::unique_ptr<BufferUploader>, uploaderCount> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<SharedResources> sharedResources;
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<quarn::RenderInterface> renderInterface;
    uint32_t threadsAvailable = 1;
    bool usesHDR = false;
    bool hardwareResolveEnabled = false;
    // What multisampled targets and pipelines are made with.
    quarn::RenderMultisampling multisampling;
    ProfilingTimer displayListTimer{timerSampleCount};
    ProfilingTimer screenUpdateTimer{timerSampleCount};
    // The workload and present threads with what they do; the present pass outlives the swap chain,
    // whose last presentation may wait on its semaphores.
    std::unique_ptr<PresentPass> presentPass;
    std::unique_ptr<ShaderCachePipelines> workloadPipelines;
    std::unique_ptr<FrameInterpolation> frameInterpolation;
    std::unique_ptr<WorkloadPass> workloadPass;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    // What the state's full synchronisation and screen update reach through.
    std::unique_ptr<ApplicationFrameServices> frameServices;

    // The developer inspector, which a component above this one registers (without it F1 opens
    // nothing): what makes one for the application's device, swap chain and window, and one frame of
    // its "Game editor" window (the display-list thread; nothing while no inspector is open).
    std::function<std::unique_ptr<PresentQueue::Inspector>(Application&)> inspectorFactory;
    std::function<void(Application&)> gameEditor;
    // Set when an inspector opens; the window's first frame clears it (and turns the debug camera off).
    std::atomic<bool> inspectorOpened{false};

private:
    // Held by the developer actions and while end takes out the objects they flip.
    std::mutex developerActionMutex;

    void startQueues();
    // Stops and joins the queue threads.
    void stopQueues();
    void releaseObjects();
};

// Whether a developer inspector is open in this process: the shell's event polling then leaves the
// window's input to it.
bool inspectorActive();
// What each application made from now on is given for the inspector (the program sets it once at
// start, before any application exists).
void setInspectorRegistration(void (*registration)(Application&));

// The folder named appId in the user's data folder ($XDG_DATA_HOME, else ~/.local/share); empty when
// neither is known.
std::filesystem::path getApplicationDataPath(const Application::ApplicationConfiguration& appConfig);
// Makes the folder and its parents unless it is one already; throws the filesystem error otherwise.
bool createDirectories(const std::filesystem::path& path);

// The debugging aids the Vulkan interface is made with; tools and tests turn validation on.
void setVulkanDebugOptions(const quarn::VulkanDebugOptions& options);

} // namespace Lumarc
