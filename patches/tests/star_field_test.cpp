// The star field, translated, against the harness: the scroll offsets wrapped, each visible star's
// group, translation and commands, a wrapped star and a camera cut left unblended, the band variant's
// window, and the star-field scroll from the camera's direction.
#include "play_view.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t star_count = 0x80178410, game_mode = 0x80177834;
constexpr uint32_t scroll_x = 0x80178420, scroll_y = 0x80178424, roll = 0x80178428;
constexpr uint32_t xs = 0x80400000, ys = 0x80404000, colours = 0x80408000;
constexpr uint32_t stars = 3000;
constexpr uint32_t translate = 0x80005B00;

struct Star {
    float x, y;
};

// Stars at virtual (0, 0), which the margin hides, but for those placed.
struct StarField {
    Harness h;
    PlayView view{h};

    StarField() {
        h.store_u32(0x80178288, xs);
        h.store_u32(0x80178290, ys);
        h.store_u32(0x80178298, colours);
        h.store_u32(star_count, 1);
        for (uint32_t i = 0; i < 3 * stars; i++) {
            place(i, {0, 0});
        }
    }
    void place(uint32_t i, Star star, uint32_t colour = 0xFFFF) {
        h.store_f32(xs + 4 * i, star.x);
        h.store_f32(ys + 4 * i, star.y);
        h.store_u32(colours + 4 * i, colour);
    }
    ListWalk draw(float x = 0, float y = 0) {
        h.store_f32(scroll_x, x);
        h.store_f32(scroll_y, y);
        return walk_from_start(h, [this] { h.call(0x8003DAF0); });
    }
    ListWalk draw_band(int32_t lower, int32_t upper) {
        return walk_from_start(h, [&] {
            h.call(0x8003DE68, {static_cast<uint32_t>(lower), static_cast<uint32_t>(upper)});
        });
    }
    // The translation of the last star drawn.
    std::pair<float, float> last_translation() const {
        const Call call = h.calls_of(main_section, translate).back();
        return {std::bit_cast<float>(call.a[1]), std::bit_cast<float>(call.a[2])};
    }
};

TEST(StarField, AStarIsItsGroupItsTranslationAndFiveCommandsIn56Bytes) {
    StarField field;
    field.place(7, {480, 360}, 0xF801); // red 31, green 0, blue 0
    const ListWalk list = field.draw();
    ASSERT_EQ(list.commands.size(), 1u + 6u + 2u);
    EXPECT_EQ(list.commands[0].words,
              (std::vector<uint32_t>{0x06000000, field.h.data_address_of("star_setup")}));
    EXPECT_EQ(list.commands[1].words, (std::vector<uint32_t>{0x6400000C, 0xD0000007, 0x88AAD, 0}))
        << "480 and 360 from the zero history is no jump";
    EXPECT_EQ(list.commands[2].words[0], matrix_command);
    EXPECT_EQ(list.commands[3].words,
              (std::vector<uint32_t>{0x0400103F, field.h.data_address_of("star_quad")}));
    EXPECT_EQ(list.commands[4].words, (std::vector<uint32_t>{0xB2100002, 0xFF0000FF}));
    EXPECT_EQ(list.commands[5].words, (std::vector<uint32_t>{0xB1020400, 0x00020406}));
    EXPECT_EQ(list.commands[6].words, (std::vector<uint32_t>{0x6400000D, 1}));
    EXPECT_EQ(list.commands[7].words, (std::vector<uint32_t>{0xE7000000, 0}));
    EXPECT_EQ(list.commands[8].words, (std::vector<uint32_t>{0xBA000602, 0}));
    EXPECT_EQ(list.commands[7].address - list.commands[1].address, 56u);
    EXPECT_EQ(field.last_translation(), (std::pair{0.0f, 0.0f}));
    EXPECT_EQ(field.h.calls_of(main_section, translate).back().stack[0], 0u) << "the translation replaces";
    EXPECT_EQ(field.view.display_depth(), 0u);
    EXPECT_EQ(field.h.calls_of(main_section, 0x800032B4).size(), 1u);
    EXPECT_EQ(field.h.calls_of(main_section, 0x8000316C).size(), 1u);
}

TEST(StarField, TheStarsColourWidensEachChannelByRepeatingItsTopBits) {
    struct Case {
        uint32_t colour, word;
    };
    for (const Case& c : {Case{0xFFFF, 0xFFFFFFFF}, Case{0x0000, 0x000000FF}, Case{0x0842, 0x080808FF},
                          Case{0x07C0, 0x00FF00FF}, Case{0x003E, 0x0000FFFF}}) {
        StarField field;
        field.place(0, {480, 360}, c.colour);
        EXPECT_EQ(field.draw().commands[4].words[1], c.word) << std::hex << c.colour;
    }
}

