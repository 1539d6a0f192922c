// The per-record draws of the object tables, translated, against the harness: the view tests at
// their edges and what a record outside them still gets, the scenery's nested group holding its
// rotation in the frame after a flip, and the actors' kept view positions within their table.
#include "play_view.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t record = 0x80500000, scenery = 0x80161B00;
constexpr uint32_t callback = 0x80077404; // a game routine taking the record, standing in for its draw
constexpr uint32_t off_screen = 0x80060FBC;
constexpr uint32_t kept_positions = 0x80177E98;

// Display-list calls of the callback word, which a record without a draw mode calls as its list.
size_t calls_of_callback_list(const ListWalk& walk) {
    size_t found = 0;
    for (const ListCommand& command : walk.commands) {
        found += command.words[0] == 0x06000000 && command.words[1] == callback;
    }
    return found;
}

struct Listed {
    Harness h;
    PlayView view{h};
    float x = 0, y = 0, z = -100; // the view position every transform of an origin gives

    Listed() {
        h.script(main_section, 0x80006970, [this](Harness& g, zorvek_context& ctx) {
            const auto out = static_cast<uint32_t>(ctx.r6);
            g.store_f32(out, x);
            g.store_f32(out + 4, y);
            g.store_f32(out + 8, z);
        });
        h.store_u32(0x80178234, 3); // stage
        h.store_u32(0x801778A8, 1); // players
        place(record, 0x12, 1);
    }
    void place(uint32_t at, uint16_t kind, uint32_t slot) {
        h.store_u32(at, 0x02000000u | kind);
        h.store_u32(at + 0x40, slot);
        h.store_u32(at + 0x1C, callback);
    }
    ListWalk draw(const char* routine, std::initializer_list<uint32_t> words = {record}) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), words); });
    }
    size_t drawn() const { return h.calls_of(main_section, callback).size(); }
    size_t handed_off() const { return h.calls_of(main_section, off_screen).size(); }
};

// A record of kind 0x0E, 0x0F, 0x10 or 0x11 faces the first player; the frame after it turned, its
// nested group holds the rotation, while the walk's group takes the cut flags and the nested one not.
TEST(ListedObjects, FacingSceneryHoldsItsRotationInTheFrameAfterItFlips) {
    Listed listed;
    listed.place(scenery, 0x0E, 1);
    listed.h.store_f32(scenery + 0x04, 100.0f);
    struct Frame {
        float player_x;
        bool cut;
        uint32_t flags;
        float facing;
    };
    const Frame frames[] = {
        {0, false, 0x88AAD, 271}, // the flip: built with the old angle
        {0, false, 0x88A8D, 271}, // the matrix turns: rotation held
        {0, true, 0x88AAD, 271},  {200, false, 0x88AAD, 0},
        {200, false, 0x88A8D, 0}, {200, false, 0x88AAD, 0},
    };
    for (const Frame& f : frames) {
        listed.h.store_f32(listed.view.player(0) + 0x40, f.player_x);
        listed.h.store_u32(listed.h.data_address_of("camera_cut_flag"), f.cut);
        const ListWalk walk = listed.draw("patch_draw_object_lists_8005fb70", {1});
        EXPECT_EQ(groups(walk),
                  (std::vector<Group>{{0x400E0100, f.cut ? 0x8005u : 0x88AADu}, {0x400E0100, f.flags}}))
            << f.player_x;
        EXPECT_EQ(listed.h.load_f32(scenery + 0x14), f.facing);
        ASSERT_EQ(walk.groups.size(), 2u);
        EXPECT_EQ(walk.groups[1].depth, 2u);
    }
}

