// The backdrop, translated, against the harness: the panorama's copies under their stage's id, the
// mode chosen by stage, the stage-9 phases, the sky's billboard and its 900 points, a camera cut,
// and the display matrix stack left as the routine found it.
#include "play_view.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t backdrop_routine = 0x8003E1E8;
constexpr uint32_t phase = 0x80177AB0, mode = 0x80177C98, variant = 0x8017789C, stage_word = 0x80178234;
constexpr uint32_t point_depth = 0x80178414;
constexpr uint32_t push = 0x80005708, matrix = 0x80006EB8;

struct Backdrop {
    Harness h;
    PlayView view{h};

    Backdrop(uint32_t stage, uint8_t backdrop_mode, uint8_t backdrop_phase = 1) {
        h.store_u32(stage_word, stage);
        h.store_u8(mode, backdrop_mode);
        h.store_u8(phase, backdrop_phase);
        h.store_u32(0x80178288, 0x80400000);
        h.store_u32(0x80178290, 0x80401000);
    }
    ListWalk draw() {
        return walk_from_start(h, [this] { h.call(backdrop_routine); });
    }
    void cut() { h.store_u32(h.data_address_of("camera_cut_flag"), 1); }
};

// The models called between each group's open and its close (by segmented address: the render
// set-ups call lists of the game's own).
std::vector<std::vector<uint32_t>> calls_per_group(const ListWalk& walk) {
    std::vector<std::vector<uint32_t>> found;
    bool open = false;
    for (const ListCommand& command : walk.commands) {
        if (command.is(Lumarc::ExtendedCommand::MatrixGroup)) {
            found.emplace_back();
            open = true;
        } else if (command.is(Lumarc::ExtendedCommand::PopMatrixGroup)) {
            open = false;
        } else if (open && command.words[0] == 0x06000000 && command.words[1] < 0x80000000) {
            found.back().push_back(command.words[1]);
        }
    }
    return found;
}

TEST(Backdrop, Phase0DrawsNothingAndPushesNothing) {
    Backdrop backdrop(0, 0, 0);
    EXPECT_TRUE(backdrop.draw().commands.empty());
    EXPECT_TRUE(backdrop.h.calls().empty());
}

// Each copy is one group of the stage's id with its panel and the matrix of the next copy; the first
// copy is drawn with the base matrix appended before the first group.
TEST(Backdrop, APanoramaIsItsCopiesUnderTheStagesIdWithTheirFlags) {
    struct Case {
        uint32_t stage, state, copies, flags, panel;
    };
    const Case cases[] = {
        {0, 0, 6, 0x88AAD, 0x060059F0},  {0, 2, 6, 0xA8B55, 0x060059F0},  {6, 9, 6, 0xA8B55, 0x060046F0},
        {7, 0, 6, 0xA8AAD, 0x0601E150},  {8, 7, 6, 0xA8B55, 0x06013480},  {11, 0, 6, 0xA8AAD, 0x06019220},
        {12, 0, 6, 0xA8AAD, 0x06000A80}, {13, 2, 5, 0xA8B55, 0x0601AFF0}, {14, 0, 6, 0xA8B55, 0x0600D9F0},
        {16, 0, 6, 0xA8B55, 0x0600F1D0}, {19, 0, 6, 0xA8B55, 0x0600F670}};
    for (const Case& c : cases) {
        Backdrop backdrop(c.stage, 0);
        backdrop.h.store_u32(player_records + 0x1C8, c.state);
        const ListWalk walk = backdrop.draw();
        const Group group{0xD2000000 | c.stage << 16, c.flags};
        EXPECT_EQ(groups(walk), std::vector<Group>(c.copies, group)) << "stage " << c.stage;
        EXPECT_EQ(calls_per_group(walk), std::vector<std::vector<uint32_t>>(c.copies, {c.panel})) << c.stage;
        ASSERT_FALSE(walk.groups.empty());
        EXPECT_EQ(walk.commands[walk.groups[0].command - 1].words[0], matrix_command)
            << "the base matrix comes before the first copy";
        // Every group holds its panel and the next copy's matrix.
        for (const OpenedGroup& opened : walk.groups) {
            EXPECT_EQ(walk.commands[opened.command + 2].words[0], matrix_command);
        }
    }
}

