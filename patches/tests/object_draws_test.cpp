// The per-kind object draws, translated, against the harness: their groups keyed by kind, slot and
// piece (or address), the cases that draw nothing or leave a group empty, and the chain's link count.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

// Every test builds its record at this address and passes it to the routine under test; the
// flicker model's key is also derived from it.
constexpr uint32_t object = 0x80500000;
constexpr uint32_t model_routine = 0x8005465C;

// The view is constructed from the harness, so h must stay declared before it. Each case makes a
// new ObjectDraw, which keeps memory and recorded calls from one case out of the next one's
// counts.
struct ObjectDraw {
    Harness h;
    PlayView view{h};

    ObjectDraw(uint16_t kind, uint32_t slot) {
        // The state sits in the top byte and the kind in the low halfword, so a later store_u8 at
        // the same address changes the state and leaves the kind alone.
        h.store_u32(object, 0x02000000u | kind); // state 2, then the kind halfword
        h.store_u32(object + 0x40, slot);
    }
    ListWalk draw(const char* routine, std::initializer_list<uint32_t> words = {object}) {
        // Putting the cursor back at list_start makes the routine write its commands from a known
        // address.
        h.store_u32(cursor_word, list_start);
        ListWalk walk = walk_routine(h, [&] { h.call(h.address_of(routine), words); });
        EXPECT_TRUE(walk.faults.empty()) << routine << walk.report();
        return walk;
    }
    // Counts the commands that call one display list. The whole first word is compared, so a
    // command with other low bits set doesn't count, and extended commands are passed over before
    // their words are looked at.
    size_t list_calls(const ListWalk& walk, uint32_t list) const {
        size_t found = 0;
        for (const ListCommand& command : walk.commands) {
            found +=
                command.extended == nullptr && command.words[0] == 0x06000000 && command.words[1] == list;
        }
        return found;
    }
};

TEST(ObjectDraws, TheObjectGlowIsKeyedByKindAndSlotAndSlotsWrapAt256) {
    struct Case {
        uint32_t slot, level;
        uint8_t state;
        std::vector<Group> groups;
    };
    // Kind 0x12 lands in bits 16 and up, the slot's low byte in bits 8 to 15, and the glow's piece
    // is 0x50. Slot 257 is 0x101, whose low byte is 1, so it gets the same key as slot 1.
    const Case cases[] = {
        {1, 1, 2, {{0x10120150, 0x88AAD}}},
        {2, 1, 2, {{0x10120250, 0x88AAD}}},
        {257, 3, 2, {{0x10120150, 0x88AAD}}},
        {1, 0, 2, {}}, // no glow level: nothing
        {1, 1, 3, {}}, // not active and drawn: nothing
    };
    for (const Case& c : cases) {
        ObjectDraw draw(0x0012, c.slot);
        draw.h.store_u32(object + 0x7C, c.level);
        draw.h.store_u8(object, c.state);
        const ListWalk walk = draw.draw("patch_draw_object_8005b1e8", {object, 5});
        EXPECT_EQ(groups(walk), c.groups) << c.slot << " " << c.level;
        if (!c.groups.empty()) {
            // This has to be an ASSERT, since the next line indexes the first command.
            ASSERT_EQ(walk.commands.size(), 3u) << walk.report(); // matrix, group, pop
            EXPECT_EQ(walk.commands[0].words[0], matrix_command);
            ASSERT_EQ(draw.h.calls_of(main_section, model_routine).size(), 1u);
            // The 5 given as the draw's second argument arrives as the model routine's first.
            EXPECT_EQ(draw.h.calls_of(main_section, model_routine)[0].a[0], 5u);
        }
    }
}

// The size: level 2 or more from the game's table times 0.45, else 0.63; 1.2 times that on odd frames.
TEST(ObjectDraws, TheObjectGlowsSizeFollowsLevelAndFrame) {
    struct Case {
        uint32_t level, frame;
        float size;
    };
    // The expected sizes come to 0.63, 0.756 and 0.9.
    for (const Case& c : {Case{1, 0, 0.63f}, Case{1, 1, 0.63f * 1.2f}, Case{4, 0, 2.0f * 0.45f}}) {
        ObjectDraw draw(0x0012, 1);
        draw.h.store_u32(object + 0x7C, c.level);
        draw.h.store_u32(0x80177DB0, c.frame);
        // The table starts at level 2 with four bytes a level, so level 4 is entry 2, at +8. It is
        // filled for the level 1 cases too, which must still give 0.63.
        draw.h.store_f32(0x800CFCA0 + 8, 2.0f); // level 4's entry
        draw.draw("patch_draw_object_8005b1e8", {object, 0});
        const std::vector<Call> scales = draw.h.calls_of(main_section, 0x80005C34);
        ASSERT_EQ(scales.size(), 1u);
        EXPECT_FLOAT_EQ(std::bit_cast<float>(scales[0].a[1]), c.size) << c.level << " " << c.frame;
    }
}

