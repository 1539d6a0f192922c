#include "kavrin/testing/process_end.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using kavrin::testing::CatchProcessEnd;
using kavrin::testing::ProcessEnded;
using namespace zorvek::overlays;

// Each host function leaves its own number in v0, so a lookup is checked by calling what it found.
template <int N>
void numbered(uint8_t*, zorvek_context* ctx) {
    ctx->r2 = N;
}

int64_t call(uint32_t address) {
    zorvek_context ctx;
    zorvek::init_context(ctx);
    get_function(address)(nullptr, &ctx);
    return static_cast<int64_t>(ctx.r2);
}

// The stderr text of a get_function that ended the process, or nothing when it found a function.
std::optional<std::string> failed_lookup(uint32_t address) {
    CatchProcessEnd catcher;
    testing::internal::CaptureStderr();
    try {
        get_function(address);
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
        return testing::internal::GetCapturedStderr();
    }
    testing::internal::GetCapturedStderr();
    return std::nullopt;
}

bool has_function(uint32_t address) {
    return !failed_lookup(address).has_value();
}

struct Section {
    uint32_t rom;
    uint32_t ram;
    uint32_t size;
    std::vector<FuncEntry> funcs;
    std::vector<RelocEntry> relocs;
};

// Builds the registered form of a list of sections; `index` is the position in the list.
std::vector<SectionTableEntry> table_of(std::vector<Section>& sections) {
    std::vector<SectionTableEntry> table;
    for (Section& section : sections) {
        table.push_back({section.rom, section.ram, section.size, section.funcs.data(), section.funcs.size(),
                         section.relocs.data(), section.relocs.size(), table.size()});
    }
    return table;
}

constexpr uint32_t overlay_ram = 0x80400000;
constexpr uint32_t first_overlay_rom = 0xDF4260;
constexpr int num_overlays = 9;

// A game table shaped like the supported game's: the image header at offset 0, the main code at
// 0x1050 (0xDD430 bytes, linked at 0x80000450) and nine overlays from 0xDF4260 that share one RAM
// range. It is registered in a different order than the image (overlays first) so that the sort by
// ROM address matters, and the patch image has four sections linked from 0x80801000.
class OverlaysTest : public testing::Test {
protected:
    OverlaysTest() {
        for (int k = 0; k < num_overlays; k++) {
            game.push_back({first_overlay_rom + 0x10000 * static_cast<uint32_t>(k),
                            overlay_ram,
                            0x8000,
                            {{overlay_function(k, 0), 0, 0x40},
                             {overlay_function(k, 1), 0x100 + 0x10 * static_cast<uint32_t>(k), 0x40}},
                            {}});
        }
        game.push_back({0x1050,
                        0x80000450,
                        0xDD430,
                        {{numbered<2>, 0, 0x100},
                         {numbered<3>, 0x100, 0x80},
                         {numbered<73>, 0xDD400, 0x30}, // replaced by a patch function
                         {numbered<5>, 0xDD430, 0x10}}, // past the section's end: never found by offset
                        {}});
        game.push_back({0, 0x80000000, 0x1000, {{numbered<1>, 0x40, 0x20}}, {}});
        game_table = table_of(game);

        patches.push_back(
            {0x0, 0x80801000, 0x1000, {{numbered<70>, 0, 0x20}, {numbered<71>, 0x20, 0x20}}, {}});
        patches.push_back({0x1000, 0x80802000, 0x800, {{numbered<72>, 0, 0x40}}, {}});
        patches.push_back({0x1800,
                           0x80802800,
                           0x800,
                           {{numbered<73>, 0, 0x40}, {numbered<74>, 0x40, 0x40}},
                           {{0x8, 0x10, 0xFFFE, 4}, {0x44, 0x100, 3, 4}}});
        patches.push_back({0x2000, 0x80803000, 0x100, {{numbered<75>, 0, 0x10}}, {}});
        patch_table = table_of(patches);
        for (SectionTableEntry& entry : patch_table) {
            entry.index++; // the patch table's slots are 1..4
        }
        patch_image.resize(0x2100);
        for (size_t i = 0; i < patch_image.size(); i++) {
            patch_image[i] = static_cast<uint8_t>(i * 7);
        }
    }

