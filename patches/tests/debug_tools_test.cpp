// The stage chooser, translated, against the harness: frame by frame, the D-pad moves through the
// choice table, a new choice hands the map screen its stage, and the chooser prints the choice's
// name (and with L a label) in yellow on the main display list.
#include "harness/harness.hpp"

#include <gtest/gtest.h>
#include <string>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1, map_screen = 8;
constexpr uint32_t pressed = 0x800DD898, stage_word = 0x801CD954, print = 0x800A1200;
constexpr uint16_t up = 0x0800, down = 0x0400, left = 0x0200, right = 0x0100, l_button = 0x0020;

std::string guest_text(const Harness& h, uint32_t address) {
    std::string text;
    for (uint8_t c; (c = h.load_u8(address)) != 0; address++) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(DebugTools, TheStageChooserWalksItsTableAndHandsTheMapScreenTheStage) {
    struct Frame {
        uint16_t buttons;
        uint32_t stage;
        const char* name;
        bool new_stage;
    };
    // From row 0, column 0 (choice 9), the map screen showing stage 9 already.
    const Frame frames[] = {
        {0, 9, "STAGE 9", false},     {right, 0, "STAGE 0", true}, // row 1
        {up, 5, "STAGE 5", true},     // row 1 has columns 0 and 2 only: up from 0 goes to 2
        {down, 0, "STAGE 0", true},   // and down from 2 back to 0
        {left, 9, "STAGE 9", true},   // row 0
        {up, 9, "STAGE 9", false},    // row 0 has no columns to move through
        {left, 13, "STAGE 13", true}, // row 0 wraps to row 6
        {up, 13, "STAGE 15", false},  // choice 15 chooses stage 13 under its own name
        {right, 9, "STAGE 9", true},  // row 6 wraps to row 0
    };
    Harness h;
    h.store_u32(stage_word, 9);
    const uint32_t chooser = h.address_of("patch_debug_stage_select");
    size_t map_calls = 0;
    for (const Frame& frame : frames) {
        h.store_u32(pressed, static_cast<uint32_t>(frame.buttons) << 16);
        h.store_u32(0x80137E64, 0x80500000);
        const size_t before = h.calls().size();
        h.call(chooser);
        EXPECT_EQ(h.load_u32(stage_word), frame.stage) << frame.name;
        std::vector<std::string> printed;
        for (size_t i = before; i < h.calls().size(); i++) {
            if (h.calls()[i].address == print) {
                printed.push_back(guest_text(h, h.calls()[i].stack[0]));
            }
        }
        EXPECT_EQ(printed, (std::vector<std::string>{"STAGE SELECT", frame.name}));
        map_calls += frame.new_stage;
        EXPECT_EQ(h.calls_of(map_screen, 0x801A6368).size(), map_calls) << frame.name;
        EXPECT_EQ(h.calls_of(map_screen, 0x801A914C).size(), map_calls) << frame.name;
        EXPECT_EQ(h.load_u32(0x80500000), 0xFA000000u);
        EXPECT_EQ(h.load_u32(0x80500004), 0xFFFF00FFu);
    }
}

TEST(DebugTools, TheLabelFollowsLAndIsClearedByANewStage) {
    Harness h;
    const uint32_t chooser = h.address_of("patch_debug_stage_select");
    h.store_u32(stage_word, 9);
    auto frame = [&](uint16_t buttons) {
        h.store_u32(pressed, static_cast<uint32_t>(buttons) << 16);
        h.store_u32(0x80137E64, 0x80500000);
        const size_t before = h.calls().size();
        h.call(chooser);
        std::vector<uint32_t> xs;
        for (size_t i = before; i < h.calls().size(); i++) {
            if (h.calls()[i].address == print) {
                xs.push_back(h.calls()[i].a[0]);
            }
        }
        return xs;
    };
    EXPECT_EQ(frame(right), (std::vector<uint32_t>{20, 80}));         // stage 0
    EXPECT_EQ(frame(l_button), (std::vector<uint32_t>{20, 80, 150})); // its label
    EXPECT_EQ(frame(0), (std::vector<uint32_t>{20, 80, 150}));
    EXPECT_EQ(frame(right), (std::vector<uint32_t>{20, 80}));    // row 2, stage 12: a new stage
    EXPECT_EQ(frame(l_button), (std::vector<uint32_t>{20, 80})); // stage 12 has no label
    EXPECT_EQ(frame(left), (std::vector<uint32_t>{20, 80}));     // stage 0 again, the label cleared
}

struct ObjectList {
    uint32_t list, slots, size;
};
// Actors, bosses, scenery, sprites, effects, items: the count record's order.
constexpr ObjectList object_lists[] = {{0x80163FE0, 60, 0x2F4}, {0x8016F110, 4, 0x408},
                                       {0x80161B00, 50, 0x80},  {0x80163400, 40, 0x4C},
                                       {0x80170130, 100, 0x8C}, {0x801737E0, 20, 0x6C}};
constexpr uint32_t wide_list = 0x80600000;

// Every slot in use, and one byte past each list's last slot too, which no count may see.
void fill_lists(Harness& h) {
    h.store_u32(0x801782A8, wide_list);
    for (const ObjectList& list : object_lists) {
        for (uint32_t slot = 0; slot <= list.slots; slot++) {
            h.store_u8(list.list + slot * list.size, 2);
        }
    }
    for (uint32_t slot = 0; slot <= 200; slot++) {
        h.store_u8(wide_list + slot * 0x58, 2);
    }
}

TEST(DebugTools, ObjectsAreCountedPerListOverExactlyItsSlots) {
    for (bool wide_shown : {false, true}) {
        Harness h;
        fill_lists(h);
        h.store_u32(0x80177880, wide_shown ? 1 : 0);
        h.store_u8(0x80163FE0 + 7 * 0x2F4, 0); // one free actor slot
        constexpr uint32_t record = 0x80700000;
        h.call(h.address_of("patch_debug_count_objects"), {record});
        const uint32_t expected[] = {59, 4, wide_shown ? 250u : 50u, 40, 100, 20};
        for (uint32_t k = 0; k < 6; k++) {
            EXPECT_EQ(h.load_u32(record + 4 * k), expected[k])
                << k << (wide_shown ? " with wide scenery" : "");
        }
    }
}

TEST(DebugTools, ClearingRemovesEverySlotOfEveryListAndNothingBeyond) {
    Harness h;
    fill_lists(h);
    h.store_u32(0x80177880, 1);
    h.call(h.address_of("patch_debug_clear_objects"));
    const uint32_t clear_sizes[] = {0x100, 0x3FC, 0x70, 0, 0x80, 0x5C};
    std::vector<std::pair<uint32_t, uint32_t>> removed, expected;
    std::vector<uint32_t> sprites, expected_sprites;
    for (const Call& call : h.calls_of(main_section, 0x80060FBC)) {
        removed.push_back({call.a[0], call.a[1]});
    }
    for (const Call& call : h.calls_of(main_section, 0x80061394)) {
        sprites.push_back(call.a[0]);
    }
    for (size_t k = 0; k < 6; k++) {
        for (uint32_t slot = 0; slot < object_lists[k].slots; slot++) {
            const uint32_t at = object_lists[k].list + slot * object_lists[k].size;
            if (clear_sizes[k] != 0) {
                expected.push_back({at, at + clear_sizes[k]});
            } else {
                expected_sprites.push_back(at);
            }
        }
    }
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(sprites, expected_sprites);
    for (uint32_t slot = 0; slot < 200; slot++) {
        EXPECT_EQ(h.load_u8(wide_list + slot * 0x58), 0u) << slot;
    }
    EXPECT_EQ(h.load_u8(wide_list + 200 * 0x58), 2u);
}

} // namespace
} // namespace zorvek::patches::testing
