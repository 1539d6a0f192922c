/*
 * Builds the renderer around the emulated machine's memory and registers, runs it, and takes it
 * apart again. The constructor settles the folders and the thread count; setup makes the window,
 * device, workers, swap chain, shaders and texture cache, and startQueues sets the workload and
 * present queues going. Display lists then pass through processDisplayLists to the interpreter and
 * its state, which fills the queues, while updateScreen hands over the video registers. Settings
 * reach the queue threads as copies in sharedResources. developerActionMutex covers the pointers
 * that the developer keys look up from the SDL thread while releaseObjects may be emptying them.
 */
#include "lumarc/application.hpp"

#include "application_frame_services.hpp"
#include "lumarc/file_dialog.hpp"
#include "lumarc/multisampling.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/render_hooks.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

namespace Lumarc {
namespace {

using API = UserConfiguration::GraphicsAPI;

// Whether an inspector is open, for the shell's event polling on another thread.
std::atomic<bool> inspectorOpen{false};
// What every new application is given of the inspector; set once by the program at start.
void (*inspectorRegistration)(Application&) = nullptr;

// Read when setup creates the Vulkan interface, so setVulkanDebugOptions has to come before setup.
// No lock covers it.
quarn::VulkanDebugOptions vulkanDebugOptions;

constexpr uint32_t vulkanMaxFrameLatency = 2;

// The VI registers in the order of Core::viRegisters, with the bits of each the screen update keeps.
struct VIRegisterField {
    uint32_t VI::*field;
    uint32_t mask;
};
// A mask narrower than 32 bits drops the upper bits of what the game wrote: width keeps 12, so a
// register holding 0x1140 is read as 0x140, a width of 320.
constexpr VIRegisterField viRegisterFields[] = {
    {&VI::status, 0xFFFFFFFF}, {&VI::origin, 0xFFFFFF},   {&VI::width, 0xFFF},
    {&VI::intr, 0x3FF},        {&VI::current, 0x3FF},     {&VI::burst, 0xFFFFFFFF},
    {&VI::vSync, 0x3FF},       {&VI::hSync, 0xFFFFFFFF},  {&VI::leap, 0xFFFFFFFF},
    {&VI::hStart, 0xFFFFFFFF}, {&VI::vStart, 0xFFFFFFFF}, {&VI::vBurst, 0xFFFFFFFF},
    {&VI::xScale, 0xFFFFFFFF}, {&VI::yScale, 0xFFFFFFFF}};
// updateScreen walks viRegisters and indexes this table with the same counter, so a table with
// fewer rows would be read past its end.
static_assert(std::size(viRegisterFields) == std::tuple_size_v<decltype(Application::Core::viRegisters)>);

// The formats of the renderer's colour and depth targets.
quarn::RenderFormat colorTargetFormat(bool usesHDR) {
    return usesHDR ? quarn::RenderFormat::R16G16B16A16_UNORM : quarn::RenderFormat::R8G8B8A8_UNORM;
}
constexpr quarn::RenderFormat depthTargetFormat = quarn::RenderFormat::D32_FLOAT;

// The device's preference counts for Automatic alone. High takes the 16-bit colour target even
// where the device does not prefer it, and any other value stays with 8 bits a channel.
bool usesHDRFor(UserConfiguration::InternalColorFormat format, bool devicePrefersHDR) {
    switch (format) {
    case UserConfiguration::InternalColorFormat::High:
        return true;
    case UserConfiguration::InternalColorFormat::Automatic:
        return devicePrefersHDR;
    default:
        return false;
    }
}

// No other flip of the same flag can be lost in between.
template <typename T>
void flip(std::atomic<T>& flag) {
    T value = flag.load();
    // The body is empty because a failed exchange writes the flag's current content into value,
    // and the next try negates that. If another thread turns 0 into 1 after the load, the first
    // try fails and the second stores 0, so both flips count.
    while (!flag.compare_exchange_weak(value, T(!value))) {
    }
}

// Empties the field under the lock the developer keys take, then destroys the object outside it, so
// that a key handled meanwhile on another thread sees the object or none.
template <typename T>
void releaseGuarded(std::mutex& mutex, std::unique_ptr<T>& field) {
    std::unique_ptr<T> object;
    // Released before the object, which is declared first.
    std::lock_guard lock(mutex);
    object = std::move(field);
}

std::unique_ptr<RenderWorker> makeWorker(quarn::RenderDevice* device, const char* name,
                                         quarn::RenderCommandListType type) {
    // An invalid worker is returned all the same, after the message. setup makes all five and then
    // tests them in one loop, so valid() has to be asked before a worker's queue is used.
    auto worker = std::make_unique<RenderWorker>(device, name, type);
    if (!worker->valid()) {
        std::fprintf(stderr, "Unable to create the queue, command list or fence of the render worker %s.\n",
                     name);
    }
    return worker;
}

} // namespace

void setVulkanDebugOptions(const quarn::VulkanDebugOptions& options) {
    vulkanDebugOptions = options;
}

void Application::ApplicationPaths::set(const std::filesystem::path& folder) {
    dataPath = folder;
    // Joining onto an empty folder would give relative paths such as "games", and the renderer's
    // files would land in the working directory.
    if (folder.empty()) {
        return;
    }
    gamesPath = folder / "games";
    userConfigPath = folder / "lumarc.json";
    imguiIniPath = folder / "lumarc-imgui.ini";
    logPath = folder / "lumarc.log";
}

bool inspectorActive() {
    return inspectorOpen.load();
}

void setInspectorRegistration(void (*registration)(Application&)) {
    inspectorRegistration = registration;
}

// XDG_DATA_HOME goes before HOME, and a variable set to nothing counts as unset. With the appId
// "demo", XDG_DATA_HOME=/data gives /data/demo, and HOME=/home/user alone gives
// /home/user/.local/share/demo. With neither, the result is an empty path, which the constructor
// takes as having no data folder.
std::filesystem::path getApplicationDataPath(const Application::ApplicationConfiguration& appConfig) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] != '\0') {
        return std::filesystem::path(dataHome) / appConfig.appId;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".local" / "share" / appConfig.appId;
    }
    return {};
}

