// Game section 8's scene, translated, against the harness with the overlay loaded: each entry's
// parts, sprite and particles in their groups and order, the blink that hides an entry's groups but
// not its matrix push, the items, billboards and markers, and the texture animation's phases.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t overlay_section = 8;
constexpr uint32_t selected_entry = 0x801CD954, scene_state = 0x801CD944, blink_switch = 0x801CD95C;
constexpr uint32_t frame_counter = 0x80177DB0;
constexpr uint32_t object = 0x88AAD, held = 0x88005, copies = 0xA8B55;

uint32_t entry(uint32_t e) {
    return 0x801AF4A0 + 0x38 * e;
}

struct Scene {
    Harness h;
    PlayView view{h};
    uint32_t sprite_kind = 0; // what 0x801A6DAC answers

    Scene() {
        overlays::load_overlays(0x00E16C50, 0x80187520, 0x3AD20); // section 4 first, then the scene's
        overlays::load_overlays(0x00EBFBE0, 0x80187520, 0x30680);
        h.store_u32(selected_entry, 99);
        h.store_u32(frame_counter, 1);
        for (uint32_t e = 0; e < 15; e++) {
            h.store_u32(entry(e) + 0x24, 0x80);
            h.store_u32(0x801CD900 + 4 * e, 0x80); // the sprite's alpha
        }
        h.script(overlay_section, 0x801A6DAC,
                 [this](Harness&, zorvek_context& ctx) { ctx.r2 = sprite_kind; });
    }
    ListWalk draw(const char* routine, std::vector<uint32_t> words = {}) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), words); });
    }
    size_t calls_of(uint32_t section, uint32_t address) const { return h.calls_of(section, address).size(); }
    // Every entry in the draw order, none drawn: the scene's tail alone.
    void hide_entries() {
        for (uint32_t i = 0; i < 15; i++) {
            h.store_u32(0x801CD8A0 + 4 * i, i);
            h.store_u32(entry(i) + 0x24, 0);
        }
    }
};

uint32_t scene(uint32_t low) {
    return 0xA0000000 | low;
}

