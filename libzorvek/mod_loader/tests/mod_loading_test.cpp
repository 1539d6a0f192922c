// Placing a code mod's sections in guest memory and giving it its code, on mods written here as
// symbol files and binaries: where sections go, what is copied and relocated, the files and
// declarations that are refused (hostile ones before anything is written), and the functions
// that become callable.
#include "kavrin/testing/process_end.hpp"
#include "library_fixture.hpp"
#include "mips_words.hpp"
#include "n64zorvek/mod_symbols.hpp"
#include "registry_fixture.hpp"
#include "symbol_file_writer.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/live_code_handle.hpp"
#include "zorvek/mod_loader/mod_code.hpp"
#include "zorvek/mod_loader/mod_loading.hpp"
#include "zorvek/mod_loader/registry_access.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/overlays.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace zorvek::mods {
namespace {

using namespace zorvek::mods::testing;
using N64Zorvek::tools::SymbolFile;
using N64Zorvek::tools::SymbolFileSection;

// Default load cursor of place(). Expected addresses in the placement tests are worked out from
// it, so a change here moves both sides together. It lies far from the link addresses used below
// (0x80100000, 0x80200000, 0x80300000), so a word that was not relocated cannot be mistaken for
// one that was.
constexpr uint32_t mod_start = 0x81000000;
constexpr uint32_t fixed_flags =
    N64Zorvek::mod_symbols::section_flag_fixed_address | N64Zorvek::mod_symbols::section_flag_globally_loaded;
// Key of the one entry in the fixture's game_sections map. The relocation and hook cases name this
// value as their target when they mean a section of the game instead of one of the mod's own. The
// linking tests register a different section, replaced_section_rom, for functions that are really
// patched.
constexpr uint32_t game_section_rom = 0x1000;
// Fill value written by mark() before a placement and looked for afterwards. It must not be zero,
// because cleared bss has to be distinguishable from memory nobody wrote.
constexpr uint8_t untouched = 0xEE;

// The local bit tells a relocation's target apart: with it the low bits are an index into the
// mod's own sections, without it the number is the rom address of a game section.
uint32_t local_section(uint32_t index) {
    return N64Zorvek::mod_symbols::target_local_bit | index;
}

// Builds a section without functions, relocations or replacements; tests assign those afterwards.
// The order of the arguments is rom offset, link address, byte size, bss size and flags, so a
// fixed section has to spell out its bss even when that is 0.
SymbolFileSection section(uint32_t rom, uint32_t vram, uint32_t size, uint32_t bss = 0, uint32_t flags = 0) {
    SymbolFileSection out;
    out.flags = flags;
    out.rom = rom;
    out.vram = vram;
    out.size = size;
    out.bss_size = bss;
    return out;
}

// Bytes that differ from their neighbours and from `untouched`.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        // Steps of 7 modulo 256 give 1, 8, 15 and so on, and repeat only after 256 bytes. A copy
        // that is off by fewer than 256 bytes therefore mismatches at its first byte.
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// Stores the word big-endian, the guest's byte order: 0x80200008 becomes 80 20 00 08. The vector
// must already hold offset + 4 bytes, as indexing does not grow it.
void put_word(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
    for (size_t i = 0; i < 4; i++) {
        bytes[offset + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    }
}

// Makes a mod binary out of instruction words, four bytes each, so word i lies at rom offset 4 *
// i.
std::vector<uint8_t> words_of(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(4 * words.size());
    for (size_t i = 0; i < words.size(); i++) {
        put_word(bytes, 4 * i, words[i]);
    }
    return bytes;
}

// Built from the iterator range and not from a C string, so zero bytes in the binary or symbol
// file do not cut the text short.
std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Runs the loader's steps by hand. A test writes mod folders with add_code_mod(), calls scan() so
// the registry opens them, places each with place(), and may then call load_mod_code(). The order
// matters, since mod() finds only mods that a scan has opened. `state` is shared by all placements
// of a test, so events and hook slots add up from mod to mod.
class ModLoadingTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        overlays::init_overlays();
        rdram = memory.rdram();
    }
    // A folder mod with the given files; a missing one is left out.
    void add_code_mod(const std::string& id, const std::optional<SymbolFile>& symbols,
                      const std::optional<std::vector<uint8_t>>& binary,
                      nlohmann::json extra = nlohmann::json::object()) {
        const std::filesystem::path folder = add_folder_mod(id, manifest_json(id, std::move(extra)));
        write_symbols(folder, symbols, binary);
    }
    static void write_symbols(const std::filesystem::path& folder, const std::optional<SymbolFile>& symbols,
                              const std::optional<std::vector<uint8_t>>& binary) {
        // An empty optional leaves the file off the disk, which differs from writing an empty
        // file; the missing-file cases depend on that.
        if (symbols) {
            write_file(folder / "mod_syms.bin", text_of(symbols->bytes()));
        }
        if (binary) {
            write_file(folder / "mod_binary.bin", text_of(*binary));
        }
    }
    // One mod of the sections of each case, named `prefix` and the case's index; then a scan.
    template <typename Cases>
    void add_mods_of_sections(const std::string& prefix, const Cases& cases,
                              const std::vector<uint8_t>& binary) {
        // The index in the name is the link back to the table: callers loop over the same cases
        // and rebuild the id from `prefix` and c. `Cases` can be any indexable list whose elements
        // have a `sections` member.
        for (size_t c = 0; c < cases.size(); c++) {
            SymbolFile file;
            file.sections = cases[c].sections;
            add_code_mod(prefix + std::to_string(c), file, binary);
        }
        scan();
    }
    // Returns a reference into the registry's own list, so it should not be kept across anything
    // that changes that list, such as a scan. An unknown id records a failure and falls back to
    // the first mod, so the test goes on; with no mods open, at(0) throws.
    ModHandle& mod(const std::string& id) {
        for (ModHandle& handle : ModLoaderAccess::opened_mods(*context)) {
            if (handle.manifest.mod_id == id) {
                return handle;
            }
        }
        ADD_FAILURE() << "no mod " << id;
        return ModLoaderAccess::opened_mods(*context).at(0);
    }
    CodeModLoadError place(const std::string& id, uint32_t cursor = mod_start, bool has_code_image = true) {
        // `size` is the out parameter of the placement. Clearing it first means that what a test
        // reads afterwards belongs to this call and not to the mod placed before.
        size = 0;
        return place_mod_sections(state, rdram, game_sections, mod(id), cursor, has_code_image, size);
    }
    // Fills a range with the `untouched` value. Call it before place(), and again for each case,
    // or bytes left by an earlier placement could satisfy a later check.
    void mark(uint32_t address, size_t bytes) {
        fill_guest(rdram, sign_extend_address(address), untouched, bytes);
    }
    // True when every byte still has the value mark() gave it. A length of 0 is true as well, so
    // the check says something only for a non-empty, marked range.
    bool is_untouched(uint32_t address, size_t bytes) const {
        for (size_t i = 0; i < bytes; i++) {
            if (load_u8(rdram, sign_extend_address(address + static_cast<uint32_t>(i))) != untouched) {
                return false;
            }
        }
        return true;
    }
    std::vector<uint8_t> guest_bytes(uint32_t address, size_t bytes) const {
        std::vector<uint8_t> out(bytes);
        copy_from_guest(rdram, sign_extend_address(address), out.data(), bytes);
        return out;
    }

