/*
 * Calls the functions the guest program reaches on the host as translated guest code would:
 * arguments go into the registers of a context, the function gets guest memory and that context,
 * and results are read from v0, v1, f0 or guest memory. Warp and time requests, game options and
 * the graphics configuration live outside the fixture, so a test sets what it depends on before it
 * calls. Warp and time requests work as one-place mailboxes: the setter fills the place, and the
 * getter hands the value over once and then reports 0xFFFF for empty.
 */
#include "zorvek/game/debug_warp_table.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/host_functions.hpp"
#include "zorvek/guest_memory.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <span>
#include <string_view>

namespace zorvek {
namespace {

using kavrin::renderer::AspectRatio;
using kavrin::renderer::GraphicsConfig;
using kavrin::renderer::RefreshRate;

// googletest builds a new fixture for each test, so registers start fresh every time, while the
// static guest memory keeps whatever earlier tests wrote. Tests that read guest memory therefore
// use their own addresses and write a known value first where a stale one could hide a failure.
class HostFunctions : public ::testing::Test {
protected:
    HostFunctions() { init_context(ctx_); }

    // The register holds the raw bits of the float. A plain assignment would convert 2.25 to the
    // integer 2, so bit_cast is needed here and in the readers below.
    void set_f12(float value) { fpr_u32(ctx_, 12) = std::bit_cast<uint32_t>(value); }
    void set_f14(float value) { fpr_u32(ctx_, 14) = std::bit_cast<uint32_t>(value); }
    float f0() { return std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx_, 0))); }
    float guest_float(uint32_t address) {
        return std::bit_cast<float>(load_u32(rdram(), sign_extend(address)));
    }
    uint8_t* rdram() { return memory_.rdram(); }
    void call(zorvek_func* func) { func(rdram(), &ctx_); }
    // r2 is not cleared before the call, so a function that writes nothing yields the register's
    // old value. Tests that must tell 0 from "not written" put a marker into r2 first.
    uint64_t v0_of(zorvek_func* func) {
        call(func);
        return ctx_.r2;
    }
    // Each call starts from a newly constructed configuration and installs it whole, so options
    // set by an earlier call do not carry over unless the callback sets them again.
    template <typename Change>
    static void set_graphics(Change change) {
        GraphicsConfig config;
        change(config);
        kavrin::renderer::set_graphics_config(config);
    }

    // Static, so all tests of the fixture share one guest memory instead of setting it up again
    // for each test.
    static GuestMemory memory_;
    zorvek_context ctx_;
};

GuestMemory HostFunctions::memory_;

// Entrance names of a scene: as many as a test needs.
const std::string_view gates[20] = {};

TEST_F(HostFunctions, PendingWarpIsTakenOnce) {
    const merva64::WarpScene lowlands[] = {{0x07, "Base", {}}, {0x12, "Hangar", std::span(gates, 4)}};
    const merva64::WarpArea areas[] = {{"Lowlands", lowlands}};
    merva64::set_warp_table(areas);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0xFFFFu);
    // A request packs the scene's number into the high byte and the entrance into the four bits
    // below it: scene index 1 is number 0x12, so entrance 3 gives 0x12 << 8 | 3 << 4 = 0x1230.
    // Entrance 3 is also the last of Hangar's four.
    merva64::set_pending_warp(0, 1, 3);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0x1230u);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0xFFFFu);
}

// A scene's entrances are checked as its area and scene are, and an entrance a request's four bits
// cannot carry is refused rather than sent as another entrance.
TEST_F(HostFunctions, WarpIndicesOutsideTheTableAreRefused) {
    const merva64::WarpScene lowlands[] = {{0x07, "Base", std::span(gates, 2)},
                                           {0x08, "Yard", std::span(gates, 20)}};
    const merva64::WarpArea areas[] = {{"Lowlands", lowlands}, {"Empty", {}}};
    merva64::set_warp_table(areas);
    // Both ends of each index are tried. Area 1 exists but has no scenes, so even its scene 0 is
    // refused. Base has two entrances, so 2 is the first one too many. Yard does have entrances 16
    // and 19, and only the four-bit limit rules them out.
    const std::array<int, 3> refused[] = {{-1, 0, 0}, {2, 0, 0}, {0, 2, 0},  {0, -1, 0}, {1, 0, 0},
                                          {0, 0, -1}, {0, 0, 2}, {0, 1, 16}, {0, 1, 19}};
    for (auto [area, scene, entrance] : refused) {
        merva64::set_pending_warp(area, scene, entrance);
        EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0xFFFFu) << area << " " << scene << " " << entrance;
    }
    // 15 is the largest entrance four bits hold: 0x08 << 8 | 15 << 4 = 0x08F0. It also shows that
    // the refusals above left the mailbox usable.
    merva64::set_pending_warp(0, 1, 15);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0x08F0u);
}