// Stage 20 takes its panel from its variant, and variant 2 draws the panorama whatever the mode.
TEST(Backdrop, Stage20sVariantChoosesThePanelAndVariant2ThePanorama) {
    struct Case {
        uint32_t variant;
        uint8_t mode;
        uint32_t panel;
    };
    for (const Case& c : {Case{1, 0, 0x030146B0}, Case{0, 0, 0x0302D4D0}, Case{2, 1, 0x03011E40}}) {
        Backdrop backdrop(20, c.mode);
        backdrop.h.store_u32(variant, c.variant);
        EXPECT_EQ(calls_per_group(backdrop.draw()), std::vector<std::vector<uint32_t>>(6, {c.panel}))
            << c.variant;
    }
}

TEST(Backdrop, ACameraCutLeavesEveryPanoramaAndStage9GroupUnblended) {
    for (uint32_t stage : {0u, 7u, 9u, 14u}) {
        Backdrop backdrop(stage, 0, 7);
        backdrop.cut();
        const std::vector<Group> drawn = groups(backdrop.draw());
        ASSERT_FALSE(drawn.empty()) << stage;
        for (const Group& group : drawn) {
            EXPECT_EQ(group.flags, 0x8005u) << stage;
        }
    }
}

// The stack is as deep after every stage's backdrop as before, stage 13's too, whose panorama popped
// one level more than it pushed.
TEST(Backdrop, EveryStageLeavesTheDisplayStackWhereItWas) {
    for (uint32_t stage = 0; stage <= 21; stage++) {
        for (uint8_t backdrop_mode : {0, 1, 2}) {
            Backdrop backdrop(stage, backdrop_mode, 3);
            backdrop.h.store_u32(player_records + 0x1C8, 2);
            backdrop.h.store_u32(0x80177C70, 2);
            SCOPED_TRACE("stage " + std::to_string(stage) + " mode " + std::to_string(backdrop_mode));
            backdrop.draw(); // the walk fails the test unless the stack is back
            EXPECT_EQ(backdrop.h.calls_of(main_section, push).size(),
                      backdrop.h.calls_of(main_section, 0x80005740).size());
        }
    }
}

TEST(Backdrop, Stage9sPhasesDrawItsLayers) {
    struct Case {
        uint8_t phase;
        std::vector<uint32_t> calls;
        uint32_t colour;
    };
    const Case cases[] = {{6, {}, 0},
                          {7, {0x0600F670}, 0},
                          {2, {0x0600F670}, 0},
                          {3, std::vector<uint32_t>(5, 0x060038E0), 0xFFFFFF80},
                          {5, {0x0C039208}, 0xFFFFFF40},
                          {1, {0x0C039208, 0x0C039208}, 0x00FF8080}};
    for (const Case& c : cases) {
        Backdrop backdrop(9, 0, c.phase);
        backdrop.h.store_f32(0x800C9C30, 128.7f);
        const ListWalk walk = backdrop.draw();
        const std::vector<std::vector<uint32_t>> expected =
            c.phase == 6 ? std::vector<std::vector<uint32_t>>{} : std::vector<std::vector<uint32_t>>{c.calls};
        EXPECT_EQ(calls_per_group(walk), expected) << unsigned{c.phase};
        if (c.colour != 0) {
            bool found = false;
            for (const ListCommand& command : walk.commands) {
                found = found || (command.words[0] == 0xFA000000 && command.words[1] == c.colour);
            }
            EXPECT_TRUE(found) << std::hex << c.colour << " in phase " << unsigned{c.phase};
        }
    }
    Backdrop sixth(9, 0, 6);
    sixth.draw();
    EXPECT_EQ(sixth.h.calls_of(main_section, push).size(), 1u) << "phase 6: the push and the pop only";
}