bool createDirectories(const std::filesystem::path& path) {
    // An existing folder is answered first because create_directories returns false when it had
    // nothing to make. status follows symbolic links, so a link to a folder counts as a folder.
    // Both calls report failure by throwing filesystem_error, which the caller has to catch.
    if (std::filesystem::is_directory(std::filesystem::status(path))) {
        return true;
    }
    return std::filesystem::create_directories(path);
}

Application::Application(const Core& core, const ApplicationConfiguration& appConfig)
    : core(core), appConfig(appConfig) {
    // hardware_concurrency may return 0 when the number is unknown. The thread counts of the
    // shader and texture caches are worked out from this value, so it is kept at 1 or more.
    threadsAvailable = std::max(1u, std::thread::hardware_concurrency());
    // The parameter hides the member of the same name: without this-> the name means the caller's
    // const object, not the copy the application keeps.
    if (this->appConfig.detectDataPath) {
        this->appConfig.appDataPath = getApplicationDataPath(this->appConfig);
    }
    paths.set(this->appConfig.appDataPath);
    // Stands before the early return below, so that an application without a data folder is
    // registered too.
    if (inspectorRegistration != nullptr) {
        inspectorRegistration(*this);
    }
    if (paths.isEmpty()) {
        return;
    }
    // Nothing of the renderer needs the folder to run: without it the paths stay empty.
    try {
        createDirectories(paths.dataPath);
    } catch (const std::filesystem::filesystem_error& error) {
        std::fprintf(stderr, "Unable to make the renderer's data folder: %s\n", error.what());
        paths = {};
    }
}

Application::~Application() {
    // If end has already run, the pointers are null by now. The window and the interpreter are
    // still there, because releaseObjects leaves both alone.
    releaseObjects();
    // The window removes its event filter before the interpreter goes.
    appWindow.reset();
    interpreter.reset();
}