// Area 8's first scene has 17 entrances: its last would ask for the same warp as its first, so it
// is refused.
TEST_F(HostFunctions, TheDebugWarpTableGivesTheGamesWarpRequests) {
    merva64::set_warp_table(merva64::debug_warp_table);
    struct Case {
        int area, scene, entrance;
        uint64_t request;
    };
    // The first three columns are indices into the table, not scene numbers: area 0, scene 19 is
    // number 0xDA. In area 0, scene 0, entrance 1 is accepted and 2 is refused, so that scene has
    // exactly two entrances.
    const Case cases[] = {
        {0, 0, 1, 0x0010},  {0, 19, 1, 0xDA10}, {8, 0, 16, 0xFFFF}, {8, 0, 0, 0x1400},
        {8, 0, 15, 0x14F0}, {4, 16, 0, 0xBA00}, {0, 0, 2, 0xFFFF},
    };
    for (const Case& c : cases) {
        merva64::set_pending_warp(c.area, c.scene, c.entrance);
        EXPECT_EQ(v0_of(zorvek_get_pending_warp), c.request) << c.area << " " << c.scene << " " << c.entrance;
    }
    // A second request before the take replaces the first.
    merva64::set_pending_warp(0, 0, 1);
    merva64::set_pending_warp(0, 19, 1);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0xDA10u);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0xFFFFu);
    // Beyond the last area and the last scene of area 5.
    merva64::set_pending_warp(9, 0, 0);
    merva64::set_pending_warp(5, 2, 0);
    EXPECT_EQ(v0_of(zorvek_get_pending_warp), 0xFFFFu);
}

// The three values take one byte each, the first one highest: 1, 12, 0 becomes 0x01 << 16 | 0x0C
// << 8 | 0 = 0x010C00. Three bytes of 0xFF give 0xFFFFFF, which still differs from the empty value
// 0xFFFF.
TEST_F(HostFunctions, PendingTimeIsTakenOnce) {
    EXPECT_EQ(v0_of(zorvek_get_pending_set_time), 0xFFFFu);
    merva64::set_pending_time(1, 12, 0);
    EXPECT_EQ(v0_of(zorvek_get_pending_set_time), 0x010C00u);
    merva64::set_pending_time(0xFF, 0xFF, 0xFF);
    EXPECT_EQ(v0_of(zorvek_get_pending_set_time), 0xFFFFFFu);
    EXPECT_EQ(v0_of(zorvek_get_pending_set_time), 0xFFFFu);
}

TEST_F(HostFunctions, OptionFlagsFollowTheGameOptions) {
    struct Case {
        zorvek_func* func;
        void (*set)();
        uint64_t expected;
    };
    for (const Case& c : {
             Case{zorvek_get_film_grain_enabled, [] { set_film_grain_mode(merva64::FilmGrainMode::On); }, 1},
             Case{zorvek_get_film_grain_enabled, [] { set_film_grain_mode(merva64::FilmGrainMode::Off); }, 0},
             Case{zorvek_get_radio_comm_box_mode,
                  [] { set_radio_comm_box_mode(merva64::RadioBoxMode::Original); }, 0},
             Case{zorvek_get_radio_comm_box_mode,
                  [] { set_radio_comm_box_mode(merva64::RadioBoxMode::Expand); }, 1},
             Case{zorvek_get_invert_y_axis_mode, [] { set_invert_y_axis_mode(merva64::AimInvertMode::On); },
                  1},
             Case{zorvek_get_invert_y_axis_mode, [] { set_invert_y_axis_mode(merva64::AimInvertMode::Off); },
                  0},
             Case{zorvek_get_targeting_mode, [] { set_targeting_mode(merva64::TargetingMode::Hold); }, 1},
             Case{zorvek_get_low_health_beeps_enabled, [] { set_low_health_beeps_enabled(false); }, 0},
             Case{zorvek_get_low_health_beeps_enabled, [] { set_low_health_beeps_enabled(true); }, 1},
         }) {
        c.set();
        // The marker makes sure that an expected 0 was written by the getter and is not left over
        // from the case before.
        ctx_.r2 = 0xDEAD;
        call(c.func);
        EXPECT_EQ(ctx_.r2, c.expected);
    }
    // Volumes are set in percent and reach the guest in f0 as a fraction, so 40 becomes 0.4. The
    // two ends, 0 and 100, are covered as well.
    set_bgm_volume(40);
    set_sfx_volume(100);
    set_voice_volume(0);
    call(zorvek_get_bgm_volume);
    EXPECT_FLOAT_EQ(f0(), 0.4f);
    call(zorvek_get_sfx_volume);
    EXPECT_FLOAT_EQ(f0(), 1.0f);
    call(zorvek_get_voice_volume);
    EXPECT_FLOAT_EQ(f0(), 0.0f);
}