    GuestMemory memory;
    uint8_t* rdram = nullptr;
    // Rom address to section index for the sections the game is known to have; place() hands it to
    // the loader with every mod.
    std::unordered_map<uint32_t, uint16_t> game_sections{{game_section_rom, 0}};
    // Carries the event count, the hook slot keys, the replaced functions and the shims from one
    // mod to the next. Tests that need a certain starting point set its members directly before or
    // after placing.
    ModLoadState state;
    // Guest bytes taken by the last place(), gaps included. Adding it to that call's cursor gives
    // the cursor for the next mod.
    uint32_t size = 0;
};

TEST_F(ModLoadingTest, SectionsArePlacedFromTheCursorEachFollowedByItsGap) {
    struct Case {
        const char* name;
        std::vector<SymbolFileSection> sections;
        std::vector<uint32_t> load_addresses;
        uint32_t size;
    };
    // A moved section takes its bytes, its bss and a gap of 0x400: 0x120 + 0x10 + 0x400 is 0x530.
    // In the last case 0x21 + 3 is 0x24, which with the gap makes 0x424 and comes out as 0x430,
    // the next multiple of 16. The fixed section between the two adds nothing, so the third
    // section starts at mod_start + 0x530 and the total is 0x960.
    const std::vector<Case> cases = {
        {"0x120 bytes and 0x10 of bss", {section(0, 0x80100000, 0x120, 0x10)}, {mod_start}, 0x530},
        {"an empty section still takes the gap", {section(0, 0x80100000, 0)}, {mod_start}, 0x400},
        {"a fixed-address section stays at its link address and takes no room",
         {section(0, 0x80300000, 0x20, 0, fixed_flags)},
         {0x80300000},
         0},
        {"the next section starts after the gap; a fixed one between changes nothing",
         {section(0, 0x80100000, 0x120, 0x10), section(0x120, 0x80300000, 0x20, 0, fixed_flags),
          section(0x140, 0x80200000, 0x21, 3)},
         {mod_start, 0x80300000, mod_start + 0x530},
         0x530 + 0x430},
    };
    // Long enough for the furthest section, which ends at 0x140 + 0x21 = 0x161, so no case is
    // refused for its range.
    const std::vector<uint8_t> binary = pattern(0x200);
    add_mods_of_sections("mod", cases, binary);
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& test = cases[c];
        // Marked anew for each case, since all of them are placed at mod_start. The 0x1000 bytes
        // cover the largest placement, 0x960.
        mark(mod_start, 0x1000);
        mark(0x80300000, 0x20);
        ASSERT_EQ(place("mod" + std::to_string(c)), CodeModLoadError::Good) << test.name;
        EXPECT_EQ(mod("mod" + std::to_string(c)).section_load_addresses, test.load_addresses) << test.name;
        EXPECT_EQ(size, test.size) << test.name;
        for (size_t i = 0; i < test.sections.size(); i++) {
            const SymbolFileSection& placed = test.sections[i];
            const uint32_t load = test.load_addresses[i];
            // A fixed section is expected to be in guest memory already, so its bytes in the
            // binary are not copied over it: the range at 0x80300000 must keep the fill value.
            if (placed.flags & N64Zorvek::mod_symbols::section_flag_fixed_address) {
                EXPECT_TRUE(is_untouched(load, placed.size)) << test.name << ": nothing is copied";
                continue;
            }
            const std::vector<uint8_t> expected(binary.begin() + placed.rom,
                                                binary.begin() + placed.rom + placed.size);
            EXPECT_EQ(guest_bytes(load, placed.size), expected) << test.name << ": section " << i;
            // A vector built from a count alone holds zeros, so this asks for bss_size zero bytes.
            // The range was marked beforehand, which shows that the loader clears it and does not
            // merely find it clear.
            EXPECT_EQ(guest_bytes(load + placed.size, placed.bss_size), std::vector<uint8_t>(placed.bss_size))
                << test.name << ": bss of section " << i;
            // The first 16 bytes after the bss must keep their fill value: the gap is reserved but
            // not written, and a copy or clear that runs too far shows up here.
            EXPECT_TRUE(is_untouched(load + placed.size + placed.bss_size, 16)) << test.name << ": gap " << i;
        }
    }
}

TEST_F(ModLoadingTest, AddressWordsMoveWithTheSectionTheyPointInto) {
    // Section 0 (linked at 0x80100000) holds words pointing into section 1 (linked at 0x80200000)
    // and into itself, and a word naming a game section, which is the translator's to resolve. The
    // fixed-address section 2 is not copied: its word is relocated where it lies.
    std::vector<uint8_t> binary(0x20);
    // The words hold link addresses, as a linker would leave them: 0x80200008 is section 1 plus 8
    // and 0x80100000 is the start of section 0. Relocation has to turn them into load addresses.
    put_word(binary, 0x4, 0x80200008);
    put_word(binary, 0x8, 0x80100000);
    put_word(binary, 0xC, 0x12345678);
    SymbolFile file;
    file.sections = {section(0, 0x80100000, 0x10), section(0x10, 0x80200000, 0x10),
                     section(0x10, 0x80300000, 0x10, 0, fixed_flags)};
    // Each relocation gives the offset of the word in this section, its type, the offset in the
    // target section and the target section. The third targets game_section_rom without the local
    // bit, so placement has to accept it and leave its word alone.
    file.sections[0].relocs = {{0x4, N64Zorvek::reloc_mips_32, 0x8, local_section(1)},
                               {0x8, N64Zorvek::reloc_mips_32, 0x0, local_section(0)},
                               {0xC, N64Zorvek::reloc_mips_32, 0x40, game_section_rom}};
    file.sections[2].relocs = {{0x0, N64Zorvek::reloc_mips_32, 0x4, local_section(0)}};
    add_code_mod("relocated", file, binary);
    scan();
    // The fixed section is not copied from the binary, so the word it would hold at run time is
    // put there by hand. It must be stored before place(), which relocates it in place from
    // 0x80100004 to mod_start + 4.
    store_u32(rdram, sign_extend_address(0x80300000), 0x80100004);

    ASSERT_EQ(place("relocated"), CodeModLoadError::Good);
    // Section 0 takes 0x10 bytes and the 0x400 gap, so section 1 loads at 0x81000410 and the first
    // relocated word becomes 0x81000418.
    const uint32_t section_1 = mod_start + 0x410;
    ASSERT_EQ(mod("relocated").section_load_addresses,
              (std::vector<uint32_t>{mod_start, section_1, 0x80300000}));
    EXPECT_EQ(load_u32(rdram, sign_extend_address(mod_start + 0x4)), section_1 + 0x8);
    EXPECT_EQ(load_u32(rdram, sign_extend_address(mod_start + 0x8)), mod_start);
    EXPECT_EQ(load_u32(rdram, sign_extend_address(mod_start + 0xC)), 0x12345678u);
    EXPECT_EQ(load_u32(rdram, sign_extend_address(0x80300000)), mod_start + 0x4);
}

