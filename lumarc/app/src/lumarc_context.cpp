/*
 * Connects the game runtime's renderer interface to a Lumarc Application. The constructor builds
 * the application from guest memory and the window, writes the mapped configuration into it and
 * only then runs setup; on failure the application is destroyed and just the setup result and
 * chosen API remain. After that, send_dl feeds it graphics tasks, update_screen presents, and
 * update_config applies changed options. Those methods use the application without a null check,
 * so valid() must be true before they are called. Device limits found at setup are kept in
 * file-wide atomics, which the free functions at the end read without a context.
 */
#include "lumarc/lumarc_context.hpp"

#include "kavrin/error_handling.hpp"
#include "kavrin/video.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/texture_pack_actions.hpp"
#include "zorvek/os_task.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace merva64::renderer {
namespace {

using kavrin::renderer::GraphicsConfig;
using Lumarc::Application;
using Lumarc::UserConfiguration;

// These keep their zero or false values until a context has been set up successfully, and a later
// failed setup leaves them as they were.
std::atomic<int> maxMsaa{0};
std::atomic<bool> samplePositionsSupported{false};
std::atomic<bool> highPrecisionFbEnabled{false};

// Blocks whose addresses the application is given; nothing in this system reads or writes them.
uint8_t headerBlock[64];
uint8_t dmemBlock[4096];
uint8_t imemBlock[4096];
// The MI interrupt word, then the DP command registers in the console's order.
uint32_t registerWords[9];

void noInterruptCheck() {}

Application::Core makeCore(uint8_t* rdram, SDL_Window* window) {
    Application::Core core;
    core.windowHandle = window;
    core.headerBlock = headerBlock;
    core.rdram = rdram;
    core.dmemBlock = dmemBlock;
    core.imemBlock = imemBlock;
    // Word 0 is the interrupt register and the DP registers follow from word 1, so the nine words
    // leave room for eight of them.
    core.miInterruptRegister = &registerWords[0];
    for (size_t i = 0; i < core.dpRegisters.size(); i++) {
        core.dpRegisters[i] = &registerWords[1 + i];
    }
    kavrin::ViRegisters* vi = kavrin::renderer::get_vi_regs();
    // The position in this list is what identifies a register to the application, so the order
    // must not change.
    core.viRegisters = {&vi->status,  &vi->origin,  &vi->width,   &vi->v_intr, &vi->v_current,
                        &vi->burst,   &vi->v_sync,  &vi->h_sync,  &vi->leap,   &vi->h_start,
                        &vi->v_start, &vi->v_burst, &vi->x_scale, &vi->y_scale};
    core.checkInterrupts = noInterruptCheck;
    return core;
}

[[noreturn]] void unhandled(const char* text) {
    std::fputs(text, stderr);
    KAVRIN_QUICK_EXIT(1);
}

// These numbers are what get_chosen_api hands to the runtime, so they are fixed here instead of
// being cast from the enum.
int32_t runtimeApi(UserConfiguration::GraphicsAPI api) {
    switch (api) {
    case UserConfiguration::GraphicsAPI::D3D12:
        return 1;
    case UserConfiguration::GraphicsAPI::Vulkan:
        return 2;
    case UserConfiguration::GraphicsAPI::Metal:
        return 3;
    case UserConfiguration::GraphicsAPI::Automatic:
        return 0;
    }
    // Reached only by a value outside the enum, and ends the process.
    unhandled("Unhandled `Lumarc::UserConfiguration::GraphicsAPI` ?\n");
}

// An option missing from this comparison does not count as a change, so update_config would ignore
// an edit to it alone; a new option has to be added here as well.
bool sameOptions(const GraphicsConfig& a, const GraphicsConfig& b) {
    return a.developer_mode == b.developer_mode && a.res_option == b.res_option &&
           a.wm_option == b.wm_option && a.hr_option == b.hr_option && a.api_option == b.api_option &&
           a.ar_option == b.ar_option && a.msaa_option == b.msaa_option && a.rr_option == b.rr_option &&
           a.hpfb_option == b.hpfb_option && a.rr_manual_value == b.rr_manual_value &&
           a.ds_option == b.ds_option;
}

bool fullscreen(const GraphicsConfig& config) {
    return config.wm_option == kavrin::renderer::WindowMode::Fullscreen;
}

} // namespace

