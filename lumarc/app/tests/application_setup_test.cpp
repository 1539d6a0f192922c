// Set-up and end of the application and the renderer context on lavapipe under Xvfb, with the
// validation layers (synchronisation included): any message fails the test, and objects left at the
// device's destruction show up as messages; and one frame from a display list to the present.
#include "kavrin/renderer/graphics_config.hpp"
#include "lumarc/application.hpp"
#include "lumarc/lumarc_context.hpp"
#include "lumarc/render_hooks.hpp"
#include "lumarc/texture_pack_actions.hpp"
#include "support/draw_scene.hpp"
#include "support/filled_triangle_guest.hpp"
#include "test_files.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/os_task.hpp"
#include "zorvek/runtime_state.hpp"

#include <SDL.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;
using merva64::renderer::LumarcContext;

// Guards the list below: the layers report on whichever thread made the Vulkan call, and the
// application has several workers besides the test's thread.
std::mutex messagesMutex;
std::vector<std::string> messages;

// Copies the text into the list, so nothing depends on the pointer once the callback has returned.
void onMessage(void*, uint32_t, const char* message) {
    std::lock_guard lock(messagesMutex);
    messages.emplace_back(message);
}

// Names of the process's threads.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    // Linux has one entry here for each thread of the process, with its name in "comm", cut to 15
    // characters. The names the tests look for are short enough to arrive whole. A thread that
    // ends between the listing and the read gives an empty name, which matches none of them.
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

size_t threadsNamed(const std::string& name) {
    std::vector<std::string> names = threadNames();
    return size_t(std::count(names.begin(), names.end(), name));
}

// Threads name themselves once they run: waits up to a second for the count.
size_t threadsNamedSoon(const std::string& name, size_t count) {
    // 100 rounds of 10 ms. The count is read once more at the end and returned even when it is not
    // the wanted one, so a failed check prints the real number.
    for (int i = 0; i < 100 && threadsNamed(name) != count; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return threadsNamed(name);
}

// Holds the window, the guest memory and either an application driven directly or a context that
// owns one. Tests call makeApplication and then setup themselves, or makeContext, whose
// constructor already runs the set-up. TearDown destroys whatever is left and only then turns the
// collected validation messages into failures.
class ApplicationSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        // Both variables are set because older Vulkan loaders know only the first and newer ones
        // prefer the second. Without the manifest the loader picks a driver by itself.
        if (fs::exists(lavapipe)) {
            ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
            ::setenv("VK_DRIVER_FILES", lavapipe, 1);
        }
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dataHome = fs::temp_directory_path() / ("lumarc-setup-" + std::to_string(::getpid()));
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        // A skip leaves out the test's body, but TearDown still runs, so it has to cope with a
        // null window and with no application or context.
        if (std::getenv("DISPLAY") == nullptr || SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb): " << SDL_GetError();
        }
        // Set before a test makes an application, since layers are chosen when the Vulkan instance
        // is created. Messages still in the list from before are dropped, so a test answers only
        // for its own.
        quarn::VulkanDebugOptions options;
        options.validation = true;
        options.synchronizationValidation = true;
        options.messageCallback = onMessage;
        setVulkanDebugOptions(options);
        takeMessages();
    }

    void TearDown() override {
        // The order matters: the context and the application go first, while the window their
        // surface belongs to still exists. The messages are read last, because objects that were
        // never released are reported only when the device is destroyed.
        context.reset();
        app.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        setVulkanDebugOptions({});
        for (const std::string& message : takeMessages()) {
            ADD_FAILURE() << "Validation: " << message;
        }
        fs::remove_all(dataHome);
        // Hooks are set for the whole process; without this, those of one test would run in the
        // next.
        setRenderHooks(nullptr, nullptr, nullptr);
    }

    // Empties the list under the lock and hands its contents over, so the caller goes through them
    // without holding the mutex. Tests that provoke a message on purpose call this to keep it out
    // of TearDown's check.
    static std::vector<std::string> takeMessages() {
        std::lock_guard lock(messagesMutex);
        return std::exchange(messages, {});
    }

    // The fixture keeps the window so that TearDown can destroy it; a test makes at most one. The
    // Vulkan flag is needed for SDL to create a surface on it.
    SDL_Window* makeWindow(int width, int height) {
        window =
            SDL_CreateWindow("program", 100, 100, width, height, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        return window;
    }

    // Only constructs the application. Tests can still change its configurations before they call
    // setup, which is when these are used.
    Application& makeApplication(SDL_Window* target) {
        Application::Core core;
        core.windowHandle = target;
        app = std::make_unique<Application>(core, Application::ApplicationConfiguration{});
        return *app;
    }

    // The settings have to be in place before the constructor, since set-up happens inside it.
    // Callers check valid() or get_setup_result() straight afterwards. With a null target the
    // context opens a window of its own.
    std::unique_ptr<LumarcContext> makeContext(SDL_Window* target,
                                               kavrin::renderer::GraphicsConfig config = {}) {
        kavrin::renderer::set_graphics_config(config);
        return std::make_unique<LumarcContext>(rdram.data(), zorvek::WindowHandle{target, 0},
                                               config.developer_mode);
    }

    fs::path dataHome;
    SDL_Window* window = nullptr;
    // 8 MiB of zeroed guest memory. The context gets a bare pointer to it, so it is declared
    // before the context and therefore destroyed after it.
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000);
    std::unique_ptr<Application> app;
    std::unique_ptr<LumarcContext> context;
};