// Files whose ranges do not hold are refused before any byte is written, whatever part of them
// is sound.
TEST_F(ModLoadingTest, AModWhoseRangesDoNotHoldIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<SymbolFileSection> sections;
        // Cases that leave the cursor out use mod_start; only those about where a moved section
        // ends up set their own.
        uint32_t cursor = mod_start;
    };
    // Takes the section by value, so every case gets its own copy and `sound` keeps an empty
    // relocation list.
    auto with_relocs = [](SymbolFileSection placed, std::vector<SymbolFileSection::Reloc> relocs) {
        placed.relocs = std::move(relocs);
        return placed;
    };
    // A section that would load without trouble. Cases that put it before the bad one catch a
    // loader that checks and writes section by section, because its bytes would already be at
    // mod_start when the refusal comes.
    const SymbolFileSection sound = section(0, 0x80100000, 0x20);
    // The ranges are set against a binary of 0x40 bytes: 0x30 + 0x20 ends at 0x50. The bss case
    // ends at 0x9FFFFF00 + 0x1020 = 0xA0000F20 and the fixed one at 0xA0000020. A cursor of
    // 0xFFFFFFF0 plus 0x20 would be 0x10 in 32 bits and look small, so the sum has to be made in a
    // wider type or checked for wrapping. The relocation at 0x20 is the first offset outside a
    // section of 0x20 bytes.
    const std::vector<Case> cases = {
        {"section bytes past the end of the binary", {sound, section(0x30, 0x80200000, 0x20)}},
        {"section bytes far past the end of the binary", {sound, section(0x7FFFFFF0, 0x80200000, 0x20)}},
        {"bss past the end of guest memory", {section(0, 0x80100000, 0x20, 0x1000)}, 0x9FFFFF00},
        {"a cursor whose sum would wrap to a low address", {section(0, 0x80100000, 0x20)}, 0xFFFFFFF0},
        {"a fixed-address section below guest memory", {sound, section(0, 0x70000000, 0x20, 0, fixed_flags)}},
        {"a fixed-address section reaching past guest memory",
         {sound, section(0, 0x9FFFFFF0, 0x10, 0x20, fixed_flags)}},
        {"a relocation into a section the mod lacks",
         {with_relocs(sound, {{0x4, N64Zorvek::reloc_mips_32, 0, local_section(2)}})}},
        {"a relocation outside its own section",
         {with_relocs(sound, {{0x20, N64Zorvek::reloc_mips_32, 0, local_section(0)}})}},
        {"a relocated word that is not aligned",
         {with_relocs(sound, {{0x2, N64Zorvek::reloc_mips_32, 0, local_section(0)}})}},
    };
    const std::vector<uint8_t> binary = pattern(0x40);
    add_mods_of_sections("hostile", cases, binary);
    for (size_t c = 0; c < cases.size(); c++) {
        mark(mod_start, 0x40);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const CodeModLoadError error = place("hostile" + std::to_string(c), cases[c].cursor);
        // Both streams are joined, so the check asks that a reason is printed without fixing
        // where. Reading them also ends the capture, which must happen before the next case starts
        // a new one.
        const std::string said =
            ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, CodeModLoadError::SymbolFileParseFailed) << cases[c].name;
        EXPECT_TRUE(is_untouched(mod_start, 0x40)) << cases[c].name;
        EXPECT_FALSE(said.empty()) << cases[c].name << ": the reason is given";
    }
}

TEST_F(ModLoadingTest, MissingFilesUndeclaredDependenciesAndUnavailableHooksAreRefused) {
    SymbolFile plain;
    plain.sections = {section(0, 0x80100000, 0x8)};
    plain.sections[0].funcs = {{0, 8}};
    SymbolFile depending = plain;
    // "*" stands for the game's own exports and events and "." for the mod itself, so neither has
    // to appear in the manifest; "declared" does, and is there.
    depending.dependencies = {"*", ".", "declared"};
    SymbolFile undeclared = plain;
    // Differs from `depending` only in naming a mod that the manifest does not list, so the
    // refusal can come from nothing else.
    undeclared.dependencies = {"*", "undeclared"};
    SymbolFile hooking = plain;
    // The numbers are the mod's function index, the section and address of the hooked game
    // function, and a flag that becomes the bool of the HookKey.
    hooking.hooks = {{0, game_section_rom, 0x80001000, 0}};
    const std::vector<uint8_t> binary = words_of({N64Zorvek::testing::jr(N64Zorvek::testing::ra), 0});
    // Every case gets this manifest. The second name is used by no symbol file here, which shows
    // that the check runs one way: what the symbol file names must be in the manifest, but not the
    // reverse.
    const nlohmann::json declares = {{"dependencies", {"declared", "undeclared_but_unused"}}};

    struct Case {
        const char* id;
        std::optional<SymbolFile> symbols;
        std::optional<std::vector<uint8_t>> binary;
        bool has_code_image;
        CodeModLoadError expected;
    };
    const std::vector<Case> cases = {
        {"symbols_only", plain, std::nullopt, true, CodeModLoadError::SymbolFileWithoutBinary},
        {"binary_only", std::nullopt, binary, true, CodeModLoadError::BinaryWithoutSymbolFile},
        {"corrupt", std::nullopt, binary, true, CodeModLoadError::SymbolFileParseFailed},
        {"depending", depending, binary, true, CodeModLoadError::Good},
        {"undeclared", undeclared, binary, true, CodeModLoadError::DependencyNotInManifest},
        {"hooking_without_image", hooking, binary, false, CodeModLoadError::HooksUnavailable},
        {"hooking", hooking, binary, true, CodeModLoadError::Good},
    };
    for (const Case& c : cases) {
        add_code_mod(c.id, c.symbols, c.binary, declares);
    }
    // Written after add_code_mod() has made the folder and before the scan. SymbolFile can only
    // write well-formed files, so the unreadable one is plain text.
    write_file(mods_folder() / "corrupt" / "mod_syms.bin", "not a symbol file");
    scan();
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(place(c.id, mod_start, c.has_code_image), c.expected) << c.id;
        ::testing::internal::GetCapturedStdout();
    }
}

