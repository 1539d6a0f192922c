// The screen-anchored indicators, translated, against the harness: the status icons' groups, flash
// and lighting sequence inside a left-anchored viewport, and the edge arrows' ids, alignments (put
// back after a side arrow) and out-of-table indices.
#include "play_view.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t sequence_timer = 0x80161910, target_count = 0x80161A90;

uint32_t icon_state(uint32_t k) {
    return 0x80161860 + 4 * k;
}
uint32_t icon_timer(uint32_t k) {
    return 0x80161900 + 4 * (k - 1);
}

struct Indicators {
    Harness h;
    PlayView view{h};

    // No alignment in force, as each frame's pool starts.
    Indicators() { align(0x800, 0, 0); }
    void align(uint32_t origin, int32_t x, int32_t y) {
        h.call(h.address_of("patch_align_viewport_to"),
               {origin, static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    }
    // `balanced`: the walk must close what it opens.
    ListWalk draw(const char* routine, std::initializer_list<uint32_t> words = {}, bool balanced = true) {
        h.store_u32(cursor_word, list_start);
        ListWalk walk = walk_routine(h, [&] { h.call(h.address_of(routine), words); });
        EXPECT_TRUE(!balanced || walk.faults.empty()) << routine << walk.report();
        return walk;
    }
    std::vector<uint32_t> ids(const ListWalk& walk) const {
        std::vector<uint32_t> found;
        for (const OpenedGroup& group : walk.groups) {
            found.push_back(group.id);
        }
        return found;
    }
};

TEST(Indicators, TheIconsDrawThreeOuterGroupsInsideALeftAnchoredViewport) {
    Indicators d;
    d.h.store_u32(icon_state(2), 5); // no such state: an empty outer group
    d.h.store_u32(icon_state(3), 2);
    const ListWalk walk = d.draw("patch_draw_status_icons_80085944");
    EXPECT_EQ(d.ids(walk), (std::vector<uint32_t>{0x2080, 0x2081, 0x2082, 0x2088}));
    EXPECT_TRUE(walk.commands[walk.groups[1].command + 1].is(Lumarc::ExtendedCommand::PopMatrixGroup));
    const auto viewports = walk.all(Lumarc::ExtendedCommand::SetViewport);
    ASSERT_EQ(viewports.size(), 2u);
    EXPECT_EQ(walk.commands.front().words[1], 0u);
    EXPECT_EQ(walk.commands.back().words[1], 0x800u);
}

// The first lighting: a growing flash alone while the timer is 7 or more, then flash and icon.
TEST(Indicators, ALitIconShowsItsFlashAloneUntilItsTimerFallsBelowSeven) {
    Indicators d;
    d.h.store_u8(target_count, 1);
    for (uint32_t call = 0; call < 10; call++) {
        const std::vector<uint32_t> ids = d.ids(d.draw("patch_draw_status_icons_80085944"));
        const uint32_t timer = 14 - call;
        std::vector<uint32_t> expected = {0x2080, 0x2083};
        if (timer < 7) {
            expected.push_back(0x2086);
        }
        expected.insert(expected.end(), {0x2081, 0x2082});
        EXPECT_EQ(ids, expected) << call;
    }
}

TEST(Indicators, TheThirdLightingSetsTheSequenceTimer56FirstThen28) {
    struct Case {
        uint8_t count;
        uint32_t timer;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 56}, Case{5, 28}, Case{8, 28}}) {
        Indicators d;
        d.h.store_u8(target_count, c.count + 1);
        d.h.store_u8(target_count + 1, c.count);
        d.draw("patch_draw_status_icons_80085944");
        EXPECT_EQ(d.h.load_u32(sequence_timer), c.timer) << int{c.count};
        EXPECT_EQ(d.h.load_u32(icon_timer(c.count % 3 + 1)), 14u);
    }
}

std::vector<std::vector<uint32_t>> alignments(const ListWalk& walk) {
    std::vector<std::vector<uint32_t>> found;
    for (const ListCommand* command : walk.all(Lumarc::ExtendedCommand::SetViewportAlign)) {
        found.push_back(command->words);
    }
    return found;
}

// The alignment in force before comes back, offsets and all (the closing +320/+240 of the HUD's
// views stays), not a plain reset.
TEST(Indicators, SideArrowsAlignForTheirOwnViewportAndPutBackTheAlignmentBefore) {
    const std::vector<uint32_t> right = {0x64000007, 0x400, 0xFB000000, 0}, left = {0x64000007, 0, 0, 0};
    struct Earlier {
        int32_t x, y;
        std::vector<uint32_t> words;
    };
    for (const Earlier& earlier :
         {Earlier{0, 0, {0x64000007, 0x800, 0, 0}}, Earlier{320, 240, {0x64000007, 0x800, 0x014000F0, 0}}}) {
        for (uint32_t i = 0; i < 12; i++) {
            Indicators d;
            d.align(0x800, earlier.x, earlier.y);
            const ListWalk walk = d.draw("patch_draw_edge_arrow_8008c6f4", {i, 0}, earlier.x == 0);
            const bool is_left = i == 2 || i == 10, is_right = i == 3 || (i >= 4 && i <= 7) || i == 11;
            std::vector<std::vector<uint32_t>> expected;
            if (is_left || is_right) {
                expected = {is_left ? left : right, earlier.words};
            }
            EXPECT_EQ(alignments(walk), expected) << i;
            // put back after the viewport load, before the group's close
            if (!expected.empty()) {
                EXPECT_TRUE(
                    walk.commands[walk.commands.size() - 2].is(Lumarc::ExtendedCommand::SetViewportAlign));
            }
        }
    }
}

TEST(Indicators, TheShiftFlagMovesTheIdBy0x10000AndAnIndexPastTheTableDrawsAnEmptyGroup) {
    for (uint32_t i : {0u, 11u, 12u, 0xFFFFFFFFu}) {
        for (uint32_t shifted : {0u, 1u}) {
            Indicators d;
            const ListWalk walk = d.draw("patch_draw_edge_arrow_8008c6f4", {i, shifted});
            ASSERT_EQ(walk.groups.size(), 1u);
            EXPECT_EQ(walk.groups[0].id, 0x2100 + i + (shifted << 16));
            EXPECT_EQ(walk.commands.size() == 2, i >= 12) << i;
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
