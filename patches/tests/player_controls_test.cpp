// The six player-control and camera routines, translated, against the harness: the inverted-Y
// option as a metamorphic relation (On with stick Y = v writes exactly what Off with -v writes),
// and the routines' own numeric edge cases.
#include "display_list.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

// Runs six translated guest routines on a player record laid out in harness memory and checks the
// memory they write and the calls they make. The tests build a Controls fixture, directly or
// through run, override the fields their case depends on, then call a routine by name. The option
// tests compare two run results, which are copies that outlive their harnesses. The numeric tests
// keep the fixture and read a field or, through last, the arguments handed to approach. Overrides
// must follow construction, because the constructor fills the whole record.
constexpr uint32_t main_section = 1;
constexpr uint32_t invert_y = 0x8F0000E8, sine = 0x8F000038, cosine = 0x8F00003C;
constexpr uint32_t approach = 0x8009BC2C, eased_approach = 0x8009BD38;
constexpr uint32_t player = 0x80300000, controller = 0x80302000, buttons = 0x80302010;
constexpr uint32_t step_limit = 0x80177968;

struct Routine {
    const char* name;
};
const Routine routines[] = {
    {"patch_player_controls_80044868"}, {"patch_player_controls_80045678"},
    {"patch_player_controls_800ae4a4"}, {"patch_player_controls_800af07c"},
    {"patch_player_camera_801aa8e8"},   {"patch_player_controls_801aacf8"},
};

struct Controls {
    Harness h;
    // The player's fields a pattern of floats (so every flag word reads nonzero), the stick and the
    // option as given, the game's approach reaching its target, a linear transform, the host's sine
    // and cosine.
    Controls(bool on, int8_t stick_x, int8_t stick_y, bool scripted = true) {
        // The pattern repeats every 148 bytes and gives whole numbers from 1.0 to 37.0: offset
        // 0x78 is 120, so it holds 1 + 30 = 31.0. Tests that need another value must overwrite it.
        for (uint32_t offset = 0; offset < 0x4E0; offset += 4) {
            h.store_f32(player + offset, 1.0f + static_cast<float>(offset % 148) * 0.25f);
        }
        // Must come after the fill, which would otherwise leave a float's bits here. 3 is the
        // steering state; the corridor camera test uses 2 for not steering.
        h.store_u32(player + 0x1C8, 3);
        h.store_u32(0x80178280, player);
        h.store_u32(0x8017797C, controller);
        // The cast keeps the two's complement byte, so -37 is stored as 0xDB.
        h.store_u8(controller + 2, static_cast<uint8_t>(stick_x));
        h.store_u8(controller + 3, static_cast<uint8_t>(stick_y));
        h.store_u32(0x80177974, buttons);
        h.store_u32(0x8013BBC8, 0x80303000);
        h.store_f32(0x80177940, -100.0f);
        h.script(native_section, invert_y, [on](Harness&, zorvek_context& ctx) { ctx.r2 = on; });
        h.script(native_section, sine, [](Harness&, zorvek_context& ctx) {
            return_f32(ctx, std::sin(std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 12)))));
        });
        h.script(native_section, cosine, [](Harness&, zorvek_context& ctx) {
            return_f32(ctx, std::cos(std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 12)))));
        });
        // With scripted false the approach routines and the transforms get no behaviour from the
        // fixture; such tests mostly look at the arguments passed to approach.
        if (!scripted) {
            return;
        }
        // Writes the target's bits straight to the address and ignores the rate and step limit, so
        // a different target shows up as different memory after a single call.
        for (uint32_t routine : {approach, eased_approach}) {
            h.script(main_section, routine, [](Harness& h, zorvek_context& ctx) {
                h.store_u32(static_cast<uint32_t>(ctx.r4), static_cast<uint32_t>(ctx.r5));
            });
        }
        // All three inputs are loaded before the first store, so the result holds even if in and
        // out are the same address. For example (4, 8, 2) becomes (2.5, 5.5, -2). The mixing of
        // axes lets a change in one input reach several outputs.
        for (uint32_t routine : {0x80006A20u, 0x80006970u}) {
            h.script(main_section, routine, [](Harness& h, zorvek_context& ctx) {
                const uint32_t in = static_cast<uint32_t>(ctx.r5), out = static_cast<uint32_t>(ctx.r6);
                const float x = h.load_f32(in), y = h.load_f32(in + 4), z = h.load_f32(in + 8);
                h.store_f32(out, 0.5f * x + 0.25f * z);
                h.store_f32(out + 4, 0.75f * y - 0.125f * x);
                h.store_f32(out + 8, z - x);
            });
        }
    }
    void call(const char* name) { h.call(h.address_of(name), {player}); }
    // Scans the whole record without stopping, so of several approaches to the same field the
    // latest wins. The first argument is the field's address, the second the target, the third the
    // rate and the fourth the step limit, floats being carried as raw bits. With no match a
    // value-initialised Call comes back.
    Call last(uint32_t routine, uint32_t address) const {
        Call found{};
        for (const Call& call : h.calls_of(main_section, routine)) {
            if (call.a[0] == address) {
                found = call;
            }
        }
        return found;
    }
};

