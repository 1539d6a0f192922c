// The escort family, translated, against the harness: for each member and index the escort's
// position, work fields, number, behaviour words and sounds from synthetic tables of its section,
// the indices that take the alternative set-up, the escort words that leave a record untouched, the
// game's order (the info record filled before the fields that follow it), and the groups' scatter,
// the same on every run and the seeded generator's draws in order.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>

namespace zorvek::patches::testing {
namespace {

// Guest addresses of main-segment routines. The fixture scripts clear_object, fill_info and
// random_float; the section 2 test also scripts rotate_y and transform. The tests call seed and
// seeded_random themselves to replay a group's draws, so those two must keep working as a real
// generator.
constexpr uint32_t clear_object = 0x800613C4, fill_info = 0x800612B8, play_sound = 0x80019218;
constexpr uint32_t seed = 0x80004FC8, seeded_random = 0x80004FE8, random_float = 0x80004EB0;
constexpr uint32_t rotate_y = 0x80005E90, transform = 0x80006A20;
// The fixture stores player in the game's pointer word at 0x80178280. The single-member tests pass
// record as the first argument, so what a member writes can be read back from a known place.
constexpr uint32_t player = 0x80200000, record = 0x80600000;
// Group routines write into this table instead: slot n starts at object_table + 0x2F4 * n, so slot
// 2 is at 0x801645C8.
constexpr uint32_t object_table = 0x80163FE0, object_size = 0x2F4;
// Three consecutive signed words, one per escort index. A routine that checks them goes ahead only
// when the word is above zero.
constexpr uint32_t escort_words = 0x801778B4;
// The two z values differ by 500 on purpose: a member that reads the player's +0x7C where +0x138
// is expected, or the reverse, then lands visibly off.
constexpr float player_x = 1000, player_y = 2000, player_z = 3000, player_effective_z = 3500;

// The overlay sections' cartridge offsets and sizes, by section number (the main segment is loaded).
struct Section {
    uint32_t rom, size;
};
// Indexed directly by section number, so the order matters. Entries 0 and 1 hold a zero rom, which
// the fixture takes to mean that there is no overlay to load.
constexpr Section sections[] = {{0, 0},
                                {0, 0},
                                {0x00DF4260, 0x141A0},
                                {0x00E08400, 0xE850},
                                {0x00E16C50, 0x3AD20},
                                {0x00E51970, 0x18EA0},
                                {0x00E6A810, 0x349C0},
                                {0x00E9F1D0, 0x20A10}};

// Every table word the members read holds a float named by its address.
float table(uint32_t address) {
    // Uses the low 16 bits divided by four, which a float holds exactly, so the tests can compare
    // with plain equality. For example 0x8019F620 gives 63008 / 4 = 15752, and the next word gives
    // 15753, so reading a neighbouring row shows up as a wrong value.
    return static_cast<float>(address & 0xFFFF) / 4.0f;
}
// Half-open ranges, filled one word at a time. An address that a test passes to table() has to lie
// inside one of them, or the expected float was never stored there; a new member with tables
// elsewhere needs its range added here.
constexpr std::pair<uint32_t, uint32_t> table_ranges[] = {{0x800C9F00, 0x800CA100}, {0x80195500, 0x80195700},
                                                          {0x80199A00, 0x80199C00}, {0x8019EE00, 0x8019F700},
                                                          {0x801A6900, 0x801A6C00}, {0x801BFB00, 0x801BFB60}};

// One harness prepared for one section. Tests build a new one for each case, so stored words,
// scripts and recorded calls do not carry over from the case before.
struct Escorts {
    Harness h;

