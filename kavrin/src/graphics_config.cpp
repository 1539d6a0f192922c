/*
 * Keeps the current graphics settings behind a mutex and answers questions about the renderer from
 * any thread. A settings writer stores a whole config, then queues an action without settings in
 * it, so whoever handles that action reads them back through get_graphics_config. What the
 * renderer reports sits in separate atomics, each loaded by itself, so two getters called in a row
 * need not describe the same moment.
 */
#include "kavrin/renderer/graphics_config.hpp"

#include "fatal.hpp"
#include "graphics_internal.hpp"
#include "kavrin/callbacks.hpp"
#include "kavrin/graphics.hpp"
#include "kavrin/renderer/renderer_context.hpp"

#include <mutex>

namespace kavrin {

namespace renderer {
namespace {

std::mutex config_mutex;
GraphicsConfig current_config;

} // namespace

// Compares field by field, so a field added to GraphicsConfig has to be added here too, or a
// change to it alone would count as no change.
bool GraphicsConfig::same_settings(const GraphicsConfig& other) const {
    return developer_mode == other.developer_mode && res_option == other.res_option &&
           wm_option == other.wm_option && hr_option == other.hr_option && api_option == other.api_option &&
           ar_option == other.ar_option && msaa_option == other.msaa_option && rr_option == other.rr_option &&
           hpfb_option == other.hpfb_option && rr_manual_value == other.rr_manual_value &&
           ds_option == other.ds_option;
}

void set_graphics_config(const GraphicsConfig& config) {
    {
        std::lock_guard lock{config_mutex};
        current_config = config; // the fields only; the record stays a GraphicsConfig
    }
    // Pushed after the store, so the new settings are already readable when the action is taken,
    // and outside the lock, so config_mutex is not held while the queue takes its own. Two quick
    // calls queue two actions, and both may find the second config.
    push_graphics_action(UpdateConfigAction{});
}

GraphicsConfig get_graphics_config() {
    std::lock_guard lock{config_mutex};
    return current_config;
}

std::string get_graphics_api_name(GraphicsApi api) {
    if (auto callback = renderer_callbacks().get_graphics_api_name) {
        return callback(api);
    }
    switch (api) {
    case GraphicsApi::Auto:
        return "Auto";
    case GraphicsApi::D3D12:
        return "D3D12";
    case GraphicsApi::Vulkan:
        return "Vulkan";
    case GraphicsApi::Metal:
        return "Metal";
    }
    // Reached by a value outside the enum, which is possible because setup_error_message casts a
    // plain int.
    return "[Unknown graphics API]";
}

std::unique_ptr<RendererContext> create_render_context(uint8_t* rdram, zorvek::WindowHandle window,
                                                       bool developer_mode) {
    auto callback = renderer_callbacks().create_render_context;
    if (callback == nullptr) {
        KAVRIN_FATAL("[Error] The mandatory render callback `create_render_context` was not registered");
    }
    return callback(rdram, window, developer_mode);
}

} // namespace renderer

KeptRendererValues& kept_renderer_values() {
    static KeptRendererValues values;
    return values;
}

int get_target_framerate(int original) {
    // One copy keeps the option and its manual value from the same update. With an original of 30,
    // Display on a 144 Hz screen gives 144, Manual set to 90 gives 90 unclamped, and other options
    // give 30.
    renderer::GraphicsConfig config = renderer::get_graphics_config();
    switch (config.rr_option) {
    case renderer::RefreshRate::Display:
        return get_display_refresh_rate();
    case renderer::RefreshRate::Manual:
        return config.rr_manual_value;
    default:
        return original;
    }
}

int get_display_refresh_rate() {
    return kept_renderer_values().display_refresh_rate.load();
}

float get_resolution_scale() {
    return kept_renderer_values().resolution_scale.load();
}

int renderer_setup_result() {
    return kept_renderer_values().setup_result.load();
}

int chosen_graphics_api() {
    return kept_renderer_values().chosen_api.load();
}

std::string setup_error_message(int setup_result, int chosen_api) {
    constexpr const char* update_drivers = "\nPlease make sure your GPU drivers and your OS are up to date.";
    std::string api = renderer::get_graphics_api_name(static_cast<renderer::GraphicsApi>(chosen_api));
    std::string text;
    switch (static_cast<renderer::SetupResult>(setup_result)) {
    case renderer::SetupResult::dynamic_library_error:
        text = "Failed to load dynamic libraries. Make sure the DLLs are next to the zorvek executable.";
        break;
    case renderer::SetupResult::graphics_api_not_supported:
        text = api + " is not supported on this platform. Please select a different graphics API.";
        break;
    case renderer::SetupResult::graphics_api_init_error:
        text = "Unable to initialize " + api + "." + update_drivers;
        break;
    case renderer::SetupResult::graphics_device_not_found:
        text = std::string("Unable to find compatible graphics device.") + update_drivers;
        break;
    default:
        // An empty string means there is no text for this result; start_graphics_threads then
        // shows no message box.
        return {};
    }
    return "An error has been encountered on startup: " + text;
}

} // namespace kavrin