TEST_F(ApplicationSetupTest, SetUpMakesEveryObjectAndEndReleasesThemInOrder) {
    // Taken before the application exists, so the checks below count only the threads it adds: 6 +
    // 2 + 4 = 12.
    size_t uploadThreadsBefore = threadsNamed("Lumarc Buffer");
    Application& application = makeApplication(makeWindow(640, 480));
    // Changed between construction and set-up; the check on the shared configuration further down
    // shows that set-up publishes this value and not the default.
    application.userConfig.displayBuffering = UserConfiguration::DisplayBuffering::Triple;
    ASSERT_EQ(application.setup(0), Application::SetupResult::Success);
    EXPECT_EQ(application.chosenAPI, UserConfiguration::GraphicsAPI::Vulkan);
    // The application's six, the own ones of the framebuffer renderers of the workload pass and of
    // render to RAM, and the four of frame interpolation's blended draw data.
    EXPECT_EQ(threadsNamedSoon("Lumarc Buffer", uploadThreadsBefore + 12), uploadThreadsBefore + 12);
    for (const auto& uploader : application.bufferUploaders) {
        EXPECT_NE(uploader, nullptr);
    }
    EXPECT_EQ(application.framebufferGraphicsWorker->name, "Framebuffer Graphics");
    EXPECT_EQ(application.textureDirectWorker->name, "Texture Direct");
    EXPECT_EQ(application.textureCopyWorker->name, "Texture Copy");
    EXPECT_EQ(application.workloadGraphicsWorker->name, "Workload Graphics");
    EXPECT_EQ(application.presentGraphicsWorker->name, "Present Graphics");
    // After the workers: the shader library, the cache's compile threads and the three descriptions
    // set-up compiles.
    ASSERT_NE(application.shaderLibrary, nullptr);
    EXPECT_NE(application.shaderLibrary->rspProcess.pipeline, nullptr);
    ASSERT_NE(application.shaderCache, nullptr);
    EXPECT_GE(threadsNamedSoon("Lumarc Shader",
                               Application::shaderCompileThreadCount(application.threadsAvailable)),
              Application::shaderCompileThreadCount(application.threadsAvailable));
    // The pipelines are built in the background, so the test waits before it asks for one.
    application.shaderCache->ubershader->waitForPipelineCreation();
    EXPECT_NE(application.shaderCache->ubershader->getPipeline(true, true, true), nullptr);
    // The set-up descriptions are built once the cache's queue is empty and no compile thread is
    // busy; no deadline of its own, since a loaded machine may take long.
    for (;;) {
        {
            // Both conditions are read under one lock. An empty queue alone is not enough, since a
            // thread may have taken the last description and still be compiling it. The inner
            // block releases the mutex before the yield; otherwise the compile threads could
            // hardly get at the queue.
            std::lock_guard lock(application.shaderCache->queueMutex);
            if (application.shaderCache->descriptionQueue.empty() &&
                application.shaderCache->activeThreadCount < 1) {
                break;
            }
        }
        std::this_thread::yield();
    }
    for (const ShaderDescription& description : Application::setupShaderDescriptions) {
        EXPECT_NE(application.shaderCache->getSpecializedShader(description), nullptr);
    }
    // Then the texture cache with its stream workers and the pool sized by the device's memory,
    // linked to the display-list state.
    ASSERT_NE(application.textureCache, nullptr);
    EXPECT_EQ(threadsNamedSoon("Lumarc Stream",
                               Application::textureStreamThreadCount(application.threadsAvailable)),
              Application::textureStreamThreadCount(application.threadsAvailable));
    EXPECT_EQ(threadsNamedSoon("Lumarc Texture", 1), 1u);
    uint64_t poolUsed = 0;
    uint64_t poolCached = 0;
    uint64_t poolLimit = 0;
    // The pool's limit has to be the one computed from this device's own memory, whatever its
    // size, so the expected value goes through the same function.
    application.textureCache->getReplacementPoolStats(poolUsed, poolCached, poolLimit);
    EXPECT_EQ(poolLimit,
              Application::replacementPoolMaxSize(application.device->getDescription().dedicatedVideoMemory));
    EXPECT_EQ(application.state->textureUploadQueue, application.textureCache.get());
    // No pack is loaded: the state hashes no image for a replacement.
    EXPECT_FALSE(application.state->hasReplacementHash);
    ASSERT_NE(application.swapChain, nullptr);
    EXPECT_EQ(application.swapChain->getWidth(), 640u);
    EXPECT_EQ(application.swapChain->getHeight(), 480u);
    {
        // These are the settings as set-up hands them to the other threads: marked as changed, but
        // not yet applied, because no workload has been processed. The mutex is held for this
        // block only and is free again before the screen updates.
        SharedResources& shared = *application.sharedResources;
        std::lock_guard lock(shared.configurationMutex);
        EXPECT_EQ(shared.swapChainWidth, 640u);
        EXPECT_EQ(shared.swapChainHeight, 480u);
        EXPECT_TRUE(shared.swapChainSizeChanged);
        EXPECT_TRUE(shared.userConfigChanged);
        EXPECT_FALSE(shared.discardFramebuffersOnChange);
        EXPECT_FALSE(shared.userConfigApplied);
        EXPECT_EQ(shared.userConfig.displayBuffering, UserConfiguration::DisplayBuffering::Triple);
        EXPECT_EQ(shared.displayRefreshRate, application.appWindow->getRefreshRate());
    }
    for (int i = 0; i < 5; i++) {
        application.updateScreen();
    }
    // Each update records one time, so five calls move the index from 0 to 5.
    EXPECT_EQ(application.screenUpdateTimer.nextIndex(), 5u);

    application.end();
    // Counted at once, without the waiting variant: end() must have joined its threads by the time
    // it returns.
    EXPECT_EQ(threadsNamed("Lumarc Buffer"), uploadThreadsBefore);
    EXPECT_EQ(threadsNamed("Lumarc Stream"), 0u);
    EXPECT_EQ(threadsNamed("Lumarc Texture"), 0u);
    EXPECT_EQ(application.textureCache, nullptr);
    EXPECT_EQ(application.device, nullptr);
    EXPECT_EQ(application.renderInterface, nullptr);
    EXPECT_EQ(application.swapChain, nullptr);
    EXPECT_EQ(application.presentGraphicsWorker, nullptr);
    EXPECT_EQ(application.sharedResources, nullptr);
    EXPECT_EQ(application.state, nullptr);
    EXPECT_EQ(application.workloadQueue, nullptr);
    EXPECT_EQ(application.presentPass, nullptr);
    // The window and the interpreter stay until the destructor.
    EXPECT_NE(application.appWindow, nullptr);
    EXPECT_NE(application.interpreter, nullptr);
    // Developer keys after the end find nothing to flip.
    for (uint32_t action = 1; action < 4; action++) {
        // Action 0 is the inspector; 1 to 3 flip flags in the queues and the texture cache, which
        // are gone by now. They must do nothing instead of following a null pointer.
        application.toggleInspector(action);
    }
    // The destructor runs after end() and must not release anything a second time.
    app.reset();
}