    explicit Escorts(uint32_t section) {
        if (sections[section].rom != 0) {
            overlays::load_overlays(sections[section].rom, 0x80187520, sections[section].size);
        }
        // Fills the ranges with floats first. A test that needs integers inside them, such as the
        // words at 0x801955B4 or 0x8019F2F0, must store them after construction or they would be
        // overwritten here.
        for (const auto& [from, to] : table_ranges) {
            for (uint32_t at = from; at < to; at += 4) {
                h.store_f32(at, table(at));
            }
        }
        h.store_u32(0x80178280, player);
        h.store_f32(player + 0x74, player_x);
        h.store_f32(player + 0x78, player_y);
        h.store_f32(player + 0x7C, player_z);
        h.store_f32(player + 0x138, player_effective_z);
        // Each of these player fields holds its own offset over 16, so a copied value tells which
        // field it came from: +0xD0 holds 13.0 and +0xEC holds 14.75. The expectations write the
        // same division out.
        for (uint32_t offset : {0xC0u, 0xC4u, 0xC8u, 0xD0u, 0xECu}) {
            h.store_f32(player + offset, static_cast<float>(offset) / 16.0f);
        }
        // The three escorts start out present. Tests of the skipping paths lower individual words
        // afterwards.
        for (uint32_t escort = 0; escort < 3; escort++) {
            h.store_u32(escort_words + 4 * escort, 1);
        }
        // The game's clear and info fill, so that what a member writes before them is seen lost.
        h.script(main_section, clear_object, [](Harness& g, zorvek_context& ctx) {
            const uint32_t object = static_cast<uint32_t>(ctx.r4);
            // Zeroes the full 0x2F4 bytes and then sets +0x110 to 1.0. A member that leaves +0x110
            // alone is therefore expected to show 1.0, not 0.
            for (uint32_t at = 0; at < object_size; at += 4) {
                g.store_u32(object + at, 0);
            }
            g.store_f32(object + 0x110, 1.0f);
        });
        h.script(main_section, fill_info, [](Harness& g, zorvek_context& ctx) {
            // Covers the 36 bytes from the given address. Called with record + 0x1C it reaches
            // +0x3F, which includes +0x2C, so the 200.0 expected there in section 3 survives only
            // if it is written after this fill.
            for (uint32_t at = 0; at < 36; at += 4) {
                g.store_u32(static_cast<uint32_t>(ctx.r4) + at, 0xEEEEEEEE);
            }
        });
        // Pins the unseeded generator to its midpoint, so that a result drawing on it is the same
        // on each run.
        h.script(main_section, random_float, [](Harness&, zorvek_context& ctx) { return_f32(ctx, 0.5f); });
    }
    // Returns the sound number and third argument of each play_sound call, in call order, and
    // checks the remaining arguments on the way. Each call must carry this object's +0x100, so it
    // suits runs that place a single object; the group tests count the calls instead.
    std::vector<std::pair<uint32_t, uint32_t>> sounds(uint32_t object) const {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const Call& call : h.calls_of(main_section, play_sound)) {
            EXPECT_EQ(call.a[1], object + 0x100);
            EXPECT_EQ(call.a[3], 0x800C5D34u);
            EXPECT_EQ(call.stack[0], 0x800C5D34u);
            EXPECT_EQ(call.stack[1], 0x800C5D3Cu);
            found.emplace_back(call.a[0], call.a[2]);
        }
        return found;
    }
};

using Sounds = std::vector<std::pair<uint32_t, uint32_t>>;
// Pairs of sound number and third argument. In the member table the rows with index 3 expect the
// alternative pair, while the others expect the engine sound, in some cases followed by one more.
const Sounds engine{{0x3100000C, 4}}, alternative{{0x11030010, 0}, {0x31024059, 0}};

struct Field {
    uint32_t offset;
    float value;
};

// One call and its expected outcome. The rows are initialised by position, so a field added or
// moved here shifts the values in each row of the table below.
struct Member {
    const char* name;
    uint32_t section, vram, index;
    uint8_t status;
    std::array<float, 3> position;
    // marked and number are compared as full words, behaviour and parameter as halfwords, so an
    // expected value for the last two must fit in 16 bits.
    uint32_t marked, number, behaviour, parameter; // +0x7C, +0x88, +0xB6, +0xB8
    Sounds sounds;
    // Further floats to check, by record offset. Only the listed offsets are compared; an empty
    // list leaves just the common fields.
    std::vector<Field> fields;
};

// For tables that keep x, y and z together, 12 bytes a row. Row 3 of 0x801955D0 starts at
// 0x801955F4.
std::array<float, 3> row(uint32_t table_address, uint32_t index) {
    const uint32_t at = table_address + 12 * index;
    return {table(at), table(at + 4), table(at + 8)};
}
// For tables split into one array per coordinate, four bytes an entry. Row 1 of the array at
// 0x8019F29C is the word at 0x8019F2A0.
std::array<float, 3> columns(uint32_t x, uint32_t y, uint32_t z, uint32_t row_number) {
    return {table(x + 4 * row_number), table(y + 4 * row_number), table(z + 4 * row_number)};
}
// Takes z from the player's +0x138 value by default; plus_player passes the +0x7C value instead.
// Choosing between the two helpers states which of the fields the member must read.
std::array<float, 3> from_player(std::array<float, 3> offset, float z_base = player_effective_z) {
    return {player_x + offset[0], player_y + offset[1], z_base + offset[2]};
}
std::array<float, 3> plus_player(std::array<float, 3> offset) {
    return from_player(offset, player_z);
}
// Expected behaviour when a member keeps the low halfword of a table word. The words hold floats
// here, so the bits are those of the float: table(0x8019F008) is 15362.0, or 0x46700800, whose low
// half is 0x0800.
uint32_t low_half(uint32_t address) {
    return std::bit_cast<uint32_t>(table(address)) & 0xFFFF;
}

// Compares one finished call with its row. It expects exactly one clear and one info fill, so it
// must run on a harness that has placed a single member.
void expect_placed(const Escorts& escorts, const Member& m) {
    const Harness& h = escorts.h;
    SCOPED_TRACE(m.name);
    // Fatal, because the next line indexes the first call. It leaves only this function, so the
    // loop over the members still goes on to the next row.
    ASSERT_EQ(h.calls_of(main_section, clear_object).size(), 1u);
    EXPECT_EQ(h.calls_of(main_section, clear_object)[0].a[0], record);
    const std::vector<Call> info = h.calls_of(main_section, fill_info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].a[0], record + 0x1C);
    EXPECT_EQ(info[0].a[1], 0xC3u);
    EXPECT_EQ(h.load_u8(record), m.status);
    EXPECT_EQ(h.load_u16(record + 0x02), 0xC3u);
    // Exact float equality: the sums must be formed from the same single-precision values as in
    // the expectation, with no tolerance.
    EXPECT_EQ((std::array{h.load_f32(record + 0x04), h.load_f32(record + 0x08), h.load_f32(record + 0x0C)}),
              m.position);
    EXPECT_EQ(h.load_u32(record + 0x7C), m.marked);
    EXPECT_EQ(h.load_u32(record + 0x88), m.number);
    EXPECT_EQ(h.load_u16(record + 0xB6), m.behaviour);
    EXPECT_EQ(h.load_u16(record + 0xB8), m.parameter);
    EXPECT_EQ(escorts.sounds(record), m.sounds);
    for (const Field& field : m.fields) {
        EXPECT_EQ(h.load_f32(record + field.offset), field.value) << "+0x" << std::hex << field.offset;
    }
}

