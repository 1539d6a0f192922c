// The field billboards, translated, against the harness: the view test at its edges, the off-screen
// call, the group keyed by kind and slot with its cut flags, and the forms.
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
    ListWalk draw() {
        h.store_u32(cursor_word, list_start);
        ListWalk walk =
            walk_routine(h, [&] { h.call(h.address_of("patch_draw_field_billboard_80038f34"), {record}); });
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        return walk;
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
            std::vector<uint32_t> lists;
            for (const ListCommand& command : walk.commands) {
                if (command.extended == nullptr && command.words[0] == 0x06000000) {
                    lists.push_back(command.words[1]);
                }
            }
            EXPECT_EQ(lists, c.lists) << c.form;
            EXPECT_EQ(field.h.calls_of(main_section, 0x800B99C0).size(), 1u);
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