// Steps use what earlier ones made, so their order is fixed. A failure returns at once and leaves
// the objects made so far in place, for end or the destructor to release. The GBI database is
// moved out of appConfig at the start and must not be looked for there afterwards.
Application::SetupResult Application::setup(uint32_t threadId) {
    interpreter = std::make_unique<Interpreter>(std::move(appConfig.gbiDatabase));
    state =
        std::make_unique<State>(core.rdram, core.miInterruptRegister, [check = core.checkInterrupts](State&) {
            if (check != nullptr) {
                check();
            }
        });
    // The two refer to each other by bare pointer, and both links have to be in place before the
    // first display list is read.
    interpreter->state = state.get();
    state->interpreter = interpreter.get();

    appWindow = std::make_unique<ApplicationWindow>();
    if (core.windowHandle != nullptr) {
        appWindow->setup(core.windowHandle, this, threadId);
    } else {
        appWindow->setup("Lumarc", this);
    }
    appWindow->detectRefreshRate();

    // userConfig keeps what the user asked for; the API it resolves to is stored apart. Anything
    // but Vulkan ends setup here, before an interface or device exists.
    chosenAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
    if (chosenAPI == API::Metal) {
        std::fputs("Metal is not supported on this platform. Please select a different Graphics API.\n",
                   stderr);
        return SetupResult::UnsupportedAPI;
    }
    if (chosenAPI != API::Vulkan) {
        std::fputs("Unknown Graphics API specified in configuration.\n", stderr);
        return SetupResult::UnsupportedAPI;
    }
    renderInterface = quarn::createVulkanInterface(vulkanDebugOptions);
    if (renderInterface == nullptr) {
        std::fputs("Unable to initialize graphics API.\n", stderr);
        return SetupResult::APIInitFailed;
    }
    device = renderInterface->createDevice("");
    if (device == nullptr) {
        std::fputs("Unable to find compatible graphics device.\n", stderr);
        return SetupResult::NoDevice;
    }
    hardwareResolveEnabled = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    const quarn::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    usesHDR = usesHDRFor(userConfig.internalColorFormat, capabilities.preferHDR);
    // Nothing between the making of the device and this call can end setup, so a device that is
    // set means this point was reached. releaseObjects relies on that when it decides whether to
    // call the matching deinit.
    if (RenderHookInit init = getRenderHookInit()) {
        init(renderInterface.get(), device.get());
    }

    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(device.get());
    }
    using quarn::RenderCommandListType;
    framebufferGraphicsWorker =
        makeWorker(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = makeWorker(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = makeWorker(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker = makeWorker(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker = makeWorker(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    for (const RenderWorker* worker :
         {framebufferGraphicsWorker.get(), textureDirectWorker.get(), textureCopyWorker.get(),
          workloadGraphicsWorker.get(), presentGraphicsWorker.get()}) {
        if (!worker->valid()) {
            return SetupResult::APIInitFailed;
        }
    }

    uint32_t textureCount =
        userConfig.displayBuffering == UserConfiguration::DisplayBuffering::Triple ? 3 : 2;
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(
        appWindow->windowHandle, textureCount, quarn::RenderFormat::B8G8R8A8_UNORM, vulkanMaxFrameLatency);
    if (swapChain == nullptr) {
        std::fputs("Unable to create the swap chain.\n", stderr);
        return SetupResult::APIInitFailed;
    }
    // The chain has no images until its first resize; a window without a size leaves it empty.
    swapChain->resize();

    // Colour and depth are drawn together and must have the same sample count, so just the counts
    // both formats support remain. If colour supports 1, 2, 4 and 8 (mask 15) and depth 1, 2 and 4
    // (mask 7), the result is 7; a setting of 8 samples gives 7 & 8 = 0, and antialiasing is
    // turned off.
    quarn::RenderSampleCounts sampleCounts = device->getSampleCountsSupported(colorTargetFormat(usesHDR)) &
                                             device->getSampleCountsSupported(depthTargetFormat);
    if ((sampleCounts & userConfig.msaaSampleCount()) == 0) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }
    multisampling = makeRenderMultisampling(userConfig.msaaSampleCount(), capabilities.sampleLocations);

    // The cache is given both the library and the multisampling, so this part has to follow the
    // choice of the sample count, and both sets of shaders have to be made before the cache's own
    // setup.
    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, hardwareResolveEnabled);
    const bool libraryMade = shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
    if (!libraryMade ||
        !shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling)) {
        std::fputs("Unable to create the shader library.\n", stderr);
        return SetupResult::APIInitFailed;
    }
    shaderCache = std::make_unique<ShaderCache>(shaderCompileThreadCount(threadsAvailable),
                                                ubershaderPipelineThreadCount(threadsAvailable));
    if (!shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat,
                            shaderLibrary.get(), multisampling)) {
        std::fputs("Unable to create the shader cache.\n", stderr);
        return SetupResult::APIInitFailed;
    }
    for (const ShaderDescription& description : setupShaderDescriptions) {
        shaderCache->submit(description);
    }

    textureCache =
        std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                       textureStreamThreadCount(threadsAvailable), shaderLibrary.get());
    textureCache->setReplacementPoolMaxSize(
        replacementPoolMaxSize(device->getDescription().dedicatedVideoMemory));
    state->textureUploadQueue = textureCache.get();

    sharedResources = std::make_unique<SharedResources>();
    {
        std::lock_guard lock(sharedResources->configurationMutex);
        // Copied after the sample count check, which may have turned antialiasing off, so the
        // workload thread gets the settings in force rather than those asked for.
        sharedResources->userConfig = userConfig;
        sharedResources->userConfigChanged = true;
        // The struct starts with this set. It is cleared here so that the first copy of the
        // settings does not ask for framebuffers to be discarded.
        sharedResources->discardFramebuffersOnChange = false;
        sharedResources->userConfigApplied = false;
        sharedResources->emulatorConfig = emulatorConfig;
        sharedResources->enhancementConfig = enhancementConfig;
        sharedResources->displayRefreshRate = appWindow->getRefreshRate();
    }
    sharedResources->setSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    sharedResources->renderTargetManager.setUsesHDR(usesHDR);

    state->rdp->setGBI(interpreter->gbiManager.getRDPGBI());
    startQueues();
    return SetupResult::Success;
}