TEST(Escorts, EachMemberPlacesEachIndexFromItsTables) {
    const Sounds engine_and_call{{0x3100000C, 4}, {0x09000002, 0}};
    // Indices 0 to 2 usually carry the numbers 2 to 4. The two "rows one on" members give index +
    // 1 instead, and the one beside slot 0 takes its number from a table holding 3, 2, 4. Index 3
    // is unmarked, has number 0 and a behaviour word of 1 or 7.
    const Member members[] = {
        {"section 5, mirrored",
         5,
         0x8019C574,
         1,
         1,
         {-table(0x8019F620), table(0x8019F630), table(0x8019F640)},
         1,
         3,
         0,
         0,
         engine,
         {{0x114, 0xD0 / 16.0f}, {0xF8, 0.0f}, {0x110, 1.0f}}},
        {"section 5, index 3",
         5,
         0x8019C574,
         3,
         1,
         {-table(0x8019F628), table(0x8019F638), table(0x8019F648)},
         0,
         0,
         1,
         0,
         alternative,
         {{0x114, 20.0f}, {0xF8, 0.0f}}},
        {"main segment, below the player",
         1,
         0x8004A700,
         2,
         1,
         plus_player({0, -1000, 0}),
         1,
         4,
         0,
         0,
         engine,
         {{0x114, table(0x800CA058)},
          {0x118, table(0x800CA064)},
          {0x11C, table(0x800CA070)},
          {0x120, 4.0f},
          {0x130, 50.0f},
          {0x134, 50.0f},
          {0x18, table(0x800CA07C)}}},
        {"section 3, standard",
         3,
         0x8018DF08,
         0,
         1,
         from_player(row(0x801955D0, 0)),
         1,
         2,
         0,
         0,
         engine,
         {{0xF8, 0.0f}, {0xFC, table(0x80195600)}}},
        {"section 3, index 3",
         3,
         0x8018DF08,
         3,
         1,
         from_player(row(0x801955D0, 3)),
         0,
         0,
         1,
         0,
         alternative,
         {{0xFC, table(0x8019560C)}}},
        {"section 5, absolute, rows one on",
         5,
         0x80196F40,
         0,
         1,
         columns(0x8019F29C, 0x8019F2AC, 0x8019F2BC, 1),
         1,
         1,
         0,
         0,
         engine,
         {{0xF8, table(0x8019F2D0)}, {0x114, 40.0f}, {0x118, table(0x8019F2E0)}}},
        {"section 5, from the player, rows one on",
         5,
         0x80196E30,
         1,
         1,
         plus_player(columns(0x8019F260, 0x8019F26C, 0x8019F278, 2)),
         1,
         2,
         0,
         0,
         engine,
         {{0xF8, table(0x8019F28C)}, {0x114, 40.0f}, {0x118, table(0x8019F298)}}},
        {"section 5, standard beside the player",
         5,
         0x801890EC,
         0,
         1,
         from_player(columns(0x8019EE4C, 0x8019EE5C, 0x8019EE6C, 0)),
         1,
         2,
         0,
         0,
         engine,
         {{0xF0, 0xD0 / 16.0f}}},
        {"section 5, index 3 far behind",
         5,
         0x801890EC,
         3,
         1,
         {player_x + table(0x8019EE58), player_y + table(0x8019EE68), -9500.0f},
         0,
         0,
         1,
         0,
         alternative,
         {{0xF0, 22.0f}}},
        {"section 5, turned round",
         5,
         0x8018EAEC,
         2,
         1,
         plus_player(columns(0x8019EFDC, 0x8019EFE8, 0x8019EFF4, 2)),
         1,
         4,
         low_half(0x8019F008),
         0,
         engine,
         {{0x14, 180.0f}, {0xF0, -0xD0 / 16.0f}, {0xFC, table(0x8019F014)}, {0xF8, table(0x8019F020)}}},
        {"section 5, turned round, rolled",
         5,
         0x8018F83C,
         0,
         1,
         plus_player(columns(0x8019F06C, 0x8019F078, 0x8019F084, 0)),
         1,
         2,
         0,
         0,
         engine,
         {{0x14, 180.0f}, {0x18, table(0x8019F090)}, {0xF0, -0xD0 / 16.0f}}},
        {"section 4, fixed offsets",
         4,
         0x8018D804,
         1,
         2,
         plus_player({200, 30, -600}),
         1,
         3,
         0,
         5,
         engine,
         {{0x114, 0.0f}}},
        {"section 4, fixed offsets, third",
         4,
         0x8018EC38,
         2,
         2,
         plus_player({38, 88, 225}),
         1,
         4,
         0,
         100,
         engine,
         {{0x114, 0.0f}}},
        {"section 5, beside slot 0, first",
         5,
         0x8019B75C,
         0,
         2,
         {500 + table(0x8019F5BC), 600 - 500.0f, 700 + table(0x8019F5C4)},
         0,
         3,
         0,
         0,
         engine_and_call,
         {{0x14, 270.0f}, {0xE8, -8.5f}, {0x188, 5.0f}}},
        {"section 5, beside slot 0, third",
         5,
         0x8019B75C,
         2,
         2,
         {500 + table(0x8019F5D4), 600 - 500.0f, 700 + table(0x8019F5DC)},
         0,
         4,
         0,
         0,
         engine_and_call,
         {}},
        {"section 7, with the player's motion",
         7,
         0x801A06A4,
         1,
         2,
         plus_player(row(0x801A6AEC, 1)),
         1,
         3,
         0,
         8,
         engine_and_call,
         {{0x114, 0xD0 / 16.0f}, {0xF8, 0.0f}, {0xFC, 0xEC / 16.0f}}},
        {"section 3, stage 1's standard",
         3,
         0x8018C77C,
         0,
         1,
         from_player(columns(0x80195584, 0x80195594, 0x801955A4, 0)),
         1,
         2,
         0,
         0,
         engine,
         {{0x14, 180.0f}, {0x2C, 200.0f}}},
        {"section 3, stage 1's behaviour from its row",
         3,
         0x8018C77C,
         3,
         1,
         from_player(columns(0x80195584, 0x80195594, 0x801955A4, 3)),
         0,
         0,
         7,
         0,
         alternative,
         {{0x14, 180.0f}, {0x2C, 200.0f}}},
    };
    for (const Member& m : members) {
        Escorts escorts(m.section);
        Harness& h = escorts.h;
        h.store_u8(0x80177B8C, 0);     // section 5's scene unmirrored: its x negated
        // The member beside slot 0 is expected to store this negated, as -8.5 in +0xE8.
        h.store_f32(0x80161A54, 8.5f); // section 5's drift
        const uint32_t slot_0 = object_table;
        // Three different coordinates for the object in slot 0, far from the player's. Its
        // neighbour must come out at y = 600 - 500 = 100, which shows that it is placed from the
        // slot and not from the player.
        h.store_f32(slot_0 + 0x04, 500);
        h.store_f32(slot_0 + 0x08, 600);
        h.store_f32(slot_0 + 0x0C, 700);
        for (uint32_t i = 0; i < 4; i++) {
            h.store_u32(0x801955B4 + 4 * i, i == 3 ? 0x00010007 : 0x00010000); // only the low half counts
        }
        // Runs last, since the member reads the scene byte, the drift, slot 0 and the behaviour
        // words stored above.
        h.call(m.vram, {record, m.index});
        expect_placed(escorts, m);
    }
}

