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
        // The text's render set-up 0x53 (the fake game's call of it), then the primitive colour.
        EXPECT_EQ(h.load_u32(0x80500000), 0x06000000u);
        EXPECT_EQ(h.load_u32(0x80500004), 0x800D31B0u + 72 * 0x53);
        EXPECT_EQ(h.load_u32(0x80500008), 0xFA000000u);
        EXPECT_EQ(h.load_u32(0x8050000C), 0xFFFF00FFu);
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

// The spawner in play (game mode 7, play state 2): one frame with controller 0's buttons.
class Spawner {
public:
    explicit Spawner(Harness& h) : h_(h), spawner_(h.address_of("patch_debug_spawner")) {
        h.store_u32(0x80177834, 7);
        h.store_u32(0x80177854, 2);
        h.store_u32(0x80178280, player);
        h.store_f32(player + 0x7C, 5000.0f);
        h.store_f32(0x801613E0, 10.0f); // A
        h.store_f32(0x801613E4, 1.0f);  // B
    }
    // Returns the id printed.
    uint32_t frame(uint16_t pressed, uint16_t held = 0) {
        h_.store_u32(0x800DD898, static_cast<uint32_t>(pressed) << 16);
        h_.store_u32(0x800DD880, static_cast<uint32_t>(held) << 16);
        h_.store_u32(0x80137E64, 0x80500000);
        const size_t before = h_.calls().size();
        h_.call(spawner_);
        for (size_t i = before; i < h_.calls().size(); i++) {
            if (h_.calls()[i].address == 0x8009FEA0 && h_.calls()[i].a[1] == 220) {
                return h_.calls()[i].a[2];
            }
        }
        ADD_FAILURE() << "no id printed";
        return 0;
    }
    static constexpr uint32_t player = 0x80610000;

private:
    Harness& h_;
    uint32_t spawner_;
};

constexpr uint16_t c_right = 0x0001;

TEST(DebugTools, HoldingTheDPadMovesTheIdAtThePressAndFromTheSixteenthFrameOn) {
    Harness h;
    Spawner spawner(h);
    std::vector<uint32_t> ids;
    ids.push_back(spawner.frame(right, right));
    for (int frame = 2; frame <= 18; frame++) {
        ids.push_back(spawner.frame(0, right));
    }
    std::vector<uint32_t> expected(15, 1);
    expected.insert(expected.end(), {2, 3, 4});
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(spawner.frame(left), 3u);
    EXPECT_EQ(spawner.frame(0), 3u);
}

TEST(DebugTools, CRightWalksTheCategoriesFromTheirFirstIdsAndWrapsToTheFirst) {
    Harness h;
    Spawner spawner(h);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 8; i++) {
        ids.push_back(spawner.frame(c_right));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{134, 161, 176, 292, 322, 339, 0, 0}));
    EXPECT_EQ(spawner.frame(left), 0u); // a negative id becomes 0
}

// L spawns the category's object in the first free slot of its list, from the spawn record, only
// for an id of the category's range; a full list spawns nothing.
TEST(DebugTools, LSpawnsIntoTheFirstFreeSlotForIdsOfTheCategory) {
    struct Case {
        const char* what;
        bool in_range, list_full, spawns;
    };
    const Case cases[] = {{"an id of the scenery", true, false, true},
                          {"an id past the scenery's", false, false, false},
                          {"every scenery slot in use", true, true, false}};
    for (const Case& c : cases) {
        Harness h;
        Spawner spawner(h);
        h.store_u8(0x80161B00, 2); // slot 0 in use
        if (c.list_full) {
            for (uint32_t slot = 0; slot < 50; slot++) {
                h.store_u8(0x80161B00 + slot * 0x80, 2);
            }
        }
        if (!c.in_range) {
            for (int i = 0; i < 161; i++) {
                spawner.frame(right);
            }
        } else {
            spawner.frame(right);
        }
        spawner.frame(l_button);
        const std::vector<Call> spawned = h.calls_of(main_section, 0x800614B4);
        ASSERT_EQ(spawned.size(), c.spawns ? 1u : 0u) << c.what;
        if (c.spawns) {
            EXPECT_EQ(spawned[0].a[0], 0x80161B00u + 0x80) << c.what;
            const uint32_t record = spawned[0].a[1];
            const uint16_t expected[9] = {0, 0, 17, 200, 0, 0, 0, 0, 1};
            for (uint32_t i = 0; i < 9; i++) {
                EXPECT_EQ(h.load_u16(record + 2 * i), expected[i]) << i;
            }
            EXPECT_EQ(h.load_f32(0x80161B80 + 0x0C), 5000.0f - 1500.0f + 1.0f * -4.7f);
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