// Used both at construction and by update_config. It leaves the graphics API and developer mode
// alone, which the constructor sets itself, so a later change of API does not reach a running
// renderer.
void map_graphics_config(const GraphicsConfig& config, UserConfiguration& userConfig) {
    using kavrin::renderer::Resolution;
    // Keeps the multipliers at 1 or more when the option is 0 or negative.
    int32_t downsample = std::max(1, config.ds_option);
    switch (config.res_option) {
    case Resolution::Original:
        userConfig.resolution = UserConfiguration::Resolution::Manual;
        // The downsampling factor is multiplied in so that the image keeps its size after being
        // scaled down: Original with a factor of 2 renders at 2x and is reduced by 2, and
        // Original2x renders at 4x and is reduced by 2.
        userConfig.resolutionMultiplier = double(downsample);
        userConfig.downsampleMultiplier = downsample;
        break;
    case Resolution::Original2x:
        userConfig.resolution = UserConfiguration::Resolution::Manual;
        userConfig.resolutionMultiplier = 2.0 * double(downsample);
        userConfig.downsampleMultiplier = downsample;
        break;
    default:
        userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
        // Downsampling is turned off here whatever ds_option says, because the scale follows the
        // window.
        userConfig.downsampleMultiplier = 1;
        break;
    }
    switch (config.hr_option) {
    case kavrin::renderer::HUDRatioMode::Clamp16x9:
        userConfig.extAspectRatio = UserConfiguration::AspectRatio::Manual;
        userConfig.extAspectTarget = 16.0 / 9.0;
        break;
    case kavrin::renderer::HUDRatioMode::Full:
        userConfig.extAspectRatio = UserConfiguration::AspectRatio::Expand;
        break;
    default:
        userConfig.extAspectRatio = UserConfiguration::AspectRatio::Original;
        break;
    }
    // These three casts rely on both enums using the same numeric values; reordering either one
    // silently changes the setting.
    userConfig.aspectRatio = UserConfiguration::AspectRatio(config.ar_option);
    userConfig.antialiasing = UserConfiguration::Antialiasing(config.msaa_option);
    userConfig.refreshRate = UserConfiguration::RefreshRate(config.rr_option);
    // Frame pacing divides by the target.
    userConfig.refreshRateTarget = std::clamp(config.rr_manual_value, 10, 1000);
    switch (config.hpfb_option) {
    case kavrin::renderer::HighPrecisionFramebuffer::Auto:
        userConfig.internalColorFormat = UserConfiguration::InternalColorFormat::Automatic;
        break;
    case kavrin::renderer::HighPrecisionFramebuffer::On:
        userConfig.internalColorFormat = UserConfiguration::InternalColorFormat::High;
        break;
    case kavrin::renderer::HighPrecisionFramebuffer::Off:
        userConfig.internalColorFormat = UserConfiguration::InternalColorFormat::Standard;
        break;
    }
    userConfig.displayBuffering = UserConfiguration::DisplayBuffering::Triple;
}

// The result is the base-2 logarithm of the sample count: 0 for none, 1 for 2x, 2 for 4x and 3 for
// 8x. Each level requires the ones below it, so a device with 2x and 8x but no 4x gets 1. Without
// sample locations the answer is 0.
int max_msaa_level(quarn::RenderSampleCounts sampleCounts, bool sampleLocationsSupported) {
    if (!sampleLocationsSupported || (sampleCounts & quarn::RenderSampleCount::COUNT_2) == 0) {
        return 0;
    }
    if ((sampleCounts & quarn::RenderSampleCount::COUNT_4) == 0) {
        return 1;
    }
    return (sampleCounts & quarn::RenderSampleCount::COUNT_8) != 0 ? 3 : 2;
}

float resolution_scale(const UserConfiguration& userConfig, uint32_t swapChainHeight) {
    switch (userConfig.resolution) {
    case UserConfiguration::Resolution::Manual:
        return float(userConfig.resolutionMultiplier);
    case UserConfiguration::Resolution::WindowIntegerScale:
        if (swapChainHeight == 0) {
            return 1.0f;
        }
        // Rounds up to whole multiples of 240 lines: a height of 720 gives 959 / 240 = 3, while
        // 721 gives 960 / 240 = 4.
        return std::max(1.0f, float((swapChainHeight + 239) / 240));
    default:
        return 1.0f;
    }
}

LumarcContext::LumarcContext(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode,
                             Lumarc::GBIDatabase gbiDatabase) {
    Application::ApplicationConfiguration appConfig;
    appConfig.appId = "lumarc";
    appConfig.detectDataPath = true;
    appConfig.gbiDatabase = std::move(gbiDatabase);
    app = std::make_unique<Application>(makeCore(rdram, window.window), appConfig);

    // The settings go in before setup, which picks the graphics API and creates the device.
    GraphicsConfig config = kavrin::renderer::get_graphics_config();
    map_graphics_config(config, app->userConfig);
    app->userConfig.developerMode = developerMode;
    app->emulatorConfig.postBlendNoiseNegative = true;
    app->enhancementConfig.f3dexForceBranch = true;
    app->enhancementConfig.texturesScaleLOD = true;
    switch (config.api_option) {
    case kavrin::renderer::GraphicsApi::Auto:
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
        break;
    case kavrin::renderer::GraphicsApi::D3D12:
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::D3D12;
        break;
    case kavrin::renderer::GraphicsApi::Vulkan:
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        break;
    case kavrin::renderer::GraphicsApi::Metal:
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
        break;
    }

    Application::SetupResult result = app->setup(window.thread_id);
    // Codes outside 0 to 4 have no meaning for the runtime, so they end the process.
    if (int32_t(result) < 0 || int32_t(result) > 4) {
        unhandled("Unhandled `Lumarc::Application::SetupResult` ?\n");
    }
    setupResult = int32_t(result);
    // Read before the application may be destroyed below, so that the API can be reported after a
    // failed setup too.
    chosenAPI = runtimeApi(app->chosenAPI);
    if (result != Application::SetupResult::Success) {
        // A null application is how valid() reports the failure; nothing is thrown.
        app.reset();
        return;
    }
    app->setFullScreen(fullscreen(config));
    const quarn::RenderDeviceCapabilities& capabilities = app->device->getCapabilities();
    samplePositionsSupported = capabilities.sampleLocations;
    highPrecisionFbEnabled = app->shaderLibrary->usesHDR;
    // Colour and depth targets are used together, so only sample counts supported by both formats
    // count.
    maxMsaa = max_msaa_level(app->device->getSampleCountsSupported(quarn::RenderFormat::R8G8B8A8_UNORM) &
                                 app->device->getSampleCountsSupported(quarn::RenderFormat::D32_FLOAT),
                             capabilities.sampleLocations);
}

