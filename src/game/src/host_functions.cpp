/*
 * Functions that translated game code calls to reach the host. Arguments come from the guest's
 * registers or are read through guest addresses, and results go back into registers or guest
 * memory. Options, window size and input are fetched at the time of the call. Warp and time
 * requests run the other way: the host leaves them in atomics and the guest collects them by
 * polling.
 */
#include "zorvek/game/host_functions.hpp"

#include "kavrin/renderer/graphics_config.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/input_state.hpp"
#include "zorvek/game/window.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>

namespace {

using namespace zorvek;

// Holds one request, or the marker value when none is waiting.
std::atomic<uint16_t> pending_warp{merva64::no_pending_warp};
std::atomic<uint32_t> pending_time{merva64::no_pending_time};
std::atomic<bool> high_precision_fb{false};
// Only a view: the areas given to set_warp_table must outlive its use.
std::span<const merva64::WarpArea> warp_table;

// Reinterprets the register's bits as a float; a numeric conversion would change the value. The
// guest passes its first two float arguments in registers 12 and 14.
float arg_f32(zorvek_context* ctx, unsigned n) {
    return std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(*ctx, n)));
}

void return_f32(zorvek_context* ctx, float value) {
    fpr_u32(*ctx, 0) = std::bit_cast<uint32_t>(value);
}

// Relies on the argument registers lying one after another in the context from r4. Guest addresses
// such as 0x80000400 have the top bit set, so they are sign-extended to the 64-bit form.
gpr arg_address(zorvek_context* ctx, unsigned n) {
    return sign_extend(static_cast<uint32_t>((&ctx->r4)[n]));
}

void store_f32(uint8_t* rdram, gpr address, float value) {
    store_u32(rdram, address, std::bit_cast<uint32_t>(value));
}

// Calls the reader with two host floats and stores them at the guest pointers in a0 and a1.
template <typename Read>
void store_float_pair(uint8_t* rdram, zorvek_context* ctx, Read read) {
    // Start at zero, so the guest gets defined values even if the reader writes nothing.
    float x = 0.0f;
    float y = 0.0f;
    read(&x, &y);
    store_f32(rdram, arg_address(ctx, 0), x);
    store_f32(rdram, arg_address(ctx, 1), y);
}

// A warning that patch code could repeat every frame is printed once.
void warn_once(std::atomic<bool>& warned, const char* text) {
    // The exchange lets just one of several racing threads print.
    if (!warned.exchange(true)) {
        std::printf("[Warn] %s\n", text);
    }
}

void return_flag(zorvek_context* ctx, bool value) {
    return_u32(*ctx, value ? 1 : 0);
}

} // namespace

void zorvek_puts(uint8_t* rdram, zorvek_context* ctx) {
    gpr address = arg_address(ctx, 0);
    // The length comes from the guest, so it is cut to the memory left after the address. The text
    // needs no terminator, and no line break is added.
    size_t length = std::min<size_t>(static_cast<uint32_t>(ctx->r5), rdram_bytes_from(address));
    for (size_t i = 0; i < length; ++i) {
        std::putchar(load_u8(rdram, address + i));
    }
}

void zorvek_get_gyro_deltas(uint8_t* rdram, zorvek_context* ctx) {
    store_float_pair(rdram, ctx, get_gyro_deltas);
}

void zorvek_get_mouse_deltas(uint8_t* rdram, zorvek_context* ctx) {
    store_float_pair(rdram, ctx, get_mouse_deltas);
}

// Returns the game's own ratio, passed in f12, unless the option is Expand. Then the wider of the
// two wins: a 1600 x 960 window gives 1.667 in place of 1.333, while a narrower window keeps the
// game's ratio.
void zorvek_get_target_aspect_ratio(uint8_t*, zorvek_context* ctx) {
    static std::atomic<bool> warned{false};
    float game_ratio = arg_f32(ctx, 12);
    float ratio = game_ratio;
    if (kavrin::renderer::get_graphics_config().ar_option == kavrin::renderer::AspectRatio::Expand) {
        int width = 0;
        int height = 0;
        get_window_size(width, height);
        if (height > 0) {
            ratio = std::max(game_ratio, static_cast<float>(width) / static_cast<float>(height));
        } else {
            warn_once(warned, "The window has no height; drawing with the game's aspect ratio");
        }
    }
    return_f32(ctx, ratio);
}