// Events are numbered after those before them; each hooked point gets one slot, shared by the
// mods that hook it.
TEST_F(ModLoadingTest, PlacementNumbersEventsAndHookPointsAcrossMods) {
    SymbolFile first;
    first.sections = {section(0, 0x80100000, 0x8)};
    first.sections[0].funcs = {{0, 8}};
    first.exports = {{"first_export", 0}};
    first.events = {"first_event", "second_event"};
    // The same function hooked twice with different flags makes two hook points, hence two slots.
    first.hooks = {{0, game_section_rom, 0x80001000, 0}, {0, game_section_rom, 0x80001000, 1}};
    // A copy of the first mod, so it has the same section and function; only the lists that should
    // differ are replaced.
    SymbolFile second = first;
    second.exports = {};
    second.events = {"other_event"};
    second.hooks = {{0, game_section_rom, 0x80001000, 0}, {0, game_section_rom, 0x80002000, 0}};
    const std::vector<uint8_t> binary = words_of({N64Zorvek::testing::jr(N64Zorvek::testing::ra), 0});
    add_code_mod("first", first, binary);
    add_code_mod("second", second, binary);
    scan();
    // Events are numbered from here: three from the base, two from the first mod and one from the
    // second make the 6 expected below.
    state.num_events = 3; // the base events

    ASSERT_EQ(place("first"), CodeModLoadError::Good);
    // The argument is worked out before place() clears `size`, so it still holds the first mod's
    // bytes. Those are 8 + 0x400, brought up to 0x410, the offset checked at the end.
    ASSERT_EQ(place("second", mod_start + size), CodeModLoadError::Good);
    EXPECT_EQ(state.num_events, 6u);
    // The first mod opens slots 0 and 1. The second mod's hook at 0x80001000 has the same key as
    // slot 0 and reuses it, and its hook at 0x80002000 opens slot 2.
    const std::unordered_map<HookKey, size_t, HookKeyHash> expected_slots = {
        {{game_section_rom, 0x80001000, false}, 0},
        {{game_section_rom, 0x80001000, true}, 1},
        {{game_section_rom, 0x80002000, false}, 2}};
    EXPECT_EQ(state.hook_slot_keys, expected_slots);

    const ModCode& code = *find_mod_code(mod("first"));
    EXPECT_EQ(code.exported_functions, (std::unordered_map<std::string, uint64_t>{{"first_export", 0}}));
    // Within a mod, events are counted from 0 whatever came before. The place in the whole
    // numbering is this index plus the base event index that the code handle is given.
    EXPECT_EQ(code.events,
              (std::unordered_map<std::string, uint64_t>{{"first_event", 0}, {"second_event", 1}}));
    EXPECT_EQ(code.translation_context->image, binary);
    EXPECT_TRUE(code.translation_context->relocate_all_references);
    EXPECT_EQ(mod("second").section_load_addresses, (std::vector<uint32_t>{mod_start + 0x410}));
}

using N64Zorvek::testing::addiu;
using N64Zorvek::testing::jr;
using N64Zorvek::testing::ra;
using N64Zorvek::testing::v0;
using N64Zorvek::testing::zero;

// Returns `value` in v0.
std::vector<uint32_t> returning(int32_t value) {
    // The addiu stands after the jump because a MIPS jump runs the instruction in its delay slot
    // before control leaves; the value is therefore in v0 when the caller continues.
    return {jr(ra), addiu(v0, zero, value)};
}

// Goes through the runtime's table of functions by guest address, so it succeeds only if loading
// registered a function there. The result is what the function left in v0.
int64_t call_at(uint32_t address) {
    return call(get_function(address));
}

// Two functions in a placed section and one in a fixed-address section at 0x80300000, where the
// game already has a function.
TEST_F(ModLoadingTest, EveryFunctionBecomesCallableAtItsPlacedAddressAndAnOverwriteIsSaid) {
    // The binary holds three functions of 8 bytes, returning 7 at offset 0, 8 at offset 8 and 9 at
    // offset 0x10. The first two belong to the moved section and the third to the fixed one.
    std::vector<uint32_t> words = returning(7);
    for (int32_t value : {8, 9}) {
        const std::vector<uint32_t> more = returning(value);
        words.insert(words.end(), more.begin(), more.end());
    }
    SymbolFile file;
    file.sections = {section(0, 0x80100000, 0x10), section(0x10, 0x80300000, 0x8, 0, fixed_flags)};
    file.sections[0].funcs = {{0, 8}, {8, 8}};
    file.sections[1].funcs = {{0, 8}};
    add_code_mod("live", file, words_of(words));
    scan();
    // Takes the fixed address before the mod is loaded, so that loading has something to overwrite
    // and must say so.
    overlays::add_loaded_function(0x80300000, numbered<5>);

    ASSERT_EQ(place("live"), CodeModLoadError::Good);
    std::string param;
    ::testing::internal::CaptureStderr();
    // The 4 is the mod's base event index; it is read back from the handle at the end of the test.
    ASSERT_EQ(load_mod_code(state, mod("live"), 4, param), CodeModLoadError::Good) << param;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Mod live: its function at 0x80300000 replaces the function there\n");
    EXPECT_EQ(call_at(mod_start), 7);
    EXPECT_EQ(call_at(mod_start + 8), 8);
    // Nothing was stored at 0x80300000 in guest memory, as fixed sections are not copied. The
    // function returning 9 was translated from the binary's bytes at 0x10.
    EXPECT_EQ(call_at(0x80300000), 9);
    const ModCode& code = *find_mod_code(mod("live"));
    ASSERT_NE(code.code_handle, nullptr);
    EXPECT_EQ(code.code_handle->get_base_event_index(), 4u);
}

