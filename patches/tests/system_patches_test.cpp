// The system patches of the patch set, translated, against the harness's stand-in game: what each
// passes to the game's routines and the natives, in order, and what it writes to guest memory.
#include "harness/harness.hpp"
#include "kavrin/testing/process_end.hpp"
#include "zorvek/patches/translated_patch_code.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace zorvek::patches::testing {
namespace {

// Runs translated guest routines on a Harness and checks the calls they made and the bytes they
// left in guest memory. A test first seeds guest memory and scripts the routines whose results
// matter, then calls a routine by its fixed address or by its symbol, and last reads back the
// recorded calls and memory. Recorded calls pile up in the harness, so tests that count them per
// case build a fresh harness for that case. Exact addresses are asserted where the game fixes
// them. Buffers that belong to the patch set are checked by range, because their place depends on
// the size of the image.
constexpr uint32_t main_section = 1;
// Addresses of two native routines, compared with the addresses of recorded calls; the patched
// code reaches both of them like any other routine.
constexpr uint32_t zorvek_puts = 0x8F000000, zorvek_load_overlays = 0x8F000090;

// The patch set's zero-initialised data, where its arena and staging buffer lie.
bool in_patch_bss(uint32_t address, uint32_t size) {
    // The range starts where the code image ends, counted from 0x80801000, so it moves whenever
    // the image changes size. Both ends count as inside: a block that stops exactly at the last
    // byte passes. The limit of 0x81000000 applies on top of the size of the zeroed data.
    const TranslatedPatchCode& code = *translated_patch_code();
    const uint32_t begin = 0x80801000 + static_cast<uint32_t>(code.image.size());
    return address >= begin && address + size <= begin + code.bss_size && address + size <= 0x81000000;
}

// Reads a string out of guest memory one byte at a time up to its zero byte, which is not part of
// the result. The address must point at a terminated string.
std::string guest_text(const Harness& harness, uint32_t address) {
    std::string text;
    for (uint8_t c; (c = harness.load_u8(address)) != 0; address++) {
        text += static_cast<char>(c);
    }
    return text;
}

// Runs `body`; the status it ended the process with, when it ended it.
std::optional<int> ended_status(const std::function<void()>& body) {
    kavrin::testing::CatchProcessEnd catcher;
    try {
        body();
    } catch (const kavrin::testing::ProcessEnded& ended) {
        return ended.status;
    }
    return std::nullopt;
}

TEST(SystemPatches, TheAllocatorStartsOverInItsArenaAboveTheConsolesMemory) {
    Harness harness;
    harness.call(0x80006F20);
    // The allocator's pointer to its arena is read back after the start-over call, so the test
    // needs no fixed arena address, just the range, the size of 0x1FF00 bytes and the 16-byte
    // alignment.
    const uint32_t arena = harness.load_u32(0x80144BD0);
    EXPECT_TRUE(in_patch_bss(arena, 0x1FF00)) << std::hex << arena;
    EXPECT_EQ(arena % 16, 0u);
}

// The game's segment table: {key, cartridge start, cartridge end, compressed}, ended by an end of 0.
constexpr uint32_t segment_table = 0x80178A70;
// Lays the entries out back to back, 16 bytes each, from the start of the table, then closes it
// with four zero words. An entry given here needs a non-zero end, or it would itself close the
// table and hide the entries after it.
void write_segments(Harness& harness, std::initializer_list<std::array<uint32_t, 4>> entries) {
    uint32_t at = segment_table;
    for (const auto& entry : entries) {
        for (uint32_t word : entry) {
            harness.store_u32(at, word);
            at += 4;
        }
    }
    for (int i = 0; i < 4; i++, at += 4) {
        harness.store_u32(at, 0);
    }
}

TEST(SystemPatches, SegmentsLoadPlainOrThroughTheStagingBufferAfterTheCodeIsMapped) {
    struct Case {
        uint32_t key;
        // Leaves out the mapping call, which is checked on its own as the first call. The order
        // matters for the compressed case: the copy into the staging buffer has to come before the
        // expansion that reads from it.
        std::vector<uint32_t> routines; // game routines called after the mapping, in order
    };
    const Case cases[] = {
        {0x00100000, {0x800033E0}},
        {0x00200000, {0x800034E8, 0x800033E0, 0x8001EE70}},
        {0x00999000, {}}, // not in the table: mapped, nothing copied
    };
    for (const Case& c : cases) {
        Harness harness;
        // Both entries are written for each case, so the key alone decides the path. The plain
        // segment is 0x1000 bytes long and the compressed one 0x3800 - 0x3000 = 0x800.
        write_segments(harness, {{0x00100000, 0x1000, 0x2000, 0}, {0x00200000, 0x3000, 0x3800, 1}});
        // The arguments are the segment key, the destination and a size, and the mapping call must
        // receive the same three unchanged.
        harness.call(0x80058B80, {c.key, 0x80187520, 0x30000});
        // Stops here if nothing was recorded, since the next line takes the first call by index.
        ASSERT_FALSE(harness.calls().empty());
        const Call& mapping = harness.calls()[0];
        EXPECT_EQ(mapping.address, zorvek_load_overlays);
        EXPECT_EQ(std::vector<uint32_t>(mapping.a, mapping.a + 3),
                  (std::vector<uint32_t>{c.key, 0x80187520, 0x30000}));
        std::vector<uint32_t> routines;
        // Starts at 1 to skip the mapping call. For the key missing from the table the list must
        // then be empty.
        for (size_t i = 1; i < harness.calls().size(); i++) {
            routines.push_back(harness.calls()[i].address);
        }
        EXPECT_EQ(routines, c.routines) << std::hex << c.key;
        const std::vector<Call> copies = harness.calls_of(main_section, 0x800033E0);
        if (c.key == 0x00100000) {
            // The copy takes its length from the caller and not from the table: 0x30000 bytes are
            // asked for and copied although the entry spans just 0x1000.
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(std::vector<uint32_t>(copies[0].a, copies[0].a + 3),
                      (std::vector<uint32_t>{0x1000, 0x80187520, 0x30000})); // exactly a2 bytes
        } else if (c.key == 0x00200000) {
            ASSERT_EQ(copies.size(), 1u);
            // The staging address is taken from the copy's destination, then required as the
            // source of the expansion. This ties the two calls to one buffer without fixing where
            // it lies.
            const uint32_t staging = copies[0].a[1];
            EXPECT_EQ(copies[0].a[0], 0x3000u);
            // For a compressed segment the length does come from the table, 0x800 bytes here, and
            // the caller's 0x30000 is not used for the copy.
            EXPECT_EQ(copies[0].a[2], 0x800u);
            // The whole staging buffer of 0x70800 bytes has to lie in the zeroed data, not just
            // the 0x800 bytes this segment fills.
            EXPECT_TRUE(in_patch_bss(staging, 0x70800)) << std::hex << staging;
            const Call expand = harness.calls_of(main_section, 0x8001EE70).at(0);
            EXPECT_EQ(expand.a[0], staging);
            EXPECT_EQ(expand.a[1], 0x80187520u);
            EXPECT_EQ(harness.calls_of(main_section, 0x800034E8).at(0).a[0], 1u);
            EXPECT_EQ(harness.load_u8(0x80161A39), 1u);
            EXPECT_EQ(harness.load_u8(0x800CA3B0), 3u);
        }
    }
}

// A compressed segment larger than the staging buffer, or one whose end lies before its start,
// would be copied past the buffer: the game stops with a message instead.
TEST(SystemPatches, ACompressedSegmentTheStagingBufferCannotHoldStopsTheGame) {
    struct Case {
        uint32_t start, end;
        bool fits;
    };
    // The first two rows sit on either side of the limit: 0x70800 bytes fit and one byte more does
    // not. In the third the end lies 4 bytes before the start, so the unsigned size wraps to
    // 0xFFFFFFFC and fails the same limit.
    const Case cases[] = {
        {0x5000, 0x5000 + 0x70800, true}, {0x5000, 0x5000 + 0x70801, false}, {0x5000, 0x4FFC, false}};
    for (const Case& c : cases) {
        Harness harness;
        write_segments(harness, {{0x00400000, c.start, c.end, 1}});
        // Stands in for the game's formatting engine and returns 0, so the message goes no further
        // than the recorded call, where the format and its arguments can be read.
        harness.script(main_section, 0x800246D0, [](Harness&, zorvek_context& ctx) { ctx.r2 = 0; });
        const std::optional<int> status = ended_status([&] {
            harness.call(0x80058B80, {0x00400000, 0x80187520, 0x1000});
        });
        EXPECT_EQ(status.has_value(), !c.fits) << std::hex << c.end;
        // When the segment is refused, no copy may have begun before the stop.
        EXPECT_EQ(harness.calls_of(main_section, 0x800033E0).size(), c.fits ? 1u : 0u);
        const std::vector<Call> printed = harness.calls_of(main_section, 0x800246D0);
        ASSERT_EQ(printed.size(), c.fits ? 0u : 1u);
        if (!c.fits) {
            // The engine's third argument is the format and its fourth points at the argument
            // list. The text is therefore compared before formatting, and the values are read as
            // words from the list.
            EXPECT_EQ(guest_text(harness, printed[0].a[2]),
                      "Compressed segment 0x%08X of 0x%X bytes does not fit the 0x%X-byte staging buffer\n");
            EXPECT_EQ(harness.load_u32(printed[0].a[3]), 0x00400000u);
            // Both sides wrap alike for the backward segment, so the size expected in the message
            // is 0xFFFFFFFC.
            EXPECT_EQ(harness.load_u32(printed[0].a[3] + 4), c.end - c.start);
        }
    }
}

// zorvek_printf hands the game's engine its callback, state 0, the format and one list of 4-byte
// arguments, the stack ones after the three in registers; the callback passes each run through.
TEST(SystemPatches, FormattedOutputPassesEveryArgumentAndRunToTheEngineAndTheHost) {
    Harness harness;
    constexpr uint32_t format = 0x80400000, run = 0x80400100;
    // Plays the engine's part: it calls the callback it was given in r4 with the state from r5, a
    // run of characters and a length. A copy of the context is used so that the callback cannot
    // disturb ctx, whose r4 is read again for the second run.
    harness.script(main_section, 0x800246D0, [&](Harness& h, zorvek_context& ctx) {
        zorvek_context callback = ctx;
        callback.r4 = ctx.r5;
        // Guest registers are wider than 32 bits and hold addresses sign-extended, which matters
        // here because bit 31 of the address is set.
        callback.r5 = sign_extend(run);
        // A run of length 0 is tried too: it must still reach the host and the callback must still
        // return 1.
        for (uint32_t length : {5u, 0u}) {
            callback.r6 = length;
            get_function(static_cast<uint32_t>(ctx.r4))(h.rdram(), &callback);
            EXPECT_EQ(callback.r2, 1u);
        }
        ctx.r2 = 42;
    });
    // Six arguments: the format and 11, 22, 33 go in the four argument registers, 44 and 55 on the
    // stack.
    const zorvek_context after =
        harness.call(harness.address_of("zorvek_printf"), {format, 11, 22, 33, 44, 55});
    EXPECT_EQ(after.r2, 42u);
    const Call engine = harness.calls_of(main_section, 0x800246D0).at(0);
    EXPECT_EQ(engine.a[0], harness.address_of("patch_stdout_callback"));
    EXPECT_EQ(engine.a[1], 0u);
    EXPECT_EQ(engine.a[2], format);
    // The save area keeps one word for each register argument, with the format's at +0. From +4 on
    // lie 11, 22, 33 and straight after them the stack arguments 44 and 55, so one pointer serves
    // all five.
    EXPECT_EQ(engine.a[3], Harness::stack_top + 4); // the caller's argument save area
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(harness.load_u32(engine.a[3] + 4 * i), 11 * (i + 1)) << i;
    }
    const std::vector<Call> puts = harness.calls_of(native_section, zorvek_puts);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].a[0], run);
    EXPECT_EQ(puts[0].a[1], 5u);
    EXPECT_EQ(puts[1].a[1], 0u);
}