// Both queues are created before the passes, which are given their addresses, and both passes
// exist before either queue is started. The state is connected last, since from then on it can
// commit frames to the queues.
void Application::startQueues() {
    presentQueue = std::make_unique<PresentQueue>();
    workloadQueue = std::make_unique<WorkloadQueue>();
    PresentPass::Setup presentSetup;
    presentSetup.device = device.get();
    presentSetup.swapChain = swapChain.get();
    presentSetup.worker = presentGraphicsWorker.get();
    presentSetup.sharedResources = sharedResources.get();
    presentSetup.shaderLibrary = shaderLibrary.get();
    presentSetup.queue = presentQueue.get();
    // Both callbacks hold a bare window pointer. It outlives them because the destructor resets
    // appWindow after releaseObjects has destroyed the present pass.
    presentSetup.windowMoved = [window = appWindow.get()] { return window->detectWindowMoved(); };
    presentSetup.windowRefreshRate = [window = appWindow.get()] {
        window->detectRefreshRate();
        return window->getRefreshRate();
    };
    presentPass = std::make_unique<PresentPass>(presentSetup);
    workloadPipelines = std::make_unique<ShaderCachePipelines>(*shaderCache, *shaderCache->ubershader);
    WorkloadPass::Setup passSetup{device.get(), workloadQueue.get(), sharedResources.get(),
                                  workloadGraphicsWorker.get(), workloadPipelines.get()};
    passSetup.library = shaderLibrary.get();
    passSetup.textureCache = textureCache.get();
    passSetup.ubershader = shaderCache->ubershader.get();
    // The last three uploaders are the workload queue's: the draw data, the transform deltas (frame
    // interpolation's), the tiles.
    passSetup.drawDataUploader = bufferUploaders[3].get();
    passSetup.tileUploader = bufferUploaders[5].get();
    frameInterpolation = std::make_unique<FrameInterpolation>(FrameInterpolation::Setup{
        device.get(), workloadQueue.get(), workloadGraphicsWorker.get(), bufferUploaders[4].get()});
    passSetup.interpolation = frameInterpolation.get();
    workloadPass = std::make_unique<WorkloadPass>(passSetup);
    // The pass wants the interpolation in its setup and the interpolation wants the pass's output
    // scaling, so this half of the link has to wait until both exist.
    frameInterpolation->setOutputScaling(&workloadPass->outputScaling());
    WorkloadQueue::Setup workloadSetup;
    workloadSetup.device = device.get();
    workloadSetup.worker = workloadGraphicsWorker.get();
    workloadSetup.presentQueue = presentQueue.get();
    workloadSetup.sharedResources = sharedResources.get();
    workloadSetup.shaderLibrary = shaderLibrary.get();
    workloadSetup.processor = workloadPass.get();
    workloadQueue->start(workloadSetup);
    presentQueue->start({workloadQueue.get(), sharedResources.get(), presentPass.get()});
    // The state fills the queue's write slot, which the workload thread leaves alone until it is
    // committed.
    frameServices = std::make_unique<ApplicationFrameServices>(*this);
    State::Setup stateSetup;
    stateSetup.services = frameServices.get();
    // The state gets the application's own settings by address and sees a change at once. The
    // workload thread works from the copy in sharedResources, which changes when updateUserConfig
    // and its siblings are called.
    stateSetup.userConfig = &userConfig;
    stateSetup.emulatorConfig = &emulatorConfig;
    stateSetup.enhancementConfig = &enhancementConfig;
    stateSetup.highPrecisionColor = shaderLibrary->usesHDR;
    stateSetup.maxTextureSize = device->getCapabilities().maxTextureSize;
    state->setup(stateSetup);
}

