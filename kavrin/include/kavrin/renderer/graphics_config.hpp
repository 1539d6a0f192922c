// The graphics settings the shell stores and the menus change, and the values the graphics thread
// keeps for other threads. One current record, guarded by a mutex; setting it queues an update that
// the graphics thread hands to the renderer in the order of the actions queued before it.
#pragma once

#include "kavrin/time.hpp"

#include <cstdint>
#include <string>

namespace kavrin::renderer {

enum class Resolution : int32_t { Original, Original2x, Auto };
enum class WindowMode : int32_t { Windowed, Fullscreen };
enum class HUDRatioMode : int32_t { Original, Clamp16x9, Full };
enum class GraphicsApi : int32_t { Auto, D3D12, Vulkan, Metal };
enum class AspectRatio : int32_t { Original, Expand, Manual };
enum class Antialiasing : int32_t { None, MSAA2X, MSAA4X, MSAA8X };
enum class RefreshRate : int32_t { Original, Display, Manual };
enum class HighPrecisionFramebuffer : int32_t { Auto, On, Off };

class GraphicsConfig {
public:
    virtual ~GraphicsConfig() = default;

    bool developer_mode = false;
    Resolution res_option{};
    WindowMode wm_option{};
    HUDRatioMode hr_option{};
    GraphicsApi api_option{};
    AspectRatio ar_option{};
    Antialiasing msaa_option{};
    RefreshRate rr_option{};
    HighPrecisionFramebuffer hpfb_option{};
    int rr_manual_value = 0;
    int ds_option = 0;

    // All eleven fields equal.
    bool same_settings(const GraphicsConfig& other) const;
};

// Copies the fields into the current record and queues an update for the graphics thread. Any thread.
void set_graphics_config(const GraphicsConfig& config);
// A copy of the current record. Any thread.
GraphicsConfig get_graphics_config();

// The shell's name for the API when it gave one, else "Auto", "D3D12", "Vulkan", "Metal" or
// "[Unknown graphics API]".
std::string get_graphics_api_name(GraphicsApi api);

} // namespace kavrin::renderer

namespace kavrin {

// The frame rate to run at for a game rate of `original`: the display's with the Display option,
// the manual value with Manual, else `original`. Any thread.
int get_target_framerate(int original);
// What the renderer measured at its last screen update: 60 and 1.0 before the first. Any thread.
int get_display_refresh_rate();
float get_resolution_scale();

} // namespace kavrin
