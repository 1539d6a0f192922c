// The star field's set-up, translated, against the harness and the fake game's seeded generator and
// allocator: three consecutive arrays, dots drawn from fixed seeds x before y, colours repeating
// every 16 dots, the draw's history forgotten, and the same field on every set-up.
#include "play_view.hpp"

#include <array>
#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

// Runs the star set-up on a fresh harness in each test and checks what it leaves in game memory.
// StarFieldSetUp supplies the pool and the colour table, read() follows the three stored pointers
// into a Field, and draws() replays the generator to give the expected coordinates. The seeds, the
// dot count and the 960 by 720 extent are written out here too, so changing them in the set-up
// means changing them here.
constexpr uint32_t init_star_field = 0x800A5D6C;
constexpr uint32_t set_pool = 0x80006F20, allocate = 0x80006F38;
constexpr uint32_t seed = 0x80004FC8, random_float = 0x80004FE8;
constexpr uint32_t star_x = 0x80178288, star_y = 0x80178290, star_colour = 0x80178298;
constexpr uint32_t colour_table = 0x800C9C3C;
// 3000 dots at four bytes each; coordinates and colour words are the same size.
constexpr uint32_t dots = 3000, array_bytes = 12000;
// Sixteen distinct colours, each with its high bit set, so both halves of a colour word show.
constexpr uint16_t table_colour(uint32_t entry) {
    // Entry 1 gives 0x8111 and entry 15 gives 0x8FFF.
    return static_cast<uint16_t>(0x8000 | 0x0111 * entry);
}

struct Field {
    std::vector<float> x, y;
    std::vector<uint32_t> colour;
    bool operator==(const Field&) const = default;
};

struct StarFieldSetUp {
    Harness h;

    StarFieldSetUp() {
        // The set-up allocates its arrays from this pool, so it has to exist before
        // init_star_field is called.
        h.call(set_pool);
        for (uint32_t entry = 0; entry < 16; entry++) {
            h.store_u16(colour_table + 2 * entry, table_colour(entry));
        }
    }
    Field read() const {
        Field field;
        // The pointers are read afresh on each call, so the result is a copy of the latest field
        // and outlives a later set-up.
        const uint32_t xs = h.load_u32(star_x), ys = h.load_u32(star_y), colours = h.load_u32(star_colour);
        for (uint32_t i = 0; i < dots; i++) {
            field.x.push_back(h.load_f32(xs + 4 * i));
            field.y.push_back(h.load_f32(ys + 4 * i));
            field.colour.push_back(h.load_u32(colours + 4 * i));
        }
        return field;
    }
    // The generator's draws after the set-up's seeds, through the fake game's model.
    std::vector<float> draws(uint32_t count) {
        // Reseeding restarts the sequence, so the values don't depend on how many draws came
        // before.
        h.call(seed, {1, 29000, 9876});
        std::vector<float> values;
        for (uint32_t i = 0; i < count; i++) {
            zorvek_context ctx = h.call(random_float);
            // The float comes back in floating-point register 0 and is taken by its bits, without
            // conversion.
            values.push_back(std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 0))));
        }
        return values;
    }
};

TEST(StarFieldSetUp, ThreeConsecutiveArraysOfDotsDrawnXThenYFromFixedSeeds) {
    StarFieldSetUp set_up;
    // Read before the set-up runs, because allocating moves this pointer on.
    const uint32_t pool = set_up.h.load_u32(0x80144BD0);
    set_up.h.call(init_star_field);

    std::vector<uint32_t> sizes;
    for (const Call& call : set_up.h.calls_of(main_section, allocate)) {
        sizes.push_back(call.a[0]);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{array_bytes, array_bytes, array_bytes}));
    EXPECT_EQ(set_up.h.load_u32(star_x), pool);
    EXPECT_EQ(set_up.h.load_u32(star_y), pool + array_bytes);
    EXPECT_EQ(set_up.h.load_u32(star_colour), pool + 2 * array_bytes);
    const std::vector<Call> seeds = set_up.h.calls_of(main_section, seed);
    // Stops the test here on a wrong count, since the next check indexes the first call.
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ((std::array{seeds[0].a[0], seeds[0].a[1], seeds[0].a[2]}),
              (std::array<uint32_t, 3>{1, 29000, 9876}));
    EXPECT_EQ(set_up.h.calls_of(main_section, random_float).size(), 2 * dots);

    const Field field = set_up.read();
    const std::vector<float> draws = set_up.draws(2 * dots);
    for (uint32_t i = 0; i < dots; i++) {
        // Each dot uses two draws, so dot 2 takes draws 4 and 5. Equality is exact.
        ASSERT_EQ(field.x[i], 960.0f * draws[2 * i]) << "dot " << i;
        ASSERT_EQ(field.y[i], 720.0f * draws[2 * i + 1]) << "dot " << i;
        ASSERT_TRUE(field.x[i] >= 0.0f && field.x[i] < 960.0f && field.y[i] >= 0.0f && field.y[i] < 720.0f);
    }
}

TEST(StarFieldSetUp, EachDotTakesTheColourOfItsNumberModulo16InBothHalves) {
    StarFieldSetUp set_up;
    set_up.h.call(init_star_field);
    const Field field = set_up.read();
    // Both sides of the first wrap, and the last dot: 2999 = 187 * 16 + 7.
    const struct { uint32_t dot, entry; } cases[] = {{0, 0}, {1, 1}, {15, 15}, {16, 0}, {17, 1}, {2999, 7}};
    for (const auto& c : cases) {
        const uint32_t colour = table_colour(c.entry);
        // Dot 17 takes entry 1, 0x8111, and so holds 0x81118111.
        EXPECT_EQ(field.colour[c.dot], colour << 16 | colour) << "dot " << c.dot;
    }
}

TEST(StarFieldSetUp, ANewFieldForgetsWhereTheDrawLastPutEveryDot) {
    StarFieldSetUp set_up;
    const uint32_t last_x = set_up.h.data_address_of("star_last_x");
    const uint32_t last_y = set_up.h.data_address_of("star_last_y");
    for (uint32_t i = 0; i < dots; i++) {
        // No value stored is zero, so a zero found afterwards was written by the set-up.
        set_up.h.store_f32(last_x + 4 * i, 1.0f + static_cast<float>(i));
        set_up.h.store_f32(last_y + 4 * i, -2.0f);
    }
    set_up.h.call(init_star_field);
    for (uint32_t i = 0; i < dots; i++) {
        ASSERT_EQ(set_up.h.load_u32(last_x + 4 * i), 0u) << "dot " << i;
        ASSERT_EQ(set_up.h.load_u32(last_y + 4 * i), 0u) << "dot " << i;
    }
}

TEST(StarFieldSetUp, TwoSetUpsGiveTheSameFieldInNewArrays) {
    StarFieldSetUp set_up;
    set_up.h.call(init_star_field);
    // Copied now, because the second set-up replaces the three pointers.
    const Field first = set_up.read();
    const uint32_t first_x = set_up.h.load_u32(star_x);
    set_up.h.call(random_float); // the generator moved on between the two stages
    set_up.h.call(init_star_field);
    // The pool isn't reset in between, so the second x array starts 36000 bytes on, just after the
    // first field's colours.
    EXPECT_EQ(set_up.h.load_u32(star_x), first_x + 3 * array_bytes);
    EXPECT_TRUE(set_up.read() == first);
}

} // namespace
} // namespace zorvek::patches::testing
