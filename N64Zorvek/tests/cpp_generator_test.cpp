// The C++ back end's exchanges with the context, counted in the text it writes: before each call and
// return the registers it stores, after each call those it reads back (where the code after it first
// wants them).
#include "mips_words.hpp"
#include "n64zorvek/cpp/cpp_generator.hpp"
#include "n64zorvek/translator.hpp"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

namespace N64Zorvek {
namespace {

using namespace testing;
using Names = std::set<std::string>;

// Word 0 of the crafted code, and with it function 0, sits at this address, which makes jal(base)
// in the cases below a call of the function to itself.
constexpr uint32_t base = 0x80000000;

// What one exit of a function exchanges with the context, in the order of the text.
struct Exchange {
    std::string exit; // "call", "return", "goto", or "label" for stores on the way into a label
    Names stored;
    Names reloaded; // for a call: what the text reads from the context after it, before the next exit
};

// A line that calls out, and one that reads a register's local from the context.
const std::regex call_line(R"(^    \w+\(rdram, ctx\);$)");
// Group 1 is the local assigned, taken as the register's name. A declaration that gets its first
// value from the context has a type before the name, so it does not match here; entry_reads looks
// for those.
const std::regex context_read(R"(^    (\w+) = ctx->(\w+)(\.\w+)?;$)");

// Gathers stores into a pending set that the next exit takes over. Other lines empty the set,
// apart from reads counted for a call, so only the unbroken run of stores right before an exit
// counts: a store, then an assignment, then a call give a call with nothing stored. A goto or
// label without such stores is not recorded, and reads past it still go to the last call.
std::vector<Exchange> exchanges(const std::string& text) {
    // Group 1 is the context's field, so stores to several parts of one register, told apart by
    // the optional suffix, become one name in the set. The value has to be a single word; a longer
    // expression does not match and ends the run.
    static const std::regex store(R"(^    ctx->(\w+)(\.\w+)? = (\w+);$)");
    static const std::regex label(R"(^\w+:;$)");
    static const std::regex jump(R"(^    goto \w+;$)");
    std::vector<Exchange> out;
    Names stores;
    bool after_call = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, store)) {
            stores.insert(match[1]);
        } else if (after_call && std::regex_match(line, match, context_read)) {
            // after_call holds only while the newest entry is a call, so back() exists here and is
            // that call.
            out.back().reloaded.insert(match[1]);
        } else if (const bool jumps = std::regex_match(line, jump);
                   (jumps || std::regex_match(line, label)) && !stores.empty()) {
            out.push_back({jumps ? "goto" : "label", stores, {}});
            stores.clear();
            // The goto or label is now the newest entry, so reads that follow must not be added to
            // it.
            after_call = false;
        } else if (std::regex_match(line, call_line) || line == "    return;") {
            out.push_back({line == "    return;" ? "return" : "call", stores, {}});
            stores.clear();
            after_call = out.back().exit == "call";
        } else {
            stores.clear();
        }
    }
    return out;
}

// The text of function 0, which calls function 1 after it: the function itself and the rest it may
// hand over to after a guard, without the twin that keeps every register whole, which comes before
// it. Function 1 is a bare return left untranslated, so that a call of it may change whatever the
// convention allows, or the words of `callee`, translated.
std::string translate_caller(std::vector<uint32_t> words, const std::vector<uint32_t>& callee = {}) {
    // Taken before the callee's words are appended: it is function 0's length and also the index
    // at which function 1 starts.
    const size_t caller_words = words.size();
    const std::vector<uint32_t> callee_words = callee.empty() ? std::vector<uint32_t>{jr(ra), nop} : callee;
    words.insert(words.end(), callee_words.begin(), callee_words.end());
    TranslationContext context =
        make_context(base, words, {{0, caller_words}, {caller_words, callee_words.size()}});
    tools::CppGenerator generator(context, "test");
    StaticFunctionLists statics(context.sections.size());
    std::ostringstream ignored;
    ::testing::internal::CaptureStdout();
    bool translated = translate_function(generator, context, 0, ignored, statics, false);
    if (!callee.empty()) {
        // The translation stands first in the condition, so function 1 is translated even when
        // function 0 failed, and either failure reaches the check below.
        translated = translate_function(generator, context, 1, ignored, statics, false) && translated;
    }
    ::testing::internal::GetCapturedStdout();
    // An EXPECT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(translated && generator.good());
    const std::string body = generator.body();
    const std::string name = generator.function_name(0);
    // A search that finds nothing gives npos, the largest value, so the minimum is the start of
    // whichever comes first, or of the function alone when it has no rest.
    const size_t start =
        std::min(body.find("void " + name + "_rest("),
                 body.find(std::string(tools::translated_function_attributes) + " void " + name));
    // The search for the end starts at the function's own name, whose bracket keeps it from
    // matching the rest's, so a rest written before it is included whole. The 3 takes in the
    // closing brace with the newlines around it.
    return body.substr(start, body.find("\n}\n", body.find(" void " + name + "(")) + 3 - start);
}

