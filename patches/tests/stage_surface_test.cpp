// The stage update and the mirrored surface, translated, against the harness with synthetic game
// lists of the surface's shape: the copies' negated normals, the lists built from the game's, the
// scroll loop, and the stage-7 tail's levels and counts.
#include "display_list.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1;
constexpr uint32_t segment_table = 0x800E1FD0, segment_6 = 0x80600000;
constexpr uint32_t stage_word = 0x80178234, frame_counter = 0x80177DB0, accumulator = 0x80177CE8;
constexpr uint32_t player = 0x80300000, printf_engine = 0x800246D0, transform = 0x80006A20;
constexpr uint32_t vertices = 289, list_commands = 724;

uint32_t in_segment_6(uint32_t segmented) {
    return segment_6 + (segmented & 0xFFFFFF);
}

// Stage 7's game data: its two vertex arrays, its index list (a permutation), its two surface lists
// (the one at 0x060005B0 drawing the odd array, the other the even one), the surface's arrays A to E.
struct Stage7 {
    Harness h;
    static constexpr uint32_t even = 0x06004500, odd = 0x06001C50, indices = 0x06022760;
    static constexpr uint32_t odd_list = 0x060005B0, even_list = 0x06002E60;
    explicit Stage7(uint32_t frame = 0) {
        h.store_u32(segment_table + 4 * 6, segment_6 - 0x80000000);
        h.store_u32(stage_word, 7);
        h.store_u32(frame_counter, frame);
        h.store_u32(0x80178280, player);
        h.store_u32(0x8013BBC8, 0x80301000);
        for (uint32_t letter = 0; letter < 5; letter++) {
            h.store_u32(0x801782CC + 8 * letter, 0x80310000 + 0x1000 * letter);
        }
        for (uint32_t i = 0; i < vertices; i++) {
            h.store_u16(in_segment_6(indices) + 2 * i, static_cast<uint16_t>(i * 7 % vertices));
            for (uint32_t array : {even, odd}) {
                h.store_u32(in_segment_6(array) + 16 * i, 0x00010002 + i); // x, y
                h.store_u32(in_segment_6(array) + 16 * i + 12, 0x10203040 + i);
            }
        }
        write_list(odd_list, odd);
        write_list(even_list, even);
        // The normal the game's matrix gives vertex i (by call order): from -128 on, a step a call.
        h.script(main_section, transform, [this](Harness& h, zorvek_context& ctx) {
            h.store_f32(static_cast<uint32_t>(ctx.r6),
                        static_cast<float>(-128 + static_cast<int>(normals++ % 256)));
            h.store_f32(static_cast<uint32_t>(ctx.r6) + 4, 5.0f);
            h.store_f32(static_cast<uint32_t>(ctx.r6) + 8, -5.0f);
        });
    }
    // 8 set-up commands, 203 vertex loads among 512 triangles, the end.
    void write_list(uint32_t list, uint32_t array) {
        std::vector<Words> out = {
            {0xE8000000, 0}, {0xF5101000, 0x00014050}, {0xF2000000, 0x0007C07C}, {0xFD100000, 0x06011111},
            {0xE8000000, 0}, {0xF5100000, 0x07000000}, {0xE6000000, 0},          {0xF3000000, 0x073FF100}};
        for (uint32_t load = 0; load < 203; load++) {
            out.push_back({0x04F00000 | load, array + 16 * (load * 11 % 275)});
            for (uint32_t t = 0; t < (load < 106 ? 3u : 2u); t++) {
                out.push_back({0xBF000000, 0x00020406 + t});
            }
        }
        out.push_back({0xB8000000, 0});
        ASSERT_EQ(out.size(), list_commands);
        for (uint32_t i = 0; i < out.size(); i++) {
            h.store_u32(in_segment_6(list) + 8 * i, out[i][0]);
            h.store_u32(in_segment_6(list) + 8 * i + 4, out[i][1]);
        }
    }
    uint32_t normals = 0;
    void update() { h.call(h.address_of("patch_update_stage_800b79b0")); }
    uint32_t copy(uint32_t parity) const {
        return h.data_address_of("patch_surface_copies") + 0x1210 * parity;
    }
    uint32_t patch_list(uint32_t parity) const {
        return h.data_address_of("patch_surface_lists") + 8 * list_commands * parity;
    }
};

