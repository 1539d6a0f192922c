// Hooks on the test cartridge's game functions: what the loader collects from the runtime's tables,
// the functions translated again with the hook calls (answers against qemu-mips, the jump over the
// compiled function against the host disassembler) and the compiled bytes coming back, as the test
// binary's file holds them, whenever the new code goes.
#include "file_io.hpp"
#include "guest_cartridge.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "outside_tools.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/mod_loader/hooked_functions.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

// Checks that hooks on compiled game functions work from collection to removal. CartridgeGame sets
// up the test cartridge in the runtime's section, function and patch tables;
// collect_hooked_game_functions is then compared with expected text, line by line. The later tests
// regenerate hooked functions, call the old host function pointer so that the call must pass
// through the written jump, and compare results and hook notes with the reference answers. The
// tables, the hook slots, hook_log and the host code bytes are shared by the whole process, so
// each test loads the cartridge itself and the redirects are undone before it ends.
extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::mods {
namespace {

using testing::hex;

// The same number pads the front of code_image with zeros, so that an index into that image equals
// a ROM address.
constexpr uint32_t code_rom = 0x1000; // where the cartridge's image holds its one section
const N64Zorvek::TranslatedProgram& program = guest_cartridge_program;

// Does nothing and returns at once. It stands in the function table as an entry without MIPS code,
// and it is a harmless jump target for the redirect test.
void native(uint8_t*, zorvek_context*) {}

// Finds a function by its exact start address; an address inside a body does not match. It throws
// instead of returning a null reference, so a wrong address ends the test with that address in the
// message.
const N64Zorvek::TranslatedFunction& program_function(uint32_t vram) {
    for (size_t i = 0; i < program.num_functions; i++) {
        if (program.functions[i].vram == vram) {
            return program.functions[i];
        }
    }
    throw std::out_of_range("no cartridge function at 0x" + hex(vram));
}

// EXPECT does not stop a function that returns a value: if the symbol is missing, the address
// stays 0 unless nm_function wrote one, and a following program_function lookup throws.
uint32_t cartridge_function_vram(const std::string& name) {
    uint32_t address = 0, size = 0;
    EXPECT_TRUE(testing::nm_function(name, address, size)) << name;
    return address;
}

uint32_t cart_work_vram() {
    return cartridge_function_vram("cart_work");
}

// The cartridge as the game: its one section at ROM 0x1000 with the relocations its symbol file
// lists and, past its code, a native without MIPS body; the patch table holds cart_work alone, taken
// from a patch image that is the cartridge's code cut to `patch_image_size` bytes.
struct CartridgeGame {
    // The section entries hold raw pointers into the vectors and to patch_function below. Once
    // load() has registered them, the vectors must not grow and the object must stay where it is.
    GuestMemory memory;
    std::vector<FuncEntry> functions;
    std::vector<RelocEntry> relocs;
    std::vector<uint8_t> code_image;
    SectionTableEntry section{};
    FuncEntry patch_function{};
    SectionTableEntry patch_section{};

    uint8_t* rdram() { return memory.rdram(); }

    // Its ASSERTs only leave load() itself, so callers wrap it in ASSERT_NO_FATAL_FAILURE to keep
    // the test from going on with a half-registered game.
    void load() {
        std::string unresolved;
        ASSERT_TRUE(N64Zorvek::bind_translated_imports(program, guest_cartridge::resolve_import, unresolved))
            << unresolved;
        auto symbols = N64Zorvek::tools::read_file(ZORVEK_CARTRIDGE_SYMBOLS);
        ASSERT_TRUE(symbols);
        N64Zorvek::TranslationContext cartridge;
        ASSERT_EQ(N64Zorvek::parse_mod_symbols(*symbols, {program.image, program.image_size}, {}, cartridge),
                  N64Zorvek::ModSymbolsError::Good);
        // The symbol file gives absolute addresses while the runtime's table takes offsets from
        // the section start, hence the subtraction: 0x80000410 in a section at 0x80000400 becomes
        // 0x10.
        for (const N64Zorvek::Reloc& reloc : cartridge.sections.at(0).relocs) {
            relocs.push_back({reloc.address - program.vram, reloc.target_section_offset, 0, reloc.type});
        }
        // Copies the whole function table, so functions nobody hooks are there too and a lookup
        // has to pick the right one.
        for (size_t i = 0; i < program.num_functions; i++) {
            const N64Zorvek::TranslatedFunction& func = program.functions[i];
            functions.push_back({func.func, func.vram - program.vram, func.size});
        }
        // The native starts exactly where the image ends and has size 0, which is how the
        // NotHookable case gets an address that is a known function with no instructions.
        functions.push_back({&native, static_cast<uint32_t>(program.image_size), 0});
        // The section is registered four bytes longer than the image, so that the native's offset,
        // equal to the image size, still falls inside it.
        const auto image_size = static_cast<uint32_t>(program.image_size);
        section = {code_rom,         program.vram,  image_size + 4, functions.data(),
                   functions.size(), relocs.data(), relocs.size(),  0};
        overlays::register_overlays({&section, 1, 1}, nullptr, 0);
        // The patch entry has the same address, size and host function as the game's cart_work.
        // Patched and unpatched runs must therefore give the same answers, and only the place the
        // code is regenerated from differs.
        const N64Zorvek::TranslatedFunction& cart_work = program_function(cart_work_vram());
        patch_function = {cart_work.func, cart_work.vram - program.vram, cart_work.size};
        patch_section = {0, program.vram, image_size, &patch_function, 1, nullptr, 0, 0};
        register_patch_image(program.image_size);
        overlays::init_overlays();
        N64Zorvek::load_translated_program(rdram(), program);
        // Bytes 0 to 0xFFF are padding and the code starts at 0x1000, matching the section's ROM
        // address.
        code_image.assign(code_rom, 0);
        code_image.insert(code_image.end(), program.image, program.image + program.image_size);
    }

    // Can be called again after load() with a smaller size. Only the image's length changes then;
    // patch_section still claims the full size and patch_function still claims all of cart_work.
    void register_patch_image(size_t patch_image_size) {
        overlays::register_patches(program.image, patch_image_size, &patch_section, 1);
    }
};

// Turns a host pointer back into its cartridge address, so a described line shows whether the
// collected offset and the host function belong together. A pointer outside the program gives
// "host ?".
std::string host_name(zorvek_func* func) {
    for (size_t i = 0; i < program.num_functions; i++) {
        if (program.functions[i].func == func) {
            return "host " + hex(program.functions[i].vram);
        }
    }
    return "host ?";
}

// Gives an empty string when there are no failures, so comparing with "" both checks for success
// and prints the reason when the check fails.
std::string failure_text(const std::vector<ModLoadFailure>& failures) {
    std::string text;
    for (const ModLoadFailure& failure : failures) {
        text +=
            "[" + failure.mod_id + "] " + load_error_to_string(failure.error) + ": " + failure.error_param;
    }
    return text;
}

// The collected set, one line per section, function, relocation, hook and patch hook.
std::vector<std::string> describe(const RegenerationContext& hooked) {
    std::vector<std::string> lines;
    // The two numbers after "first" are the indices at which the section's functions and
    // relocations begin in the flat lists of the whole set.
    for (const HookedSection& s : hooked.sections) {
        lines.push_back("section rom " + hex(s.rom) + " vram " + hex(s.vram) + " position " +
                        std::to_string(s.section_index) + " first " + std::to_string(s.first_function) + "/" +
                        std::to_string(s.first_reloc) + (s.relocatable ? " relocatable" : ""));
    }
    // host_functions runs parallel to functions, one entry for each index; at() throws if it is
    // shorter, instead of reading past its end.
    for (size_t k = 0; k < hooked.functions.size(); k++) {
        lines.push_back("function " + hex(hooked.functions[k].offset) + "+" + hex(hooked.functions[k].size) +
                        " " + host_name(hooked.host_functions.at(k)));
    }
    // All relocations share one line, and that line is there even when the list is empty.
    std::string relocs = "relocs";
    for (const HookedReloc& r : hooked.relocs) {
        relocs += " " + hex(r.offset);
    }
    lines.push_back(relocs);
    for (const auto& [hooks, kind] :
         {std::pair{&hooked.entry_hooks, "entry"}, {&hooked.return_hooks, "return"}}) {
        // Copies the hooks into an ordered map, so that the lines come in function order whatever
        // order the original container walks in.
        std::map<size_t, size_t> ordered(hooks->begin(), hooks->end());
        for (const auto& [function, slot] : ordered) {
            lines.push_back(std::string(kind) + " " + std::to_string(function) + " slot " +
                            std::to_string(slot));
        }
    }
    // A hook on a patch function is shown as patch section, then function index in it: "patch 0:0
    // slot 7" is the first function of the first patch section.
    for (const HookedPatchFunction& p : hooked.hooked_patch_functions) {
        lines.push_back("patch " + std::to_string(p.patch.patch_section) + ":" +
                        std::to_string(p.patch.function) + " slot " + std::to_string(p.hook.hook_slot) +
                        (p.hook.at_return ? " at return" : ""));
    }
    return lines;
}

// The offsets of the section's relocations inside [vram, vram + size).
std::string relocs_in(const CartridgeGame& game, std::initializer_list<uint32_t> vrams) {
    // Each offset gets a leading space, so the result can be joined straight to "relocs". Offsets
    // come in the order of the given addresses, then in table order, and a relocation at a
    // function's end address belongs to the next function.
    std::string text;
    for (uint32_t vram : vrams) {
        const N64Zorvek::TranslatedFunction& func = program_function(vram);
        for (const RelocEntry& reloc : game.relocs) {
            if (reloc.offset >= func.vram - program.vram &&
                reloc.offset < func.vram - program.vram + func.size) {
                text += " " + hex(reloc.offset);
            }
        }
    }
    return text;
}

// Runs collection alone, with no code generated. Each case compares the whole described set, so an
// extra function, relocation or hook fails it just as a missing one does.
TEST(HookedFunctions, TheLoaderCollectsHookedFunctionsFromTheRuntimesTables) {
    CartridgeGame game;
    ASSERT_NO_FATAL_FAILURE(game.load());
    const uint32_t work = cart_work_vram(), after = cartridge_function_vram("put_matrix"),
                   boot = cartridge_function_vram("boot");
    const std::string section_line = "section rom 1000 vram 80000400 position 0 first 0/0 relocatable";
    const std::string native_vram = hex(program.vram + program.image_size);
    // Builds the one line expected from a failed collection. The brackets are empty because the
    // failure carries no mod id, and the text after the last colon names the ROM section and the
    // function address.
    auto failure = [](CodeModLoadError error, const std::string& where) {
        return "[] " + load_error_to_string(ModLoadError::FailedToLoadCode) + ": " +
               code_load_error_to_string(error) + ":" + where;
    };
    // A hook is written as section ROM address, function address, whether it runs at the return,
    // and slot number.
    struct Case {
        const char* name;
        std::vector<UncarriedHook> hooks;
        bool cart_work_patched;
        std::vector<std::string> collected; // or the failure's text as the one line
    };
    // Sizes such as 158 (0x158 bytes, 86 instructions) are those of the built cartridge and change
    // with its C code. In the patched case cart_work leaves the function list, yet its relocations
    // are still expected beside those of put_matrix. For the address below the section, 0x400
    // minus 0x80000400 wraps to 0x80000000 in 32 bits, which must not match a function.
    const Case cases[] = {
        {"entry and return hooks of one function share its record",
         {{code_rom, work, false, 3}, {code_rom, work, true, 4}},
         false,
         {section_line, "function " + hex(work - program.vram) + "+158 host " + hex(work),
          "relocs" + relocs_in(game, {work}), "entry 0 slot 3", "return 0 slot 4"}},
        {"two functions of the section, each with its own relocations",
         {{code_rom, boot, true, 0}, {code_rom, work, false, 1}, {code_rom, after, false, 2}},
         false,
         {section_line, "function " + hex(boot - program.vram) + "+4c host " + hex(boot),
          "function " + hex(work - program.vram) + "+158 host " + hex(work),
          "function " + hex(after - program.vram) + "+38 host " + hex(after),
          "relocs" + relocs_in(game, {boot, work, after}), "entry 1 slot 1", "entry 2 slot 2",
          "return 0 slot 0"}},
        {"a repeated hook keeps the slot it came with first",
         {{code_rom, work, false, 5}, {code_rom, work, false, 6}},
         false,
         {section_line, "function " + hex(work - program.vram) + "+158 host " + hex(work),
          "relocs" + relocs_in(game, {work}), "entry 0 slot 5"}},
        {"a function the patches replace goes to the patch function",
         {{code_rom, work, false, 7}, {code_rom, work, true, 8}, {code_rom, after, true, 9}},
         true,
         {section_line, "function " + hex(after - program.vram) + "+38 host " + hex(after),
          "relocs" + relocs_in(game, {work, after}), "return 0 slot 9", "patch 0:0 slot 7",
          "patch 0:0 slot 8 at return"}},
        {"a section that is not the game's",
         {{0x1234, work, false, 0}},
         false,
         {failure(CodeModLoadError::HookedFunctionMissing, "section: 0x1234 func: 0x" + hex(work))}},
        {"an address where no function starts, after a good hook",
         {{code_rom, boot, false, 0}, {code_rom, work + 4, false, 1}},
         false,
         {failure(CodeModLoadError::HookedFunctionMissing, "section: 0x1000 func: 0x" + hex(work + 4))}},
        {"an address below the section",
         {{code_rom, 0x00000400, false, 0}},
         false,
         {failure(CodeModLoadError::HookedFunctionMissing, "section: 0x1000 func: 0x00000400")}},
        {"a native without MIPS body",
         {{code_rom, program.vram + static_cast<uint32_t>(program.image_size), true, 0}},
         false,
         {failure(CodeModLoadError::NotHookable, "section: 0x1000 func: 0x" + native_vram)}},
    };
    // Read from the patch table that load() registered. The size check makes sure that cart_work
    // is its only entry, as the cases assume.
    const PatchedBaseFunctions patched = overlays::get_patched_base_functions();
    ASSERT_EQ(patched.size(), 1u);
    // Every case starts with an empty context, so nothing collected by an earlier case can show up
    // in a later one.
    for (const Case& c : cases) {
        RegenerationContext collected;
        const std::vector<ModLoadFailure> failures =
            collect_hooked_game_functions(c.hooks, overlays::get_vrom_to_section_map(),
                                          c.cart_work_patched ? patched : PatchedBaseFunctions{}, collected);
        // When there are failures only their text is compared; whatever was collected before the
        // failure is not looked at.
        EXPECT_EQ(failures.empty() ? describe(collected) : std::vector{failure_text(failures)}, c.collected)
            << c.name;
    }
}

// The movabs with its 64-bit address takes 10 bytes and the jmp through rax takes 2, which makes
// the 12 bytes of a redirect. An absolute jump reaches new code at any distance from the old.
std::vector<std::string> jump_to(zorvek_func* target) {
    return {"movabs $0x" + hex(reinterpret_cast<uint64_t>(target)) + ",%rax", "jmp *%rax"};
}

// Copies the machine code as it is in memory now. Sixteen bytes cover the 12-byte jump and the
// four bytes after it, which a redirect must leave alone.
std::array<uint8_t, 16> first_bytes(zorvek_func* func) {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(func), bytes.size());
    return bytes;
}

// What the host disassembler reads in the 12 bytes a redirect writes over the function.
std::vector<std::string> redirect_instructions(zorvek_func* func) {
    // Only the first 12 bytes are decoded: the last four are left from the old body and may begin
    // in the middle of an instruction.
    const std::array<uint8_t, 16> bytes = first_bytes(func);
    return testing::host_instructions(std::span(bytes).first(12));
}

// A missing file yields an empty vector, which the caller's size check then turns into a fatal
// failure.
std::vector<uint8_t> qemu_answers() {
    auto reference = N64Zorvek::tools::read_file(ZORVEK_CARTRIDGE_REFERENCE);
    EXPECT_TRUE(reference);
    return reference ? *reference : std::vector<uint8_t>{};
}

// Three mods' hook functions: each notes what it sees (the argument at the start, the result
// through the return getter before the return), then scribbles over both registers, which the
// hooked function must not notice.
std::vector<std::string> hook_log;

// The mod's letter is a template argument because a hook is a plain function pointer and cannot
// carry data; each letter makes a function of its own.
template <char mod>
void note_entry(uint8_t*, zorvek_context* ctx) {
    hook_log.push_back(std::string(1, mod) + " entry " + hex(static_cast<uint32_t>(ctx->r4)));
    // If these writes reached the next hook, mod B would note 0xDEAD instead of the input; if they
    // reached the hooked function, its answer would be wrong.
    ctx->r4 = ctx->r2 = 0xDEAD;
}

template <char mod>
void note_return(uint8_t* rdram, zorvek_context* ctx) {
    // The getter leaves the hooked function's result in r2, where the next line reads it. It is
    // looked up by name on each call, so the hook exports have to be registered before a return
    // hook runs.
    overlays::get_base_export("zorvekhook_get_return_u32")(rdram, ctx);
    hook_log.push_back(std::string(1, mod) + " return " + hex(static_cast<uint32_t>(ctx->r2)));
    ctx->r4 = ctx->r2 = 0xBAD;
}

// Slot 0 runs at a function's start and slot 1 before it returns, each with the hook functions of
// mods A, B and C in the order the mod order gives them: A first at the start, C first at the
// return. Slots 2 and 3 have none. The slots are the process's: an earlier test's are emptied.
void hook_mods_a_b_c() {
    // Exports come first because note_return looks one up. The slots are then emptied and reserved
    // before anything is added to them, and slot 1 is marked as a return slot before it gets its
    // hooks.
    register_hook_exports();
    reset_hooks();
    reserve_hook_slots(4);
    set_hook_at_return(1, true);
    add_hook(0, 0, FunctionHandle{note_entry<'A'>});
    add_hook(0, 1, FunctionHandle{note_entry<'B'>});
    add_hook(0, 2, FunctionHandle{note_entry<'C'>});
    add_hook(1, 2, FunctionHandle{note_return<'C'>});
    add_hook(1, 1, FunctionHandle{note_return<'B'>});
    add_hook(1, 0, FunctionHandle{note_return<'A'>});
}

// Every mod must see the same input, although the one before it has overwritten the register.
const std::vector<std::string> entry_notes = {"A entry <input>", "B entry <input>", "C entry <input>"};
const std::vector<std::string> return_notes = {"C return <answer>", "B return <answer>", "A return <answer>"};

// Runs the compiled cart_work on every work input: each answer is qemu's, and the hooks note
// `notes` in that order ("<input>" and "<answer>" standing for the input's values).
void expect_hooked_answers(CartridgeGame& game, zorvek_func* cart_work,
                           const std::vector<std::string>& notes) {
    // The reference holds one 32-bit word for each work input, so the answer to input 2 lies in
    // bytes 8 to 11. The size check keeps the loop from reading past the end.
    const std::vector<uint8_t> reference = qemu_answers();
    ASSERT_EQ(reference.size(), 4 * guest_cartridge::work_count);
    for (size_t i = 0; i < WORK_COUNT; i++) {
        const uint32_t answer = guest_cartridge::word_at(reference, i);
        std::vector<std::string> expected;
        for (const std::string& note : notes) {
            // Splits a note at its placeholder: in "A entry <input>" the mark is at index 8, so "A
            // entry " is kept and the input's hex digits follow.
            const size_t at = note.find('<');
            expected.push_back(note.substr(0, at) +
                               hex(note.substr(at) == "<input>" ? work_inputs[i] : answer));
        }
        // The log is emptied for each input, so the comparison below covers exactly one call,
        // including notes that came too often.
        hook_log.clear();
        zorvek_context ctx;
        init_context(ctx);
        // The stack pointer becomes 0x806FFFE0, sign-extended as a 64-bit MIPS register holds a
        // 32-bit address; the 0x20 bytes above it stay free for the callee's use.
        ctx.r29 = sign_extend_address(0x80700000 - 0x20);
        ctx.r4 = sign_extend_address(work_inputs[i]);
        // Calls through the compiled function's own address, never the new code's, so hooks can
        // only run if the redirect is in place.
        cart_work(game.rdram(), &ctx);
        EXPECT_EQ(static_cast<uint32_t>(ctx.r2), answer) << "input " << i;
        // With empty `notes` this proves that no hook ran at all.
        EXPECT_EQ(hook_log, expected) << "input " << i;
    }
}

// Follows one redirect through its life: written, replaced by a second load, and removed.
TEST(HookedFunctions, AHookedGameFunctionJumpsToItsNewCodeUntilTheCodeGoes) {
    CartridgeGame game;
    ASSERT_NO_FATAL_FAILURE(game.load());
    hook_mods_a_b_c();
    zorvek_func* cart_work = program_function(cart_work_vram()).func;
    // The reference bytes come from the executable file and not from memory, so the check that
    // follows also catches a redirect left behind by an earlier test.
    const std::array<uint8_t, 16> own =
        testing::executable_file_bytes(reinterpret_cast<const void*>(cart_work));
    ASSERT_EQ(first_bytes(cart_work), own);
    // Slots 0 and 1 are the ones hook_mods_a_b_c fills, for the start and the return.
    const std::vector<UncarriedHook> hooks = {{code_rom, cart_work_vram(), false, 0},
                                              {code_rom, cart_work_vram(), true, 1}};
    std::vector<std::string> both_notes = entry_notes;
    both_notes.insert(both_notes.end(), return_notes.begin(), return_notes.end());

    // Lives outside the loop, so the second round hands over an object that still owns the first
    // round's code.
    RegeneratedHookedCode regenerated;
    // A second load replaces the first one's code: its redirect is undone before the new one is
    // written, so the host function's own bytes are what the new one keeps.
    for (int load = 0; load < 2; load++) {
        // The empty patch list sends both hooks to the game's own copy of cart_work.
        ASSERT_EQ(failure_text(regenerate_hooked_functions(
                      regenerated, hooks, overlays::get_vrom_to_section_map(), {}, game.code_image)),
                  "");
        ASSERT_TRUE(regenerated.game_code && !regenerated.patch_code);
        // Both hooks share one function record, so the regenerated cart_work has index 0.
        zorvek_func* entry = host_function(regenerated.game_code->handle().get_function_handle(0));
        EXPECT_EQ(redirect_instructions(cart_work), jump_to(entry));
        ASSERT_NO_FATAL_FAILURE(expect_hooked_answers(game, cart_work, both_notes));
    }
    // Dropping the code must also restore the host function; otherwise the next call would jump
    // into freed memory.
    regenerated.game_code.reset();
    EXPECT_EQ(first_bytes(cart_work), own);
    ASSERT_NO_FATAL_FAILURE(expect_hooked_answers(game, cart_work, {}));
}

// The two hooks end in two separate sets of code: cart_work is regenerated from the patch image
// and put_matrix from the game's.
TEST(HookedFunctions, AGameFunctionThePatchesReplaceIsHookedThroughThePatchImage) {
    CartridgeGame game;
    ASSERT_NO_FATAL_FAILURE(game.load());
    hook_mods_a_b_c();
    zorvek_func* cart_work = program_function(cart_work_vram()).func;
    zorvek_func* after = program_function(cartridge_function_vram("put_matrix")).func;
    const std::array<uint8_t, 16> own_work =
        testing::executable_file_bytes(reinterpret_cast<const void*>(cart_work));
    const std::array<uint8_t, 16> own_after =
        testing::executable_file_bytes(reinterpret_cast<const void*>(after));
    // put_matrix uses slot 3, which has no hook functions. It gets redirected but adds no notes,
    // so only the return notes of cart_work are expected.
    const std::vector<UncarriedHook> hooks = {{code_rom, cart_work_vram(), true, 1},
                                              {code_rom, cartridge_function_vram("put_matrix"), false, 3}};
    const PatchedBaseFunctions patched = overlays::get_patched_base_functions();

    RegeneratedHookedCode regenerated;
    ASSERT_EQ(failure_text(regenerate_hooked_functions(
                  regenerated, hooks, overlays::get_vrom_to_section_map(), patched, game.code_image)),
              "");
    ASSERT_TRUE(regenerated.game_code && regenerated.patch_code);
    // Function indices start at 0 in each set of code, so both redirects are checked against index
    // 0 of different handles.
    EXPECT_EQ(redirect_instructions(cart_work),
              jump_to(host_function(regenerated.patch_code->handle().get_function_handle(0))));
    EXPECT_EQ(redirect_instructions(after),
              jump_to(host_function(regenerated.game_code->handle().get_function_handle(0))));
    ASSERT_NO_FATAL_FAILURE(expect_hooked_answers(game, cart_work, return_notes));

    // A patch image that no longer holds the whole of cart_work: no patch code, and the game code
    // made before it goes again, each host function back to its own bytes.
    game.register_patch_image(cart_work_vram() - program.vram + 8);
    // Eight bytes are left of cart_work's 0x158, while `patched` still lists it as replaced.
    // Regeneration has to fail as a whole: keeping the game code alone would leave put_matrix
    // hooked and cart_work not.
    EXPECT_EQ(failure_text(regenerate_hooked_functions(
                  regenerated, hooks, overlays::get_vrom_to_section_map(), patched, game.code_image)),
              "[] " + load_error_to_string(ModLoadError::FailedToLoadCode) + ": " +
                  code_load_error_to_string(CodeModLoadError::InternalError));
    EXPECT_FALSE(regenerated.game_code || regenerated.patch_code);
    EXPECT_EQ(first_bytes(cart_work), own_work);
    EXPECT_EQ(first_bytes(after), own_after);
}

// Uses the redirect functions directly, without regenerated code, to pin down how many bytes they
// write and save.
TEST(HookedFunctions, ARedirectWritesTheTwelveByteJumpAndKeepsTheSixteenBytes) {
    CartridgeGame game;
    ASSERT_NO_FATAL_FAILURE(game.load());
    zorvek_func* boot = program_function(cartridge_function_vram("boot")).func;
    const std::array<uint8_t, 16> own = first_bytes(boot);
    HostFunctionBytes saved{};
    // `saved` receives the bytes as they were before the jump was written, and it is the only
    // thing restore_host_function is given to put them back.
    ASSERT_TRUE(redirect_host_function(boot, reinterpret_cast<const void*>(&native), saved));
    EXPECT_EQ(saved, own);
    const std::array<uint8_t, 16> written = first_bytes(boot);
    EXPECT_EQ(testing::host_instructions(std::span(written).first(12)), jump_to(&native));
    // Bytes 12 to 15 are saved but not overwritten.
    EXPECT_TRUE(std::equal(written.begin() + 12, written.end(), own.begin() + 12));
    zorvek_context ctx;
    init_context(ctx);
    boot(game.rdram(), &ctx); // the native returns at once
    ASSERT_TRUE(restore_host_function(boot, saved));
    // Compares with the executable file and not with `own`, so the test also fails if the function
    // had already been altered when it began.
    EXPECT_EQ(first_bytes(boot), testing::executable_file_bytes(reinterpret_cast<const void*>(boot)));
}

} // namespace
} // namespace zorvek::mods