// The address of function 1, for a jal: callee_address(13) is 0x80000000 + 52 = 0x80000034. The
// argument has to equal the number of words in the caller, or the jal misses the callee's first
// word.
uint32_t callee_address(size_t caller_words) {
    return base + static_cast<uint32_t>(4 * caller_words);
}

// Takes the registers in assembler order, destination first, where r_type wants rd third. The
// underscore is there because the plain name is an operator in C++.
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x25);
}

// The expected exits stand in the order of the text. A return written out at a taken branch can
// therefore come before the code that the branch skips.
struct ExchangeCase {
    const char* name;
    std::vector<uint32_t> words; // the callee follows them
    std::vector<Exchange> expected;
};

// Registers appear by number: r2 is v0, r3 v1, r4 a0, r9 t1, r16 and r17 s0 and s1, r24 t8, r29 sp
// and r31 ra. Branch offsets count words from the delay slot, so bne(a0, zero, 3) as word 0 goes
// to word 4, the jr. There the taken path returns with v1 = 1 from the delay slot, while the other
// sets v0 = 2 and v1 = 3 and stores both on the way into the label, which leaves the last return
// nothing to store.
TEST(CppGeneratorContext, OnlyLiveRegistersAreStoredAndReloadedAtCallsAndReturns) {
    // In the first case t0 = 5 only feeds a0 = 6 before the call, so r8 is in no set, while t1 = 7
    // is wanted after a call that may change it, so r9 is stored and read back. In the first loop
    // case s0 does not change inside the loop and is stored on the way in, while s1 is counted
    // down each turn and stored at the call.
    const ExchangeCase cases[] = {
        {"a call stores what the callee may read and what the caller still wants of what it may change, "
         "and reloads that and what it stored or left in the context that the callee keeps; the return "
         "stores the results and what else it changed since",
         {addiu(sp, sp, -24), sw(ra, 16, sp), addiu(t0, zero, 5), // dead at the call
          addiu(a0, t0, 1),                                       // an argument
          addiu(t1, zero, 7),                                     // read after the call, which may change it
          addiu(s0, a1, 3), // callee-saved: read back from the context rather than kept in a host register
          jal(callee_address(13)), nop, addu(v0, v0, t1), addu(v0, v0, s0), lw(ra, 16, sp), jr(ra),
          addiu(sp, sp, 24)},
         {{"call", {"r29", "r4", "r9", "r16"}, {"r2", "r9", "r16", "r29"}},
          {"return", {"r2", "r29", "r31"}, {}}}},
        {"a function that calls nothing stores at its return only what a caller or its next callee may "
         "read, of what it changed",
         {addiu(t0, zero, 5), addiu(a0, t0, 1), addu(v0, a0, t0), jr(ra), nop},
         {{"return", {"r2", "r4"}, {}}}},
        {"a jump from the entry's straight run to a return stores only what that run changed",
         {bne(a0, zero, 3), addiu(v1, zero, 1), addiu(v0, zero, 2), addiu(v1, zero, 3), jr(ra), nop},
         {{"return", {"r3"}, {}}, {"label", {"r2", "r3"}, {}}, {"return", {}, {}}}},
        {"a value kept in a register the callee may change across two calls reaches the context at the "
         "first, though only read after the second",
         {addiu(t8, zero, 9), jal(callee_address(7)), nop, jal(callee_address(7)), nop, jr(ra),
          addu(v0, t8, zero)},
         {{"call", {"r24"}, {}}, {"call", {}, {"r24"}}, {"return", {"r2"}, {}}}},
        {"a register changed before a loop is stored once on the way into it, not at its call every turn, "
         "and a call that every turn makes keeps what the callee keeps in its locals",
         {addiu(s0, zero, 3), addiu(s1, zero, 4), jal(callee_address(9)), nop, addiu(s1, s1, -1),
          bne(s1, zero, -4), nop, jr(ra), nop},
         {{"label", {"r16"}, {}}, {"call", {"r17"}, {}}, {"return", {"r17"}, {}}}},
        {"a loop's head right after an outer one's is not reached with what the way into the outer stored",
         {addiu(s0, zero, 3), addiu(s1, zero, 2), jal(callee_address(11)), nop, addiu(s1, s1, -1),
          bne(s1, zero, -4), nop, bne(s0, zero, -7), nop, jr(ra), nop},
         {{"label", {"r16"}, {}}, {"call", {"r17"}, {}}, {"return", {"r17"}, {}}}},
        {"a call that only some turns of its loop make reads back what the callee keeps",
         {addiu(s1, zero, 4), beq(s0, zero, 3), nop, jal(callee_address(10)), nop, addiu(s1, s1, -1),
          bne(s1, zero, -6), nop, jr(ra), nop},
         {{"call", {"r17"}, {"r16", "r17"}}, {"return", {"r17"}, {}}}},
        {"a constant is not read back after a call: it stays in its local, which the host compiler keeps in "
         "no "
         "register",
         {lui(s0, 0x8010), addiu(s1, zero, 5), jal(callee_address(7)), nop, addu(v0, s0, s1), jr(ra), nop},
         {{"call", {"r16", "r17"}, {}}, {"return", {"r2"}, {}}}},
        {"a constant written again while its local holds it is not stored again",
         {lui(s0, 0x8010), jal(callee_address(8)), nop, lui(s0, 0x8010), jal(callee_address(8)), nop, jr(ra),
          addu(v0, s0, zero)},
         {{"call", {"r16"}, {}}, {"call", {}, {}}, {"return", {"r2"}, {}}}},
        {"floating-point registers: an argument and the odd half of a pair are stored, a result reloaded",
         {mtc1(a0, 12), mtc1(a1, 15), jal(callee_address(6)), nop, jr(ra), mfc1(v0, 0)},
         {{"call", {"f12", "f14", "f15"}, {"f0"}}, {"return", {"r2"}, {}}}},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = translate_caller(c.words);
        const std::vector<Exchange> found = exchanges(text);
        // An ASSERT, since the loop below indexes both lists with the same i. A wrong count ends
        // the whole test here, and the cases after it do not run.
        ASSERT_EQ(found.size(), c.expected.size()) << text;
        for (size_t i = 0; i < found.size(); i++) {
            EXPECT_EQ(found[i].exit, c.expected[i].exit) << i;
            EXPECT_EQ(found[i].stored, c.expected[i].stored) << i << '\n' << text;
            EXPECT_EQ(found[i].reloaded, c.expected[i].reloaded) << i << '\n' << text;
        }
    }
}