// The member table exercises one row of each offset table and two of the three numbers. This reads
// the complete tables from the patches' own data, so a wrong entry in another row is caught as
// well.
TEST(Escorts, TheImagesOffsetAndNumberTablesHoldTheirRows) {
    Escorts escorts(4);
    const Harness& h = escorts.h;
    const struct {
        const char* name;
        std::vector<float> values;
    } offsets[] = {{"escort_offsets_8018d804", {-200, 0, -500, 200, 30, -600, 50, -90, -700}},
                   {"escort_offsets_8018ec38", {-150, 40, 75, 150, 40, 150, 38, 88, 225}}};
    for (const auto& table_data : offsets) {
        const uint32_t at = h.data_address_of(table_data.name);
        for (uint32_t i = 0; i < table_data.values.size(); i++) {
            EXPECT_EQ(h.load_f32(at + 4 * i), table_data.values[i]) << table_data.name << " " << i;
        }
    }
    // Indexed by escort: index 0 has number 3, index 1 has 2 and index 2 has 4, so the order is
    // not the usual index + 2.
    const uint32_t numbers = h.data_address_of("escort_numbers_8019b75c");
    EXPECT_EQ((std::array{h.load_u32(numbers), h.load_u32(numbers + 4), h.load_u32(numbers + 8)}),
              (std::array<uint32_t, 3>{3, 2, 4}));
}

