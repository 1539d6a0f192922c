/*
 * Feeds hand-assembled MIPS words to translate_function and compares the generator calls it makes,
 * or its text on stderr, with what is expected. A test builds a TranslationContext from words
 * placed at base, changes it where a relocation, stub or flag matters, and passes it to translate,
 * which runs one function against a RecordingGenerator and returns the calls and captured streams.
 * Calls are strings in the order they were made, beginning with the start record, so calls.at(1)
 * is the first thing the instructions produced. Generator, static lists and captures are new in
 * each run of translate; only the context carries over, where a test reuses it.
 */
#include "mips_words.hpp"
#include "n64zorvek/translator.hpp"
#include "recording_generator.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace N64Zorvek {
namespace {

using namespace testing;
using Calls = std::vector<std::string>;

// Word n of a test's code sits at base + 4n, so L_8000000C in an expected list is word 3. The
// 26-bit jump field for this address is 0, which makes j(0) and j(base) reach the same place.
constexpr uint32_t base = 0x80000000;

// What one translation left behind. translate fills the fields by position, and errors and output
// are both strings, so reordering them on one side only would still compile and swap the two.
struct Translation {
    bool ok;
    Calls calls;
    std::string errors;
    std::string output;
};

// Translates the function numbered index with a generator of its own. The text the translator
// writes to its stream is dropped: the tests judge the recorded calls and the captured stdout and
// stderr instead.
Translation translate(const TranslationContext& context, size_t index = 0, bool tag = true) {
    RecordingGenerator generator;
    std::ostringstream text;
    // One list for each section, because a static callee is filed under the index of its section.
    StaticFunctionLists statics(context.sections.size());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Both captures must be running before this call and both must be fetched after it. GoogleTest
    // allows one capture per stream at a time, so leaving early without fetching would abort the
    // next translation.
    bool ok = translate_function(generator, context, index, text, statics, tag);
    std::string output = ::testing::internal::GetCapturedStdout();
    std::string errors = ::testing::internal::GetCapturedStderr();
    return {ok, generator.calls, errors, output};
}

// Makes one function of all the words, so a delay slot or branch target past the last word lies
// outside that function.
Translation translate_words(const std::vector<uint32_t>& words) {
    return translate(make_context(base, words, {{0, words.size()}}));
}

// Pins where a delay slot's instruction ends up. It can be recorded twice: once moved to its
// branch and once at its own address. Where the fall-through path must not run the second copy,
// because the first already ran or a likely branch was not taken, goto skip_0 jumps over it. Where
// the slot changes the condition, there is no skip and the fall-through path uses the copy in
// place.
TEST(Translator, DelaySlotsLikelyBranchesAndCalls) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        size_t first_function_words; // any words after it form a second function
        Calls expected;
    };
    // A branch offset counts words from the delay slot: beq(t0, t1, 2) at 80000000 goes to
    // 80000004 + 2 * 4 = 8000000C, the jr. In the last case, beq at 80000004 with offset -2 goes
    // to 80000008 - 8 = 80000000, and the three words end at 8000000C, the overrun address. A nop
    // leaves no record, so nop slots do not show.
    const std::vector<Case> cases = {
        {"a delay slot that leaves the condition alone runs before the branch, for both paths",
         {beq(t0, t1, 2), addiu(t2, t2, 1), nop, jr(ra), nop},
         5,
         {"start f0 0", "binary addiu", "if beq", "goto L_8000000C", "close", "goto skip_0", "binary addiu",
          "label skip_0", "label L_8000000C", "return", "end"}},
        {"a delay slot that changes the condition runs on both paths after it",
         {beq(t0, t1, 2), addiu(t0, t0, 1), nop, jr(ra), nop},
         5,
         {"start f0 0", "if beq", "binary addiu", "goto L_8000000C", "close", "binary addiu",
          "label L_8000000C", "return", "end"}},
        {"a likely branch skips its delay slot when not taken",
         {beql(t0, t1, 2), addiu(t2, t2, 1), nop, jr(ra), nop},
         5,
         {"start f0 0", "if beql", "binary addiu", "goto L_8000000C", "close", "goto skip_0", "binary addiu",
          "label skip_0", "label L_8000000C", "return", "end"}},
        {"a call runs its delay slot once",
         {jal(base + 0x10), nop, jr(ra), nop, jr(ra), nop},
         4,
         {"start f0 0", "call 1", "goto after_0", "label after_0", "return", "end"}},
        {"a linking branch calls inside its condition",
         {bgezal(a0, 3), addiu(t2, t2, 1), jr(ra), nop, jr(ra), nop},
         4,
         {"start f0 0", "if bgezal", "binary addiu", "call 1", "goto after_0", "close", "binary addiu",
          "label after_0", "return", "end"}},
        // If pausing ever came back, the function would run past its end: that end traps.
        {"a jump to itself pauses",
         {j(base), nop},
         2,
         {"start f0 0", "label L_80000000", "pause self", "overrun 80000008", "end"}},
        {"jr ra as the last word still returns",
         {addiu(v0, zero, 1), jr(ra)},
         2,
         {"start f0 0", "binary addiu", "return", "end"}},
        {"syscall returns afterwards",
         {syscall, jr(ra), nop},
         3,
         {"start f0 0", "syscall 80000000", "return", "return", "end"}},
        {"a jump to another function is a tail call",
         {j(base + 0x8), nop, jr(ra), nop},
         2,
         {"start f0 0", "call 1", "return", "end"}},
        {"running off the end traps",
         {addiu(v0, zero, 1), beq(v0, zero, -2), nop},
         3,
         {"start f0 0", "label L_80000000", "binary addiu", "if beq", "goto L_80000000", "close",
          "overrun 8000000C", "end"}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<size_t, size_t>> functions = {{0, c.first_function_words}};
        // The words left over become function 1, the number in an expected "call 1". In the tail
        // call case f0 gets two words, so j(base + 0x8) lands exactly on the start of function 1.
        if (c.first_function_words < c.words.size()) {
            functions.push_back({c.first_function_words, c.words.size() - c.first_function_words});
        }
        Translation result = translate(make_context(base, c.words, functions));
        EXPECT_TRUE(result.ok) << c.name << ": " << result.errors;
        // The whole list is compared, so an extra, missing or reordered call fails too.
        EXPECT_EQ(result.calls, c.expected) << c.name;
    }
}