// These functions must not touch v0: the guest goes on with the value that was in the register
// before the call.
TEST_F(HostFunctions, UnsettledAxisQueriesLeaveV0) {
    ctx_.r2 = 0x1234;
    call(zorvek_get_inverted_axes);
    call(zorvek_get_analog_inverted_axes);
    call(zorvek_empty_function);
    EXPECT_EQ(ctx_.r2, 0x1234u);
}

TEST_F(HostFunctions, TargetFramerateClampsTheDivisor) {
    set_graphics([](GraphicsConfig& config) { config.rr_option = RefreshRate::Original; });
    // With the original rate the result is 60 divided by the divisor in r4. Zero cannot be divided
    // by, and 0xFFFFFFFF is -1 as a signed number; both count as divisor 1 and give 60.
    for (auto [divisor, expected] :
         {std::pair{1u, 60u}, {2u, 30u}, {3u, 20u}, {0u, 60u}, {0xFFFFFFFFu, 60u}}) {
        ctx_.r4 = sign_extend(divisor);
        call(zorvek_get_target_framerate);
        EXPECT_EQ(ctx_.r2, expected) << divisor;
    }
    set_graphics([](GraphicsConfig& config) {
        config.rr_option = RefreshRate::Manual;
        config.rr_manual_value = 144;
    });
    // A manual rate is returned as it is: divisor 2 does not halve 144.
    ctx_.r4 = 2;
    call(zorvek_get_target_framerate);
    EXPECT_EQ(ctx_.r2, 144u);
}

TEST_F(HostFunctions, AspectRatioWithoutAWindowKeepsTheGamesRatio) {
    set_graphics([](GraphicsConfig& config) { config.ar_option = AspectRatio::Expand; });
    set_f12(4.0f / 3.0f);
    call(zorvek_get_target_aspect_ratio);
    EXPECT_FLOAT_EQ(f0(), 4.0f / 3.0f);
}

TEST_F(HostFunctions, CameraDeadZoneIsRadialAndRescaled) {
    struct Case {
        float x, y, expected_x, expected_y;
    };
    // The zone's radius is 0.05 and the rest is stretched to the full range: 0.525 becomes (0.525
    // - 0.05) / 0.95 = 0.5. The length of the stick vector counts, not each axis: (0.03, 0.03) has
    // length 0.042 and drops to zero, while (0.6, 0.8) has length 1 and stays unchanged.
    for (const Case& c : {Case{0.03f, 0.03f, 0, 0}, Case{1, 0, 1, 0}, Case{0, -1, 0, -1},
                          Case{0.04f, 0, 0, 0}, Case{0.525f, 0, 0.5f, 0}, Case{0.6f, 0.8f, 0.6f, 0.8f}}) {
        float x = c.x;
        float y = c.y;
        apply_camera_dead_zone(x, y);
        EXPECT_NEAR(x, c.expected_x, 1e-6) << c.x << "," << c.y;
        EXPECT_NEAR(y, c.expected_y, 1e-6) << c.x << "," << c.y;
    }
    ctx_.r4 = sign_extend(0x80100000);
    ctx_.r5 = sign_extend(0x80100004);
    // All bits set is a NaN as a float and equals nothing, so the check for 0 passes only if the
    // function stored its result.
    store_u32(rdram(), ctx_.r4, 0xFFFFFFFF);
    call(zorvek_get_camera_inputs);
    EXPECT_EQ(guest_float(0x80100000), 0.0f);
    EXPECT_EQ(guest_float(0x80100004), 0.0f);
}