TEST(ObjectDraws, EffectsDrawTheGlowAndBothExhaustsEachInItsGroup) {
    struct Case {
        uint32_t level;
        float exhaust;
        uint8_t view_byte;
        std::vector<Group> groups;
    };
    // The last key digit tells the pieces apart: 0 for the glow, 1 and 2 for the exhausts. The
    // second row shows that the exhausts don't depend on the glow level.
    const Case cases[] = {
        {1, 3.0f, 0, {{0x10120150, 0x88AAD}, {0x10120151, 0x88AAD}, {0x10120152, 0x88AAD}}},
        {0, 3.0f, 0, {{0x10120151, 0x88AAD}, {0x10120152, 0x88AAD}}},
        {1, 0.0f, 0, {{0x10120150, 0x88AAD}}},
        {1, 3.0f, 1, {{0x10120150, 0x88AAD}}}, // the view byte keeps the exhausts off
    };
    for (const Case& c : cases) {
        ObjectDraw draw(0x0012, 1);
        draw.h.store_u32(object + 0x7C, c.level);
        draw.h.store_f32(object + 0x168, c.exhaust);
        draw.h.store_u8(0x80177C98, c.view_byte);
        const ListWalk walk = draw.draw("patch_draw_object_effects_8005adac");
        EXPECT_EQ(groups(walk), c.groups) << c.level << " " << c.exhaust;
        // The condition picks out the first two rows, where both exhausts are drawn and each calls
        // this list once. The other two rows hold the glow alone and expect none.
        EXPECT_EQ(draw.list_calls(walk, 0x0102A8A0), c.groups.size() == 3 || c.level == 0 ? 2u : 0u);
    }
}

TEST(ObjectDraws, TheTrailIsOneUntaggedGroupOverItsSegments) {
    // Starting at 14 leaves segments 14 and 15 to draw. Starting at 16 or 20 leaves none, yet the
    // group is still written.
    for (int16_t first : {14, 16, 20}) {
        ObjectDraw draw(0x0012, 1);
        draw.h.store_u32(object + 0x44, 1);                            // trail row 1 in the halfword at +0x46
        draw.h.store_u32(object + 0x48, static_cast<uint32_t>(first)); // first segment at +0x4A
        draw.h.store_u32(object + 0x4C, 60);                           // history position 60 at +0x4E
        draw.h.store_u32(object + 0xC4, 3);                            // the variant bit of +0xC6
        // Entries are halfwords, so segment 14 is at 2 * 14 = 28 and this one word fills segments
        // 14 and 15.
        draw.h.store_u32(0x800CFF94 + 28, 0x00460000);                 // segments 14 and 15: 70 and 0
        // A row is 100 floats, or 400 bytes. Segment 14 reads (70 + 60) % 100 = 30, hence 4 * 30
        // past the start of row 1.
        draw.h.store_f32(0x80176558 + 400 + 4 * 30, 9.0f);             // row 1, entry (70 + 60) % 100
        const ListWalk walk = draw.draw("patch_draw_trail_8006b74c");
        EXPECT_EQ(groups(walk), (std::vector<Group>{{0x10120100, 0x88B55}}));
        const std::vector<Call> segments = draw.h.calls_of(main_section, 0x8006B46C);
        ASSERT_EQ(segments.size(), first == 14 ? 2u : 0u) << first;
        if (first == 14) {
            EXPECT_EQ(std::bit_cast<float>(segments[0].a[1]), 9.0f);
            // The stored value was 3, so a result of 1 shows that the higher bit is masked off.
            EXPECT_EQ(segments[0].stack[5], 1u); // bit 0 of +0xC6
        }
    }
}