// Here end() is never called. An object that outlived the device would show up as a validation
// message in TearDown.
TEST_F(ApplicationSetupTest, TheDestructorAloneReleasesEverythingBeforeTheDevice) {
    Application& application = makeApplication(makeWindow(320, 240));
    ASSERT_EQ(application.setup(0), Application::SetupResult::Success);
    application.updateScreen();
    app.reset();
    EXPECT_EQ(threadsNamed("Lumarc Buffer"), 0u);
}

// At namespace scope because the hook lambdas capture nothing and could not reach local counters.
int hookInits = 0;
int hookDeinits = 0;

TEST_F(ApplicationSetupTest, TheRenderHooksRunOnceAtSetUpAndOnceAtEnd) {
    hookInits = 0;
    hookDeinits = 0;
    setRenderHooks(
        [](quarn::RenderInterface* renderInterface, quarn::RenderDevice* device) {
            EXPECT_NE(renderInterface, nullptr);
            EXPECT_NE(device, nullptr);
            hookInits++;
        },
        nullptr, [] { hookDeinits++; });
    Application& application = makeApplication(makeWindow(320, 240));
    ASSERT_EQ(application.setup(0), Application::SetupResult::Success);
    EXPECT_EQ(hookInits, 1);
    EXPECT_EQ(hookDeinits, 0);
    // Both end() and the destructor release things, yet the closing hook may run only once between
    // them.
    application.end();
    app.reset();
    EXPECT_EQ(hookInits, 1);
    EXPECT_EQ(hookDeinits, 1);
}

