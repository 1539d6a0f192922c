#include "mips_words.hpp"
#include "n64zorvek/analysis.hpp"

#include <gtest/gtest.h>

namespace N64Zorvek {
namespace {

using namespace testing;

constexpr uint32_t base = 0x80100000;

struct Analysis {
    bool ok;
    std::vector<JumpTable> tables;
    std::string output;
};

// The function is `code` followed by jr ra; nop; the image continues with `data` right after it.
// `other_functions` (word offsets into the image, one word each) are functions of their own.
Analysis analyze(std::vector<uint32_t> code, const std::vector<uint32_t>& data = {},
                 const std::vector<size_t>& other_functions = {}) {
    code.push_back(jr(ra));
    code.push_back(nop);
    size_t code_words = code.size();
    code.insert(code.end(), data.begin(), data.end());
    std::vector<std::pair<size_t, size_t>> functions{{0, code_words}};
    for (size_t first : other_functions) {
        functions.emplace_back(first, 1);
    }
    TranslationContext context = make_context(base, code, functions);
    std::vector<Instruction> instructions;
    for (size_t i = 0; i < code_words; i++) {
        instructions.emplace_back(code[i], base + 4 * static_cast<uint32_t>(i),
                                  PseudoInstructions::translator());
    }
    std::vector<JumpTable> tables;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    bool ok = analyze_function(context, context.functions[0], instructions, tables);
    std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    return {ok, tables, output};
}

TEST(Analysis, FindsTablesBehindRegisterJumps) {
    // The table lies right after the function: 6 code words, then entries pointing into the code
    // after the jump (the cases, here the closing jr ra and its delay slot).
    const uint32_t table = base + 0x18;
    Analysis offset_form = analyze({lui(t0, table >> 16), addu(t0, t0, t1), lw(t0, 0x18, t0), jr(t0)},
                                   {base + 0x10, base + 0x14, base + 0x100});
    ASSERT_TRUE(offset_form.ok) << offset_form.output;
    ASSERT_EQ(offset_form.tables.size(), 1u);
    EXPECT_EQ(offset_form.tables[0].vram, table);
    EXPECT_EQ(offset_form.tables[0].addend_reg, unsigned{t1});
    EXPECT_EQ(offset_form.tables[0].lw_vram, base + 8);
    EXPECT_EQ(offset_form.tables[0].addu_vram, base + 4);
    EXPECT_EQ(offset_form.tables[0].jr_vram, base + 12);
    // Entries end at the first address outside the function.
    EXPECT_EQ(offset_form.tables[0].entries, (std::vector<uint32_t>{base + 0x10, base + 0x14}));

    Analysis low_part =
        analyze({lui(t0, table >> 16), addiu(t0, t0, 0x1C), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0)},
                {base + 0x14, base + 0x18});
    ASSERT_TRUE(low_part.ok) << low_part.output;
    ASSERT_EQ(low_part.tables.size(), 1u);
    EXPECT_EQ(low_part.tables[0].vram, base + 0x1C);