TEST_F(ModLoadingTest, CodeThatCannotBeTranslatedLeavesNoHandle) {
    SymbolFile file;
    file.sections = {section(0, 0x80100000, 0x8)};
    file.sections[0].funcs = {{0, 8}};
    // Placement only looks at ranges and tables, so this mod is placed without complaint; the
    // syscall instruction stops it later, at translation.
    add_code_mod("syscalling", file, words_of({N64Zorvek::testing::syscall, 0}));
    scan();
    ASSERT_EQ(place("syscalling"), CodeModLoadError::Good);
    // Starts with text in it to show that a failure without a parameter clears the string, so a
    // caller never reports the parameter of an earlier error.
    std::string param = "stale";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_mod_code(state, mod("syscalling"), 0, param), CodeModLoadError::ZorvekileFailed);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(param, "");
    EXPECT_EQ(find_mod_code(mod("syscalling"))->code_handle, nullptr);
}

// A replacement of a hooked function runs the hooks itself, so those slots are carried.
TEST_F(ModLoadingTest, AReplacementOfAHookedFunctionCarriesItsSlots) {
    SymbolFile file;
    file.sections = {section(0, 0x80100000, 0x8)};
    file.sections[0].funcs = {{0, 8}};
    file.replacements = {{0, game_section_rom, 0x80001000, 0}};
    add_code_mod("replacing", file, words_of(returning(1)));
    scan();
    // Slots 0 and 2 are the two flag values of the replaced function, and slot 1 is on another
    // function. The carried list is indexed by slot, which gives true, false, true. The keys must
    // be set before load_mod_code(), which matches the replacements against them.
    state.hook_slot_keys = {{{game_section_rom, 0x80001000, false}, 0},
                            {{game_section_rom, 0x80002000, false}, 1},
                            {{game_section_rom, 0x80001000, true}, 2}};
    ASSERT_EQ(place("replacing"), CodeModLoadError::Good);
    std::string param;
    ASSERT_EQ(load_mod_code(state, mod("replacing"), 0, param), CodeModLoadError::Good) << param;
    EXPECT_EQ(state.carried_hook_slots, (std::vector<bool>{true, false, true}));
}

// Packages named "<x>.offline.nzm" bring their code as the library "<x>.offline.so" beside them;
// the symbol file is the one the test library was written for.
TEST_F(ModLoadingTest, AnOfflinePackageLoadsTheLibraryBesideIt) {
    SymbolFile file;
    file.sections = {section(0, 0x80100000, 0x18), section(0x18, 0x80200000, 0x10)};
    file.sections[0].funcs = {{0, 8}, {8, 8}, {0x10, 8}};
    file.sections[1].funcs = {{0, 8}, {8, 8}};
    file.dependencies = {"*"};
    file.imports = {{"first_import", 0}, {"second_import", 0}};
    file.exports = {{"offline_export", 1}};
    // Five functions of two words each make 0x28 bytes, exactly the 0x18 and 0x10 of the two
    // sections.
    std::vector<uint32_t> words;
    for (int i = 0; i < 5; i++) {
        words.insert(words.end(), {jr(ra), 0});
    }
    const std::vector<uint8_t> binary = words_of(words);
    const std::vector<uint8_t> symbols = file.bytes();
    SymbolFile hooked_file = file;
    // Adds a replacement of the game function that gets a hook slot further down. Code translated
    // at load time can carry such hooks, but a ready-made library cannot, so the mod must be
    // refused.
    hooked_file.replacements = {{1, game_section_rom, 0x80001000, 0}};
    const std::vector<uint8_t> hooked_symbols = hooked_file.bytes();

    struct Case {
        const char* package;
        const char* library; // installed as the package's library; null for none
        bool hooked;
        CodeModLoadError expected;
        std::string param;
    };
    const std::vector<Case> cases = {
        {"x.offline.nzm", "offline_mod", false, CodeModLoadError::Good, ""},
        {"missing.offline.nzm", nullptr, false, CodeModLoadError::OfflineLibraryLoadFailed,
         (mods_folder() / "missing.offline.so").string()},
        {"api2.offline.nzm", "offline_api_2", false, CodeModLoadError::UnsupportedApiVersion,
         "api2.offline.so:2"},
        {"noapi.offline.nzm", "offline_no_api", false, CodeModLoadError::NoApiVersion, "noapi.offline.so"},
        {"hooked.offline.nzm", "offline_mod", true, CodeModLoadError::OfflineModHooked, ""},
        {"offline.nzm", nullptr, false, CodeModLoadError::Good, ""}, // too short a name: translated
    };
    for (size_t c = 0; c < cases.size(); c++) {
        write_zip(mods_folder() / cases[c].package,
                  {{"mod.json", bytes_of(manifest_json("mod" + std::to_string(c)).dump())},
                   {"mod_syms.bin", cases[c].hooked ? hooked_symbols : symbols},
                   {"mod_binary.bin", binary}});
        // The destination comes from offline_library_path(), the runtime's own rule for the name,
        // so the test does not restate it. The cases with null install no library.
        if (cases[c].library != nullptr) {
            std::filesystem::copy_file(test_library(cases[c].library),
                                       offline_library_path(mods_folder() / cases[c].package));
        }
    }
    scan();
    // Set once for all cases; it matters only to the one whose symbol file replaces that function.
    state.hook_slot_keys = {{{game_section_rom, 0x80001000, false}, 0}};
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& test = cases[c];
        ModHandle& loaded = mod("mod" + std::to_string(c));
        // Each mod takes 0x420 + 0x410 = 0x830 bytes, so steps of 0x1000 keep their functions at
        // separate addresses and the call to mod0 at the end cannot reach another mod's code.
        const uint32_t cursor = mod_start + 0x1000 * static_cast<uint32_t>(c);
        ASSERT_EQ(place("mod" + std::to_string(c), cursor), CodeModLoadError::Good) << test.package;
        std::string param;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_mod_code(state, loaded, 0, param), test.expected) << test.package;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(param, test.param) << test.package;
    }
    EXPECT_EQ(find_mod_code(mod("mod1"))->code_handle, nullptr) << "a library that did not load is dropped";
    // The library's entry of the export, not its decoy of the same index, is at the export's address.
    EXPECT_EQ(call_at(mod_start + 8), 101);
    const ModCode& short_named = *find_mod_code(mod("mod5"));
    EXPECT_NE(dynamic_cast<const LiveZorvekilerCodeHandle*>(short_named.code_handle.get()), nullptr);
}