TEST(SystemPatches, TheModelCallIsAppendedAtTheDisplayListCursor) {
    Harness harness;
    constexpr uint32_t list = 0x80500000;
    harness.store_u32(0x80137E64, list);
    harness.call(0x80059FDC);
    // One display list command is two words, so the cursor moves by 8, and the words must lie
    // where the cursor stood before the call.
    EXPECT_EQ(harness.load_u32(0x80137E64), list + 8);
    EXPECT_EQ(harness.load_u32(list), 0x06000000u);
    EXPECT_EQ(harness.load_u32(list + 4), 0x0602DA20u);
}

TEST(SystemPatches, WrappingAFloatGivesItsNonNegativeRemainderAndByZeroTheValue) {
    struct Case {
        float x, y, wrapped;
    };
    // The result lies between 0 and the size of the divisor: -1 + 360 = 359, 725 - 2 * 360 = 5,
    // -725 + 3 * 360 = 355. A divisor of 0 hands the value back with its sign.
    const Case cases[] = {{-1, 360, 359},
                          {725, 360, 5},
                          {0, 360, 0},
                          {360, 360, 0},
                          {7.5f, 0, 7.5f},
                          {-7.5f, 0, -7.5f},
                          // A negative divisor wraps by its size.
                          {-1, -360, 359},
                          {725, -360, 5},
                          {-725, -360, 355},
                          // A quotient beyond 32 bits leaves single precision no remainder to tell.
                          {1e20f, 3, 0},
                          {-1e20f, 7, 0},
                          {3e9f, 1, 0}};
    Harness harness;
    for (const Case& c : cases) {
        const zorvek_context after = harness.call(harness.address_of("patch_wrap_float"), {}, {c.x, c.y});
        // The result is taken from the low 32 bits of f0 and compared as a float, not as bits, so
        // a negative zero would pass for 0.
        EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(after.f0.u32l)), c.wrapped)
            << c.x << " by " << c.y;
    }
}

