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

} // namespace
} // namespace zorvek::patches::testing