// A code handle over host functions that keeps what the linker hands it.
class RecordingCodeHandle final : public ModCodeHandle {
public:
    RecordingCodeHandle(std::vector<zorvek_func*> functions, uint32_t base_event_index)
        : functions_(std::move(functions)), base_event_index_(base_event_index) {}
    bool good() const override { return true; }
    uint32_t get_api_version() const override { return 1; }
    CodeModLoadError set_imported_function(size_t import_index, const FunctionHandle& function) override {
        imports[import_index] = host_function(function);
        return CodeModLoadError::Good;
    }
    CodeModLoadError populate_reference_symbols(const N64Zorvek::TranslationContext&,
                                                std::string& error_param) override {
        // Set by a test to make this step fail with a fixed message, which lets it check that the
        // linker passes both the error and the text on unchanged.
        if (missing_reference) {
            error_param = "section: 1a func offset: 0x340";
            return CodeModLoadError::ReferenceSymbolMissing;
        }
        return CodeModLoadError::Good;
    }
    uint32_t get_base_event_index() const override { return base_event_index_; }
    CodeModLoadError set_local_section_address(size_t section_index, uint32_t address) override {
        section_addresses[section_index] = address;
        return CodeModLoadError::Good;
    }
    FunctionHandle get_function_handle(size_t function_index) const override {
        // Using at() makes an index beyond the given functions throw, so a test that supplies
        // fewer functions than its symbol file declares fails instead of calling through a wild
        // pointer.
        return functions_.at(function_index);
    }

    std::map<size_t, zorvek_func*> imports;
    std::map<size_t, uint32_t> section_addresses;
    bool missing_reference = false;

private:
    std::vector<zorvek_func*> functions_;
    uint32_t base_event_index_;
};

// Global because the noting functions are plain function pointers and can carry no state of their
// own. The fixture clears it before each test.
std::vector<int> noted; // what the noting functions ran, in order

template <int N>
void noting(uint8_t*, zorvek_context*) {
    noted.push_back(N);
}

// Takes the mod's index besides the usual two arguments, so it does not fit zorvek_func and has to
// be bound through a shim. Returning 100 plus the index lets the caller see which index the shim
// supplied.
void mod_aware_export(uint8_t*, zorvek_context* ctx, uint64_t mod_index) {
    ctx->r2 = 100 + mod_index;
}

// Game functions for replacements: whole, 16-byte aligned functions of their own, so the jump fits.
__attribute__((noinline, aligned(16))) void replaced_function(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 1;
}
__attribute__((noinline, aligned(16))) void patched_function(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = 2;
}
constexpr uint32_t replaced_vram = 0x80000400;
// The section's address plus 0x10, the offset patched_function has in game_functions. The two have
// to agree, as replacements find the function by this address.
constexpr uint32_t patched_vram = 0x80000410;
constexpr uint32_t replaced_section_rom = 0x10;

// Mods of two functions each (a symbol file is written per mod, its binary is two empty
// functions), linked through recording handles: mod `id`'s functions are `functions`.
class ModLinkingTest : public ModLoadingTest {
protected:
    void SetUp() override {
        ModLoadingTest::SetUp();
        overlays::register_base_export("plain_export", numbered<11>);
        overlays::register_mod_aware_base_export("aware_export", mod_aware_export);
        // The null ends the list. "base_two" is second, so its event index is 1, the number
        // triggered in the binding test.
        static const char* const base_events[] = {"zorvek_on_init", "base_two", nullptr};
        overlays::register_base_events(base_events);
        overlays::register_overlays({&game_section, 1, 1}, nullptr, 0);
        // The base fixture's call ran before this section was registered, so it is made again to
        // take in game_section and its functions.
        overlays::init_overlays();
        // Room for the indexes the tests use: events up to 8 and hook slot 1. A test with higher
        // numbers has to raise these.
        reserve_events(10);
        reserve_hook_slots(2);
        noted.clear();
    }
    // A replacement writes a jump into the host function itself, which outlasts the test, so the
    // saved bytes go back; otherwise the next test would call a function of this one. A failed
    // restore is reported here.
    void TearDown() override {
        for (const auto& [host, replaced] : state.replaced_functions) {
            EXPECT_TRUE(restore_host_function(host, replaced.saved_bytes));
        }
        reset_events();
        reset_hooks();
    }
    static SymbolFile two_functions() {
        SymbolFile file;
        file.sections = {section(0, 0x80100000, 0x10)};
        file.sections[0].funcs = {{0, 8}, {8, 8}};
        return file;
    }
    void add_linkable(const std::string& id, const SymbolFile& file,
                      nlohmann::json extra = nlohmann::json::object()) {
        // Four words, matching the 0x10 bytes and the two 8-byte functions of two_functions().
        // Calls go to the recording handle's functions, so the instructions only have to be there.
        add_code_mod(id, file, words_of({jr(ra), 0, jr(ra), 0}), std::move(extra));
    }
    // The position in the registry's list of opened mods is the mod index that the linker and
    // mod-aware exports use. An unknown id records a failure and gives 0.
    size_t index_of(const std::string& id) {
        const std::vector<ModHandle>& mods = ModLoaderAccess::opened_mods(*context);
        for (size_t i = 0; i < mods.size(); i++) {
            if (mods[i].manifest.mod_id == id) {
                return i;
            }
        }
        ADD_FAILURE() << "no mod " << id;
        return 0;
    }
    // Places the mod, gives it a recording handle and enters it in the load.
    RecordingCodeHandle& load(const std::string& id, std::vector<zorvek_func*> functions,
                              uint32_t base_event_index) {
        // Each mod gets 0x1000 bytes by its index; one of two_functions() takes 0x410, so they do
        // not overlap. Loading the same id again reuses its place.
        EXPECT_EQ(place(id, mod_start + 0x1000 * static_cast<uint32_t>(index_of(id))), CodeModLoadError::Good)
            << id;
        auto handle = std::make_unique<RecordingCodeHandle>(std::move(functions), base_event_index);
        // Taken before the unique_ptr is moved from. The object stays where it is and now belongs
        // to the mod, so the reference holds until that mod gets another handle.
        RecordingCodeHandle& recording = *handle;
        mod_code(mod(id)).code_handle = std::move(handle);
        // Linking looks up providers by id in this table. A mod that was opened but never passed
        // to load() counts as not loaded when another mod's imports or callbacks are bound.
        ModLoaderAccess::loaded_mods_by_id(*context)[id] = index_of(id);
        return recording;
    }
    CodeModLoadError link(const std::string& id, std::string& param) {
        return link_mod_code(state, *context, index_of(id), patched, param);
    }

    // The runtime keeps the table by pointer for the rest of the process.
    static inline FuncEntry game_functions[] = {{replaced_function, 0, 0x10}, {patched_function, 0x10, 0x10}};
    // Rom address, link address, size, functions and their count. The two functions of 0x10 bytes
    // fill the 0x20 bytes.
    static inline SectionTableEntry game_section = {
        replaced_section_rom, replaced_vram, 0x20, game_functions, 2, nullptr, 0, 0};
    // Marks patched_function as already changed by the game's own build, which is what a
    // replacement without the force flag must not override. replaced_function is left out and can
    // be replaced freely.
    std::unordered_map<zorvek_func*, overlays::PatchedFunction> patched{{patched_function, {0, 0}}};
};

