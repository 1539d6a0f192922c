// The two build tools run as the build runs them: the ELF tool on code compiled here with the cross
// compiler, the C++ back end on symbol files, both refusing what they cannot represent.
#include "n64zorvek/mod_symbols.hpp"
#include "n64zorvek/translator.hpp"
#include "recording_generator.hpp"
#include "symbol_file_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace N64Zorvek {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string& command) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {-1, ""};
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("n64zorvek_tools_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Compiles C source for the console CPU and links it at 0x80400000 with `script`.
    fs::path build_elf(const std::string& source, const std::string& script = N64ZORVEK_GUEST_LINKER_SCRIPT) {
        fs::path c = dir / "input.c";
        std::ofstream(c) << source;
        fs::path object = dir / "input.o";
        fs::path elf = dir / "input.elf";
        CommandResult compile = run(std::string(N64ZORVEK_MIPS_GCC) + " " + N64ZORVEK_GUEST_CFLAGS + " -c " +
                                    c.string() + " -o " + object.string());
        EXPECT_EQ(compile.status, 0) << compile.output;
        CommandResult link = run(std::string(N64ZORVEK_MIPS_LD) + " -T " + script +
                                 " --defsym=__link_base=0x80400000 -e 0x80400000 --emit-relocs "
                                 "--unresolved-symbols=ignore-all --noinhibit-exec"
                                 " -o " +
                                 elf.string() + " " + object.string());
        EXPECT_EQ(link.status, 0) << link.output;
        return elf;
    }
    // Writes the symbol file and the words as its binary, and runs the C++ back end on them into
    // out.cpp.
    CommandResult cpp_backend(const tools::SymbolFile& file, const std::vector<uint32_t>& words,
                              const std::string& name) {
        std::vector<uint8_t> symbols = file.bytes();
        std::vector<uint8_t> image;
        for (uint32_t word : words) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                image.push_back(static_cast<uint8_t>(word >> shift));
            }
        }
        std::ofstream(dir / "syms.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(symbols.data()),
                   static_cast<std::streamsize>(symbols.size()));
        std::ofstream(dir / "binary.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return run(std::string(N64ZORVEK_CPP_BACKEND) + " " + (dir / "syms.bin").string() + " " +
                   (dir / "binary.bin").string() + " " + (dir / "out.cpp").string() + " " + name);
    }
    CommandResult elf_to_mod(const fs::path& elf, const std::string& options = "") {
        return run(std::string(N64ZORVEK_ELF_TO_MOD) + " " + elf.string() + " " +
                   (dir / "syms.bin").string() + " " + (dir / "binary.bin").string() + " " + options);
    }
    // Reads what the ELF tool wrote: the binary into `binary`, the symbol file into `context`.
    ModSymbolsError read_mod(const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom = {}) {
        binary = read_bytes(dir / "binary.bin");
        return parse_mod_symbols(read_bytes(dir / "syms.bin"), binary, sections_by_vrom, context);
    }
    // The C++ the back end wrote, once it passed the host compiler's syntax check.
    std::string generated_code() {
        CommandResult compiled = run(std::string(N64ZORVEK_HOST_CXX) + " -std=c++20 -fsyntax-only " +
                                     N64ZORVEK_TRANSLATED_INCLUDES + " " + (dir / "out.cpp").string());
        EXPECT_EQ(compiled.status, 0) << compiled.output;
        std::ifstream in(dir / "out.cpp");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path dir;
    TranslationContext context;
    std::vector<uint8_t> binary;
};

// A section of code at 0x80400000 whose one function starts at its start.
tools::SymbolFileSection code_section(uint32_t flags, uint32_t size, uint32_t function_size) {
    tools::SymbolFileSection section;
    section.flags = flags;
    section.vram = 0x80400000;
    section.size = size;
    section.funcs = {{0, function_size}};
    return section;
}

TEST_F(Tools, SiblingCallToAnImportBecomesATailCallThroughItsRelocation) {
    fs::path elf = build_elf("void imported(int);\nvoid forward(int x) { imported(x + 1); }\n");
    CommandResult refused = elf_to_mod(elf);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("undefined symbol imported"), std::string::npos) << refused.output;

    CommandResult converted = elf_to_mod(elf, "--import-dependency base_mod");
    ASSERT_EQ(converted.status, 0) << converted.output;
    ASSERT_EQ(read_mod(), ModSymbolsError::Good);
    context.image = binary;
    ASSERT_EQ(context.functions.size(), 1u);
    EXPECT_EQ(context.functions[0].name, "forward");
    EXPECT_EQ(context.dependencies, (std::vector<std::string>{"base_mod"}));
    ASSERT_EQ(context.import_symbols.size(), 1u);
    EXPECT_EQ(context.import_symbols[0].name, "imported");

    testing::RecordingGenerator generator;
    std::ostringstream text;
    StaticFunctionLists statics;
    ::testing::internal::CaptureStdout();
    bool ok = translate_function(generator, context, 0, text, statics, true);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // The compiler's sibling call: the argument's addiu in the delay slot, the call through the import's
    // relocation and a return; the walk then emits the delay slot once more, unreachable.
    EXPECT_EQ(generator.calls,
              (std::vector<std::string>{"start forward 0", "binary addiu", "call reference 65533 0 00000000",
                                        "return", "binary addiu", "end"}));
}