void Application::stopQueues() {
    if (state != nullptr) {
        // The empty setup takes the services pointer away from the state before frameServices is
        // destroyed. The state may already be gone, as it is when releaseObjects calls this.
        state->setup({});
    }
    frameServices.reset();
    stopFrameQueues(workloadQueue.get(), presentQueue.get());
    // Its inspector goes with it, while the device and swap chain it draws with still exist.
    releaseGuarded(developerActionMutex, presentQueue);
    // A key handled from here on finds presentQueue null and leaves toggleInspector before it
    // could set the flag again.
    inspectorOpen = false;
    releaseGuarded(developerActionMutex, workloadQueue);
    // The pass was given the addresses of the interpolation and the pipelines, so it goes before
    // them. presentPass is left standing, because releaseObjects still has to release its
    // framebuffers.
    workloadPass.reset();
    frameInterpolation.reset();
    workloadPipelines.reset();
}

// Runs one task of the game; the addresses are offsets into memory. With hle the interpreter reads
// a display list, otherwise a range of raw RDP commands. While the debugger is paused neither is
// read, but an hle task still gets its SP interrupt, since that test stands outside the branches.
void Application::processDisplayLists(uint8_t* memory, uint32_t startAddress, uint32_t endAddress, bool hle) {
    if (state->debugger.paused) {
        // The game goes on waiting for its tasks while the inspector holds the frame.
        state->raiseDPInterrupt();
    } else if (hle) {
        displayListTimer.logAndRestart();
        state->displayListTime.start();
        interpreter->processDisplayLists(startAddress, memory + startAddress);
        state->displayListTime.end();
        state->displayListTime.log();
    } else {
        // An endAddress of 0 is passed on as a null end. Added to memory it would give the start
        // of RAM, which lies before a list starting at, say, 0x1000.
        interpreter->processRDPLists(startAddress, memory + startAddress,
                                     endAddress == 0 ? nullptr : memory + endAddress);
    }
    if (hle) {
        // The task is done.
        state->raiseSPInterrupt();
    }
    if (state->saveRequest) {
        // The settings file is not kept here: the request ends once the workload thread has the
        // settings it asks to keep.
        std::lock_guard lock(sharedResources->configurationMutex);
        // updateUserConfig clears this flag, so a save asked for just after a change stays pending
        // over later tasks until the workload thread has taken the new copy.
        if (sharedResources->userConfigApplied) {
            state->saveRequest = false;
        }
    }
}

