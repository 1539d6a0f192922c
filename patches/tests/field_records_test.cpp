// The field billboards and field objects, translated, against the harness: the view test at its
// edges, the off-screen call, the group keyed by kind and slot with its cut flags, the billboards'
// forms and the objects' kinds.
#include "play_view.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t record = 0x80500000, off_screen = 0x80060FBC;

struct Field {
    Harness h;
    PlayView view{h};

    // The view position the transform of the record's origin gives.
    Field(float x, float y, float z) {
        h.script(main_section, 0x80006970, [x, y, z](Harness& g, zorvek_context& ctx) {
            const auto out = static_cast<uint32_t>(ctx.r6);
            g.store_f32(out, x);
            g.store_f32(out + 4, y);
            g.store_f32(out + 8, z);
        });
        h.store_u32(record, 0x02000007); // a billboard of kind 7
        h.store_u32(record + 0x1C, 0x12);
    }
    ListWalk draw(const char* routine = "patch_draw_field_billboard_80038f34") {
        // The caller's level, which a field object's parts go back to.
        h.store_u32(display_matrix, display_stack_base + matrix_size);
        return walk_from_start(h, [&] { h.call(h.address_of(routine), {record}); });
    }
    ListWalk draw_object(uint16_t kind) {
        h.store_u16(record + 0x02, kind);
        return draw("patch_draw_field_object_80039a50");
    }
};