// The two placement helpers take their rows from 5 to 14 and 4 to 8; any other row places nothing.
TEST(SystemPatches, PlacementRowsOutsideTheTablesLeaveTheObjectAlone) {
    struct Case {
        const char* helper;
        uint32_t row;
        bool placed;
        float x;
    };
    // For each table the rows cover its first and last entry and the neighbour on either side.
    // 0xFFFFFFFF is -1 when read as signed, which a check of the upper bound alone would let
    // through.
    const Case cases[] = {
        {"patch_place_object_80802500", 4, false, 0},
        {"patch_place_object_80802500", 5, true, -751.610779f},
        {"patch_place_object_80802500", 14, true, -1883.77197f},
        {"patch_place_object_80802500", 15, false, 0},
        {"patch_place_object_80802500", 0xFFFFFFFF, false, 0},
        {"patch_place_object_8080259c", 3, false, 0},
        {"patch_place_object_8080259c", 4, true, 182.362061f},
        {"patch_place_object_8080259c", 8, true, -1016.86859f},
        {"patch_place_object_8080259c", 9, false, 0},
    };
    constexpr uint32_t object = 0x80600000;
    for (const Case& c : cases) {
        Harness harness;
        // A marker in the x field, so that a refused row can be told from one that wrote 0.
        harness.store_u32(object + 0x04, 0xA5A5A5A5);
        harness.call(harness.address_of(c.helper), {object, 0, c.row});
        // A placed object makes two calls; a refused row must return before making either.
        EXPECT_EQ(harness.calls().size(), c.placed ? 2u : 0u) << c.helper << " row " << c.row;
        if (c.placed) {
            EXPECT_EQ(harness.load_f32(object + 0x04), c.x) << c.helper << " row " << c.row;
            EXPECT_EQ(harness.load_u16(object + 0x02), 0xB6u);
            EXPECT_EQ(harness.load_u8(object), 1u);
            EXPECT_EQ(harness.load_f32(object + 0xF0), 30.0f);
            EXPECT_EQ(harness.load_u16(object + 0xC2), 10000u);
            // The call gets the same 0xB6 that was stored in the halfword at +0x02, and the
            // address of a part inside the object.
            const Call kind = harness.calls_of(main_section, 0x800612B8).at(0);
            EXPECT_EQ(kind.a[0], object + 0x1C);
            EXPECT_EQ(kind.a[1], 0xB6u);
        } else {
            EXPECT_EQ(harness.load_u32(object + 0x04), 0xA5A5A5A5u);
        }
    }
}