// The callee's words are translated here too, so the caller's text can depend on what the callee
// writes. The last two cases jump to base instead: the function calls itself, and the callee
// passed along is not the one called.
TEST(CppGeneratorContext, ACallExchangesOnlyWhatItsCalleeMayChange) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words, callee;
        std::vector<Exchange> expected;
    };
    // Shared by the first two cases, so that the callee alone makes the difference: t1 = 7 is set
    // before the call and added to v0 after it. With a callee that writes only v0, r9 is in
    // neither of the call's sets; with one that calls through t2, it is in both.
    const std::vector<uint32_t> keeps_t1 = {
        addiu(t1, zero, 7), addiu(a0, zero, 1), jal(callee_address(7)), nop, addu(v0, v0, t1), jr(ra), nop};
    const Case cases[] = {
        {"a callee that writes only v0: t1 stays in its local across the call, v0 alone is read back",
         keeps_t1,
         {jr(ra), addiu(v0, a0, 1)},
         {{"call", {"r4"}, {"r2"}}, {"return", {"r2"}, {}}}},
        {"a callee that calls through a register may change whatever the convention allows",
         keeps_t1,
         {addiu(sp, sp, -24), sw(ra, 16, sp), jalr(ra, t2), nop, lw(ra, 16, sp), jr(ra), addiu(sp, sp, 24)},
         {{"call", {"r4", "r9"}, {"r2", "r9"}}, {"return", {"r2"}, {}}}},
        {"a function calling itself may change what it writes",
         {addiu(sp, sp, -24), sw(ra, 16, sp), addiu(t1, zero, 7), jal(base), nop, addu(v0, v0, t1),
          lw(ra, 16, sp), jr(ra), addiu(sp, sp, 24)},
         {jr(ra), nop},
         {{"call", {"r29", "r9"}, {"r2", "r9", "r29"}}, {"return", {"r2", "r29", "r31"}, {}}}},
        {"a function calling itself at every turn of a loop reads back what it keeps, as each call saves "
         "its own host registers",
         {addiu(sp, sp, -24), sw(ra, 16, sp), addiu(s0, zero, 3), jal(base), addiu(s0, s0, -1),
          bne(s0, zero, -3), nop, lw(ra, 16, sp), jr(ra), addiu(sp, sp, 24)},
         {jr(ra), nop},
         {{"label", {"r16", "r29"}, {}}, {"call", {"r16"}, {"r16", "r29"}}, {"return", {"r29", "r31"}, {}}}},
    };
    for (const Case& c : cases) {
        const std::string text = translate_caller(c.words, c.callee);
        const std::vector<Exchange> found = exchanges(text);
        ASSERT_EQ(found.size(), c.expected.size()) << c.name << '\n' << text;
        for (size_t i = 0; i < found.size(); i++) {
            // Exchange has no comparison of its own, so its fields are tied into tuples to be
            // compared together.
            EXPECT_EQ(std::tie(found[i].exit, found[i].stored, found[i].reloaded),
                      std::tie(c.expected[i].exit, c.expected[i].stored, c.expected[i].reloaded))
                << c.name << ", exit " << i << '\n'
                << text;
        }
    }
}