// The guest's first 10 MiB, where everything the routines write lies, and the calls made.
constexpr size_t compared = 0xA00000;
// Holds copies rather than references, because the harness is destroyed when run returns and the
// next run needs its own.
struct Outcome {
    std::vector<uint8_t> memory;
    std::vector<Call> calls;
    size_t option_reads;
};

// One routine run in its own harness (one lives at a time): `prepare` adjusts the fixture.
Outcome run(const char* routine, bool on, int8_t stick_x, int8_t stick_y,
            const std::function<void(Harness&)>& prepare = {}) {
    Controls controls(on, stick_x, stick_y);
    // A default-constructed std::function tests false, so callers may leave prepare out.
    if (prepare) {
        prepare(controls.h);
    }
    controls.call(routine);
    // The stick byte lies inside the compared range and would differ between v and -v by itself.
    // It is cleared only after the routine has read it and before memory is copied. Stick X needs
    // no clearing, since paired runs use the same X.
    controls.h.store_u8(controller + 3, 0); // the stick itself is what the two runs differ in
    return {std::vector<uint8_t>(controls.h.rdram(), controls.h.rdram() + compared), controls.h.calls(),
            controls.h.calls_of(native_section, invert_y).size()};
}

// Sizes are checked first because this form of std::equal reads b for as many elements as a has.
// The records are compared byte for byte, so float arguments must match exactly.
bool same_calls(const std::vector<Call>& a, const std::vector<Call>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const Call& x, const Call& y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// Each routine runs in two record setups with six stick values, an On and an Off run for each, 144
// runs in all.
TEST(PlayerControls, OnWithStickYWritesWhatOffWithMinusYWrites) {
    // -128 is left out because its negation, 128, does not fit int8_t and would turn back into
    // -128. At 0 both runs have the same stick, so even the sign of a written zero must agree.
    const int8_t values[] = {-127, -1, 0, 1, 100, 127};
    for (const Routine& routine : routines) {
        for (bool both_rolls : {false, true}) {
            const auto prepare = [both_rolls](Harness& h) {
                if (both_rolls) {
                    // Offset 0x16C keeps its pattern value here, 18.0; in the other branch it is
                    // 0x220 that stays nonzero.
                    h.store_u32(player + 0x220, 0);
                } else {
                    h.store_f32(player + 0x16C, 0.0f); // not both rolls: no stick read
                }
            };
            for (int8_t v : values) {
                const Outcome on = run(routine.name, true, -37, v, prepare);
                const Outcome off = run(routine.name, false, -37, static_cast<int8_t>(-v), prepare);
                const std::string what = std::string(routine.name) + " at " + std::to_string(v) +
                                         (both_rolls ? ", both rolls" : "");
                EXPECT_TRUE(on.memory == off.memory) << what;
                EXPECT_TRUE(same_calls(on.calls, off.calls)) << what;
                // Only 80045678 skips the stick when not in both rolls; the other five ask for the
                // option exactly once in either setup.
                const bool reads_stick =
                    std::string(routine.name) != "patch_player_controls_80045678" || both_rolls;
                EXPECT_EQ(on.option_reads, reads_stick ? 1u : 0u) << what;
            }
        }
    }
}

// The option changes the stick's Y only: the same Y under both settings differs, X never.
TEST(PlayerControls, TheOptionFlipsOnlyTheStickY) {
    const auto both_rolls = [](Harness& h) {
        h.store_u32(player + 0x220, 0);
        // The pattern would leave 22.0 here, above both limited targets of 80044868 (0 and -40),
        // and one step down gives 19.0 under either setting. From -20 the two settings step to -17
        // and -23.
        h.store_f32(player + 0x17C, -20.0f); // between the pitch targets of Y and -Y
    };
    for (const Routine& routine : routines) {
        EXPECT_FALSE(run(routine.name, true, 40, 90, both_rolls).memory ==
                     run(routine.name, false, 40, 90, both_rolls).memory)
            << routine.name;
        // Negating a Y of 0 changes nothing, so any difference here would come from the option
        // touching X, which is 40 in both runs.
        EXPECT_TRUE(run(routine.name, true, 40, 0, both_rolls).memory ==
                    run(routine.name, false, 40, 0, both_rolls).memory)
            << routine.name;
    }
}

// Which sign each routine gives the stick's Y with the option On: the first target it derives.
TEST(PlayerControls, WithTheOptionOnEachRoutineTakesTheYOfItsSense) {
    struct Case {
        const char* routine;
        uint32_t field;
        float target; // with stick Y 100, high above the floor
    };
    // 80044868 has no row because it steps its pitch itself instead of handing a target to
    // approach; the next test covers it.
    const Case cases[] = {
        {"patch_player_controls_80045678", 0xE4, -30.0f}, // -Y x 0.3
        {"patch_player_controls_800ae4a4", 0xE4, -68.0f}, // -(+Y) x 0.68
        {"patch_player_controls_800af07c", 0xE4, -68.0f},
        {"patch_player_camera_801aa8e8", 0x2C, -100.0f},  // -Y
        {"patch_player_controls_801aacf8", 0x17C, 68.0f}, // +Y x 0.68
    };
    for (const Case& c : cases) {
        Controls controls(true, 0, 100, false);
        controls.h.store_u32(player + 0x220, 0);
        controls.h.store_u32(player + 0x238, 0);
        controls.h.store_f32(player + 0x78, 500.0f);
        controls.call(c.routine);
        // The products with 0.3 and 0.68 may round in float, so the comparison allows a few units
        // in the last place.
        EXPECT_FLOAT_EQ(bits_f32(controls.last(approach, player + c.field).a[1]), c.target) << c.routine;
    }
}

TEST(PlayerControls, ThePitchStepsByThreeTowardItsTargetWithoutPassingIt) {
    struct Case {
        bool on;
        int8_t stick_y;
        float before, after;
    };
    // A start above the target steps down by the full 3 even if that lands below it, as 2.0 with
    // target 0 ends at -1.0. Only the upward step is taken back.
    const Case cases[] = {
        {true, 127, -20.0f, -17.0f},  // 127 x 0.7 - 8 = 80.9, limited to 0
        {false, 127, -20.0f, -23.0f}, // -96.9 limited to -40
        {true, 127, -1.0f, -1.0f},    // -1 + 3 passes 0: taken off again
        {true, 127, 2.0f, -1.0f},
    };
    for (const Case& c : cases) {
        Controls controls(c.on, 0, c.stick_y);
        controls.h.store_f32(player + 0x17C, c.before);
        controls.call("patch_player_controls_80044868");
        EXPECT_EQ(controls.h.load_f32(player + 0x17C), c.after) << c.on << " " << c.before;
    }
    // A centred stick X halves the step limit of the approach on 0xE8 from 3.0 to 1.5; a small
    // deflection of 5 already gives the full limit.
    for (int8_t stick_x : {int8_t{0}, int8_t{5}}) {
        Controls controls(true, stick_x, 0, false);
        controls.call("patch_player_controls_80044868");
        EXPECT_EQ(bits_f32(controls.last(approach, player + 0xE8).a[3]), stick_x == 0 ? 1.5f : 3.0f);
    }
}

// The rate at 0x188 starts at 4.0 and ends reversed at -2.2, while the roll at 0x12C ends at 2.2,
// equal in size and opposite in sign.
TEST(PlayerControls, AReleasedRollThatOvershootsBouncesBack) {
    Controls controls(true, 0, 0, false);
    controls.h.store_u16(buttons, 0); // neither trigger held
    controls.h.store_u32(player + 0x2B4, 0);
    controls.h.store_f32(player + 0x12C, 2.0f);
    controls.h.store_f32(player + 0x188, 4.0f);
    controls.call("patch_player_controls_80045678");
    EXPECT_FLOAT_EQ(controls.h.load_f32(player + 0x188), -2.2f);
    EXPECT_FLOAT_EQ(controls.h.load_f32(player + 0x12C), 2.2f);
}

TEST(PlayerControls, TheFreeMoversHeadingWrapsIntoAWholeTurn) {
    struct Case {
        float heading, turn, after;
    };
    // One case for each side of the range and one inside it: 350 + 15 = 365 loses 360, 0 - 3 gains
    // 360, and 110 is left alone.
    for (const Case& c :
         {Case{350.0f, 15.0f, 5.0f}, Case{0.0f, -3.0f, 357.0f}, Case{100.0f, 10.0f, 110.0f}}) {
        Controls controls(true, 0, 0, false);
        controls.h.script(main_section, approach, [](Harness&, zorvek_context&) {}); // the turn stays
        controls.h.store_f32(player + 0x114, c.heading);
        controls.h.store_f32(player + 0x11C, c.turn);
        controls.call("patch_player_controls_800ae4a4");
        EXPECT_EQ(controls.h.load_f32(player + 0x114), c.after) << c.heading << " " << c.turn;
    }
}

TEST(PlayerControls, TheFreeMoversPitchAndLeanTargets) {
    {
        // The inner block destroys this fixture before the loop builds its own, as only one
        // harness may live at a time.
        Controls controls(false, 0, 100, false);
        controls.h.store_f32(player + 0x78, 500.0f);
        controls.call("patch_player_controls_800ae4a4");
        const Call pitch = controls.last(approach, player + 0xE4);
        EXPECT_EQ(bits_f32(pitch.a[1]), 68.0f); // Y' = -100
        EXPECT_EQ(bits_f32(pitch.a[2]), 0.1f);
    }
    struct Case {
        uint16_t held;
        float target;
    };
    // u = 50 high above the floor: 50 x 0.6 x 1.5, or x 0.1 with exactly one trigger.
    for (const Case& c : {Case{0x2010, 45.0f}, Case{0x2000, 3.0f}, Case{0x0010, 3.0f}, Case{0, 45.0f}}) {
        // The stick's X is negated on the way in, so -50 gives the u = 50 of the comment above.
        Controls controls(true, -50, 0, false);
        controls.h.store_f32(player + 0x78, 500.0f);
        controls.h.store_u16(buttons, c.held);
        controls.call("patch_player_controls_800ae4a4");
        EXPECT_FLOAT_EQ(bits_f32(controls.last(approach, player + 0xEC).a[1]), c.target)
            << std::hex << c.held;
    }
}

TEST(PlayerControls, TheVariantsBoostSetsTheStepLimitTo69EvenWhenDoubled) {
    Controls controls(true, -50, 0, false);
    controls.h.store_u32(player + 0x238, 0);
    controls.h.store_f32(player + 0x12C, 20.0f); // u > 0 and rolled: doubled
    controls.h.store_u32(player + 0x1DC, 1);
    controls.call("patch_player_controls_800af07c");
    const Call heading = controls.last(approach, player + 0xE8);
    // The boost's limit is final: doubling it as well would read 13.8.
    EXPECT_EQ(bits_f32(heading.a[3]), 6.9f);
    EXPECT_EQ(bits_f32(heading.a[2]), 0.2f);
}

TEST(PlayerControls, TheCorridorCameraHoldsItsEyeDepthAndLooksNoLowerThan20) {
    // Both stick axes are well off centre, so the zero tilt targets below can only come from the
    // state and not from a resting stick.
    Controls controls(true, 90, 90, false);
    controls.h.store_u32(player + 0x1C8, 2); // not steering: both tilts go to 0
    controls.h.store_f32(player + 0x60, 0.0f);
    controls.h.store_f32(player + 0x78, 0.0f);
    controls.h.store_f32(player + 0xB0, 0.0f);
    controls.h.store_f32(player + 0x2C, 0.0f);
    controls.h.store_f32(0x801C41B8 + 0x28, 12.0f);
    controls.call("patch_player_camera_801aa8e8");
    EXPECT_EQ(controls.h.load_f32(0x80177988), 240.0f);
    EXPECT_EQ(controls.h.load_f32(0x801779B8), 20.0f);
    EXPECT_EQ(bits_f32(controls.last(approach, player + 0x30).a[1]), 0.0f);
    EXPECT_EQ(bits_f32(controls.last(approach, player + 0x2C).a[1]), 0.0f);
}

TEST(PlayerControls, TheCorridorRollFollowerStepsThenEases) {
    Controls controls(true, 0, 0, false);
    controls.h.store_f32(player + 0x180, -10.0f);
    controls.h.store_f32(0x801C41B8 + 0x0C, 0.0f);
    std::vector<float> follower;
    // The call record keeps arguments, not memory, so the script samples the follower at the
    // moment of the call. It moves nothing. The first value shows the routine's own step from 0 to
    // -2, the second the target of -10 it then eases toward.
    controls.h.script(main_section, approach, [&follower](Harness& h, zorvek_context& ctx) {
        if (static_cast<uint32_t>(ctx.r4) == 0x801C41B8 + 0x0C) {
            follower.push_back(h.load_f32(0x801C41B8 + 0x0C));
            follower.push_back(std::bit_cast<float>(static_cast<uint32_t>(ctx.r5)));
        }
    });
    controls.call("patch_player_controls_801aacf8");
    EXPECT_EQ(follower, (std::vector<float>{-2.0f, -10.0f}));
}

} // namespace
} // namespace zorvek::patches::testing
