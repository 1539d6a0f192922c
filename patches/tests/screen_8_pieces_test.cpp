// The pieces of game section 8's second screen, translated, against the harness with the overlay
// loaded: each piece's group by record or number, held in a cut frame but for the sparkles and the
// strip, every puff under one id then; the backdrop's mirrored copy from its 51st frame, the tile
// row inside its group, and the strip's scroll.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t object = 0x88AAD, cut = 0x8005, copies = 0xA8B55;
constexpr uint32_t screen_frames = 0x80177D80, sparkle_count = 0x801B7C98, puff_count = 0x801B8100;
constexpr uint32_t sparkle_state = 0x801B7CA0, puff_state = 0x801B8108, puff_scale = 0x801B7FC0;

struct Screen {
    Harness h;
    PlayView view{h};

    explicit Screen(bool camera_cut = false) {
        overlays::load_overlays(0x00EBFBE0, 0x80187520, 0x30680);
        h.store_u32(h.data_address_of("camera_cut_flag"), camera_cut);
        h.store_f32(0x801B8688 + 0x10, 2.0f);
    }
    ListWalk draw(const char* routine, std::vector<uint32_t> words = {}) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), words); });
    }
};

TEST(ScreenPieces, EachPieceIsGroupedByItsRecordAndACutHoldsAllButTheSparklesAndStrip) {
    struct Case {
        const char* routine;
        uint32_t record;
        std::vector<uint32_t> ids, cut_ids;
        uint32_t flags; // in a normal frame; the cut's are 0x8005 unless the same
    };
    const Case cases[] = {
        {"patch_draw_backdrop_80190950", 0, {0x2000, 0x2001}, {0x2000, 0x2001}, object},
        {"patch_draw_backdrop_tiles_80190a98", 0, {0x2001}, {0x2001}, object},
        {"patch_draw_sparkles_8018e200", 0, {0x2036, 0x2037, 0x2038}, {0x2036, 0x2037, 0x2038}, copies},
        {"patch_draw_prop_80190b30", 3, {0x2005}, {0x2005}, object},
        {"patch_draw_facing_sprite_8018d510", 2, {0x2013}, {0x2013}, object},
        {"patch_draw_puffs_8018d80c", 0, {0x2016, 0x2018}, {0x2016, 0x2016}, object},
        {"patch_draw_puffs_8018d80c", 1, {0x2116, 0x2118}, {0x2016, 0x2016}, object},
        {"patch_draw_flat_sprite_8018ddb8", 4, {0x200A}, {0x200A}, object},
        {"patch_draw_scrolling_strip_8018f438", 0, {0x2046}, {0x2046}, copies},
    };
    for (const Case& c : cases) {
        for (bool camera_cut : {false, true}) {
            Screen s(camera_cut);
            s.h.store_u32(sparkle_count, 3);
            s.h.store_u32(sparkle_state, 0);
            s.h.store_u32(sparkle_state + 4, 10);
            s.h.store_u32(sparkle_state + 8, 0x77); // no state of the cycle: still drawn
            // Three puffs drifting, the middle one of no size.
            s.h.store_u32(puff_count, 3);
            for (uint32_t k = 0; k < 3; k++) {
                s.h.store_u32(puff_state + 4 * k, 7);
                s.h.store_f32(puff_scale + 4 * k, k == 1 ? 0.0f : 0.01f);
            }
            const ListWalk walk = s.draw(c.routine, {c.record});
            std::vector<Group> expected;
            const bool held = camera_cut && c.flags != copies;
            for (uint32_t id : camera_cut ? c.cut_ids : c.ids) {
                expected.push_back({id, held ? cut : c.flags});
            }
            EXPECT_EQ(groups(walk), expected) << c.routine << " record " << c.record << " cut " << camera_cut;
        }
    }
}

// The mirrored copy is drawn once the frame count passes 50; its mode commands lie inside 0x2000
// either way, and the tile row's group inside it.
TEST(ScreenPieces, TheBackdropsMirroredCopyComesFromItsFiftyFirstFrame) {
    for (uint32_t before : {0u, 49u, 50u}) {
        Screen s;
        s.h.store_u32(screen_frames, before);
        const ListWalk walk = s.draw("patch_draw_backdrop_80190950");
        EXPECT_EQ(s.h.load_u32(screen_frames), before + 1);
        size_t copies_drawn = 0;
        for (const ListCommand& command : walk.commands) {
            copies_drawn += command.words == std::vector<uint32_t>{0x06000000, 0x06018D40};
        }
        EXPECT_EQ(copies_drawn, before + 1 > 50 ? 2u : 1u) << before;
        ASSERT_EQ(walk.groups.size(), 2u);
        EXPECT_EQ(walk.groups[1].depth, 2u);
        const auto mirror_mode =
            std::find_if(walk.commands.begin(), walk.commands.end(), [](const ListCommand& c) {
                return c.words == std::vector<uint32_t>{0xB7000000, 0x1000};
            });
        ASSERT_NE(mirror_mode, walk.commands.end());
        EXPECT_GT(static_cast<size_t>(mirror_mode - walk.commands.begin()), walk.groups[0].command);
        EXPECT_LT(static_cast<size_t>(mirror_mode - walk.commands.begin()), walk.groups[1].command);
    }
}

// From 0 the strip's offset stays within its period, and its three copies are 6836 apart.
TEST(ScreenPieces, TheStripScrollsWithinItsPeriod) {
    Screen s;
    for (uint32_t call = 0; call < 120; call++) {
        s.h.forget_calls();
        s.draw("patch_draw_scrolling_strip_8018f438");
        const float offset = s.h.load_f32(0x801B82C8);
        EXPECT_GE(offset, 0.0f);
        EXPECT_LT(offset, 4101.6f);
        const std::vector<Call> moves = s.h.calls_of(main_section, 0x80005B00);
        ASSERT_EQ(moves.size(), 3u);
        EXPECT_EQ(std::bit_cast<float>(moves[0].a[3]), 3079.2f - offset);
        EXPECT_EQ(std::bit_cast<float>(moves[1].a[3]), -6836.0f);
        EXPECT_EQ(std::bit_cast<float>(moves[2].a[3]), -6836.0f);
    }
}

// A respawned puff has no size, so it writes no group until it grows; a drifting puff that
// shrinks past 0 respawns.
TEST(ScreenPieces, PuffsOfNoSizeWriteNoGroup) {
    Screen s;
    s.h.store_u32(puff_count, 2);
    s.h.store_u32(puff_state, 0xFF);
    s.h.store_u32(puff_state + 4, 1);
    s.h.store_f32(puff_scale + 4, 0.001f);
    EXPECT_TRUE(s.draw("patch_draw_puffs_8018d80c", {0}).groups.empty());
    EXPECT_EQ(s.h.load_u32(puff_state), 0u);
    EXPECT_EQ(s.h.load_u32(puff_state + 4), 0xFFu);
    EXPECT_EQ(s.h.load_f32(puff_scale + 4), 0.0f);
}

} // namespace
} // namespace zorvek::patches::testing