// Every case must fail and give its reason on stderr. The message is matched as a part of that
// text, so the wording around it is free to change.
TEST(Translator, RefusesWhatWouldReadPastTheFunction) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        const char* message;
    };
    // The addresses in the messages follow from the offsets: beq(t0, t1, 10) at 80000000 goes to
    // 80000004 + 40 = 8000002C, well past its four words. The jal to 80400000 is refused because
    // the target is outside the section too; a target inside it would become a static function, as
    // CalleesWithoutAFunctionOfTheirOwn checks.
    const std::vector<Case> cases = {
        {"a branch as the last word", {nop, beq(t0, t1, -2)}, "whose delay slot lies outside the function"},
        {"a jal as the last word", {nop, jal(base)}, "whose delay slot lies outside the function"},
        {"a branch in a delay slot",
         {beq(t0, t1, 2), beq(t1, t2, 1), nop, jr(ra), nop},
         "in the delay slot of beq"},
        {"a branch out of the function to no function",
         {beq(t0, t1, 10), nop, jr(ra), nop},
         "is branching outside of the function (to 0x8000002C)"},
        {"a jump to no function",
         {j(base + 0x100), nop},
         "Unhandled branch in f0 at 0x80000000 to 0x80000100"},
        {"mfc0 of another register", {mfc0(t0, 9), jr(ra), nop}, "Unhandled cop0 register in mfc0: 9"},
        {"jalr that links elsewhere",
         {jalr(t0, t1), nop, jr(ra), nop},
         "Invalid return address reg for jalr: f8"},
        {"jalr whose delay slot changes the target",
         {jalr(ra, t1), addiu(t1, t1, 4), jr(ra), nop},
         "changes the jump register"},
        {"an unknown instruction", {0x7C000000, jr(ra), nop}, "Unhandled instruction: .word\t0x7c000000"},
        {"a jal to nothing",
         {jal(0x80400000), nop, jr(ra), nop},
         "No function found for jal target: 0x80400000"},
    };
    for (const Case& c : cases) {
        Translation result = translate_words(c.words);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << c.name << ": " << result.errors;
    }
}

// A function with a relocation on its first instruction.
TranslationContext with_reloc(const std::vector<uint32_t>& words, Reloc reloc) {
    TranslationContext context = make_context(base, words, {{0, words.size()}});
    // reloc is this function's own copy, so a test can pass the same Reloc several times and the
    // caller's address field stays as it was.
    reloc.address = base;
    context.sections[0].relocs.push_back(reloc);
    // Lets the section move. For a relocation against the section itself this decides whether it
    // reaches the generator, so a test of the fixed case has to clear it again.
    context.sections[0].relocatable = true;
    return context;
}