void zorvek_get_target_framerate(uint8_t*, zorvek_context* ctx) {
    static std::atomic<bool> warned{false};
    constexpr int original_rate = 60;
    int divisor = static_cast<int32_t>(ctx->r4);
    if (divisor < 1) {
        warn_once(warned, "A frame divisor below 1 was asked for; using 1");
        divisor = 1;
    }
    // The divisor turns the base rate into the game's current one: 2 gives 60 / 2 = 30, from which
    // the runtime derives the target. The check above keeps the division away from zero.
    return_u32(*ctx, static_cast<uint32_t>(kavrin::get_target_framerate(original_rate / divisor)));
}

void zorvek_get_targeting_mode(uint8_t*, zorvek_context* ctx) {
    return_u32(*ctx, static_cast<uint32_t>(get_targeting_mode()));
}

void zorvek_get_bgm_volume(uint8_t*, zorvek_context* ctx) {
    // The option is a percentage and the guest expects a share, so 50 becomes 0.5.
    return_f32(ctx, static_cast<float>(get_bgm_volume() / 100.0));
}

void zorvek_get_sfx_volume(uint8_t*, zorvek_context* ctx) {
    return_f32(ctx, static_cast<float>(get_sfx_volume() / 100.0));
}

void zorvek_get_voice_volume(uint8_t*, zorvek_context* ctx) {
    return_f32(ctx, static_cast<float>(get_voice_volume() / 100.0));
}

void zorvek_get_low_health_beeps_enabled(uint8_t*, zorvek_context* ctx) {
    return_flag(ctx, get_low_health_beeps_enabled());
}

void zorvek_get_film_grain_enabled(uint8_t*, zorvek_context* ctx) {
    return_flag(ctx, get_film_grain_mode() == merva64::FilmGrainMode::On);
}

void zorvek_get_radio_comm_box_mode(uint8_t*, zorvek_context* ctx) {
    return_flag(ctx, get_radio_comm_box_mode() == merva64::RadioBoxMode::Expand);
}

void zorvek_get_invert_y_axis_mode(uint8_t*, zorvek_context* ctx) {
    return_flag(ctx, get_invert_y_axis_mode() == merva64::AimInvertMode::On);
}

void zorvek_get_inverted_axes(uint8_t*, zorvek_context*) {}

void zorvek_get_analog_inverted_axes(uint8_t*, zorvek_context*) {}

// Two dead zones apply in turn: the user's on each axis, then a small fixed one on the stick's
// distance from the centre. The stick is read even while its bindings are suppressed.
void zorvek_get_camera_inputs(uint8_t* rdram, zorvek_context* ctx) {
    store_float_pair(rdram, ctx, [](float* x, float* y) {
        get_right_analog_inputs(x, y);
        apply_camera_dead_zone(*x, *y);
    });
}

void zorvek_set_right_analog_suppressed(uint8_t*, zorvek_context* ctx) {
    set_right_analog_suppressed(static_cast<uint32_t>(ctx->r4) != 0);
}

void zorvek_get_time_us(uint8_t*, zorvek_context* ctx) {
    // Only the low 32 bits are returned, so the value wraps around; the guest should compare times
    // by unsigned difference.
    return_u32(*ctx, static_cast<uint32_t>(kavrin::time_since_start() / 1000));
}

void zorvek_load_overlays(uint8_t*, zorvek_context* ctx) {
    overlays::load_overlays(static_cast<uint32_t>(ctx->r4), static_cast<uint32_t>(ctx->r5),
                            static_cast<uint32_t>(ctx->r6));
}

void zorvek_get_high_precision_fb_enabled(uint8_t*, zorvek_context* ctx) {
    return_flag(ctx, high_precision_fb.load(std::memory_order_relaxed));
}

void zorvek_get_resolution_scale(uint8_t*, zorvek_context* ctx) {
    return_f32(ctx, kavrin::get_resolution_scale());
}

void zorvek_get_window_size(uint8_t* rdram, zorvek_context* ctx) {
    int width = 0;
    int height = 0;
    get_window_size(width, height);
    // Stored as integers, not floats; both are 0 before the window exists.
    store_u32(rdram, arg_address(ctx, 0), static_cast<uint32_t>(width));
    store_u32(rdram, arg_address(ctx, 1), static_cast<uint32_t>(height));
}

