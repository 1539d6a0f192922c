// The large stage actors of overlay sections 3, 4 and 7, translated, against the harness: one group
// per part with the actor's kind and slot in its id, empty groups for hidden parts, the parts' sizes,
// the chain's segments and the strands' shared ids.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t actor = 0x80500000;
constexpr uint32_t kind = 0x0123, slot = 0x145;
constexpr uint32_t tag = 0x01230000 | 0x4500; // kind << 16, the slot's low byte << 8

struct Section {
    uint32_t number, rom, size;
};
constexpr Section section_3{3, 0x00E08400, 0xE850}, section_4{4, 0x00E16C50, 0x3AD20},
    section_7{7, 0x00E9F1D0, 0x20A10};

struct Actor {
    Harness h;
    PlayView view{h};

    explicit Actor(const Section& section) {
        overlays::load_overlays(section.rom, 0x80187520, section.size);
        h.store_u32(actor + 0x00, kind); // the halfword at +0x02
        h.store_u32(actor + 0x40, slot);
    }
    ListWalk draw(uint32_t routine, std::initializer_list<uint32_t> words) {
        h.store_u32(cursor_word, list_start);
        return walk_routine(h, [&] { h.call(routine, words); });
    }
    ListWalk draw(uint32_t routine) {
        ListWalk walk = draw(routine, {actor});
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        return walk;
    }
    // The x scales of the scale calls, in order.
    std::vector<float> scales() const {
        std::vector<float> found;
        for (const Call& call : h.calls_of(main_section, 0x80005C34)) {
            found.push_back(std::bit_cast<float>(call.a[1]));
        }
        return found;
    }
};

bool empty_group(const ListWalk& walk, const OpenedGroup& group) {
    return walk.commands[group.command + 1].is(Lumarc::ExtendedCommand::PopMatrixGroup);
}

TEST(StageActors, EveryHiddenPartStillWritesItsGroupOpenedAndClosedAtOnce) {
    Actor boss(section_3);
    boss.h.store_u32(actor + 0x4C, 9); // the state halfword at +0x4E
    boss.h.store_f32(actor + 0x114, 10.0f);
    const ListWalk walk = boss.draw(0x8018BACC);
    // The parts' numbers as the actor has them: lights 1-6, panels 7-13, beams 11-14 (three shared
    // with panels), the core 15, rings 16-25.
    std::vector<Group> expected = {{0x30000000 | tag, 0x88AAD}};
    const auto parts = [&](uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            expected.push_back({0x30000000 + first + i + tag, 0x88AAD});
        }
    };
    parts(1, 6);
    parts(7, 7);
    parts(0xB, 4);
    parts(0xF, 1);
    parts(0x10, 10);
    ASSERT_EQ(groups(walk), expected) << "the body, then 6 lights, 7 panels, 4 beams, the core, 10 rings";
    for (size_t i = 1; i < walk.groups.size(); i++) {
        EXPECT_TRUE(empty_group(walk, walk.groups[i])) << i;
    }
}

// At level 20 the beams are scaled by 15 x g (2.5 on odd frames, 3 on even) and the core by 5 (even)
// or 4 (odd).
TEST(StageActors, TheBeamLevelScalesTheBeamsAndTheCore) {
    for (uint32_t frame : {1u, 2u}) {
        Actor boss(section_3);
        boss.h.store_u32(0x80177DB0, frame);
        boss.h.store_f32(actor + 0x104, 20.0f);
        boss.draw(0x8018BACC);
        const bool odd = frame & 1;
        const std::vector<float> scales = boss.scales();
        ASSERT_EQ(scales.size(), 4u * 2u + 1u);
        for (uint32_t beam = 0; beam < 4; beam++) {
            EXPECT_FLOAT_EQ(scales[2 * beam], 15.0f * (odd ? 2.5f : 3.0f)) << frame;
            EXPECT_FLOAT_EQ(scales[2 * beam + 1], 2.0f);
        }
        EXPECT_FLOAT_EQ(scales.back(), odd ? 4.0f : 5.0f) << frame;
    }
}

// Each ring adds 0.3 to the phase: from 6.5 the first (6.8) is drawn, twice, the rest (7.1 on) not.
TEST(StageActors, RingsPastAPhaseOf7AreEmptyGroups) {
    Actor boss(section_3);
    boss.h.store_u32(actor + 0x4C, 10);
    boss.h.store_f32(actor + 0x114, 6.5f);
    const ListWalk walk = boss.draw(0x8018BACC);
    ASSERT_EQ(walk.groups.size(), 1u + 18u + 10u);
    EXPECT_FALSE(empty_group(walk, walk.groups[19]));
    for (size_t i = 20; i < walk.groups.size(); i++) {
        EXPECT_TRUE(empty_group(walk, walk.groups[i])) << i;
    }
    size_t copies = 0;
    for (const ListCommand& command : walk.commands) {
        copies += command.words[0] == 0x06000000 && command.words[1] == 0x06023810;
    }
    EXPECT_EQ(copies, 2u);
}

