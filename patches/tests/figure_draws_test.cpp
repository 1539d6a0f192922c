// The figure, player-model and effect-sprite draws, translated, against the harness: the figure's
// part group and its limbs keyed by the object, the player models' shared id, the sprites' held
// flags and their consumed list.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

// Runs patched draw routines one at a time on a simulated console and checks the display list each
// leaves behind. A test pokes game state into guest memory, calls a routine through Draws, then
// compares the matrix groups' ids and flags, and in places the lists called, with fixed
// expectations. Flags 0x88AAD are the ordinary ones and 0x8005 the held ones. State stays in the
// harness between draws of one Draws, so cases that must not affect each other build a new one.
constexpr uint32_t object = 0x80500000, second_object = 0x80600000;
constexpr uint32_t stage_word = 0x80178234, game_mode_word = 0x80177834, frame_word = 0x80177DB0;

struct Draws {
    Harness h;
    PlayView view{h};

    // Rewinds the list cursor first, so a second draw on the same harness is walked from
    // list_start without the first one's commands. Every draw also has to walk without faults.
    ListWalk draw(const char* routine, std::initializer_list<uint32_t> words = {}) {
        h.store_u32(cursor_word, list_start);
        ListWalk walk = walk_routine(h, [&] { h.call(h.address_of(routine), words); });
        EXPECT_TRUE(walk.faults.empty()) << routine << walk.report();
        return walk;
    }
    void cut(bool on) { h.store_u32(h.data_address_of("camera_cut_flag"), on); }
};

// Matches only a call that returns: a branch has 0x06010000 as its first word. Extended commands
// are passed over, so their words can't be mistaken for a call.
bool calls_list(const ListWalk& walk, uint32_t list) {
    for (const ListCommand& command : walk.commands) {
        if (command.extended == nullptr && command.words[0] == 0x06000000 && command.words[1] == list) {
            return true;
        }
    }
    return false;
}

TEST(FigureDraws, TheFiguresPartGroupIsNumberedFromTheRecordAndItsLimbsFromTheObject) {
    struct Case {
        uint8_t part;
        uint32_t forced;
        uint32_t id, part_list; // 0: no part drawn
    };
    for (const Case& c :
         {Case{0, 0, 0x100, 0}, Case{2, 0, 0x102, 0x0A000002}, Case{2, 1, 0x101, 0x0A000001}}) {
        Draws d;
        // A nonzero word here wins over the object's own part: with part 2 and 1 forced, the id is
        // 0x101 and the list comes from the table's first entry.
        d.h.store_u32(0x800CA220, c.forced);
        d.h.store_u32(0x800CA26C, 0x0A000001);
        d.h.store_u32(0x800CA270, 0x0A000002);
        std::vector<uint32_t> limb_ids;
        for (uint32_t o : {object, second_object}) {
            d.h.store_u32(o + 0x88, c.part);
            const ListWalk walk = d.draw("patch_draw_kind0_object_8005b388", {o});
            ASSERT_EQ(walk.groups.size(), 2u) << walk.report();
            EXPECT_EQ(walk.groups[0].id >> 31, 1u); // the skeleton's one limb first, outside
            limb_ids.push_back(walk.groups[0].id);
            // The same id is expected for both objects, so the object's address must not enter
            // into it.
            EXPECT_EQ(walk.groups[1].id, c.id);
            EXPECT_EQ(walk.groups[1].flags, 0x88AADu);
            EXPECT_EQ(walk.groups[1].depth, 1u);
            EXPECT_EQ(c.part_list != 0 && calls_list(walk, c.part_list), c.part_list != 0) << int{c.part};
            EXPECT_TRUE(calls_list(walk, 0x030194E0));
        }
        EXPECT_NE(limb_ids[0], limb_ids[1]);
        // The mask keeps the top four bits, which must be 8; the lower 28 are free to differ
        // between objects.
        EXPECT_EQ(limb_ids[0] & ~0x0FFFFFFFu, 0x80000000u);
    }
}

TEST(FigureDraws, TheKindZeroObjectDrawsAFixedListOnStages11And12) {
    for (uint32_t stage : {11u, 12u}) {
        Draws d;
        d.h.store_u32(stage_word, stage);
        const ListWalk walk = d.draw("patch_draw_kind0_object_8005b388", {object});
        EXPECT_TRUE(walk.groups.empty());
        EXPECT_TRUE(calls_list(walk, 0x040018A0));
    }
}