TEST_F(ApplicationSetupTest, AnAntialiasingLevelTheTargetsCannotHaveBecomesNone) {
    Application& application = makeApplication(makeWindow(320, 240));
    application.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
    ASSERT_EQ(application.setup(0), Application::SetupResult::Success);
    // The counts are bit masks whose bit value is the sample count itself, so 8 stands for eight
    // samples. Colour and depth targets are used together, hence the intersection: a level that
    // only one format supports is no use.
    quarn::RenderSampleCounts counts =
        application.device->getSampleCountsSupported(quarn::RenderFormat::R8G8B8A8_UNORM) &
        application.device->getSampleCountsSupported(quarn::RenderFormat::D32_FLOAT);
    // Where the device does support eight samples, nothing falls back and there is nothing more to
    // check.
    if ((counts & 8) == 0) {
        EXPECT_EQ(application.userConfig.antialiasing, UserConfiguration::Antialiasing::None);
        EXPECT_EQ(application.multisampling.sampleCount, 1u);
    }
}

TEST_F(ApplicationSetupTest, TheContextComesUpOnItsOwnWindow) {
    kavrin::renderer::GraphicsConfig config;
    // A manual rate of 0 is not passed on as it is: the application ends up with a target of 10,
    // checked below.
    config.rr_manual_value = 0;
    config.res_option = kavrin::renderer::Resolution::Auto;
    context = makeContext(nullptr, config);
    // Asserted, not merely expected, since everything after it goes through the application
    // pointer, which is null when set-up was refused.
    ASSERT_TRUE(context->valid());
    EXPECT_EQ(context->get_setup_result(), 0);
    EXPECT_EQ(context->get_chosen_api(), 2);
    Application& application = *context->application();
    EXPECT_EQ(application.userConfig.refreshRateTarget, 10);
    EXPECT_TRUE(application.emulatorConfig.postBlendNoiseNegative);
    EXPECT_TRUE(application.enhancementConfig.f3dexForceBranch);
    EXPECT_TRUE(application.enhancementConfig.texturesScaleLOD);
    EXPECT_EQ(SDL_GetWindowTitle(application.appWindow->windowHandle), std::string("Lumarc"));
    // 720 lines: three times the console's 240.
    EXPECT_EQ(application.swapChain->getHeight(), 720u);
    EXPECT_EQ(application.sharedResources->swapChainHeight, 720u);
    // 720 / 240 = 3, the scale that the automatic resolution derives from the window's height.
    EXPECT_EQ(context->get_resolution_scale(), 3.0f);
    EXPECT_GT(context->get_display_framerate(), 0);
    context->update_screen();

    // Device facts from the real device.
    const quarn::RenderDeviceCapabilities& capabilities = application.device->getCapabilities();
    // The renderer's own queries must agree with the device. Without programmable sample positions
    // the highest antialiasing level offered is 0, even if the device could multisample.
    EXPECT_EQ(merva64::renderer::lumarc_sample_positions_supported(), capabilities.sampleLocations);
    if (!capabilities.sampleLocations) {
        EXPECT_EQ(merva64::renderer::lumarc_max_msaa(), 0);
    }

    OSTask task{};
    task.type = 1;
    // A cached address on the console, physical 0x100000, which lies inside the 8 MiB of guest
    // memory.
    task.data_ptr = 0x80100000;
    context->send_dl(&task);
    context->send_dl(&task);
    // One time is recorded for each list, so two tasks leave the index at 2.
    EXPECT_EQ(application.displayListTimer.nextIndex(), 2u);
    context->enable_instant_present();
    {
        std::lock_guard lock(application.sharedResources->configurationMutex);
        EXPECT_EQ(application.sharedResources->enhancementConfig.presentationMode,
                  EnhancementConfiguration::PresentationMode::PresentEarly);
    }
    context->shutdown();
}

TEST_F(ApplicationSetupTest, UpdateConfigReportsAndPublishesChanges) {
    kavrin::renderer::GraphicsConfig config;
    context = makeContext(makeWindow(320, 240), config);
    ASSERT_TRUE(context->valid());
    Application& application = *context->application();
    // Equal old and new settings count as no change, and the call says so.
    EXPECT_FALSE(context->update_config(config, config));

    // Only the API: reported as a change, the same settings again, the running API kept.
    kavrin::renderer::GraphicsConfig apiOnly = config;
    apiOnly.api_option = kavrin::renderer::GraphicsApi::D3D12;
    UserConfiguration before = application.userConfig;
    {
        std::lock_guard lock(application.sharedResources->configurationMutex);
        // Set-up left this flag raised. It is lowered by hand so that the check below can only see
        // what update_config does.
        application.sharedResources->userConfigChanged = false;
    }
    EXPECT_TRUE(context->update_config(config, apiOnly));
    EXPECT_EQ(context->get_chosen_api(), 2);
    {
        std::lock_guard lock(application.sharedResources->configurationMutex);
        EXPECT_TRUE(application.sharedResources->userConfigChanged);
        EXPECT_TRUE(application.sharedResources->discardFramebuffersOnChange);
        // A new API cannot take effect while the application runs, so the published settings must
        // still name the old one.
        EXPECT_EQ(application.sharedResources->userConfig.graphicsAPI, before.graphicsAPI);
        EXPECT_EQ(application.sharedResources->userConfig.resolution, before.resolution);
    }

    kavrin::renderer::GraphicsConfig manual = apiOnly;
    // The output scale of 2 and the downsampling factor of 2 multiply: the image is rendered at 2
    // * 2 = 4 times the original size.
    manual.res_option = kavrin::renderer::Resolution::Original2x;
    manual.ds_option = 2;
    EXPECT_TRUE(context->update_config(apiOnly, manual));
    EXPECT_EQ(context->get_resolution_scale(), 4.0f);

    kavrin::renderer::GraphicsConfig fullScreen = manual;
    fullScreen.wm_option = kavrin::renderer::WindowMode::Fullscreen;
    // Every call gets the settings of the previous one as its old side, as it compares the two.
    // Going back to windowed mode is the same call with the sides swapped.
    EXPECT_TRUE(context->update_config(manual, fullScreen));
    EXPECT_TRUE(application.appWindow->fullScreen);
    EXPECT_TRUE(context->update_config(fullScreen, manual));
    EXPECT_FALSE(application.appWindow->fullScreen);
    context->update_screen();
    context->shutdown();
}

