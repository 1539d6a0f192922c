/*
 * Checks how parse_mod_symbols turns a symbol file and its binary into a TranslationContext, and
 * what it reports for malformed input. The tests start from one valid set of records, change a
 * record before it is serialized or a byte afterwards, and parse the result with standard output
 * captured. Good input is compared with the context field by field, while bad input must give a
 * particular error and message and leave the context empty. The last test works on
 * TranslationContext directly, covering its defaults, its add operations and its move.
 */
#include "n64zorvek/mod_symbols.hpp"
#include "symbol_file_writer.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace N64Zorvek {
namespace {

using tools::SymbolFile;
using tools::SymbolFileSection;

// Pairs the returned error with whatever the parser printed, since the diagnostics go to standard
// output and not into the error code.
struct ParseResult {
    ModSymbolsError error;
    std::string output;
};

// Runs the parser between the start and end of a stdout capture. The caller owns the context and
// inspects it afterwards. By default the game has one known section, at vrom 0x1000 with index 3,
// which is the one the relocations in full_file refer to.
ParseResult parse(const std::vector<uint8_t>& file, const std::vector<uint8_t>& binary,
                  TranslationContext& context,
                  const std::unordered_map<uint32_t, uint16_t>& game_sections = {{0x1000, 3}}) {
    ::testing::internal::CaptureStdout();
    ModSymbolsError error = parse_mod_symbols(file, binary, game_sections, context);
    return {error, ::testing::internal::GetCapturedStdout()};
}

// Overwrites four bytes in little-endian order, so 6 becomes 06 00 00 00. The file must already
// reach offset + 4, because nothing here grows it.
void put_u32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Two sections of code with functions, relocations of every target kind and every mod-level record.
SymbolFile full_file() {
    // The records refer to each other by index, and many corrupt cases push one index just past
    // its range, so adding or removing a record here changes the counts and messages expected
    // below.
    SymbolFile file;
    SymbolFileSection text;
    text.flags = 0;
    text.rom = 0;
    text.vram = 0x80000000;
    text.size = 0x20;
    text.bss_size = 0x10;
    // Each pair is an offset within the section and a size. The two functions fill the section's
    // 0x20 bytes exactly, so enlarging the second by 4 already overruns it.
    text.funcs = {{0x0, 0x10}, {0x10, 0x10}};
    // Fields are offset, type, target and target section vrom. A set high bit in the last field
    // marks a target inside the mod: the low bits give a local section, except for the two special
    // values used for imports and events. Offsets must not decrease.
    text.relocs = {{0x0, 5, 0x40, 0x80000001}, // local section 1
                   {0x4, 6, 0x44, 0x1000},     // game section at vrom 0x1000
                   {0x8, 4, 1, 0xFFFFFFFE},    // import 1
                   {0xC, 4, 0, 0xFFFFFFFD}};   // event 0
    SymbolFileSection data;
    // Bit 0 is the fixed address and bit 1 is global loading; the two must be set together or not
    // at all.
    data.flags = 3;
    data.rom = 0x20;
    data.vram = 0x80000000; // same vram as section 0: both functions are listed for it
    // Ends the section at 0x20 + 0x8 = 0x28, the smallest binary that holds every function.
    data.size = 0x8;
    data.funcs = {{0x0, 0x8}};
    file.sections = {text, data};
    file.dependencies = {"base", "other"};
    // The number is the index of the dependency that supplies the import, so "second" comes from
    // "other".
    file.imports = {{"first", 0}, {"second", 1}};
    file.dependency_events = {{"on_tick", 1}};
    file.replacements = {{1, 0x1000, 0x80001000, 0}};
    file.exports = {{"exported_main", 0}};
    // The first number is a dependency event and the second a function of this mod.
    file.callbacks = {{0, 1}};
    file.events = {"my_event"};
    file.hooks = {{2, 0x1000, 0x80001004, 1}};
    return file;
}

// Each byte equals its own offset (modulo 256), so a byte that was read shows where in the binary
// it came from.
std::vector<uint8_t> binary_of(size_t size) {
    std::vector<uint8_t> binary(size);
    for (size_t i = 0; i < size; i++) {
        binary[i] = static_cast<uint8_t>(i);
    }
    return binary;
}

// Parses the untouched records and follows each block into the context. The expected numbers all
// derive from full_file.
TEST(ModSymbols, ReadsEveryBlock) {
    TranslationContext context;
    ParseResult result = parse(full_file().bytes(), binary_of(0x28), context);
    ASSERT_EQ(result.error, ModSymbolsError::Good) << result.output;
    EXPECT_EQ(result.output, "");
    ASSERT_EQ(context.sections.size(), 2u);
    EXPECT_EQ(context.sections[0].name, "mod_section_0");
    EXPECT_EQ(context.sections[1].name, "mod_section_1");
    EXPECT_TRUE(context.sections[0].relocatable);
    EXPECT_FALSE(context.sections[0].fixed_address);
    EXPECT_TRUE(context.sections[1].fixed_address && context.sections[1].globally_loaded);
    EXPECT_EQ(context.sections[0].bss_size, 0x10u);

    const auto& relocs = context.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 4u);
    // 0x80000001 without its high bit is local section 1, and `reference` stays false because the
    // target is not in the game.
    EXPECT_EQ(relocs[0].target_section, 1);
    EXPECT_FALSE(relocs[0].reference);
    EXPECT_EQ(relocs[0].target_section_offset, 0x40u);
    // The vrom 0x1000 is looked up in the game section map, which gives index 3; `reference` tells
    // it apart from a local section with the same number.
    EXPECT_EQ(relocs[1].target_section, 3);
    EXPECT_TRUE(relocs[1].reference);
    // The address is absolute: section vram 0x80000000 plus the record's offset 0x4.
    EXPECT_EQ(relocs[1].address, 0x80000004u);
    // For imports and events the section is a marker value, and the record's target becomes the
    // symbol index.
    EXPECT_EQ(relocs[2].target_section, import_section);
    EXPECT_EQ(relocs[2].symbol_index, 1u);
    EXPECT_EQ(relocs[3].target_section, event_section);
    EXPECT_EQ(relocs[3].type, reloc_mips_26);