// Where the function reads the values the context brings in: at entry, as a local's first value, or
// later, before the first step that wants one (reads after a call in the text of a function are
// counted as the call's).
struct EntryReads {
    Names at_entry, later;
};

// A read on a line of its own counts as later, and one in a declaration's first value as at entry.
// Reads on their own lines after a call are passed over up to the end of that function.
EntryReads entry_reads(const std::string& text) {
    static const std::regex declaration(R"(^    \[\[maybe_unused\]\] \w+ (\w+) = .*ctx->\w+.*;$)");
    EntryReads out;
    bool after_call = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (std::regex_match(line, found, context_read) && !after_call) {
            out.later.insert(found[1]);
        }
        if (std::regex_match(line, found, declaration)) {
            out.at_entry.insert(found[1]);
        }
        // Updated last, so that a line is judged by what came before it. A brace in the first
        // column ends a function and clears the flag, because the text may hold the rest and then
        // the function, and a call in one says nothing about the other.
        after_call = line != "}" && (after_call || std::regex_match(line, call_line));
    }
    return out;
}

// In the first case the beq at word 0 goes to word 10, the early jr, so that path needs a0 alone.
// The other path needs sp and ra for its stack frame, and s0 only after the call, where
// entry_reads leaves it out. In the second case the bne at word 4 goes back to word 1, which adds
// s0: the first arrival there would not have read it yet and later ones would, so r16 is read at
// entry.
TEST(CppGeneratorContext, ValuesFromTheContextAreReadWhereAPathFirstWantsThem) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words; // the callee follows them
        EntryReads expected;
    };
    const Case cases[] = {
        {"a guard that returns early reads only what it tests; the other path reads each value before its "
         "first use, where a callee-saved one first wanted after a call is read back after it",
         {beq(a0, zero, 9), nop, addiu(sp, sp, -24), sw(ra, 16, sp), jal(callee_address(12)), nop,
          addu(v0, v0, s0), lw(ra, 16, sp), jr(ra), addiu(sp, sp, 24), jr(ra), or_(v0, zero, zero)},
         {{}, {"r4", "r29", "r31"}}},
        {"a loop head reached with and without the value read is read at entry",
         {or_(s1, zero, zero), addu(s1, s1, s0), jal(callee_address(8)), nop, bne(s1, zero, -4), nop, jr(ra),
          nop},
         {{"r16"}, {}}},
    };
    for (const Case& c : cases) {
        const std::string text = translate_caller(c.words);
        const EntryReads found = entry_reads(text);
        EXPECT_EQ(std::tie(found.at_entry, found.later), std::tie(c.expected.at_entry, c.expected.later))
            << c.name << '\n'
            << text;
    }
}

