// The play view's particles, marker model, effect records and player markers, translated, against
// the harness: each object's group and id, the one routine of them that looks at a camera cut, and
// the markers' distance and scale rules.
#include "play_view.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t particles = 0x80174750, effect_records = 0x80176438;
constexpr uint32_t marker_points = 0x80161578, marker_scales = 0x801615B8;

struct Effects {
    Harness h;
    PlayView view{h};

    Effects() {
        h.store_u32(0x801778A8, 2);
        h.store_u32(0x80178234, 2);
    }
    ListWalk draw(uint32_t routine, std::initializer_list<uint32_t> words = {}) {
        return walk_from_start(h, [&] { h.call(routine, words); });
    }
    void cut() { h.store_u32(h.data_address_of("camera_cut_flag"), 1); }
};

TEST(PlayEffects, InactiveParticlesAreEmptyGroupsOfTheirIds) {
    Effects effects;
    const ListWalk walk = effects.draw(0x80060968);
    std::vector<Group> expected;
    for (uint32_t i = 0; i < 100; i++) {
        expected.push_back({0x600 + i, 0x88AAD});
    }
    EXPECT_EQ(groups(walk), expected);
    for (const OpenedGroup& group : walk.groups) {
        EXPECT_TRUE(walk.commands[group.command + 1].is(Lumarc::ExtendedCommand::PopMatrixGroup));
    }
}

TEST(PlayEffects, AnActiveParticleDrawsItsModelWithItsColourInItsGroup) {
    struct Case {
        uint32_t stage;
        std::vector<uint32_t> words; // between the matrix and the group's close
    };
    const Case cases[] = {{2, {0xFA000000, 0x11223344, 0x06000000, 0x800CFD80}},
                          {11, {0x06000000, 0x06012C00}},
                          {9, {0x06000000, 0x0C017440}}};
    for (const Case& c : cases) {
        Effects effects;
        effects.h.store_u32(0x80178234, c.stage);
        const uint32_t record = particles + 0x30 * 7;
        effects.h.store_u8(record, 1);
        effects.h.store_u32(record + 0x2C, 0x11223344);
        const ListWalk walk = effects.draw(0x80060968);
        const OpenedGroup& group = walk.groups[7];
        std::vector<uint32_t> words;
        size_t i = group.command + 1;
        while (walk.commands[i].words[0] != matrix_command) {
            i++;
        }
        for (i++; !walk.commands[i].is(Lumarc::ExtendedCommand::PopMatrixGroup); i++) {
            words.insert(words.end(), walk.commands[i].words.begin(), walk.commands[i].words.end());
        }
        EXPECT_EQ(words, c.words) << c.stage;
    }
}

// Only the effect records take the camera-cut flags; adjacent records' ids differ by the record
// size in their upper halves and carry their kinds in the lower.
TEST(PlayEffects, EffectRecordsAreKeyedByAddressAndKindAndOnlyTheyTakeACut) {
    for (bool cut : {false, true}) {
        Effects effects;
        effects.h.store_u8(effect_records + 0x1C * 3, 0x21);
        effects.h.store_u8(effect_records + 0x1C * 4, 0x05);
        if (cut) {
            effects.cut();
        }
        const uint32_t flags = cut ? 0x8005 : 0x88AAD;
        const uint32_t base = (effect_records + 0x1C * 3) & 0xFFFF;
        EXPECT_EQ(groups(effects.draw(0x80077790)),
                  (std::vector<Group>{{base << 16 | 0x21, flags}, {(base + 0x1C) << 16 | 0x05, flags}}));
        EXPECT_EQ(effects.h.calls_of(main_section, 0x80077404).size(), 2u);
        effects.h.store_u8(particles, 1);
        EXPECT_EQ(groups(effects.draw(0x80060968))[0].flags, 0x88AADu) << "particles keep theirs";
    }
}

// A marker beyond 20000 units, or not in front of the camera, is not drawn; the scale factor is the
// distance x 0.0015 within 1.2 to 100; every point is reset after the draw.
TEST(PlayEffects, PlayerMarkersFollowTheirDistance) {
    struct Case {
        float z;
        bool drawn;
        float k;
    };
    for (const Case& c :
         {Case{-30000, false, 0}, Case{-100, true, 1.2f}, Case{-10000, true, 15.0f}, Case{10, false, 0}}) {
        Effects effects;
        effects.h.store_u32(0x801778A8, 1);
        effects.h.store_u32(0x80177854, 100); // no approach of the angle and scale
        effects.h.store_f32(marker_points + 8, c.z);
        effects.h.store_f32(marker_scales, 2.0f);
        const ListWalk walk = effects.draw(0x80057504);
        const std::vector<Group> expected =
            c.drawn ? std::vector<Group>{{0x702, 0x88AAD}} : std::vector<Group>{};
        EXPECT_EQ(groups(walk), expected) << c.z;
        if (c.drawn) {
            const std::vector<Call> scales = effects.h.calls_of(main_section, 0x80005C34);
            ASSERT_FALSE(scales.empty());
            EXPECT_FLOAT_EQ(std::bit_cast<float>(scales.back().a[1]), c.k * 2.0f * 1.5f) << c.z;
        }
        EXPECT_EQ(effects.h.load_f32(marker_points + 8), 100.0f);
    }
}

// The front markers show for the viewing player of mode 3, or mode 7 in state 3, near then far.
TEST(PlayEffects, FrontMarkersShowOnlyForTheViewingPlayerInItsModes) {
    struct Case {
        uint32_t mode, state, index, kind, shown;
        std::vector<Group> groups;
    };
    const std::vector<Group> both = {{0x700, 0x88AAD}, {0x701, 0x88AAD}};
    const Case cases[] = {{3, 0, 0, 0, 1, both}, {7, 3, 0, 1, 1, both}, {7, 2, 0, 0, 1, {}},
                          {3, 0, 1, 0, 1, {}},   {3, 0, 0, 2, 1, {}},   {3, 0, 0, 0, 0, {}}};
    for (const Case& c : cases) {
        Effects effects;
        const uint32_t record = player_records;
        effects.h.store_u32(0x80177834, c.mode);
        effects.h.store_u32(record + 0x1C8, c.state);
        effects.h.store_u32(record + 0x1C4, c.index);
        effects.h.store_u32(record + 0x1CC, c.kind);
        effects.h.store_u32(record + 0x234, c.shown);
        EXPECT_EQ(groups(effects.draw(0x80053F7C, {record})), c.groups) << c.mode << " " << c.state;
    }
}

} // namespace
} // namespace zorvek::patches::testing