TEST_F(HostFunctions, MathAndShift) {
    set_f12(2.25f);
    call(zorvek_sqrtf);
    EXPECT_EQ(f0(), 1.5f);
    set_f12(-1.0f);
    call(zorvek_sqrtf);
    EXPECT_TRUE(std::isnan(f0()));
    set_f12(2.0f);
    set_f14(10.0f);
    call(zorvek_powf);
    EXPECT_EQ(f0(), 1024.0f);

    struct Case {
        uint64_t value;
        uint32_t shift;
        uint64_t expected;
    };
    // The value arrives as two words, high in r4 and low in r5, and the result leaves in r2 and r3
    // the same way. The shift is arithmetic and uses the count modulo 64, so 68 acts like 4. A
    // count of 36 also moves bits from the high word into the low one: nine hex digits drop out
    // and 0x123456 remains.
    for (const Case& c :
         {Case{0x8000000000000000, 4, 0xF800000000000000}, Case{0x8000000000000000, 68, 0xF800000000000000},
          Case{0x0123456789ABCDEF, 0, 0x0123456789ABCDEF}, Case{0x0123456789ABCDEF, 36, 0x0000000000123456},
          Case{0xFFFFFFFF00000000, 63, 0xFFFFFFFFFFFFFFFF}}) {
        // Guest registers are 64 bits wide and hold 32-bit values sign-extended, so each half is
        // extended on its own, both going in and in the expected results.
        ctx_.r4 = sign_extend(static_cast<uint32_t>(c.value >> 32));
        ctx_.r5 = sign_extend(static_cast<uint32_t>(c.value));
        ctx_.r7 = c.shift;
        call(zorvek_ll_rshift);
        EXPECT_EQ(ctx_.r2, sign_extend(static_cast<uint32_t>(c.expected >> 32))) << c.shift;
        EXPECT_EQ(ctx_.r3, sign_extend(static_cast<uint32_t>(c.expected))) << c.shift;
    }
}

TEST_F(HostFunctions, PutsWritesTheGuestBytesAndStopsAtTheEndOfMemory) {
    const char text[] = "Hello";
    // Only the five letters are copied, without the terminating zero, so the length in r5 has to
    // end the output.
    copy_to_guest(rdram(), sign_extend(0x80200000), reinterpret_cast<const uint8_t*>(text), 5);
    ::testing::internal::CaptureStdout();
    ctx_.r4 = sign_extend(0x80200000);
    ctx_.r5 = 5;
    ctx_.r2 = 77;
    call(zorvek_puts);
    // A length that runs past the end of guest memory stops there; outside memory nothing is read.
    copy_to_guest(rdram(), sign_extend(0x9FFFFFFE), reinterpret_cast<const uint8_t*>("ab"), 2);
    ctx_.r4 = sign_extend(0x9FFFFFFE);
    // In 32 bits, 0x9FFFFFFE + 0xFFFFFFFF wraps round to 0x9FFFFFFD, below the start. The limit
    // has to hold despite that, leaving just the two bytes before 0xA0000000. The next call keeps
    // this length.
    ctx_.r5 = 0xFFFFFFFF;
    call(zorvek_puts);
    ctx_.r4 = sign_extend(0xA0000000);
    call(zorvek_puts);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Helloab");
    EXPECT_EQ(ctx_.r2, 77u);
}

TEST_F(HostFunctions, WindowSizeAndTimeWithoutAWindow) {
    ctx_.r4 = sign_extend(0x80300000);
    ctx_.r5 = sign_extend(0x80300004);
    // A non-zero start value shows that the width of 0 is really stored when there is no window.
    store_u32(rdram(), ctx_.r4, 5);
    call(zorvek_get_window_size);
    EXPECT_EQ(load_u32(rdram(), ctx_.r4), 0u);
    EXPECT_EQ(load_u32(rdram(), ctx_.r5), 0u);
    call(zorvek_get_time_us);
    uint64_t first = ctx_.r2;
    call(zorvek_get_time_us);
    // Two calls may fall within the same microsecond, so equal times are accepted; the clock just
    // must not run backwards.
    EXPECT_GE(ctx_.r2, first);
}

} // namespace
} // namespace zorvek
