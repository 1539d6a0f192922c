// Stand-in for the OS layer's graphics settings record until the OS layer provides it: the same
// type names, fields and accessors, so that switching to the real header is a change of include
// path only.
#pragma once

#include <cstdint>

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
};

void set_graphics_config(const GraphicsConfig& config);
GraphicsConfig get_graphics_config();

} // namespace kavrin::renderer

namespace kavrin {

// The frame rate to run at for a game rate of `original`, as the refresh-rate option says.
int get_target_framerate(int original);
int get_display_refresh_rate();
float get_resolution_scale();
// Nanoseconds since the runtime started.
uint64_t time_since_start();

} // namespace kavrin