    // Functions are numbered across sections in file order, so index 2 is the only function of the
    // second section. Exports, callbacks, replacements and hooks use the same numbering.
    ASSERT_EQ(context.functions.size(), 3u);
    // The name comes from the export record, as function records hold only an offset and a size.
    EXPECT_EQ(context.functions[0].name, "exported_main");
    EXPECT_EQ(context.functions[1].vram, 0x80000010u);
    // Words keep the binary's byte order.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(context.functions[2].words.data());
    // Function 2 starts at rom 0x20 and is 8 bytes long, so its bytes are 0x20 to 0x27. Reading
    // them as bytes makes the check independent of the host's byte order.
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[7], 0x27);
    // Both sections start at the same vram, so a single address maps to functions 0 and 2, and the
    // lookup has to hold a list.
    EXPECT_EQ(context.functions_by_vram.at(0x80000000), (std::vector<size_t>{0, 2}));

    EXPECT_EQ(context.dependencies, (std::vector<std::string>{"base", "other"}));
    EXPECT_EQ(context.import_symbols[1].name, "second");
    // The outer index is the dependency and the value is the import's index.
    EXPECT_EQ(context.dependency_imports_by_name[1].at("second"), 1u);
    EXPECT_EQ(context.dependency_events[0].name, "on_tick");
    EXPECT_EQ(context.replacements[0].original_vram, 0x80001000u);
    EXPECT_EQ(context.exported_funcs, (std::vector<size_t>{0}));
    EXPECT_EQ(context.callbacks[0].function_index, 1u);
    EXPECT_EQ(context.symbols_by_name.at("my_event").section_index, event_section);
    EXPECT_EQ(context.hooks[0].flags, 1u);
}

