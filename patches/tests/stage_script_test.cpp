// Stage 17's script and the orbit camera, translated, run frame by frame against the harness as the
// game runs them (the stage counter advanced and the timers counted down by their callers before each
// call): the timeline's messages and waves on their frames, the escort messages of the countdown, the
// slot view, the stage's end and the hand-over, and the orbit's states on its timer with its returns.
#include "harness/harness.hpp"
#include "zorvek/overlays.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1, section_5 = 5;
constexpr uint32_t controller = 0x80163FE0 + 40 * 0x2F4, player = 0x80200000;
constexpr uint32_t stage_counter = 0x8015F928, phase = 0x8015F924, countdown = 0x8015F908;
constexpr uint32_t score = 0x80161A98, slot_present = 0x80177CF0; // copied at the start
constexpr uint32_t record_1 = 0x8016F518, record_2 = 0x8016F920;

uint32_t slot(uint32_t k) {
    return 0x80163FE0 + 0x2F4 * k;
}

struct Script {
    Harness h;
    std::map<uint32_t, uint32_t> messages; // frame: record
    uint32_t frames = 0;

    Script() {
        overlays::load_overlays(0x00E51970, 0x80187520, 0x18EA0);
        h.store_u32(0x80178280, player);
        h.store_u32(player + 0x1C8, 3);
    }
    uint32_t state() const { return h.load_u16(controller + 0xB8); }
    // The event routine's part: the stage counter on, the controller's timer down, then the script.
    void frame() {
        h.store_u32(stage_counter, h.load_u32(stage_counter) + 1);
        const uint16_t timer = h.load_u16(controller + 0xBC);
        if (timer != 0) {
            h.store_u16(controller + 0xBC, static_cast<uint16_t>(timer - 1));
        }
        const size_t before = h.calls_of(main_section, 0x800BA808).size();
        h.call(h.address_of("patch_stage_script_8018c158"), {controller});
        const std::vector<Call> calls = h.calls_of(main_section, 0x800BA808);
        for (size_t i = before; i < calls.size(); i++) {
            messages[frames] = calls[i].a[0];
        }
        frames++;
    }
    void run(uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            frame();
        }
    }
    size_t waves(uint32_t count) const {
        size_t n = 0;
        for (const Call& call : h.calls_of(section_5, 0x8018BEF8)) {
            n += call.a[0] == controller && call.a[1] == count;
        }
        return n;
    }
};

TEST(StageScript, TheFirstFrameStartsAndPlaysThenTheTimelineFiresOnItsCounterValues) {
    Script s;
    s.h.store_u32(slot_present + 4, 7);
    s.h.store_u32(0x80177D04, 9);
    s.h.store_u32(stage_counter, 0xFFFFFFFF); // the event routine advances it to 0 before the first call
    s.run(2600);
    EXPECT_EQ(s.state(), 2u);
    EXPECT_EQ(s.h.load_u32(0x80177CD4), 7u) << "the slot words copied at the start";
    EXPECT_EQ(s.h.load_u32(0x80177CE4), 9u);
    EXPECT_EQ(s.h.load_u32(0x801A03DC), 6u) << "a first run";
    EXPECT_EQ(s.h.calls_of(section_5, 0x8018BD60).size(), 2600u) << "play ran in the first frame too";
    // The start resets the counter to 0 in frame 0: counter value c is frame c.
    const std::map<uint32_t, uint32_t> expected = {{300, 0x8017FE94},  {600, 0x8017FED8},  {900, 0x8017FF08},
                                                   {1500, 0x801801A8}, {1800, 0x801801EC}, {2300, 0x80180278},
                                                   {2500, 0x80180238}};
    EXPECT_EQ(s.messages, expected);
    EXPECT_EQ(s.waves(8), 1024u) << "while the overlay counter has bit 0x400";
    EXPECT_EQ(s.h.load_u16(0x800C9C34), 1);
}

// Step 2c ends the call before the countdown, which starts at 999: slot 4's message 138 frames on,
// each later one only for a slot present, and the last by the byte at 0x800D318E.
TEST(StageScript, TheScoreMarkStartsTheEscortMessagesOfTheSlotsPresent) {
    for (uint8_t byte : {0, 1}) {
        Script s;
        s.h.store_u16(controller + 0xB8, 2);
        s.h.store_u32(phase, 1);
        s.h.store_u32(score, 12);
        s.h.store_u32(controller + 0x54, 7);
        s.h.store_u32(0x80177CD0, 1); // slot 4
        s.h.store_u32(0x80177CD8, 1); // slot 6
        s.h.store_u8(0x800D318E, byte);
        s.h.store_u32(stage_counter, 99);
        s.run(1);
        EXPECT_EQ(s.h.load_u32(phase), 2u);
        EXPECT_EQ(s.h.load_u16(countdown), 999) << "not counted in the frame that set it";
        EXPECT_EQ(s.h.load_u32(0x800C9B4C), 100u + 120u);
        EXPECT_EQ(s.h.load_u32(controller + 0x54), 12u);
        s.run(700);
        // Between them the timeline's messages of counter values 300 and 600.
        const std::map<uint32_t, uint32_t> expected = {{1 + 138, 0x8017FFCC},
                                                       {200, 0x8017FE94},
                                                       {1 + 328, 0x80180060},
                                                       {500, 0x8017FED8},
                                                       {1 + 608, byte ? 0x801802A4u : 0x8017EF50u}};
        EXPECT_EQ(s.messages, expected) << int{byte};
    }
}