// Both zero and a negative word are tried. The -1 cases make sure that the word is compared as
// signed, since as an unsigned number it would pass for a large positive one.
TEST(Escorts, AnEscortWhoseWordIsNotPositiveLeavesTheRecordUntouched) {
    const struct {
        uint32_t section, vram, index;
        int32_t word;
    } cases[] = {
        {4, 0x8018EC38, 0, 0}, {4, 0x8018EC38, 1, -1}, {7, 0x801A06A4, 2, 0}, {7, 0x801A06A4, 0, -1}};
    for (const auto& c : cases) {
        Escorts escorts(c.section);
        Harness& h = escorts.h;
        h.store_u32(escort_words + 4 * c.index, static_cast<uint32_t>(c.word));
        // A pattern that neither a clear nor the expected fields would leave behind, so any write
        // to the record's 189 words is noticed.
        for (uint32_t at = 0; at < object_size; at += 4) {
            h.store_u32(record + at, 0xABABABAB);
        }
        h.call(c.vram, {record, c.index});
        // No recorded call at all means that the word is tested before the clear, the info fill
        // and the sound.
        EXPECT_TRUE(h.calls().empty()) << std::hex << c.vram << " index " << c.index;
        for (uint32_t at = 0; at < object_size; at += 4) {
            // Fatal so that an overwritten record reports its first changed word instead of up to
            // 189 failures.
            ASSERT_EQ(h.load_u32(record + at), 0xABABABABu) << std::hex << c.vram << " +0x" << at;
        }
    }
}

TEST(Escorts, SectionFivesEscortIsNegatedOnlyInTheUnmirroredScene) {
    // Same index and table word in both passes, 15753.0 at 0x8019F624, so the sign of x depends on
    // the scene byte alone.
    for (uint8_t mirrored : {0, 1}) {
        Escorts escorts(5);
        escorts.h.store_u8(0x80177B8C, mirrored);
        escorts.h.call(0x8019C574, {record, 2});
        EXPECT_EQ(escorts.h.load_f32(record + 0x04), mirrored ? table(0x8019F624) : -table(0x8019F624));
    }
}

