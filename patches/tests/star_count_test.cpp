// The star field's set-up and its count, translated, against the harness and the fake game's pool
// and seeded generator: each stage's count in and out of the scripted game state, scaled by the
// field's aspect against 4:3 up to the cap of 1000, the same field from every set-up with the draw's
// history cleared, and the count a scene event gives.
#include "harness/harness.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t stage_word = 0x80178234, game_mode = 0x80177834, no_stars = 0x801778E8;
constexpr uint32_t star_count = 0x80178410, floor_height = 0x80177940;
constexpr uint32_t pool_next = 0x80144BD0, pool = 0x80600000;
constexpr uint32_t minus_zero = 0x80000000, minus_25000 = 0xC6C35000;

struct Stars {
    Harness h;

    Stars(uint32_t stage, uint32_t mode, uint32_t no_stars_word = 0, float width = 960.0f) {
        h.store_u32(stage_word, stage);
        h.store_u32(game_mode, mode);
        h.store_u32(no_stars, no_stars_word);
        h.store_u32(pool_next, pool);
        h.store_f32(h.data_address_of("star_field_width"), width);
    }
    void set_up() { h.call(h.address_of("patch_star_field_setup_800a5ebc")); }
    int32_t count() const { return static_cast<int32_t>(h.load_u32(star_count)); }
};

TEST(StarCount, EachStagesCountInAndOutOfTheScriptedStateStaysUnderTheCap) {
    struct Case {
        uint32_t stage, mode, no_stars;
        int32_t count;
        uint32_t floor;
    };
    const Case cases[] = {
        {0, 7, 0, 600, minus_25000},  {3, 7, 0, 300, minus_25000},  {15, 7, 0, 400, minus_25000},
        {3, 2, 0, 800, minus_25000},  {15, 1, 0, 800, minus_25000}, {0, 2, 0, 800, minus_25000},
        {14, 7, 0, 500, minus_25000}, {14, 2, 0, 500, minus_25000}, {5, 7, 1, 0, minus_25000},
        {14, 2, 1, 0, minus_25000},   {17, 7, 0, 300, minus_zero},  {17, 2, 1, 300, minus_zero},
        {10, 7, 0, 800, minus_zero},  {10, 7, 1, 800, minus_zero},
    };
    for (const Case& c : cases) {
        Stars s(c.stage, c.mode, c.no_stars);
        s.set_up();
        EXPECT_EQ(s.count(), c.count) << c.stage << " " << c.mode << " " << c.no_stars;
        EXPECT_EQ(s.h.load_u32(floor_height), c.floor) << c.stage;
        EXPECT_FLOAT_EQ(s.h.load_f32(0x80178420), 960.0f);
        EXPECT_FLOAT_EQ(s.h.load_f32(0x80178424), 720.0f);
    }
    for (uint32_t stage = 0; stage < 20; stage++) {
        for (uint32_t mode : {2u, 7u}) {
            Stars s(stage, mode);
            s.set_up();
            EXPECT_LE(s.count(), 800) << stage << " " << mode;
            EXPECT_GT(s.count(), 0) << stage << " " << mode;
        }
    }
}

// A field wider than 4:3 of its height raises the counts with its aspect until they reach 1000.
TEST(StarCount, AWiderFieldRaisesTheCountsUpToTheCap) {
    struct Case {
        float width;
        uint32_t stage, mode;
        int32_t count;
    };
    for (const Case& c : {Case{1280.0f, 0, 7, 800}, Case{1280.0f, 3, 7, 400}, Case{1280.0f, 0, 2, 1000},
                          Case{2000.0f, 15, 7, 833}, Case{2000.0f, 14, 7, 1000}, Case{4000.0f, 3, 7, 1000}}) {
        Stars s(c.stage, c.mode, 0, c.width);
        s.set_up();
        EXPECT_EQ(s.count(), c.count) << c.width << " " << c.stage;
        EXPECT_FLOAT_EQ(s.h.load_f32(0x80178420), c.width) << "the scroll starts at the field's width";
    }
}

// Two set-ups give the same field, and each leaves the draws' history of last positions zero.
TEST(StarCount, EverySetUpBuildsTheSameFieldWithAClearedHistory) {
    std::vector<std::vector<uint32_t>> fields;
    for (int run = 0; run < 2; run++) {
        Stars s(1, 7);
        for (const char* history : {"star_last_x", "star_last_y"}) {
            for (uint32_t i = 0; i < 3000; i++) {
                s.h.store_f32(s.h.data_address_of(history) + 4 * i, 123.0f + run);
            }
        }
        s.set_up();
        std::vector<uint32_t> field;
        for (uint32_t array : {0x80178288u, 0x80178290u, 0x80178298u}) {
            const uint32_t at = s.h.load_u32(array);
            for (uint32_t i = 0; i < 3000; i++) {
                field.push_back(s.h.load_u32(at + 4 * i));
            }
        }
        fields.push_back(field);
        for (const char* history : {"star_last_x", "star_last_y"}) {
            for (uint32_t i = 0; i < 3000; i++) {
                ASSERT_EQ(s.h.load_u32(s.h.data_address_of(history) + 4 * i), 0u) << history << " " << i;
            }
        }
    }
    EXPECT_EQ(fields[0], fields[1]);
}

TEST(StarCount, TheCountEventTakesItsWordAt8AndItsCountAt0x14) {
    struct Case {
        uint16_t word;
        float count;
        uint32_t word_after, count_after;
    };
    for (const Case& c :
         {Case{0xFFFB, 123.9f, 0xFFFFFFFB, 123}, Case{0x7FFF, 0.5f, 0x7FFF, 0}, Case{3, 1000.0f, 3, 1000}}) {
        Harness h;
        constexpr uint32_t event = 0x80400000;
        h.store_u16(event + 0x08, c.word);
        h.store_f32(event + 0x14, c.count);
        h.call(h.address_of("patch_set_star_count_8018d250"), {0x12345678, event});
        EXPECT_EQ(h.load_u32(0x80177820), c.word_after);
        EXPECT_EQ(h.load_u32(star_count), c.count_after);
    }
}

} // namespace
} // namespace zorvek::patches::testing