TEST(StageSurface, TheCopyOfTheFramesParityCarriesTheGamesVerticesWithNormalXNegated) {
    for (uint32_t frame : {0u, 1u}) {
        Stage7 stage(frame);
        stage.update();
        const uint32_t game = in_segment_6(frame == 0 ? Stage7::even : Stage7::odd);
        const uint32_t copy = stage.copy(frame);
        uint32_t seen_min = 0, seen_120 = 0;
        for (uint32_t v = 0; v < vertices; v++) {
            const int8_t game_x = static_cast<int8_t>(stage.h.load_u8(game + 16 * v + 12));
            const int8_t copy_x = static_cast<int8_t>(stage.h.load_u8(copy + 16 * v + 12));
            EXPECT_EQ(copy_x, static_cast<int8_t>(-game_x)) << v; // -128 stays -128
            seen_min += game_x == -128;
            seen_120 += game_x == 120;
            for (uint32_t offset : {0u, 4u, 8u}) {
                EXPECT_EQ(stage.h.load_u32(copy + 16 * v + offset), stage.h.load_u32(game + 16 * v + offset));
            }
            EXPECT_EQ(stage.h.load_u8(copy + 16 * v + 13), 5u);
        }
        EXPECT_EQ(seen_min, 2u);
        EXPECT_EQ(seen_120, 1u);
        EXPECT_EQ(stage.h.load_u32(0x801782FC), 1u);
    }
}

TEST(StageSurface, TheBuiltListsDifferFromTheGamesOnlyInVertexAddressesAndTexture) {
    Stage7 stage;
    stage.update();
    for (uint32_t parity : {0u, 1u}) {
        const uint32_t game_list = in_segment_6(parity == 0 ? Stage7::even_list : Stage7::odd_list);
        const uint32_t game_array = parity == 0 ? Stage7::even : Stage7::odd;
        const uint32_t list = stage.patch_list(parity);
        for (uint32_t i = 0; i < list_commands; i++) {
            const uint32_t word0 = stage.h.load_u32(game_list + 8 * i),
                           word1 = stage.h.load_u32(game_list + 8 * i + 4);
            EXPECT_EQ(stage.h.load_u32(list + 8 * i), word0) << i;
            uint32_t expected = word1;
            if (word0 >> 24 == 0x04) {
                expected = stage.copy(parity) + (word1 - game_array);
            } else if (i == 3) {
                expected = 0x06005710;
            }
            EXPECT_EQ(stage.h.load_u32(list + 8 * i + 4), expected) << i;
        }
    }
    EXPECT_TRUE(stage.h.calls_of(main_section, printf_engine).empty());
}

// A list not of the surface's shape leaves both patch lists a lone end command, said once.
TEST(StageSurface, AGameListNotOfTheSurfacesShapeIsRefusedOnce) {
    Stage7 stage;
    stage.h.store_u32(in_segment_6(Stage7::odd_list) + 8 * 100, 0xFD000000);
    stage.update();
    stage.update();
    EXPECT_EQ(stage.h.calls_of(main_section, printf_engine).size(), 1u);
    for (uint32_t parity : {0u, 1u}) {
        EXPECT_EQ(stage.h.load_u32(stage.patch_list(parity)), 0xB8000000u);
    }
}

// An index of 289 or more would write past the game's array (here into the game's other surface
// list) and past the copy (into stage 8's).
TEST(StageSurface, AnIndexPastTheSurfaceIsSkipped) {
    Stage7 stage(1);
    stage.h.store_u16(in_segment_6(Stage7::indices) + 2 * 5, 289);
    stage.h.store_u16(in_segment_6(Stage7::indices) + 2 * 6, 0xFFFF);
    const uint32_t past_game = in_segment_6(Stage7::odd) + 16 * vertices;
    const uint32_t past_copy = stage.copy(1) + 16 * vertices;
    const Words before = {stage.h.load_u32(past_game), stage.h.load_u32(past_game + 12),
                          stage.h.load_u32(past_copy), stage.h.load_u32(past_copy + 12)};
    stage.update();
    EXPECT_EQ((Words{stage.h.load_u32(past_game), stage.h.load_u32(past_game + 12),
                     stage.h.load_u32(past_copy), stage.h.load_u32(past_copy + 12)}),
              before);
    EXPECT_EQ(stage.h.calls_of(main_section, 0x80005FE0).size(), vertices - 2);
}