TEST(StageScript, TheStagesEndHandsThePlayerToState7AndEndsTheEnemies) {
    Script s;
    s.h.store_u16(controller + 0xB8, 2);
    s.h.store_u16(record_2 + 0x4E, 10);
    s.h.store_u8(slot(12), 2);
    s.h.store_u8(slot(13), 1);
    s.run(1);
    EXPECT_EQ(s.state(), 6u);
    EXPECT_EQ(s.h.load_u32(player + 0x1C8), 7u);
    EXPECT_EQ(s.h.load_u32(player + 0x1F8), 30u);
    EXPECT_EQ(s.h.load_u8(slot(12)), 3);
    EXPECT_EQ(s.h.load_u16(slot(12) + 0xBC), 30);
    EXPECT_EQ(s.h.load_u8(slot(13)), 1);
    EXPECT_EQ(s.h.load_u16(0x80161A60), 8);
    std::vector<std::pair<uint32_t, uint32_t>> sounds;
    for (const Call& call : s.h.calls_of(main_section, 0x80019218)) {
        sounds.emplace_back(call.a[0], call.a[2]);
        EXPECT_EQ(call.a[1], controller + 0x100);
    }
    EXPECT_EQ(sounds, (std::vector<std::pair<uint32_t, uint32_t>>{{0x31009063, 0}, {0x2940D09A, 4}}));
    s.run(1);
    EXPECT_EQ(s.h.load_u16(slot(2) + 0xB8), 2);
    EXPECT_EQ(s.h.load_u16(slot(7) + 0xE6), 0xFFFF);
}

TEST(StageScript, TheHandOverRunsOnTheControllersTimerAndResumesAtCounter3000) {
    Script s;
    s.h.store_u16(controller + 0xB8, 2);
    s.h.store_u16(record_1 + 0x4E, 2);
    s.h.store_u8(record_1, 2);
    s.h.store_f32(record_1 + 0x3F8, 0.2f);
    s.h.store_u32(score, 40);
    s.h.store_u32(0x801778B8, 5);
    s.run(1);
    ASSERT_EQ(s.state(), 10u);
    EXPECT_EQ(s.h.load_u32(player + 0x1C8), 0u);
    EXPECT_FLOAT_EQ(s.h.load_f32(player + 0x48), 3000.0f);
    EXPECT_EQ(s.h.calls_of(main_section, 0x80060FBC).size(), 20u) << "every enemy slot removed";
    s.h.store_u16(record_1 + 0x4E, 0);
    uint32_t resumed = 0;
    for (uint32_t f = 1; f <= 200 && resumed == 0; f++) {
        s.frame();
        if (s.state() == 2) {
            resumed = f;
        }
    }
    EXPECT_EQ(resumed, 150u) << "the timer of 150 run out";
    EXPECT_EQ(s.messages.at(20), 0x8017FF8Cu) << "at timer 130";
    EXPECT_EQ(s.h.load_u32(phase), 1u);
    EXPECT_EQ(s.h.load_u32(0x801778D8), 5u);
    EXPECT_EQ(s.h.load_u32(0x80161A9C), 40u);
    EXPECT_EQ(s.h.load_u32(stage_counter), 3000u);
    EXPECT_EQ(s.h.load_u32(player + 0x1C8), 3u);
    EXPECT_EQ(s.waves(15), 150u / 8u + 1u) << "every multiple of 8 of the timer, 0 included";
    const std::vector<Call> stops = s.h.calls_of(main_section, 0x8001A500);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].a[0], 0x8016F914u);
    // Record 1 eased out, then removed with record 0's sound source, once.
    const std::vector<Call> removals = s.h.calls_of(main_section, 0x80060FBC);
    EXPECT_GE(removals.size(), 21u);
    EXPECT_EQ(removals[20].a[0], record_1);
    EXPECT_EQ(removals[20].a[1], 0x8016F50Cu);
    // The camera drifted back every frame of it.
    EXPECT_NEAR(s.h.load_f32(player + 0x40), 400.0f - 6.0f * 150.0f, 1e-2f);
}