// Section 2's escort stands and drifts along its two vectors turned by the player's heading, both
// turned before the record is cleared.
TEST(Escorts, SectionTwosEscortTurnsBothVectorsWithTheHeadingBeforeTheClear) {
    Escorts escorts(2);
    Harness& h = escorts.h;
    // The heading in degrees; the rotation is expected to receive it in radians.
    h.store_f32(player + 0xE8, 90.0f);
    std::vector<std::string> order;
    h.script(main_section, rotate_y, [&](Harness&, zorvek_context&) { order.push_back("rotate"); });
    // The scripted transform turns a quarter: (x, y, z) to (z, y, -x).
    h.script(main_section, transform, [&](Harness& g, zorvek_context& ctx) {
        // The input vector's address is in the second argument and the output's in the third. The
        // three inputs are read before anything is stored, so the result is right even if both
        // name the same vector.
        const uint32_t in = static_cast<uint32_t>(ctx.r5), out = static_cast<uint32_t>(ctx.r6);
        const float x = g.load_f32(in), y = g.load_f32(in + 4), z = g.load_f32(in + 8);
        g.store_f32(out, z);
        g.store_f32(out + 4, y);
        g.store_f32(out + 8, -x);
        order.push_back("transform");
    });
    h.script(main_section, clear_object, [&](Harness&, zorvek_context&) { order.push_back("clear"); });
    h.call(0x80190F74, {record, 1});
    // One rotation serves both transforms. The clear must come last in this sequence, which is the
    // order the test exists to hold.
    EXPECT_EQ(order, (std::vector<std::string>{"rotate", "transform", "transform", "clear"}));
    const Call rotation = h.calls_of(main_section, rotate_y).at(0);
    // The angle travels in an integer argument register, so its bits are turned back into a float.
    // The comparison allows for rounding, because the degrees-to-radians product may differ in its
    // last bits.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(rotation.a[1]), 90.0f * 0.017453292f);
    EXPECT_EQ(rotation.a[2], 0u);
    // The position vector for index 1 before turning. The scripted quarter turn makes it (z, y,
    // -x), so table z is added to the player's x and table x is subtracted from the player's z.
    const float x = table(0x80199AE8), y = table(0x80199AF4), z = table(0x80199B00);
    EXPECT_EQ(h.load_f32(record + 0x04), player_x + z);
    EXPECT_EQ(h.load_f32(record + 0x08), player_y + y);
    EXPECT_EQ(h.load_f32(record + 0x0C), player_z - x);
    // The second vector went through the same turn: +0x114 gets its z, +0x118 its y and +0x11C its
    // negated x.
    EXPECT_EQ(h.load_f32(record + 0x114), table(0x80199B24));
    EXPECT_EQ(h.load_f32(record + 0x118), table(0x80199B18));
    EXPECT_EQ(h.load_f32(record + 0x11C), -table(0x80199B0C));
    EXPECT_EQ(h.load_f32(record + 0x130), 180.0f);
    EXPECT_EQ(h.load_f32(record + 0x134), 180.0f);
    EXPECT_EQ(h.load_f32(record + 0xE8), 0xC0 / 16.0f);
    EXPECT_EQ(h.load_f32(record + 0xF0), 0xC8 / 16.0f);
    EXPECT_EQ(h.load_f32(record + 0x18), table(0x80199B30));
    EXPECT_EQ(h.load_u32(record + 0x88), 3u);
    EXPECT_EQ(escorts.sounds(record), engine);
}

// The groups: slots from 0, each escort slot while its word is positive, every placed slot drawing
// its x, y, z and +0xFC scatter from the seeded generator in that order after the group's reseed.
struct GroupSlot {
    uint32_t slot;
    uint32_t marked, number, behaviour;
    float scale;
    bool keeps_drift; // +0xFC keeps its draw
};