TEST(ModSymbols, EmptyFileAndFunctionBounds) {
    TranslationContext context;
    EXPECT_EQ(parse(SymbolFile{}.bytes(), {}, context).error, ModSymbolsError::Good);
    // Without records there are no strings either, so only the header is written.
    EXPECT_EQ(SymbolFile{}.bytes().size(), mod_symbols::header_size);
    EXPECT_TRUE(context.sections.empty() && context.functions.empty());

    // The last function ends at 0x28: a binary of exactly that size is enough, one byte less is not.
    EXPECT_EQ(parse(full_file().bytes(), binary_of(0x28), context).error, ModSymbolsError::Good);
    // At 0x27 the second section overruns the binary as well, yet the function error is the one
    // expected. A section that overruns while its functions still fit gives CorruptSymbolFile
    // instead, as a case below shows.
    EXPECT_EQ(parse(full_file().bytes(), binary_of(0x27), context).error,
              ModSymbolsError::FunctionOutOfBounds);
    // The same context held a complete parse a moment ago, so this also shows that a failure
    // discards earlier contents.
    EXPECT_TRUE(context.functions.empty() && context.sections.empty());
}

// One way to damage the valid file. edit_records runs before serialization and edit_bytes after
// it; either may be null. Byte edits reach what the records can't express, such as counts, the
// magic and truncation.
struct CorruptCase {
    const char* name;
    std::function<void(SymbolFile&)> edit_records;
    std::function<void(std::vector<uint8_t>&)> edit_bytes;
    ModSymbolsError error;
    const char* message; // substring of the output; empty means no output at all
};