// The lines of `text` that read a register's local from the context, with where they are.
std::vector<std::pair<size_t, std::string>> context_reads(const std::string& text) {
    std::vector<std::pair<size_t, std::string>> out;
    std::istringstream lines(text);
    size_t at = 0;
    // The 1 stands for the newline that getline drops. The step runs after the body, so inside the
    // body the position is that of the current line's first character.
    for (std::string line; std::getline(lines, line); at += line.size() + 1) {
        std::smatch found;
        if (std::regex_match(line, found, context_read)) {
            out.emplace_back(at, found[1]);
        }
    }
    return out;
}

TEST(CppGeneratorContext, WhatTheContextHoldsAfterACallInALoopIsReadWhereItIsWanted) {
    // A recursion's loop, whose calls save their own host registers: s0 counts the turns and is read
    // at each; s1 is set before the loop and read after it; the loop's back branch is its last goto.
    const std::string text =
        translate_caller({or_(s1, a0, zero), or_(s0, a0, zero), jal(base), addiu(s0, s0, -1),
                          bne(s0, zero, -3), nop, jr(ra), addu(v0, s1, zero)},
                         {jr(ra), nop});
    const size_t back = text.rfind("goto L_");
    ASSERT_NE(back, std::string::npos) << text;
    std::map<std::string, std::vector<bool>> after_loop; // per register, per read
    for (const auto& [at, reg] : context_reads(text)) {
        // True means that the read stands after the loop. A register that is never read gives an
        // empty list, which matches neither expectation below, so each must be read exactly once
        // and in the right place.
        after_loop[reg].push_back(at > back);
    }
    EXPECT_EQ(after_loop["r17"], std::vector<bool>{true}) << text;
    EXPECT_EQ(after_loop["r16"], std::vector<bool>{false}) << text; // after the call, in the loop
    const std::vector<Exchange> found = exchanges(text);
    ASSERT_EQ(found.size(), 3u) << text;
    EXPECT_EQ(found[0].exit, "label");
    EXPECT_EQ(found[0].stored, (Names{"r16", "r17"})) << text;
    // The jal's delay slot lowers s0 on every turn, so the call stores r16 again, while s1 does
    // not change in the loop and needs only the store at the label.
    EXPECT_EQ(found[1].stored, Names{"r16"}) << text;
}

// In the first case with a0 = 2, the first call runs with s0 = 1, v1 becomes 0 and the beq goes
// back to the jal at word 1; the second call runs with s0 = 0, v1 becomes 1 and the function
// returns. Only the way back brings a changed v1 to the call, so the goto stores it. In the second
// case a1 = a0 + 1 is set on one of the two ways that meet at the jr.
TEST(CppGeneratorContext, AGotoStoresWhatItAloneBringsChangedToTheBoundaryAhead) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words; // the callee follows them
        std::vector<Exchange> expected;
    };
    const Case cases[] = {
        {"a loop that makes v1 after its call for the next turn stores it on the way back, so that the "
         "first turn's call neither stores it nor has it read at entry",
         {or_(s0, a0, zero), jal(callee_address(8)), addiu(s0, s0, -1), sltiu(v1, s0, 1), beq(v1, zero, -4),
          nop, jr(ra), nop},
         {{"label", {"r16"}, {}}, {"call", {"r16"}, {}}, {"goto", {"r3"}, {}}, {"return", {"r3"}, {}}}},
        {"a1, which only one way to the return after a loop changes, is stored on that way, not read at "
         "entry for the other",
         {or_(t0, zero, zero), addiu(t0, t0, 1), bne(t0, a2, -2), nop, beq(a0, zero, 4), nop,
          addiu(a1, a0, 1), beq(zero, zero, 1), nop, jr(ra), nop},
         {{"goto", {"r5"}, {}}, {"return", {}, {}}}},
    };
    for (const Case& c : cases) {
        const std::string text = translate_caller(c.words);
        const std::vector<Exchange> found = exchanges(text);
        // With an EXPECT here and the shorter length as the bound below, a wrong count still shows
        // which exits agree, and the remaining cases run.
        EXPECT_EQ(found.size(), c.expected.size()) << c.name << '\n' << text;
        for (size_t i = 0; i < std::min(found.size(), c.expected.size()); i++) {
            EXPECT_EQ(std::tie(found[i].exit, found[i].stored),
                      std::tie(c.expected[i].exit, c.expected[i].stored))
                << c.name << ", exit " << i << '\n'
                << text;
        }
        // The registers expected in the stores get their values inside the function, so a read of
        // one from the context would be a load that the store on the goto's path makes needless.
        // Reads after a call do not show up here.
        const EntryReads reads = entry_reads(text);
        for (const Exchange& exit : c.expected) {
            for (const std::string& reg : exit.stored) {
                EXPECT_FALSE(reads.at_entry.contains(reg) || reads.later.contains(reg)) << c.name << '\n'
                                                                                        << text;
            }
        }
    }
}