TEST(StarField, TheScrollOffsetsAreWrappedOnceIntoTheVirtualScreen) {
    struct Case {
        float x, y, wrapped_x, wrapped_y;
    };
    for (const Case& c : {Case{960, 720, 0, 0}, Case{-1, -1, 959, 719}, Case{959.5f, 0, 959.5f, 0}}) {
        StarField field;
        field.draw(c.x, c.y);
        EXPECT_EQ(field.h.load_f32(scroll_x), c.wrapped_x) << c.x;
        EXPECT_EQ(field.h.load_f32(scroll_y), c.wrapped_y) << c.y;
    }
}

// Within the margin of 10 a star is drawn; outside it nothing is written and its history stays.
TEST(StarField, StarsOutsideTheMarginAreSkipped) {
    struct Case {
        Star star;
        bool drawn;
    };
    const Case cases[] = {{{9.9f, 360}, false},  {{10, 360}, true},    {{949.9f, 360}, true},
                          {{950, 360}, false},   {{480, 9.9f}, false}, {{480, 10}, true},
                          {{480, 709.9f}, true}, {{480, 710}, false}};
    for (const Case& c : cases) {
        StarField field;
        field.place(1, c.star);
        EXPECT_EQ(groups(field.draw()).size(), c.drawn ? 1u : 0u) << c.star.x << ", " << c.star.y;
    }
}

// A star that wraps from 940 to 10 moved 930 units: not blended that frame, blended the next.
TEST(StarField, AStarThatWrapsIsNotBlendedForOneFrame) {
    StarField field;
    field.place(5, {940, 360});
    const uint32_t id = 0xD0000005;
    EXPECT_EQ(groups(field.draw(0)), (std::vector<Group>{{id, 0x80005}})) << "from the zero history";
    EXPECT_EQ(groups(field.draw(0)), (std::vector<Group>{{id, 0x88AAD}}));
    EXPECT_EQ(groups(field.draw(30)), (std::vector<Group>{{id, 0x80005}}));
    EXPECT_EQ(field.last_translation().first, 10.0f - 480.0f);
    EXPECT_EQ(groups(field.draw(31)), (std::vector<Group>{{id, 0x88AAD}}));
}

TEST(StarField, ACameraCutLeavesEveryStarUnblendedAlsoOneThatJumped) {
    StarField field;
    field.place(0, {500, 300});
    field.place(1, {600, 300});
    field.draw();
    field.place(1, {100, 300}); // jumps
    field.h.store_u32(field.h.data_address_of("camera_cut_flag"), 1);
    EXPECT_EQ(groups(field.draw()), (std::vector<Group>{{0xD0000000, 0x8005}, {0xD0000001, 0x8005}}));
}

// The roll turns the field about the screen's centre: a quarter turn takes (480 + 100, 360) to
// (480, 360 - 100), which is 100 units up.
TEST(StarField, TheRollTurnsTheStarsAboutTheCentre) {
    StarField field;
    field.place(0, {580, 360});
    field.h.store_f32(roll, 3.14159265f / 2);
    field.draw();
    const auto [x, y] = field.last_translation();
    EXPECT_NEAR(x, 0.0f, 1e-3f);
    EXPECT_NEAR(y, 100.0f, 1e-3f);
}

TEST(StarField, TheCountIs3000OrTripledInMode7AndNoStarsDrawNothing) {
    struct Case {
        uint32_t mode, scene_stars, drawn;
    };
    // A tripled count past the 3000 entries of the history would overwrite what follows it.
    for (const Case& c : {Case{0, 1, 3000}, Case{7, 2, 6}, Case{7, 1000, 3000}, Case{7, 1500, 3000},
                          Case{7, 0, 0}, Case{0, 0, 0}}) {
        StarField field;
        for (uint32_t i = 0; i < 3 * stars; i++) {
            field.place(i, {480, 360});
        }
        field.h.store_u32(game_mode, c.mode);
        field.h.store_u32(star_count, c.scene_stars);
        const std::vector<Group> drawn = groups(field.draw());
        ASSERT_EQ(drawn.size(), c.drawn) << c.mode << " " << c.scene_stars;
        if (!drawn.empty()) {
            EXPECT_EQ(drawn.back().id, 0xD0000000 + c.drawn - 1);
        }
        EXPECT_EQ(field.h.calls_of(main_section, 0x8000316C).size(), 1u) << "the projection is restored";
    }
}