    void SetUp() override {
        reset_for_tests();
        register_overlays({game_table.data(), game_table.size(), game_table.size()}, nullptr, 0);
        register_patches(patch_image.data(), patch_image.size(), patch_table.data(), patch_table.size());
    }
    void TearDown() override { reset_for_tests(); }

    static zorvek_func* overlay_function(int overlay, int function) {
        static constexpr zorvek_func* functions[num_overlays][2] = {
            {numbered<10>, numbered<20>}, {numbered<11>, numbered<21>}, {numbered<12>, numbered<22>},
            {numbered<13>, numbered<23>}, {numbered<14>, numbered<24>}, {numbered<15>, numbered<25>},
            {numbered<16>, numbered<26>}, {numbered<17>, numbered<27>}, {numbered<18>, numbered<28>}};
        return functions[overlay][function];
    }
    static uint32_t overlay_rom(int k) { return first_overlay_rom + 0x10000 * static_cast<uint32_t>(k); }
    static uint16_t position_of(uint32_t rom) { return get_vrom_to_section_map().at(rom); }
    // The slot in the section-address array of the section registered with this ROM address.
    uint32_t section_address_of(uint32_t rom) const {
        for (const Section& section : game) {
            if (section.rom == rom) {
                return get_section_addresses()[&section - game.data()];
            }
        }
        ADD_FAILURE() << "no section at " << rom;
        return 0;
    }
    void load_overlay(int k) { load_overlays(overlay_rom(k), overlay_ram, 0x8000); }

    std::vector<Section> game;
    std::vector<SectionTableEntry> game_table;
    std::vector<Section> patches;
    std::vector<SectionTableEntry> patch_table;
    std::vector<uint8_t> patch_image;
};

TEST_F(OverlaysTest, BootSegmentLoadsExactlyTheMainCode) {
    init_overlays();
    load_overlays(0x1000, 0x80000400, 0x100000);

    EXPECT_EQ(call(0x80000450), 2);
    EXPECT_EQ(call(0x80000550), 3);
    EXPECT_EQ(call(0x80000450 + 0xDD400), 73);
    EXPECT_EQ(section_address_of(0x1050), 0x80000450u);

    // The header section starts before the range, the overlays end after it.
    EXPECT_FALSE(has_function(0x80000040));
    EXPECT_FALSE(has_function(0x80000400 - 0x1000 + 0x40));
    EXPECT_FALSE(has_function(overlay_ram));
    EXPECT_FALSE(has_function(0x80000400 + (first_overlay_rom - 0x1000)));
    EXPECT_EQ(section_address_of(0), 0x80000000u);
    for (int k = 0; k < num_overlays; k++) {
        EXPECT_EQ(section_address_of(overlay_rom(k)), overlay_ram) << k;
    }
}

TEST_F(OverlaysTest, InitOverlaysSortsTheTableByRomAddress) {
    init_overlays();
    EXPECT_EQ(get_vrom_to_section_map().size(), game.size());
    EXPECT_EQ(position_of(0), 0);
    EXPECT_EQ(position_of(0x1050), 1);
    for (int k = 0; k < num_overlays; k++) {
        EXPECT_EQ(position_of(overlay_rom(k)), 2 + k);
    }
    // Every section's index still names its own slot: slots hold link addresses until a load.
    ASSERT_EQ(get_section_addresses().size(), game.size());
    for (size_t i = 0; i < game.size(); i++) {
        EXPECT_EQ(get_section_addresses()[i], game[i].ram) << i;
    }
}