    // Both a low part and an offset: no table address.
    EXPECT_TRUE(analyze({lui(t0, 0x8010), addiu(t0, t0, 0x40), addu(t0, t0, t1), lw(t0, 8, t0), jr(t0)})
                    .tables.empty());
    EXPECT_TRUE(analyze({}).tables.empty()); // a jr ra with the return address makes no table
}

TEST(Analysis, AJumpThroughATableEntryIsASwitchWhateverTheRegister) {
    // Once it has saved $ra, the compiler may load a table entry into it; the return restores it.
    const uint32_t table = base + 0x24;
    Analysis through_ra = analyze({sw(ra, 20, sp), lui(ra, table >> 16), addu(ra, ra, t1), lw(ra, 0x24, ra),
                                   jr(ra), nop, lw(ra, 20, sp)},
                                  {base + 0x14, base + 0x18});
    ASSERT_TRUE(through_ra.ok) << through_ra.output;
    ASSERT_EQ(through_ra.tables.size(), 1u);
    EXPECT_EQ(through_ra.tables[0].jr_vram, base + 0x10);
    EXPECT_EQ(through_ra.tables[0].addend_reg, unsigned{t1});
    // A call gives $ra a return address again: a later jr ra is a return.
    EXPECT_TRUE(
        analyze({lui(ra, table >> 16), addu(ra, ra, t1), lw(ra, 0x24, ra), jal(base), nop}).tables.empty());
}

// A branch at word `from` to word `to`.
int32_t offset(int from, int to) {
    return to - (from + 1);
}

TEST(Analysis, FollowsValuesAlongTheControlFlow) {
    // A loop around a switch whose base is set before it, in a callee-saved register or in a
    // caller-saved one that the compiler knows its callee leaves alone; the loop's exit, which
    // restores that register, lies in address order between the base and the dispatch.
    for (uint32_t reg : {s1, t3}) {
        const uint32_t table = base + 0x60;
        const std::vector<uint32_t> code = {
            sw(s1, 16, sp),
            lui(reg, table >> 16),
            addiu(reg, reg, table & 0xFFFF),
            beq(zero, zero, offset(3, 8)),
            nop,
            lw(s1, 16, sp),
            jr(ra),
            nop, // the exit
            sll(t0, a0, 2),
            addu(t0, reg, t0),
            lw(t0, 0, t0),
            jr(t0),
            nop, // the dispatch
            jal(base),
            nop,
            addiu(a0, a0, -1),
            bne(a0, zero, offset(16, 8)),
            nop,
            beq(zero, zero, offset(18, 5)),
            nop, // case 0
            beq(zero, zero, offset(20, 5)),
            nop, // case 1
        };
        Analysis hoisted = analyze(code, {base + 13 * 4, base + 20 * 4});
        ASSERT_TRUE(hoisted.ok) << hoisted.output;
        ASSERT_EQ(hoisted.tables.size(), 1u) << gpr_name(reg);
        EXPECT_EQ(hoisted.tables[0].vram, table);
        EXPECT_EQ(hoisted.tables[0].jr_vram, base + 11 * 4);
        EXPECT_EQ(hoisted.tables[0].entries, (std::vector<uint32_t>{base + 13 * 4, base + 20 * 4}));
    }

    // Another path, placed between the base and the dispatch, leaves a constant in the register:
    // the dispatch never sees it.
    const uint32_t table = base + 0x38;
    Analysis other_path =
        analyze({lui(t3, table >> 16), addiu(t3, t3, table & 0xFFFF), bne(a1, zero, offset(2, 7)), nop,
                 lui(t3, 0x3610), jr(ra), addiu(t3, t3, 0x6622), sll(t0, a0, 2), addu(t0, t3, t0),
                 lw(t0, 0, t0), jr(t0), nop},
                {base + 0x30, base + 0x34});
    ASSERT_TRUE(other_path.ok) << other_path.output;
    ASSERT_EQ(other_path.tables.size(), 1u);
    EXPECT_EQ(other_path.tables[0].vram, table);

    // Two paths that bring two tables' bases to one dispatch: which one it uses cannot be told,
    // and the analysis says so instead of leaving a call by address.
    Analysis two_bases = analyze({lui(t3, 0x8010), bne(a1, zero, offset(1, 4)), nop, lui(t3, 0x8011),
                                  addu(t0, t3, a0), lw(t0, 0x40, t0), jr(t0), nop});
    EXPECT_FALSE(two_bases.ok);
    EXPECT_NE(two_bases.output.find("Failed to find the jump table of the jr at 0x80100018"),
              std::string::npos)
        << two_bases.output;
}

TEST(Analysis, TheRangeCheckBeforeADispatchEndsItsTable) {
    // Two switches whose tables lie one after the other. The second's base is set after the first
    // switch, and one of its cases lies before its dispatch: read past its end, the first table
    // leads into that case with the first table's base in s1, and the second table's base then
    // differs by path. Words 2 to 7 are the check before the first dispatch, the branch on it and
    // where it falls through.
    const uint32_t first = base + 26 * 4, second = first + 8;
    const std::vector<uint32_t> code = {
        lui(s1, first >> 16),
        addiu(s1, s1, first & 0xFFFF),
        sltiu(t1, a0, 2),
        nop,
        beq(t1, zero, offset(4, 12)),
        sll(t0, a0, 2),
        nop,
        nop,
        addu(t0, s1, t0),
        lw(t0, 0, t0),
        jr(t0),
        nop, // the first dispatch
        lui(s1, second >> 16),
        addiu(s1, s1, second & 0xFFFF),
        beq(zero, zero, offset(14, 19)),
        nop, // both cases of the first switch
        addiu(a0, a0, -1),
        beq(zero, zero, offset(17, 19)),
        nop, // a case of the second switch
        sll(t0, a0, 2),
        addu(t0, s1, t0),
        lw(t0, 0, t0),
        jr(t0),
        nop, // the second dispatch
    };
    const std::vector<uint32_t> tables = {base + 12 * 4, base + 12 * 4, base + 16 * 4, base + 24 * 4};

    // The check bounds the index where it held, while neither its result nor the index changed.
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, uint32_t>> changes;
        bool bounded;
    } cases[] = {
        {"in range where the beq falls through", {}, true},
        {"in range where the bne is taken",
         {{4, bne(t1, zero, offset(4, 8))}, {6, beq(zero, zero, offset(6, 12))}},
         true},
        {"the index changed after the check", {{3, addiu(a0, a0, 1)}}, false},
        {"the check's result changed", {{3, addiu(t1, zero, 1)}}, false},
        {"a check of another register", {{2, sltiu(t1, a1, 2)}}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> variant = code;
        for (const auto& [at, word] : c.changes) {
            variant[at] = word;
        }
        Analysis result = analyze(variant, tables);
        if (!c.bounded) {
            EXPECT_FALSE(result.ok) << c.name;
            continue;
        }
        ASSERT_TRUE(result.ok) << c.name << "\n" << result.output;
        ASSERT_EQ(result.tables.size(), 2u) << c.name;
        EXPECT_EQ(result.tables[0].vram, first);
        EXPECT_EQ(result.tables[0].entries, (std::vector<uint32_t>{base + 12 * 4, base + 12 * 4})) << c.name;
        EXPECT_EQ(result.tables[1].vram, second);
        EXPECT_EQ(result.tables[1].entries, (std::vector<uint32_t>{base + 16 * 4, base + 24 * 4})) << c.name;
    }

    // With nothing after it to end it, a table guarded by a check of 3 has 3 entries, of a longer
    // run of words that are addresses inside the function.
    const uint32_t alone = base + 11 * 4;
    Analysis last =
        analyze({lui(t2, alone >> 16), addiu(t2, t2, alone & 0xFFFF), sltiu(t1, a0, 3),
                 beq(t1, zero, offset(3, 9)), sll(t0, a0, 2), addu(t0, t2, t0), lw(t0, 0, t0), jr(t0), nop},
                {base + 9 * 4, base + 9 * 4, base, base, base});
    ASSERT_TRUE(last.ok) << last.output;
    ASSERT_EQ(last.tables.size(), 1u);
    EXPECT_EQ(last.tables[0].entries.size(), 3u);
}

TEST(Analysis, ATableOfFunctionsIsACallNotASwitch) {
    // return table[i](...): the words are functions' addresses, so the jr stays a call by address.
    const uint32_t table = base + 0x18;
    Analysis calls = analyze({lui(t0, table >> 16), addu(t0, t0, t1), lw(t3, 0x18, t0), jr(t3)},
                             {base + 0x20, base + 0x24, nop, nop}, {8, 9});
    ASSERT_TRUE(calls.ok) << calls.output;
    EXPECT_TRUE(calls.tables.empty());

    // One of two tables chosen by a branch, both paths meeting before the load: while both hold
    // functions it is still a call; where one holds cases, which table the jump uses cannot be told.
    const uint32_t either = base + 14 * 4, other = either + 8;
    const std::vector<uint32_t> code = {
        beq(a1, zero, offset(0, 5)),
        nop,
        lui(t0, either >> 16),
        beq(zero, zero, offset(3, 7)),
        addiu(t0, t0, either & 0xFFFF),
        lui(t0, other >> 16),
        addiu(t0, t0, other & 0xFFFF),
        sll(t1, a0, 2),
        addu(t0, t0, t1),
        lw(t3, 0, t0),
        jr(t3),
        nop,
    };
    const uint32_t function_a = base + 18 * 4, function_b = base + 19 * 4;
    Analysis both_functions =
        analyze(code, {function_a, function_b, function_b, function_a, nop, nop}, {18, 19});
    ASSERT_TRUE(both_functions.ok) << both_functions.output;
    EXPECT_TRUE(both_functions.tables.empty());

    Analysis one_switch =
        analyze(code, {function_a, function_b, base + 12 * 4, base + 12 * 4, nop, nop}, {18, 19});
    EXPECT_FALSE(one_switch.ok);
    EXPECT_NE(one_switch.output.find("Failed to find the jump table of the jr at 0x80100028"),
              std::string::npos)
        << one_switch.output;
}

TEST(Analysis, TracksValuesThroughTheStack) {
    const uint32_t table = base + 0x20;
    Analysis saved = analyze(
        {lui(t0, table >> 16), addu(t0, t0, t1), sw(t0, 16, sp), lw(t2, 16, sp), lw(t2, 0x20, t2), jr(t2)},
        {base + 0x18, base + 0x1C});
    ASSERT_TRUE(saved.ok) << saved.output;
    ASSERT_EQ(saved.tables.size(), 1u);
    EXPECT_EQ(saved.tables[0].addend_reg, unsigned{t1});

    // The compiler reuses the slot on another path, placed between the store and the load: a value
    // without table information leaves the slot's table address in place.
    Analysis reused = analyze({lui(t0, 0x8010), addu(t0, t0, t1), sw(t0, 16, sp), sw(a0, 16, sp),
                               lw(t2, 16, sp), lw(t2, 0x28, t2), jr(t2), nop},
                              {base + 0x20, base + 0x24});
    ASSERT_TRUE(reused.ok) << reused.output;
    ASSERT_EQ(reused.tables.size(), 1u);
    EXPECT_EQ(reused.tables[0].vram, base + 0x28);

    // A rotated loop loads the slot before the store that fills it, in address order.
    const uint32_t later_table = base + 0x24;
    Analysis rotated = analyze({lw(t2, 16, sp), lw(t2, 0x24, t2), jr(t2), nop, lui(t0, later_table >> 16),
                                addu(t0, t0, t1), sw(t0, 16, sp)},
                               {base, base + 0x10});
    ASSERT_TRUE(rotated.ok) << rotated.output;
    ASSERT_EQ(rotated.tables.size(), 1u);
    EXPECT_EQ(rotated.tables[0].vram, later_table);

    // Loaded before any store of a slot that two tables' addresses are stored to: which table the
    // jump uses cannot be told, and the analysis says so instead of leaving a call by address.
    Analysis ambiguous =
        analyze({lw(t2, 16, sp), lw(t2, 0x40, t2), jr(t2), nop, lui(t0, 0x8010), addu(t0, t0, t1),
                 sw(t0, 16, sp), lui(t0, 0x8011), addu(t0, t0, t1), sw(t0, 16, sp)});
    EXPECT_FALSE(ambiguous.ok);
    EXPECT_NE(ambiguous.output.find("Failed to find the jump table of the jr at 0x80100008"),
              std::string::npos)
        << ambiguous.output;

    Analysis unaligned = analyze({sw(t0, 18, sp)});
    EXPECT_FALSE(unaligned.ok);
    EXPECT_NE(unaligned.output.find("Invalid alignment on offset for sw to stack: 18"), std::string::npos);
    Analysis negative = analyze({lw(t1, -4, sp)});
    EXPECT_FALSE(negative.ok);
    EXPECT_NE(negative.output.find("Negative offset for lw from stack: -4"), std::string::npos);
}

TEST(Analysis, TablesWithoutEntriesFail) {
    const uint32_t table = base + 0x18;
    Analysis outside =
        analyze({lui(t0, table >> 16), addu(t0, t0, t1), lw(t0, 0x18, t0), jr(t0)}, {0x80200000});
    EXPECT_FALSE(outside.ok);
    EXPECT_NE(outside.output.find("Failed to determine size of jump table at 0x80100018 for instruction at "
                                  "0x8010000C"),
              std::string::npos);

    // Two jumps through one table: the first is bounded by the second's address and stays empty.
    Analysis twice = analyze(
        {lui(t0, 0x8010), addu(t0, t0, t1), lw(t2, 0x28, t0), jr(t2), nop, lw(t2, 0x28, t0), jr(t2), nop},
        {base, base + 4});
    EXPECT_FALSE(twice.ok);

    // A table at the very end of the image is read only as far as the image goes.
    Analysis cut = analyze({lui(t0, table >> 16), addu(t0, t0, t1), lw(t0, 0x18, t0), jr(t0)}, {base});
    ASSERT_TRUE(cut.ok) << cut.output;
    EXPECT_EQ(cut.tables[0].entries.size(), 1u);
}

} // namespace
} // namespace N64Zorvek
