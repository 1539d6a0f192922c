// The live-translated code handle: a mod built from C (work_mod/) that calls the test cartridge's
// game code, against the same C under qemu-mips, and hand-made contexts for the handle's own rules.
#include "cartridge_game.hpp"
#include "file_io.hpp"
#include "guest_cartridge.hpp"
#include "mips_words.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/mod_loader/hooked_functions.hpp"
#include "zorvek/mod_loader/live_code_handle.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

// Translates MIPS code while the test runs and calls the result through LiveZorvekilerCodeHandle.
// The first test takes a mod built from C through the loader's steps: parse the symbols,
// translate, bind the game's functions, set the section address, copy the data, then call. The
// others use small contexts written as instruction words to check one rule each: a missing game
// function, the stop at a failing function, the bounds of sections and imports, and hook slots. A
// handle must be good and have the addresses and functions its code uses bound before that code is
// called.
extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::mods {
namespace {

using namespace N64Zorvek::testing;
using namespace zorvek::mods::testing;
using N64Zorvek::TranslationContext;

// Link address of the hand-made contexts; relocation addresses are given as this plus a byte
// offset.
constexpr uint32_t base = 0x80100000;
constexpr uint32_t stack_top = 0x80700000;

// Calls a translated function by its index in the context. It gets a fresh context with a stack
// below stack_top and one argument in r4, and the low 32 bits of r2 are the result.
uint32_t call(const ModCodeHandle& handle, size_t function_index, uint8_t* rdram, uint32_t argument = 0) {
    zorvek_context ctx;
    init_context(ctx);
    ctx.r29 = sign_extend_address(stack_top - 0x20);
    ctx.r4 = sign_extend_address(argument);
    host_function(handle.get_function_handle(function_index))(rdram, &ctx);
    return static_cast<uint32_t>(ctx.r2);
}

// Compares every answer with the emulator's, so an error in translation, relocation or binding
// shows up as a wrong word.
TEST(LiveCodeHandle, AModBuiltFromCReturnsTheEmulatorsWordsThroughTheCartridge) {
    auto reference = N64Zorvek::tools::read_file(ZORVEK_WORK_MOD_REFERENCE);
    auto symbols = N64Zorvek::tools::read_file(ZORVEK_WORK_MOD_SYMBOLS);
    auto binary = N64Zorvek::tools::read_file(ZORVEK_WORK_MOD_BINARY);
    ASSERT_TRUE(reference && symbols && binary);
    // Eight bytes for each input: two words, one for each of the two exports called below.
    ASSERT_EQ(reference->size(), 8 * guest_cartridge::work_count);
    GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    ASSERT_NO_FATAL_FAILURE(load_cartridge_as_game(rdram));

    // As the loader reads a mod's code: the game's sections by ROM address, the mod's flags.
    TranslationContext context;
    ASSERT_EQ(N64Zorvek::parse_mod_symbols(*symbols, *binary, overlays::get_vrom_to_section_map(), context),
              N64Zorvek::ModSymbolsError::Good);
    // The mod is placed away from its link address further down, which a section with a fixed
    // address would not allow.
    ASSERT_FALSE(context.sections.at(0).fixed_address);
    context.image = *binary;
    context.relocate_all_references = true;
    context.skip_jal_addend_check = true;
    // The 7 is the base event index. The first two empty lists are the entry and return hooks, and
    // the final false gives the handle a section address table of its own.
    LiveZorvekilerCodeHandle handle(context, runtime_code_handle_inputs(7), {}, {}, {}, false);
    ASSERT_TRUE(handle.good());
    std::string param;
    // Binds the calls into the cartridge. This has to succeed before any mod function runs, since
    // those calls go through the bound table.
    ASSERT_EQ(handle.populate_reference_symbols(context, param), CodeModLoadError::Good) << param;
    // Placed away from its link address: its own table says where its data lies.
    constexpr uint32_t load_address = 0x81200000;
    ASSERT_NE(context.sections[0].vram, load_address);
    // The address in the table and the place the bytes are copied to must agree, or the code would
    // look for its data where none was written.
    ASSERT_EQ(handle.set_local_section_address(0, load_address), CodeModLoadError::Good);
    copy_to_guest(rdram, sign_extend_address(load_address), binary->data(), binary->size());

    // Searches the exported functions only and returns the index in context.functions, which is
    // what the handle expects. A missing name records a failure and gives 0, so the test goes on
    // but cannot pass.
    auto export_index = [&](const std::string& name) {
        for (size_t index : context.exported_funcs) {
            if (context.functions[index].name == name) {
                return index;
            }
        }
        ADD_FAILURE() << "no export " << name;
        return size_t{0};
    };
    const size_t salted = export_index("mod_salted_work"), pair = export_index("mod_work_pair");
    static_assert(WORK_COUNT == guest_cartridge::work_count);
    // The reference alternates the two exports: input 3 has its salted answer in word 6 and its
    // pair answer in word 7.
    for (size_t i = 0; i < guest_cartridge::work_count; i++) {
        EXPECT_EQ(call(handle, salted, rdram, work_inputs[i]), guest_cartridge::word_at(*reference, 2 * i))
            << i;
        EXPECT_EQ(call(handle, pair, rdram, work_inputs[i]), guest_cartridge::word_at(*reference, 2 * i + 1))
            << i;
    }
}

// A function that calls a game function by place: section 26, offset 0x340.
TranslationContext calling_game_function() {
    // One function of four words. The jal's own target of 0 means nothing; the relocation on it
    // says where the call goes.
    TranslationContext context = make_context(base, {jal(0), nop, jr(ra), nop}, {{0, 4}});
    context.sections[0].relocatable = true;
    N64Zorvek::Reloc reloc;
    reloc.address = base;
    reloc.type = N64Zorvek::reloc_mips_26;
    reloc.target_section = 26;
    reloc.target_section_offset = 0x340;
    reloc.reference = true;
    context.sections[0].relocs.push_back(reloc);
    return context;
}

// No game is loaded here. Translation still succeeds because calls are bound later, and it is the
// binding step that fails and reports the place: section 26 is printed in hex as 1a.
TEST(LiveCodeHandle, AGameFunctionTheRuntimeLacksIsNamed) {
    TranslationContext context = calling_game_function();
    LiveZorvekilerCodeHandle handle(context, runtime_code_handle_inputs(7), {}, {}, {}, false);
    ASSERT_TRUE(handle.good());
    std::string param;
    EXPECT_EQ(handle.populate_reference_symbols(context, param), CodeModLoadError::ReferenceSymbolMissing);
    EXPECT_EQ(param, "section: 1a func offset: 0x340");
}

// Translation goes in function order and stops at the first function that fails; the translator
// says which functions it met (each ends with a tail call through a register, which it reports).
TEST(LiveCodeHandle, TranslationStopsAtTheFirstFunctionThatFails) {
    struct Case {
        const char* name;
        size_t functions;
        size_t failing; // >= functions: none
        bool good;
    };
    const Case cases[] = {
        {"no functions", 0, 0, true},
        {"one good function", 1, 1, true},
        {"a syscall, which mod code cannot make", 1, 0, false},
        {"function 5 of 10 fails", 10, 5, false},
    };
    // Each case builds its functions back to back in one section and reads from the translator's
    // output which of them it tried.
    for (const Case& c : cases) {
        std::vector<uint32_t> words;
        std::vector<std::pair<size_t, size_t>> functions;
        for (size_t i = 0; i < c.functions; i++) {
            const size_t first = words.size();
            // The failing function gets a syscall in front and so has three words instead of two.
            // With function 5 of 10 failing, it starts at word 10 and function 6 at word 13.
            if (i == c.failing) {
                words.push_back(N64Zorvek::testing::syscall);
            }
            words.insert(words.end(), {jr(t1), nop});
            functions.emplace_back(first, words.size() - first);
        }
        TranslationContext context = make_context(base, words, functions);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Translation happens in the constructor, so the capture has to start before this line and
        // end after it.
        LiveZorvekilerCodeHandle handle(context, runtime_code_handle_inputs(7), {}, {}, {}, false);
        const std::string said = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle.good(), c.good) << c.name;
        // Without functions the subtraction wraps to the largest size_t, but the loop below then
        // has nothing to check.
        const size_t last_tried = c.failing < c.functions ? c.failing : c.functions - 1;
        for (size_t i = 0; i < c.functions; i++) {
            // The newline is part of the search text so that a name such as f1 cannot match inside
            // f10.
            const bool tried = said.find("tail call in f" + std::to_string(i) + "\n") != std::string::npos;
            // The failing function itself counts as tried; those after it must not appear.
            EXPECT_EQ(tried, i <= last_tried) << c.name << ": function " << i << "\n" << said;
        }
    }
}

void host_returns_42(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 42;
}

// Function 0 loads an address in section 0 of the code (HI16/LO16 at 0x10), function 1 calls import 0.
TranslationContext reading_its_section_and_calling_an_import() {
    // Words 0 to 3 are function 0 and words 4 to 7 are function 1. The lui and addiu hold zeros,
    // so the address comes from the relocations alone.
    TranslationContext context = make_context(
        base, {lui(v0, 0), addiu(v0, v0, 0), jr(ra), nop, jal(0), nop, jr(ra), nop}, {{0, 4}, {4, 4}});
    context.sections[0].relocatable = true;
    // One number serves two kinds: for a reference it is the index of the imported symbol,
    // otherwise the offset in the target section.
    auto reloc = [](uint32_t address, uint8_t type, uint16_t section, uint32_t offset_or_symbol,
                    bool reference) {
        N64Zorvek::Reloc out;
        out.address = address;
        out.type = type;
        out.target_section = section;
        out.target_section_offset = reference ? 0 : offset_or_symbol;
        out.symbol_index = reference ? offset_or_symbol : 0;
        out.reference = reference;
        return out;
    };
    context.sections[0].relocs = {
        reloc(base, N64Zorvek::reloc_mips_hi16, 0, 0x10, false),
        reloc(base + 4, N64Zorvek::reloc_mips_lo16, 0, 0x10, false),
        reloc(base + 16, N64Zorvek::reloc_mips_26, N64Zorvek::import_section, 0, true)};
    context.add_dependency("other");
    context.add_import_symbol("answer", 0);
    return context;
}

// The context has one section and one import, so index 0 is accepted and index 1 is the first that
// must be refused.
TEST(LiveCodeHandle, SectionAddressesAndImportsAreBoundOnlyInsideTheContext) {
    GuestMemory memory;
    TranslationContext context = reading_its_section_and_calling_an_import();
    LiveZorvekilerCodeHandle own_table(context, runtime_code_handle_inputs(7), {}, {}, {}, false);
    ASSERT_TRUE(own_table.good());
    EXPECT_EQ(own_table.get_api_version(), 1u);
    EXPECT_EQ(own_table.get_base_event_index(), 7u);

    // The section's address is still 0, so the loaded value is just the relocation's offset, 0x10.
    EXPECT_EQ(call(own_table, 0, memory.rdram()), 0x10u); // nothing placed yet
    EXPECT_EQ(own_table.set_local_section_address(0, 0x80400000), CodeModLoadError::Good);
    EXPECT_EQ(own_table.set_local_section_address(1, 0x80500000), CodeModLoadError::InternalError);
    // The same translated code now gives 0x80400000 + 0x10: the address is read from the table at
    // each call and is not fixed at translation.
    EXPECT_EQ(call(own_table, 0, memory.rdram()), 0x80400010u);

    // The refused index is tried before the import is bound, and function 1 is called only after
    // index 0 has been set.
    EXPECT_EQ(own_table.set_imported_function(1, FunctionHandle{host_returns_42}),
              CodeModLoadError::InternalError);
    EXPECT_EQ(own_table.set_imported_function(0, FunctionHandle{host_returns_42}), CodeModLoadError::Good);
    EXPECT_EQ(call(own_table, 1, memory.rdram()), 42u);

    // The runtime's own sections: their addresses come from its table, and there is no other.
    const uint32_t runtime_table[] = {0x80600000};
    ModCodeHandleInputs inputs = runtime_code_handle_inputs(7);
    inputs.reference_section_addresses = runtime_table;
    // The final true makes the code read section addresses from the table in `inputs`. That table
    // is not the handle's own, so setting an address is refused and function 0 gives 0x80600010.
    LiveZorvekilerCodeHandle runtime_sections(context, inputs, {}, {}, {}, true);
    ASSERT_TRUE(runtime_sections.good());
    EXPECT_EQ(runtime_sections.set_local_section_address(0, 0x80400000), CodeModLoadError::InternalError);
    EXPECT_EQ(call(runtime_sections, 0, memory.rdram()), 0x80600010u);
}

// Records the slots in the order they ran; it is emptied after each check.
std::vector<uint64_t> slots_run;

template <uint64_t slot>
void note_slot(uint8_t*, zorvek_context*) {
    slots_run.push_back(slot);
}

TEST(LiveCodeHandle, HookSlotsRunAtTheStartAndBeforeTheReturnOfTheirFunctions) {
    GuestMemory memory;
    TranslationContext context = reading_its_section_and_calling_an_import();
    // The pairs are function index and slot: function 0 has slot 3 at its start and slot 4 at its
    // return, function 1 has slot 5 at its return only.
    LiveZorvekilerCodeHandle handle(context, runtime_code_handle_inputs(7), {{0, 3}}, {{0, 4}, {1, 5}}, {},
                                    false);
    ASSERT_TRUE(handle.good());
    // Function 1 calls this import, so it must be bound before the function runs, even though only
    // the hooks are checked.
    ASSERT_EQ(handle.set_imported_function(0, FunctionHandle{host_returns_42}), CodeModLoadError::Good);
    // Six slots make 5 the highest valid number, the last one used here.
    reserve_hook_slots(6);
    add_hook(3, 0, FunctionHandle{note_slot<3>});
    add_hook(4, 0, FunctionHandle{note_slot<4>});
    add_hook(5, 0, FunctionHandle{note_slot<5>});
    call(handle, 0, memory.rdram());
    // The order matters as well as the set: 3 before 4 shows the entry hook ran first. The
    // exchange leaves the list empty for the next call.
    EXPECT_EQ(std::exchange(slots_run, {}), (std::vector<uint64_t>{3, 4}));
    call(handle, 1, memory.rdram());
    EXPECT_EQ(std::exchange(slots_run, {}), (std::vector<uint64_t>{5}));
}

} // namespace
} // namespace zorvek::mods