// The compiler loads one HI16 into a register and uses it with several LO16s, and the assembler may
// list that HI16 after the first of them, behind the HI16 of another address of the same section.
// The cartridge's game code holds such a pair (a thread record used before and after a call, below
// a stack top whose low half is negative). Each stored target must still relocate its instruction
// to the value the linker gave it.
TEST_F(Tools, ElfToolKeepsEveryLow16TargetInsideTheImage) {
    CommandResult converted =
        elf_to_mod(N64ZORVEK_GUEST_CARTRIDGE_ELF, "--fixed-address --import-dependency host");
    ASSERT_EQ(converted.status, 0) << converted.output;
    ASSERT_EQ(read_mod(), ModSymbolsError::Good);
    ASSERT_EQ(context.sections.size(), 1u);
    const Section& section = context.sections[0];
    size_t halves = 0;
    for (const Reloc& reloc : section.relocs) {
        if (reloc.reference || (reloc.type != reloc_mips_hi16 && reloc.type != reloc_mips_lo16)) {
            continue;
        }
        halves++;
        ASSERT_LE(reloc.target_section_offset, section.size + section.bss_size);
        const uint32_t target = section.vram + reloc.target_section_offset;
        const size_t at = reloc.address - section.vram;
        const uint32_t immediate = uint32_t{binary.at(at + 2)} << 8 | binary.at(at + 3);
        const uint32_t relocated = reloc.type == reloc_mips_hi16 ? (target + 0x8000) >> 16 : target & 0xFFFF;
        EXPECT_EQ(relocated, immediate) << std::hex << "relocation at 0x" << reloc.address;
    }
    EXPECT_GT(halves, 20u);
}

// With the game's ELF, a call to one of its functions is a reference relocation to the game's one
// section and the function's offset in it (as the cross toolchain's nm places the function), where
// an import would otherwise be; anything else named there stays an import or is refused.
// The address the cross toolchain's nm gives a function of the test cartridge, 0 when it has none.
uint32_t cartridge_function_address(const std::string& name) {
    CommandResult nm = run("mips-linux-gnu-nm " + std::string(N64ZORVEK_GUEST_CARTRIDGE_ELF));
    EXPECT_EQ(nm.status, 0) << nm.output;
    const size_t at = nm.output.find(" T " + name + "\n");
    return at == std::string::npos || at < 8
               ? 0u
               : static_cast<uint32_t>(std::stoul(nm.output.substr(at - 8, 8), nullptr, 16));
}

TEST_F(Tools, ElfToolTurnsCallsIntoTheGameIntoReferenceRelocations) {
    const uint32_t cart_work = cartridge_function_address("cart_work");
    ASSERT_NE(cart_work, 0u);
    const std::string game = " --game-symbols " + std::string(N64ZORVEK_GUEST_CARTRIDGE_ELF);

    fs::path calls =
        build_elf("unsigned cart_work(unsigned) __attribute__((weak));\n"
                  "void elsewhere(void) __attribute__((weak));\n"
                  "unsigned twice(unsigned x) { elsewhere(); return cart_work(x) + cart_work(x + 1); }\n");
    CommandResult converted = elf_to_mod(calls, "--import-dependency other" + game);
    ASSERT_EQ(converted.status, 0) << converted.output;
    ASSERT_EQ(read_mod({{0x1000, 7}}), ModSymbolsError::Good);
    size_t game_calls = 0;
    for (const Reloc& reloc : context.sections.at(0).relocs) {
        if (reloc.target_section == 7) {
            game_calls++;
            EXPECT_EQ(reloc.type, reloc_mips_26);
            EXPECT_TRUE(reloc.reference);
            EXPECT_EQ(reloc.target_section_offset, cart_work - 0x80000400u); // the cartridge's link address
        }
    }
    EXPECT_EQ(game_calls, 2u);
    ASSERT_EQ(context.import_symbols.size(), 1u);
    EXPECT_EQ(context.import_symbols[0].name, "elsewhere");

    fs::path as_data = build_elf("unsigned cart_work(unsigned) __attribute__((weak));\n"
                                 "void* where(void) { return (void*)cart_work; }\n");
    CommandResult refused = elf_to_mod(as_data, game);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("game function cart_work is used as data"), std::string::npos)
        << refused.output;

    std::ofstream(dir / "not_elf") << "plain text";
    CommandResult not_a_game = elf_to_mod(calls, "--game-symbols " + (dir / "not_elf").string());
    EXPECT_EQ(not_a_game.status, 1);
    EXPECT_NE(not_a_game.output.find("not_elf: not an ELF file"), std::string::npos) << not_a_game.output;
}