// The sky: the billboard's group (none while record 0 is in state 8), then 900 point groups that
// keep their flags on a cut.
TEST(Sky, TheBillboardAndThePointsAreGroupsOfTheirOwn) {
    struct Case {
        uint32_t state;
        bool cut;
        float depth;
        uint32_t billboard_flags; // 0: no billboard group
        uint32_t points;
    };
    const Case cases[] = {{0, false, 1, 0xA8AAD, 900},
                          {8, false, 1, 0, 900},
                          {0, true, 1, 0x8005, 900},
                          {0, false, 0, 0xA8AAD, 0},
                          {0, false, -1, 0xA8AAD, 0}};
    for (const Case& c : cases) {
        Backdrop backdrop(10, 0);
        backdrop.h.store_u32(player_records + 0x1C8, c.state);
        backdrop.h.store_f32(point_depth, c.depth);
        if (c.cut) {
            backdrop.cut();
        }
        std::vector<Group> expected;
        if (c.billboard_flags != 0) {
            expected.push_back({0xD20A0000, c.billboard_flags});
        }
        for (uint32_t i = 0; i < c.points; i++) {
            expected.push_back({0xD1000000 + i, 0x88AAD});
        }
        EXPECT_EQ(groups(backdrop.draw()), expected) << c.state << " " << c.cut << " " << c.depth;
    }
}

// Two random values a point, x first, stored into the game's arrays.
TEST(Sky, EachPointTakesTwoRandomValuesXFirst) {
    Backdrop backdrop(10, 1);
    backdrop.h.store_u32(player_records + 0x1C8, 8);
    backdrop.h.store_f32(point_depth, 1);
    float next = 0;
    backdrop.h.script(main_section, 0x80004FE8, [&next](Harness&, zorvek_context& ctx) {
        return_f32(ctx, next);
        next += 0.0005f;
    });
    backdrop.draw();
    EXPECT_EQ(backdrop.h.calls_of(main_section, 0x80004FE8).size(), 1800u);
    EXPECT_FLOAT_EQ(backdrop.h.load_f32(0x80400000), -80.0f);
    EXPECT_FLOAT_EQ(backdrop.h.load_f32(0x80401000), 0.0005f * 1080 - 60);
    EXPECT_FLOAT_EQ(backdrop.h.load_f32(0x80400000 + 4), 0.001f * 1440 - 80);
}

// The billboard's group is opened and closed however little it draws.
TEST(Sky, AHiddenOrUnknownBillboardStillOpensAndClosesItsGroup) {
    struct Case {
        uint32_t stage;
        float yaw_degrees;
        uint32_t setups;
        std::vector<uint32_t> calls;
    };
    const Case cases[] = {
        {10, 0, 1, {0x06003760}}, {10, 180, 0, {}}, {6, 0, 1, {}}, {18, 0, 1, {0x06002F80}}};
    for (const Case& c : cases) {
        Backdrop backdrop(c.stage, 1);
        backdrop.h.store_f32(player_records + 0x58, c.yaw_degrees / 57.29578f);
        const ListWalk walk = backdrop.draw();
        EXPECT_EQ(calls_per_group(walk), std::vector<std::vector<uint32_t>>{c.calls})
            << c.stage << " " << c.yaw_degrees;
        EXPECT_EQ(backdrop.h.calls_of(main_section, 0x800B9358).size(), c.setups);
    }
}

// Stages 1 and 2 seen from the menu glow, while the glow's alpha truncates to more than 0.
TEST(Sky, TheMenusGlowNeedsAnAlpha) {
    for (float alpha : {0.5f, 200.0f}) {
        Backdrop backdrop(1, 1);
        backdrop.h.store_u32(0x8017827C, 1);
        backdrop.h.store_f32(0x8015F960, alpha);
        const ListWalk walk = backdrop.draw();
        const std::vector<uint32_t> calls =
            alpha < 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x07001540};
        EXPECT_EQ(calls_per_group(walk), std::vector<std::vector<uint32_t>>{calls}) << alpha;
    }
}

} // namespace
} // namespace zorvek::patches::testing