// Call it once, after the group has run. The placed slots must be listed in the order the group
// visits them, since each takes the next four draws; one slot out of order shifts the expected
// scatter of those after it.
void expect_group(Escorts& escorts, uint32_t table_address, float y_sign,
                  const std::vector<GroupSlot>& placed, const std::vector<uint32_t>& skipped) {
    Harness& h = escorts.h;
    const std::vector<Call> seeds = h.calls_of(main_section, seed);
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ((std::array{seeds[0].a[0], seeds[0].a[1], seeds[0].a[2]}),
              (std::array<uint32_t, 3>{1, 29100, 9786}));
    // Four draws for each placed slot and none for a skipped one. These counts are read before the
    // replay below, which calls the same generator.
    EXPECT_EQ(h.calls_of(main_section, seeded_random).size(), 4 * placed.size());
    EXPECT_EQ(h.calls_of(main_section, play_sound).size(), placed.size());
    // Starts the generator again from the group's own seeds, so the draws that follow repeat those
    // the group received.
    h.call(seed, {1, 29100, 9786});
    for (const GroupSlot& s : placed) {
        SCOPED_TRACE(s.slot);
        float draws[4];
        for (float& draw : draws) {
            zorvek_context ctx = h.call(seeded_random);
            // The generator returns its float in floating-point register 0, so the raw bits are
            // taken from there.
            draw = std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 0)));
        }
        const uint32_t object = object_table + object_size * s.slot;
        const std::array<float, 3> t = row(table_address, s.slot);
        const std::array<float, 3> home = {t[0] * 0.5f + player_x, t[1] + player_y, t[2] + player_z};
        // The x scatter is centred, from -1000 up to 1000: a draw of 0.75 adds 500. The y and z
        // scatters run one way, from 0 to 1000, with y_sign giving the direction in y.
        EXPECT_EQ(h.load_f32(object + 0x04), home[0] + (draws[0] - 0.5f) * 2000.0f);
        EXPECT_EQ(h.load_f32(object + 0x08), home[1] + y_sign * draws[1] * 1000.0f);
        EXPECT_EQ(h.load_f32(object + 0x0C), home[2] + draws[2] * 1000.0f);
        // The fourth draw, spread over -100 to 100. It is taken even for slots whose +0xFC ends up
        // as 0, so the replay must consume it too.
        EXPECT_EQ(h.load_f32(object + 0xFC), s.keeps_drift ? (draws[3] - 0.5f) * 200.0f : 0.0f);
        // The position before scattering is kept in the object at +0x18C.
        EXPECT_EQ(
            (std::array{h.load_f32(object + 0x18C), h.load_f32(object + 0x190), h.load_f32(object + 0x194)}),
            home);
        EXPECT_EQ(h.load_u8(object), 1u);
        EXPECT_EQ(h.load_u16(object + 0x02), 0xC3u);
        EXPECT_EQ(h.load_u16(object + 0xB8), 1u);
        EXPECT_EQ(h.load_u16(object + 0xB6), s.behaviour);
        EXPECT_EQ(h.load_u32(object + 0x7C), s.marked);
        EXPECT_EQ(h.load_u32(object + 0x88), s.number);
        EXPECT_EQ(h.load_f32(object + 0x110), s.scale);
    }
    for (uint32_t slot : skipped) {
        // The first byte of a placed slot is 1, so the fill pattern's 0xAB still standing there
        // means that the slot was not set up.
        EXPECT_EQ(h.load_u8(object_table + object_size * slot), 0xABu) << "slot " << slot;
    }
}

// Marks slots as untouched. The scatter tests pass one slot more than the group should use, such
// as 11 for ten, so that a group running too far is seen.
void fill_slots(Harness& h, uint32_t count) {
    for (uint32_t at = 0; at < object_size * count; at += 4) {
        h.store_u32(object_table + at, 0xABABABAB);
    }
}

TEST(Escorts, SectionSevensGroupScattersTenSlotsTheSameOnEveryRun) {
    std::vector<float> first_run;
    for (int run = 0; run < 2; run++) {
        Escorts escorts(7);
        Harness& h = escorts.h;
        h.store_u32(0x80161A98, 100);     // a long stage: ten slots
        h.store_u32(escort_words + 4, 0); // the second escort word: slot 1 stays
        h.call(seeded_random);            // the generator moved on before
        // Drops the extra draw from the record; expect_group counts four draws a slot and would
        // otherwise find one too many.
        h.forget_calls();
        fill_slots(h, 11);
        h.call(0x8019EB80);
        std::vector<GroupSlot> placed = {{0, 1, 2, 0, 1.0f, true}, {2, 1, 4, 0, 1.0f, true}};
        // Slots 3 to 6 expect behaviour 0x23 at full scale, slots 7 to 9 behaviour 0x24 at an
        // eighth. The number is slot + 2, so slot 9 has 11.
        for (uint32_t slot = 3; slot < 10; slot++) {
            placed.push_back({slot, 0, slot + 2, slot < 7 ? 0x23u : 0x24u, slot < 7 ? 1.0f : 0.125f, false});
        }
        // Slot 1 is included although it is skipped; it holds the fill pattern in both runs and so
        // compares equal.
        std::vector<float> positions;
        for (uint32_t slot = 0; slot < 10; slot++) {
            positions.push_back(h.load_f32(object_table + object_size * slot + 0x04));
        }
        expect_group(escorts, 0x801A69FC, 1.0f, placed, {1, 10});
        if (run == 0) {
            first_run = positions;
        } else {
            EXPECT_EQ(positions, first_run);
        }
    }
}

