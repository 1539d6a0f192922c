// The ground, translated, against the harness: when it draws at all, the tiles on the camera's side
// in their own groups, the stage planes and their groups (stage 13's two, their ids on a cut), the
// texture scroll, the fog range (equal near and far words included), and the grid of cells.
#include "play_view.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t ground_routine = 0x80040CE4;
constexpr uint32_t stage_word = 0x80178234, enabled = 0x80177A98, pass = 0x8015F964, phase = 0x80177AC8;
constexpr uint32_t view_mode = 0x80177880, fog_near = 0x801783D8, fog_far = 0x801783DC;
constexpr uint32_t q = player_records;

struct Ground {
    Harness h;
    PlayView view{h};

    explicit Ground(uint32_t stage) {
        h.store_u32(stage_word, stage);
        h.store_u8(enabled, 1);
        h.store_u32(fog_near, 500);
        h.store_u32(fog_far, 1000);
    }
    ListWalk draw() {
        return walk_from_start(h, [this] { h.call(ground_routine); });
    }
    ListWalk tiles() {
        return walk_from_start(h, [this] { h.call(h.address_of("patch_draw_ground_tiles")); });
    }
    void cut() { h.store_u32(h.data_address_of("camera_cut_flag"), 1); }
    // The commands' words 0 and 1 of one opcode.
    static std::vector<std::pair<uint32_t, uint32_t>> of(const ListWalk& walk, uint32_t opcode) {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const ListCommand& command : walk.commands) {
            if (command.opcode() == opcode && command.extended == nullptr) {
                found.emplace_back(command.words[0], command.words[1]);
            }
        }
        return found;
    }
};

TEST(Ground, NothingIsDrawnAboveTheHeightLimitOrWhenDisabledButOnStage19) {
    struct Case {
        uint32_t stage;
        float height;
        uint8_t ground;
        bool drawn;
    };
    for (const Case& c : {Case{14, 4000.5f, 1, false}, Case{14, 0, 0, false}, Case{19, 4000.5f, 0, true},
                          Case{14, 4000, 1, true}}) {
        Ground ground(c.stage);
        ground.h.store_f32(q + 0x44, c.height);
        ground.h.store_u8(enabled, c.ground);
        const ListWalk walk = ground.draw();
        EXPECT_EQ(!walk.commands.empty(), c.drawn) << c.stage << " " << c.height;
        EXPECT_EQ(ground.h.calls_of(main_section, 0x80005708).empty(), !c.drawn);
    }
}

TEST(Ground, Stage17sCellsReplaceTheGroundWithoutItsMatrix) {
    Ground ground(17);
    ground.h.store_u32(0x800C9C34, 0x00010000); // the halfword at 0x800C9C34
    const ListWalk walk = ground.draw();
    ASSERT_FALSE(walk.commands.empty());
    EXPECT_EQ(walk.commands[0].words[0], 0xF8000000u) << "the cells' fog colour comes first";
    EXPECT_TRUE(walk.groups.empty());
}

