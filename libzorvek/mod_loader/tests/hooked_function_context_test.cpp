// The translation context of hooked game functions: its shape from the loader's description, the
// refusal of functions that do not fit the image, and the test cartridge's cart_work re-translated
// live from the cartridge's own code, against the cross disassembler and qemu-mips.
#include "cartridge_game.hpp"
#include "file_io.hpp"
#include "guest_cartridge.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "outside_tools.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/mod_loader/hooked_function_context.hpp"
#include "zorvek/mod_loader/hooked_functions.hpp"
#include "zorvek/mod_loader/live_code_handle.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

// Declared outside the namespaces so that it names the global object. It supplies the cartridge's
// code image and load address.
extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::mods {
namespace {

using N64Zorvek::TranslationContext;
using testing::hex;
using testing::nm_function;
using testing::objdump_words;

// One line per section, relocation and function of the context, or "refused".
std::vector<std::string> describe(bool built, const TranslationContext& context) {
    if (!built) {
        // A refusal has to leave the context empty, even when functions before the unfit one were
        // fine.
        EXPECT_TRUE(context.sections.empty() && context.functions.empty() && context.image.empty());
        return {"refused"};
    }
    std::vector<std::string> lines;
    for (const N64Zorvek::Section& section : context.sections) {
        lines.push_back(section.name + " rom " + hex(section.rom) + " vram " + hex(section.vram) +
                        (section.relocatable ? " relocatable" : ""));
        for (const N64Zorvek::Reloc& reloc : section.relocs) {
            lines.push_back("reloc " + hex(reloc.address) + " type " + std::to_string(reloc.type) + " to " +
                            hex(reloc.target_section) + ":" + hex(reloc.target_section_offset) + " symbol " +
                            hex(reloc.symbol_index) + (reloc.reference ? " reference" : ""));
        }
    }
    for (size_t k = 0; k < context.functions.size(); k++) {
        const N64Zorvek::Function& func = context.functions[k];
        std::string line = func.name + " of " + std::to_string(func.section_index) + " vram " +
                           hex(func.vram) + " rom " + hex(func.rom) + " words";
        for (uint32_t word : func.words) {
            // The words keep the image's big-endian byte order, so on a little-endian host they
            // are swapped for printing: the bytes 10 11 12 13 read as 10111213.
            line += " " + hex(__builtin_bswap32(word));
        }
        // Several functions may share an address, so the index is searched for in the list at that
        // address. An address missing from the map makes at() throw, which fails the test.
        const std::vector<size_t>& at_vram = context.functions_by_vram.at(func.vram);
        EXPECT_NE(std::find(at_vram.begin(), at_vram.end(), k), at_vram.end()) << func.name;
        lines.push_back(line);
    }
    return lines;
}

// Functions and relocations are flat lists for all sections together; each section holds the
// positions where its own part begins.
RegenerationContext hooked_set(std::vector<HookedSection> sections, std::vector<HookedFunction> functions,
                               std::vector<HookedReloc> relocs = {}) {
    RegenerationContext hooked;
    hooked.sections = std::move(sections);
    hooked.functions = std::move(functions);
    hooked.relocs = std::move(relocs);
    return hooked;
}

TEST(HookedFunctionContext, HoldsTheHookedFunctionsAsTheLoaderDescribesThem) {
    // Byte i of the image is i & 0xFF: a word names where it was copied from.
    std::vector<uint8_t> image(0x400);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = static_cast<uint8_t>(i);
    }
    struct Case {
        const char* name;
        RegenerationContext hooked;
        size_t image_size;
        std::vector<std::string> context;
    };
    const uint32_t v = 0x80100000;
    // A section's fourth and fifth values are the starts of its functions and relocations in the
    // flat lists, and the next section's start, or the end of the list, closes its part. With
    // function starts 0 and 2 and three functions, the first two belong to section 0 and the third
    // to section 1. Target sections keep their low 16 bits, so 0x10007 comes out as 7.
    const Case cases[] = {
        {"nothing hooked", {}, 0x400, {}},
        {"two functions of one section and one of another",
         hooked_set({{0x100, v, 3, 0, 0, false}, {0x200, 0x80200000, 5, 2, 0, true}},
                    {{0, 4}, {8, 4}, {0x10, 4}}),
         0x400,
         {"patch_section_0 rom 100 vram 80100000", "patch_section_1 rom 200 vram 80200000 relocatable",
          "patch_function_0 of 0 vram 80100000 rom 100 words 10203",
          "patch_function_1 of 0 vram 80100008 rom 108 words 8090a0b",
          "patch_function_2 of 1 vram 80200010 rom 210 words 10111213"}},
        {"0x40 bytes at offset 0x20 of a section at 0x300",
         hooked_set({{0x300, v, 0, 0, 0, false}}, {{0x20, 0x40}}),
         0x400,
         {"patch_section_0 rom 300 vram 80100000",
          "patch_function_0 of 0 vram 80100020 rom 320 words 20212223 24252627 28292a2b 2c2d2e2f 30313233 "
          "34353637 "
          "38393a3b 3c3d3e3f 40414243 44454647 48494a4b 4c4d4e4f 50515253 54555657 58595a5b 5c5d5e5f"}},
        {"relocations: a symbol reference carries its offset as the symbol; types keep their low byte",
         hooked_set({{0, v, 0, 0, 0, false}, {0x100, 0x80200000, 1, 1, 2, false}}, {{0, 8}, {0, 4}},
                    {{4, 0xFFFC, 9, 4}, {0, 0x10007, 0x44, 0x105}, {0, 3, 0x80, 6}}),
         0x400,
         {"patch_section_0 rom 0 vram 80100000", "reloc 80100004 type 4 to fffc:9 symbol 9 reference",
          "reloc 80100000 type 5 to 7:44 symbol 0 reference", "patch_section_1 rom 100 vram 80200000",
          "reloc 80200000 type 6 to 3:80 symbol 0 reference",
          "patch_function_0 of 0 vram 80100000 rom 0 words 10203 4050607",
          "patch_function_1 of 1 vram 80200000 rom 100 words 10203"}},
        {"a function that ends at the end of the image",
         hooked_set({{0x3F0, v, 0, 0, 0, false}}, {{0xC, 4}}),
         0x400,
         {"patch_section_0 rom 3f0 vram 80100000",
          "patch_function_0 of 0 vram 8010000c rom 3fc words fcfdfeff"}},
        // Any function that does not fit refuses the whole set.
        {"one word past the end of the image",
         hooked_set({{0, v, 0, 0, 0, false}, {0x3F0, v, 0, 1, 0, false}}, {{0, 4}, {0xC, 8}}),
         0x400,
         {"refused"}},
        {"a size that is not whole words",
         hooked_set({{0, v, 0, 0, 0, false}}, {{0, 6}}),
         0x400,
         {"refused"}},
        {"an offset that wraps the 32-bit rom",
         hooked_set({{0xFFFFFFF0, v, 0, 0, 0, false}}, {{0x20, 4}}),
         0x400,
         {"refused"}},
        {"a size that wraps the 32-bit end",
         hooked_set({{0x10, v, 0, 0, 0, false}}, {{0, 0xFFFFFFF0}}),
         0x400,
         {"refused"}},
        {"functions of a section past the list",
         hooked_set({{0, v, 0, 2, 0, false}}, {{0, 4}}),
         0x400,
         {"refused"}},
        {"relocations of a section past the list",
         hooked_set({{0, v, 0, 0, 1, false}}, {{0, 4}}),
         0x400,
         {"refused"}},
    };
    // The limits follow from rom + offset + size. 0x3F0 + 0xC + 4 is 0x400, the exact end of the
    // image, and is accepted; with size 8 it is 0x404 and refused. In 32 bits 0xFFFFFFF0 + 0x20
    // wraps to 0x10, and 0x10 + 0xFFFFFFF0 wraps to 0, both of which would look as if they lay
    // inside the image.
    for (const Case& c : cases) {
        // A new context for each case, because a refused one is expected to be empty.
        TranslationContext context;
        const bool built =
            build_hooked_function_context(context, c.hooked, std::span(image).first(c.image_size));
        EXPECT_EQ(describe(built, context), c.context) << c.name;
        if (built) {
            // The context carries the whole image, not just the bytes of the hooked functions.
            EXPECT_EQ(context.image.size(), c.image_size) << c.name;
        }
    }
}

// cart_work taken again from the cartridge's code image with its relocations (the cartridge's
// section is position 0 of the game table), re-translated as hooked game code, gives the answers
// the same C gives under the emulator.
TEST(HookedFunctionContext, TheCartridgesCartWorkRetranslatedAnswersAsTheEmulator) {
    auto reference = N64Zorvek::tools::read_file(ZORVEK_CARTRIDGE_REFERENCE);
    auto symbols = N64Zorvek::tools::read_file(ZORVEK_CARTRIDGE_SYMBOLS);
    ASSERT_TRUE(reference && symbols);
    ASSERT_EQ(reference->size(), 4 * guest_cartridge::work_count);
    uint32_t cart_work = 0, size = 0;
    // The address and size come from the cartridge's symbols, so the test follows cart_work
    // wherever a build places it.
    ASSERT_TRUE(nm_function("cart_work", cart_work, size));

    GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    // The game has to be loaded before the handle resolves its references. The macro is needed
    // because a fatal failure inside a helper returns from the helper alone, and the test would go
    // on.
    ASSERT_NO_FATAL_FAILURE(testing::load_cartridge_as_game(rdram));

    const uint32_t section_vram = guest_cartridge_program.vram;
    TranslationContext cartridge;
    const std::span<const uint8_t> image(guest_cartridge_program.image, guest_cartridge_program.image_size);
    // The symbols are parsed just for the cartridge's relocations; the context under test is built
    // separately below.
    ASSERT_EQ(N64Zorvek::parse_mod_symbols(*symbols, image, {}, cartridge), N64Zorvek::ModSymbolsError::Good);
    RegenerationContext hooked;
    // The section starts at offset 0 of the image, so a function's offset from the section's load
    // address is also its place in the image.
    hooked.sections = {{0, section_vram, 0, 0, 0, false}};
    hooked.functions = {{cart_work - section_vram, size}};
    for (const N64Zorvek::Reloc& reloc : cartridge.sections.at(0).relocs) {
        // The range leaves out its end, where the next function may begin. A relocation from
        // outside cart_work would not belong to the one function that is hooked.
        if (reloc.address >= cart_work && reloc.address < cart_work + size) {
            // Relocation addresses become offsets into the section, as the loader describes them.
            // The target section is 0, the cartridge's position in the game table.
            hooked.relocs.push_back(
                {reloc.address - section_vram, 0, reloc.target_section_offset, reloc.type});
        }
    }
    ASSERT_FALSE(hooked.relocs.empty()); // the jump table's address

    TranslationContext context;
    ASSERT_TRUE(build_hooked_function_context(context, hooked, image));
    std::vector<uint32_t> copied;
    for (uint32_t word : context.functions.at(0).words) {
        copied.push_back(__builtin_bswap32(word));
    }
    // Compares the copied words with the cross disassembler's before anything runs, so a wrong
    // offset or byte order shows here and not as a wrong answer later.
    EXPECT_EQ(copied, objdump_words(cart_work, cart_work + size));

    // These settings have to be in place before the handle is constructed from the context.
    context.relocate_all_references = true;
    context.skip_jal_addend_check = true;
    context.lookup_all_jals = true;
    LiveZorvekilerCodeHandle handle(context, runtime_code_handle_inputs(0), {}, {}, {0}, true);
    ASSERT_TRUE(handle.good());
    std::string param;
    // References are filled in before the first call, since the translated code reaches the game's
    // sections and functions through them.
    ASSERT_EQ(handle.populate_reference_symbols(context, param), CodeModLoadError::Good) << param;
    for (size_t i = 0; i < WORK_COUNT; i++) {
        zorvek_context ctx;
        // Each input starts from newly initialised registers, so nothing left in them by one run
        // reaches the next.
        init_context(ctx);
        // r29 is the MIPS stack pointer. A 64-bit register holds a 32-bit address sign-extended,
        // so 0x806FFFE0 becomes 0xFFFFFFFF806FFFE0. The 0x20 bytes kept above it cover the 16
        // bytes that the o32 convention lets a called function use for its arguments.
        ctx.r29 = sign_extend_address(0x80700000 - 0x20);
        // r4 carries the first argument, sign-extended like other 32-bit values in these
        // registers.
        ctx.r4 = sign_extend_address(work_inputs[i]);
        host_function(handle.get_function_handle(0))(rdram, &ctx);
        // r2 holds the return value. The cast drops the sign-extended upper half, which the 32-bit
        // reference words do not have.
        EXPECT_EQ(static_cast<uint32_t>(ctx.r2), guest_cartridge::word_at(*reference, i)) << "input " << i;
    }
}

} // namespace
} // namespace zorvek::mods