TEST(Escorts, SectionSevensGroupFillsThreeSlotsOnAShortStage) {
    Escorts escorts(7);
    // One below the 100 used in the ten-slot test, so the two tests together fix where the longer
    // group begins.
    escorts.h.store_u32(0x80161A98, 99);
    fill_slots(escorts.h, 4);
    escorts.h.call(0x8019EB80);
    expect_group(escorts, 0x801A69FC, 1.0f,
                 {{0, 1, 2, 0, 1.0f, true}, {1, 1, 3, 0, 1.0f, true}, {2, 1, 4, 0, 1.0f, true}}, {3});
}

TEST(Escorts, SectionFivesGroupSkipsSlotsBelowTheLevelAndEscortsWithoutTheirWord) {
    Escorts escorts(5);
    Harness& h = escorts.h;
    h.store_u8(0x80177930, 1); // twenty slots
    h.store_u8(0x8015F921, 5);
    for (uint32_t slot = 0; slot < 20; slot++) {
        // Slot 4 gets 4, below the level of 5; other even slots get 5 and odd ones 6. The slots
        // with 5 must still be placed, so a word equal to the level counts as reached.
        h.store_u32(0x8019F2F0 + 4 * slot, slot == 4 ? 4 : 5 + slot % 2);
    }
    // Slot 0's level word is 5 and would let it through, so its absence can only come from this
    // escort word.
    h.store_u32(escort_words, 0); // slot 0's own word
    fill_slots(h, 21);
    h.call(0x80197024);
    std::vector<GroupSlot> placed = {
        {1, 1, 3, 0, 1.0f, true}, {2, 1, 4, 0, 1.0f, true}, {3, 1, 0, 0x21, 1.0f, true}};
    for (uint32_t slot = 5; slot < 20; slot++) {
        placed.push_back({slot, 1, 0, 0x21, 1.0f, true});
    }
    // The y scatter is subtracted in this group, hence the -1.
    expect_group(escorts, 0x8019F340, -1.0f, placed, {0, 4, 20});
}

// Section 4's three escorts: slot 0 for the third escort word, slot 2 for the first, unscattered,
// the generator reseeded even when none is placed.
TEST(Escorts, SectionFoursSpawnRebuildsOnlyTheSlotsWhoseWordsArePositive) {
    const struct {
        int32_t third, second, first;
        std::vector<uint32_t> placed;
    } cases[] = {{0, 2, -1, {1}}, {0, 0, 0, {}}, {1, 1, 1, {0, 1, 2}}};
    // In the first case the words are 0, 2 and -1 for the third, second and first escort, so only
    // slot 1 is placed; a word of 2 counts the same as 1. The second case places none and still
    // expects the one reseed.
    for (const auto& c : cases) {
        Escorts escorts(4);
        Harness& h = escorts.h;
        h.store_u32(escort_words + 8, static_cast<uint32_t>(c.third));
        h.store_u32(escort_words + 4, static_cast<uint32_t>(c.second));
        h.store_u32(escort_words + 0, static_cast<uint32_t>(c.first));
        fill_slots(h, 3);
        h.call(0x801A7750);
        EXPECT_EQ(h.calls_of(main_section, seed).size(), 1u);
        EXPECT_TRUE(h.calls_of(main_section, seeded_random).empty());
        EXPECT_EQ(h.calls_of(main_section, play_sound).size(), c.placed.size());
        for (uint32_t slot = 0; slot < 3; slot++) {
            const uint32_t object = object_table + object_size * slot;
            const bool placed = std::find(c.placed.begin(), c.placed.end(), slot) != c.placed.end();
            if (!placed) {
                EXPECT_EQ(h.load_u8(object), 0xABu) << "slot " << slot;
                continue;
            }
            const std::array<float, 3> t = row(0x801BFB30, slot);
            // With no draws taken, each object stands exactly at its table position: half the
            // table x plus the player's x, with y and z added in full.
            EXPECT_EQ(
                (std::array{h.load_f32(object + 0x04), h.load_f32(object + 0x08), h.load_f32(object + 0x0C)}),
                (std::array{0.5f * t[0] + player_x, t[1] + player_y, t[2] + player_z}));
            EXPECT_EQ(h.load_u16(object + 0xB8), 1u);
            EXPECT_EQ(h.load_u32(object + 0x7C), 1u);
            // The number follows the slot and not the escort word: slot 0, governed by the third
            // word, has number 2.
            EXPECT_EQ(h.load_u32(object + 0x88), slot + 2);
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