// A task while the debugger holds the frame is answered, DP then SP, without being interpreted; a
// save request waits until the workload thread has the settings.
TEST_F(ApplicationSetupTest, APausedDebuggerAnswersTasksWithoutInterpretingThem) {
    context = makeContext(makeWindow(320, 240));
    ASSERT_TRUE(context->valid());
    Application& application = *context->application();
    State& state = *application.state;
    std::vector<uint32_t> raised;
    // Replaces the state's interrupt callback with a recorder. Each entry is the whole register at
    // that moment, so bits raised earlier show up again until the test clears the register.
    state.checkInterrupts = [&raised](State& raising) { raised.push_back(*raising.miInterruptRegister); };
    OSTask task{};
    task.type = 1;
    task.data_ptr = 0x80100000;
    const uint64_t lists = state.displayListCounter;

    *state.miInterruptRegister = 0;
    state.debugger.paused = true;
    context->send_dl(&task);
    // DP comes first and alone, then SP joins it. The game waits for both, so a held frame must
    // still answer them or the game would hang.
    EXPECT_EQ(raised, (std::vector<uint32_t>{mi_interrupt_dp, mi_interrupt_dp | mi_interrupt_sp}));
    // Neither the list counter nor the timer has moved: the task was answered without touching the
    // interpreter.
    EXPECT_EQ(state.displayListCounter, lists);
    EXPECT_EQ(application.displayListTimer.nextIndex(), 0u);

    raised.clear();
    *state.miInterruptRegister = 0;
    state.debugger.paused = false;
    context->send_dl(&task);
    // Interpreted this time. The list contains no full synchronisation, so only SP is raised, for
    // the end of the task.
    EXPECT_EQ(raised, std::vector<uint32_t>{mi_interrupt_sp});
    EXPECT_EQ(state.displayListCounter, lists + 1);

    // No workload was processed, so the workload thread has not taken the settings over.
    state.saveRequest = true;
    context->send_dl(&task);
    // The request survives a task for as long as the settings have not been applied.
    EXPECT_TRUE(state.saveRequest);
    {
        std::lock_guard lock(application.sharedResources->configurationMutex);
        // Stands in for the workload thread, which would set this after taking the settings over.
        // With the flag set, the next task carries out the request and clears it.
        application.sharedResources->userConfigApplied = true;
    }
    context->send_dl(&task);
    EXPECT_FALSE(state.saveRequest);
    context->shutdown();
}

// Every other field stays zero, so an event carries nothing but its type and the key's position.
SDL_Event keyDown(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    return event;
}