// What a mod declares with zorvek_mod.h reaches its symbol file: imports with the dependencies
// they come from, its events (a call of one fires it), callbacks on events, and hooks and
// replacements at the addresses nm gives the game's functions. A declaration the tool cannot
// resolve is refused, naming it.
TEST_F(Tools, ElfToolReadsTheModsDeclarationsAndRefusesThoseItCannotResolve) {
    const uint32_t cart_work = cartridge_function_address("cart_work");
    ASSERT_NE(cart_work, 0u);
    const std::string header = "#include \"" N64ZORVEK_MOD_HEADER "\"\n";
    const std::string game = "--game-symbols " + std::string(N64ZORVEK_GUEST_CARTRIDGE_ELF);
    fs::path declaring = build_elf(header + R"(
ZORVEK_IMPORT("*", unsigned, program_export, (unsigned));
ZORVEK_IMPORT("other", void, other_export, (void));
ZORVEK_EVENT(mod_event, (unsigned));
void on_base_event(void) { other_export(); }
void on_own_event(unsigned x) { mod_event(program_export(x)); }
unsigned replacement(unsigned x) { return x; }
void at_return(void) {}
ZORVEK_CALLBACK("*", zorvek_on_init, on_base_event);
ZORVEK_CALLBACK(".", mod_event, on_own_event);
ZORVEK_REPLACE_FORCED(replacement, cart_work);
ZORVEK_RETURN_HOOK(at_return, cart_work);
)");
    CommandResult converted = elf_to_mod(declaring, game);
    ASSERT_EQ(converted.status, 0) << converted.output;
    TranslationContext context;
    std::vector<uint8_t> binary = read_bytes(dir / "binary.bin");
    ASSERT_EQ(parse_mod_symbols(read_bytes(dir / "syms.bin"), binary, {{0x1000, 0}}, context),
              ModSymbolsError::Good);
    auto function_named = [&](const std::string& name) {
        for (size_t i = 0; i < context.functions.size(); i++) {
            if (context.functions[i].name == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no function " << name;
        return size_t{0};
    };
    auto dependency_of = [&](size_t dependency_index) { return context.dependencies.at(dependency_index); };
    ASSERT_EQ(context.import_symbols.size(), 2u);
    for (const ImportSymbol& import : context.import_symbols) {
        EXPECT_EQ(dependency_of(import.dependency_index), import.name == "program_export" ? "*" : "other")
            << import.name;
    }
    ASSERT_EQ(context.event_symbols.size(), 1u);
    EXPECT_EQ(context.event_symbols[0].name, "mod_event");
    ASSERT_EQ(context.callbacks.size(), 2u);
    for (const Callback& callback : context.callbacks) {
        const DependencyEvent& event = context.dependency_events.at(callback.dependency_event_index);
        const bool base = event.name == "zorvek_on_init";
        EXPECT_EQ(dependency_of(event.dependency_index), base ? "*" : ".") << event.name;
        EXPECT_EQ(callback.function_index, function_named(base ? "on_base_event" : "on_own_event"))
            << event.name;
    }
    ASSERT_EQ(context.replacements.size(), 1u);
    EXPECT_EQ(context.replacements[0].func_index, function_named("replacement"));
    EXPECT_EQ(context.replacements[0].original_section_vrom, 0x1000u);
    EXPECT_EQ(context.replacements[0].original_vram, cart_work);
    EXPECT_EQ(context.replacements[0].flags, 1u);
    ASSERT_EQ(context.hooks.size(), 1u);
    EXPECT_EQ(context.hooks[0].func_index, function_named("at_return"));
    EXPECT_EQ(context.hooks[0].original_vram, cart_work);
    EXPECT_EQ(context.hooks[0].flags, 1u);
    size_t event_calls = 0;
    for (const Reloc& reloc : context.sections.at(0).relocs) {
        event_calls += reloc.target_section == event_section;
    }
    EXPECT_EQ(event_calls, 1u) << "the call of mod_event fires it";

    struct Refused {
        const char* source;
        const char* said;
    };
    for (const Refused& refused : {
             Refused{"void hook(void) {}\nZORVEK_HOOK(hook, no_such_game_function);\n",
                     "names no_such_game_function, which is no function of the game's ELF"},
             Refused{"void undeclared(void) __attribute__((weak));\nvoid f(void) { undeclared(); }\n",
                     "undefined symbol undeclared"},
         }) {
        CommandResult result = elf_to_mod(build_elf(header + refused.source), game);
        EXPECT_EQ(result.status, 1) << refused.source;
        EXPECT_NE(result.output.find(refused.said), std::string::npos) << result.output;
    }
}

// Address words in data (and jump tables) become whole-word relocations at the places the cross
// toolchain's readelf lists, each naming the word's target in the image.
TEST_F(Tools, ElfToolKeepsAddressWordsAsWholeWordRelocations) {
    fs::path elf = build_elf("static int values[3] = {1, 2, 3};\n"
                             "int* pointers[2] = {&values[0], &values[2]};\n"
                             "int first(void) { return values[0]; }\n"
                             "int (*functions[1])(void) = {first};\n");
    CommandResult listed = run("mips-linux-gnu-readelf -rW " + elf.string());
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::vector<uint32_t> expected;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("R_MIPS_32") != std::string::npos) {
            expected.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)));
        }
    }
    ASSERT_EQ(expected.size(), 3u) << listed.output;

    CommandResult converted = elf_to_mod(elf);
    ASSERT_EQ(converted.status, 0) << converted.output;
    ASSERT_EQ(read_mod(), ModSymbolsError::Good);
    const Section& section = context.sections.at(0);
    std::vector<uint32_t> words;
    for (const Reloc& reloc : section.relocs) {
        if (reloc.type != reloc_mips_32) {
            continue;
        }
        words.push_back(reloc.address);
        EXPECT_FALSE(reloc.reference);
        EXPECT_EQ(reloc.target_section, 0u);
        const size_t at = reloc.address - section.vram;
        const uint32_t word = uint32_t{binary.at(at)} << 24 | uint32_t{binary.at(at + 1)} << 16 |
                              uint32_t{binary.at(at + 2)} << 8 | binary.at(at + 3);
        EXPECT_EQ(section.vram + reloc.target_section_offset, word) << std::hex << reloc.address;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(words, expected);
}

