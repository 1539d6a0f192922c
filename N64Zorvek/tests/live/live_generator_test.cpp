// The live generator on small hand-assembled functions: hooks, events, calls through registers and
// get_function, imports and game symbols bound after generation, relocations read at run time,
// shims, and the failures that make an output bad.
#include "kavrin/testing/process_end.hpp"
#include "mips_words.hpp"
#include "n64zorvek/live/live_generator.hpp"
#include "n64zorvek/translated_code.hpp"
#include "zorvek/guest_memory.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace N64Zorvek {
namespace {

using namespace testing;

constexpr uint32_t base = 0x80100000;

// What the fake runtime functions saw.
struct Seen {
    std::vector<std::string> calls;
    zorvek_context* ctx = nullptr;
};
Seen seen;

std::string hex(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

void fake_run_hook(uint8_t*, zorvek_context* ctx, uint64_t slot) {
    seen.calls.push_back("hook " + std::to_string(slot) + " v0=" + std::to_string(ctx->r2));
}
void fake_syscall(uint8_t*, zorvek_context*, uint32_t vram) {
    seen.calls.push_back("syscall " + hex(vram));
}
void fake_trigger_event(uint8_t*, zorvek_context* ctx, uint32_t event) {
    seen.ctx = ctx;
    seen.calls.push_back("event " + std::to_string(event));
}
void native_returns_42(uint8_t*, zorvek_context* ctx) {
    seen.ctx = ctx;
    seen.calls.push_back("native");
    ctx->r2 = 42;
}
zorvek_func* fake_get_function(uint32_t vram) {
    seen.calls.push_back("get_function " + hex(vram));
    return &native_returns_42;
}

Reloc relocation(uint32_t address, uint8_t type, uint16_t section, uint32_t symbol_or_offset,
                 bool reference) {
    Reloc reloc;
    reloc.address = address;
    reloc.type = type;
    reloc.target_section = section;
    reloc.reference = reference;
    if (section >= first_special_section) {
        reloc.symbol_index = symbol_or_offset;
    } else {
        reloc.target_section_offset = symbol_or_offset;
    }
    return reloc;
}

// A function's words and the v0 and v1 it returns.
struct ProgramCase {
    const char* what;
    std::vector<uint32_t> words;
    uint64_t v0;
    uint64_t v1;
};

class LiveGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = {};
        zorvek::init_context(ctx);
        ctx.r29 = zorvek::sign_extend_address(0x80700000);
        inputs.run_hook = &fake_run_hook;
        inputs.syscall_handler = &fake_syscall;
        inputs.trigger_event = &fake_trigger_event;
        inputs.get_function = &fake_get_function;
    }

    // Translates every function of the context; the output's goodness is left to the test.
    LiveGeneratorOutput translate(const TranslationContext& context) {
        LiveGenerator generator(context.functions.size(), inputs);
        for (size_t i = 0; i < context.functions.size(); i++) {
            EXPECT_TRUE(translate_function_live(generator, context, i)) << i;
        }
        return generator.finish();
    }

    // One function of the first `code_words` words, followed by its jump table, whose index the
    // test keeps in range.
    LiveGeneratorOutput translate_with_table(const std::vector<uint32_t>& words, size_t code_words) {
        inputs.switch_error = [](const char*, uint32_t, uint32_t) {
            FAIL() << "the jump table index is in range";
        };
        return translate(make_context(base, words, {{0, code_words}}));
    }

    void run(const LiveGeneratorOutput& output, size_t index = 0) {
        ASSERT_TRUE(output.good);
        output.functions.at(index)(memory.rdram(), &ctx);
    }

    zorvek::GuestMemory memory;
    zorvek_context ctx;
    LiveGeneratorInputs inputs;
};

TEST_F(LiveGeneratorTest, HooksRunAtEntryAndBeforeEveryReturn) {
    // f0 returns through jr ra; f1 returns after its syscall; f2 has no hooks.
    const std::vector<uint32_t> words = {addiu(v0, zero, 1), jr(ra), nop, addiu(v0, zero, 7), syscall, nop,
                                         addiu(v0, zero, 3), jr(ra), nop};
    TranslationContext context = make_context(base, words, {{0, 3}, {3, 3}, {6, 3}});
    inputs.entry_func_hooks = {{0, 3}, {1, 5}};
    inputs.return_func_hooks = {{0, 4}, {1, 6}};
    LiveGeneratorOutput output = translate(context);
    struct Case {
        size_t function;
        std::vector<std::string> calls;
    };
    for (const Case& c : {Case{0, {"hook 3 v0=0", "hook 4 v0=1"}},
                          Case{1, {"hook 5 v0=0", "syscall 80100010", "hook 6 v0=7"}}, Case{2, {}}}) {
        seen = {};
        ctx.r2 = 0;
        run(output, c.function);
        EXPECT_EQ(seen.calls, c.calls) << c.function;
    }
    EXPECT_EQ(ctx.r2, 3u);
}

TEST_F(LiveGeneratorTest, EventsAddTheBaseIndexAndPassTheContext) {
    TranslationContext context = make_context(base, {jal(0), nop, jr(ra), nop}, {{0, 4}});
    context.sections[0].relocs.push_back(relocation(base, reloc_mips_26, event_section, 2, true));
    inputs.base_event_index = 10;
    LiveGeneratorOutput output = translate(context);
    run(output);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"event 12"}));
    EXPECT_EQ(seen.ctx, &ctx);
}

TEST_F(LiveGeneratorTest, CallsThroughARegisterAndByAddressUseGetFunction) {
    // jalr t0 with t0 = 0x80123450 (sign-extended, only the low word names the function), then a
    // jal that the context wants looked up at run time.
    const std::vector<uint32_t> words = {jalr(ra, t0), nop, jal(0x80001230), nop, jr(ra), nop};
    TranslationContext context = make_context(base, words, {{0, 6}});
    context.lookup_all_jals = true;
    LiveGeneratorOutput output = translate(context);
    ctx.r8 = 0xFFFFFFFF80123450ull;
    ctx.r31 = 0xFFFFFFFF80000040ull;
    run(output);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"get_function 80123450", "native",
                                                    "get_function 80001230", "native"}));
    EXPECT_EQ(seen.ctx, &ctx);
    EXPECT_EQ(ctx.r2, 42u);
}

TEST_F(LiveGeneratorTest, RecursionThroughJalCallsItsOwnEntry) {
    // v0 = count of calls until a0 reaches 0, keeping ra on the guest stack.
    const std::vector<uint32_t> words = {beq(a0, zero, 8),
                                         nop,
                                         addiu(sp, sp, -8),
                                         sw(ra, 0, sp),
                                         addiu(a0, a0, -1),
                                         jal(base),
                                         addiu(v0, v0, 1),
                                         lw(ra, 0, sp),
                                         addiu(sp, sp, 8),
                                         jr(ra),
                                         nop};
    LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
    ctx.r4 = 5;
    run(output);
    EXPECT_EQ(ctx.r2, 5u);
    EXPECT_EQ(ctx.r29, zorvek::sign_extend_address(0x80700000));
}

TEST_F(LiveGeneratorTest, ImportsAndGameSymbolsAreBoundAfterGeneration) {
    // Two calls to import 5 and one to the game function at offset 0x120 of game section 3.
    const std::vector<uint32_t> words = {jal(0), nop, jal(0), nop, jal(0), nop, jr(ra), nop};
    TranslationContext context = make_context(base, words, {{0, words.size()}});
    context.reference_sections.resize(4);
    context.sections[0].relocs = {relocation(base, reloc_mips_26, import_section, 5, true),
                                  relocation(base + 8, reloc_mips_26, import_section, 5, true),
                                  relocation(base + 16, reloc_mips_26, 3, 0x120, true)};
    LiveGeneratorOutput output = translate(context);
    ASSERT_TRUE(output.good);
    EXPECT_EQ(output.import_sites.count(5), 2u);
    ASSERT_EQ(output.num_reference_symbols(), 1u);
    const uint64_t key = output.get_reference_symbol(0);
    EXPECT_EQ(key & 0xFFFF, 3u);
    EXPECT_EQ(key >> 32, 0x120u);

    // Unbound, the first call names the import and ends the process.
    {
        kavrin::testing::CatchProcessEnd catcher;
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(run(output), kavrin::testing::ProcessEnded);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("import 5"), std::string::npos);
    }
    output.set_import_target(5, &native_returns_42);
    {
        kavrin::testing::CatchProcessEnd catcher;
        ::testing::internal::CaptureStdout();
        seen = {};
        EXPECT_THROW(run(output), kavrin::testing::ProcessEnded);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("offset 0x00000120 of game section 3"),
                  std::string::npos);
        EXPECT_EQ(seen.calls, (std::vector<std::string>{"native", "native"}));
    }
    output.set_reference_symbol_target(0, &native_returns_42);
    seen = {};
    run(output);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"native", "native", "native"}));
}

TEST_F(LiveGeneratorTest, RelocatedAddressesAreReadFromTheSectionTablesWhenTheCodeRuns) {
    // lui t0, %hi(sym); addiu v0, t0, %lo(sym); lw v1, %lo(sym)(t0), with sym at 0x8234 in section 0.
    const std::vector<uint32_t> words = {lui(t0, 0), addiu(v0, t0, 0), jr(ra), lw(3, 0, t0)};
    TranslationContext context = make_context(base, words, {{0, words.size()}});
    context.sections[0].relocatable = true;
    context.sections[0].relocs = {relocation(base, reloc_mips_hi16, 0, 0x8234, false),
                                  relocation(base + 4, reloc_mips_lo16, 0, 0x8234, false),
                                  relocation(base + 12, reloc_mips_lo16, 0, 0x8234, false)};
    std::vector<uint32_t> local_addresses = {0x80400000};
    inputs.local_section_addresses = local_addresses;
    LiveGeneratorOutput output = translate(context);
    for (uint32_t section_address : {0x80400000u, 0x80500010u}) {
        local_addresses[0] = section_address;
        const uint32_t symbol = section_address + 0x8234;
        zorvek::store_u32(memory.rdram(), zorvek::sign_extend_address(symbol), symbol ^ 0xFFFF);
        run(output);
        EXPECT_EQ(ctx.r2, zorvek::sign_extend_address(symbol));
        EXPECT_EQ(ctx.r3, zorvek::sign_extend(symbol ^ 0xFFFF));
    }

    // A section with no entry in the table cannot be translated.
    inputs.local_section_addresses = {};
    LiveGenerator generator(1, inputs);
    EXPECT_FALSE(translate_function_live(generator, context, 0));
    EXPECT_FALSE(generator.finish().good);
}

