// The sequence-player update, translated, against the harness: the volume each player sends is its
// fade volume times its category's setting, fades end on their targets, tempo requests by kind,
// and a queue the game reports closed ends the frame's update.
#include "harness/harness.hpp"

#include <bit>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1;
constexpr uint32_t post_float = 0x8001E8A8, post_integer = 0x8001E8CC, queue_test = 0x80018470;
constexpr uint32_t bgm = 0x8F000030, sfx = 0x8F0000D4, voice = 0x8F0000D8;

uint32_t player(uint32_t i) {
    return 0x8014ADA8 + i * 0x258;
}
uint32_t engine(uint32_t i) {
    return 0x8014E538 + i * 0x14C;
}

void settings(Harness& h, float music, float effects, float voices) {
    h.script(native_section, bgm, [music](Harness&, zorvek_context& ctx) { return_f32(ctx, music); });
    h.script(native_section, sfx, [effects](Harness&, zorvek_context& ctx) { return_f32(ctx, effects); });
    h.script(native_section, voice, [voices](Harness&, zorvek_context& ctx) { return_f32(ctx, voices); });
}

// The float values posted with command words of `kind` (the top byte), by player.
std::vector<std::pair<uint32_t, float>> posted(const Harness& h, uint32_t kind) {
    std::vector<std::pair<uint32_t, float>> values;
    for (const Call& call : h.calls_of(main_section, post_float)) {
        if (call.a[0] >> 24 == kind) {
            values.push_back({call.a[0], std::bit_cast<float>(call.a[1])});
        }
    }
    return values;
}

TEST(SequencePlayers, EachPlayersVolumeIsItsFadeVolumeTimesItsCategorysSetting) {
    Harness h;
    settings(h, 0.5f, 0.25f, 1.0f);
    for (uint32_t i = 0; i < 4; i++) {
        h.store_f32(player(i), 0.8f);
    }
    h.store_u32(player(3) + 0x0C, 0x00010000); // one frame left of a fade to 0.2
    h.store_f32(player(3) + 0x04, 0.2f);
    h.store_f32(player(3) + 0x08, 0.05f);
    h.store_u32(player(2) + 0x0C, 0x00020000); // two frames left: one step of 0.1
    h.store_f32(player(2) + 0x04, 0.0f);
    h.store_f32(player(2) + 0x08, 0.1f);
    h.call(0x800185F8);
    EXPECT_EQ(posted(h, 0x41), (std::vector<std::pair<uint32_t, float>>{{0x41000000, 0.8f * 0.5f},
                                                                        {0x41010000, 0.8f * 0.5f},
                                                                        {0x41020000, (0.8f - 0.1f) * 0.25f},
                                                                        {0x41030000, 0.2f * 1.0f}}));
    EXPECT_EQ(h.load_f32(player(3)), 0.2f);
    EXPECT_EQ(h.load_u16(player(3) + 0x0C), 0u);
    EXPECT_EQ(h.load_u16(player(2) + 0x0C), 1u);
}

// A request {amount, kind, frames} against a current tempo of 120 (e+8 = 120 x 48).
TEST(SequencePlayers, TempoRequestsSetTheirTargetByKindWithin300) {
    struct Case {
        uint32_t request;
        uint16_t saved;
        float target;
    };
    const Case cases[] = {
        {0x00001014, 0, 140}, // kind 1: up by 20
        {0x00002014, 0, 100}, // kind 2: down by 20
        {0x000020C8, 0, 200}, // kind 2, the amount at or above the tempo: the amount itself
        {0x00003032, 0, 60},  // kind 3: 50 %
        {0x00004000, 90, 90}, // kind 4: back to the saved tempo
        {0x00004000, 0, 120}, // kind 4 with none saved: the tempo itself
        {0x00001190, 0, 300}, // kind 1 past 300: 300
        {0x00000FA0, 0, 300}, // another kind: the amount, within 300
    };
    for (const Case& c : cases) {
        Harness h;
        h.store_u32(player(0) + 0x14, c.request | 0x00020000); // bits 16 up: 2, so 4 frames
        h.store_u32(player(0) + 0x18, static_cast<uint32_t>(c.saved) << 16);
        h.store_u32(engine(0), 0x80000000);            // the sign byte negative: the engine takes requests
        h.store_u32(engine(0) + 8, (120u * 48) << 16); // the u16 at +8
        h.call(0x800185F8);
        EXPECT_EQ(h.load_f32(player(0) + 0x20), c.target) << std::hex << c.request;
        EXPECT_EQ(h.load_u16(player(0) + 0x18), c.saved != 0 ? c.saved : 120u) << std::hex << c.request;
        EXPECT_EQ(h.load_u32(player(0) + 0x14), 0u);
        // The fade's first frame is this one: 3 of 4 frames left, one step taken and posted.
        EXPECT_EQ(h.load_u16(player(0) + 0x28), 3u);
        const float step = static_cast<float>(static_cast<int16_t>(120 - static_cast<int>(c.target))) / 4.0f;
        EXPECT_EQ(h.load_f32(player(0) + 0x24), step) << std::hex << c.request;
        const Call tempo = h.calls_of(main_section, post_integer).at(0);
        EXPECT_EQ(tempo.a[0], 0x47000000u);
        EXPECT_EQ(tempo.a[1], static_cast<uint32_t>(static_cast<int32_t>(120.0f - step)));
    }
}

// A queue the game reports closed for player 1 ends the update: players 2 and 3 wait a frame.
TEST(SequencePlayers, AClosedQueueEndsTheFramesUpdate) {
    Harness h;
    h.store_u32(player(1) + 0x40, 0x00010000); // one command queued, no hold
    h.call(0x800185F8);
    EXPECT_EQ(h.calls_of(main_section, queue_test).size(), 1u);
    std::vector<uint32_t> players;
    for (const auto& [word, value] : posted(h, 0x41)) {
        players.push_back((word >> 16) & 0xFF);
    }
    EXPECT_EQ(players, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(h.load_u8(player(1) + 0x41), 0u);
}

TEST(SequencePlayers, QueuedCommandsPostTheirWordsInOrder) {
    Harness h;
    h.script(main_section, queue_test, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    const uint32_t r = player(1);
    h.store_u32(r + 0x2C, 0x00123456); // kind 1: the player's sequence value
    h.store_u32(r + 0x30, 0x00220000); // kind 2 for player 2
    h.store_u32(r + 0x34, 0x00334455); // kind 3 for player 3
    h.store_u32(r + 0x38, 0x00607700); // kind 6: the saved parameter
    h.store_u32(r + 0x40, 0x00040000); // four commands, no hold
    h.store_u32(r + 0x248, 0x00AB0000);
    h.store_u32(player(2) + 0x248, 0x00CD0000);
    h.call(0x800185F8);
    std::vector<uint32_t> words;
    for (const Call& call : h.calls_of(main_section, 0x800182F4)) {
        words.push_back(call.a[0]);
    }
    // Player 2's level command, which kind 2 asked for, follows in the same frame (its other two
    // level factors are 0).
    EXPECT_EQ(words, (std::vector<uint32_t>{0x310000AB, 0x020100CD, 0xB3443055, 0x42000000}));
    EXPECT_EQ(h.load_u8(player(2) + 0x0F), 0x7Fu);
    EXPECT_EQ(h.load_u8(player(2) + 0x12), 0u);
    EXPECT_EQ(h.load_u8(r + 0x42), 0x77u);
    EXPECT_EQ(h.load_u8(r + 0x41), 0u);
}

} // namespace
} // namespace zorvek::patches::testing