// A patch set, linked as the patch set's linker script links it: a section of the symbol file per
// code section and one for the data and bss after them; calls to a routine of the map are reference
// relocations to its game section, calls to an event function fire that event, only the exports
// section's functions are exported, and the replacement records become replacements.
constexpr const char* patch_script =
    "game_80001000 = 0x80001000;\n"
    "SECTIONS { . = __link_base; .patch_routines : { *(.text .text.*) }"
    " .patch_replacements : { *(.patch.replacements) } .patch_exports : { *(.patch.exports) }"
    " .patch_events : { *(.patch.events) } .rodata : { *(.rodata .rodata.*) } .data : { *(.data .data.*) }"
    " .bss : { *(.bss .bss.*) *(COMMON) } .patch_replacement_records 0 (INFO) : "
    "{ KEEP(*(.patch.replacement_records)) } /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment)"
    " *(.gnu.attributes) *(.eh_frame*) } }\n";
constexpr const char* patch_source =
    "#define EVENT __attribute__((section(\".patch.events\"), noinline, noipa))\n"
    "unsigned game_80001000(unsigned);\n"
    "EVENT void first_event(void) {}\n"
    "EVENT void second_event(void) {}\n"
    "__attribute__((noinline)) unsigned helper(unsigned x) { return game_80001000(x) + 1; }\n"
    "__attribute__((section(\".patch.replacements\"), noinline)) unsigned replaced(unsigned x) {\n"
    "    second_event(); return helper(x) * 5; }\n"
    "static const unsigned record[3] __attribute__((section(\".patch.replacement_records\"), used)) =\n"
    "    {(unsigned)replaced, 1, 0x80001234};\n"
    "__attribute__((section(\".patch.exports\"))) unsigned exported(unsigned x) { return replaced(x) * 3; }\n"
    "int counter;\n"
    "const int table[4] = {1, 2, 3, 4};\n"
    "int read_table(int i) { return table[i] + counter; }\n";
constexpr const char* patch_routines = "section 0 0x0 0x7FFFF400 0x1050\n"
                                       "section 1 0x1050 0x80000450 0xDD430\n"
                                       "routine 1 game_80001000 0x80001000\n";