TEST_F(LiveGeneratorTest, FailuresMakeTheOutputBad) {
    struct Case {
        const char* what;
        void (*emit)(LiveGenerator&, const TranslationContext&);
    };
    static const TranslationContext context;
    const Case cases[] = {{"a goto to a label never placed",
                           [](LiveGenerator& g, const TranslationContext&) {
                               g.emit_function_start("f", 0);
                               g.emit_goto(LabelId::branch(0x80100010));
                               g.emit_function_end();
                           }},
                          {"a call to a function never started",
                           [](LiveGenerator& g, const TranslationContext& c) {
                               g.emit_function_start("f", 0);
                               g.emit_function_call(c, 1);
                               g.emit_return(c, 0);
                               g.emit_function_end();
                           }},
                          {"a branch close without a condition",
                           [](LiveGenerator& g, const TranslationContext& c) {
                               g.emit_function_start("f", 0);
                               g.emit_branch_close();
                               g.emit_return(c, 0);
                               g.emit_function_end();
                           }},
                          {"a call to a static function",
                           [](LiveGenerator& g, const TranslationContext& c) {
                               g.emit_function_start("f", 0);
                               g.emit_named_function_call("static_0_80100010");
                               g.emit_return(c, 0);
                               g.emit_function_end();
                           }},
                          {"a function index out of range",
                           [](LiveGenerator& g, const TranslationContext& c) {
                               g.emit_function_start("f", 7);
                               g.emit_return(c, 7);
                               g.emit_function_end();
                           }},
                          {"a function started twice", [](LiveGenerator& g, const TranslationContext& c) {
                               g.emit_function_start("f", 0);
                               g.emit_return(c, 0);
                               g.emit_function_end();
                               g.emit_function_start("f", 0);
                               g.emit_return(c, 0);
                               g.emit_function_end();
                           }}};
    for (const Case& c : cases) {
        LiveGenerator generator(2, inputs);
        c.emit(generator, context);
        LiveGeneratorOutput output = generator.finish();
        EXPECT_FALSE(output.good) << c.what;
        EXPECT_EQ(output.code, nullptr) << c.what;
    }
}

// The permissions of the mapping that holds `address`, as /proc/self/maps shows them ("r-xp").
std::string permissions_at(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, perms) == 3 && target >= start &&
            target < end) {
            return perms;
        }
    }
    return "";
}

TEST_F(LiveGeneratorTest, CodeIsNeverWritableAndCallTargetsNeverExecutable) {
    TranslationContext context = make_context(base, {jal(0), nop, jr(ra), nop}, {{0, 4}});
    context.sections[0].relocs.push_back(relocation(base, reloc_mips_26, import_section, 0, true));
    LiveGeneratorOutput output = translate(context);
    ASSERT_TRUE(output.good);
    EXPECT_EQ(permissions_at(reinterpret_cast<void*>(output.functions[0])), "r-xp");
    uint64_t* slot = output.import_sites.find(0)->second;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 8, 0u);
    EXPECT_EQ(permissions_at(slot), "rw-p");
}

// Freed code memory serves the next translation: it must hold the new code alone and keep code and
// call targets apart as a fresh mapping does.
TEST_F(LiveGeneratorTest, CodeMemoryFreedAndTakenAgainHoldsOnlyTheNewCode) {
    std::vector<void*> code;
    for (int16_t value : {5, 6, 7}) {
        TranslationContext context =
            make_context(base, {jal(0), addiu(v1, zero, value), jr(ra), nop}, {{0, 4}});
        context.sections[0].relocs.push_back(relocation(base, reloc_mips_26, import_section, 0, true));
        LiveGeneratorOutput output = translate(context);
        ASSERT_TRUE(output.good);
        EXPECT_EQ(permissions_at(reinterpret_cast<void*>(output.functions[0])), "r-xp") << value;
        EXPECT_EQ(permissions_at(output.import_sites.find(0)->second), "rw-p") << value;
        output.set_import_target(0, &native_returns_42);
        run(output);
        EXPECT_EQ(ctx.r3, static_cast<uint64_t>(value));
        EXPECT_EQ(ctx.r2, 42u);
        code.push_back(output.code);
    }
    // The same program freed each time: the last two translations share one mapping.
    EXPECT_EQ(code[1], code[2]);
}

// Guest registers live in host registers between the points where code outside the function can
// see the context; these tests check each such point and every way control reaches a label.

// A native that sees a0 and a1 as the caller left them, and changes v0 and a0.
uint64_t native_saw_a0 = 0;
uint64_t native_saw_a1 = 0;
void native_multiplies(uint8_t*, zorvek_context* ctx) {
    native_saw_a0 = ctx->r4;
    native_saw_a1 = ctx->r5;
    ctx->r2 = ctx->r4 * ctx->r5;
    ctx->r4 = 99;
}
zorvek_func* get_native_multiplies(uint32_t) {
    return &native_multiplies;
}
void native_throws(uint8_t*, zorvek_context* ctx) {
    native_saw_a0 = ctx->r4;
    throw std::runtime_error("from a native");
}
zorvek_func* get_native_throws(uint32_t) {
    return &native_throws;
}

TEST_F(LiveGeneratorTest, CallsSeeTheRegistersWrittenBeforeThemAndTheirChangesAfterwards) {
    // a1 is last written in the call's delay slot; a0 is changed by the callee and read after it.
    const std::vector<uint32_t> words = {
        addiu(a0, zero, 11), addiu(a1, a0, 5), jalr(ra, t0), addiu(a1, a1, 1), addu(v0, v0, a0), jr(ra), nop};
    inputs.get_function = &get_native_multiplies;
    LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
    run(output);
    EXPECT_EQ(native_saw_a0, 11u);
    EXPECT_EQ(native_saw_a1, 17u);
    EXPECT_EQ(ctx.r2, 11u * 17u + 99u);
    EXPECT_EQ(ctx.r4, 99u);
    EXPECT_EQ(ctx.r5, 17u);
}

TEST_F(LiveGeneratorTest, ADirectCallPassesTheArgumentsAndStackPointerHoweverTheCallerHoldsThem) {
    // The callee returns v0 = a0 ^ a1 ^ a2 and v1 = sp + a3, all 64 bits, reading them straight
    // away or a1 only after a branch; a1 starts as a value whose low word is a guest address but
    // which is no sign-extended word.
    constexpr uint32_t daddu = 0x2D, or_ = 0x25, xor_funct = 0x26;
    constexpr uint64_t a1_value = 0x0000000180200000, a2_value = 0x2222, a3_value = 0x3300;
    const uint64_t sp_value = ctx.r29;
    const uint32_t v1_is_sp_plus_a3 = r_type(sp, a3, v1, 0, daddu);
    const std::vector<std::vector<uint32_t>> callees = {
        {r_type(a0, a1, v0, 0, xor_funct), r_type(v0, a2, v0, 0, xor_funct), v1_is_sp_plus_a3, jr(ra), nop},
        {r_type(a0, a2, v0, 0, xor_funct), beq(zero, zero, 1), v1_is_sp_plus_a3, nop,
         r_type(v0, a1, v0, 0, xor_funct), jr(ra), nop},
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> before; // then jal callee, nop, jr ra, nop
        uint64_t a0, a1, sp;
    };
    const Case cases[] = {
        {"as they came", {}, 0x1111, a1_value, sp_value},
        {"written before", {addiu(a0, zero, 7), addiu(a1, zero, -3)}, 7, static_cast<uint64_t>(-3), sp_value},
        {"exchanged",
         {r_type(a0, zero, t0, 0, or_), r_type(a1, zero, a0, 0, or_), r_type(t0, zero, a1, 0, or_)},
         a1_value,
         0x1111,
         sp_value},
        {"cached in each other's registers after a call",
         {jal(base + 4 * 8), nop, addiu(a1, a1, 1), addiu(a0, a0, 1)},
         0x1112,
         0xFFFFFFFF80200001,
         sp_value},
        {"a1 an address base", {lw(t1, 0, a1), addiu(sp, sp, -16)}, 0x1111, a1_value, sp_value - 16},
    };
    for (const std::vector<uint32_t>& callee : callees) {
        for (const Case& c : cases) {
            std::vector<uint32_t> words = c.before;
            words.insert(words.end(), {jal(base + 4 * 8), nop, jr(ra), nop});
            words.resize(8, nop); // the callee at base + 4 * 8
            words.insert(words.end(), callee.begin(), callee.end());
            LiveGeneratorOutput output = translate(make_context(base, words, {{0, 8}, {8, callee.size()}}));
            ctx.r4 = 0x1111;
            ctx.r5 = a1_value;
            ctx.r6 = a2_value;
            ctx.r7 = a3_value;
            ctx.r29 = sp_value;
            run(output);
            EXPECT_EQ(ctx.r2, c.a0 ^ c.a1 ^ a2_value) << c.what << ", callee " << callee.size();
            EXPECT_EQ(ctx.r3, c.sp + a3_value) << c.what << ", callee " << callee.size();
        }
    }
}