// Each case starts from a fresh full_file, so damage never carries over. The messages quote
// indices and sizes from those records.
TEST(ModSymbols, RejectsMalformedFiles) {
    constexpr size_t header = mod_symbols::header_size;
    // Byte edits rely on the file layout: version at 8, section count at 12, string data size at
    // 48, strings right after the header, then the section blocks. A section's function count lies
    // 20 bytes into its record. The huge counts must be refused as unreadable, not used to size an
    // allocation or a loop.
    const std::vector<CorruptCase> cases = {
        {"eleven bytes", nullptr, [](auto& f) { f.resize(11); }, ModSymbolsError::NotASymbolFile, ""},
        {"wrong magic", nullptr, [](auto& f) { f[0] = 'X'; }, ModSymbolsError::NotASymbolFile, ""},
        {"version 2", nullptr, [](auto& f) { put_u32(f, 8, 2); }, ModSymbolsError::UnknownSymbolFileVersion,
         ""},
        {"trailing byte", nullptr, [](auto& f) { f.push_back(0); }, ModSymbolsError::CorruptSymbolFile, ""},
        {"truncated header", nullptr, [](auto& f) { f.resize(40); }, ModSymbolsError::CorruptSymbolFile, ""},
        {"string size not a multiple of 4", nullptr, [](auto& f) { put_u32(f, 48, 6); },
         ModSymbolsError::CorruptSymbolFile, "String data size of 6 is not a multiple of 4"},
        {"huge section count", nullptr, [](auto& f) { put_u32(f, 12, 0xFFFFFFFF); },
         ModSymbolsError::CorruptSymbolFile, "Failed to read sections"},
        {"huge function count", nullptr,
         [](auto& f) { put_u32(f, header + (f[48] | f[49] << 8) + 20, 0x20000000); }, // after the strings
         ModSymbolsError::CorruptSymbolFile, "Failed to read funcs (count: 536870912)"},
        {"fixed but not global", [](SymbolFile& f) { f.sections[0].flags = 1; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Fixed address sections that aren't globally loaded"},
        {"global but not fixed", [](SymbolFile& f) { f.sections[0].flags = 2; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "A globally loaded section must have a fixed address"},
        {"section wraps the address space", [](SymbolFile& f) { f.sections[1].rom = 0xFFFFFFFC; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "does not fit in the 32-bit address space"},
        {"unaligned function", [](SymbolFile& f) { f.sections[0].funcs[1].offset = 0x12; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Function 1 in section 0 file offset is not a multiple of 4"},
        {"odd function size", [](SymbolFile& f) { f.sections[0].funcs[1].size = 6; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Function 1 in section 0 size is not a multiple of 4"},
        {"empty function", [](SymbolFile& f) { f.sections[0].funcs[1].size = 0; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Function 1 in section 0 (offset 0x10, size 0x0) is empty"},
        {"function past its section", [](SymbolFile& f) { f.sections[0].funcs[1].size = 0x14; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "extends beyond its section"},
        {"huge function", [](SymbolFile& f) { f.sections[0].funcs[1].size = 0xFFFFFFF0; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "extends beyond its section"},
        {"unknown game section", [](SymbolFile& f) { f.sections[0].relocs[1].target_section_vrom = 0x2000; },
         nullptr, ModSymbolsError::CorruptSymbolFile,
         "Reloc 1 in section 0 has a target section vrom (00002000) that doesn't match any original section"},
        {"local section out of range",
         [](SymbolFile& f) { f.sections[0].relocs[0].target_section_vrom = 0x80000010; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Reloc 0 in section 0 references local section 16, but only 2 exist"},
        {"unknown relocation type", [](SymbolFile& f) { f.sections[0].relocs[0].type = 7; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Reloc 0 in section 0 has the unknown type 7"},
        {"event symbol out of range", [](SymbolFile& f) { f.sections[0].relocs[3].target = 1; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Reloc 3 in section 0 references event 1, but only 1 events were specified"},
        {"import symbol out of range", [](SymbolFile& f) { f.sections[0].relocs[2].target = 2; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Reloc 2 in section 0 references import 2, but only 2 imports were specified"},
        {"relocs out of order", [](SymbolFile& f) { f.sections[0].relocs[2].offset = 0x0; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Reloc 2 in section 0 is at offset 0x0, below the previous reloc"},
        {"reloc outside its section", [](SymbolFile& f) { f.sections[0].relocs[3].offset = 0x1E; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Reloc 3 in section 0 is at offset 0x1E, outside its section"},
        {"repeated dependency", [](SymbolFile& f) { f.dependencies[1] = "base"; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Dependency 1 (base) is listed twice"},
        {"import of a missing dependency", [](SymbolFile& f) { f.imports[1].index = 2; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Import 1 belongs to dependency 2, but only 2 dependencies were specified"},
        {"dependency event of a missing dependency", [](SymbolFile& f) { f.dependency_events[0].index = 5; },
         nullptr, ModSymbolsError::CorruptSymbolFile,
         "Dependency event 0 (on_tick) has an invalid dependency 5"},
        {"repeated dependency event",
         [](SymbolFile& f) { f.dependency_events.push_back(f.dependency_events[0]); }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "repeats an earlier event"},
        {"export of a missing function", [](SymbolFile& f) { f.exports[0].index = 3; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Export 0 has a function index of 3, but the symbol file only has 3 functions"},
        {"function exported twice",
         [](SymbolFile& f) {
             // A new name for function 0, which already has one: a function can carry a single
             // export name.
             f.exports.push_back({"again", 0});
         },
         nullptr, ModSymbolsError::CorruptSymbolFile,
         "Function 0 is exported twice (exported_main and again)"},
        {"two exports of one name",
         [](SymbolFile& f) {
             // The reverse of the case above: function 1 is free, but its name is taken.
             f.exports.push_back({"exported_main", 1});
         },
         nullptr, ModSymbolsError::CorruptSymbolFile,
         "Export 1 has the name exported_main, which function 0 is already exported under"},
        {"section past the binary's end", [](SymbolFile& f) { f.sections[1].size = 0xC; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Section 1 (rom 0x20, size 0xC) extends beyond the binary of size 0x28"},
        {"callback of a missing event", [](SymbolFile& f) { f.callbacks[0].first = 1; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Callback 0 is connected to dependency event 1, but only 1 dependency events were specified"},
        {"callback of a missing function", [](SymbolFile& f) { f.callbacks[0].second = 9; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Callback 0 uses function 9, but only 3 functions were specified"},
        {"replacement of a missing function", [](SymbolFile& f) { f.replacements[0][0] = 3; }, nullptr,
         ModSymbolsError::CorruptSymbolFile,
         "Replacement 0 uses function 3, but only 3 functions were specified"},
        {"hook of a missing function", [](SymbolFile& f) { f.hooks[0][0] = 7; }, nullptr,
         ModSymbolsError::CorruptSymbolFile, "Hook 0 uses function 7, but only 3 functions were specified"},
        {"name beyond the strings", nullptr,
         [](auto& f) {
             // The first dependency record's name start: right after both section blocks.
             size_t strings = f[48] | f[49] << 8;
             // Two section records of 28 bytes, three functions of 8 and four relocations of 16
             // make 144 bytes. Changing the number of these records in full_file means changing
             // this sum, or the edit lands in another field.
             size_t sections = 2 * 28 + 3 * 8 + 4 * 16;
             put_u32(f, header + strings + sections + 4, 0xFFFFFFF0);
         },
         ModSymbolsError::CorruptSymbolFile, "Dependency 0 has a name start of 4294967280 and size of 4"},
        {"hooks cut short", nullptr, [](auto& f) { f.resize(f.size() - 4); },
         ModSymbolsError::CorruptSymbolFile, "Failed to read hooks (count: 1)"},
    };
    for (const CorruptCase& c : cases) {
        SymbolFile records = full_file();
        if (c.edit_records) {
            c.edit_records(records);
        }
        std::vector<uint8_t> bytes = records.bytes();
        if (c.edit_bytes) {
            c.edit_bytes(bytes);
        }
        TranslationContext context;
        // Puts something in the context first, so the emptiness check at the end proves that a
        // failed parse clears it, even when the file is refused at the magic.
        context.add_dependency("left over");
        ParseResult result = parse(bytes, binary_of(0x28), context);
        EXPECT_EQ(result.error, c.error) << c.name << ": " << result.output;
        // Silence has to be compared exactly, because searching for an empty substring succeeds on
        // any output.
        if (*c.message == '\0') {
            EXPECT_EQ(result.output, "") << c.name;
        } else {
            EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << ": " << result.output;
        }
        EXPECT_TRUE(context.sections.empty() && context.functions.empty() && context.dependencies.empty() &&
                    context.symbols_by_name.empty())
            << c.name;
    }
}

TEST(ModSymbols, SectionFlagsZeroAndThreeAreAccepted) {
    // Value 4 leaves both known bits clear, so the rule that they go together holds and the extra
    // bit is not an error.
    for (uint32_t flags : {0u, 3u, 4u}) {
        SymbolFile file = full_file();
        file.sections[0].flags = flags;
        TranslationContext context;
        EXPECT_EQ(parse(file.bytes(), binary_of(0x28), context).error, ModSymbolsError::Good) << flags;
    }
}

TEST(TranslationContext, AddOperationsAndDefaults) {
    TranslationContext context;
    EXPECT_FALSE(context.relocate_all_references);
    EXPECT_TRUE(context.skip_jal_addend_check);
    EXPECT_FALSE(context.lookup_all_jals);

    // The result tells whether the name was new; a repeat returns false and adds nothing, which
    // the size check confirms.
    EXPECT_TRUE(context.add_dependency("a"));
    EXPECT_FALSE(context.add_dependency("a"));
    EXPECT_EQ(context.dependencies.size(), 1u);

    // Starts both at an index that can't be right, so the comparison below is not met by two zeros
    // that were never written.
    size_t first = 99, second = 99;
    EXPECT_TRUE(context.add_dependency_event("tick", 0, first));
    // Adding the same event again succeeds and hands back the existing index. The symbol file
    // reader is stricter and treats a repeated record as corrupt.
    EXPECT_TRUE(context.add_dependency_event("tick", 0, second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(context.dependency_events.size(), 1u);
    // Only dependency 0 exists, so an event for dependency 1 is refused.
    EXPECT_FALSE(context.add_dependency_event("tick", 1, first));

    context.add_event_symbol("e");
    context.add_event_symbol("f");
    // Event symbols are numbered in the order they are added, so the second one gets index 1.
    EXPECT_EQ(context.symbols_by_name.at("f").symbol_index, 1u);

    // Set away from its default so that the move can be seen both to carry the flag over and to
    // reset it in the source.
    context.lookup_all_jals = true;
    TranslationContext moved = std::move(context);
    EXPECT_EQ(moved.dependencies.size(), 1u);
    EXPECT_TRUE(moved.lookup_all_jals);
    // Reading the source after the move is deliberate: it must be back to an empty context with
    // default flags. A plain memberwise move would leave the bool at true.
    EXPECT_TRUE(context.dependencies.empty() && context.event_symbols.empty() && !context.lookup_all_jals);
}

} // namespace
} // namespace N64Zorvek