TEST_F(Tools, ElfToolSplitsAPatchSetAtItsCodeSections) {
    fs::path script = dir / "patch.ld";
    std::ofstream(script) << patch_script;
    std::ofstream(dir / "routines.txt") << patch_routines;
    const std::string patch_options = "--fixed-address --patch-sections " + (dir / "routines.txt").string();
    fs::path elf = build_elf(patch_source, script.string());
    CommandResult converted = elf_to_mod(elf, patch_options);
    ASSERT_EQ(converted.status, 0) << converted.output;

    CommandResult listed = run("mips-linux-gnu-readelf -SW " + elf.string());
    auto address_of = [&](const std::string& name) {
        const size_t at = listed.output.find(" " + name + " ");
        EXPECT_NE(at, std::string::npos) << name << "\n" << listed.output;
        std::istringstream fields(listed.output.substr(at + name.size() + 2));
        std::string type, address;
        fields >> type >> address;
        return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    };
    TranslationContext context;
    std::vector<uint8_t> binary = read_bytes(dir / "binary.bin");
    ASSERT_EQ(parse_mod_symbols(read_bytes(dir / "syms.bin"), binary, {{0, 0}, {0x1050, 1}}, context),
              ModSymbolsError::Good);
    std::vector<uint32_t> starts;
    for (const Section& section : context.sections) {
        starts.push_back(section.vram);
    }
    EXPECT_EQ(starts, (std::vector<uint32_t>{address_of(".patch_routines"), address_of(".patch_replacements"),
                                             address_of(".patch_exports"), address_of(".patch_events"),
                                             address_of(".rodata")}));
    EXPECT_GE(context.sections.back().bss_size, 4u); // the counter, after the data's alignment

    std::map<std::string, const Function*> by_name;
    std::map<std::string, size_t> index_of;
    const CommandResult nm = run("mips-linux-gnu-nm " + elf.string());
    for (size_t i = 0; i < context.functions.size(); i++) {
        const Function& func = context.functions[i];
        for (const char* name :
             {"first_event", "second_event", "helper", "replaced", "exported", "read_table"}) {
            const size_t at = nm.output.find(" T " + std::string(name) + "\n");
            ASSERT_NE(at, std::string::npos) << name;
            if (std::stoul(nm.output.substr(at - 8, 8), nullptr, 16) == func.vram) {
                by_name[name] = &func;
                index_of[name] = i;
            }
        }
    }
    ASSERT_EQ(by_name.size(), 6u);
    EXPECT_EQ(by_name["replaced"]->section_index, 1u);
    EXPECT_EQ(by_name["exported"]->section_index, 2u);
    EXPECT_EQ(by_name["second_event"]->section_index, 3u);
    ASSERT_EQ(context.exported_funcs, std::vector<size_t>{index_of["exported"]});
    ASSERT_EQ(context.event_symbols.size(), 2u);
    EXPECT_EQ(context.event_symbols[0].name, "first_event");
    EXPECT_EQ(context.event_symbols[1].name, "second_event");
    ASSERT_EQ(context.replacements.size(), 1u);
    EXPECT_EQ(context.replacements[0].func_index, index_of["replaced"]);
    EXPECT_EQ(context.replacements[0].original_section_vrom, 0x1050u);
    EXPECT_EQ(context.replacements[0].original_vram, 0x80001234u);

    size_t game_calls = 0, events = 0, data_halves = 0;
    for (const Section& section : context.sections) {
        for (const Reloc& reloc : section.relocs) {
            if (reloc.target_section == 1 && reloc.reference) {
                game_calls++;
                EXPECT_EQ(reloc.type, reloc_mips_26);
                EXPECT_EQ(reloc.target_section_offset, 0x80001000u - 0x80000450u);
            } else if (reloc.target_section == event_section) {
                events++;
                EXPECT_EQ(reloc.symbol_index, 1u);
                EXPECT_EQ(&section - context.sections.data(), 1);
            } else if (reloc.type == reloc_mips_hi16 || reloc.type == reloc_mips_lo16) {
                data_halves++;
                EXPECT_EQ(reloc.target_section, 4u); // the table and the counter lie in the data
            }
        }
    }
    EXPECT_EQ(game_calls, 1u);
    EXPECT_EQ(events, 1u);
    EXPECT_GE(data_halves, 4u);

    fs::path as_data = build_elf("unsigned game_80001000(unsigned);\n"
                                 "void* where(void) { return (void*)game_80001000; }\n",
                                 script.string());
    CommandResult refused = elf_to_mod(as_data, patch_options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("game routine game_80001000 is used as data"), std::string::npos)
        << refused.output;
}