// The four inner tiles always, and five outer ones on the camera's side; all 16 on an axis.
TEST(GroundTiles, TheCameraQuadrantChoosesTheOuterTiles) {
    struct Case {
        float x, z;
        std::vector<uint32_t> tiles;
    };
    const Case cases[] = {{-1, -1, {0, 1, 2, 3, 8, 9, 10, 12, 13}},
                          {-1, 1, {0, 1, 2, 3, 5, 6, 7, 12, 13}},
                          {1, -1, {0, 1, 2, 3, 9, 10, 11, 14, 15}},
                          {1, 1, {0, 1, 2, 3, 4, 5, 6, 14, 15}},
                          {0, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                          {-3, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
    for (const Case& c : cases) {
        Ground ground(14);
        ground.h.store_f32(q + 0x74, c.x);
        ground.h.store_f32(q + 0x7C, c.z);
        std::vector<Group> expected;
        for (uint32_t tile : c.tiles) {
            expected.push_back({0x1001 + (tile << 16), 0x88AAD});
        }
        const ListWalk walk = ground.tiles();
        EXPECT_EQ(groups(walk), expected) << c.x << ", " << c.z;
        const std::vector<std::pair<uint32_t, uint32_t>> models(c.tiles.size(), {0x06000000, 0x06001360});
        EXPECT_EQ(Ground::of(walk, 0x06), models);
    }
}

TEST(GroundTiles, AStageWithoutATileListDrawsItsTilesEmptyAndACutKeepsTheIds) {
    Ground ground(5);
    ground.cut();
    const ListWalk walk = ground.tiles();
    ASSERT_EQ(walk.groups.size(), 16u);
    for (uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(groups(walk)[i], (Group{0x1001 + (i << 16), 0x8005}));
        EXPECT_EQ(walk.commands[walk.groups[i].command + 1].words[0], matrix_command);
    }
    EXPECT_TRUE(Ground::of(walk, 0x06).empty());
}

// Stage 13's plane of the main pass and its second plane: phase 0 draws both in the main pass, the
// late pass only the second; a cut gives the first plane the ground's id.
TEST(Ground, Stage13sPlanesAndTheirIds) {
    struct Case {
        uint8_t pass, phase;
        bool cut;
        std::vector<Group> groups;
    };
    const Case cases[] = {{0, 0, false, {{0x1010, 0x88AAD}, {0x1010, 0xAAAAD}}},
                          {0, 0, true, {{0x1000, 0x8005}, {0x1010, 0x8005}}},
                          {0, 2, false, {{0x1010, 0x88AAD}}},
                          {0, 1, false, {}},
                          {1, 1, false, {{0x1010, 0xAAAAD}}},
                          {1, 0, false, {{0x1010, 0xAAAAD}}}};
    for (const Case& c : cases) {
        Ground ground(13);
        ground.h.store_u8(pass, c.pass);
        ground.h.store_u8(phase, c.phase);
        if (c.cut) {
            ground.cut();
        }
        EXPECT_EQ(groups(ground.draw()), c.groups)
            << unsigned{c.pass} << " " << unsigned{c.phase} << " " << c.cut;
    }
}

// The fog range's word divides by far - near; equal words count the range as 1 instead of dividing
// by 0, which on the console gives a junk word.
TEST(Ground, TheFogRangeDividesByTheRangeOr1) {
    struct Case {
        int32_t near, far;
        uint32_t word;
    };
    const auto word = fog_position_word;
    for (const Case& c : {Case{500, 1000, 0x01000000}, Case{996, 1000, word(996, 4)},
                          Case{1000, 1000, word(1000, 1)}, Case{0, 1000, word(0, 1000)}}) {
        Ground ground(13);
        ground.h.store_u32(fog_near, static_cast<uint32_t>(c.near));
        ground.h.store_u32(fog_far, static_cast<uint32_t>(c.far));
        const auto ranges = Ground::of(ground.draw(), 0xBC);
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(ranges[0], (std::pair<uint32_t, uint32_t>{0xBC000008, c.word})) << c.near << " " << c.far;
    }
}

TEST(Ground, Stage10sTilesNestInsideItsPlanesGroup) {
    Ground ground(10);
    ground.h.store_u32(view_mode, 2);
    const ListWalk walk = ground.draw();
    ASSERT_EQ(walk.groups.size(), 17u);
    EXPECT_EQ(groups(walk)[0], (Group{0x1000, 0x88AAD}));
    for (size_t i = 1; i < walk.groups.size(); i++) {
        EXPECT_EQ(walk.groups[i].depth, 2u);
    }
    EXPECT_TRUE(walk.commands.back().is(Lumarc::ExtendedCommand::PopMatrixGroup));
}

// The plane's group closes right after its last piece's model, before that piece's pop.
TEST(Ground, APlanesGroupClosesRightAfterItsLastModel) {
    for (uint32_t stage : {0u, 6u, 10u, 11u, 13u}) {
        Ground ground(stage);
        const ListWalk walk = ground.draw();
        ASSERT_GE(walk.commands.size(), 2u) << stage;
        EXPECT_EQ(walk.commands[walk.commands.size() - 2].words[0], 0x06000000u) << stage;
        EXPECT_TRUE(walk.commands.back().is(Lumarc::ExtendedCommand::PopMatrixGroup)) << stage;
    }
}

// The texture scrolls along s with time, and along t with the viewing player's side offset, kept
// to 12 bits each.
TEST(Ground, TheScrollCommandFollowsTimeAndTheSideOffset) {
    struct Case {
        float time, side;
        uint32_t word;
    };
    for (const Case& c : {Case{100, 0, 0xF200002A}, Case{-100, 0, 0xF200002A}, Case{0, 10100, 0xF2FE0000},
                          Case{0, 9900, 0xF2020000}}) {
        Ground ground(6);
        ground.h.store_f32(0x80177CE8, c.time);
        ground.h.store_f32(q + 0xAC, c.side);
        const auto sizes = Ground::of(ground.draw(), 0xF2);
        ASSERT_EQ(sizes.size(), 2u) << "the texture's load and the scroll";
        EXPECT_EQ(sizes[1], (std::pair<uint32_t, uint32_t>{c.word, 0x0007C07C})) << c.time << " " << c.side;
    }
}

TEST(Ground, Stage0sVariantsLoadTheirTexturesThroughTheSegmentTable) {
    struct Case {
        uint32_t variant;
        uint16_t texture_mode;
        uint32_t shore_fogs;
    };
    for (const Case& c : {Case{0, 0x845, 0}, Case{1, 0x845, 0}, Case{2, 0x190F, 1}}) {
        Ground ground(0);
        ground.h.store_u32(0x800E1FD0 + 4 * 6, 0x00200000); // segment 6
        ground.h.store_u32(0x80161A88, c.variant);
        const ListWalk walk = ground.draw();
        EXPECT_EQ(groups(walk), (std::vector<Group>{{0x1000, 0xAAAAD}}));
        EXPECT_EQ(Ground::of(walk, 0xFD)[0].second, 0x8021B6C0u);
        EXPECT_EQ(ground.h.load_u16(0x80161A36), c.texture_mode);
        EXPECT_EQ(ground.h.calls_of(main_section, 0x800B9FC8).size(), c.shore_fogs);
    }
}

// Each of the 81 cells takes a random value whether drawn or not; only those inside the view's
// bounds are drawn, with the texture their value picks.
TEST(GroundCells, EveryCellTakesItsValueAndOnlyVisibleOnesDraw) {
    Ground ground(17);
    ground.h.store_u32(0x800C9C34, 0x00010000);
    int transformed = 0;
    ground.h.script(main_section, 0x80006970, [&transformed](Harness& g, zorvek_context& ctx) {
        const auto out = static_cast<uint32_t>(ctx.r6);
        g.store_f32(out, 0);
        g.store_f32(out + 4, 0);
        g.store_f32(out + 8, transformed++ % 3 == 0 ? 3000.0f : -2000.0f); // every third behind
    });
    int drawn_value = 0;
    ground.h.script(main_section, 0x80004FE8, [&drawn_value](Harness&, zorvek_context& ctx) {
        return_f32(ctx, drawn_value++ % 2 ? 0.5f : 0.1f);
    });
    const ListWalk walk = ground.draw();
    EXPECT_EQ(ground.h.calls_of(main_section, 0x80004FE8).size(), 81u);
    const auto textures = Ground::of(walk, 0xFD);
    ASSERT_EQ(textures.size(), 54u);
    EXPECT_EQ(textures[0].second, 0x0600AD80u) << "cell 1, r = 0.5";
    EXPECT_EQ(textures[1].second, 0x06008BB8u) << "cell 2, r = 0.1";
    const auto calls = Ground::of(walk, 0x06);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::pair<uint32_t, uint32_t>{0x06000000, 0x0600BEC0}),
              54);
}

// The moving surfaces of stages 7 and 8: the frame's parity picks the lists, the ids stay.
TEST(GroundSurface, OddAndEvenFramesDrawTheirOwnListsUnderTheSameIds) {
    for (uint32_t stage : {7u, 8u}) {
        std::vector<std::vector<uint32_t>> models;
        std::vector<std::vector<Group>> ids;
        for (uint32_t frame : {10u, 11u}) {
            Ground ground(stage);
            ground.h.store_u32(0x80177DB0, frame);
            const ListWalk walk = ground.draw();
            ids.push_back(groups(walk));
            models.emplace_back();
            for (const auto& [word0, list] : Ground::of(walk, 0x06)) {
                models.back().push_back(list);
            }
            const uint32_t lists = ground.h.data_address_of("patch_surface_lists");
            const uint32_t mirrored = lists + (stage - 7) * 2 * 8 * 724 + (frame & 1) * 8 * 724;
            EXPECT_NE(std::find(models.back().begin(), models.back().end(), mirrored), models.back().end())
                << stage << " " << frame;
        }
        EXPECT_EQ(ids[0], ids[1]) << stage;
        EXPECT_NE(models[0], models[1]) << stage;
    }
}

TEST(GroundSurface, Stage7sThreeGroupsTakeTheGroundsIdOnACut) {
    for (bool cut : {false, true}) {
        Ground ground(7);
        if (cut) {
            ground.cut();
        }
        const std::vector<Group> expected =
            cut ? std::vector<Group>(3, {0x1000, 0x8005})
                : std::vector<Group>{{0x1000, 0xAAAAD}, {0x1002, 0xAAAAD}, {0x1004, 0xAAAAD}};
        EXPECT_EQ(groups(ground.draw()), expected) << cut;
    }
}

// One group around stage 8's fifteen pieces, opened after the first piece's translation and scale,
// right before its matrix.
TEST(GroundSurface, Stage8sFifteenPiecesShareOneGroup) {
    Ground ground(8);
    const ListWalk walk = ground.draw();
    ASSERT_EQ(groups(walk), (std::vector<Group>{{0x1000, 0xAAB55}}));
    const size_t open = walk.groups[0].command;
    EXPECT_EQ(walk.commands[open + 1].words[0], matrix_command);
    size_t matrices = 0;
    for (size_t i = open; i < walk.commands.size(); i++) {
        matrices += walk.commands[i].words[0] == matrix_command;
    }
    EXPECT_EQ(matrices, 15u);
    EXPECT_TRUE(walk.commands.back().is(Lumarc::ExtendedCommand::PopMatrixGroup));
}

} // namespace
} // namespace zorvek::patches::testing