TEST(ListedObjects, SceneryDrawsByItsModeAndKind) {
    struct Case {
        uint16_t kind;
        uint8_t mode;
        int32_t pass;
        size_t callbacks, lists; // callback calls, display-list calls of +0x1C
    };
    const Case cases[] = {
        {0x05, 1, 1, 1, 0}, {0x05, 0, 1, 0, 1}, {0x08, 0, -1, 0, 0}, {0x08, 0, 1, 0, 1}, {0x13, 0, -1, 0, 1},
    };
    for (const Case& c : cases) {
        Listed listed;
        listed.place(record, c.kind, 1);
        listed.h.store_u8(record + 0x20, c.mode);
        const ListWalk walk =
            listed.draw("patch_draw_scenery_8005d654", {record, static_cast<uint32_t>(c.pass)});
        const size_t lists = calls_of_callback_list(walk);
        EXPECT_EQ(listed.drawn(), c.callbacks) << c.kind;
        EXPECT_EQ(lists, c.lists) << c.kind;
        EXPECT_TRUE(walk.groups.empty());
        EXPECT_EQ(listed.h.calls_of(main_section, 0x800596C0).size(), c.pass < 0 && c.lists > 0 ? 1u : 0u);
    }
}

// Actors of kinds 0xC5 and 0xC6 keep their view position in the game's table of ten by their entry
// number while the first player is in state 3; an entry outside the table keeps nothing, where the
// position went 12 bytes times the entry away.
TEST(ListedObjects, AnActorKeepsItsViewPositionOnlyInsideTheTable) {
    struct Case {
        uint16_t kind;
        int16_t entry;
        bool kept;
    };
    const Case cases[] = {
        {0xC6, 0, true},    {0xC6, 9, true},       {0xC6, 10, false},    {0xC6, -1, false},
        {0xC6, 300, false}, {0xC6, -32768, false}, {0xC6, 32767, false}, {0xC5, 3, true},
        {0xC5, 4, false},   {0xC5, 8, true},       {0xC5, -2, false},    {0xC4, 1, false},
    };
    for (const Case& c : cases) {
        Listed listed;
        listed.x = 7, listed.y = 8, listed.z = -9;
        listed.place(record, c.kind, 1);
        listed.h.store_u32(listed.view.player(0) + 0x1C8, 3);
        listed.h.store_u16(record + 0xE4, static_cast<uint16_t>(c.entry));
        const uint32_t at = kept_positions + static_cast<uint32_t>(12 * int32_t{c.entry});
        for (uint32_t i = 0; i < 3; i++) {
            listed.h.store_u32(at + 4 * i, 0xDEADBEEF);
        }
        listed.draw("patch_draw_actor_8005dbc0");
        EXPECT_EQ(listed.drawn(), 1u);
        EXPECT_EQ(listed.h.load_u32(record + 0xB0), 1u);
        const std::vector<float> expected = {7, 8, -9};
        for (uint32_t i = 0; i < 3; i++) {
            if (c.kept) {
                EXPECT_EQ(listed.h.load_f32(at + 4 * i), expected[i]) << c.kind << " " << c.entry;
            } else {
                EXPECT_EQ(listed.h.load_u32(at + 4 * i), 0xDEADBEEFu) << c.kind << " " << c.entry;
            }
        }
    }
}

TEST(ListedObjects, AnActorWithoutADrawMarksNothingDrawnAndClearsTheViewersMarker) {
    Listed listed;
    listed.place(record, 0xBD, 1);
    listed.h.store_u32(record + 0x1C, 0);
    listed.h.store_u32(0x801778A8, 2);
    listed.h.store_u32(0x801778A0, 1);
    listed.h.store_u8(record + 0xCA, 1);
    listed.h.store_u8(record + 0xCB, 1);
    listed.h.store_f32(record + 0x38, 5.0f);
    listed.x = 1, listed.y = 2, listed.z = -50;
    listed.draw("patch_draw_actor_8005dbc0");
    EXPECT_EQ(listed.drawn(), 0u);
    EXPECT_EQ(listed.h.load_u32(0x801615EC), 0u);
    EXPECT_EQ(listed.handed_off(), 1u);
    EXPECT_EQ(listed.h.load_u8(record + 0xCB), 0u); // the viewer's own byte, cleared before the markers
    EXPECT_EQ(listed.h.load_u8(record + 0xCA), 1u);
    EXPECT_EQ(listed.h.load_f32(0x80161578 + 4), 7.0f); // player 0's marker, lifted by +0x38
}