TEST(StageSurface, TheScrollLoopMovesTheGamesAndThePatchListsTogether) {
    struct Case {
        float accumulated;
        uint32_t player_state;
        uint32_t texels;
        float left;
    };
    const Case cases[] = {{35.0f, 0, 3, 5.0f}, {35.0f, 6, 4, 5.0f}, {9.5f, 0, 0, 9.5f}};
    for (const Case& c : cases) {
        Stage7 stage;
        stage.h.store_f32(accumulator, c.accumulated);
        stage.h.store_u32(player + 0x1C8, c.player_state);
        stage.update();
        for (uint32_t command : {in_segment_6(0x060005C0), in_segment_6(0x06002E70), stage.patch_list(0) + 16,
                                 stage.patch_list(1) + 16}) {
            EXPECT_EQ(stage.h.load_u32(command), 0xF2000000 | 4 * c.texels)
                << c.accumulated << " " << c.player_state;
        }
        EXPECT_EQ(stage.h.load_f32(accumulator), c.left);
    }
}

// An accumulator or threshold the subtraction never brings below the threshold (+inf, a value whose
// float step is wider than the threshold, a threshold of zero or less) scrolls a bounded count in
// one update instead of hanging the game thread; NaN and infinities scroll nothing, and an ordinary
// accumulator scrolls as it always did.
TEST(StageSurface, TheScrollLoopEndsForEveryAccumulatorAndThreshold) {
    constexpr float infinity = std::numeric_limits<float>::infinity(),
                    nan = std::numeric_limits<float>::quiet_NaN();
    constexpr uint32_t at_most = 32; // a whole tile, the scroll's wrap
    struct Case {
        const char* what;
        float accumulated, threshold;
        uint32_t passes;
        float left; // NaN: NaN is left
    };
    const Case cases[] = {
        {"ordinary", 35.0f, 10.0f, 3, 5.0f},
        {"a backlog over a tile", 405.0f, 10.0f, at_most, 85.0f},
        {"+inf", infinity, 10.0f, 0, infinity},
        {"-inf", -infinity, 10.0f, 0, -infinity},
        {"NaN", nan, 10.0f, 0, nan},
        {"a NaN threshold", 35.0f, nan, 0, 35.0f},
        {"a zero threshold", 35.0f, 0.0f, 0, 35.0f},
        {"a negative threshold", 35.0f, -10.0f, 0, 35.0f},
        {"huge", 1e30f, 10.0f, at_most, 1e30f},
    };
    for (const Case& c : cases) {
        Stage7 stage;
        // Stage 7's threshold, the last member of the first entry of the patch set's stage table.
        stage.h.store_f32(stage.h.data_address_of("surface_stages") + 44, c.threshold);
        stage.h.store_f32(accumulator, c.accumulated);
        stage.update();
        EXPECT_EQ(stage.h.load_u32(in_segment_6(0x060005C0)), 0xF2000000 | 4 * (c.passes % 32)) << c.what;
        EXPECT_EQ(stage.h.load_u32(stage.patch_list(1) + 16), 0xF2000000 | 4 * (c.passes % 32)) << c.what;
        const float left = stage.h.load_f32(accumulator);
        if (std::isnan(c.left)) {
            EXPECT_TRUE(std::isnan(left)) << c.what;
        } else {
            EXPECT_EQ(left, c.left) << c.what;
        }
    }
}

TEST(StageSurface, TheStage7TailLevelsByHeightAndCountsTheAirDown) {
    struct Case {
        float height;
        int32_t air;
        uint32_t frame;
        uint32_t level;
        int32_t air_after;
    };
    const Case cases[] = {{600.0f, 10, 8, 4, 9},  {600.5f, 10, 8, 5, 9}, {200.0f, 10, 1, 0, 9},
                          {250.0f, 10, 1, 1, 10}, {100.0f, 1, 0, 0, 0},  {100.0f, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        Stage7 stage(c.frame);
        stage.h.store_u32(player + 0x1C8, 3);
        stage.h.store_f32(player + 0x78, c.height);
        stage.h.store_u32(player + 0x264, static_cast<uint32_t>(c.air));
        stage.update();
        EXPECT_EQ(static_cast<int32_t>(stage.h.load_u32(player + 0x264)), c.air_after)
            << c.height << " " << c.air;
        const Call level = stage.h.calls_of(main_section, 0x8001D1C8).at(0);
        EXPECT_EQ(level.a[1], c.level) << c.height;
        EXPECT_EQ(stage.h.load_u8(0x80177B4C), c.air_after == 0 ? 1u : 0u);
    }
}

TEST(StageSurface, StagesPast20AndUnlistedOnesDoNothing) {
    for (uint32_t stage_number : {21u, 22u, 3u, 0xFFFFFFFFu}) {
        Harness h;
        h.store_u32(stage_word, stage_number);
        h.call(h.address_of("patch_update_stage_800b79b0"));
        EXPECT_TRUE(h.calls().empty()) << stage_number;
    }
}

} // namespace
} // namespace zorvek::patches::testing