void zorvek_sqrtf(uint8_t*, zorvek_context* ctx) {
    return_f32(ctx, std::sqrt(arg_f32(ctx, 12)));
}

void zorvek_powf(uint8_t*, zorvek_context* ctx) {
    return_f32(ctx, std::pow(arg_f32(ctx, 12), arg_f32(ctx, 14)));
}

void zorvek_get_pending_warp(uint8_t*, zorvek_context* ctx) {
    // Taking the request puts the marker back, so a warp is delivered once.
    ctx->r2 = pending_warp.exchange(merva64::no_pending_warp);
}

void zorvek_get_pending_set_time(uint8_t*, zorvek_context* ctx) {
    // Collected in the same way as a warp, in one step, so a request set meanwhile is not lost.
    return_u32(*ctx, pending_time.exchange(merva64::no_pending_time));
}

void zorvek_ll_rshift(uint8_t*, zorvek_context* ctx) {
    // The 64-bit value fills the first two argument registers and the count the next two, so its
    // low word is in r7. The value is signed to make the shift keep the sign: -8 by 1 gives -4.
    // The mask keeps the count below 64, where a C++ shift is defined.
    int64_t value = static_cast<int64_t>(arg_u64_pair(*ctx, 0));
    return_u64(*ctx, static_cast<uint64_t>(value >> (static_cast<uint32_t>(ctx->r7) & 63)));
}

void zorvek_empty_function(uint8_t*, zorvek_context*) {}

namespace zorvek {

// Works on the distance from the centre, so the direction is kept. A stick at (0.3, 0.4) has
// magnitude 0.5, is scaled to 0.45 / 0.95 = 0.474 and becomes about (0.284, 0.379).
void apply_camera_dead_zone(float& x, float& y) {
    constexpr float dead_zone = 0.05f;
    float magnitude = std::sqrt(x * x + y * y);
    // The early return also keeps a centred stick from dividing by zero below.
    if (magnitude < dead_zone) {
        x = 0.0f;
        y = 0.0f;
        return;
    }
    float scale = (magnitude - dead_zone) / (1.0f - dead_zone);
    x = x / magnitude * scale;
    y = y / magnitude * scale;
}

void set_high_precision_fb_enabled(bool enabled) {
    high_precision_fb.store(enabled, std::memory_order_relaxed);
}

} // namespace zorvek

namespace merva64 {

void set_warp_table(std::span<const WarpArea> areas) {
    warp_table = areas;
}

// Looks up the scene's id from the indices and leaves a request for the guest. Indices outside the
// table print a warning and leave an earlier request in place.
void set_pending_warp(int area_index, int scene_index, int entrance_index) {
    // A request carries the entrance in four bits: a larger one would warp to another entrance.
    constexpr int encodable_entrances = 16;
    const WarpScene* scene = nullptr;
    if (area_index >= 0 && static_cast<size_t>(area_index) < warp_table.size()) {
        const auto& scenes = warp_table[static_cast<size_t>(area_index)].scenes;
        if (scene_index >= 0 && static_cast<size_t>(scene_index) < scenes.size())
            scene = &scenes[static_cast<size_t>(scene_index)];
    }
    if (scene == nullptr || entrance_index < 0 ||
        static_cast<size_t>(entrance_index) >= scene->entrances.size() ||
        entrance_index >= encodable_entrances) {
        std::printf("[Warn] No warp destination at area %d, scene %d, entrance %d\n", area_index, scene_index,
                    entrance_index);
        return;
    }
    // The scene id sits in the high byte and the entrance in the four bits below it: scene id 3
    // with entrance 2 gives 0x0320. An uncollected request is replaced.
    pending_warp.exchange(static_cast<uint16_t>((scene->scene_id << 8) | (entrance_index << 4)));
}

void set_pending_time(uint8_t day, uint8_t hour, uint8_t minute) {
    // One byte per field, so day 1 at 6:30 is 0x0001061E. Packing them into one word means the
    // guest cannot see a mix of two requests.
    pending_time.exchange((uint32_t{day} << 16) | (uint32_t{hour} << 8) | minute);
}

} // namespace merva64