void Application::loadTexturePacks(const std::vector<ReplacementDirectory>& directories) {
    // The state loses its replacement test before the directories change and gets it back after a
    // successful load; with an empty list or a failed load it stays null. The lambda below may
    // hold the bare cache pointer because releaseObjects drops the state before the cache.
    state->hasReplacementHash = nullptr;
    if (directories.empty()) {
        textureCache->clearReplacementDirectories();
    } else if (textureCache->loadReplacementDirectories(directories)) {
        state->hasReplacementHash = [cache = textureCache.get()](uint64_t hash) {
            return cache->hasReplacementHash(hash);
        };
    }
}

void Application::updateScreen() {
    appWindow->sdlCheckFilterInstallation();
    screenUpdateTimer.logAndRestart();
    VI vi{};
    for (size_t i = 0; i < core.viRegisters.size(); i++) {
        const VIRegisterField& register_ = viRegisterFields[i];
        // A register the core gives no address for is read as 0.
        vi.*register_.field = core.viRegisters[i] != nullptr ? *core.viRegisters[i] & register_.mask : 0;
    }
    state->updateScreen(vi, false);
}

// Rebuilds what depends on the sample count while the renderer goes on existing: shaders,
// pipelines, render targets and the passes that use them. On a device without sample locations it
// returns at once and the old count stays in force.
void Application::updateMultisampling() {
    if (!device->getCapabilities().sampleLocations) {
        return;
    }
    // The frames committed so far are let through, then both queues come to rest. A frame still
    // being drawn would lose its shaders, pipelines and targets halfway.
    workloadQueue->waitForWorkloadId(state->workloadCounter);
    presentQueue->waitForPresentId(state->presentCounter);
    workloadQueue->waitUntilIdle();
    presentQueue->waitUntilIdle();

    // Compile jobs work with the library's shaders, which are about to be replaced, so the cache
    // is emptied before the library changes and set up again after it.
    shaderCache->clearQueueAndWait();
    shaderCache->reset();
    multisampling = makeRenderMultisampling(userConfig.msaaSampleCount(), true);
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                       multisampling);
    {
        std::lock_guard lock(sharedResources->framebufferMutex);
        // A target's sample count is fixed when it is made, and pipelines built for another count
        // cannot draw to it, so the old targets are destroyed instead of kept.
        sharedResources->renderTargetManager.destroyAll();
        sharedResources->renderTargetManager.setMultisampling(multisampling);
    }
    // Both workload passes hold the address of the old pipelines until the two calls below hand
    // them the new one. That is possible because the queues are idle, and frameServices reads this
    // field, so it has to be replaced first.
    workloadPipelines = std::make_unique<ShaderCachePipelines>(*shaderCache, *shaderCache->ubershader);
    workloadPass->updateMultisampling(workloadPipelines.get(), shaderCache->ubershader.get());
    frameServices->updateMultisampling();
    state->updateMultisampling();
    shaderCache->ubershader->waitForPipelineCreation();
}

// Publishes userConfig, which the caller has changed beforehand. The fields are written under one
// lock, so the workload thread cannot pair new settings with the discard choice of an earlier
// call.
void Application::updateUserConfig(bool discardFramebuffers) {
    std::lock_guard lock(sharedResources->configurationMutex);
    sharedResources->userConfig = userConfig;
    sharedResources->userConfigChanged = true;
    sharedResources->discardFramebuffersOnChange = discardFramebuffers;
    sharedResources->userConfigApplied = false;
}

// No flag marks this change or that of updateEmulatorConfig: a reader learns of it by reading the
// field again under the lock.
void Application::updateEnhancementConfig() {
    std::lock_guard lock(sharedResources->configurationMutex);
    sharedResources->enhancementConfig = enhancementConfig;
}

void Application::updateEmulatorConfig() {
    std::lock_guard lock(sharedResources->configurationMutex);
    sharedResources->emulatorConfig = emulatorConfig;
}

void Application::setFullScreen(bool on) {
    appWindow->setFullScreen(on);
}

bool Application::usesWindowMessageFilter() {
    return userConfig.developerMode;
}