// The jump fields in these words are 0, so the callee can only come from the relocation. In the
// record, 65533 is import_section and 5 the symbol index.
TEST(Translator, CallsThroughRelocations) {
    Reloc import;
    import.type = reloc_mips_26;
    import.target_section = import_section;
    import.symbol_index = 5;
    import.reference = true;

    // A sibling call to an import through j is a tail call through the relocation.
    Translation tail = translate(with_reloc({j(0), nop}, import));
    EXPECT_TRUE(tail.ok) << tail.errors;
    // j(0) at 80000000 also decodes to 80000000, which is why the function's start gets a label.
    // The relocation still decides the callee; without that priority this would be the jump to
    // itself that pauses.
    EXPECT_EQ(tail.calls,
              (Calls{"start f0 0", "label L_80000000", "call reference 65533 5 00000000", "return", "end"}));

    Translation call = translate(with_reloc({jal(0), nop, jr(ra), nop}, import));
    EXPECT_EQ(call.calls, (Calls{"start f0 0", "call reference 65533 5 00000000", "goto after_0",
                                 "label after_0", "return", "end"}));

    Reloc event = import;
    // Only the target section and index differ from the import, and that alone turns the call into
    // an event trigger. The return path through after_0 stays the same.
    event.target_section = event_section;
    event.symbol_index = 2;
    Translation triggered = translate(with_reloc({jal(0), nop, jr(ra), nop}, event));
    EXPECT_EQ(triggered.calls,
              (Calls{"start f0 0", "event 2", "goto after_0", "label after_0", "return", "end"}));

    // A hi16 relocation describes the upper half of an address, as a lui needs it, so it cannot
    // name the target of a jal. The 5 in the message is this type's number.
    Reloc hi16 = import;
    hi16.type = reloc_mips_hi16;
    hi16.target_section = 3;
    Translation refused = translate(with_reloc({jal(0), nop, jr(ra), nop}, hi16));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.errors.find("Unsupported reloc type 5 on jal instruction in f0"), std::string::npos);
}

// Traces a table address through registers: lui gives 80000000, addu adds the scaled index, and
// the offset of lw makes 80000030. The lw is recorded as addiu, so the address is formed but the
// table word is not loaded. Register 8 in the switch is t0, and addend 9 is t1, the scaled index.
TEST(Translator, JumpTableBecomesSwitch) {
    // sltiu/beqz guard omitted: lui t0, hi; sll t1, a0, 2; addu t0, t0, t1; lw t0, lo(t0); jr t0; nop;
    // then three cases of one instruction and a return, and the table itself after the code.
    const uint32_t table = base + 0x30;
    // Words 0 to 11 are code and words 12 to 15 the table, so the table starts at 12 * 4 = 0x30.
    // Its entries point to word 6 (0x18) and word 9 (0x24).
    std::vector<uint32_t> words = {lui(t0, table >> 16),
                                   sll(t1, a0, 2),
                                   addu(t0, t0, t1),
                                   lw(t0, 0x30, t0),
                                   jr(t0),
                                   nop,
                                   addiu(v0, zero, 1),
                                   jr(ra),
                                   nop,
                                   addiu(v0, zero, 2),
                                   jr(ra),
                                   nop,
                                   base + 0x18,
                                   base + 0x24,
                                   base + 0x18,
                                   0};
    // The function ends at word 12, just before the table, so the entries are read as data and are
    // not translated as instructions.
    TranslationContext context = make_context(base, words, {{0, 12}});
    Translation result = translate(context);
    ASSERT_TRUE(result.ok) << result.errors << result.output;
    // Entries 0 and 2 share a target, which gives two cases but one label. The closing zero is no
    // address in the function, and no case 3 appears. The switch error names the jr at 80000010
    // and the table at 80000030.
    EXPECT_EQ(result.calls,
              (Calls{"start f0 0", "unary lui", "binary sll", "addend 9", "binary addu", "binary addiu",
                     "switch 8 80000030", "case 0 L_80000018", "case 1 L_80000024", "case 2 L_80000018",
                     "switch error 80000010 80000030", "switch close", "label L_80000018", "binary addiu",
                     "return", "label L_80000024", "binary addiu", "return", "end"}));
}

