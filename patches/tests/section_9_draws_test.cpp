// Game section 9's props and timed models, translated, against the harness with the overlay
// loaded: the props' and the scrolling model's ids by display list, the four vertex-blended
// skeletons, the animation frame past 2^31, and the fog of a record whose near plane sits at its far.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t record = 0x80500000, joints = 0x80198600;

struct Section9 {
    Harness h;
    PlayView view{h};
    uint32_t animation_frames = 7;

    Section9() {
        overlays::load_overlays(0x00EF0260, 0x80187520, 0xF7E0);
        h.script(main_section, 0x8009ACDC,
                 [this](Harness&, zorvek_context& ctx) { ctx.r2 = animation_frames; });
        h.store_u32(0x800E1FD0 + 4 * 6, 0x00400000);
        h.store_f32(record + 0x30, 1.0f);
        h.store_f32(record + 0x34, 1.0f);
        h.store_f32(record + 0x38, 1.0f);
        h.store_u16(record + 0x64, 900);
        h.store_u16(record + 0x66, 1000);
    }
    // A skeleton at `skeleton` of a root and one child in segment 6.
    void place_skeleton(uint32_t skeleton) {
        const uint32_t at = 0x80400000 + (skeleton & 0xFFFFFF);
        h.store_u32(at, 0x06000400);
        h.store_u32(at + 4, 0x06000420);
        h.store_u32(at + 8, 0);
        h.store_u32(0x80400400, 0x06001000);
        h.store_u32(0x80400400 + 0x1C, 0x06000420);
        h.store_u32(0x80400420, 0x06001100);
        h.store_u32(record + 0x04, skeleton);
    }
    ListWalk draw(const char* routine, uint32_t t) {
        return walk_from_start(h, [&] { h.call(h.address_of(routine), {t, record}); });
    }
};

TEST(Section9Draws, ThePropsAreGroupedByTheirListAndNumber) {
    Section9 s;
    const ListWalk walk = walk_from_start(s.h, [&] { s.h.call(0x801876A4); });
    EXPECT_EQ(
        groups(walk),
        (std::vector<Group>{
            {0x06041070, 0x88AAD}, {0x06041071, 0x88AAD}, {0x06041072, 0x88AAD}, {0x06041073, 0x88AAD}}));
}

// Four skeletons blend their vertices; every other draws limb by limb; the ids are the limbs' alike,
// and a cut holds both.
TEST(Section9Draws, FourSkeletonsAreDrawnWithTheirVerticesBlended) {
    struct Case {
        uint32_t skeleton;
        bool cut;
        uint32_t flags;
    };
    std::vector<uint32_t> ids;
    for (const Case& c :
         {Case{0x06032084, false, 0xA829}, Case{0x060313AC, false, 0xA829}, Case{0x0602FBAC, false, 0xA829},
          Case{0x0603088C, true, 0x8005}, Case{0x06032088, false, 0x88AAD}, Case{0x06032088, true, 0x8005}}) {
        Section9 s;
        s.place_skeleton(c.skeleton);
        s.h.store_u32(s.h.data_address_of("camera_cut_flag"), c.cut);
        const ListWalk walk = s.draw("patch_draw_animated_model_80191c7c", 10);
        ASSERT_EQ(walk.groups.size(), 2u) << std::hex << c.skeleton;
        for (const OpenedGroup& group : walk.groups) {
            EXPECT_EQ(group.flags, c.flags) << std::hex << c.skeleton;
        }
        if (ids.empty()) {
            ids = {walk.groups[0].id, walk.groups[1].id};
        }
        EXPECT_EQ(walk.groups[0].id, ids[0]);
        EXPECT_EQ(walk.groups[1].id, ids[1]);
    }
    EXPECT_EQ(ids[0], ((0x00400400u << 16) | 0x80000000u) + 1);
}

// The frame is the speed times the time and phase, converted as the game converts an unsigned
// value, modulo the animation's frames: from 2^31 on still a frame of the animation. An animation
// of no frames holds frame 0.
TEST(Section9Draws, TheAnimationFrameStaysAFrameFromTwoToThe31On) {
    struct Case {
        uint32_t t, phase;
        float speed;
        uint32_t frame;
        uint32_t frames = 7;
    };
    for (const Case& c : {Case{20, 2, 0.5f, 11 % 7}, Case{3000000000u, 0, 1.0f, 3000000000u % 7},
                          Case{2147483648u, 0, 1.0f, 2147483648u % 7},
                          Case{1073741824u, 0, 3.5f, 3758096384u % 7}, Case{20, 2, 0.5f, 0, 0}}) {
        Section9 s;
        s.animation_frames = c.frames;
        s.place_skeleton(0x06010000);
        s.h.store_u32(record + 0x14, std::bit_cast<uint32_t>(c.speed));
        s.h.store_u8(record + 0x70, static_cast<uint8_t>(c.phase));
        s.draw("patch_draw_animated_model_80191c7c", c.t);
        const std::vector<Call> fills = s.h.calls_of(main_section, 0x8009AA20);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].a[1], c.frame) << c.t;
        EXPECT_EQ(fills[0].a[2], joints);
    }
}

// The fog word divides by the far plane less the near; planes at one place divide by 1, where the
// division by 0 left a junk word.
TEST(Section9Draws, TheFogPositionOfEqualPlanesDividesByOne) {
    struct Case {
        int16_t near, far;
        uint32_t word;
    };
    const auto fog = fog_position_word;
    for (const Case& c : {Case{900, 1000, fog(900, 100)}, Case{996, 1000, fog(996, 4)},
                          Case{1000, 1000, fog(1000, 1)}, Case{1000, 900, fog(1000, -100)}}) {
        for (const char* routine :
             {"patch_draw_animated_model_80191c7c", "patch_draw_scrolling_model_8018edb8"}) {
            Section9 s;
            s.place_skeleton(0x06010000);
            s.h.store_u16(record + 0x64, static_cast<uint16_t>(c.near));
            s.h.store_u16(record + 0x66, static_cast<uint16_t>(c.far));
            const ListWalk walk = s.draw(routine, 5);
            const auto position =
                std::find_if(walk.commands.begin(), walk.commands.end(),
                             [](const ListCommand& command) { return command.words[0] == 0xBC000008; });
            ASSERT_NE(position, walk.commands.end()) << routine;
            EXPECT_EQ(position->words[1], c.word) << routine << " near " << c.near << " far " << c.far;
        }
    }
}

// Every record's scrolling model shares the id of its list; the last tile size moves with the time.
TEST(Section9Draws, TheScrollingModelIsGroupedByItsListAndScrollsWithTheTime) {
    for (uint32_t t : {0u, 1u, 37u, 0x12345u}) {
        Section9 s;
        s.h.store_u32(0x80178410, 5);
        const ListWalk walk = s.draw("patch_draw_scrolling_model_8018edb8", t);
        EXPECT_EQ(groups(walk), (std::vector<Group>{{0x0700E9E0, 0x88AAD}}));
        EXPECT_EQ(s.h.load_u32(0x80178410), 0u);
        const size_t call = walk.groups[0].command + 11;
        ASSERT_LT(call, walk.commands.size());
        EXPECT_EQ(walk.commands[call - 1].words,
                  (std::vector<uint32_t>{0xF2000000u | ((t * 0xE000u) & 0x00FFE000u), 0x0007C07C}));
        EXPECT_EQ(walk.commands[call].words, (std::vector<uint32_t>{0x06000000, 0x0700E9E0}));
    }
}

} // namespace
} // namespace zorvek::patches::testing
