// The shadows, translated, against the harness: a listed record's shadow keyed by its index and the
// player's by the viewing player, every shadow under the player's id on a cut, where the walks put
// them, each kind's placement and flattening, and the player shadow's forms and alpha.
#include "play_view.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t bosses = 0x8016F110, actors = 0x80163FE0, effects = 0x80170130;
constexpr uint32_t record = 0x80500000;
constexpr uint32_t callback = 0x80077404; // a game routine taking the record, standing in for its draw
constexpr uint32_t translate = 0x80005B00, scale = 0x80005C34, rotate_x = 0x80005D44, rotate_z = 0x80005FE0;

struct Shadows {
    Harness h;
    PlayView view{h};

    Shadows() {
        h.store_u32(0x801778A0, 2); // the viewing player
        h.store_u32(0x80178234, 3); // stage
    }
    void place(uint32_t at, uint16_t kind, uint32_t slot) {
        h.store_u32(at, 0x02000000u | kind);
        h.store_u32(at + 0x40, slot);
        h.store_u32(at + 0x1C, callback);
    }
    void cut(bool on) { h.store_u32(h.data_address_of("camera_cut_flag"), on); }
    ListWalk call(const char* routine, std::initializer_list<uint32_t> words) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), words); });
    }
};

struct Placed {
    Group group;
    uint32_t depth;
    bool operator==(const Placed&) const = default;
};
std::vector<Placed> placed(const ListWalk& walk) {
    std::vector<Placed> found;
    for (const OpenedGroup& group : walk.groups) {
        found.push_back({{group.id, group.flags}, group.depth});
    }
    return found;
}

// A boss's shadow follows its group, an actor's and an effect's lie inside theirs; on a cut each
// takes the viewing player's shadow id, and the next frame its own again.
TEST(Shadows, ListShadowsAreKeyedByIndexAndTakeThePlayersIdOnACut) {
    Shadows s;
    s.place(bosses + 0x408, 0x139, 1);
    s.h.store_u8(bosses + 0x408 + 0x5E, 1);
    s.place(actors + 0x2F4 * 5, 0xC4, 2);
    s.h.store_u8(actors + 0x2F4 * 5 + 0xC9, 1);
    s.place(effects + 0x8C * 7, 0x176, 3);
    s.h.store_u32(0x80177880, 0); // view mode
    for (bool cut : {false, true, false}) {
        s.cut(cut);
        const uint32_t shadow = cut ? 0x8005 : 0xA829, object = cut ? 0x8005 : 0x88AAD;
        EXPECT_EQ(placed(s.call("patch_draw_object_lists_8005fb70", {1})),
                  (std::vector<Placed>{{{0x31390100, object}, 1},
                                       {{cut ? 0x3002u : 0x2001u, shadow}, 1},
                                       {{0x10C40200, object}, 1},
                                       {{cut ? 0x3002u : 0x2005u, shadow}, 2}}))
            << cut;
        EXPECT_EQ(placed(s.call("patch_draw_effects_8006046c", {1})),
                  (std::vector<Placed>{{{0x61760300, object}, 1}, {{cut ? 0x3002u : 0x2007u, shadow}, 2}}))
            << cut;
    }
}

TEST(Shadows, ACulledBossAndAnActorFarBehindOnStage16CastNone) {
    Shadows s;
    s.h.store_u32(0x80178234, 0x10);
    s.h.store_u32(0x80177880, 1);
    s.place(bosses, 0x139, 1);
    s.h.store_u8(bosses + 0x5E, 1);
    s.place(actors, 0xC4, 2);
    s.h.store_u8(actors + 0xC9, 1);
    // Every origin lands far behind: the boss fails its view test, the actor is past -4000.
    s.h.script(main_section, 0x80006970, [](Harness& g, zorvek_context& ctx) {
        g.store_f32(static_cast<uint32_t>(ctx.r6) + 8, -30000.0f);
    });
    EXPECT_EQ(group_ids(s.call("patch_draw_object_lists_8005fb70", {1})),
              (std::vector<uint32_t>{0x31390100, 0x10C40200}));
}