TEST(SceneEntries, EachEntryDrawsItsPartsAndSpriteInTheirGroupsAndOrder) {
    struct Case {
        uint32_t e, entry_class, sprite_kind;
        bool sprite_behind;
        std::vector<Group> groups;
    };
    const Case cases[] = {
        {3, 0, 0, false, {{scene(0x23), object}}},
        {3, 0, 1, true, {{scene(0x2042), held}, {scene(0x23), object}}},
        {3, 0, 1, false, {{scene(0x23), object}, {scene(0x2042), held}}},
        {1, 0, 1, true, {{scene(0x21), object}, {scene(0x2040), held}}}, // always last for 1 and 2
        {3, 0, 2, false, {{scene(0x23), object}, {scene(0x2015), copies}}},
        {10,
         4,
         0,
         false,
         {{scene(0x2010), object}, {scene(0x2A), object}, {scene(0x0A), object}, {scene(0x2011), object}}},
        {11, 4, 0, false, {{scene(0x2B), object}, {scene(0x0B), object}}},
        {7, 4, 0, false, {{scene(0x27), object}, {scene(0x202D), object}, {scene(0x07), object}}},
        {13, 4, 0, false, {{scene(0x2D), object}, {scene(0x2025), object}, {scene(0x12025), object}}},
        {14, 0, 0, false, {{scene(0x2E), object}, {scene(0x205E), object}}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.sprite_kind = c.sprite_kind;
        s.h.store_u32(entry(c.e) + 0x28, c.entry_class);
        s.h.store_f32(0x801CE960 + 12 * c.e + 8, c.sprite_behind ? 2.0f : 1.0f);
        s.h.store_f32(0x801CEA18 + 4 * c.e, 1.5f);
        const ListWalk walk = s.draw("patch_draw_entry_801a6a98", {c.e});
        EXPECT_EQ(groups(walk), c.groups)
            << "entry " << c.e << " class " << c.entry_class << " sprite " << c.sprite_kind << walk.report();
        EXPECT_EQ(s.calls_of(main_section, 0x80005708), c.sprite_kind == 1 ? 2u : 1u); // the entry's push
    }
}

TEST(SceneEntries, PointerPartsPassTheirWordsAndFloats) {
    Scene s;
    s.h.store_u32(entry(13) + 0x28, 4);
    s.draw("patch_draw_entry_801a6a98", {13});
    const std::vector<Call> pointers = s.h.calls_of(overlay_section, 0x801A7BEC);
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(pointers[0].a[0], 0x801CEEBCu);
    EXPECT_EQ(std::bit_cast<float>(pointers[0].a[1]), 0.1f);
    EXPECT_EQ(std::bit_cast<float>(pointers[0].a[2]), 3.1f);
    EXPECT_EQ(pointers[1].a[0], 0x801CEEC0u);
    EXPECT_EQ(std::bit_cast<float>(pointers[1].a[1]), -0.1f);
    EXPECT_EQ(std::bit_cast<float>(pointers[1].a[2]), 2.9f);
}

// A hidden entry is drawn only when selected; the selected entry's blink in scene state 2 drops its
// groups in even frames but keeps its push and pop.
TEST(SceneEntries, HiddenEntriesAndTheBlink) {
    struct Case {
        const char* what;
        bool hidden, is_selected, blink;
        uint32_t frame;
        size_t groups, pushes;
    };
    const Case cases[] = {
        {"hidden", true, false, false, 1, 0, 0},
        {"hidden but selected", true, true, false, 2, 1, 1},
        {"blinking, even frame", false, true, true, 2, 0, 1},
        {"blinking, odd frame", false, true, true, 3, 1, 1},
        {"blink switch on, another entry", false, false, true, 2, 1, 1},
    };
    for (const Case& c : cases) {
        Scene s;
        s.h.store_u32(entry(4) + 0x24, c.hidden ? 0 : 0x80);
        s.h.store_u32(selected_entry, c.is_selected ? 4 : 5);
        s.h.store_u32(blink_switch, c.blink);
        s.h.store_u32(scene_state, 2);
        s.h.store_u32(frame_counter, c.frame);
        const ListWalk walk = s.draw("patch_draw_entry_801a6a98", {4});
        EXPECT_EQ(walk.groups.size(), c.groups) << c.what;
        EXPECT_EQ(s.calls_of(main_section, 0x80005708), c.pushes) << c.what;
        EXPECT_EQ(s.calls_of(overlay_section, 0x801A6DAC), c.pushes) << c.what;
    }
}

TEST(SceneEntries, ASpriteOfNoAlphaWritesNoGroupAndTheOverrideSetsEveryAlpha) {
    Scene s;
    s.h.store_u32(0x801CD900 + 4 * 6, 0);
    EXPECT_TRUE(s.draw("patch_draw_entry_sprite_801a7f1c", {6}).groups.empty());
    EXPECT_EQ(s.h.load_f32(0x801CEAB8 + 4 * 6), 0.0f); // nothing advanced either
    s.h.store_u32(0x801CD980, 1);
    s.h.store_u32(0x801CD984, 0x30);
    const ListWalk walk = s.draw("patch_draw_entry_sprite_801a7f1c", {6});
    EXPECT_EQ(groups(walk), (std::vector<Group>{{scene(0x2045), held}}));
    EXPECT_EQ(s.h.load_u32(0x801CD900 + 4 * 6), 0xFFu);
    EXPECT_EQ(s.h.load_f32(0x801CEAB8 + 4 * 6), 45.0f);
    EXPECT_EQ(s.h.load_f32(0x801CEAF8 + 4 * 6), 0.0f); // no pulse under the override
    const auto colour = std::find_if(walk.commands.begin(), walk.commands.end(),
                                     [](const ListCommand& c) { return c.words[0] == 0xFA000000; });
    ASSERT_NE(colour, walk.commands.end());
    EXPECT_EQ(colour->words[1], 0xFFFFFF30u);
}

constexpr uint32_t particle_state = 0x801CEB58, particle_alpha = 0x801CEBD0, particle_scale = 0x801CEC48,
                   particle_target = 0x801CECC0, particle_timer = 0x801CEE28;

// Entry 9 runs ten particles, 6 and 5 five, each grouped by entry and number; each state moves on
// once per call, a respawned particle drawn at once with no size.
TEST(SceneEntries, ParticlesRunTheirCycleAndAreGroupedByEntryAndNumber) {
    struct Slot {
        uint32_t e, slot, particles;
    };
    for (const Slot& slot : {Slot{9, 0, 10}, Slot{6, 1, 5}, Slot{5, 2, 5}}) {
        Scene s;
        s.h.store_u32(0x801CEB48 + 4 * slot.slot, 1);
        const uint32_t base = 0x28 * slot.slot;
        for (uint32_t k = 0; k < 10; k++) {
            s.h.store_u32(particle_state + base + 4 * k, 1); // holding
            s.h.store_f32(particle_timer + base + 4 * k, 5.0f);
            s.h.store_u32(particle_alpha + base + 4 * k, 0x80);
            s.h.store_f32(particle_target + base + 4 * k, 0.7f);
        }
        // Particle 0 respawns, 1 fades out, 2 grows to its target, 3's hold ends.
        s.h.store_u32(particle_state + base, 3);
        s.h.store_u32(particle_state + base + 4, 2);
        s.h.store_u32(particle_alpha + base + 4, 40);
        s.h.store_u32(particle_state + base + 8, 0);
        s.h.store_f32(particle_scale + base + 8, 0.65f);
        s.h.store_f32(particle_timer + base + 12, 1.0f);
        const ListWalk walk = s.draw("patch_draw_entry_particles_801a89bc", {slot.e, slot.slot});
        std::vector<Group> expected;
        for (uint32_t k = 0; k < slot.particles; k++) {
            if (k != 1) {
                expected.push_back({slot.e << 16 | (0x2036 + k), copies});
            }
        }
        EXPECT_EQ(groups(walk), expected) << slot.e;
        EXPECT_LT(s.h.load_u32(particle_state + base), 3u);
        EXPECT_EQ(s.h.load_u32(particle_alpha + base), 0xFFu);
        EXPECT_EQ(s.h.load_f32(particle_scale + base), 0.0f);
        EXPECT_EQ(s.calls_of(main_section, 0x80004EB0), 5u); // one respawn's five draws
        EXPECT_EQ(s.h.load_u32(particle_state + base + 4), 3u);
        EXPECT_EQ(s.h.load_u32(particle_alpha + base + 4), 0u);
        EXPECT_EQ(s.h.load_u32(particle_state + base + 8), 1u);
        EXPECT_EQ(s.h.load_f32(particle_scale + base + 8), 0.7f);
        EXPECT_EQ(s.h.load_u32(particle_state + base + 12), 2u);
        EXPECT_EQ(s.h.load_f32(particle_timer + base + 16), 4.0f);
    }
}

TEST(SceneEntries, TheParticleCountAndHeightChoiceAreTheirOwnRoutines) {
    Harness h;
    for (uint32_t e = 0; e < 15; e++) {
        EXPECT_EQ(h.call(h.address_of("patch_particle_count"), {e}).r2, e == 9 ? 10 : 5);
    }
    for (uint32_t slot = 0; slot < 3; slot++) {
        EXPECT_EQ(h.call(h.address_of("patch_particle_height_select"), {slot}).r2, slot == 1 ? 1 : 0);
    }
}

// The scene's own groups: items only with the item switch and a scene state, each shown item's
// draw in 0x600 + i and its model (in state 2 held) through the game's item routine; the part
// after the entries always, the one after the view's pop only on its switch; and the routines
// reached are section 8's, with section 4 loaded before.
TEST(Scene, ItemsPartsAndEntriesAreGroupedInTheScenesOrder) {
    struct Case {
        uint32_t item_switch, state, late_part;
        std::vector<uint32_t> item_states; // of items 0, 1, ...: shown
        std::vector<Group> groups;         // before the entries
        size_t item_models;
    };
    const Case cases[] = {
        {1, 0, 0, {1, 2}, {}, 0},
        {0, 1, 0, {1, 2}, {}, 0},
        {1, 1, 0, {0, 2, 5}, {{0x600, object}, {0x601, object}, {0x602, object}}, 2},
        {1, 1, 1, {0}, {{0x600, object}}, 0},
    };
    for (const Case& c : cases) {
        Scene s;
        s.h.store_u32(0x801CD974, c.item_switch);
        s.h.store_u32(scene_state, c.state);
        s.h.store_u32(0x801CD96C, c.late_part);
        for (size_t i = 0; i < c.item_states.size(); i++) {
            s.h.store_u32(0x80177BD8 + 4 * i, 1);
            s.h.store_u32(0x801AFD18 + 0x1C * i + 0x18, 1);
            s.h.store_u32(0x801AFD18 + 0x1C * i + 0x14, c.item_states[i]);
        }
        for (uint32_t i = 0; i < 15; i++) {
            s.h.store_u32(0x801CD8A0 + 4 * i, 14 - i);
            s.h.store_u32(entry(i) + 0x24, 0); // hidden: the entries write nothing
        }
        const ListWalk walk = walk_from_start(s.h, [&] { s.h.call(0x801A01A8); });
        std::vector<Group> expected = c.groups;
        expected.push_back({scene(0x204E), object});
        if (c.late_part != 0) {
            expected.push_back({scene(0x2071), object});
        }
        EXPECT_EQ(groups(walk), expected) << walk.report();
        EXPECT_EQ(s.calls_of(overlay_section, 0x801AC200), c.item_models);
        EXPECT_EQ(s.calls_of(overlay_section, 0x801A6DAC), 0u);
        for (const Call& call : s.h.calls()) {
            EXPECT_NE(call.section, 4u) << std::hex << call.address;
        }
    }
}

TEST(Scene, EveryItemModelSharesOneIdAndAHeldItemsModelIsNotInterpolated) {
    for (uint32_t state : {1u, 2u}) {
        Scene s;
        s.h.store_u32(0x801AFD18 + 0x1C * 5 + 0x14, state);
        EXPECT_EQ(groups(s.draw("patch_draw_table_sprite_801ac530", {5})),
                  (std::vector<Group>{{scene(0x2022), state == 2 ? held : object}}));
        EXPECT_EQ(s.calls_of(main_section, 0x8000372C), 1u); // lit toward the target
    }
}

// A blink hiding the billboards leaves only their set-up; shown, each record has its group.
TEST(Scene, BillboardsAreGroupedByRecordUnlessTheBlinkHidesThem) {
    struct Set {
        const char* routine;
        uint32_t owner, count, first_id, list;
    };
    for (const Set& set : {Set{"patch_draw_backdrop_801a9224", 0, 42, scene(0x40), 0x06012340},
                           Set{"patch_draw_lit_billboards_801a9448", 1, 4, scene(0x2081), 0x0601E9A0}}) {
        for (uint32_t frame : {2u, 3u}) {
            Scene s;
            s.h.store_u32(0x801B68F8, 0x06012340); // the backdrop's list
            s.h.store_u32(selected_entry, set.owner);
            s.h.store_u32(blink_switch, 1);
            s.h.store_u32(scene_state, 2);
            s.h.store_u32(frame_counter, frame);
            const ListWalk walk = s.draw(set.routine);
            if (frame == 2) {
                EXPECT_TRUE(walk.groups.empty()) << set.routine;
                EXPECT_EQ(walk.commands.size(), 1u) << set.routine << walk.report(); // the set-up's call
                continue;
            }
            ASSERT_EQ(walk.groups.size(), set.count) << set.routine;
            for (uint32_t k = 0; k < set.count; k++) {
                EXPECT_EQ(walk.groups[k].id, set.first_id + k);
                const auto list = std::find_if(
                    walk.commands.begin() + static_cast<long>(walk.groups[k].command), walk.commands.end(),
                    [](const ListCommand& c) { return c.words[0] == 0x06000000; });
                ASSERT_NE(list, walk.commands.end());
                EXPECT_EQ(list->words[1], set.list) << set.routine << k;
            }
        }
    }
}

// The marker's group and its close are written even when the blink hides what it holds; a marker
// with an extra mark gets a second group by its number.
TEST(Scene, TheMarkersGroupIsWrittenInEveryFrame) {
    for (uint32_t frame : {0x10u, 0x20u}) {
        Scene s;
        s.h.store_u32(0x80177834, 4);
        s.h.store_u32(selected_entry, 3);
        s.h.store_u32(frame_counter, frame);
        s.h.store_u32(0x80177BB0 + 4 * 2, 1);
        const ListWalk walk = s.draw("patch_draw_marker_801aa778",
                                     {2, std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f), 3});
        EXPECT_EQ(groups(walk), (std::vector<Group>{{scene(0x2023), held}, {scene(0x2062), held}}));
        const bool shown = frame == 0x10;
        EXPECT_EQ(walk.commands[walk.groups[1].command - 1].is(Lumarc::ExtendedCommand::PopMatrixGroup),
                  true);
        EXPECT_EQ(walk.groups[1].command - walk.groups[0].command > 2, shown) << walk.report();
        EXPECT_EQ(s.calls_of(overlay_section, 0x801AB17C), 1u);
    }
}