LumarcContext::~LumarcContext() = default;

bool LumarcContext::valid() {
    return app != nullptr;
}

int LumarcContext::get_setup_result() {
    return setupResult;
}

int LumarcContext::get_chosen_api() {
    return chosenAPI;
}

// Returns false, and touches nothing, when no compared option differs. Window mode and
// multisampling have costly side effects, so each is applied only when its own option changed.
bool LumarcContext::update_config(const GraphicsConfig& oldConfig, const GraphicsConfig& newConfig) {
    if (sameOptions(oldConfig, newConfig)) {
        return false;
    }
    if (oldConfig.wm_option != newConfig.wm_option) {
        app->setFullScreen(fullscreen(newConfig));
    }
    map_graphics_config(newConfig, app->userConfig);
    app->updateUserConfig(true);
    // Comes after the new configuration is in place, because the pipelines are rebuilt for the
    // sample count it holds.
    if (oldConfig.msaa_option != newConfig.msaa_option) {
        app->updateMultisampling();
    }
    return true;
}

void LumarcContext::enable_instant_present() {
    app->enhancementConfig.presentationMode =
        Lumarc::EnhancementConfiguration::PresentationMode::PresentEarly;
    app->updateEnhancementConfig();
}

// Having no list differs from having an empty one: with no queued action nothing is reloaded,
// whereas disabling the last pack yields an empty list that must still be loaded to take effect.
void LumarcContext::apply_texture_pack_actions() {
    std::optional<std::vector<Lumarc::ReplacementDirectory>> directories =
        take_texture_pack_actions(enabledTexturePacks, secondaryDisabledTexturePacks);
    if (!directories) {
        return;
    }
    app->loadTexturePacks(*directories);
}

void LumarcContext::send_dl(const OSTask* task) {
    // KSEG0 addresses become physical ones.
    constexpr uint32_t physicalMask = 0x3FFFFFF;
    // Pack changes are applied between tasks, before this one is interpreted, so they wait until
    // the game next submits a display list.
    apply_texture_pack_actions();
    app->state->rsp->reset();
    // The mask keeps the low 26 bits, so 0x80123456 becomes 0x00123456. The microcode is loaded
    // after the reset and before the display list that depends on it.
    app->interpreter->loadUCode(task->ucode & physicalMask, task->ucode_data & physicalMask, true);
    app->processDisplayLists(app->core.rdram, task->data_ptr & physicalMask, 0, true);
}

void LumarcContext::update_screen() {
    app->updateScreen();
}

void LumarcContext::shutdown() {
    // Allows shutdown after a failed setup, when there is no application to end.
    if (app != nullptr) {
        app->end();
    }
}

int LumarcContext::get_display_framerate() {
    std::lock_guard lock(app->sharedResources->configurationMutex);
    return int(app->sharedResources->displayRefreshRate);
}

// In window-scaled mode the result changes as the window is resized, so callers should not keep
// it.
float LumarcContext::get_resolution_scale() {
    uint32_t height = 0;
    {
        std::lock_guard lock(app->sharedResources->configurationMutex);
        height = app->sharedResources->swapChainHeight;
    }
    return resolution_scale(app->userConfig, height);
}

// Returns a context even when setup failed, so the caller has to check valid(). The GBI database
// is left at the constructor's default.
std::unique_ptr<kavrin::renderer::RendererContext>
create_render_context(uint8_t* rdram, zorvek::WindowHandle window, bool developerMode) {
    return std::make_unique<LumarcContext>(rdram, window, developerMode);
}

// Gives the level from max_msaa_level, not a sample count: 3 stands for 8x.
int lumarc_max_msaa() {
    return maxMsaa;
}

bool lumarc_sample_positions_supported() {
    return samplePositionsSupported;
}

bool lumarc_high_precision_fb_enabled() {
    return highPrecisionFbEnabled;
}

} // namespace merva64::renderer
