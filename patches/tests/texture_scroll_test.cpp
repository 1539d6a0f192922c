// Texture scrolling, translated, against the harness: the set-tile-size rewrite by direction,
// mask and segment, and the update routines that scroll their textures.
#include "display_list.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

// Checks a routine that rewrites set-tile-size commands in place, first directly and then through
// the update routines that call on it. Coordinates in such a command are 12-bit fields in quarters
// of a texel, so one texel is 4 units. Segmented addresses are resolved through a table of bases
// with one word per segment number, which a test has to fill before the call. The tests compare
// the command words after the call, and the last one follows an actor's own fields and the record
// it points to.
constexpr uint32_t segment_table = 0x800E1FD0;

// One command before and after a single call; the size is in texels, and the directions 0 to 3 are
// T down, T up, S down's opposite and S down.
struct Scroll {
    const char* what;
    uint32_t word0, word1;
    int32_t width, height, direction;
    uint32_t after0, after1;
};

TEST(TextureScroll, TheTileSizeMovesOneTexelWrappedToTheTileAndKeepsSevenBitsOfTheOtherAxis) {
    // Traced for the first row: 0 - 4 wraps within 32 * 4 = 128 units to 124 (0x7C), and the lower
    // edge becomes 124 + 128 - 1 = 251 (0xFB). In the fourth row lrs is 252, and its low seven
    // bits are 124 (0x7C). The last two rows hold directions outside 0 to 3, which leave both
    // words as they were.
    const Scroll cases[] = {
        {"T down from 0 wraps", 0xF2000000, 0x0207C07C, 32, 32, 0, 0xF200007C, 0x0207C0FB},
        {"T up from 124 wraps", 0xF200007C, 0x0007C0FB, 32, 32, 1, 0xF2000000, 0x0007C07F},
        {"a T scroll clears uls", 0xF2008010, 0x0007C07C, 32, 16, 1, 0xF2000014, 0x0007C053},
        {"lrs of 252 loses its high bit", 0xF2000000, 0x000FC07C, 64, 32, 1, 0xF2000004, 0x0007C083},
        {"S up", 0xF2004000, 0x0103C03C, 16, 16, 2, 0xF2008000, 0x0104703C},
        {"S down from 0 wraps", 0xF2000008, 0x0003C0BC, 16, 16, 3, 0xF203C000, 0x0007B03C},
        {"direction 4", 0xF2000000, 0x0007C07C, 32, 32, 4, 0xF2000000, 0x0007C07C},
        {"direction -1", 0xF2000000, 0x0007C07C, 32, 32, -1, 0xF2000000, 0x0007C07C},
    };
    for (const Scroll& c : cases) {
        Harness h;
        constexpr uint32_t command = 0x80400000;
        h.store_u32(command, c.word0);
        h.store_u32(command + 4, c.word1);
        // The fifth argument is 0 for a direct address and 1 for a segmented one.
        h.call(h.address_of("patch_scroll_texture"),
               {command, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
                static_cast<uint32_t>(c.direction), 0});
        EXPECT_EQ((Words{h.load_u32(command), h.load_u32(command + 4)}), (Words{c.after0, c.after1}))
            << c.what;
    }
}

// A segment base the game never filled (bit 31 already set) or one past guest memory would put the
// command outside it: nothing is written.
TEST(TextureScroll, ASegmentedCommandResolvesThroughTheTableOrIsLeftAlone) {
    struct Case {
        uint32_t base;
        bool written;
    };
    // The first base gives 0x80000000 + 0x00120000 + 0x10 = 0x80120010, where the command lies.
    // The other two must leave that command as it was.
    for (const Case& c : {Case{0x00120000, true}, Case{0x80120000, false}, Case{0x2FF00000, false}}) {
        Harness h;
        h.store_u32(segment_table + 4 * 6, c.base);
        h.store_u32(0x80120010, 0xF2000000);
        h.store_u32(0x80120014, 0x0007C07C);
        // The top byte of the address picks segment 6 and the rest is the offset 0x10, which is
        // why the base goes into the seventh word of the table.
        h.call(h.address_of("patch_scroll_texture"), {0x06000010, 32, 32, 1, 1});
        // Direction 1 moves ult from 0 to 4; an unchanged word means that the command was left
        // alone.
        EXPECT_EQ(h.load_u32(0x80120010), c.written ? 0xF2000004u : 0xF2000000u) << std::hex << c.base;
        h.call(h.address_of("patch_scroll_texture"), {0, 32, 32, 1, 1}); // a null command: nothing
    }
}

