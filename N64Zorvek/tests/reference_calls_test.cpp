// Code linked at a fixed address calls the test cartridge's cart_work by place and two manual patch
// symbols, through whichever back end translated it (the build-time C++ translation, or the live
// generator when the test binary starts). Both reach the cartridge's translated function through
// the game's section table and the symbols' host functions through the runtime's manual table.
#include "guest_cartridge.hpp"
#include "n64zorvek/translated_code.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/overlays.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;
extern const N64Zorvek::TranslatedProgram reference_calls_program;

namespace {

constexpr uint32_t stack_top = 0x80700000;
constexpr uint32_t buffer_address = 0x80600000;

void add_seven(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = zorvek::sign_extend_address(static_cast<uint32_t>(ctx->r4) + 7);
}

void scale(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = zorvek::sign_extend_address(static_cast<uint32_t>(ctx->r4) * 3);
}

// Each test case runs in a process of its own: the manual table only grows.
TEST(ReferenceCalls, AManualPatchSymbolTheRuntimeLacksIsNamedAndNothingIsBoundPastIt) {
    zorvek::GuestMemory memory;
    std::string unresolved;
    ASSERT_TRUE(zorvek::guest_cartridge::load_as_game(memory.rdram(), guest_cartridge_program, unresolved))
        << unresolved;
    static const ManualPatchSymbol only_the_first[] = {{0x8F000100, add_seven}, {0, nullptr}};
    zorvek::overlays::register_manual_patch_symbols(only_the_first);
    std::string missing;
    EXPECT_FALSE(N64Zorvek::bind_translated_reference_symbols(reference_calls_program, missing));
    EXPECT_EQ(missing, "section: fffe func offset: 0x8f000200");
}

TEST(ReferenceCalls, ReachTheGameFunctionAndTheHostSymbols) {
    std::ifstream in(N64ZORVEK_CARTRIDGE_REFERENCE, std::ios::binary);
    const std::vector<uint8_t> reference((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    ASSERT_EQ(reference.size(), 4 * zorvek::guest_cartridge::work_count);

    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    std::string unresolved;
    ASSERT_TRUE(zorvek::guest_cartridge::load_as_game(rdram, guest_cartridge_program, unresolved))
        << unresolved;
    static const ManualPatchSymbol symbols[] = {{0x8F000100, add_seven}, {0x8F000200, scale}, {0, nullptr}};
    zorvek::overlays::register_manual_patch_symbols(symbols);
    std::string missing;
    ASSERT_TRUE(N64Zorvek::bind_translated_reference_symbols(reference_calls_program, missing)) << missing;
    N64Zorvek::load_translated_program(rdram, reference_calls_program);

    zorvek_context ctx;
    zorvek::init_context(ctx);
    ctx.r29 = zorvek::sign_extend_address(stack_top - 0x20);
    ctx.r4 = zorvek::sign_extend_address(buffer_address);
    N64Zorvek::find_translated_function(reference_calls_program, "run_tests")(rdram, &ctx);
    ASSERT_EQ(static_cast<uint32_t>(ctx.r2), reference.size() + 8);
    std::vector<uint8_t> results(reference.size() + 8);
    zorvek::copy_from_guest(rdram, zorvek::sign_extend_address(buffer_address), results.data(),
                            results.size());
    EXPECT_EQ(std::vector<uint8_t>(results.begin(), results.begin() + static_cast<long>(reference.size())),
              reference);
    EXPECT_EQ(zorvek::guest_cartridge::word_at(results, zorvek::guest_cartridge::work_count), 42u);
    EXPECT_EQ(zorvek::guest_cartridge::word_at(results, zorvek::guest_cartridge::work_count + 1), 3001u);
}

} // namespace