TEST(SystemPatches, TheEscortStartsItsSoundsBySlot) {
    struct Case {
        uint32_t index;
        std::vector<uint32_t> sounds;
        uint32_t mode;
    };
    // Index 3 starts two sounds in the order given and index 1 a single one; the mode differs
    // between the two as well.
    const Case cases[] = {{3, {0x11030010, 0x31024059}, 0}, {1, {0x3100000C}, 4}};
    constexpr uint32_t object = 0x80600000, player = 0x80610000;
    for (const Case& c : cases) {
        Harness harness;
        // The player is reached through this global pointer, so the test can put it at an address
        // of its choice.
        harness.store_u32(0x80178280, player);
        harness.store_f32(player + 0x74, 100.0f);
        // Two tables indexed by the slot: 12 bytes an entry for the offset and 4 for the value
        // copied to +0xFC. The offset is added to the player's float at +0x74, 100 + 2.5 = 102.5.
        harness.store_f32(0x800C9F60 + 12 * c.index, 2.5f);
        harness.store_f32(0x800C9F90 + 4 * c.index, 9.0f);
        harness.call(0x80048CC4, {object, c.index});
        EXPECT_EQ(harness.calls_of(main_section, 0x800613C4).at(0).a[0], object);
        EXPECT_EQ(harness.load_u16(object + 0x02), 0xC3u);
        EXPECT_EQ(harness.load_f32(object + 0x04), 102.5f);
        EXPECT_EQ(harness.load_f32(object + 0xFC), 9.0f);
        std::vector<uint32_t> sounds;
        for (const Call& sound : harness.calls_of(main_section, 0x80019218)) {
            sounds.push_back(sound.a[0]);
            EXPECT_EQ(sound.a[1], object + 0x100);
            EXPECT_EQ(sound.a[2], c.mode);
            EXPECT_EQ(sound.a[3], 0x800C5D34u);
            // The fifth and sixth arguments travel on the stack; the fourth and fifth are the same
            // address.
            EXPECT_EQ(sound.stack[0], 0x800C5D34u);
            EXPECT_EQ(sound.stack[1], 0x800C5D3Cu);
        }
        EXPECT_EQ(sounds, c.sounds);
        EXPECT_EQ(harness.load_u16(object + 0xB6), c.index == 3 ? 1u : 0u);
        // Slot 1 gets 1 + 2 = 3, while slot 3 keeps 0 here and has the halfword at +0xB6 set
        // instead.
        EXPECT_EQ(harness.load_u32(object + 0x88), c.index == 3 ? 0u : c.index + 2);
    }
}