// The beq at word 1 goes to word 10, the short return with v0 = 0, and words 3 to 9 belong to the
// rest. The rest needs t1 = a0 - 1 from before the guard, but a0 is overwritten in the jal's delay
// slot before it is read again, so only t1 becomes a parameter.
TEST(CppGeneratorContext, AGuardThatReturnsHandsTheRestToAFunctionOfItsOwn) {
    // t1 is set before the guard and read after it; a0 is tested, then set before it is read again.
    const std::string text =
        translate_caller({addiu(t1, a0, -1), beq(a0, zero, 8), nop, addiu(sp, sp, -24), sw(ra, 16, sp),
                          jal(callee_address(12)), or_(a0, t1, zero), lw(ra, 16, sp), jr(ra),
                          addiu(sp, sp, 24), jr(ra), or_(v0, zero, zero)});
    // Group 1 is the function's name without the suffix. Group 2 takes the further parameters as
    // one string, so the comparison below also fails when there is one too many.
    static const std::regex rest(
        R"(void (\w+)_rest\(\[\[maybe_unused\]\] uint8_t\* rdram, \[\[maybe_unused\]\] )"
        R"(zorvek_context\* ctx((, \w+ \w+)*)\) \{)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, rest)) << text;
    EXPECT_EQ(found[2], ", int32_t r9") << text; // a 32-bit result
    // The rest is written before the function, so the text from here on holds the guard and the
    // hand-over alone.
    const std::string head = text.substr(text.find(" void " + found[1].str() + "("));
    EXPECT_EQ(entry_reads(head).later, Names{"r4"}) << head;
    const std::vector<Exchange> exits = exchanges(head);
    // The hand-over passes a third argument and so does not match call_line, which leaves the
    // early return as the one exit.
    ASSERT_EQ(exits.size(), 1u) << head;
    EXPECT_EQ(exits[0].exit, "return");
    EXPECT_EQ(exits[0].stored, Names{"r2"});
    // The closing brace in the searched string pins the hand-over to the end of the function.
    EXPECT_NE(head.find("    " + found[1].str() + "_rest(rdram, ctx, r9);\n}"), std::string::npos) << head;
}

TEST(CppGeneratorContext, TheRestSetsAgainAConstantTheGuardCompares) {
    // v0 = 1 is compared with a0, and the rest's call must find it in the context.
    const std::string text = translate_caller({addiu(v0, zero, 1), beq(a0, v0, 8), nop, addiu(sp, sp, -24),
                                               sw(ra, 16, sp), jal(callee_address(12)), nop, lw(ra, 16, sp),
                                               jr(ra), addiu(sp, sp, 24), jr(ra), nop});
    // The parameter list has to close right after ctx, so the constant is not handed over. Only
    // declarations, which start with the attribute's brackets, may stand between the opening brace
    // and the assignment to r2.
    static const std::regex rest(
        R"(void \w+_rest\(\[\[maybe_unused\]\] uint8_t\* rdram, )"
        R"(\[\[maybe_unused\]\] zorvek_context\* ctx\) \{\n((    \[\[.*\n)*)    r2 = )");
    EXPECT_TRUE(std::regex_search(text, rest)) << text;
    // The rest comes first in the text, so cutting at the first closing brace leaves the rest
    // alone.
    const std::vector<Exchange> exits = exchanges(text.substr(0, text.find("\n}\n")));
    ASSERT_FALSE(exits.empty()) << text;
    EXPECT_EQ(exits[0].exit, "call");
    EXPECT_TRUE(exits[0].stored.contains("r2")) << text;
}

// The width of each general register's local, and the registers checked at entry for the values the
// 32-bit locals stand for.
struct Locals {
    Names narrow, wide, checked;
};

// Only names made of an r and digits count, which passes over floating-point locals. One line may
// check several registers, hence the search through all matches of a line.
Locals locals(const std::string& text) {
    static const std::regex declaration(R"(^    \[\[maybe_unused\]\] (int32_t|uint64_t) (r\d+) = .*$)");
    static const std::regex check(R"(ctx->(r\d+)\) != )");
    Locals out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, declaration)) {
            (match[1] == "int32_t" ? out.narrow : out.wide).insert(match[2]);
        }
        for (auto at = std::sregex_iterator(line.begin(), line.end(), check); at != std::sregex_iterator();
             ++at) {
            out.checked.insert((*at)[1]);
        }
    }
    return out;
}