// Returns true for an event the inspector handled and for the keys F1 to F4. A press of the left
// stick toggles the inspector but returns false, like the other controller buttons.
bool Application::sdlEventFilter(SDL_Event* event) {
    // The inspector sees events first, except while a file dialog it opened has the user.
    if (userConfig.developerMode && !FileDialog::isOpen.load()) {
        // This lock has to end with the block: toggleInspector takes the same mutex, and a
        // std::mutex cannot be locked twice by one thread. Both methods take inspectorMutex
        // second, so they cannot end up waiting for each other.
        std::lock_guard lock(developerActionMutex);
        if (presentQueue != nullptr && swapChain != nullptr) {
            std::lock_guard inspectorLock(presentQueue->inspectorMutex);
            if (presentQueue->inspector != nullptr && presentQueue->inspector->handleSdlEvent(*event)) {
                return true;
            }
        }
    }
    if (event->type == SDL_CONTROLLERBUTTONDOWN) {
        if (event->cbutton.button == SDL_CONTROLLER_BUTTON_LEFTSTICK) {
            toggleInspector(0);
        }
        return false;
    }
    if (event->type == SDL_KEYDOWN) {
        const SDL_Scancode scancode = event->key.keysym.scancode;
        if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F4) {
            // The scancodes of F1 to F4 follow one another, so the difference is the action
            // number: F3 gives 2.
            toggleInspector(uint32_t(scancode - SDL_SCANCODE_F1));
            return true;
        }
    }
    return false;
}

// The keys arrive on the thread that pumps SDL events, while end may be releasing the objects they flip.
void Application::toggleInspector(uint32_t action) {
    std::lock_guard lock(developerActionMutex);
    switch (action) {
    case 0: {
        if (!userConfig.developerMode) {
            std::fputs("Inspector is not available: developer mode is not enabled in the configuration.\n",
                       stdout);
            break;
        }
        if (presentQueue == nullptr) {
            break;
        }
        std::lock_guard inspectorLock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr) {
            presentQueue->inspector.reset();
        } else if (inspectorFactory && device != nullptr && swapChain != nullptr) {
            presentQueue->inspector = inspectorFactory(*this);
            inspectorOpened = true;
        }
        // Taken from the pointer, so it is also right when the factory returned null or no
        // inspector could be made.
        inspectorOpen = presentQueue->inspector != nullptr;
        break;
    }
    case 1:
        // releaseGuarded empties this pointer under the mutex held here, so the queue cannot be
        // destroyed between the test and the flip. The same goes for the next two actions.
        if (WorkloadQueue* queue = workloadQueue.get()) {
            flip(queue->ubershadersOnly);
        }
        break;
    case 2:
        if (PresentPass* pass = presentPass.get()) {
            flip(pass->ignoreRenderTargets);
        }
        break;
    case 3:
        if (TextureCache* cache = textureCache.get()) {
            flip(cache->textureMap.replacementsEnabled);
        }
        break;
    default:
        break;
    }
}

void Application::end() {
    releaseObjects();
}

// Every object goes before the one that made it: the swap chain before the queue of "Present
// Graphics", everything before the device, the device before the interface. The swap chain's
// destructor waits for its last presentation, so the semaphores that one waits on go after it.
void Application::releaseObjects() {
    // The state fills the workload queue's write slot; nothing of the queues' threads reads it.
    state.reset();
    stopQueues();
    // The pass lets go of its framebuffers while the swap chain still exists; the pass itself is
    // destroyed after the chain.
    if (presentPass != nullptr) {
        presentPass->releaseFramebuffers();
    }
    // device is null after an earlier release, and when setup ended before making one. Testing it
    // keeps the destructor from running the hook a second time after end.
    if (RenderHookDeinit deinit = getRenderHookDeinit(); deinit != nullptr && device != nullptr) {
        deinit();
    }
    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader.reset();
    }
    // Its mutexes and render targets are used by the queues' passes, so it has to outlast
    // stopQueues, and the targets have to go before the device.
    sharedResources.reset();
    shaderCache.reset();
    // Its upload thread and stream workers record on "Texture Direct" and "Texture Copy".
    releaseGuarded(developerActionMutex, textureCache);
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    releaseGuarded(developerActionMutex, presentPass);
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
}

} // namespace Lumarc