// Pushed events pass the window's filter, installed at the first screen update in developer mode.
TEST_F(ApplicationSetupTest, TheDeveloperKeysFlipTheQueuesAndTheTextureCachesFlags) {
    kavrin::renderer::GraphicsConfig config;
    config.developer_mode = true;
    context = makeContext(makeWindow(320, 240), config);
    ASSERT_TRUE(context->valid());
    Application& application = *context->application();
    context->update_screen();
    ASSERT_TRUE(application.appWindow->sdlEventFilterInstalled);
    // Reads the three flags in the order of the tuples in the table: ubershaders only, render
    // targets ignored, replacements enabled.
    auto flags = [&application] {
        return std::tuple(application.workloadQueue->ubershadersOnly.load(),
                          application.presentPass->ignoreRenderTargets.load(),
                          application.textureCache->textureMap.replacementsEnabled.load());
    };
    // A controller button and a key release are included to show that only key presses are acted
    // on.
    SDL_Event button{};
    button.type = SDL_CONTROLLERBUTTONDOWN;
    button.cbutton.button = SDL_CONTROLLER_BUTTON_LEFTSTICK;
    SDL_Event keyUp = keyDown(SDL_SCANCODE_F2);
    keyUp.type = SDL_KEYUP;
    struct Case {
        SDL_Event event;
        // Whether the filter swallows the event. SDL_PushEvent returns 0 for a filtered event and
        // 1 for one that entered the queue.
        bool consumed;
        std::tuple<uint8_t, bool, bool> after;
    };
    // The rows build on each other. From {0, false, true}, F2 sets the first flag, F3 the second,
    // and F4 clears the third; pressing each again flips it back, so the last row is the starting
    // state. A new row has to carry the flags of the one before it.
    const std::vector<Case> cases = {
        {keyDown(SDL_SCANCODE_F2), true, {1, false, true}},
        {keyDown(SDL_SCANCODE_F3), true, {1, true, true}},
        {keyDown(SDL_SCANCODE_F4), true, {1, true, false}},
        {keyDown(SDL_SCANCODE_F2), true, {0, true, false}},
        // No inspector to open, and nothing printed in developer mode.
        {keyDown(SDL_SCANCODE_F1), true, {0, true, false}},
        {keyDown(SDL_SCANCODE_F5), false, {0, true, false}},
        {keyUp, false, {0, true, false}},
        {button, false, {0, true, false}},
        {keyDown(SDL_SCANCODE_F4), true, {0, true, true}},
        {keyDown(SDL_SCANCODE_F3), true, {0, false, true}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // A copy, because SDL writes the timestamp into the event it is given and the table is
        // constant.
        SDL_Event event = cases[i].event;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(SDL_PushEvent(&event) == 0, cases[i].consumed) << i;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << i;
        EXPECT_EQ(flags(), cases[i].after) << i;
    }
    // Events that were not consumed are still in SDL's queue and are thrown away here.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    context->shutdown();
}

TEST_F(ApplicationSetupTest, WithoutDeveloperModeTheKeysReachNobody) {
    context = makeContext(makeWindow(320, 240));
    ASSERT_TRUE(context->valid());
    Application& application = *context->application();
    context->update_screen();
    EXPECT_FALSE(application.appWindow->sdlEventFilterInstalled);
    SDL_Event event = keyDown(SDL_SCANCODE_F1);
    // 1 means that the event was queued: with no filter installed, nothing intercepts it.
    EXPECT_EQ(SDL_PushEvent(&event), 1);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ::testing::internal::CaptureStdout();
    // Called directly, since no key leads here without developer mode. The message goes to
    // standard output and has to match in full.
    application.toggleInspector(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    context->shutdown();
}

// A new antialiasing level rebuilds the ubershader and drops the targets only where sample
// positions can be programmed; elsewhere the settings change and nothing is rebuilt.
TEST_F(ApplicationSetupTest, AnAntialiasingChangeRebuildsOnlyWithProgrammableSamplePositions) {
    kavrin::renderer::GraphicsConfig config;
    context = makeContext(makeWindow(320, 240), config);
    ASSERT_TRUE(context->valid());
    Application& application = *context->application();
    // Kept only to be compared with the pointer after the change; a rebuild destroys the object
    // behind it, so it must not be used for anything else.
    const RasterShaderUber* ubershader = application.shaderCache->ubershader.get();
    kavrin::renderer::GraphicsConfig msaa = config;
    msaa.msaa_option = kavrin::renderer::Antialiasing::MSAA4X;
    EXPECT_TRUE(context->update_config(config, msaa));
    // Holds on either kind of device: the setting is stored even where it has no effect on
    // rendering.
    EXPECT_EQ(application.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
    if (application.device->getCapabilities().sampleLocations) {
        EXPECT_NE(application.shaderCache->ubershader.get(), ubershader);
        // The render targets follow the new level here, whereas in the other branch they stay at
        // one sample although the setting says four.
        EXPECT_EQ(application.sharedResources->renderTargetManager.multisampling.sampleCount, 4u);
    } else {
        EXPECT_EQ(application.shaderCache->ubershader.get(), ubershader);
        EXPECT_EQ(application.sharedResources->renderTargetManager.multisampling.sampleCount, 1u);
    }
    context->update_screen();
    context->shutdown();
}

// The actions posted since the last task are applied before the next one: the pack of an enabled
// mod is in the texture cache for that task's textures, and gone after the mod is disabled.
TEST_F(ApplicationSetupTest, TexturePackActionsReachTheTextureCacheBeforeTheTask) {
    namespace mods = zorvek::mods;
    // Lies inside the folder that TearDown removes, so the mod's files go with it.
    zorvek::set_data_folder_path(dataHome / "program");
    mods::register_mod_game("testgame");
    mods::prepare_mod_folders();
    // A pack needs the mod's manifest and a database that maps texture hashes to image files. All
    // three files are written before the scan that finds the mod.
    const fs::path pack = mods::get_mods_folder_path() / "pack";
    fs::create_directories(pack);
    mods::testing::write_file(pack / "mod.json", mods::testing::manifest_json("pack").dump());
    // The same value as in the database below, where it is written as sixteen hexadecimal digits.
    constexpr uint64_t hash = 0x71;
    const nlohmann::json database = {
        {"textures", {{{"path", "a.png"}, {"hashes", {{"lumarc", "0000000000000071"}}}}}}};
    mods::testing::write_file(pack / "lumarc.json", database.dump(4));
    // Not a valid image on purpose: the test asks only whether a replacement is known for the
    // hash, which does not need the pixels.
    mods::testing::write_file(pack / "a.png", "not read before it is drawn");
    mods::scan_mods();

    context = makeContext(makeWindow(320, 240));
    ASSERT_TRUE(context->valid());
    State& state = *context->application()->state;
    // Built by hand with nothing but the id, which matches the name the pack was written under.
    mods::ModManifest manifest;
    manifest.mod_id = "pack";
    mods::ModHandle handle(mods::mod_context(), std::move(manifest), {}, {}, {}, {});
    merva64::renderer::enable_texture_pack(mods::mod_context(), handle);
    // Enabling has only posted an action. The state changes when the next task is sent, which
    // keeps the texture cache untouched while a list is being worked on.
    EXPECT_FALSE(state.hasReplacementHash);
    OSTask task{};
    task.type = 1;
    task.data_ptr = 0x80100000;
    context->send_dl(&task);
    // Asserted because the next two lines call it, and calling an empty function would throw. The
    // neighbouring hash shows that it answers for single textures and not simply with yes.
    ASSERT_TRUE(state.hasReplacementHash);
    EXPECT_TRUE(state.hasReplacementHash(hash));
    EXPECT_FALSE(state.hasReplacementHash(hash + 1));
    merva64::renderer::disable_texture_pack(handle);
    context->send_dl(&task);
    EXPECT_FALSE(state.hasReplacementHash); // no pack: nothing is asked
    context->shutdown();
    mods::close_mods();
}

TEST_F(ApplicationSetupTest, ASwapChainThatCannotBeMadeEndsTheSetUp) {
    // SDL makes Vulkan surfaces only for windows made for Vulkan.
    window = SDL_CreateWindow("no Vulkan", 100, 100, 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Application& application = makeApplication(window);
    ::testing::internal::CaptureStderr();
    // The device comes up first and the swap chain fails afterwards, so set-up stops half way: the
    // checks below find a device but no swap chain.
    EXPECT_EQ(application.setup(0), Application::SetupResult::APIInitFailed);
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("Unable to create the swap chain."), std::string::npos) << output;
    EXPECT_EQ(application.swapChain, nullptr);
    EXPECT_NE(application.device, nullptr);
    // What was made is released by the destructor, before the device.
    app.reset();
    // The interface's own line about the surface is not a validation message.
    takeMessages();
}

// One frame: a list with a fill rectangle and a triangle ends in a full synchronisation, which
// renders its image into guest memory before the DP interrupt and commits the workload that the
// workload thread draws; the screen update showing the image is presented.
TEST_F(ApplicationSetupTest, AFullSyncCommitsAWorkloadAndTheScreenUpdatePresentsIt) {
    using namespace Lumarc::testing;
    constexpr uint32_t color_image = 0x600000;
    SDL_Window* target = makeWindow(640, 480);
    // The lower half of the screen, below the line from the top centre to the lower corners.
    // Channels whose top five bits are also their share of 31, rounded down, so that either reading
    // of the 5-bit conversion gives the same pixel.
    const Vertex corners[] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    std::vector<Vertex> vertices(std::begin(corners), std::end(corners));
    for (Vertex& vertex : vertices) {
        // Each channel loses its low three bits: 0x3F becomes 7, 0x7F becomes 15 and 0xBF becomes
        // 23. Scaling by 31 / 255 gives 7.7, 15.4 and 23.2, which round down to the same values.
        const uint8_t color[4] = {0x3F, 0x7F, 0xBF, 0xFF};
        std::copy(std::begin(color), std::end(color), vertex.color);
    }
    // Owns the guest memory and the registers that the application is given pointers to. It is a
    // local of the test, while the application is a member of the fixture, so the test has to
    // destroy the application itself; TearDown would come too late.
    FilledTriangleGuest frame(color_image, vertices);
    Harness& guest = frame.guest;
    const uint32_t& miInterrupt = frame.miInterrupt;
    {
        app = std::make_unique<Application>(frame.core(target), FilledTriangleGuest::configuration());
        Application& application = *app;
        // Noise would change the low bits of the pixels, which are compared exactly below.
        application.emulatorConfig.postBlendNoise = false;
        ASSERT_EQ(application.setup(0), Application::SetupResult::Success);

        // The state has to be ready before the list runs: the RSP is reset, then the microcode is
        // loaded, then the list is processed from its address.
        application.state->rsp->reset();
        application.interpreter->loadUCode(text_address, data_address, true);
        application.processDisplayLists(guest.rdram(), list_address, 0, true);

        // DP comes from the full synchronisation and SP from the end of the task. Both are set
        // when the call returns, so the image must already be in guest memory.
        EXPECT_EQ(miInterrupt & (mi_interrupt_dp | mi_interrupt_sp), mi_interrupt_dp | mi_interrupt_sp);
        // The 16-bit pixels as the game reads them: the fill colour in a top corner, the vertex colour
        // as RGBA5551 near the bottom.
        const auto pixel = [&guest](uint32_t x, uint32_t y) {
            uint16_t value;
            // Guest memory is kept as 32-bit words in the host's byte order, which swaps the two
            // 16-bit halves of each word; the exclusive or with 2 undoes that. Pixel (2, 2) is at
            // byte offset (2 * 320 + 2) * 2 = 0x504 and is read from 0x506.
            std::memcpy(&value, guest.rdram() + ((color_image + (y * 320 + x) * 2) ^ 2), 2);
            return value;
        };
        // Near the top the triangle is only a narrow tip around x = 160, so this corner still
        // shows the fill: black with the alpha bit set.
        EXPECT_EQ(pixel(2, 2), 0x0001);
        // The channels 7, 15 and 23 in their five-bit fields, plus the alpha bit, make 0x3BEF.
        EXPECT_EQ(pixel(160, 220), 7 << 11 | 15 << 6 | 23 << 1 | 1);
        EXPECT_EQ(application.state->workloadCounter, 1u);
        // The workload is drawn on another thread; its slot may be inspected only after this wait.
        // Ids start at 1, while the slots start at 0.
        application.workloadQueue->waitForWorkloadId(1);
        EXPECT_EQ(application.workloadQueue->lastProcessedWorkloadId(), 1u);
        const Workload& committed = application.workloadQueue->slot(0);
        // Asserted because the next line reads the first pair. Its two draw calls are the
        // rectangle and the triangle.
        ASSERT_EQ(committed.fbPairCount, 1u);
        EXPECT_EQ(committed.fbPairs[0].drawCallCount, 2u);
        EXPECT_EQ(committed.drawData.renderParams.size(), 2u);
        // The state has moved on to the next slot, so it can record a new frame without writing
        // into the one handed over.
        EXPECT_EQ(application.state->workload, &application.workloadQueue->slot(1));

        application.updateScreen();
        EXPECT_EQ(application.state->presentCounter, 1u);
        // Presenting also happens on its own thread, so the id is waited for before it is read.
        application.presentQueue->waitForPresentId(1);
        EXPECT_EQ(application.presentQueue->lastPresentedId(), 1u);
        // Nothing new: the next screen update presents nothing.
        application.updateScreen();
        EXPECT_EQ(application.state->presentCounter, 1u);
        // Ends the application while the frame it points into still exists.
        application.end();
        app.reset();
    }
}

// A refusal before any graphics object is made: the context exists but has no application, so
// callers have to check valid() before they use it. The chosen API still reports Metal, as 3.
TEST_F(ApplicationSetupTest, MetalIsRefusedWithResultTwo) {
    kavrin::renderer::GraphicsConfig config;
    config.api_option = kavrin::renderer::GraphicsApi::Metal;
    ::testing::internal::CaptureStderr();
    context = makeContext(makeWindow(320, 240), config);
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(context->valid());
    EXPECT_EQ(context->get_setup_result(), 2);
    EXPECT_EQ(context->get_chosen_api(), 3);
    EXPECT_EQ(context->application(), nullptr);
    EXPECT_NE(output.find("Metal is not supported on this platform."), std::string::npos) << output;
}

TEST_F(ApplicationSetupTest, NoVulkanDriverGivesResultThree) {
    // The window is made before the loader is pointed at a manifest that does not exist, so that
    // only the context meets the missing driver.
    SDL_Window* target = makeWindow(320, 240);
    ::setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    ::setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
    ::testing::internal::CaptureStderr();
    context = makeContext(target);
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(context->valid());
    // 3 is a failed start of the API, as opposed to 2 for an API that the platform does not have.
    // The chosen API remains 2, Vulkan, because the choice was made before the failure.
    EXPECT_EQ(context->get_setup_result(), 3);
    EXPECT_EQ(context->get_chosen_api(), 2);
    EXPECT_NE(output.find("Unable to initialize graphics API."), std::string::npos) << output;
    // The loader's own complaints about the missing driver are expected here.
    takeMessages();
}

} // namespace
} // namespace Lumarc