TEST(Shadows, EachKindIsPlacedOnTheGroundAndFlattenedByTheSetting) {
    struct Case {
        uint16_t kind;
        uint32_t setting;
        float y, z;     // the placement's
        bool flattened; // scaled by (1, 0, 1)
        bool tilted;    // turned about X and Z too
    };
    // Ground 100, the actor's lifts 7 and 9, the vertical offset 30, the depth offset -50.
    const Case cases[] = {
        {0xC4, 0, 102, -550, true, true},   {0xE5, 0, 109, -550, true, false},
        {0xE7, 0, 109, -550, true, false},  {0xE6, 0, 111, -550, true, false},
        {0x13C, 0, 132, -500, true, false}, {0x124, 0, 102, -550, true, false},
        {0xC4, 4, 102, -550, false, true},  {0xC6, 4, 102, -550, true, true},
    };
    for (const Case& c : cases) {
        Shadows s;
        s.h.store_f32(0x80177940, 100.0f);
        s.h.store_f32(0x80177D20, -50.0f);
        s.h.store_f32(0x8017847C, 30.0f);
        s.h.store_u32(0x801784AC, c.setting);
        s.h.store_f32(actors + 0x2F4 * 3 + 0x114, 7.0f);
        s.h.store_f32(actors + 0x2F4 * 3 + 0x118, 9.0f);
        s.place(record, c.kind, 1);
        s.h.store_f32(record + 0x0C, -500.0f);
        s.h.store_u32(0x80177DB0, 0);
        const ListWalk walk = s.call("patch_draw_shadow_8005ecd8", {3, record});
        EXPECT_EQ(groups(walk), (std::vector<Group>{{0x2003, 0xA829}}));
        const std::vector<Call> placements = s.h.calls_of(main_section, translate);
        ASSERT_EQ(placements.size(), 1u) << c.kind;
        EXPECT_EQ(std::bit_cast<float>(placements[0].a[2]), c.y) << c.kind;
        EXPECT_EQ(std::bit_cast<float>(placements[0].a[3]), c.z) << c.kind;
        const std::vector<Call> scales = s.h.calls_of(main_section, scale);
        EXPECT_EQ(scales.size(), c.flattened ? 1u : 0u) << c.kind;
        if (!scales.empty()) {
            EXPECT_EQ(std::bit_cast<float>(scales[0].a[2]), 0.0f);
        }
        EXPECT_EQ(s.h.calls_of(main_section, rotate_x).size(), c.tilted ? 1u : 0u) << c.kind;
        EXPECT_EQ(s.h.calls_of(main_section, rotate_z).size(), c.tilted ? 1u : 0u) << c.kind;
        const std::vector<Call> models = s.h.calls_of(main_section, 0x8005BAB4);
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].a[0], c.kind);
        EXPECT_EQ(models[0].a[1], 3u);
    }
}

// The actor kind with a shadow of its own: the group, the set-up and colour, the actor's own shadow.
TEST(Shadows, TheSpecialActorKindDrawsOnlyItsOwnShadowInTheGroup) {
    Shadows s;
    s.place(record, 0xC5, 1);
    const ListWalk walk = s.call("patch_draw_shadow_8005ecd8", {4, record});
    ASSERT_EQ(walk.commands.size(), 4u) << walk.report();
    EXPECT_TRUE(walk.commands[0].is(Lumarc::ExtendedCommand::MatrixGroup));
    EXPECT_EQ(walk.commands[1].words, (std::vector<uint32_t>{0x06000000, 0x800D31B0 + 72 * 0x42}));
    EXPECT_EQ(walk.commands[2].words, (std::vector<uint32_t>{0xFA000000, 0x000000B4}));
    EXPECT_TRUE(walk.commands[3].is(Lumarc::ExtendedCommand::PopMatrixGroup));
    EXPECT_TRUE(s.h.calls_of(main_section, translate).empty());
    const std::vector<Call> own = s.h.calls_of(main_section, 0x8005EA24);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].a[0], actors + 0x2F4 * 4);
}

// Whichever record it is given, the player shadow is the viewing player's; its forms and the alpha
// target for the next frame.
TEST(Shadows, ThePlayersShadowIsTheViewersInEveryFormAndEveryFrame) {
    struct Case {
        uint32_t form, game_mode;
        float height;
        std::vector<uint32_t> lists; // the display lists it calls
        bool lit;                    // the geometry mode set before the group
        uint32_t target;
    };
    const Case cases[] = {
        {0, 0, 0, {0x01032780}, false, 180},
        {1, 0, 40, {0x03008100}, true, 180},
        {3, 2, 5, {0x0102A8A0}, false, 90},
        {2, 2, 20, {}, false, 180},
    };
    for (const Case& c : cases) {
        for (bool cut : {false, true}) {
            Shadows s;
            s.cut(cut);
            const uint32_t player = s.view.player(0);
            s.h.store_u32(player + 0x1CC, c.form);
            s.h.store_f32(player + 0x68, c.height);
            s.h.store_u32(player + 0x23C, 120);
            s.h.store_u32(0x80161A88, c.game_mode);
            s.h.store_f32(0x800CA2A8, 200.0f);
            const ListWalk walk = s.call("patch_draw_player_shadow_80054300", {player});
            EXPECT_EQ(groups(walk), (std::vector<Group>{{0x3002, cut ? 0x8005u : 0xA829u}}));
            bool lit = false;
            for (size_t i = 0; i < walk.groups[0].command; i++) {
                lit = lit || walk.commands[i].words == std::vector<uint32_t>{0xB7000000, 0x2000};
            }
            EXPECT_EQ(segmented_lists_called(walk), c.lists) << c.form;
            EXPECT_EQ(lit, c.lit) << c.form;
            EXPECT_EQ(s.h.load_u32(player + 0x23C), c.target) << c.form;
            const std::vector<Call> eased = s.h.calls_of(main_section, 0x8009BC2C);
            ASSERT_EQ(eased.size(), 1u);
            EXPECT_EQ(std::bit_cast<float>(eased[0].a[1]), 120.0f);
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