// Adds all 64 bits, where addu gives a 32-bit sum, sign-extended.
constexpr uint32_t daddu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x2D);
}
constexpr uint32_t mult(uint32_t rs, uint32_t rt) {
    return muldiv(0x18, rs, rt);
}
// Leaves the low 64 bits of the product in LO, where mult leaves its low 32 bits, sign-extended.
constexpr uint32_t dmult(uint32_t rs, uint32_t rt) {
    return muldiv(0x1C, rs, rt);
}

// The processor keeps a 32-bit result sign-extended in a 64-bit register, so an int32_t holds it
// without loss: lui(t3, 0x8000) gives 0xFFFFFFFF80000000, which is -2147483648. The operation
// decides, not the number: daddu of 5 and 5 gives 10, yet r9 is wide.
TEST(CppGeneratorContext, RegistersThatOnlyHoldThirtyTwoBitValuesAreThirtyTwoBitLocals) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        Locals expected;
    };
    // In the case about low words, a0 is used as an address and in a 32-bit sum, so r4 is narrow
    // without a check, while a1 is also compared by the bne, which reads the whole register, and
    // r5 is checked.
    const Case cases[] = {
        {"32-bit results, and logic and moves of them",
         {addiu(t0, zero, 5), sll(t1, t0, 2), or_(t2, t1, t0), lui(t3, 0x8000), jr(ra), addu(v0, t2, t3)},
         {{"r2", "r8", "r9", "r10", "r11"}, {}, {}}},
        {"a 64-bit result stays whole, and so does a move of it",
         {addiu(t0, zero, 5), daddu(t1, t0, t0), or_(t2, t1, zero), jr(ra), addu(v0, t2, t0)},
         {{"r2", "r8"}, {"r9", "r10"}, {}}},
        {"without a loop, values from the context stay whole and go unchecked",
         {or_(t0, a0, zero), jr(ra), addu(v0, t0, a1)},
         {{"r2"}, {"r4", "r5", "r8"}, {}}},
        {"with a loop and no call, values from the context are checked at entry",
         {or_(t0, a0, zero), addiu(t0, t0, -1), bne(t0, zero, -2), nop, jr(ra), or_(v0, t0, a1)},
         {{"r2", "r4", "r5", "r8"}, {}, {"r4", "r5"}}},
        {"unless only their low words are read, by addresses, stored words and 32-bit sums",
         {lw(t0, 0, a0), addiu(a1, a1, -1), bne(a1, zero, -2), sw(t0, 4, a0), jr(ra), addu(v0, t0, a0)},
         {{"r2", "r4", "r5", "r8"}, {}, {"r5"}}},
        {"with a loop around a call, they stay whole",
         {or_(s0, a0, zero), jal(callee_address(7)), nop, bne(s0, zero, -3), nop, jr(ra), nop},
         {{}, {"r4", "r16"}, {}}},
        {"a result read back after a call stays whole, and so does a move of it",
         {jal(callee_address(4)), nop, jr(ra), or_(v1, v0, zero)},
         {{}, {"r2", "r3"}, {}}},
        {"LO after a 32-bit multiply holds a 32-bit value",
         {mult(t0, t1), jr(ra), mflo(v0)},
         {{"r2"}, {"r8", "r9"}, {}}},
        {"LO after a 64-bit multiply may not",
         {dmult(t0, t1), jr(ra), mflo(v0)},
         {{}, {"r2", "r8", "r9"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = translate_caller(c.words);
        const Locals found = locals(text);
        EXPECT_EQ(found.narrow, c.expected.narrow) << text;
        EXPECT_EQ(found.wide, c.expected.wide) << text;
        EXPECT_EQ(found.checked, c.expected.checked) << text;
    }
}

} // namespace
} // namespace N64Zorvek