// Entities whose two filters are 0xFF are never examined; a record of a third filter ends the
// records of its entity; each part of an examined entity re-targets the record's words.
TEST(SystemPatches, ReferencesAreRetargetedOnlyForEntitiesTheFiltersAdmit) {
    Harness harness;
    constexpr uint32_t count_word = 0x80700000, table = 0x80700100, part = 0x80700200;
    harness.store_u32(0x80155C60, count_word);
    harness.store_u32(count_word, 0x00020000); // the halfword 2
    harness.store_u32(0x80155C70, table);
    // Entity 0: no filter at all; entity 1: filters 5 and 6, one part of count A, none of B.
    harness.store_u32(table + 0, 0x0101FFFF);
    harness.store_u32(table + 12, 0x01000506);
    harness.store_u8(0x8014D3E8 + 1, 2);
    harness.store_u32(0x8014CE50, 3);
    constexpr uint32_t records = 0x8014C950;
    harness.store_u8(records + 2, 0);      // record 0: no filter
    harness.store_u8(records + 20 + 2, 6); // record 1: the entity's second filter
    harness.store_u8(records + 40 + 2, 9); // record 2: another filter ends the entity's records
    harness.store_u8(part + 1, 1);
    harness.store_u8(part + 2, 0x7F);
    harness.store_u32(part + 0x08, 0x11111111);
    harness.store_u32(part + 0x10, 0x22222222);
    // Returns 1 so that the entity passes the test and its records are gone through.
    harness.script(main_section, 0x8000C990, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    harness.script(main_section, 0x80011D4C,
                   [](Harness&, zorvek_context& ctx) { ctx.r2 = sign_extend(part); });
    harness.call(0x8000E290);

    const std::vector<Call> tests = harness.calls_of(main_section, 0x8000C990);
    // One test call for two entities shows that entity 0 is skipped before the test and not by its
    // result.
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(tests[0].a, tests[0].a + 3), (std::vector<uint32_t>{1, 3, 1}));
    std::vector<std::pair<uint32_t, uint32_t>> retargets;
    for (const Call& call : harness.calls_of(main_section, 0x8000E1C4)) {
        retargets.push_back({call.a[0], call.a[1]});
    }
    // Records come in the outer order and the part's two words, from +0x08 and +0x10, in the inner
    // one. Record 2 is missing because its filter 9 is neither 5 nor 6.
    EXPECT_EQ(retargets, (std::vector<std::pair<uint32_t, uint32_t>>{{records, 0x11111111},
                                                                     {records, 0x22222222},
                                                                     {records + 20, 0x11111111},
                                                                     {records + 20, 0x22222222}}));
    // The entity's second part count is 0, and this routine must not be called.
    EXPECT_TRUE(harness.calls_of(main_section, 0x80011DFC).empty());
}

} // namespace
} // namespace zorvek::patches::testing
