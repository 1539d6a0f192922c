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

// The text of function 0, which calls function 1 (a bare return after it).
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
    return generator.body();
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

} // namespace
} // namespace N64Zorvek