// A jr ra is normally a return, so the translator has to tell from the load before it that ra
// holds a table entry. In the cases, ra is reloaded from the stack and the same instruction must
// count as a return again.
TEST(Translator, JumpTableThroughTheReturnAddressRegisterIsASwitch) {
    // lw ra, 0(ra); jr ra after the table load is a switch; each case restores ra and returns.
    const uint32_t table = base + 0x30;
    std::vector<uint32_t> words = {lui(ra, table >> 16),
                                   sll(t1, a0, 2),
                                   addu(ra, ra, t1),
                                   lw(ra, 0x30, ra),
                                   jr(ra),
                                   nop,
                                   lw(ra, 16, sp),
                                   jr(ra),
                                   addiu(v0, zero, 1),
                                   lw(ra, 16, sp),
                                   jr(ra),
                                   addiu(v0, zero, 2),
                                   base + 0x18,
                                   base + 0x24,
                                   base + 0x18,
                                   0};
    TranslationContext context = make_context(base, words, {{0, 12}});
    Translation result = translate(context);
    ASSERT_TRUE(result.ok) << result.errors << result.output;
    // The addiu in the delay slot of each return shows twice: before the return, where it takes
    // effect, and after it, where the translator reaches its own address. The second copy follows
    // a return and has no label, so it does not run.
    EXPECT_EQ(result.calls, (Calls{"start f0 0",
                                   "unary lui",
                                   "binary sll",
                                   "addend 9",
                                   "binary addu",
                                   "binary addiu",
                                   "switch 31 80000030",
                                   "case 0 L_80000018",
                                   "case 1 L_80000024",
                                   "case 2 L_80000018",
                                   "switch error 80000010 80000030",
                                   "switch close",
                                   "label L_80000018",
                                   "binary lw",
                                   "binary addiu",
                                   "return",
                                   "binary addiu",
                                   "label L_80000024",
                                   "binary lw",
                                   "binary addiu",
                                   "return",
                                   "binary addiu",
                                   "end"}));
}

// Translates one lui under different settings. The record ends in the relocation's type, section
// and offset only where the address can still change; otherwise the immediate in the word is used
// as it is.
TEST(Translator, DataRelocationsFollowTheContextsRules) {
    Reloc hi16;
    hi16.type = reloc_mips_hi16;
    hi16.target_section = 2;
    hi16.target_section_offset = 0x120;
    hi16.reference = true;
    const std::vector<uint32_t> words = {lui(t0, 0x8000), jr(ra), nop};
    // Returns the record that follows "start f0 0", here the lui. The context is taken by value,
    // so each check hands over its own.
    auto first_call = [&](TranslationContext context) {
        Translation result = translate(context);
        EXPECT_TRUE(result.ok) << result.errors;
        return result.calls.at(1);
    };
    // The relocation points to reference section 2, so three entries are needed for that index to
    // exist. New entries are not relocatable, which is the case checked here.
    TranslationContext fixed_game_section = with_reloc(words, hi16);
    fixed_game_section.reference_sections.resize(3);
    // Against a game section that does not move, the immediate already holds the address.
    EXPECT_EQ(first_call(std::move(fixed_game_section)), "unary lui");

    TranslationContext relocate_all = with_reloc(words, hi16);
    relocate_all.reference_sections.resize(3);
    // Keeps the relocation even though section 2 is not marked relocatable. With no remap entry,
    // the record keeps section 2.
    relocate_all.relocate_all_references = true;
    EXPECT_EQ(first_call(std::move(relocate_all)), "unary lui reloc 5 2 00000120 reference");

    TranslationContext moving_game_section = with_reloc(words, hi16);
    moving_game_section.reference_sections.resize(3);
    moving_game_section.reference_sections[2].relocatable = true;
    // The generator must see the mapped number, so the record says 7 where the relocation says 2.
    moving_game_section.section_remap[2] = 7;
    EXPECT_EQ(first_call(std::move(moving_game_section)), "unary lui reloc 5 7 00000120 reference");

    Reloc local = hi16;
    // Without the reference flag, target_section is an index into this context's own sections.
    // Section 0 is the one holding the code, and with_reloc made it relocatable.
    local.reference = false;
    local.target_section = 0;
    EXPECT_EQ(first_call(with_reloc(words, local)), "unary lui reloc 5 0 00000120");
    TranslationContext fixed_local = with_reloc(words, local);
    fixed_local.sections[0].relocatable = false;
    EXPECT_EQ(first_call(std::move(fixed_local)), "unary lui");
}