TEST(StageActors, OneGroupCoversTheGlowingActorsBodyAndItsGlows) {
    Actor glow(section_3);
    glow.h.store_u32(actor + 0x88, 0x00800000); // glow alpha 0x80
    const ListWalk walk = glow.draw(0x801887D0);
    EXPECT_EQ(groups(walk), (std::vector<Group>{{0x30000000 | tag, 0x88AAD}}));
    size_t glows = 0;
    for (const ListCommand& command : walk.commands) {
        glows += command.words[0] == 0x06000000 && command.words[1] == 0x060263F0;
    }
    EXPECT_EQ(glows, 3u);
}

// A chain's segments take their index and the angle array's address in their ids; it leaves the
// calculation stack one level deeper for the frame loop's reset, and with 12 segments writes the
// end point only at segment 11.
TEST(StageActors, AChainsSegmentsAreKeyedByIndexAndAngleArray) {
    struct Case {
        uint32_t angles, count, end_points;
    };
    for (const Case& c : {Case{0x80501000, 12, 1}, Case{0x80502468, 5, 5}}) {
        Actor chain(section_4);
        chain.h.store_f32(0x801C2314, 255.0f);
        const ListWalk walk = chain.draw(0x8018BCD4, {c.angles, 0, 0, 0x80503000, 1, 0x41200000, c.count, 0});
        EXPECT_EQ(walk.faults,
                  (std::vector<std::string>{"the calculation matrix stack moved by 1 level(s)"}));
        std::vector<Group> expected;
        for (uint32_t i = 0; i < c.count; i++) {
            expected.push_back({0x35000000 | i << 16 | (c.angles & 0xFFFF), 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected);
        EXPECT_EQ(chain.h.calls_of(main_section, 0x80006970).size(), c.end_points) << c.count;
    }
    Actor faded(section_4);
    EXPECT_TRUE(faded.draw(0x8018BCD4, {0x80501000, 0, 0, 0x80503000, 1, 0, 12, 0}).commands.empty());
}

TEST(StageActors, TheStrandedActorsStrandsShareAnIdEach) {
    Actor hidden(section_7);
    hidden.h.store_u32(actor + 0x4C, 21);
    EXPECT_TRUE(hidden.draw(0x8018B8C0).commands.empty());
}

TEST(StageActors, ThirtyStrandsOfTenSegmentsUnderThirtyIds) {
    struct Case {
        float brightness;
        uint32_t colour;
    };
    for (const Case& c : {Case{254.0f, 0xFF4040FF}, Case{100.0f, 0xFF404064}}) {
        Actor stranded(section_7);
        stranded.h.store_f32(actor + 0x12C, c.brightness);
        const ListWalk walk = stranded.draw(0x8018B8C0);
        ASSERT_EQ(walk.groups.size(), 301u); // the strands' and, first, the fixture skeleton's one limb
        std::set<uint32_t> ids;
        for (const OpenedGroup& group : walk.groups) {
            ids.insert(group.id);
        }
        EXPECT_EQ(ids.size(), 31u);
        EXPECT_EQ(*ids.begin(), 0x31000000u + tag);
        bool coloured = false;
        for (const ListCommand& command : walk.commands) {
            coloured = coloured || (command.words[0] == 0xFA000000 && command.words[1] == c.colour);
        }
        EXPECT_TRUE(coloured) << c.brightness;
        EXPECT_EQ(walk.groups.front().id, 0x80000000u); // a limb of the actor at 0x80500000
    }
}

// The parts of the section-7 actor with a skeleton: none without sizes, parts 3 and 4 only while
// +0x40 is 0.
TEST(StageActors, TheSkeletalActorsPartsFollowTheirSizes) {
    struct Case {
        uint32_t slot_word;
        std::vector<uint32_t> parts;
    };
    for (const Case& c : {Case{0, {}}, Case{0, {1, 2, 3, 4, 5, 6}}, Case{1, {1, 2, 5, 6}}}) {
        Actor skeletal(section_7);
        skeletal.h.store_u32(actor + 0x40, c.slot_word);
        skeletal.h.store_u32(actor + 0x60, 0x00010000); // shown
        if (!c.parts.empty() || c.slot_word != 0) {
            skeletal.h.store_u32(actor + 0x54, 0x00010000);
            for (uint32_t size : {0x160u, 0x17Cu, 0x180u, 0x184u, 0x190u}) {
                skeletal.h.store_f32(actor + size, 2.0f);
            }
        }
        const ListWalk walk = skeletal.draw(0x8019E2C4);
        std::vector<Group> expected = {{0x80000000, 0x88AAD}}; // the fixture skeleton's one limb
        const uint32_t actor_tag = c.slot_word << 8 | 0x01230000;
        for (uint32_t part : c.parts) {
            expected.push_back({0x30000000 | part | actor_tag, 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected) << c.slot_word << " " << c.parts.size();
    }
}

} // namespace
} // namespace zorvek::patches::testing