TEST(FigureDraws, BothPlayerModelsTakeThePlayersIdOnlyTheMainOneHoldsOnACut) {
    for (bool cut : {false, true}) {
        Draws d;
        // The range loaded ends at 0x801C2240 and so covers 0x801ACBB4, the address in the second
        // routine's name; it has to be in place before that draw.
        overlays::load_overlays(0x00E16C50, 0x80187520, 0x3AD20); // section 4
        d.cut(cut);
        d.h.store_u32(0x801778A0, 2);
        const uint32_t player = d.view.player(2);
        // With both words set to 2, the expected id is 0x500 + 2.
        d.h.store_u32(player + 0x1C4, 2);
        const ListWalk main = d.draw("patch_draw_player_model_80052884", {player});
        const ListWalk section_4 = d.draw("patch_draw_player_model_801acbb4", {player});
        EXPECT_EQ(groups(main), (std::vector<Group>{{0x502, cut ? 0x8005u : 0x88AADu}}));
        EXPECT_EQ(groups(section_4), (std::vector<Group>{{0x502, 0x88AAD}}));
        EXPECT_TRUE(section_4.commands.back().is(Lumarc::ExtendedCommand::PopMatrixGroup));
    }
}

TEST(FigureDraws, LightsAndSpritesAreHeldOnACutAndAtStage13sStart) {
    struct Case {
        const char* what;
        bool cut;
        uint32_t stage, state_word, player_word;
        uint32_t flags;
    };
    // A cut holds the flags by itself. Without one, it takes stage 13, state word 2 and player
    // word 1 together; the other rows each break one of these.
    const Case cases[] = {
        {"plain", false, 3, 2, 1, 0x88AAD},           {"cut", true, 3, 0, 0, 0x8005},
        {"stage 13 start", false, 13, 2, 1, 0x8005},  {"stage 13 later", false, 13, 3, 1, 0x88AAD},
        {"stage 13 other", false, 13, 2, 0, 0x88AAD},
    };
    for (const Case& c : cases) {
        Draws d;
        d.cut(c.cut);
        d.h.store_u32(stage_word, c.stage);
        d.h.store_u32(0x80177A80, c.state_word);
        d.h.store_u32(d.view.player(0) + 0x1D0, c.player_word);
        // Gives slot 0 a negative z, since the sprite routine opens no group for a slot at zero.
        d.h.store_f32(0x80177E98 + 8, -10.0f);
        EXPECT_EQ(groups(d.draw("patch_draw_flash_lights_800515c4")), (std::vector<Group>{{0x200, c.flags}}))
            << c.what;
        EXPECT_EQ(groups(d.draw("patch_draw_point_sprites_80057248")), (std::vector<Group>{{0x400, c.flags}}))
            << c.what;
    }
}

TEST(FigureDraws, SpritesAreDrawnForNegativeZScaledWithinOneAndAHundredAndTheListIsConsumed) {
    Draws d;
    const float zs[] = {-0.001f, 0.0f, -1e6f, 5.0f, -1000.0f};
    for (uint32_t i = 0; i < std::size(zs); i++) {
        d.h.store_f32(0x80177E98 + 12 * i + 8, zs[i]);
    }
    const ListWalk walk = d.draw("patch_draw_point_sprites_80057248");
    // Ids follow the slot, not the drawing order: slots 1 and 3 are skipped and leave gaps at
    // 0x401 and 0x403.
    EXPECT_EQ(groups(walk), (std::vector<Group>{{0x400, 0x88AAD}, {0x402, 0x88AAD}, {0x404, 0x88AAD}}));
    std::vector<float> scales;
    for (const Call& call : d.h.calls_of(main_section, 0x80005C34)) {
        scales.push_back(std::bit_cast<float>(call.a[1]));
    }
    // The scale is |z| * 0.0015, kept within 1 and 100, times 0.25. For -0.001 the product is
    // raised to 1, giving 0.25; for -1e6 it is 1500, cut to 100, giving 25; for -1000 it is 1.5,
    // giving 0.375.
    EXPECT_EQ(scales, (std::vector<float>{0.25f, 25.0f, 1000.0f * 0.0015f * 0.25f}));
    // All ten slots are reset, drawn or not, to a positive z that draws nothing until a new one is
    // stored.
    for (uint32_t i = 0; i < 10; i++) {
        EXPECT_EQ(d.h.load_f32(0x80177E98 + 12 * i + 8), 100.0f) << i;
    }
    // Slot 0 is refilled so that the empty list below comes from the frame count, not from the
    // reset slots.
    d.h.store_f32(0x80177E98 + 8, -10.0f);
    d.h.store_u32(frame_word, 4); // four frames on, four off
    EXPECT_TRUE(d.draw("patch_draw_point_sprites_80057248").commands.empty());
}

} // namespace
} // namespace zorvek::patches::testing