TEST_F(LiveGeneratorTest, ADirectCallInALoopSeesTheResultHoweverTheCalleeLeavesIt) {
    // The caller sets v0 = 5 and calls the callee three times in a loop, s0 counting down from 3 to
    // 0 in the call's delay slot, adding each v0 to s2.
    const std::vector<uint32_t> caller = {addiu(v0, zero, 5),
                                          addiu(s0, zero, 3),
                                          addiu(s2, zero, 0),
                                          jal(base + 4 * 12),
                                          addiu(s0, s0, -1),
                                          addu(s2, s2, v0),
                                          bne(s0, zero, -4),
                                          nop,
                                          jr(ra),
                                          nop};
    const uint32_t inner = base + 4 * 28; // writes no v0
    // Six registers written first take the free cache registers v0 would otherwise be given.
    const std::vector<uint32_t> six = {addiu(t0, zero, 1), addiu(t1, zero, 2), addiu(t2, zero, 3),
                                       addiu(t3, zero, 4), addiu(t4, zero, 5), addiu(t5, zero, 6)};
    auto after_six = [&](std::vector<uint32_t> rest) {
        std::vector<uint32_t> words = six;
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> callee;
        uint64_t s2, v0;
    };
    const Case cases[] = {
        {"adds 1 to v0", {addiu(v0, v0, 1), jr(ra), nop}, 6 + 7 + 8, 8},
        {"writes no v0", {addiu(v1, zero, 1), jr(ra), nop}, 3 * 5, 5},
        {"writes no v0 but six other registers", after_six({jr(ra), nop}), 3 * 5, 5},
        {"adds 1 to v0 after writing six other registers", after_six({addiu(v0, v0, 1), jr(ra), nop}),
         6 + 7 + 8, 8},
        {"adds 10 to v0 when s0 is 0",
         {bne(s0, zero, 2), nop, addiu(v0, v0, 10), jr(ra), nop},
         5 + 5 + 15,
         15},
        {"adds 1 to v0 and calls a function that writes none",
         {addiu(v0, v0, 1), jal(inner), nop, jr(ra), nop},
         6 + 7 + 8,
         8},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = caller;
        words.resize(12, nop);
        words.insert(words.end(), c.callee.begin(), c.callee.end());
        words.resize(28, nop);
        const std::vector<uint32_t> inner_words = after_six({jr(ra), nop});
        words.insert(words.end(), inner_words.begin(), inner_words.end());
        LiveGeneratorOutput output =
            translate(make_context(base, words, {{0, caller.size()}, {12, c.callee.size()}, {28, 8}}));
        run(output);
        EXPECT_EQ(ctx.r18, c.s2) << c.what;
        EXPECT_EQ(ctx.r2, c.v0) << c.what;
    }
}

TEST_F(LiveGeneratorTest, ADirectCallGetsBackTheStackPointerTheCalleeLeaves) {
    // The caller copies sp to v1 right after the call; the callee names sp in its first straight
    // run or only after a branch, and leaves it as it came or 8 lower, cached or not.
    constexpr uint32_t daddu = 0x2D;
    const uint64_t sp_value = ctx.r29;
    struct Case {
        const char* what;
        std::vector<uint32_t> callee;
        uint64_t a0, sp;
    };
    // 8 lower, then more registers written than the cache holds, which push sp out of it.
    std::vector<uint32_t> pushed_out = {addiu(sp, sp, -8)};
    for (uint32_t reg : {t0, t1, t2, t3, t4, t5, t6, t7, t8, s0, s1, s2}) {
        pushed_out.push_back(addiu(reg, zero, 1));
    }
    pushed_out.insert(pushed_out.end(), {jr(ra), nop});
    const Case cases[] = {
        {"a frame", {addiu(sp, sp, -16), sw(ra, 0, sp), addiu(sp, sp, 16), jr(ra), nop}, 0, sp_value},
        {"8 lower, no longer cached", pushed_out, 0, sp_value - 8},
        {"8 lower", {addiu(sp, sp, -8), jr(ra), nop}, 0, sp_value - 8},
        {"8 lower after a branch taken",
         {bne(a0, zero, 2), nop, addiu(sp, sp, -8), jr(ra), nop},
         1,
         sp_value},
        {"8 lower after a branch not taken",
         {bne(a0, zero, 2), nop, addiu(sp, sp, -8), jr(ra), nop},
         0,
         sp_value - 8},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = {jal(base + 4 * 8), nop, r_type(sp, zero, v1, 0, daddu), jr(ra), nop};
        words.resize(8, nop);
        words.insert(words.end(), c.callee.begin(), c.callee.end());
        LiveGeneratorOutput output = translate(make_context(base, words, {{0, 5}, {8, c.callee.size()}}));
        ctx.r4 = c.a0;
        ctx.r29 = sp_value;
        run(output);
        EXPECT_EQ(ctx.r3, c.sp) << c.what;
        EXPECT_EQ(ctx.r29, c.sp) << c.what;
    }
}

// rsp modulo 16 at the entries of record_stack_alignment, or-ed: 8 where every call to it was made
// with rsp 16-byte aligned, as the host ABI wants.
extern "C" {
uint64_t stack_alignment_at_entry = 0;
void record_stack_alignment(uint8_t*, zorvek_context*, uint32_t);
}
asm(R"(
    .text
    .globl record_stack_alignment
    .type record_stack_alignment, @function
record_stack_alignment:
    mov %rsp, %rax
    and $15, %eax
    or %rax, stack_alignment_at_entry(%rip)
    ret
    .size record_stack_alignment, .-record_stack_alignment
)");

TEST_F(LiveGeneratorTest, CallsOutOfGeneratedCodeFindTheStackAlignedWhereverBodiesSkipPadding) {
    // The syscall (record_stack_alignment) is made at the end of chains of direct calls between
    // functions translated before or after their callers, some of which make no call out and need
    // no alignment for themselves (the leaf, whose HI and LO take frame slots).
    inputs.syscall_handler = &record_stack_alignment;
    const uint32_t f1 = base + 4 * 8, f2 = base + 4 * 16;
    const std::vector<uint32_t> leaf = {muldiv(0x18, a0, a0), mflo(v0), jr(ra), nop};
    const std::vector<uint32_t> calls_out = {syscall, jr(ra), nop};
    // Counts a0 down to 0 through its own calls, running `bottom` at every level on the way back.
    auto recursive = [](uint32_t self, std::vector<uint32_t> bottom) {
        std::vector<uint32_t> words = {beq(a0, zero, 3), nop, jal(self), addiu(a0, a0, -1)};
        words.insert(words.end(), bottom.begin(), bottom.end());
        words.insert(words.end(), {jr(ra), nop});
        return words;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<uint32_t>> functions; // at base, f1 and f2
        size_t run;
    };
    const Case cases[] = {
        {"below a function translated after its caller", {{jal(f1), nop, jr(ra), nop}, calls_out}, 0},
        {"below a function translated before its caller", {calls_out, {jal(base), nop, jr(ra), nop}}, 1},
        {"in a recursive function", {recursive(base, {syscall})}, 0},
        {"below a recursive function",
         {{jal(f2), nop, jr(ra), nop}, calls_out, recursive(f2, {jal(f1), nop})},
         0},
        {"after a call to a leaf translated before", {leaf, {jal(base), nop, syscall, jr(ra), nop}}, 1},
        {"below a caller of a leaf translated before",
         {leaf, {jal(base), nop, jal(f2), nop, jr(ra), nop}, calls_out},
         1},
        {"below a function that calls a leaf as well",
         {leaf, calls_out, {jal(base), nop, jal(f1), nop, jr(ra), nop}},
         2},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words;
        std::vector<std::pair<size_t, size_t>> functions;
        for (const std::vector<uint32_t>& function : c.functions) {
            words.resize(8 * functions.size(), nop);
            functions.emplace_back(words.size(), function.size());
            words.insert(words.end(), function.begin(), function.end());
        }
        LiveGeneratorOutput output = translate(make_context(base, words, functions));
        stack_alignment_at_entry = 0;
        ctx.r4 = 3;
        run(output, c.run);
        EXPECT_EQ(stack_alignment_at_entry, 8u) << c.what;
    }
}

TEST_F(LiveGeneratorTest, AnExceptionFromACalleeLeavesTheContextExact) {
    // v0 and a0 are only in host registers until the call; the exception unwinds through the
    // generated frame.
    const std::vector<uint32_t> words = {addiu(v0, zero, 7), addiu(a0, v0, 1), jalr(ra, t0), nop,
                                         addiu(v0, zero, 9), jr(ra),           nop};
    inputs.get_function = &get_native_throws;
    LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
    ASSERT_TRUE(output.good);
    EXPECT_THROW(output.functions[0](memory.rdram(), &ctx), std::runtime_error);
    EXPECT_EQ(native_saw_a0, 8u);
    EXPECT_EQ(ctx.r2, 7u);
    EXPECT_EQ(ctx.r4, 8u);
}

// Calls call(argument) with marks in rbx, rbp and r12-r15; returns a bit for each of them (in
// that order) that did not hold its mark afterwards.
extern "C" uint64_t call_with_marked_registers(void (*call)(void*), void* argument);
asm(R"(
    .text
    .globl call_with_marked_registers
    .type call_with_marked_registers, @function
call_with_marked_registers:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    sub $8, %rsp
    mov %rdi, %rax
    mov %rsi, %rdi
    movabs $0x1111111111111111, %rbx
    movabs $0x2222222222222222, %rbp
    movabs $0x3333333333333333, %r12
    movabs $0x4444444444444444, %r13
    movabs $0x5555555555555555, %r14
    movabs $0x6666666666666666, %r15
    call *%rax
    xor %eax, %eax
    .macro check_mark register, mark, bit
    movabs $\mark, %rcx
    cmp %rcx, \register
    je 1f
    or $\bit, %eax
1:
    .endm
    check_mark %rbx, 0x1111111111111111, 1
    check_mark %rbp, 0x2222222222222222, 2
    check_mark %r12, 0x3333333333333333, 4
    check_mark %r13, 0x4444444444444444, 8
    check_mark %r14, 0x5555555555555555, 16
    check_mark %r15, 0x6666666666666666, 32
    .purgem check_mark
    add $8, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
    .size call_with_marked_registers, .-call_with_marked_registers
)");

struct CatchingCall {
    zorvek_func* function;
    uint8_t* rdram;
    zorvek_context* ctx;
    bool caught = false;
};
void call_catching(void* argument) {
    auto* call = static_cast<CatchingCall*>(argument);
    try {
        call->function(call->rdram, call->ctx);
    } catch (const std::runtime_error&) {
        call->caught = true;
    }
}