TEST(ListedObjects, ABossOutsideTheViewIsMarkedCulledAndTheAlwaysDrawnKindStillDraws) {
    struct Case {
        uint16_t kind;
        uint32_t stage;
        float z;
        size_t drawn;
        float marker;
    };
    const Case cases[] = {
        {0x139, 0x10, -100, 1, 1.0f},    {0x139, 0x10, -30000, 0, -1.0f}, {0x139, 3, -30000, 1, 1.0f},
        {0x135, 0x10, -30000, 1, -1.0f}, {0x135, 5, -100, 1, 1.0f},       {0x13A, 5, -15000, 0, -1.0f},
        {0x13A, 5, -14999, 1, 1.0f},
    };
    for (const Case& c : cases) {
        Listed listed;
        listed.z = c.z;
        listed.place(record, c.kind, 1);
        listed.h.store_u32(0x80178234, c.stage);
        listed.draw("patch_draw_boss_8005e1b8", {record, 1});
        EXPECT_EQ(listed.drawn(), c.drawn) << c.kind << " " << c.z;
        EXPECT_EQ(listed.h.load_f32(0x801615D4), c.marker) << c.kind << " " << c.z;
        if (c.kind == 0x135) {
            EXPECT_EQ(listed.h.load_f32(record + 0x30C), c.marker);
        }
    }
}

// Items are tested in every stage; one behind the camera or outside its reach is handed to the game
// only in view mode 1 with one player, below kind 0x150 and off stage 9.
TEST(ListedObjects, AnItemOutOfViewIsHandedOffUnderItsConditions) {
    struct Case {
        float x, z;
        uint32_t view_mode, players;
        uint16_t kind;
        uint32_t stage;
        size_t drawn, handed_off;
    };
    const Case cases[] = {
        {0, -100, 1, 1, 0x12, 3, 1, 0},   {0, 0, 1, 1, 0x12, 3, 0, 1},      {0, -12000, 1, 1, 0x12, 3, 0, 1},
        {649, -100, 1, 1, 0x12, 3, 1, 0}, {650, -100, 1, 1, 0x12, 3, 0, 1}, {0, 0, 0, 1, 0x12, 3, 0, 0},
        {0, 0, 1, 2, 0x12, 3, 0, 0},      {0, 0, 1, 1, 0x150, 3, 0, 0},     {0, 0, 1, 1, 0x12, 9, 0, 0},
    };
    for (const Case& c : cases) {
        Listed listed;
        listed.x = c.x, listed.z = c.z;
        listed.place(record, c.kind, 1);
        listed.h.store_u8(record + 0x20, 1);
        listed.h.store_u32(0x80177880, c.view_mode);
        listed.h.store_u32(0x801778A8, c.players);
        listed.h.store_u32(0x80178234, c.stage);
        listed.draw("patch_draw_item_8005e7b8", {record, 1});
        EXPECT_EQ(listed.drawn(), c.drawn) << c.x << " " << c.z;
        EXPECT_EQ(listed.handed_off(), c.handed_off) << c.x << " " << c.z;
        EXPECT_EQ(listed.h.calls_of(main_section, 0x8005F290).size(), 1u);
    }
}

TEST(ListedObjects, WideSceneryIsTestedOnlyOnItsThreeStagesAndEffectObjectsReachFartherOnTwo) {
    struct Case {
        const char* routine;
        uint32_t stage;
        float z;
        size_t drawn;
    };
    const Case cases[] = {
        {"patch_draw_wide_scenery_8005f2f4", 3, 1e9f, 1},
        {"patch_draw_wide_scenery_8005f2f4", 5, -100, 1},
        {"patch_draw_wide_scenery_8005f2f4", 5, -12000, 0},
        {"patch_draw_wide_scenery_8005f2f4", 0x12, -39999, 1},
        {"patch_draw_effect_object_8005e538", 3, -9999, 1},
        {"patch_draw_effect_object_8005e538", 3, -10000, 0},
        {"patch_draw_effect_object_8005e538", 0x11, -19999, 1},
    };
    for (const Case& c : cases) {
        Listed listed;
        listed.z = c.z;
        listed.h.store_u32(0x80178234, c.stage);
        const ListWalk walk = listed.draw(c.routine);
        const size_t lists = calls_of_callback_list(walk);
        EXPECT_EQ(listed.drawn() + lists, c.drawn) << c.routine << " " << c.stage << " " << c.z;
    }
}

} // namespace
} // namespace zorvek::patches::testing