TEST(Translator, CalleesWithoutAFunctionOfTheirOwn) {
    // A jal into the section where no function starts calls a static function by name and records it.
    const std::vector<uint32_t> words = {jal(base + 0x14), nop, jr(ra), nop, nop, jr(ra), nop};
    // f0 covers words 0 to 3. The jal target base + 0x14 is word 5, inside the section but in no
    // function.
    TranslationContext context = make_context(base, words, {{0, 4}});
    RecordingGenerator generator;
    std::ostringstream text;
    StaticFunctionLists statics(1);
    // Called directly, because translate keeps its static lists to itself and this test has to
    // read them.
    ASSERT_TRUE(translate_function(generator, context, 0, text, statics, true));
    // The name is built from the section index, 0, and the address, so equal addresses in
    // different sections get different names.
    EXPECT_EQ(generator.calls.at(1), "call named static_0_80000014");
    EXPECT_EQ(statics[0], (std::vector<uint32_t>{base + 0x14}));

    // The same context with this flag set looks the callee up by address instead of naming a
    // static function, and prints no error.
    context.lookup_all_jals = true;
    Translation looked_up = translate(context);
    EXPECT_EQ(looked_up.calls.at(1), "call lookup 80000014");
    EXPECT_EQ(looked_up.errors, "");
}

// Code at fixed addresses reaches the runtime's manual patch symbols by address; relocatable code
// cannot know them, and a function of the context at the address keeps its calls.
TEST(Translator, CallsIntoTheManualPatchSymbolRange) {
    struct Case {
        const char* name;
        uint32_t first_word;
        bool fixed_address;
        bool function_at_target;
        std::string call; // empty: refused
    };
    // The address takes the last place in the record, after section 65534 and index 0. A jump
    // keeps the top four bits of its own address, so code at 80000000 can reach 8FFFFFFC at most,
    // the last word of the range.
    const Case cases[] = {
        {"call", jal(0x8F000100), true, false, "call reference 65534 0 8F000100"},
        {"last address", jal(0x8FFFFFFC), true, false, "call reference 65534 0 8FFFFFFC"},
        {"tail call", j(0x8F000200), true, false, "call reference 65534 0 8F000200"},
        {"relocatable code", jal(0x8F000100), false, false, ""},
        {"outside the range", jal(0x8E000000), true, false, ""},
        {"claimed by a function", jal(0x8F000100), true, true, "call 1"},
    };
    for (const Case& c : cases) {
        TranslationContext context = make_context(base, {c.first_word, nop, jr(ra), nop}, {{0, 4}});
        context.sections[0].fixed_address = c.fixed_address;
        if (c.function_at_target) {
            Function host_symbol;
            host_symbol.vram = 0x8F000100;
            // The index must be taken before the push_back below: the size is 1 at this point,
            // which is the new function's index and the number in "call 1".
            context.functions_by_vram[host_symbol.vram].push_back(context.functions.size());
            context.functions.push_back(host_symbol);
        }
        Translation result = translate(context);
        EXPECT_EQ(result.ok, !c.call.empty()) << c.name << ": " << result.errors;
        if (c.call.empty()) {
            // Only checks that the refusal prints an address, since the cases are not refused for
            // the same reason.
            EXPECT_NE(result.errors.find("0x8"), std::string::npos) << c.name << ": " << result.errors;
        } else {
            EXPECT_EQ(result.calls.at(1), c.call) << c.name;
        }
    }
}