TEST_F(OverlaysTest, TheLastOverlayLoadedAtAnAddressWins) {
    init_overlays();
    load_overlay(0);
    EXPECT_EQ(call(overlay_ram), 10);
    EXPECT_EQ(call(overlay_ram + 0x100), 20);

    load_overlay(1);
    EXPECT_EQ(call(overlay_ram), 11);
    EXPECT_EQ(call(overlay_ram + 0x110), 21);
    // Entries are only replaced, never removed: where only the first overlay had a function, it stays.
    EXPECT_EQ(call(overlay_ram + 0x100), 20);

    load_overlay(0);
    EXPECT_EQ(call(overlay_ram), 10);
    EXPECT_EQ(call(overlay_ram + 0x110), 21);
}

TEST_F(OverlaysTest, AnOverlayLoadsWhereverTheGameCopiedIt) {
    init_overlays();
    load_overlays(overlay_rom(2), 0x80600000, 0x8000);
    EXPECT_EQ(call(0x80600000), 12);
    EXPECT_EQ(call(0x80600120), 22);
    EXPECT_FALSE(has_function(overlay_ram));
    EXPECT_EQ(section_address_of(overlay_rom(2)), 0x80600000u);
    // The accessors keep answering with the link address.
    EXPECT_EQ(get_section_ram_addr(position_of(overlay_rom(2))), overlay_ram);
    EXPECT_EQ(get_func_by_section_rom(overlay_rom(2), overlay_ram + 0x120), numbered<22>);
}

TEST_F(OverlaysTest, InitOverlaysForgetsLoadedFunctionsAndKeepsThePatches) {
    init_overlays();
    load_overlays(0x1000, 0x80000400, 0x100000);
    load_overlay(3);
    add_loaded_function(0x81000000, numbered<90>);
    EXPECT_EQ(call(0x81000000), 90);
    load_overlays(overlay_rom(4), 0x80600000, 0x8000);

    init_overlays();
    EXPECT_FALSE(has_function(0x80000450));
    EXPECT_FALSE(has_function(overlay_ram));
    EXPECT_FALSE(has_function(0x81000000));
    EXPECT_EQ(section_address_of(overlay_rom(4)), overlay_ram);
    EXPECT_EQ(call(0x80801000), 70);

    // Loading the first overlay again brings its functions back.
    load_overlay(3);
    EXPECT_EQ(call(overlay_ram), 13);
    EXPECT_EQ(call(overlay_ram + 0x130), 23);
}

TEST_F(OverlaysTest, AddedFunctionsEnterOrReplaceEntries) {
    init_overlays();
    load_overlay(0);
    // Each addition tells what the address led to before, so a caller can report an overwrite.
    EXPECT_EQ(add_loaded_function(overlay_ram, numbered<91>), numbered<10>);
    EXPECT_EQ(add_loaded_function(0x81000040, numbered<92>), nullptr);
    EXPECT_EQ(add_loaded_function(0x81000040, numbered<92>), numbered<92>);
    EXPECT_EQ(call(overlay_ram), 91);
    EXPECT_EQ(call(0x81000040), 92);
    EXPECT_EQ(call(overlay_ram + 0x100), 20);

    // An entry without a function is no function: the lookup fails with its message instead of
    // handing out a null pointer to call.
    add_loaded_function(overlay_ram + 0x100, nullptr);
    EXPECT_EQ(failed_lookup(overlay_ram + 0x100), "Failed to find function at 0x80400100\n");
}

TEST_F(OverlaysTest, PatchFunctionsAreCallableRightAfterInit) {
    EXPECT_FALSE(has_function(0x80801000)); // registration alone enters nothing
    init_overlays();
    EXPECT_EQ(call(0x80801000), 70);
    EXPECT_EQ(call(0x80801020), 71);
    EXPECT_EQ(call(0x80802000), 72);
    EXPECT_EQ(call(0x80802800), 73);
    EXPECT_EQ(call(0x80802840), 74);
    EXPECT_EQ(call(0x80803000), 75);
}