TEST(StageScript, TheSlotViewFollowsTheFirstSlotPresentUntilStartOrItsTime) {
    {
        Script none;
        none.h.store_u16(controller + 0xB8, 3);
        none.h.store_f32(player + 0x40, 5.0f);
        none.run(1);
        EXPECT_EQ(none.state(), 2u);
        EXPECT_EQ(none.h.load_u32(player + 0x1C8), 3u);
        EXPECT_FLOAT_EQ(none.h.load_f32(player + 0x40), 5.0f) << "no camera move without a slot";
        EXPECT_EQ(none.h.load_u16(countdown), 0);
    }
    for (bool start : {false, true}) {
        Script s;
        s.h.store_u16(controller + 0xB8, 3);
        s.h.store_u32(0x80177CD4, 1); // slot 5
        s.h.store_u32(0x800C9B4C, 100);
        s.h.store_f32(slot(5) + 0xE8, 10.0f);
        s.h.store_f32(slot(5) + 0x04, 50.0f);
        s.h.store_u16(0x800DD898, start ? 0x1000 : 0);
        s.h.store_u32(stage_counter, 398);
        s.run(1);
        EXPECT_FLOAT_EQ(s.h.load_f32(player + 0x40), 2.3f);
        EXPECT_FLOAT_EQ(s.h.load_f32(player + 0x4C), 50.0f);
        EXPECT_EQ(s.state(), start ? 2u : 3u);
        s.run(1); // counter 400: the view's 300 frames are over
        EXPECT_EQ(s.state(), 2u);
        EXPECT_EQ(s.h.calls_of(main_section, 0x800B7184).size(), 1u);
    }
}

struct Orbit {
    Harness h;
    static constexpr uint32_t object = 0x8016F110;

    Orbit() {
        h.store_u32(0x80178280, player);
        h.store_u32(0x8013BBC8, 0x80300000);
        h.store_u16(object + 0x88, 1);
        h.store_f32(object + 0x04, 100.0f);
        h.store_f32(object + 0x08, 200.0f);
        h.store_f32(object + 0x0C, 300.0f);
    }
    int32_t frame() {
        const uint16_t timer = h.load_u16(object + 0x50);
        if (timer != 0) {
            h.store_u16(object + 0x50, static_cast<uint16_t>(timer - 1));
        }
        return static_cast<int32_t>(h.call(h.address_of("patch_orbit_camera_80090200"), {object}).r2);
    }
};

TEST(OrbitCamera, FliesThroughItsStatesOnItsTimerAndReturnsTheirStatus) {
    Orbit o;
    std::map<uint32_t, uint16_t> changes;
    std::vector<int32_t> results;
    for (uint32_t f = 0; f < 240; f++) {
        const uint16_t before = o.h.load_u16(Orbit::object + 0x8A);
        results.push_back(o.frame());
        if (o.h.load_u16(Orbit::object + 0x8A) != before) {
            changes[f] = o.h.load_u16(Orbit::object + 0x8A);
        }
    }
    // The timer starts at 1000 in frame 0 and is counted down before each later frame.
    EXPECT_EQ(changes, (std::map<uint32_t, uint16_t>{{0, 1}, {70, 2}, {130, 3}, {230, 4}}));
    EXPECT_EQ(results[229], 1);
    EXPECT_EQ(results[230], 1) << "the frame that enters state 4 still returns 1, without moving the camera";
    EXPECT_EQ(results[231], 2);
    EXPECT_EQ(o.h.calls_of(main_section, 0x8008FFF0).size(), 240u);
    o.h.store_u16(Orbit::object + 0x88, 2);
    EXPECT_EQ(o.frame(), 0) << "a mode other than 1";
}

// With the yaw and pitch at 0 the eye is the camera point itself; the look-at sways about the object
// by the radius, x by cos(timer x 60 degrees) and y by sin(timer x 179 degrees).
TEST(OrbitCamera, TheEyeTurnsAboutTheObjectAndTheLookAtSwaysByTheRadius) {
    for (uint16_t state : {uint16_t{1}, uint16_t{0x8000}}) {
        Orbit o;
        o.h.store_u16(Orbit::object + 0x8A, state);
        o.h.store_u16(Orbit::object + 0x50, 951);
        o.h.store_f32(Orbit::object + 0xE8, 130.0f);
        o.h.store_f32(Orbit::object + 0xEC, 700.0f);
        o.h.store_f32(Orbit::object + 0xF0, 4300.0f);
        o.h.store_f32(Orbit::object + 0xFC, 10.0f);
        EXPECT_EQ(o.frame(), 1);
        const float point[3] = {o.h.load_f32(Orbit::object + 0xE8), o.h.load_f32(Orbit::object + 0xEC),
                                o.h.load_f32(Orbit::object + 0xF0)};
        if (state == 1) {
            EXPECT_FLOAT_EQ(o.h.load_f32(Orbit::object + 0xF4), 0.5f);
            continue;
        }
        for (uint32_t axis = 0; axis < 3; axis++) {
            EXPECT_NEAR(o.h.load_f32(player + 0x40 + 4 * axis), point[axis], 1e-2f) << axis;
        }
        const float t = 950.0f;
        EXPECT_NEAR(o.h.load_f32(player + 0x4C), 100.0f + std::cos(t * 60.0f * 0.017453292f) * 10.0f, 1e-3f);
        EXPECT_NEAR(o.h.load_f32(player + 0x50), 200.0f + std::sin(t * 179.0f * 0.017453292f) * 10.0f, 1e-3f);
        EXPECT_FLOAT_EQ(o.h.load_f32(player + 0x54), 300.0f);
    }
}

} // namespace
} // namespace zorvek::patches::testing