// A patch set of code and zero-initialised data alone, the data past a gap: the code section ends
// with the image, and its zero-initialised data runs from there over the gap.
TEST_F(Tools, ElfToolEndsAPatchSetsCodeWithItsImageWhenOnlyZeroesFollowAfterAGap) {
    fs::path script = dir / "patch_gap.ld";
    std::ofstream(script) << "SECTIONS { . = __link_base; .patch_routines : { *(.text .text.*) }"
                             " . = __link_base + 0x10000; .bss : { *(.bss .bss.*) *(COMMON) }"
                             " /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment)"
                             " *(.gnu.attributes) *(.eh_frame*) *(.rodata*) *(.data*) } }\n";
    std::ofstream(dir / "routines.txt") << patch_routines;
    fs::path elf =
        build_elf("int counter;\nint count(int x) { counter += x; return counter; }\n", script.string());
    CommandResult converted =
        elf_to_mod(elf, "--fixed-address --patch-sections " + (dir / "routines.txt").string());
    ASSERT_EQ(converted.status, 0) << converted.output;
    TranslationContext context;
    std::vector<uint8_t> binary = read_bytes(dir / "binary.bin");
    ASSERT_EQ(parse_mod_symbols(read_bytes(dir / "syms.bin"), binary, {{0, 0}, {0x1050, 1}}, context),
              ModSymbolsError::Good);
    ASSERT_EQ(context.sections.size(), 1u);
    const Section& code = context.sections[0];
    EXPECT_EQ(code.size, binary.size());
    EXPECT_GE(code.size + code.bss_size, 0x10004u) << "the counter lies in the zero-initialised data";
}

TEST_F(Tools, ElfToolRefusesWhatItCannotRepresent) {
    std::ofstream(dir / "not_elf") << "plain text";
    CommandResult not_elf = elf_to_mod(dir / "not_elf");
    EXPECT_EQ(not_elf.status, 1);
    EXPECT_NE(not_elf.output.find("not an ELF file"), std::string::npos) << not_elf.output;

    // Zero-initialised data between code and initialised data cannot be one image with bss after it.
    fs::path script = dir / "bss_first.ld";
    std::ofstream(script) << "SECTIONS { . = __link_base; .text : { *(.text*) } .bss : { *(.bss*) *(COMMON) }"
                             " .data : { *(.data*) } /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr)"
                             " *(.comment) *(.gnu.attributes) *(.eh_frame*) } }\n";
    fs::path elf = build_elf(
        "int zeroes[4];\nint values[2] = {1, 2};\nint get(int i) { return zeroes[i] + values[i]; }\n",
        script.string());
    CommandResult bss_inside = elf_to_mod(elf);
    EXPECT_EQ(bss_inside.status, 1);
    EXPECT_NE(bss_inside.output.find("section .bss holds no data but lies inside the loaded image"),
              std::string::npos)
        << bss_inside.output;
}

TEST_F(Tools, CppBackEndRefusesCodeItCannotRunAtBuildTime) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t flags;
        const char* message;
        uint32_t function_size = 0; // 0: all words
    };
    const Case cases[] = {
        {"syscall", {0x0000000C, 0x03E00008, 0}, 3, "syscall at 0x80400000 has no handler"},
        {"relocatable section",
         {0x03E00008, 0},
         0,
         "is relocatable; translating it ahead of loading needs fixed addresses"},
        // jal 0x80400010, where the section has words but no function starts.
        {"static call",
         {0x0C100004, 0, 0x03E00008, 0, 0x03E00008, 0},
         3,
         "a call to static_0_80400010, which lies at no known function",
         16},
    };
    for (const Case& c : cases) {
        tools::SymbolFile file;
        const auto size = static_cast<uint32_t>(4 * c.words.size());
        file.sections = {code_section(c.flags, size, c.function_size != 0 ? c.function_size : size)};
        CommandResult result = cpp_backend(file, c.words, "refused");
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        EXPECT_FALSE(fs::exists(dir / "out.cpp")) << c.name;
    }
}

// The program's events are the base events: firing its second one fires base event 1, through the
// mod system's trigger with the caller's registers saved.
TEST_F(Tools, CppBackEndFiresEventsByTheirIndex) {
    tools::SymbolFile file;
    tools::SymbolFileSection section = code_section(3, 16, 16);
    section.relocs = {{0, 4, 1, 0xFFFFFFFD}}; // the jal fires event 1
    file.sections = {section};
    file.events = {"first", "second"};
    // jal; nop; jr ra; nop
    CommandResult result = cpp_backend(file, {0x0C000000, 0, 0x03E00008, 0}, "events");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string text = generated_code();
    EXPECT_NE(text.find("zorvek_trigger_event(rdram, ctx, 1);"), std::string::npos) << text;
}