// The animation's phase runs 0 to 3 and round; its pair is refreshed every call, the single one
// every sixth.
TEST(Scene, TheTextureAnimationRunsItsPhasesAndCountdown) {
    Scene s;
    s.hide_entries();
    std::vector<uint32_t> destinations;
    for (uint32_t call = 0; call < 7; call++) {
        EXPECT_EQ(s.h.load_u32(0x801CEEC4), call % 4);
        s.h.forget_calls();
        walk_from_start(s.h, [&] { s.h.call(0x801A01A8); });
        for (const Call& step : s.h.calls_of(overlay_section, 0x801A07E8)) {
            destinations.push_back(step.a[2]);
        }
    }
    const std::vector<uint32_t> expected = {
        0x801CD838, 0x801CD818, 0x801CD81C, 0x801CD820, 0x801CD824, 0x801CD828, 0x801CD82C, 0x801CD830,
        0x801CD834, 0x801CD818, 0x801CD81C, 0x801CD820, 0x801CD824, 0x801CD838, 0x801CD828, 0x801CD82C};
    EXPECT_EQ(destinations, expected);
}

// A phase past the table's four refreshes nothing and wraps to 0; a source whose segment lies
// outside guest memory is not refreshed.
TEST(Scene, TheTextureAnimationSkipsAPhasePastItsTableAndAnUnresolvedSource) {
    struct Case {
        uint32_t phase, unresolved_source;
        std::vector<uint32_t> destinations;
        uint32_t next_phase;
    };
    for (const Case& c :
         {Case{3, 0, {0x801CD838, 0x801CD830, 0x801CD834}, 0}, Case{4, 0, {0x801CD838}, 0},
          Case{0x20000000, 0, {0x801CD838}, 0}, Case{1, 0x801B68F4, {0x801CD820, 0x801CD824}, 2},
          Case{1, 0x801B68D4 + 8, {0x801CD838, 0x801CD824}, 2}}) {
        Scene s;
        s.hide_entries();
        s.h.store_u32(0x801CEEC4, c.phase);
        s.h.store_u32(0x800E1FD0 + 4 * 3, 0x30000000);
        if (c.unresolved_source != 0) {
            s.h.store_u32(c.unresolved_source, 0x03000000);
        }
        walk_from_start(s.h, [&] { s.h.call(0x801A01A8); });
        std::vector<uint32_t> destinations;
        for (const Call& step : s.h.calls_of(overlay_section, 0x801A07E8)) {
            EXPECT_NE(step.a[1], 0u) << c.phase;
            destinations.push_back(step.a[2]);
        }
        EXPECT_EQ(destinations, c.destinations) << c.phase;
        EXPECT_EQ(s.h.load_u32(0x801CEEC4), c.next_phase) << c.phase;
    }
}

} // namespace
} // namespace zorvek::patches::testing