TEST_F(LiveGeneratorTest, AnExceptionThroughGeneratedFramesRestoresTheRegistersTheySaved) {
    // f0 fills every cache register, so its body saves the callee-saved ones, and calls f1, which
    // uses a few and calls a native that throws. The catcher between the marks and the thunk uses
    // few registers itself, so the marks it gets back are the ones the unwinder restored.
    std::vector<uint32_t> words;
    for (uint32_t reg : {t0, t1, t2, t3, t4, t5, t6, t7, s0, s1, s2}) {
        words.push_back(addiu(reg, zero, static_cast<int32_t>(reg)));
    }
    const size_t f0_size = words.size() + 4;
    words.insert(words.end(), {jal(base + 4 * static_cast<uint32_t>(f0_size)), nop, jr(ra), nop});
    words.insert(words.end(), {addiu(s3, zero, 3), addiu(s4, s3, 1), jalr(ra, t0), nop, jr(ra), nop});
    inputs.get_function = &get_native_throws;
    LiveGeneratorOutput output =
        translate(make_context(base, words, {{0, f0_size}, {f0_size, words.size() - f0_size}}));
    ASSERT_TRUE(output.good);
    CatchingCall call{output.functions[0], memory.rdram(), &ctx};
    EXPECT_EQ(call_with_marked_registers(&call_catching, &call), 0u);
    EXPECT_TRUE(call.caught);
    EXPECT_EQ(ctx.r18, s2);
    EXPECT_EQ(ctx.r20, 4u);
}

TEST_F(LiveGeneratorTest, BranchesLoopsAndJoinsKeepRegisterValues) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t a0;
        uint64_t v0;
        uint64_t v1;
    };
    // Two paths into one label, each leaving v0 in a host register.
    const std::vector<uint32_t> join = {
        beq(a0, zero, 2), addiu(v0, zero, 1), addiu(v0, v0, 10), addiu(v1, v0, 5), jr(ra), nop};
    // v0 += t0 for t0 = 10..1 with 100 more in every delay slot; then a likely branch that is not
    // taken, whose delay slot must not run.
    const std::vector<uint32_t> loop = {
        addiu(v0, zero, 0), addiu(t0, zero, 10), addu(v0, v0, t0),    addiu(t0, t0, -1), bne(t0, zero, -3),
        addiu(v0, v0, 100), beql(v0, zero, 2),   addiu(v0, v0, 1000), addiu(v0, v0, 1),  jr(ra),
        addiu(v1, t0, 0)};
    // Seven registers in a loop: t5 takes the host register that v0 had at the loop head, so the
    // backward branch must bring v0 back there. v0 = 6 + 5 + ... + 1, v1 = t5 = 6.
    const std::vector<uint32_t> crowded = {addiu(a0, zero, 6),
                                           addu(v0, v0, a0),
                                           addiu(t1, t1, 1),
                                           addiu(t2, t2, 1),
                                           addiu(t3, t3, 1),
                                           addiu(t4, t4, 1),
                                           addiu(t5, t5, 1),
                                           addiu(a0, a0, -1),
                                           bne(a0, zero, -8),
                                           nop,
                                           jr(ra),
                                           addiu(v1, t5, 0)};
    // v1 is written before it is read on every round (v1 = 2 * t0, t0 = 5..1), and v0 sums it in
    // the delay slot: v0 = 30, and the last v1, 2, must reach the context.
    const std::vector<uint32_t> written_first = {addiu(t0, zero, 5),
                                                 addu(v1, t0, t0),
                                                 addiu(t0, t0, -1),
                                                 bne(t0, zero, -3),
                                                 addu(v0, v0, v1),
                                                 jr(ra),
                                                 nop};
    // v1 is written first in every round (from t0 = 3, 2, 1), so its value from before never counts;
    // the last is read whole: a0 + 1 = 0xFFFFFFFF80000000 as a 32-bit sum, 1 << 32 as a 64-bit shift.
    constexpr uint32_t daddu = 0x2D, dsll32 = 0x3C;
    auto overwritten_first = [](uint32_t write) {
        return std::vector<uint32_t>{addiu(t0, zero, 3),
                                     write,
                                     addiu(t0, t0, -1),
                                     bne(t0, zero, -3),
                                     nop,
                                     r_type(v1, zero, v0, 0, daddu),
                                     jr(ra),
                                     nop};
    };
    const Case cases[] = {
        {"loop overwriting a register first with a 32-bit sum", overwritten_first(addu(v1, a0, t0)),
         0x7FFFFFFF, 0xFFFFFFFF80000000, 0xFFFFFFFF80000000},
        {"loop overwriting a register first with a 64-bit shift",
         overwritten_first(r_type(0, t0, v1, 0, dsll32)), 0, uint64_t{1} << 32, uint64_t{1} << 32},
        {"join, branch taken", join, 0, 1, 6},
        {"loop with a register written before it is read", written_first, 0, 30, 2},
        {"join, branch not taken", join, 1, 11, 16},
        {"loop", loop, 0, 55 + 1000 + 1, 0},
        {"crowded loop", crowded, 0, 21, 6},
    };
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        zorvek::init_context(ctx);
        ctx.r4 = c.a0;
        run(output);
        EXPECT_EQ(ctx.r2, c.v0) << c.what;
        EXPECT_EQ(ctx.r3, c.v1) << c.what;
    }
}

TEST_F(LiveGeneratorTest, TheResultOfA32BitAdditionIsSignExtendedWhereverAll64BitsAreRead) {
    // t0 = 0x7FFFFFFF + 1 = 0xFFFFFFFF80000000 and t1 = t0 << 1 (= 0) are kept as their low words
    // until a use needs the whole value; a use that got the low word alone would see
    // 0x0000000080000000.
    constexpr uint32_t daddu = 0x2D, sltu = 0x2B, and_ = 0x24, dsra32 = 0x3F, dmultu = 0x1D;
    constexpr uint32_t sd_opcode = 0x3F, ld_opcode = 0x37;
    const uint32_t make_t0 = addiu(t0, a0, 1);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t v0;
    };
    const Case cases[] = {
        {"returned in the context", {addiu(v0, a0, 1), jr(ra), nop}, 0xFFFFFFFF80000000},
        {"64-bit addition", {make_t0, r_type(t0, zero, v0, 0, daddu), jr(ra), nop}, 0xFFFFFFFF80000000},
        {"64-bit shift", {make_t0, r_type(0, t0, v0, 0, dsra32), jr(ra), nop}, ~uint64_t{0}},
        {"64-bit comparison", {make_t0, r_type(a1, t0, v0, 0, sltu), jr(ra), nop}, 1},
        {"bitwise and", {make_t0, r_type(t0, a2, v0, 0, and_), jr(ra), nop}, 0xFFFFFFFF80000000},
        {"doubleword store",
         {make_t0, i_type(sd_opcode, sp, t0, 0), i_type(ld_opcode, sp, v0, 0), jr(ra), nop},
         0xFFFFFFFF80000000},
        {"64-bit multiply", {make_t0, muldiv(dmultu, t0, a3), mflo(v0), jr(ra), nop}, 0xFFFFFFFF80000000},
        {"across a label",
         {make_t0, beq(zero, zero, 1), nop, r_type(t0, zero, v0, 0, daddu), jr(ra), nop},
         0xFFFFFFFF80000000},
        {"a small shift of it, compared",
         {make_t0, sll(t1, t0, 1), r_type(a1, t1, v0, 0, sltu), jr(ra), nop},
         0},
        {"a store of its low word", {make_t0, sw(t0, 0, sp), lw(v0, 0, sp), jr(ra), nop}, 0xFFFFFFFF80000000},
    };
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        ctx.r4 = 0x7FFFFFFF;
        ctx.r5 = 0x80000000; // not sign-extended: below t0 as 64-bit unsigned values
        ctx.r6 = ~uint64_t{0};
        ctx.r7 = 1;
        run(output);
        EXPECT_EQ(ctx.r2, c.v0) << c.what;
    }
}

TEST_F(LiveGeneratorTest, ARegisterThatIsNoSignExtendedWordAddressesMemoryByItsLowWordAndKeepsItsValue) {
    // a0's low word is a guest address and its upper half is not the sign extension of it: memory
    // is addressed by the low word, and every later read of all 64 bits sees the value itself.
    constexpr uint32_t daddu = 0x2D, sd_opcode = 0x3F, ld_opcode = 0x37;
    constexpr uint64_t value = 0x0000000180200000;
    constexpr uint32_t address = 0x80200000;
    const uint32_t whole_into_v1 = r_type(a0, zero, v1, 0, daddu);
    const uint32_t copy_word = lw(v0, 4, a0); // then stored at address + 8
    struct Case {
        const char* what;
        uint64_t v1;
        uint32_t word_at_8;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"read whole after loads", value, 0x1234, {copy_word, sw(v0, 8, a0), whole_into_v1, jr(ra), nop}},
        {"stored whole to what it addresses",
         value,
         0,
         {copy_word, i_type(sd_opcode, a0, a0, 0), i_type(ld_opcode, a0, v1, 0), jr(ra), nop}},
        {"stored as a word to what it addresses",
         0xFFFFFFFF80200000,
         0,
         {sw(a0, 0, a0), lw(v1, 0, a0), jr(ra), nop}},
        {"read whole across a label",
         value,
         0x1234,
         {copy_word, beq(zero, zero, 1), sw(v0, 8, a0), whole_into_v1, jr(ra), nop}},
        {"read whole, then a base again",
         value,
         address + 1,
         {addiu(t0, a0, 1), whole_into_v1, sw(t0, 8, a0), jr(ra), nop}},
        {"written whole before it addresses memory",
         value,
         0x1234,
         {r_type(a0, zero, a0, 0, daddu), copy_word, sw(v0, 8, a0), whole_into_v1, jr(ra), nop}},
    };
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        zorvek::store_u32(memory.rdram(), zorvek::sign_extend_address(address + 4), 0x1234);
        zorvek::store_u32(memory.rdram(), zorvek::sign_extend_address(address + 8), 0);
        ctx.r4 = value;
        run(output);
        EXPECT_EQ(ctx.r3, c.v1) << c.what;
        EXPECT_EQ(ctx.r4, value) << c.what;
        EXPECT_EQ(zorvek::load_u32(memory.rdram(), zorvek::sign_extend_address(address + 8)), c.word_at_8)
            << c.what;
    }
}