// Names in a symbol file are bytes: in the generated C++ they become string literals with every
// byte escaped that could end the literal or the line, and identifiers of letters, digits and
// underscores, so no name can break or add to the generated code.
TEST_F(Tools, CppBackEndWritesNamesFromTheSymbolFileSafely) {
    const std::string name = "odd \"name\"\\\n}; int injected;";
    tools::SymbolFile file;
    tools::SymbolFileSection section = code_section(3, 16, 16);
    section.relocs = {{0, 4, 0, 0xFFFFFFFE}}; // the jal calls import 0
    file.sections = {section};
    file.exports = {{name, 0}};
    file.dependencies = {"dep\n"};
    file.imports = {{"call\"ed", 0}};
    // jal; nop; jr ra; nop
    CommandResult result = cpp_backend(file, {0x0C000000, 0, 0x03E00008, 0}, "named");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string text = generated_code();
    EXPECT_NE(text.find("void named_odd__name______int_injected__80400000("), std::string::npos) << text;
    EXPECT_NE(text.find("\"odd \\\"name\\\"\\\\\\012}; int injected;\""), std::string::npos) << text;
    EXPECT_NE(text.find("{\"dep\\012\", \"call\\\"ed\"}"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n}; int injected;"), std::string::npos) << text;
}

} // namespace
} // namespace N64Zorvek