TEST(FieldRecords, ABillboardIsGroupedOnlyInViewAndOutOfViewIsHandedToTheGame) {
    struct Case {
        float x, y, z;
        uint32_t flag; // the second panel mode: no off-screen call
        bool in_view;
    };
    const Case cases[] = {
        {0, 0, -100, 0, true},   {0, 0, -10000, 0, false}, {0, 0, -9999, 0, true},
        {0, 0, 0, 0, false},     {549, 0, -100, 0, true},  {550, 0, -100, 0, false},
        {0, 549, -100, 0, true}, {0, 550, -100, 0, false}, {0, 0, -10000, 1, false},
    };
    for (const Case& c : cases) {
        Field field(c.x, c.y, c.z);
        field.h.store_u32(0x801778E8, c.flag);
        const ListWalk walk = field.draw();
        std::vector<Group> expected;
        if (c.in_view) {
            expected.push_back({0xC1071200, 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(field.h.calls_of(main_section, off_screen).size(), !c.in_view && c.flag == 0 ? 1u : 0u);
    }
}

TEST(FieldRecords, ACutChangesOnlyTheFlagsAndEachFormDrawsItsList) {
    struct Case {
        uint32_t form;
        std::vector<uint32_t> lists;
    };
    for (const Case& c : {Case{0, {0x01026090}}, Case{1, {0x01025800}}, Case{2, {0x01025800}}, Case{3, {}}}) {
        for (bool cut : {false, true}) {
            Field field(0, 0, -100);
            field.h.store_u32(field.h.data_address_of("camera_cut_flag"), cut);
            field.h.store_u32(record + 0x60, c.form);
            const ListWalk walk = field.draw();
            EXPECT_EQ(groups(walk), (std::vector<Group>{{0xC1071200, cut ? 0x8005u : 0x88AADu}}));
            EXPECT_EQ(segmented_lists_called(walk), c.lists) << c.form;
            EXPECT_EQ(field.h.calls_of(main_section, 0x800B99C0).size(), 1u);
        }
    }
}

// The object's view test reaches three times as far sideways; out of view, the off-screen call is
// left out for kind 3, a count of 10 or more and the second panel mode.
TEST(FieldRecords, AFieldObjectIsGroupedOnlyInViewAndHandedOffUnlessItsKindOrCountSaysNot) {
    struct Case {
        float x, z;
        uint16_t kind;
        int32_t count;
        uint32_t flag;
        bool in_view, handed_off;
    };
    const Case cases[] = {
        {0, -100, 2, 0, 0, true, false},   {0, -10000, 2, 0, 0, false, true},
        {0, -9999, 2, 0, 0, true, false},  {649, -100, 2, 0, 0, true, false},
        {650, -100, 2, 0, 0, false, true}, {0, 0, 3, 0, 0, false, false},
        {0, 0, 2, 9, 0, false, true},      {0, 0, 2, 10, 0, false, false},
        {0, 0, 2, 0, 1, false, false},
    };
    for (const Case& c : cases) {
        Field field(c.x, 0, c.z);
        field.h.store_u32(record + 0x64, static_cast<uint32_t>(c.count));
        field.h.store_u32(0x801778E8, c.flag);
        const ListWalk walk = field.draw_object(c.kind);
        std::vector<Group> expected;
        if (c.in_view) {
            expected.push_back({0xC0000000u | uint32_t{c.kind} << 16 | 0x1200, 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected) << c.x << " " << c.z << " " << c.kind;
        EXPECT_EQ(field.h.calls_of(main_section, off_screen).size(), c.handed_off ? 1u : 0u)
            << c.x << " " << c.z;
    }
}

// Each kind's lists, with one panel and with the second panel mode for a flagged owner.
TEST(FieldRecords, EachFieldObjectKindDrawsItsModelsInsideItsGroup) {
    struct Case {
        uint16_t kind;
        uint32_t mode, stage, panel_mode;
        std::vector<uint32_t> lists;
        uint32_t game_routine = 0; // a game routine only this kind calls
    };
    const Case cases[] = {
        {0, 0, 3, 0, {}, 0x80039210},           {2, 0, 3, 0, {}},
        {3, 1, 3, 0, {0x01031EC0}, 0x800BA170}, {3, 1, 3, 1, {0x01031EC0}, 0x800BA5B0},
        {3, 0, 3, 0, {0x010231A0, 0x01024AC0}}, {5, 0, 3, 0, {0x03006940}, 0x800BA580},
        {5, 0, 3, 1, {0x0301AD60, 0x0301AD60}}, {6, 0, 3, 1, {0x0301AEF0, 0x0301AEF0}},
        {7, 0, 3, 0, {0x0301AEF0, 0x0301AEF0}}, {8, 0, 0x0D, 0, {0x0600DB80, 0x01024AC0}},
        {8, 1, 3, 0, {0x010231A0, 0x01024AC0}}, {8, 0, 3, 0, {0x0101C2E0, 0x0101C2E0, 0x01024AC0}},
        {9, 0, 3, 0, {0x0E00DFB0}, 0x800B99C0}, {12, 0, 3, 0, {}},
    };
    for (const Case& c : cases) {
        for (bool cut : {false, true}) {
            Field field(0, 0, -100);
            field.h.store_u32(field.h.data_address_of("camera_cut_flag"), cut);
            field.h.store_u32(record + 0x5C, c.mode);
            field.h.store_u32(0x80178234, c.stage);
            field.h.store_u32(0x801778E8, c.panel_mode);
            field.h.store_u32(record + 0x68, 1);    // the owner
            field.h.store_u32(0x80161AA8 + 4, 1);   // who is flagged
            field.h.store_f32(record + 0x44, 1.0f); // size
            const ListWalk walk = field.draw_object(c.kind);
            const uint32_t id = 0xC0000000u | uint32_t{c.kind} << 16 | 0x1200;
            EXPECT_EQ(groups(walk), (std::vector<Group>{{id, cut ? 0x8005u : 0x88AADu}})) << c.kind;
            EXPECT_EQ(segmented_lists_called(walk), c.lists)
                << c.kind << " " << c.mode << " " << c.panel_mode;
            if (c.game_routine != 0) {
                EXPECT_EQ(field.h.calls_of(main_section, c.game_routine).size(), 1u) << c.kind;
            }
            // Everything it draws lies in its group, the placement's matrix first.
            ASSERT_GE(walk.commands.size(), 3u);
            EXPECT_TRUE(walk.commands.front().is(Lumarc::ExtendedCommand::MatrixGroup));
            EXPECT_EQ(walk.commands[1].words[0], matrix_command);
            EXPECT_TRUE(walk.commands.back().is(Lumarc::ExtendedCommand::PopMatrixGroup));
            if (c.kind == 2 || c.kind == 12) {
                EXPECT_EQ(walk.commands.size(), 3u) << c.kind;
            }
        }
    }
}

// Camera-facing kinds turn to the viewing player's camera before they are rotated.
TEST(FieldRecords, CameraFacingFieldObjectsTakeTheCamerasAngles) {
    for (uint16_t kind : {4, 5}) {
        Field field(0, 0, -100);
        field.h.store_f32(field.view.player(0) + 0x58, 0.5f);
        field.h.store_f32(field.view.player(0) + 0x5C, 0.25f);
        field.draw_object(kind);
        EXPECT_FLOAT_EQ(field.h.load_f32(record + 0x14), kind == 5 ? 0.5f * -180.0f / 3.14159265f : 0.0f);
        EXPECT_FLOAT_EQ(field.h.load_f32(record + 0x10), kind == 5 ? 0.25f * 180.0f / 3.14159265f : 0.0f);
    }
}

} // namespace
} // namespace zorvek::patches::testing