TEST_F(LiveGeneratorTest, ALoopThatWritesAWholeValueIntoARegisterComparesItWhole) {
    // t0 holds the sign-extended word 1 at the loop head; the loop makes it 1 << 32 (low word 0),
    // then 0, and counts its rounds in v0 until t0 is 0: two rounds. Comparing the low words of
    // the value the loop wrote would stop after one.
    constexpr uint32_t dsll32 = 0x3C, or_ = 0x25;
    struct Case {
        const char* what;
        uint32_t write;      // t0 = 1 << 32 on the first round, 0 on the second
        uint32_t delay_slot; // of the jump back
    };
    const Case cases[] = {
        {"a 64-bit shift", r_type(0, t0, t0, 0, dsll32), nop},
        {"a bitwise operation of a register that is not a sign-extended word", r_type(a1, zero, t0, 0, or_),
         r_type(zero, zero, a1, 0, or_)},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> words = {
            addiu(t0, zero, 1), addiu(v0, zero, 0),  beq(t0, zero, 5), nop,    c.write,
            addiu(v0, v0, 1),   beq(zero, zero, -5), c.delay_slot,     jr(ra), nop};
        LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
        zorvek::init_context(ctx);
        ctx.r5 = uint64_t{1} << 32;
        run(output);
        EXPECT_EQ(ctx.r2, 2u) << c.what;
    }
}

TEST_F(LiveGeneratorTest, AJumpAheadWithALowWordMeetsPathsThatBringTheRegisterWhole) {
    // t0 = a1 + 1 = 0xFFFFFFFF80000000 is kept as its low word when the jump on a0 leaves for a
    // label not placed yet; a path after it brings t0 as a value that is no sign-extended word, so
    // the label holds t0 whole, and the jump that left first must widen it on its way there. v0 and
    // v1 read t0 whole; the other path's t0 is a2 << 32.
    constexpr uint32_t daddu = 0x2D, dsll32 = 0x3C, dsrl32 = 0x3E;
    const uint32_t make_t0 = addiu(t0, a1, 1);
    const uint32_t whole_t0 = r_type(0, a2, t0, 0, dsll32);
    const uint32_t read_t0 = r_type(t0, zero, v0, 0, daddu);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t v0_jumped;     // a0 = 1
        uint64_t v0_not_jumped; // a0 = 0
    };
    const uint64_t low_word_t0 = 0xFFFFFFFF80000000;
    const uint64_t shifted_a2 = uint64_t{5} << 32;
    const Case cases[] = {
        {"the path falling into the label",
         {make_t0, bne(a0, zero, 2), nop, whole_t0, read_t0, jr(ra), nop},
         low_word_t0,
         shifted_a2},
        {"a second jump",
         {make_t0, bne(a0, zero, 5), nop, whole_t0, beq(zero, zero, 2), nop, nop, read_t0, jr(ra), nop},
         low_word_t0,
         shifted_a2},
        {"a second jump right before the label, both with the low word",
         {make_t0, bne(a0, zero, 3), nop, beq(zero, zero, 1), nop, read_t0, jr(ra), nop},
         low_word_t0,
         low_word_t0},
        // A loop head: the loop writes t0 with 64-bit shifts, so it holds t0 whole. v0 sums t0
        // and t0 >> 32 (logical) until t0 is 0.
        {"a loop head",
         {make_t0, bne(a0, zero, 2), nop, addiu(v1, zero, 3), r_type(v0, t0, v0, 0, daddu),
          r_type(0, t0, t0, 0, dsrl32), bne(t0, zero, -3), nop, jr(ra), nop},
         low_word_t0 + 0xFFFFFFFF,
         low_word_t0 + 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        for (uint64_t a0_value : {1u, 0u}) {
            zorvek::init_context(ctx);
            ctx.r4 = a0_value;
            ctx.r5 = 0x7FFFFFFF;
            ctx.r6 = 5;
            run(output);
            EXPECT_EQ(ctx.r2, a0_value != 0 ? c.v0_jumped : c.v0_not_jumped)
                << c.what << ", a0 = " << a0_value;
        }
    }
}

TEST_F(LiveGeneratorTest, LoadsAndStoresReachTheAddressesLowWordPlusTheDisplacement) {
    // t0 is made by a 32-bit addition, so its cache register holds it zero-extended; a0..a2 come
    // from the context: a0 = 0x7FFFFFF0 (below guest memory until the displacement takes it in),
    // a1 = 0x9FFFFFF0 sign-extended, a2 = 0x0000000180000100 (no sign-extended word: its low word
    // is the address). Memory holds its offset as a word at each word of the block's first page
    // and last 16 bytes.
    constexpr uint32_t lb = 0x20, lbu = 0x24, lh = 0x21, sb = 0x28;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t v0;
    };
    const Case cases[] = {
        {"a kept low word", {addiu(t0, a0, 0x20), lw(v0, 4, t0), jr(ra), nop}, 0x14},
        {"a kept low word that the displacement takes into guest memory",
         {addiu(t0, a0, 0), lw(v0, 0x18, t0), jr(ra), nop},
         0x8},
        {"a kept low word at the end of guest memory",
         {addiu(t0, a1, 4), lw(v0, 8, t0), jr(ra), nop},
         0x1FFFFFFC},
        {"a kept low word, a byte", {addiu(t0, a0, 0x17), i_type(lbu, t0, v0, 0), jr(ra), nop}, 0x04},
        {"a kept low word, a signed byte, below it",
         {addiu(t0, a0, 0xA0), i_type(lb, t0, v0, -0xD), jr(ra), nop},
         0xFFFFFFFFFFFFFF80},
        {"a kept low word, a halfword", {addiu(t0, a0, 0x22), i_type(lh, t0, v0, 0), jr(ra), nop}, 0x10},
        {"a kept low word, stored through",
         {addiu(t0, a0, 0x30), addiu(t1, zero, 0x77), sw(a3, -4, t0), i_type(sb, t0, t1, -1), lw(v0, -4, t0),
          jr(ra), nop},
         0x12345677},
        {"a whole value that is no sign-extended word", {lw(v0, 0x10, a2), jr(ra), nop}, 0x110},
        {"a whole value that is no sign-extended word, a byte",
         {i_type(lbu, a2, v0, 0x13), jr(ra), nop},
         0x10},
    };
    for (uint32_t offset = 0; offset < 0x1000; offset += 4) {
        std::memcpy(memory.rdram() + offset, &offset, 4);
    }
    for (uint32_t offset = zorvek::rdram_size - 16; offset < zorvek::rdram_size; offset += 4) {
        std::memcpy(memory.rdram() + offset, &offset, 4);
    }
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        zorvek::init_context(ctx);
        ctx.r4 = 0x7FFFFFF0;
        ctx.r5 = zorvek::sign_extend_address(0x9FFFFFF0);
        ctx.r6 = 0x0000000180000100;
        ctx.r7 = 0x12345600;
        run(output);
        EXPECT_EQ(hex(ctx.r2), hex(c.v0)) << c.what;
    }
}

TEST_F(LiveGeneratorTest, AShiftAndTheAdditionAfterItGiveWhatEachGivesAlone) {
    // a0 = 0x10, a1 = 3, a2 = 0x7FFFFFFF; the shift may be folded into the next instruction when
    // that adds it into the same register, and must be made as it is everywhere else.
    constexpr uint32_t slt = 0x2A;
    const ProgramCase cases[] = {
        {"added into the same register", {sll(v0, a1, 2), addu(v0, a0, v0), jr(ra), nop}, 0x10 + 12, 0},
        {"the register shifted into itself",
         {addiu(v0, a1, 0), sll(v0, v0, 3), addu(v0, v0, a0), jr(ra), nop},
         0x10 + 24,
         0},
        {"added into another register", {sll(v1, a1, 1), addu(v0, a0, v1), jr(ra), nop}, 0x10 + 6, 6},
        {"read by something else", {sll(v1, a1, 2), xor_(v0, v1, a0), jr(ra), nop}, 0x10 ^ 12, 12},
        {"before a label",
         {sll(v0, a1, 2), beq(zero, zero, 1), nop, addu(v0, a0, v0), jr(ra), nop},
         0x10 + 12,
         0},
        {"the sum wrapping to 32 bits",
         {sll(v0, a2, 1), addu(v0, a2, v0), jr(ra), nop},
         static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x7FFFFFFFu * 3u))),
         0},
        // The comparison's flags (3 < 0x10) do not count once its register took the folded sum,
        // 0: the branch is not taken. (The delay slot's addition keeps the flags too.)
        {"over a comparison's register",
         {r_type(a1, a0, v1, 0, slt), sll(v1, a3, 2), addu(v1, a3, v1), bne(v1, zero, 2), addu(t1, a0, a1),
          addiu(v0, zero, 2), jr(ra), nop},
         2,
         0},
    };
    for (const ProgramCase& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        zorvek::init_context(ctx);
        ctx.r4 = 0x10;
        ctx.r5 = 3;
        ctx.r6 = 0x7FFFFFFF;
        ctx.r7 = 0;
        run(output);
        EXPECT_EQ(ctx.r2, c.v0) << c.what;
        EXPECT_EQ(ctx.r3, c.v1) << c.what;
    }
}

TEST_F(LiveGeneratorTest, ABranchBlockWithoutAJumpJoinsThePathThatSkipsIt) {
    // The translator's branch blocks always end in a jump; a back end must also join one that
    // does not: v0 = 5; a1 = 9; if (a0 == 0) { v0 += 10; t0..t7, a2, a3 = 7 } v1 = v0 + 1. The
    // block's registers push a1 out of the cache on one path only.
    const BinaryOpEntry& add = *find_binary_op(InstrId::addiu);
    auto fields = [](unsigned rt, unsigned rs, int16_t imm) {
        InstructionContext ctx;
        ctx.rt = rt;
        ctx.rs = rs;
        ctx.imm16 = imm;
        return ctx;
    };
    InstructionContext a0_is_zero;
    a0_is_zero.rs = a0;
    static const TranslationContext context;
    LiveGenerator generator(1, inputs);
    generator.emit_function_start("f", 0);
    generator.process_binary_op(add, fields(v0, zero, 5));
    generator.process_binary_op(add, fields(a1, zero, 9));
    generator.emit_branch_condition(*find_conditional_branch_op(InstrId::beq), a0_is_zero);
    generator.process_binary_op(add, fields(v0, v0, 10));
    for (unsigned reg : {t0, t1, t2, t3, t4, t5, t6, t7, a2, a3}) {
        generator.process_binary_op(add, fields(reg, zero, 7));
    }
    generator.emit_branch_close();
    generator.process_binary_op(add, fields(v1, v0, 1));
    generator.emit_return(context, 0);
    generator.emit_function_end();
    LiveGeneratorOutput output = generator.finish();
    for (auto [a0_value, v0_value, t0_value] : {std::tuple{0u, 15u, 7u}, std::tuple{1u, 5u, 3u}}) {
        ctx.r4 = a0_value;
        ctx.r8 = 3;
        run(output);
        EXPECT_EQ(ctx.r2, v0_value) << "a0 = " << a0_value;
        EXPECT_EQ(ctx.r3, v0_value + 1) << "a0 = " << a0_value;
        EXPECT_EQ(ctx.r8, t0_value) << "a0 = " << a0_value;
        EXPECT_EQ(ctx.r5, 9u) << "a0 = " << a0_value;
    }
}