// Each update routine moves its texture a texel per call in the states it scrolls in.
TEST(TextureScroll, TheUpdateRoutinesScrollTheirCommandsInTheirStates) {
    struct Case {
        const char* routine;
        uint32_t command;
        uint16_t state; // the halfword at +0xB8
        uint32_t t_after;
    };
    // From ult 16; direction 0 goes down a texel (4 units), 1 up.
    const Case cases[] = {
        {"patch_update_object_80191bac", 0x0600C4F0, 0, 12},
        {"patch_update_object_8007a28c", 0x010182F0, 0, 12},
        {"patch_update_object_8006aa98", 0x06000ED0, 0, 20},
        {"patch_update_actor_8018aed0", 0x060320A8, 0, 20},
        {"patch_update_actor_8018aed0", 0x060320A8, 1, 16},
        {"patch_update_actor_8018b15c", 0x060320A8, 1, 20},
        {"patch_update_actor_8018b15c", 0x060320A8, 2, 20},
        {"patch_update_actor_8018b15c", 0x060320A8, 0, 16},
        {"patch_update_actor_8018b418", 0x060320A8, 1, 20},
        {"patch_update_actor_8018b418", 0x060320A8, 0, 16},
    };
    for (const Case& c : cases) {
        Harness h;
        h.store_u32(segment_table + 4 * 1, 0x00400000);
        h.store_u32(segment_table + 4 * 6, 0x00600000);
        // Resolves the address the way the routine has to: 0x0600C4F0 lies at 0x80600000 + 0xC4F0
        // = 0x8060C4F0, and 0x010182F0 at 0x80400000 + 0x182F0 = 0x804182F0.
        const uint32_t command =
            0x80000000 + ((c.command >> 24) == 1 ? 0x00400000 : 0x00600000) + (c.command & 0xFFFFFF);
        h.store_u32(command, 0xF2000010);
        h.store_u32(command + 4, 0x0007C07C);
        constexpr uint32_t object = 0x80300000;
        h.store_u32(0x8013BBC8, 0x80301000);
        h.store_u16(object + 0xB8, c.state);
        h.store_u32(0x80177DB0, 1); // an odd frame: the particle of 0x8006AA98 waits
        h.call(h.address_of(c.routine), {object});
        // The low 12 bits of the first word are ult, the field that a T scroll moves.
        EXPECT_EQ(h.load_u32(command) & 0xFFF, c.t_after) << c.routine << " in state " << c.state;
    }
}

TEST(TextureScroll, TheActorLetsGoOfItsRecordAtTheFramesTheAnimationGives) {
    Harness h;
    constexpr uint32_t object = 0x80300000;
    h.store_u32(0x8013BBC8, 0x80301000);
    h.store_u16(object + 0xB8, 2);
    h.store_u16(object + 0xB6, 29);
    h.store_u32(object + 0x58, 10);
    h.store_u32(object + 0x50, 3);
    h.script(1, 0x8009ACDC, [](Harness&, zorvek_context& ctx) { ctx.r2 = 40; });
    // Copies just the float at +8 from the second pointer to the third, enough to carry one
    // coordinate through the call.
    h.script(1, 0x80006A20, [](Harness& h, zorvek_context& ctx) {
        h.store_f32(static_cast<uint32_t>(ctx.r6) + 8, h.load_f32(static_cast<uint32_t>(ctx.r5) + 8));
    });
    h.call(h.address_of("patch_update_actor_8018b15c"), {object});
    // The object's word at +0x50 is the record's index and a record is 128 bytes, so index 3 lies
    // 0x180 bytes into the table.
    const uint32_t record = 0x80161B00 + 128 * 3;
    // The counter goes from 29 to 30 in this call, and the writes to the object and the record are
    // expected in that same call.
    EXPECT_EQ(h.load_u16(object + 0xB6), 30u);
    EXPECT_EQ(h.load_u32(object + 0x54), 1u);
    EXPECT_EQ(h.load_u32(record + 0x48), 1u);
    EXPECT_EQ(h.load_f32(record + 0x6C), 30.0f);
    EXPECT_EQ(h.calls_of(1, 0x80019218).at(0).a[0], 0x2902401Cu);
}

} // namespace
} // namespace zorvek::patches::testing
