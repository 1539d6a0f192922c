// The host functions that the program's patch code calls at fixed guest addresses (and that mods
// import by name): settings, input, window, time, math, overlays and the debug mailboxes.
//
// All of them have the translated-code signature and run on game threads. Integer arguments come
// from a0..a3, single-precision ones from f12 and f14; results go to v0 (v1) or f0. Lengths that
// patch code passes are clamped to guest memory.
#pragma once

#include "zorvek/context.hpp"

#include <cstdint>
#include <span>
#include <string_view>

void zorvek_puts(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_gyro_deltas(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_mouse_deltas(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_target_aspect_ratio(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_target_framerate(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_targeting_mode(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_bgm_volume(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_sfx_volume(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_voice_volume(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_low_health_beeps_enabled(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_film_grain_enabled(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_radio_comm_box_mode(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_invert_y_axis_mode(uint8_t* rdram, zorvek_context* ctx);
// Exported for mods; they report nothing and leave v0 as it was.
void zorvek_get_inverted_axes(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_analog_inverted_axes(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_camera_inputs(uint8_t* rdram, zorvek_context* ctx);
void zorvek_set_right_analog_suppressed(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_time_us(uint8_t* rdram, zorvek_context* ctx);
void zorvek_load_overlays(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_high_precision_fb_enabled(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_resolution_scale(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_window_size(uint8_t* rdram, zorvek_context* ctx);
void zorvek_sqrtf(uint8_t* rdram, zorvek_context* ctx);
void zorvek_powf(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_pending_warp(uint8_t* rdram, zorvek_context* ctx);
void zorvek_get_pending_set_time(uint8_t* rdram, zorvek_context* ctx);
// Called by translated game code in place of the console library's 64-bit arithmetic shift.
void zorvek_ll_rshift(uint8_t* rdram, zorvek_context* ctx);
// Does nothing; several fixed addresses lead to it.
void zorvek_empty_function(uint8_t* rdram, zorvek_context* ctx);

namespace zorvek {

// The camera stick with a radial dead zone of 0.05, the rest rescaled to the full range.
void apply_camera_dead_zone(float& x, float& y);

// Whether the renderer draws with high-precision colour framebuffers; set by the renderer after
// its set-up.
void set_high_precision_fb_enabled(bool enabled);

} // namespace zorvek

namespace merva64 {

// The debug menu's warp destinations: areas of scenes, each scene with its named entrances, whose
// index is what a warp carries. Views of constant data (debug_warp_table.hpp holds the program's).
struct WarpScene {
    uint16_t scene_id;
    std::string_view name;
    std::span<const std::string_view> entrances;
};
struct WarpArea {
    std::string_view name;
    std::span<const WarpScene> scenes;
};

// The table that set_pending_warp indexes, kept alive by whoever sets it.
void set_warp_table(std::span<const WarpArea> areas);
// Puts a warp to the scene at [area][scene] with the entrance into the mailbox that patch code
// takes. Indices outside the table, and entrances from 16 on, which the request's four bits cannot
// carry, are refused with a warning. UI thread.
void set_pending_warp(int area_index, int scene_index, int entrance_index);
// Puts a time change into the mailbox that patch code takes. UI thread.
void set_pending_time(uint8_t day, uint8_t hour, uint8_t minute);

inline constexpr uint16_t no_pending_warp = 0xFFFF;
inline constexpr uint32_t no_pending_time = 0xFFFF;

} // namespace merva64