TEST_F(LiveGeneratorTest, ALoopWithMoreRegistersThanHostRegistersForCachingThem) {
    // Nine registers change in every iteration; the reference is the same loop in C++.
    const std::vector<uint32_t> words = {addiu(t0, zero, 40),
                                         addu(v0, v0, t0),
                                         addu(t1, t1, t0),
                                         xor_(t2, t2, t1),
                                         addu(t3, t3, t2),
                                         addu(t4, t3, t1),
                                         addu(t5, t5, t4),
                                         xor_(t6, t5, t0),
                                         addu(t7, t7, t6),
                                         addiu(t0, t0, -1),
                                         bne(t0, zero, -10),
                                         addu(v1, v1, t7),
                                         jr(ra),
                                         nop};
    LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
    run(output);
    auto s32 = [](uint64_t value) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    };
    uint64_t v0 = 0, v1 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0;
    for (uint64_t t0 = 40; t0 != 0; t0--) {
        v0 = s32(v0 + t0);
        t1 = s32(t1 + t0);
        t2 ^= t1;
        t3 = s32(t3 + t2);
        t4 = s32(t3 + t1);
        t5 = s32(t5 + t4);
        t6 = t5 ^ t0;
        t7 = s32(t7 + t6);
        v1 = s32(v1 + t7);
    }
    EXPECT_EQ(ctx.r2, v0);
    EXPECT_EQ(ctx.r3, v1);
    EXPECT_EQ(ctx.r8, 0u);
    EXPECT_EQ(ctx.r9, t1);
    EXPECT_EQ(ctx.r13, t5);
    EXPECT_EQ(ctx.r15, t7);
}

TEST_F(LiveGeneratorTest, AJumpTableEntryBackToALoopHeadLoadsTheLoopsRegisters) {
    // Three turns of a loop (v0 += 11 each), then a jump table whose entry 0 leads back into the
    // loop for two more turns, and whose entry 1 returns. a0 picks the entry the first time.
    const uint32_t table = base + 4 * 20;
    const std::vector<uint32_t> words = {addiu(v0, zero, 0),
                                         addiu(a1, zero, 3),
                                         addiu(v0, v0, 1), // the loop head, base + 8
                                         addiu(a1, a1, -1),
                                         bne(a1, zero, -3),
                                         addiu(v0, v0, 10),
                                         addiu(t2, zero, 0), // six more registers move v0 and a1 out
                                         addiu(t3, zero, 0),
                                         addiu(t4, zero, 0),
                                         addiu(t5, zero, 0),
                                         addiu(t6, zero, 0),
                                         sll(t1, a0, 2),
                                         addiu(a0, zero, 1),
                                         lui(t0, table >> 16),
                                         addu(t0, t0, t1),
                                         lw(t0, static_cast<int32_t>(table & 0xFFFF), t0),
                                         jr(t0),
                                         addiu(a1, zero, 2),
                                         jr(ra), // base + 72
                                         nop,
                                         base + 8,
                                         base + 72};
    LiveGeneratorOutput output = translate_with_table(words, 20);
    for (auto [a0, v0] : {std::pair{0u, 55u}, std::pair{1u, 33u}}) {
        ctx.r4 = a0;
        run(output);
        EXPECT_EQ(ctx.r2, v0) << "a0 = " << a0;
    }
}

TEST_F(LiveGeneratorTest, AJumpTableEntryBackToALabelKnowsWhatADivisionWroteBack) {
    // Seven sign-extended words fill the caller-saved cache registers, t6 in rdx, before the label
    // at base + 28 that entry 0 of the table leads back to; the division after it takes rdx, with
    // no register free to move t6 to, so t6 goes back to its slot, which the table's stub reads.
    // v0 += t6 each time through; a0 picks the entry the first time.
    const uint32_t table = base + 4 * 19;
    std::vector<uint32_t> words;
    for (uint32_t reg = t0; reg < t6; reg++) {
        words.push_back(addiu(reg, zero, static_cast<int32_t>(reg - t0 + 1)));
    }
    words.insert(words.end(),
                 {addiu(t6, zero, -7), addu(v0, v0, t6), // the label, base + 28
                  muldiv(0x1A, t1, t0), mflo(v1), sll(t7, a0, 2), addiu(a0, zero, 1), lui(t8, table >> 16),
                  addu(t8, t8, t7), lw(t8, static_cast<int32_t>(table & 0xFFFF), t8), jr(t8), nop,
                  jr(ra), // base + 68
                  nop, base + 28, base + 68});
    LiveGeneratorOutput output = translate_with_table(words, 19);
    for (auto [a0, v0] : {std::pair{0u, -14}, std::pair{1u, -7}}) {
        ctx.r2 = 0;
        ctx.r4 = a0;
        run(output);
        EXPECT_EQ(ctx.r2, static_cast<uint64_t>(int64_t{v0})) << "a0 = " << a0;
        EXPECT_EQ(ctx.r3, 2u);
        EXPECT_EQ(ctx.r14, static_cast<uint64_t>(-7));
    }
}

TEST_F(LiveGeneratorTest, BranchesOnAComparisonJustMadeFollowIt) {
    // v1 = the comparison, then beqz or bnez v1: v0 = 1 when the branch is taken, else 2.
    struct Comparison {
        const char* name;
        uint32_t word;
        bool (*holds)(uint64_t a0, uint64_t a1);
    };
    const Comparison comparisons[] = {
        {"slt", r_type(a0, a1, v1, 0, 0x2A),
         [](uint64_t x, uint64_t y) { return static_cast<int64_t>(x) < static_cast<int64_t>(y); }},
        {"sltu", r_type(a0, a1, v1, 0, 0x2B), [](uint64_t x, uint64_t y) { return x < y; }},
        {"slti -5", i_type(10, a0, v1, -5),
         [](uint64_t x, uint64_t) { return static_cast<int64_t>(x) < -5; }},
        {"sltiu -5", i_type(11, a0, v1, -5),
         [](uint64_t x, uint64_t) { return x < static_cast<uint64_t>(-5); }},
    };
    const uint64_t values[] = {
        0, 1, static_cast<uint64_t>(-5), static_cast<uint64_t>(-6), 0xFFFFFFFF80000000, 0x7FFFFFFF};
    // Between the comparison and the branch: nothing, additions, loads and word stores that leave
    // the host flags as they are, or operations that change them (a byte store flips its address).
    constexpr uint32_t sb_opcode = 40;
    const std::vector<std::vector<uint32_t>> gaps = {{},
                                                     {addu(t4, a0, a1), lw(t5, 0, sp)},
                                                     {addu(t4, a0, a1), sw(t4, 0, sp)},
                                                     {xor_(t4, a0, a1)},
                                                     {i_type(sb_opcode, sp, a0, 3)}};
    for (const Comparison& comparison : comparisons) {
        for (bool on_zero : {true, false}) {
            for (const std::vector<uint32_t>& gap : gaps) {
                std::vector<uint32_t> words = {comparison.word};
                words.insert(words.end(), gap.begin(), gap.end());
                words.insert(words.end(), {on_zero ? beq(v1, zero, 2) : bne(v1, zero, 2), addiu(v0, zero, 1),
                                           addiu(v0, zero, 2), jr(ra), nop});
                LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
                for (uint64_t x : values) {
                    for (uint64_t y : values) {
                        ctx.r4 = x;
                        ctx.r5 = y;
                        run(output);
                        const bool taken = comparison.holds(x, y) != on_zero;
                        EXPECT_EQ(ctx.r2, taken ? 1u : 2u)
                            << comparison.name << (on_zero ? " beqz " : " bnez ") << gap.size()
                            << " between, " << hex(x) << ", " << hex(y);
                        EXPECT_EQ(ctx.r3, comparison.holds(x, y) ? 1u : 0u);
                    }
                }
            }
        }
    }
}

TEST_F(LiveGeneratorTest, ComparisonResultsBranchedOnMeetAtLabelsAndLoopHeads) {
    // Each path after a branch on a comparison knows its result; the paths meet at a label with
    // other results, or with a value from elsewhere, and loop back to a head with it.
    auto slt = [](uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x2A); };
    struct Run {
        uint64_t a0, a1, v0, v1;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        // Two gotos bring 1 and 0, the path falling in a 5; the delay slot of the return reads it.
        {"a join of two results and a value",
         {slt(v1, a0, a1), bne(v1, zero, 5), nop, slt(v1, a1, a0), beq(v1, zero, 2), nop, addiu(v1, zero, 5),
          jr(ra), addu(v0, v1, v1)},
         {{1, 2, 2, 1}, {2, 1, 10, 5}, {1, 1, 0, 0}}},
        // Both gotos bring 1; the path falling in a 7.
        {"a join of equal results and a value",
         {slt(v1, a0, a1), bne(v1, zero, 5), nop, slt(v1, a1, a0), bne(v1, zero, 2), nop, addiu(v1, zero, 7),
          jr(ra), nop},
         {{1, 2, 99, 1}, {2, 1, 99, 1}, {1, 1, 99, 7}}},
        // Nine registers written and the arguments fill the cache: the result's register is t0's,
        // which goes back to its slot first.
        {"a result that displaces a register",
         {addiu(t0, zero, 11), addiu(t1, zero, 12), addiu(t2, zero, 13), addiu(t3, zero, 14),
          addiu(t4, zero, 15), addiu(t5, zero, 16), addiu(t6, zero, 17), addiu(t7, zero, 18),
          addiu(s0, zero, 19), slt(v1, a0, a1), bne(v1, zero, 2), nop, addiu(v1, zero, 5), jr(ra),
          addu(v0, t0, zero)},
         {{1, 2, 11, 1}, {2, 1, 11, 5}}},
        // v0 counts the turns of a loop entered and repeated on a comparison's result.
        {"a loop head entered and repeated on results",
         {addiu(v0, zero, 0), slt(v1, a0, a1), beq(v1, zero, 6), nop, addu(v0, v0, v1), addiu(a0, a0, 1),
          slt(v1, a0, a1), bne(v1, zero, -4), nop, jr(ra), addu(v0, v0, v1)},
         {{0, 3, 3, 0}, {5, 3, 0, 0}, {2, 3, 1, 0}}},
    };
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        for (const Run& r : c.runs) {
            ctx.r2 = 99;
            ctx.r4 = r.a0;
            ctx.r5 = r.a1;
            run(output);
            EXPECT_EQ(ctx.r2, r.v0) << c.what << ", a0 = " << r.a0 << ", a1 = " << r.a1;
            EXPECT_EQ(ctx.r3, r.v1) << c.what << ", a0 = " << r.a0 << ", a1 = " << r.a1;
        }
    }
}

