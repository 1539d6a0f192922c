// The effects drawn on a player, translated, against the harness: the view sprites and the glow keyed
// by the player record's address and held on a cut, the exhausts under fixed ids that keep their
// flags, and what each part draws by its counter, size and look.
#include "play_view.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

struct Effects {
    Harness h;
    PlayView view{h};

    void cut(bool on) { h.store_u32(h.data_address_of("camera_cut_flag"), on); }
    ListWalk draw(const char* routine, uint32_t player) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), {player}); });
    }
};

// Part A from a counter of 11, part B above a size of 0.1; the record's low half names the groups.
TEST(PlayerEffects, ViewSpritesAreGroupedByTheRecordAndGrowWithTheCounter) {
    struct Case {
        uint32_t player;
        int32_t counter;
        float size;
        std::vector<uint32_t> tags;
    };
    const Case cases[] = {
        {0, 10, 0.1f, {}},
        {0, 11, 0.0f, {0x2056, 0x2057}},
        {1, 11, 0.5f, {0x2056, 0x2057, 0x2058}},
        {1, 0, 0.11f, {0x2058}},
    };
    for (const Case& c : cases) {
        for (bool cut : {false, true}) {
            Effects e;
            e.cut(cut);
            const uint32_t record = e.view.player(c.player);
            e.h.store_u32(record + 0x1C4, c.player);
            e.h.store_u32(0x801779C8 + 4 * c.player, static_cast<uint32_t>(c.counter));
            e.h.store_f32(0x80177AA0 + 4 * c.player, c.size);
            const ListWalk walk = e.draw("patch_draw_player_view_sprites_80054e80", record);
            std::vector<Group> expected;
            for (uint32_t tag : c.tags) {
                expected.push_back({record << 16 | tag, cut ? 0x8005u : 0x88AADu});
            }
            EXPECT_EQ(groups(walk), expected) << c.player << " " << c.counter;
            for (const OpenedGroup& group : walk.groups) {
                EXPECT_EQ(group.depth, 1u);
            }
        }
    }
    Effects e;
    e.h.store_u32(0x801779C8, 11);
    e.draw("patch_draw_player_view_sprites_80054e80", e.view.player(0));
    const std::vector<Call> scales = e.h.calls_of(main_section, 0x80005C34);
    ASSERT_FALSE(scales.empty());
    EXPECT_FLOAT_EQ(std::bit_cast<float>(scales[0].a[1]), 0.55f);
}

// The second set's look: 0 one sprite, 1 and 2 a pair in their colours, any other none.
TEST(PlayerEffects, TheSecondSpriteSetDrawsByItsLook) {
    struct Case {
        uint32_t look;
        float depth; // +0x4B0: the look counts only at -8 or below
        size_t sprites;
        uint32_t primitive;
    };
    const Case cases[] = {
        {2, 0.0f, 1, 0xC0FFC080},
        {1, -8.0f, 2, 0xC0FFC080},
        {2, -9.0f, 2, 0x80FFFFA0},
        {3, -9.0f, 0, 0},
    };
    for (const Case& c : cases) {
        Effects e;
        const uint32_t record = e.view.player(0);
        e.h.store_f32(0x80177AA0, 1.0f);
        e.h.store_u32(0x80161AA8, 0x100 | c.look);
        e.h.store_f32(record + 0x4B0, c.depth);
        const ListWalk walk = e.draw("patch_draw_player_view_sprites_80054e80", record);
        ASSERT_EQ(groups(walk), (std::vector<Group>{{0x2058, 0x88AAD}}));
        std::vector<std::vector<uint32_t>> inside;
        for (size_t i = walk.groups[0].command + 1; i + 1 < walk.commands.size(); i++) {
            inside.push_back(walk.commands[i].words);
        }
        ASSERT_FALSE(inside.empty());
        EXPECT_EQ(inside[0], (std::vector<uint32_t>{0x06000000, 0x800D31B0 + 72 * 0x43})); // the preset
        size_t sprites = 0;
        for (const std::vector<uint32_t>& command : inside) {
            sprites += command == std::vector<uint32_t>{0x06000000, 0x01024AC0};
        }
        EXPECT_EQ(sprites, c.sprites) << c.look;
        EXPECT_EQ(inside.size(), c.primitive != 0 ? 3 + 2 * c.sprites : 1u) << c.look;
        if (c.primitive != 0) {
            EXPECT_EQ(inside[1], (std::vector<uint32_t>{0xFA000000, c.primitive}));
        }
    }
}

// The exhausts share their ids between players and keep their flags on a cut, written empty when
// neither is switched on; the glow is the record's, held on a cut.
TEST(PlayerEffects, ExhaustsHaveFixedIdsAndTheGlowIsTheRecords) {
    for (uint32_t player : {0u, 1u}) {
        for (bool cut : {false, true}) {
            Effects e;
            e.cut(cut);
            const uint32_t record = e.view.player(player);
            e.h.store_f32(record + 0x25C, 2.0f);
            e.h.store_u8(record + 0x49D, 2);
            e.h.store_u32(record + 0x280, 0x40);
            EXPECT_EQ(groups(e.draw("patch_draw_player_exhausts_80055e98", record)),
                      (std::vector<Group>{{0x300, 0x88AAD}, {0x301, 0x88AAD}}));
            EXPECT_EQ(e.h.calls_of(main_section, 0x80005C34).size(), 1u); // the one switched on
            EXPECT_EQ(groups(e.draw("patch_draw_player_glow_80054914", record)),
                      (std::vector<Group>{{record << 16 | 0x2066, cut ? 0x8005u : 0x88AADu}}));
        }
    }
    Effects e;
    EXPECT_TRUE(groups(e.draw("patch_draw_player_exhausts_80055e98", e.view.player(0))).empty()); // no length
    EXPECT_TRUE(groups(e.draw("patch_draw_player_glow_80054914", e.view.player(0))).empty());     // no colour
}

} // namespace
} // namespace zorvek::patches::testing