TEST_F(ModLinkingTest, ImportsCallbacksHooksAndSectionsAreBoundWhereTheyLead) {
    SymbolFile importer = two_functions();
    // The numbers beside the names below are indexes into this list: 0 is the game, 1 the mod
    // itself, 2 the provider and 3 a mod that is not installed.
    importer.dependencies = {"*", ".", "provider", "absent"};
    importer.imports = {{"plain_export", 0}, {"aware_export", 0}, {"own", 1}, {"provided", 2}, {"unmet", 3}};
    importer.exports = {{"own", 1}};
    importer.events = {"own_event"};
    importer.dependency_events = {
        {"base_two", 0}, {"own_event", 1}, {"provided_event", 2}, {"unmet_event", 3}};
    importer.callbacks = {{0, 0}, {1, 0}, {2, 1}, {3, 1}}; // dependency event, function
    importer.hooks = {{0, game_section_rom, 0x80001000, 1}};
    SymbolFile provider = two_functions();
    provider.exports = {{"provided", 0}};
    provider.events = {"provided_event"};
    // "absent" is listed as optional, which lets the link go on without it: its import gets a shim
    // and its callback is dropped.
    add_linkable("importer", importer,
                 {{"dependencies", {"provider"}}, {"optional_dependencies", {"absent"}}});
    add_linkable("provider", provider);
    scan();
    // The last argument is the base event index, so own_event is event 5 and, with the next line,
    // provided_event is event 8. Both mods must be loaded before the link, or the provider's names
    // would not be found.
    RecordingCodeHandle& handle = load("importer", {noting<1>, noting<2>}, 5);
    load("provider", {numbered<30>, noting<3>}, 8);
    // Placing the importer has already given its hook a slot. The table is overwritten to put that
    // point in slot 1, the one run below, so that the linker is seen to use the table's number.
    state.hook_slot_keys = {{{game_section_rom, 0x80001000, true}, 1}};

    std::string param;
    ASSERT_EQ(link("importer", param), CodeModLoadError::Good) << param;
    ASSERT_EQ(handle.imports.size(), 5u);
    EXPECT_EQ(call(handle.imports[0]), 11);
    EXPECT_EQ(call(handle.imports[1]), 100 + static_cast<int64_t>(index_of("importer")))
        << "a mod-aware export learns which mod calls it";
    // The noting functions ignore their arguments, so null pointers will do. The 2 shows that the
    // import reached function 1 of the importer's own handle.
    handle.imports[2](nullptr, nullptr);
    EXPECT_EQ(noted, (std::vector<int>{2})) << "its own export";
    EXPECT_EQ(call(handle.imports[3]), 30);
    EXPECT_EQ(state.shims.size(), 2u); // the mod-aware export and the unmet import

    zorvek_context ctx;
    init_context(ctx);
    // Drops the entry from the direct call above, so the list holds only what the events and the
    // hook run.
    noted.clear();
    for (uint32_t event : {1u, 5u, 8u}) {
        zorvek_trigger_event(rdram, &ctx, event);
    }
    run_hook(rdram, &ctx, 1);
    // The base event, the mod's own (its base 5 plus 0) and the provider's (8 plus 0); the callback
    // on the absent optional dependency's event is dropped. Then the hook.
    EXPECT_EQ(noted, (std::vector<int>{1, 1, 2, 1}));
    EXPECT_EQ(
        handle.section_addresses,
        (std::map<size_t, uint32_t>{{0, mod_start + 0x1000 * static_cast<uint32_t>(index_of("importer"))}}));
}

TEST_F(ModLinkingTest, TheFirstUnboundNameEndsTheLinkNamingIt) {
    struct Case {
        const char* id;
        std::vector<std::string> dependencies;
        std::vector<N64Zorvek::tools::NamedIndex> imports;
        std::vector<N64Zorvek::tools::NamedIndex> events; // dependency events, each with a callback
        std::vector<std::vector<uint32_t>> replacements;
        std::vector<std::vector<uint32_t>> hooks;
        CodeModLoadError expected;
        std::string param;
    };
    // Each row breaks a single name. "provider" is loaded but exports nothing and declares no
    // events, while "required" is in the manifest but never loaded. In the replacement rows,
    // 0x80000500 lies past the registered section's end at 0x80000420, and 0xABC0 is a section
    // nobody registered, although its address is a valid one in the other.
    const std::vector<Case> cases = {
        {"base_import",
         {"*"},
         {{"no_such_export", 0}},
         {},
         {},
         {},
         CodeModLoadError::ImportNotFound,
         "*:no_such_export"},
        {"own_import",
         {"."},
         {{"not_exported", 0}},
         {},
         {},
         {},
         CodeModLoadError::ImportNotFound,
         ".:not_exported"},
        {"provider_import",
         {"provider"},
         {{"missing", 0}},
         {},
         {},
         {},
         CodeModLoadError::ImportNotFound,
         "provider:missing"},
        {"base_event",
         {"*"},
         {},
         {{"no_event", 0}},
         {},
         {},
         CodeModLoadError::CallbackEventNotFound,
         "*:no_event"},
        {"own_event",
         {"."},
         {},
         {{"no_event", 0}},
         {},
         {},
         CodeModLoadError::CallbackEventNotFound,
         ".:no_event"},
        {"provider_event",
         {"provider"},
         {},
         {{"no_event", 0}},
         {},
         {},
         CodeModLoadError::CallbackEventNotFound,
         "provider:no_event"},
        {"required_event",
         {"required"},
         {},
         {{"some_event", 0}},
         {},
         {},
         CodeModLoadError::InternalError,
         "Failed to find callback dependency while loading code: required"},
        {"missing_function",
         {},
         {},
         {},
         {{0, 0x10, 0x80000500, 0}},
         {},
         CodeModLoadError::ReplacedFunctionMissing,
         "section: 0x10 func: 0x80000500"},
        {"missing_section",
         {},
         {},
         {},
         {{0, 0xABC0, 0x80000400, 0}},
         {},
         CodeModLoadError::ReplacedFunctionMissing,
         "section: 0xabc0 func: 0x80000400"},
    };
    const nlohmann::json declares = {{"dependencies", {"provider", "required"}}};
    for (const Case& c : cases) {
        SymbolFile file = two_functions();
        file.dependencies = c.dependencies;
        file.imports = c.imports;
        file.dependency_events = c.events;
        // Gives each dependency event one callback, on function 0; without a callback the event's
        // name would not need to be bound.
        for (uint32_t i = 0; i < c.events.size(); i++) {
            file.callbacks.emplace_back(i, 0);
        }
        file.replacements = c.replacements;
        file.hooks = c.hooks;
        add_linkable(c.id, file, declares);
    }
    add_linkable("provider", two_functions());
    SymbolFile hooking = two_functions();
    hooking.hooks = {{0, game_section_rom, 0x80005000, 0}};
    add_linkable("hooking", hooking);
    scan();
    load("provider", {numbered<1>, numbered<2>}, 8);
    for (const Case& c : cases) {
        load(c.id, {numbered<1>, numbered<2>}, 5);
        std::string param;
        EXPECT_EQ(link(c.id, param), c.expected) << c.id;
        EXPECT_EQ(param, c.param) << c.id;
    }
    // The two replacement rows fail while looking up the function, before any host code is changed
    // or recorded.
    EXPECT_TRUE(state.replaced_functions.empty());

    // A hook whose point no slot was made for.
    state.hook_slot_keys.clear();
    load("hooking", {numbered<1>, numbered<2>}, 5);
    // Cleared again because load() places the mod, and placement makes the very slot that has to
    // be missing. Without this line the hook would find its slot.
    state.hook_slot_keys.clear();
    std::string hook_param;
    EXPECT_EQ(link("hooking", hook_param), CodeModLoadError::InternalError);
    EXPECT_EQ(hook_param, "Failed to register hook");

    // The code handle's own failure to bind calls into the game comes back as it gave it.
    RecordingCodeHandle& unbound = load("provider", {numbered<1>, numbered<2>}, 8);
    unbound.missing_reference = true;
    std::string param;
    EXPECT_EQ(link("provider", param), CodeModLoadError::ReferenceSymbolMissing);
    EXPECT_EQ(param, "section: 1a func offset: 0x340");
}