TEST(ObjectDraws, TheChainsLinkGroupIsEmptyWhenNearAbsentWhenHiddenAndHoldsAtMostFiftyLinks) {
    struct Case {
        float target_z;
        uint16_t hidden;
        size_t links;
        std::vector<Group> groups;
    };
    // A near target keeps the link group but puts no links in it, 700 gives 10, and a very far one
    // stops at 50. Hidden values 6 and 7 drop the link group while the other group stays.
    const Case cases[] = {
        {50.0f, 0, 0, {{0x10120101, 0x88AAD}, {0x10120133, 0x88AAD}}},
        {700.0f, 0, 10, {{0x10120101, 0x88AAD}, {0x10120133, 0x88AAD}}},
        {1e6f, 0, 50, {{0x10120101, 0x88AAD}, {0x10120133, 0x88AAD}}},
        {700.0f, 6, 0, {{0x10120133, 0x88AAD}}},
        {700.0f, 7, 0, {{0x10120133, 0x88AAD}}},
    };
    for (const Case& c : cases) {
        ObjectDraw draw(0x0012, 1);
        // The routine's address, 0x8019ACCC, lies inside the range loaded here, so this must come
        // before the draw.
        overlays::load_overlays(0x00E16C50, 0x80187520, 0x3AD20); // section 4
        draw.h.store_u16(0x8016F15E, c.hidden);
        draw.h.store_f32(0x801C25F4, c.target_z);
        draw.h.store_u32(display_matrix, display_stack_base + matrix_size); // a parent to pop to
        const ListWalk walk = draw.draw("patch_draw_chained_actor_8019accc");
        EXPECT_EQ(groups(walk), c.groups) << c.target_z << " " << c.hidden;
        EXPECT_EQ(draw.list_calls(walk, 0x06018660), c.links) << c.target_z;
        EXPECT_EQ(draw.list_calls(walk, 0x06004380), 1u);
        // A push without its pop, or one pop too many, would leave a different depth.
        EXPECT_EQ(draw.view.display_depth(), 1u);
    }
}

TEST(ObjectDraws, EachSpokeCarriesItsNumberAndTheGlowFollowsTheFrameBits) {
    for (uint32_t frame : {0x00u, 0x08u}) {
        // Slot 0x1FF keeps its low byte 0xFF in the key, and the spoke number fills the low digit,
        // giving 0x7034FF10 to 0x7034FF17.
        ObjectDraw draw(0x0034, 0x1FF);
        draw.h.store_u32(0x80177DB0, frame);
        const ListWalk walk = draw.draw("patch_draw_spinning_spokes_8005c5f0");
        std::vector<Group> expected;
        for (uint32_t i = 0; i < 8; i++) {
            expected.push_back({0x7034FF10 | i, 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected);
        // The two frames differ in bit 3: the glow's list is called once on frame 8 and not on
        // frame 0, while the eight spokes are drawn on both.
        EXPECT_EQ(draw.list_calls(walk, 0x01023C80), frame == 0 ? 0u : 1u);
        EXPECT_EQ(draw.list_calls(walk, 0x0101CAE0), 8u);
    }
}

TEST(ObjectDraws, TheFlickerModelIsKeyedByAddressAndSkippedWhenItHasNoSize) {
    struct Case {
        uint32_t mode;
        float size;
        bool grouped;
    };
    // The size matters in mode 1, where zero and negative both skip the draw; mode 0 draws even at
    // size 0.
    for (const Case& c :
         {Case{1, 0.0f, false}, Case{1, -1.0f, false}, Case{1, 2.0f, true}, Case{0, 0.0f, true}}) {
        ObjectDraw draw(0x0012, 1);
        draw.h.store_u32(object + 0x1CC, c.mode);
        draw.h.store_f32(object + 0x194, c.size);
        const ListWalk walk = draw.draw("patch_draw_flicker_model_8005478c");
        std::vector<Group> expected;
        if (c.grouped) {
            // The mask clears the top four bits and the two bits of 0x50 before 0x50 is set, so
            // 0x80500000 becomes 0x00500050.
            expected.push_back({(object & 0x0FFFFFAF) | 0x50, 0x88AAD});
        }
        EXPECT_EQ(groups(walk), expected) << c.mode << " " << c.size;
    }
}

} // namespace
} // namespace zorvek::patches::testing