TEST_F(LiveGeneratorTest, BranchesOnAFloatComparisonJustMadeFollowIt) {
    // c.cond.s of f0 = a0's bits and f2 = a1's, then bc1t or bc1f with a lui in the delay slot:
    // v0 = 1 when the branch is taken, else 2; comparisons with a NaN are false.
    struct Comparison {
        const char* name;
        uint32_t funct;
        bool (*holds)(float x, float y);
    };
    const Comparison comparisons[] = {
        {"c.eq.s", 0x32, [](float x, float y) { return x == y; }},
        {"c.lt.s", 0x3C, [](float x, float y) { return x < y; }},
        {"c.le.s", 0x3E, [](float x, float y) { return x <= y; }},
    };
    const float values[] = {1.0f, 2.0f, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    for (const Comparison& comparison : comparisons) {
        for (uint32_t on_true : {0u, 1u}) {
            const uint32_t bc1 = 0x45000000u | on_true << 16 | imm16(4);
            const std::vector<uint32_t> words = {mtc1(a0, 0),
                                                 mtc1(a1, 2),
                                                 cop1(16, comparison.funct, 0, 0, 2),
                                                 bc1,
                                                 lui(v1, 0x1234),
                                                 addiu(v0, zero, 2),
                                                 jr(ra),
                                                 nop,
                                                 addiu(v0, zero, 1),
                                                 jr(ra),
                                                 nop};
            LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
            for (float x : values) {
                for (float y : values) {
                    ctx.r4 = std::bit_cast<uint32_t>(x);
                    ctx.r5 = std::bit_cast<uint32_t>(y);
                    run(output);
                    const bool taken = comparison.holds(x, y) == (on_true != 0);
                    EXPECT_EQ(ctx.r2, taken ? 1u : 2u)
                        << comparison.name << (on_true != 0 ? " bc1t " : " bc1f ") << x << ", " << y;
                    EXPECT_EQ(ctx.r3, 0x12340000u);
                }
            }
        }
    }
}

TEST_F(LiveGeneratorTest, MultiplyAndDivideMatchTheRuntimeHelpers) {
    using Helper = void(uint64_t, uint64_t, uint64_t&, uint64_t&);
    struct Operation {
        const char* name;
        uint32_t funct;
        Helper* reference;
    };
    const Operation operations[] = {{"mult", 0x18, &rt::mult},   {"multu", 0x19, &rt::multu},
                                    {"div", 0x1A, &rt::div},     {"divu", 0x1B, &rt::divu},
                                    {"dmult", 0x1C, &rt::dmult}, {"dmultu", 0x1D, &rt::dmultu},
                                    {"ddiv", 0x1E, &rt::ddiv},   {"ddivu", 0x1F, &rt::ddivu}};
    const uint64_t values[] = {0,
                               1,
                               ~uint64_t{0},
                               7,
                               static_cast<uint64_t>(-7),
                               0x7FFFFFFF,
                               0xFFFFFFFF80000000, // the most negative word
                               0x80000000,         // the same word, not sign-extended
                               0x8000000000000000,
                               0x7FFFFFFFFFFFFFFF,
                               0x123456789ABCDEF0};
    // Crowded: ten registers changed just before, so that every cache register holds a value
    // newer than its slot, the one the operation needs for itself included.
    const uint32_t crowding[] = {t0, t1, t2, t3, t4, t5, t6, t7, s0, s1};
    for (bool crowded : {false, true}) {
        for (const Operation& op : operations) {
            // HI into v0, LO into v1 (in the return's delay slot).
            std::vector<uint32_t> words;
            if (crowded) {
                for (uint32_t reg : crowding) {
                    words.push_back(addiu(reg, reg, 1));
                }
            }
            words.insert(words.end(), {muldiv(op.funct, a0, a1), mfhi(v0), jr(ra), mflo(v1)});
            LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
            for (uint64_t x : values) {
                for (uint64_t y : values) {
                    uint64_t hi = 0;
                    uint64_t lo = 0;
                    op.reference(x, y, hi, lo);
                    ctx.r4 = x;
                    ctx.r5 = y;
                    const uint64_t t0_before = ctx.r8;
                    run(output);
                    EXPECT_EQ(ctx.r2, hi) << op.name << " " << hex(x) << ", " << hex(y);
                    EXPECT_EQ(ctx.r3, lo) << op.name << " " << hex(x) << ", " << hex(y);
                    if (crowded) {
                        for (uint32_t reg : crowding) {
                            uint64_t value = 0; // the general registers lie in order from r0 on
                            std::memcpy(&value, reinterpret_cast<const uint8_t*>(&ctx) + 8 * reg, 8);
                            EXPECT_EQ(value, t0_before + 1) << op.name << " register " << reg;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(LiveGeneratorTest, AnOddFloatRegisterWordKeepsEveryCachedRegister) {
    // Odd registers are reached through a pointer in a register the cache also uses.
    constexpr uint32_t f1 = 1;
    constexpr uint32_t mtc1 = 0x44800000 | a0 << 16 | f1 << 11;
    constexpr uint32_t mfc1 = 0x44000000 | v0 << 16 | f1 << 11;
    const uint32_t crowding[] = {t0, t1, t2, t3, t4, t5, t6, t7, s0, s1, a1};
    std::vector<uint32_t> words;
    for (uint32_t reg : crowding) {
        words.push_back(addiu(reg, zero, static_cast<int32_t>(reg)));
    }
    words.insert(words.end(), {mtc1, mfc1, jr(ra), nop});
    LiveGeneratorOutput output = translate(make_context(base, words, {{0, words.size()}}));
    ctx.r4 = 0x12345678;
    run(output);
    EXPECT_EQ(ctx.r2, 0x12345678u);
    for (uint32_t reg : crowding) {
        uint64_t value = 0; // the general registers lie in order from r0 on
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(&ctx) + 8 * reg, 8);
        EXPECT_EQ(value, reg) << "register " << reg;
    }
}

void native_doubles_f6(uint8_t*, zorvek_context* ctx) {
    ctx->f6.fl *= 2.0f;
}
zorvek_func* get_native_doubles_f6(uint32_t) {
    return &native_doubles_f6;
}

TEST_F(LiveGeneratorTest, CachedFloatRegistersLeaveEverySlotAsTheGuestWouldInBothModes) {
    // Doubles in f2 and f4, singles in f10 and f12; every other slot has a distinct high and low word.
    auto pattern = [](unsigned n) { return 0xF0000000F0000000ull | uint64_t{n} << 32 | n; };
    auto bits = [](float value) { return uint64_t{std::bit_cast<uint32_t>(value)}; };
    auto high = [](uint64_t value) { return value >> 32 << 32; };
    auto sext = [](uint64_t word) { return static_cast<uint64_t>(static_cast<int32_t>(word)); };
    std::array<uint64_t, 32> initial;
    for (unsigned n = 0; n < 32; n++) {
        initial[n] = pattern(n);
    }
    initial[2] = std::bit_cast<uint64_t>(1.1);
    initial[4] = std::bit_cast<uint64_t>(2.2);
    initial[10] = high(initial[10]) | bits(1.5f);
    initial[12] = high(initial[12]) | bits(2.25f);
    const uint64_t sum = std::bit_cast<uint64_t>(1.1 + 2.2);
    const uint64_t word = 0x40490FDB;       // a0
    const uint64_t other_word = 0x3FC00000; // a1 where no path depends on it
    constexpr uint32_t s = 16;
    constexpr uint32_t d = 17;
    constexpr uint32_t add = 0;
    constexpr uint32_t mul = 2;
    const std::vector<uint32_t> odd_word_written = {cop1(d, add, 0, 2, 4), mtc1(a0, 1), dmfc1(v0, 0),
                                                    mfc1(v1, 1),           jr(ra),      nop};
    const std::vector<uint32_t> odd_word_read = {cop1(d, add, 0, 2, 4), mfc1(v1, 1), dmfc1(v0, 0), jr(ra),
                                                 nop};
    const std::vector<uint32_t> word_over_double = {cop1(d, add, 0, 2, 4), mtc1(a0, 0), dmfc1(v0, 0), jr(ra),
                                                    nop};
    const std::vector<uint32_t> double_of_word = {mtc1(a0, 0), dmfc1(v0, 0), jr(ra), nop};
    // A path that writes f0 whole joins one that writes its low word alone.
    const std::vector<uint32_t> join_of_widths = {cop1(d, add, 0, 2, 4), beq(a1, zero, 2), nop, mtc1(a0, 0),
                                                  dmfc1(v0, 0),          jr(ra),           nop};
    // f10 is read before the branch, and written on the path that falls into the join alone.
    const std::vector<uint32_t> join_of_written = {cop1(s, add, 6, 10, 10),  beq(a1, zero, 2), nop,
                                                   cop1(s, add, 10, 10, 10), jr(ra),           nop};
    // The two paths leave f6 and f8 in each other's host registers.
    const std::vector<uint32_t> swapped_join = {beq(a1, zero, 5),
                                                nop,
                                                cop1(s, add, 6, 10, 10),
                                                cop1(s, add, 8, 12, 12),
                                                beq(zero, zero, 3),
                                                nop,
                                                cop1(s, add, 8, 10, 10),
                                                cop1(s, add, 6, 12, 12),
                                                dmfc1(v0, 6),
                                                jr(ra),
                                                dmfc1(v1, 8)};
    const std::vector<uint32_t> call = {
        cop1(s, add, 6, 10, 10), jalr(ra, t0), nop, cop1(s, add, 8, 6, 6), mfc1(v0, 8), jr(ra), nop};
    // mtc0 of Status sets FR between two writes of f1.
    const std::vector<uint32_t> mode_switch = {cop1(d, add, 0, 2, 4), mtc1(a0, 1), mtc0(t0, 12), mtc1(a1, 1),
                                               dmfc1(v0, 0),          jr(ra),      dmfc1(v1, 1)};
    // f2 += (f0 = the word at a2) * f10 over four words 1, 2, 3, 4.
    const std::vector<uint32_t> loop = {mtc1(zero, 2),
                                        addiu(t0, zero, 4),
                                        lwc1(0, 0, a2),
                                        addiu(a2, a2, 4),
                                        cop1(s, mul, 0, 0, 10),
                                        addiu(t0, t0, -1),
                                        bne(t0, zero, -5),
                                        cop1(s, add, 2, 2, 0),
                                        mfc1(v0, 2),
                                        jr(ra),
                                        nop};
    struct Case {
        const char* what;
        const std::vector<uint32_t>& words;
        bool fr;
        uint64_t a1;
        uint64_t v0;
        uint64_t v1;
        std::vector<std::pair<unsigned, uint64_t>> slots; // the slots that change
    };
    // Slot values the cases leave: a single's slot keeps its high word.
    auto single = [&](unsigned n, float value) { return high(initial[n]) | bits(value); };
    const uint64_t paired = word << 32 | (sum & 0xFFFFFFFF); // a0 as the high word of f0, FR = 0
    const uint64_t over = high(sum) | word;                  // a0 as the low word of f0
    const uint64_t f0_word = high(initial[0]) | word;
    const uint64_t f1_word = high(initial[1]) | word;
    const uint64_t f1_other = high(initial[1]) | other_word;
    const uint64_t f6_3 = single(6, 3.0f);
    const uint64_t f6_4 = single(6, 4.5f);
    const uint64_t f8_3 = single(8, 3.0f);
    const uint64_t f8_4 = single(8, 4.5f);
    const Case cases[] = {
        {"odd word written, FR = 0", odd_word_written, false, 0, paired, sext(word), {{0, paired}}},
        {"odd word written, FR = 1", odd_word_written, true, 0, sum, sext(word), {{0, sum}, {1, f1_word}}},
        {"odd word read, FR = 0", odd_word_read, false, 0, sum, sext(sum >> 32), {{0, sum}}},
        {"odd word read, FR = 1", odd_word_read, true, 0, sum, sext(initial[1] & 0xFFFFFFFF), {{0, sum}}},
        {"word over a double", word_over_double, false, 0, over, 0, {{0, over}}},
        {"double of a word", double_of_word, false, 0, f0_word, 0, {{0, f0_word}}},
        {"join of widths, whole path", join_of_widths, false, 0, sum, 0, {{0, sum}}},
        {"join of widths, word path", join_of_widths, false, 1, over, 0, {{0, over}}},
        {"join, writing path", join_of_written, false, 1, 0, 0, {{6, f6_3}, {10, single(10, 3.0f)}}},
        {"join, other path", join_of_written, false, 0, 0, 0, {{6, f6_3}}},
        {"swapped join, first path", swapped_join, false, 1, f6_3, f8_4, {{6, f6_3}, {8, f8_4}}},
        {"swapped join, second path", swapped_join, false, 0, f6_4, f8_3, {{6, f6_4}, {8, f8_3}}},
        {"call", call, false, 0, bits(12.0f), 0, {{6, single(6, 6.0f)}, {8, single(8, 12.0f)}}},
        {"mode switch", mode_switch, false, other_word, paired, f1_other, {{0, paired}, {1, f1_other}}},
        {"loop", loop, false, 0, bits(15.0f), 0, {{0, single(0, 6.0f)}, {2, single(2, 15.0f)}}},
    };
    constexpr uint32_t array = 0x80200000;
    for (uint32_t i = 0; i < 4; i++) {
        const float value = static_cast<float>(i + 1);
        std::memcpy(memory.rdram() + (array - 0x80000000) + 4 * i, &value, 4);
    }
    inputs.get_function = &get_native_doubles_f6;
    inputs.cop0_status_write = &cop0_status_write;
    for (const Case& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        zorvek::init_context(ctx);
        if (c.fr) {
            cop0_status_write(&ctx, zorvek::status_fr_bit);
        }
        for (unsigned n = 0; n < 32; n++) {
            zorvek::fpr_slot(ctx, n).u64 = initial[n];
        }
        ctx.r4 = word;
        ctx.r5 = c.a1;
        ctx.r6 = zorvek::sign_extend_address(array);
        ctx.r8 = zorvek::status_fr_bit;
        ctx.r31 = zorvek::sign_extend_address(0x80000040);
        run(output);
        EXPECT_EQ(hex(ctx.r2), hex(c.v0)) << c.what;
        EXPECT_EQ(hex(ctx.r3), hex(c.v1)) << c.what;
        std::array<uint64_t, 32> expected = initial;
        for (const auto& [n, value] : c.slots) {
            expected[n] = value;
        }
        for (unsigned n = 0; n < 32; n++) {
            EXPECT_EQ(hex(zorvek::fpr_slot(ctx, n).u64), hex(expected[n])) << c.what << ", f" << n;
        }
    }
}

TEST_F(LiveGeneratorTest, HiAndLoStartAtZeroInEveryCall) {
    // f0 leaves HI and LO set in its frame; f1, called next at the same depth, reads them first.
    const std::vector<uint32_t> words = {muldiv(0x19, a0, a0), jr(ra), nop, mfhi(v0), jr(ra), mflo(v1)};
    LiveGeneratorOutput output = translate(make_context(base, words, {{0, 3}, {3, 3}}));
    ASSERT_TRUE(output.good);
    ctx.r4 = 0xFFFFFFFF;
    output.functions[0](memory.rdram(), &ctx);
    ctx.r2 = ctx.r3 = 1;
    output.functions[1](memory.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0u);
}

TEST_F(LiveGeneratorTest, HiAndLoKeepTheirValuesAcrossTheRoundsOfALoop) {
    // a0 = 0x12345. Powers: v0 = a0^5 by mult and mflo five times, v1 = the HI of the last product.
    // Read first: each round adds the LO of the round before (0 on the first) to v0 and multiplies
    // t0 = 3, 2, 1 by a0, so v0 = 5 * a0 and v1 = 2 * a0.
    constexpr uint32_t mult = 0x18;
    const uint64_t x = 0x12345;
    auto s32 = [](uint64_t value) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    };
    uint64_t power = 1;
    uint64_t hi = 0;
    for (int round = 0; round < 5; round++) {
        const int64_t product = static_cast<int64_t>(static_cast<int32_t>(power)) * static_cast<int32_t>(x);
        power = s32(static_cast<uint64_t>(product));
        hi = s32(static_cast<uint64_t>(product) >> 32);
    }
    const ProgramCase cases[] = {
        {"powers",
         {addiu(v0, zero, 1), addiu(t0, zero, 5), muldiv(mult, v0, a0), mflo(v0), addiu(t0, t0, -1),
          bne(t0, zero, -4), nop, mfhi(v1), jr(ra), nop},
         power,
         hi},
        {"read first",
         {addiu(t0, zero, 3), mflo(v1), addu(v0, v0, v1), muldiv(mult, t0, a0), addiu(t0, t0, -1),
          bne(t0, zero, -5), nop, jr(ra), nop},
         s32(5 * x),
         s32(2 * x)},
    };
    for (const ProgramCase& c : cases) {
        LiveGeneratorOutput output = translate(make_context(base, c.words, {{0, c.words.size()}}));
        zorvek::init_context(ctx);
        ctx.r4 = x;
        run(output);
        EXPECT_EQ(hex(ctx.r2), hex(c.v0)) << c.what;
        EXPECT_EQ(hex(ctx.r3), hex(c.v1)) << c.what;
    }
}

struct ShimCall {
    uint8_t* rdram;
    zorvek_context* ctx;
    uint64_t value;
};
ShimCall shim_call;
void shim_target(uint8_t* rdram, zorvek_context* ctx, uint64_t value) {
    shim_call = {rdram, ctx, value};
}

// Calls the shim and checks that the target got the value, and that the jump after the value's move
// (mov rdx, imm32 or movabs rdx, imm64, `move_size` bytes) is a direct jmp rel32 to the target: an
// indirect one costs twice the call on its own.
void expect_direct_shim(const ShimFunction& shim, uint64_t value, int move_size, uint8_t* rdram,
                        zorvek_context& ctx) {
    shim_call = {};
    shim.get_func()(rdram, &ctx);
    EXPECT_EQ(shim_call.rdram, rdram);
    EXPECT_EQ(shim_call.ctx, &ctx);
    EXPECT_EQ(shim_call.value, value);
    const auto* jump = reinterpret_cast<const uint8_t*>(shim.get_func()) + move_size;
    ASSERT_EQ(jump[0], 0xE9);
    int32_t displacement;
    std::memcpy(&displacement, jump + 1, sizeof displacement);
    EXPECT_EQ(reinterpret_cast<uint64_t>(jump + 5) + static_cast<int64_t>(displacement),
              reinterpret_cast<uint64_t>(&shim_target));
}

TEST_F(LiveGeneratorTest, ShimPassesItsValueAsTheThirdArgumentThroughADirectJump) {
    for (auto [value, move_size] : {std::pair{uint64_t{7}, 7}, std::pair{uint64_t{0xFEDCBA9876543210}, 10}}) {
        ShimFunction shim(&shim_target, value);
        expect_direct_shim(shim, value, move_size, memory.rdram(), ctx);
    }
}

// A load makes a shim for every mod-aware import of every mod, all alive at once, and frees them
// together when it is undone: each still reaches its target directly, also once the pages of
// earlier ones were given back.
TEST_F(LiveGeneratorTest, ManyShimsAtOnceEachReachTheirTargetDirectly) {
    for (int round = 0; round < 2; round++) {
        std::vector<std::unique_ptr<ShimFunction>> shims;
        for (uint64_t value = 0; value < 300; value++) {
            shims.push_back(std::make_unique<ShimFunction>(&shim_target, value));
        }
        for (uint64_t value = 0; value < shims.size(); value++) {
            SCOPED_TRACE(value);
            expect_direct_shim(*shims[value], value, 7, memory.rdram(), ctx);
        }
    }
}

} // namespace
} // namespace N64Zorvek
