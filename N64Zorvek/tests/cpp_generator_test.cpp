// The C++ back end's exchanges with the context, counted in the text it writes: before each call and
// return the registers it stores, after each call those it reads back.
#include "mips_words.hpp"
#include "n64zorvek/cpp/cpp_generator.hpp"
#include "n64zorvek/translator.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace N64Zorvek {
namespace {

using namespace testing;
using Names = std::set<std::string>;

constexpr uint32_t base = 0x80000000;

// What one exit of a function exchanges with the context, in the order of the text.
struct Exchange {
    std::string exit; // "call", "return", or "label" for stores on the way into a label
    Names stored;
    Names reloaded;
};

std::vector<Exchange> exchanges(const std::string& text) {
    static const std::regex store(R"(^    ctx->(\w+)(\.\w+)? = (\w+);$)");
    static const std::regex reload(R"(^    (\w+) = ctx->(\w+)(\.\w+)?;$)");
    static const std::regex call(R"(^    \w+\(rdram, ctx\);$)");
    static const std::regex label(R"(^\w+:;$)");
    std::vector<Exchange> out;
    Names stores;
    bool after_call = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, store)) {
            stores.insert(match[1]);
            after_call = false;
        } else if (after_call && std::regex_match(line, match, reload)) {
            out.back().reloaded.insert(match[1]);
        } else if (std::regex_match(line, label) && !stores.empty()) {
            out.push_back({"label", stores, {}});
            stores.clear();
            after_call = false;
        } else if (std::regex_match(line, call) || line == "    return;") {
            out.push_back({line == "    return;" ? "return" : "call", stores, {}});
            stores.clear();
            after_call = out.back().exit == "call";
        } else {
            stores.clear();
            after_call = false;
        }
    }
    return out;
}

// The text of function 0, which calls function 1 (a bare return after it): the function itself,
// without the twin that keeps every register whole, which comes before it.
std::string translate_caller(std::vector<uint32_t> words) {
    const size_t caller_words = words.size();
    words.push_back(jr(ra));
    words.push_back(nop);
    TranslationContext context = make_context(base, words, {{0, caller_words}, {caller_words, 2}});
    tools::CppGenerator generator(context, "test");
    StaticFunctionLists statics(context.sections.size());
    std::ostringstream ignored;
    ::testing::internal::CaptureStdout();
    const bool translated = translate_function(generator, context, 0, ignored, statics, false);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(translated && generator.good());
    const std::string body = generator.body();
    return body.substr(body.rfind(tools::translated_function_attributes));
}

uint32_t callee_address(size_t caller_words) {
    return base + static_cast<uint32_t>(4 * caller_words);
}

struct ExchangeCase {
    const char* name;
    std::vector<uint32_t> words; // the callee follows them
    std::vector<Exchange> expected;
};

TEST(CppGeneratorContext, OnlyLiveRegistersAreStoredAndReloadedAtCallsAndReturns) {
    const ExchangeCase cases[] = {
        {"a call stores what the callee may read and what the caller still wants of what it may change, "
         "and reloads only that; the return stores the results and what else it changed since",
         {addiu(sp, sp, -24), sw(ra, 16, sp), addiu(t0, zero, 5), // dead at the call
          addiu(a0, t0, 1),                                       // an argument
          addiu(t1, zero, 7),                                     // read after the call, which may change it
          addiu(s0, zero, 3), // callee-saved: kept in its local across the call
          jal(callee_address(13)), nop, addu(v0, v0, t1), addu(v0, v0, s0), lw(ra, 16, sp), jr(ra),
          addiu(sp, sp, 24)},
         {{"call", {"r29", "r4", "r9", "r16"}, {"r2", "r9"}}, {"return", {"r2", "r29", "r31"}, {}}}},
        {"a function that calls nothing stores at its return only what a caller or its next callee may "
         "read, of what it changed",
         {addiu(t0, zero, 5), addiu(a0, t0, 1), addu(v0, a0, t0), jr(ra), nop},
         {{"return", {"r2", "r4"}, {}}}},
        {"a value kept in a register the callee may change across two calls reaches the context at the "
         "first, though only read after the second",
         {addiu(t8, zero, 9), jal(callee_address(7)), nop, jal(callee_address(7)), nop, jr(ra),
          addu(v0, t8, zero)},
         {{"call", {"r24"}, {}}, {"call", {}, {"r24"}}, {"return", {"r2"}, {}}}},
        {"a register changed before a loop is stored once on the way into it, not at its call every turn",
         {addiu(s0, zero, 3), addiu(s1, zero, 4), jal(callee_address(9)), nop, addiu(s1, s1, -1),
          bne(s1, zero, -4), nop, jr(ra), nop},
         {{"label", {"r16"}, {}}, {"call", {"r17"}, {}}, {"return", {"r17"}, {}}}},
        {"floating-point registers: an argument and the odd half of a pair are stored, a result reloaded",
         {mtc1(a0, 12), mtc1(a1, 15), jal(callee_address(6)), nop, jr(ra), mfc1(v0, 0)},
         {{"call", {"f12", "f14", "f15"}, {"f0"}}, {"return", {"r2"}, {}}}},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = translate_caller(c.words);
        const std::vector<Exchange> found = exchanges(text);
        ASSERT_EQ(found.size(), c.expected.size()) << text;
        for (size_t i = 0; i < found.size(); i++) {
            EXPECT_EQ(found[i].exit, c.expected[i].exit) << i;
            EXPECT_EQ(found[i].stored, c.expected[i].stored) << i << '\n' << text;
            EXPECT_EQ(found[i].reloaded, c.expected[i].reloaded) << i << '\n' << text;
        }
    }
}

// The width of each general register's local, and the registers checked at entry for the values the
// 32-bit locals stand for.
struct Locals {
    Names narrow, wide, checked;
};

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

constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x25);
}
constexpr uint32_t daddu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x2D);
}
constexpr uint32_t mult(uint32_t rs, uint32_t rt) {
    return muldiv(0x18, rs, rt);
}
constexpr uint32_t dmult(uint32_t rs, uint32_t rt) {
    return muldiv(0x1C, rs, rt);
}

TEST(CppGeneratorContext, RegistersThatOnlyHoldThirtyTwoBitValuesAreThirtyTwoBitLocals) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        Locals expected;
    };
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
         {or_(t0, a0, zero), addiu(t0, t0, -1), bne(t0, zero, -2), nop, jr(ra), addu(v0, t0, a1)},
         {{"r2", "r4", "r5", "r8"}, {}, {"r4", "r5"}}},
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