TEST_F(OverlaysTest, AnUnknownAddressIsFatal) {
    init_overlays();
    EXPECT_EQ(failed_lookup(0x80001234), "Failed to find function at 0x80001234\n");
    EXPECT_EQ(failed_lookup(0), "Failed to find function at 0x00000000\n");
    // Without a test hook the process really ends, with status 1.
    EXPECT_EXIT(get_function(0x8000ABC0), testing::ExitedWithCode(1),
                "Failed to find function at 0x8000ABC0\n");
}

// Which sections a load of an image range makes callable: only those lying wholly inside it.
struct RangeCase {
    uint32_t rom;
    uint32_t size;
    std::vector<int> loaded;
};
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << std::hex << "rom 0x" << c.rom << " size 0x" << c.size;
}

class LoadRangeTest : public testing::TestWithParam<RangeCase> {
protected:
    void SetUp() override {
        reset_for_tests();
        sections = {{0x100, 0x80010000, 0x100, {{numbered<40>, 0, 4}, {numbered<50>, 0xFC, 4}}, {}},
                    {0x200, 0x80020000, 0x100, {{numbered<41>, 0, 4}, {numbered<51>, 0xFC, 4}}, {}},
                    {0x300, 0x80030000, 0x100, {{numbered<42>, 0, 4}, {numbered<52>, 0xFC, 4}}, {}}};
        table = table_of(sections);
        register_overlays({table.data(), table.size(), table.size()}, nullptr, 0);
        init_overlays();
    }
    void TearDown() override { reset_for_tests(); }

    std::vector<Section> sections;
    std::vector<SectionTableEntry> table;
};