namespace N64Zorvek {
namespace {

// Every trap instruction, its condition holding and not, at the edges where signed and unsigned
// comparisons and the sign-extended immediate differ: under the emulator a trap that is taken
// raises SIGTRAP; through both back ends it ends the process with the runtime's line and status 1,
// and one that is not taken lets the function return.
TEST_F(Tools, TrapsStopWhereTheEmulatorStops) {
    struct Case {
        const char* trap; // operands: $8 and $9, or $8 and an immediate
        uint32_t rs, rt;  // loaded into $8 and $9 as 32-bit values (sign-extended)
        bool taken;
    };
    const Case cases[] = {
        {"teq $8, $9", 5, 5, true},
        {"teq $8, $9", 5, 6, false},
        {"tne $8, $9", 5, 6, true},
        {"tne $8, $9", 7, 7, false},
        {"tge $8, $9", 1, 0xFFFFFFFF, true},
        {"tge $8, $9", 0xFFFFFFFF, 1, false},
        {"tgeu $8, $9", 0xFFFFFFFF, 1, true},
        {"tgeu $8, $9", 1, 0xFFFFFFFF, false},
        {"tlt $8, $9", 0xFFFFFFFF, 1, true},
        {"tlt $8, $9", 1, 0xFFFFFFFF, false},
        {"tltu $8, $9", 1, 0xFFFFFFFF, true},
        {"tltu $8, $9", 0xFFFFFFFF, 1, false},
        {"teqi $8, -3", 0xFFFFFFFD, 0, true},
        {"teqi $8, -3", 3, 0, false},
        {"tnei $8, 3", 4, 0, true},
        {"tnei $8, 3", 3, 0, false},
        {"tgei $8, -6", 0xFFFFFFFB, 0, true},
        {"tgei $8, -6", 0xFFFFFFF9, 0, false},
        {"tgeiu $8, -32768", 0xFFFF8000, 0, true},
        {"tgeiu $8, -1", 0x7FFF, 0, false},
        {"tlti $8, 0", 0xFFFFFFFF, 0, true},
        {"tlti $8, 0", 0, 0, false},
        {"tltiu $8, -1", 5, 0, true},
        {"tltiu $8, -1", 0xFFFFFFFF, 0, false},
    };
    // Case k at 0x80400000 + 32k, its trap 16 bytes in; each emulator run enters through start_k.
    std::ostringstream source;
    source << ".set noreorder\n.text\n";
    for (size_t k = 0; k < std::size(cases); k++) {
        const Case& c = cases[k];
        const std::string name = "case_" + std::to_string(k);
        source << ".align 5\n.globl " << name << "\n.type " << name << ", @function\n"
               << name << ":\n"
               << "lui $8, " << (c.rs >> 16) << "\nori $8, $8, " << (c.rs & 0xFFFF) << "\n"
               << "lui $9, " << (c.rt >> 16) << "\nori $9, $9, " << (c.rt & 0xFFFF) << "\n"
               << c.trap << "\njr $31\nmove $2, $0\n.size " << name << ", . - " << name << "\n";
    }
    for (size_t k = 0; k < std::size(cases); k++) {
        source << ".globl start_" << k << "\nstart_" << k << ":\njal case_" << k
               << "\nnop\nli $2, 4001\nli $4, 0\nsyscall\n";
    }
    std::ofstream(dir / "traps.S") << source.str();
    const std::string object = (dir / "traps.o").string();
    const std::string console = (dir / "console.elf").string();
    CommandResult compiled = run(std::string(N64ZORVEK_MIPS_GCC) + " " + N64ZORVEK_GUEST_CFLAGS + " -c " +
                                 (dir / "traps.S").string() + " -o " + object);
    ASSERT_EQ(compiled.status, 0) << compiled.output;
    auto link = [&](const std::string& elf, const std::string& address, const std::string& entry) {
        return run(std::string(N64ZORVEK_MIPS_LD) + " -T " + N64ZORVEK_GUEST_LINKER_SCRIPT +
                   " --defsym=__link_base=" + address + " -e " + entry + " --emit-relocs -o " + elf + " " +
                   object);
    };
    CommandResult linked = link(console, "0x80400000", "0x80400000");
    ASSERT_EQ(linked.status, 0) << linked.output;
    ASSERT_EQ(elf_to_mod(console, "--fixed-address").status, 0);
    CommandResult translated =
        run(std::string(N64ZORVEK_CPP_BACKEND) + " " + (dir / "syms.bin").string() + " " +
            (dir / "binary.bin").string() + " " + (dir / "traps.cpp").string() + " traps");
    ASSERT_EQ(translated.status, 0) << translated.output;
    const std::string library = (dir / "traps.so").string();
    CommandResult built =
        run(std::string(N64ZORVEK_HOST_CXX) + " -std=c++20 -O1 -fPIC -shared -w " +
            N64ZORVEK_TRANSLATED_INCLUDES + " " + (dir / "traps.cpp").string() + " -o " + library);
    ASSERT_EQ(built.status, 0) << built.output;

    const std::string out = (dir / "out.bin").string();
    for (size_t k = 0; k < std::size(cases); k++) {
        const Case& c = cases[k];
        const std::string name =
            std::string(c.trap) + " with " + std::to_string(c.rs) + ", " + std::to_string(c.rt);
        const std::string qemu_elf = (dir / ("qemu_" + std::to_string(k) + ".elf")).string();
        ASSERT_EQ(link(qemu_elf, "0x00400000", "start_" + std::to_string(k)).status, 0);
        CommandResult emulated = run(std::string(N64ZORVEK_QEMU_MIPS) + " " + qemu_elf);
        EXPECT_EQ(emulated.output.find("uncaught target signal 5") != std::string::npos, c.taken)
            << name << ": " << emulated.output;
        EXPECT_EQ(emulated.status == 0, !c.taken) << name;

        char line[64];
        std::snprintf(line, sizeof line, "Encountered trap at original vram 0x%08X\n",
                      0x80400000u + 32 * static_cast<uint32_t>(k) + 16);
        const std::string function = "case_" + std::to_string(k);
        for (const std::string& command :
             {std::string(N64ZORVEK_LIVE_RUN) + " " + console + " " + function + " " + out,
              std::string(N64ZORVEK_CPP_RUN) + " " + library + " traps " + function + " " + out}) {
            CommandResult ran = run(command);
            EXPECT_EQ(ran.status, c.taken ? 1 : 0) << name << ": " << command << "\n" << ran.output;
            EXPECT_EQ(ran.output.find(line) != std::string::npos, c.taken) << name << ": " << ran.output;
        }
    }
}

TEST_F(Tools, LiveRunReproducesTheEmulatorsBuffer) {
    // run_tests returns a byte count, so the tool writes four times as many bytes: the emulator's
    // output, then the buffer's untouched zeros.
    fs::path out = dir / "out.bin";
    CommandResult ran =
        run(std::string(N64ZORVEK_LIVE_RUN) + " " + N64ZORVEK_GUEST_TESTS_ELF + " run_tests " + out.string());
    ASSERT_EQ(ran.status, 0) << ran.output;
    std::vector<uint8_t> reference = read_bytes(N64ZORVEK_GUEST_REFERENCE);
    std::vector<uint8_t> written = read_bytes(out);
    ASSERT_GT(reference.size(), 1000u);
    ASSERT_EQ(written.size(), 4 * reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), written.begin()));
    EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(reference.size()), written.end(),
                            [](uint8_t byte) { return byte == 0; }));

    for (auto [arguments, message] :
         {std::pair<std::string, std::string>{std::string(N64ZORVEK_GUEST_TESTS_ELF) + " no_such_function " +
                                                  out.string(),
                                              "exports no function named no_such_function"},
          {(dir / "missing.elf").string() + " run_tests " + out.string(), "cannot read"},
          {N64ZORVEK_GUEST_REFERENCE + std::string(" run_tests ") + out.string(), "not an ELF file"}}) {
        CommandResult refused = run(std::string(N64ZORVEK_LIVE_RUN) + " " + arguments);
        EXPECT_EQ(refused.status, 1) << arguments;
        EXPECT_NE(refused.output.find(message), std::string::npos) << refused.output;
    }
}

} // namespace
} // namespace N64Zorvek