// The band variant draws its 1500 stars whatever the count, within 0 <= x < 960 and
// lower + 245 < y < upper + 245.
TEST(StarField, TheBandVariantKeepsOnlyTheStarsStrictlyInsideItsBand) {
    struct Case {
        Star star;
        std::vector<Group> drawn; // from the zero history: a jump beyond 480 across
    };
    const Group star{0xD00005DB, 0x88AAD}, jumped{0xD00005DB, 0x80005};
    const Case cases[] = {{{0, 300}, {star}},      {{959, 300}, {jumped}},  {{480, 245}, {}},
                          {{480, 245.5f}, {star}}, {{480, 344.9f}, {star}}, {{480, 345}, {}}};
    for (const Case& c : cases) {
        StarField field;
        field.h.store_u32(star_count, 0);
        field.place(1499, c.star);
        field.place(1500, {480, 300});
        const ListWalk list = field.draw_band(0, 100);
        EXPECT_EQ(groups(list), c.drawn) << c.star.x << ", " << c.star.y;
        EXPECT_EQ(list.commands[0].words[1], field.h.data_address_of("band_star_setup"));
    }
}

// The scroll from the camera's direction: the turn and the pitch move it 2 x 480 / pi units a
// radian from 3000 and its bases, wrapped into the field.
struct Scroll {
    Harness h;
    PlayView view{h};
    Scroll() { h.store_u32(0x80178280, player_records); }
    void from(float eye_x, float eye_z, float look_at_x, float look_at_z, float base_x = 0, float eye_y = 0) {
        h.store_f32(0x8017842C, base_x);
        // eye x and y in f12 and f14, eye z and look-at x in a2 and a3, look-at y and z on the stack
        h.call(0x800B6F50,
               {0, 0, std::bit_cast<uint32_t>(eye_z), std::bit_cast<uint32_t>(look_at_x), 0,
                std::bit_cast<uint32_t>(look_at_z)},
               {eye_x, eye_y});
    }
};

TEST(StarFieldScroll, AYawOfPiOrMinusPiTurnsNothing) {
    for (float eye_x : {0.0f, -0.0f}) {
        Scroll scroll;
        scroll.from(eye_x, 0, 0, 1); // atan2(+-0, -1) = +-pi
        EXPECT_EQ(scroll.h.load_f32(scroll_x), 3000.0f - 3 * 960.0f) << eye_x;
        EXPECT_EQ(scroll.h.load_f32(scroll_y), 3000.0f - 4 * 720.0f);
    }
}

TEST(StarFieldScroll, ExactMultiplesOfTheFieldWrapToZero) {
    for (float base : {840.0f, -3960.0f, -3000.0f}) {
        Scroll scroll;
        scroll.from(0, 0, 0, 1, base);
        EXPECT_EQ(scroll.h.load_f32(scroll_x), 0.0f) << base;
        EXPECT_FALSE(std::signbit(scroll.h.load_f32(scroll_x))) << base;
    }
}

TEST(StarFieldScroll, AQuarterTurnMovesTheScrollByHalfTheField) {
    const auto scrolled = [](float eye_x, float look_at_z) {
        Scroll scroll;
        scroll.from(eye_x, 0, 0, look_at_z);
        return scroll.h.load_f32(scroll_x);
    };
    // A yaw of -pi/2 folds to a turn of pi/2, one of pi to none.
    const float difference = std::fabs(scrolled(-1, 0) - scrolled(0, 1));
    EXPECT_NEAR(std::min(difference, 960.0f - difference), 480.0f, 0.01f);
}

// Stage 1's drift follows the scroll's steps below 50 units: 0 up to 3, half the excess above.
TEST(StarFieldScroll, Stage1sDriftFollowsStepsBelow50) {
    struct Case {
        float step, drift;
    };
    for (const Case& c : {Case{2, 0}, Case{3, 0}, Case{10, 3.5f}, Case{-10, 6.5f}, Case{49, 23}, Case{50, 77},
                          Case{60, 77}}) {
        Scroll scroll;
        scroll.h.store_u32(game_mode, 7);
        scroll.h.store_u32(0x80178234, 1);
        scroll.h.store_u32(player_records + 0x1C8, 2);
        scroll.h.store_f32(0x8015F96C, 77);
        scroll.h.store_f32(scroll_x, 100);
        scroll.from(0, 0, 0, 1, -2900 + c.step); // 3000 + base = 100 + step
        EXPECT_EQ(scroll.h.load_f32(scroll_x), 100 + c.step);
        EXPECT_EQ(scroll.h.load_f32(0x8015F96C), c.drift) << c.step;
    }
}

} // namespace
} // namespace zorvek::patches::testing