TEST_P(LoadRangeTest, LoadsTheSectionsWhollyInsideTheRange) {
    const RangeCase& range = GetParam();
    constexpr uint32_t ram = 0x80100000;
    load_overlays(range.rom, ram, range.size);
    for (int i = 0; i < 3; i++) {
        bool expected = std::find(range.loaded.begin(), range.loaded.end(), i) != range.loaded.end();
        uint32_t load_address = ram + (sections[i].rom - range.rom);
        EXPECT_EQ(get_section_addresses()[i], expected ? load_address : sections[i].ram) << i;
        if (expected) {
            EXPECT_EQ(call(load_address), 40 + i);
            EXPECT_EQ(call(load_address + 0xFC), 50 + i);
        } else {
            EXPECT_FALSE(has_function(load_address + 0xFC)) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LoadRangeTest,
    testing::Values(RangeCase{0x100, 0x300, {0, 1, 2}},  // exactly all three
                    RangeCase{0x100, 0x1FF, {0}},        // the second ends one byte past the range
                    RangeCase{0x100, 0x2FF, {0, 1}},     // the third ends one byte past the range
                    RangeCase{0x180, 0x280, {1, 2}},     // the first starts before the range
                    RangeCase{0x210, 0x10, {}},          // inside a single section
                    RangeCase{0x200, 0x100, {1}},        // one section exactly
                    RangeCase{0x200, 0, {}},             // an empty range
                    RangeCase{0x000, 0x100, {}},         // before every section
                    RangeCase{0x300, 0xFFFFFFFF, {2}})); // a range reaching past 4 GiB does not wrap

struct SectionOffsetCase {
    uint16_t position;
    uint32_t offset;
    int expected; // the function's number, 0 for none
};
void PrintTo(const SectionOffsetCase& c, std::ostream* os) {
    *os << std::hex << "position 0x" << c.position << " offset 0x" << c.offset;
}

class SectionOffsetTest : public OverlaysTest, public testing::WithParamInterface<SectionOffsetCase> {};

TEST_P(SectionOffsetTest, FindsGameFunctionsAndManualPatchSymbols) {
    static const ManualPatchSymbol symbols[] = {{0x8F000000, numbered<60>}, {0x8F000010, numbered<61>},
                                                {0x8FFFFFFC, numbered<62>}, {0x90000000, numbered<63>},
                                                {0x8EFFFFFC, numbered<64>}, {0, nullptr}};
    register_manual_patch_symbols(symbols);
    init_overlays();
    const SectionOffsetCase& c = GetParam();
    zorvek_func* found = get_func_by_section_offset(c.position, c.offset);
    if (c.expected == 0) {
        EXPECT_EQ(found, nullptr);
    } else {
        ASSERT_NE(found, nullptr);
        zorvek_context ctx;
        zorvek::init_context(ctx);
        found(nullptr, &ctx);
        EXPECT_EQ(static_cast<int>(ctx.r2), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionOffsetTest,
    testing::Values(SectionOffsetCase{0xFFFE, 0x8F000010, 61}, SectionOffsetCase{0xFFFE, 0x8F000000, 60},
                    SectionOffsetCase{0xFFFE, 0x8FFFFFFC, 62},
                    SectionOffsetCase{0xFFFE, 0x90000000, 0},   // registered, but outside the symbol range
                    SectionOffsetCase{0xFFFE, 0x8EFFFFFC, 0},   // the same below it
                    SectionOffsetCase{0xFFFE, 0x8F000004, 0},   // nothing registered there
                    SectionOffsetCase{1, 0x100, 3},             // main code, by position in the sorted table
                    SectionOffsetCase{1, 0x104, 0},             // inside the section, no function there
                    SectionOffsetCase{1, 0xDD430, 0},           // a function entry at the section's size
                    SectionOffsetCase{2, 0x100, 20},            // the first overlay
                    SectionOffsetCase{11, 0, 0},                // past the last section
                    SectionOffsetCase{0xFFFD, 0x8F000010, 0})); // not the manual-symbol position

TEST_F(OverlaysTest, FunctionsBySectionRomAddress) {
    init_overlays();
    EXPECT_EQ(get_func_by_section_rom(0x1050, 0x80000550), numbered<3>);
    EXPECT_EQ(get_func_by_section_rom(overlay_rom(1), overlay_ram + 0x110), numbered<21>);
    EXPECT_EQ(get_func_by_section_rom(overlay_rom(1), overlay_ram + 0x100), nullptr);
    EXPECT_EQ(get_func_by_section_rom(0x1051, 0x80000550), nullptr); // no section at that ROM address
    EXPECT_EQ(get_func_by_section_rom(0x1050, 0x80000440), nullptr); // below the section: offset wraps

    FuncEntry entry{};
    ASSERT_TRUE(get_func_entry_by_section_offset(1, 0xDD400, entry));
    EXPECT_EQ(entry.func, numbered<73>);
    EXPECT_EQ(entry.offset, 0xDD400u);
    EXPECT_EQ(entry.rom_size, 0x30u);
    EXPECT_FALSE(get_func_entry_by_section_offset(1, 0xDD430, entry));
    EXPECT_FALSE(get_func_entry_by_section_offset(1, 0x104, entry));
    EXPECT_FALSE(get_func_entry_by_section_offset(11, 0, entry));
}

TEST_F(OverlaysTest, ManualPatchTablesEndAtTheFirstNullFunction) {
    static const ManualPatchSymbol only_end[] = {{0x8F000000, nullptr}};
    register_manual_patch_symbols(only_end);
    EXPECT_EQ(get_func_by_section_offset(manual_patch_symbol_section, 0x8F000000), nullptr);

    static const ManualPatchSymbol rows[] = {
        {0x8F000020, numbered<65>},
        {0xFFFFFFFF8F000024, numbered<66>}, // the address is the slot's low 32 bits
        {0x8F000028, nullptr},
        {0x8F00002C, numbered<67>}};
    register_manual_patch_symbols(rows);
    EXPECT_EQ(get_func_by_section_offset(manual_patch_symbol_section, 0x8F000020), numbered<65>);
    EXPECT_EQ(get_func_by_section_offset(manual_patch_symbol_section, 0x8F000024), numbered<66>);
    EXPECT_EQ(get_func_by_section_offset(manual_patch_symbol_section, 0x8F000028), nullptr);
    EXPECT_EQ(get_func_by_section_offset(manual_patch_symbol_section, 0x8F00002C), nullptr);
}

std::string last_box_text;

TEST_F(OverlaysTest, ADuplicateManualPatchSymbolIsFatal) {
    static const ManualPatchSymbol first[] = {{0x8F000010, numbered<61>}, {0, nullptr}};
    static const ManualPatchSymbol second[] = {
        {0x8F000014, numbered<62>}, {0x8F000010, numbered<63>}, {0, nullptr}};
    register_manual_patch_symbols(first);

    kavrin::error_handling::set_callbacks({.message_box = [](const char* text) { last_box_text = text; }});
    CatchProcessEnd catcher;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::optional<int> status;
    try {
        register_manual_patch_symbols(second);
    } catch (const ProcessEnded& ended) {
        status = ended.status;
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    kavrin::error_handling::set_callbacks({});

    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Duplicate manual patch symbol address: 8F000010\n");
    EXPECT_EQ(last_box_text, "Duplicate manual patch symbol address (syms.ld)!");
    EXPECT_THAT(err, testing::MatchesRegex("Duplicate manual patch symbol address \\(syms\\.ld\\)!\n"
                                           "Exiting with exit status '1'\\. Function "
                                           "zorvek::overlays::register_manual_patch_symbols, at file "
                                           "libzorvek/core/src/overlays\\.cpp:[0-9]+\n"));
}

TEST_F(OverlaysTest, PatchTableAccessorsAndTheirOutOfRangeResults) {
    init_overlays();
    EXPECT_EQ(get_patch_section_ram_addr(2), 0x80802800u);
    EXPECT_EQ(get_patch_section_rom_addr(2), 0x1800u);
    EXPECT_EQ(get_patch_section_ram_addr(4), 0xFFFFFFFFu);
    EXPECT_EQ(get_patch_section_rom_addr(4), 0xFFFFFFFFu);
    EXPECT_EQ(get_patch_section_ram_addr(0xFFFF), 0xFFFFFFFFu);

    ASSERT_NE(get_patch_func_entry(2, 1), nullptr);
    EXPECT_EQ(get_patch_func_entry(2, 1)->func, numbered<74>);
    EXPECT_EQ(get_patch_func_entry(2, 2), nullptr);
    EXPECT_EQ(get_patch_func_entry(4, 0), nullptr);

    FuncEntry entry{};
    ASSERT_TRUE(get_patch_func_entry_by_offset(0, 0x20, entry));
    EXPECT_EQ(entry.func, numbered<71>);
    EXPECT_FALSE(get_patch_func_entry_by_offset(0, 0x24, entry));
    EXPECT_FALSE(get_patch_func_entry_by_offset(3, 0x100, entry)); // at the section's size
    EXPECT_FALSE(get_patch_func_entry_by_offset(4, 0, entry));

    RelocSpan relocs = get_patch_section_relocs(2);
    ASSERT_EQ(relocs.num_relocs, 2u);
    EXPECT_EQ(relocs.relocs[0].target_section, manual_patch_symbol_section);
    EXPECT_EQ(relocs.relocs[1].target_section_offset, 0x100u);
    EXPECT_EQ(get_patch_section_relocs(1).num_relocs, 0u);
    EXPECT_EQ(get_patch_section_relocs(4).relocs, nullptr);
    EXPECT_EQ(get_patch_section_relocs(4).num_relocs, 0u);
    EXPECT_EQ(get_section_relocs(1).num_relocs, 0u);
    EXPECT_EQ(get_section_relocs(11).relocs, nullptr);

    EXPECT_EQ(get_patch_section_map().size(), 4u);
    EXPECT_EQ(get_patch_section_map().at(0x1800), 2);

    // The runtime keeps its own copy of the image, exactly as long as registered.
    PatchData data = get_patch_data();
    EXPECT_NE(data.data, patch_image.data());
    EXPECT_EQ(std::vector<uint8_t>(data.data, data.data + data.size), patch_image);
}

TEST_F(OverlaysTest, TheFirstPatchSectionWithARomAddressKeepsIt) {
    std::vector<Section> sections = {{0x0, 0x80801000, 0x100, {}, {}},
                                     {0x100, 0x80801100, 0x100, {}, {}},
                                     {0x100, 0x80801200, 0x100, {}, {}}};
    std::vector<SectionTableEntry> table = table_of(sections);
    register_patches(patch_image.data(), 16, table.data(), table.size());
    EXPECT_EQ(get_patch_section_map().size(), 2u);
    EXPECT_EQ(get_patch_section_map().at(0x100), 1);
    EXPECT_EQ(get_patch_data().size, 16u);
}

TEST_F(OverlaysTest, SectionRamAddressOutsideTheTableIsFatal) {
    init_overlays();
    EXPECT_EQ(get_section_ram_addr(1), 0x80000450u);
    CatchProcessEnd catcher;
    testing::internal::CaptureStderr();
    EXPECT_THROW(get_section_ram_addr(11), ProcessEnded);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith("Section position 11 is out of range: the game table has 11 sections\n"));
}

TEST_F(OverlaysTest, PatchedBaseFunctionsNameTheReplacingPatchFunction) {
    init_overlays();
    auto patched = get_patched_base_functions();
    ASSERT_EQ(patched.size(), 1u);
    ASSERT_TRUE(patched.contains(numbered<73>));
    EXPECT_EQ(patched.at(numbered<73>).patch_section, 2u);
    EXPECT_EQ(patched.at(numbered<73>).function, 0u);
}

zorvek_func* bound_at_bind = nullptr;

// Replacements are written into the game's function records at every game start, so the overlay
// they replace in brings them along when it loads and the mod system sees them as patched; the
// patch code's calls are bound after that, so a call by game address reaches the replacement.
TEST_F(OverlaysTest, ReplacementsTakeTheGamesFunctionRecordsBeforeCallsAreBound) {
    static const PatchReplacement replacements[] = {{1, 0x100, numbered<74>}, {3, 0, numbered<75>}};
    PatchLinks links;
    links.replacements = replacements;
    links.bind_calls = [] { bound_at_bind = get_func_by_section_offset(1, 0x100); };
    register_patch_links(links);
    init_overlays();
    EXPECT_EQ(bound_at_bind, numbered<74>);

    load_overlays(0x1000, 0x80000400, 0x100000);
    EXPECT_EQ(call(0x80000550), 74);
    EXPECT_EQ(call(0x80000450), 2);
    load_overlay(1);
    EXPECT_EQ(call(overlay_ram), 75);
    EXPECT_EQ(call(overlay_ram + 0x110), 21);
    load_overlay(0);
    EXPECT_EQ(call(overlay_ram), 10);

    auto patched = get_patched_base_functions();
    EXPECT_EQ(patched.at(numbered<74>).patch_section, 2u);
    EXPECT_EQ(patched.at(numbered<74>).function, 1u);
    EXPECT_EQ(patched.at(numbered<75>).patch_section, 3u);

    init_overlays(); // a second game start installs them again
    EXPECT_EQ(get_func_by_section_offset(3, 0), numbered<75>);
    register_patch_links({});
}

TEST_F(OverlaysTest, AReplacementOfNoGameFunctionIsFatal) {
    struct Case {
        PatchReplacement replacement;
        const char* message;
    };
    const Case cases[] = {
        {{1, 0x104, numbered<74>}, "offset 0x104 of game section 1, which has no function there"},
        {{11, 0, numbered<74>}, "offset 0x0 of game section 11, which has no function there"},
    };
    for (const Case& c : cases) {
        PatchLinks links;
        links.replacements = {&c.replacement, 1};
        register_patch_links(links);
        CatchProcessEnd catcher;
        testing::internal::CaptureStderr();
        std::optional<int> status;
        try {
            init_overlays();
        } catch (const ProcessEnded& ended) {
            status = ended.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    register_patch_links({});
}

} // namespace