TEST(Translator, EveryTranslatableInstructionReachesTheGenerator) {
    // Instructions compiled code for the console never contains: refused with a message.
    const std::set<InstrId> refused = {
        InstrId::cache,     InstrId::ll,        InstrId::lld,       InstrId::sc,        InstrId::scd,
        InstrId::lwc2,      InstrId::ldc2,      InstrId::swc2,      InstrId::sdc2,      InstrId::sync,
        InstrId::dmfc0,     InstrId::cfc0,      InstrId::dmtc0,     InstrId::ctc0,      InstrId::bc0f,
        InstrId::bc0t,      InstrId::bc0fl,     InstrId::bc0tl,     InstrId::tlbr,      InstrId::tlbwi,
        InstrId::tlbwr,     InstrId::tlbp,      InstrId::eret,      InstrId::mfc2,      InstrId::dmfc2,
        InstrId::cfc2,      InstrId::mtc2,      InstrId::dmtc2,     InstrId::ctc2,      InstrId::bc2f,
        InstrId::bc2t,      InstrId::bc2fl,     InstrId::bc2tl,     InstrId::c0,        InstrId::c1,
        InstrId::c2,        InstrId::round_l_s, InstrId::trunc_l_s, InstrId::ceil_l_s,  InstrId::floor_l_s,
        InstrId::round_l_d, InstrId::trunc_l_d, InstrId::ceil_l_d,  InstrId::floor_l_d,
    };
    struct Row {
        InstrId id;
        uint32_t match;
        // Set bits are fixed by the instruction and equal those in match; clear bits belong to
        // operands. That is why the test fills operands through ~mask.
        uint32_t mask;
        uint32_t flags;
    };
    // Built from the instruction list itself, so an instruction added there is tested without a
    // change here: it has to translate or be named in refused.
    const Row rows[] = {
#define INSTRUCTION(id_, mnemonic_, match_, mask_, operands_, flags_) {InstrId::id_, match_, mask_, flags_},
#include "n64zorvek/instructions.inc"
#undef INSTRUCTION
    };
    for (const Row& row : rows) {
        if (row.flags & (JUMP | JUMP_REG)) {
            continue; // calls, returns and register jumps have tests of their own
        }
        // Fields: rs = t0, rt = t1, rd = t2, sa 10; the Status register and FP control register 31
        // for the coprocessor moves, which support only those.
        uint32_t word = row.match | (~row.mask & 0x01095280u);
        // The general pattern would put 10 in the control register field, so the word is built
        // again with rt = t1 and register 31.
        if (row.id == InstrId::cfc1 || row.id == InstrId::ctc1) {
            word = row.match | (9u << 16) | (31u << 11);
        }
        if (row.id == InstrId::mfc0 || row.id == InstrId::mtc0) {
            word = row.match | (9u << 16) | (12u << 11);
        }
        // A branch goes to the instruction after its delay slot.
        std::vector<uint32_t> words = {word, nop, jr(ra), nop};
        // Offset 1 from the delay slot at 80000004 gives 80000008, the jr. The general pattern
        // would leave up to 0x5280 in the low half, a target far outside these four words.
        if (row.flags & BRANCH) {
            words[0] = (word & 0xFFFF0000u) | 1;
        }
        Translation result = translate(make_context(base, words, {{0, words.size()}}));
        std::string name(mnemonic(row.id));
        if (refused.contains(row.id)) {
            EXPECT_FALSE(result.ok) << name;
            EXPECT_NE(result.errors.find("Unhandled instruction: " + name), std::string::npos)
                << result.errors;
            continue;
        }
        EXPECT_TRUE(result.ok) << name << ": " << result.errors;
        ASSERT_GE(result.calls.size(), 3u) << name;
        // The delay slot is a nop and records nothing, so the condition comes directly after the
        // start record.
        if (row.flags & BRANCH) {
            EXPECT_EQ(result.calls[1], "if " + name);
        } else if (find_trap_op(row.id) != nullptr) {
            // The condition, and inside it the fatal exit naming the trap's address.
            EXPECT_EQ(Calls(result.calls.begin() + 1, result.calls.begin() + 4),
                      (Calls{"if " + name, "trap 80000000", "close"}));
        } else if (row.id != InstrId::break_ && row.id != InstrId::syscall && !name.starts_with("mult") &&
                   !name.starts_with("dmult") && !name.starts_with("div") && !name.starts_with("ddiv") &&
                   row.id != InstrId::mfc0 && row.id != InstrId::mtc0 && row.id != InstrId::cfc1 &&
                   row.id != InstrId::ctc1) {
            // Looks for the name after a space, so the kind of operation in front of it, such as
            // unary or binary, is left open. The instructions excluded above are only checked to
            // translate without error.
            EXPECT_NE(result.calls[1].find(" " + name), std::string::npos) << name << ": " << result.calls[1];
        }
    }
}

TEST(Translator, StubGetsOnlyStartAndEnd) {
    // This word is refused as an unknown instruction in RefusesWhatWouldReadPastTheFunction, so a
    // list without any trace of it shows that a stub's body is not translated.
    TranslationContext context = make_context(base, {0x7C000000}, {{0, 1}});
    context.functions[0].stub = true;
    EXPECT_EQ(translate(context).calls, (Calls{"start f0 0", "end"}));
}

} // namespace
} // namespace N64Zorvek