TEST_F(ModLinkingTest, AReplacementJumpsToTheModsFunctionAndOnlyOneModMayReplaceAFunction) {
    SymbolFile replacing = two_functions();
    // The numbers are the mod's function index, the section and address of the game function, and
    // the flags. Index 1 is why the jump below leads to numbered<41> and not to numbered<40>.
    replacing.replacements = {{1, replaced_section_rom, replaced_vram, 0}};
    SymbolFile patching = two_functions();
    patching.replacements = {{0, replaced_section_rom, patched_vram, 0}};
    SymbolFile forcing = patching;
    // The flag word is the only difference from `patching`; 1 lets the replacement go over a
    // function the game has already patched.
    forcing.replacements[0][3] = 1;
    add_linkable("first", replacing);
    add_linkable("second", replacing);
    add_linkable("patching", patching);
    add_linkable("forcing", forcing);
    scan();
    // Taken before any link, as it is the reference for the bytes the linker saves and TearDown
    // later writes back.
    HostFunctionBytes original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(replaced_function), original.size());

    load("first", {numbered<40>, numbered<41>}, 0);
    std::string param;
    ASSERT_EQ(link("first", param), CodeModLoadError::Good) << param;
    const auto jump = host_jump_bytes(reinterpret_cast<const void*>(numbered<41>));
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(replaced_function), jump.data(), jump.size()), 0);
    EXPECT_EQ(call(replaced_function), 41);
    ASSERT_EQ(state.replaced_functions.count(replaced_function), 1u);
    EXPECT_EQ(state.replaced_functions.at(replaced_function).saved_bytes, original);
    EXPECT_EQ(state.replaced_functions.at(replaced_function).mod_id, "first");

    load("second", {numbered<50>, numbered<51>}, 0);
    // The refusal names the mod that holds the function, here "first", and the call below shows
    // that its jump is still in place.
    EXPECT_EQ(link("second", param), CodeModLoadError::ModConflict);
    EXPECT_EQ(param, "first");
    EXPECT_EQ(call(replaced_function), 41);

    load("patching", {numbered<60>, numbered<61>}, 0);
    EXPECT_EQ(link("patching", param), CodeModLoadError::ReplacesPatchedFunction);
    EXPECT_EQ(param, "section: 0x10 func: 0x80000410");
    EXPECT_EQ(call(patched_function), 2);
    // The refused `patching` did not claim the function, so this attempt meets no conflict and the
    // force flag alone decides.
    load("forcing", {numbered<70>, numbered<71>}, 0);
    ASSERT_EQ(link("forcing", param), CodeModLoadError::Good) << param;
    EXPECT_EQ(call(patched_function), 70);
}

// The registry's queries name the mod, so this runs on the process's own registry.
TEST_F(ModLinkingTest, CallingAnImportOfAnUnmetOptionalDependencyIsFatal) {
    SymbolFile importer = two_functions();
    importer.dependencies = {"absent"};
    importer.imports = {{"unmet_call", 0}};
    add_linkable("importer", importer, {{"optional_dependencies", {"absent"}}});
    // The fixture's helpers work on its own context, so the steps of scan, placement and load are
    // repeated here by hand on the process-wide registry.
    ModContext& registry = mod_context();
    registry.register_game("testgame");
    registry.scan_mod_folder(mods_folder());
    ASSERT_EQ(registry.num_opened_mods(), 1u);
    ModHandle& opened = ModLoaderAccess::opened_mods(registry)[0];
    ASSERT_EQ(place_mod_sections(state, rdram, game_sections, opened, mod_start, true, size),
              CodeModLoadError::Good);
    auto handle =
        std::make_unique<RecordingCodeHandle>(std::vector<zorvek_func*>{numbered<1>, numbered<2>}, 0);
    RecordingCodeHandle& recording = *handle;
    mod_code(opened).code_handle = std::move(handle);
    std::string param;
    // Mod index 0 is right because the folder holds a single mod, as checked above. Linking
    // succeeds although the import has no target; the failure is put off until the function is
    // called.
    ASSERT_EQ(link_mod_code(state, registry, 0, patched, param), CodeModLoadError::Good) << param;

    ::testing::internal::CaptureStderr();
    // The call is expected to end its process, so it goes through a helper that reports the exit
    // status and lets the test carry on to look at the message.
    const std::optional<int> status =
        kavrin::testing::process_end_status([&] { call(recording.imports.at(0)); });
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // The message shows the display name from the manifest, "importer name", and not the mod id
    // "importer".
    EXPECT_TRUE(shown.starts_with("Fatal error in mod \"importer name\": Called function \"unmet_call\" in "
                                  "unmet optional dependency \"absent\".\n"))
        << shown;
    EXPECT_NE(shown.find("Function unmet_dependency_handler"), std::string::npos) << shown;
    // This registry outlives the fixture, so its mods are closed here and not left open for later
    // tests.
    registry.close_mods();
}

} // namespace
} // namespace zorvek::mods
