#include "harness.hpp"

#include "n64zorvek/translated_program.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/patches/translated_patch_code.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <bit>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

extern const N64Zorvek::TranslatedProgram fake_game_program;

namespace zorvek::patches::testing {
namespace {

Harness* current = nullptr;

// The fake game's models by the routine (or native) they answer for.
std::map<std::pair<uint32_t, uint32_t>, zorvek_func*>& models() {
    static std::map<std::pair<uint32_t, uint32_t>, zorvek_func*> found;
    return found;
}

void find_models();

// The model of each stand-in is looked up once: a frame calls the stand-ins thousands of times.
template <uint32_t Section, uint32_t Address>
void stand_in(uint8_t* rdram, zorvek_context* ctx) {
    static zorvek_func* const model = [] {
        find_models();
        const auto found = models().find({Section, Address});
        return found != models().end() ? found->second : nullptr;
    }();
    // Recording comes first so that the call is logged whoever answers it. A script replaces the
    // model entirely, and with neither, the zeroes record() put in the result registers stand.
    if (!current->record(Section, Address, *ctx) && model != nullptr) {
        model(rdram, ctx);
    }
}

void replaced_original(uint8_t*, zorvek_context*) {
    ADD_FAILURE() << "the game's own code of a replaced function ran";
}

// Events are logged like calls, under event_section and address 0, so calls_of() finds them and a
// script under that key runs when one fires.
void fired_event(uint8_t*, zorvek_context* ctx) {
    current->record(event_section, 0, *ctx);
}

struct GameSectionRow {
    uint32_t number, rom, vram, size;
};
struct Routine {
    uint32_t section, vram;
    zorvek_func* func;
    const char* name;
};

// The include file is expanded once for the sections and once for the routines, with the other
// macro defined empty each time. Rows must stand in the order of their numbers, since
// build_game_table() uses a section number as an index here.
const GameSectionRow game_sections[] = {
#define GAME_SECTION(number, rom, vram, size) {number, rom, vram, size},
#define GAME_ROUTINE(...)
#include "game_routines.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
};
const Routine routines[] = {
#define GAME_SECTION(...)
#define GAME_ROUTINE(section, name, vram, ...) {section, vram, stand_in<section, vram>, #name},
#include "game_routines.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
};
// Natives the game's own routines, or the fake game's square root, answer for.
const std::pair<uint32_t, const char*> native_models[] = {
    {0x8F000038, "game_80023090"}, {0x8F00003C, "game_80023250"}, {0x8F0000B8, "fake_sqrt"}};
// The entry with address 0 ends the table; the search in call() stops there.
const ManualPatchSymbol natives[] = {
#define NATIVE(name, address, ...) {address, stand_in<native_section, address>},
#include "natives.inc"
#undef NATIVE
    {0, nullptr},
};

// The stand-in game's section table: the routines, and the replaced originals.
struct GameTable {
    std::vector<std::vector<FuncEntry>> functions;
    std::vector<SectionTableEntry> sections;
};

// Static because the overlay registry is handed pointers into these vectors, which must stay valid
// after the constructor returns.
GameTable& game_table() {
    static GameTable table;
    return table;
}

void build_game_table(const TranslatedPatchCode& patches) {
    GameTable& table = game_table();
    // Drops the entries of an earlier harness, which would otherwise be appended again for each
    // test.
    table.functions.assign(std::size(game_sections), {});
    for (const Routine& routine : routines) {
        table.functions[routine.section].push_back(
            {routine.func, routine.vram - game_sections[routine.section].vram, 8});
    }
    for (const overlays::PatchReplacement& replacement : patches.replacements) {
        std::vector<FuncEntry>& functions = table.functions.at(replacement.section);
        bool routine = false;
        for (const FuncEntry& func : functions) {
            routine = routine || func.offset == replacement.offset;
        }
        if (!routine) {
            functions.push_back({replaced_original, replacement.offset, 8});
        }
    }
    // Built only once the function lists are complete: each row keeps a raw data pointer and a
    // count, and a later push_back could move the storage.
    table.sections.clear();
    for (const GameSectionRow& row : game_sections) {
        std::vector<FuncEntry>& functions = table.functions[row.number];
        table.sections.push_back(
            {row.rom, row.vram, row.size, functions.data(), functions.size(), nullptr, 0, row.number});
    }
}

void bind_calls() {
    std::string missing;
    EXPECT_TRUE(N64Zorvek::bind_translated_reference_symbols(*translated_patch_code()->program, missing))
        << missing;
}

// Fills the map on the first call and returns early afterwards. Routines the fake game does not
// define are left out, so modelled() answers false for them.
void find_models() {
    if (!models().empty()) {
        return;
    }
    for (const Routine& routine : routines) {
        if (zorvek_func* model = N64Zorvek::find_translated_function(fake_game_program, routine.name)) {
            models()[{routine.section, routine.vram}] = model;
        }
    }
    for (const auto& [address, name] : native_models) {
        models()[{native_section, address}] = N64Zorvek::find_translated_function(fake_game_program, name);
    }
}

constexpr uint32_t stack_pattern = 0xDB5A6E11;

gpr guest_address(uint32_t address) {
    return sign_extend_address(address);
}

} // namespace

Harness::Harness() {
    EXPECT_EQ(current, nullptr) << "one harness at a time";
    current = this;
    overlays::reset_for_tests();
    const TranslatedPatchCode& patches = *translated_patch_code();
    build_game_table(patches);
    GameTable& table = game_table();
    overlays::register_overlays({table.sections.data(), table.sections.size(), table.sections.size()},
                                nullptr, 0);
    overlays::register_patches(patches.image.data(), patches.image.size(), patches.sections.data(),
                               patches.sections.size());
    overlays::PatchLinks links;
    links.bss_size = patches.bss_size;
    links.replacements = patches.replacements;
    links.bind_calls = bind_calls;
    overlays::register_patch_links(links);
    overlays::register_manual_patch_symbols(natives);
    overlays::init_overlays();
    const GameSectionRow& main = game_sections[1];
    overlays::load_overlays(main.rom, main.vram, main.size);
    copy_to_guest(rdram(), guest_address(0x80801000), patches.image.data(), patches.image.size());
    find_models();
    N64Zorvek::load_translated_program(rdram(), fake_game_program);
    // Runs before the stack is painted below, so the start routine's own stack use does not count
    // in stack_used().
    run(N64Zorvek::find_translated_function(fake_game_program, "fake_game_start"), {}, {});
    reset_events();
    reserve_events(1);
    add_event_callback(0, 0, fired_event);
    for (uint32_t at = stack_top - stack_size; at < stack_top; at += 4) {
        store_u32(at, stack_pattern);
    }
}

bool Harness::modelled(uint32_t section, uint32_t address) {
    find_models();
    return models().count({section, address}) != 0;
}

// Finds the high-water mark of all calls since construction, scanning up from the stack's low end
// to the first word that lost its pattern. If that word is at stack_top - 0x40, the result is
// 0x40; an untouched stack gives 0. Space a function reserves but never writes below its last
// write is not seen.
uint32_t Harness::stack_used() const {
    uint32_t lowest = stack_top;
    for (uint32_t at = stack_top - stack_size; at < stack_top; at += 4) {
        if (load_u32(at) != stack_pattern) {
            lowest = at;
            break;
        }
    }
    return stack_top - lowest;
}

Harness::~Harness() {
    reset_events();
    overlays::reset_for_tests();
    current = nullptr;
}

uint32_t Harness::load_u32(uint32_t address) const {
    return zorvek::load_u32(rdram(), guest_address(address));
}
void Harness::store_u32(uint32_t address, uint32_t value) {
    zorvek::store_u32(rdram(), guest_address(address), value);
}
float Harness::load_f32(uint32_t address) const {
    return std::bit_cast<float>(load_u32(address));
}
void Harness::store_f32(uint32_t address, float value) {
    store_u32(address, std::bit_cast<uint32_t>(value));
}
uint16_t Harness::load_u16(uint32_t address) const {
    return zorvek::load_u16(rdram(), guest_address(address));
}
void Harness::store_u16(uint32_t address, uint16_t value) {
    zorvek::store_u16(rdram(), guest_address(address), value);
}
uint8_t Harness::load_u8(uint32_t address) const {
    return zorvek::load_u8(rdram(), guest_address(address));
}
void Harness::store_u8(uint32_t address, uint8_t value) {
    zorvek::store_u8(rdram(), guest_address(address), value);
}

// Parses nm's lines of address, kind and name, such as "80801000 T some_function". Lines without
// an address, as for undefined symbols, fail the scan and are skipped. If the pipe cannot be
// opened the maps stay empty, and the failure shows up at the first lookup by name.
ElfSymbols elf_symbols(const std::string& elf) {
    ElfSymbols found;
    FILE* pipe = popen((std::string(ZORVEK_MIPS_NM) + " " + elf).c_str(), "r");
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        char name[256];
        unsigned address = 0;
        char kind = 0;
        if (std::sscanf(line, "%x %c %255s", &address, &kind, name) != 3) {
            continue;
        }
        // Setting bit 0x20 folds nm's upper-case global kinds onto the lower-case local ones: 'T'
        // (0x54) becomes 't' (0x74), so static functions and data are found too.
        const char lower = static_cast<char>(kind | 0x20);
        if (lower == 't') {
            found.functions.emplace(name, address);
        } else if (lower == 'b' || lower == 'd' || lower == 'r') {
            found.data.emplace(name, address);
        }
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return found;
}

namespace {

// The patch set's functions and data by name (the translated program names its exports only).
const ElfSymbols& patch_symbols() {
    static const ElfSymbols symbols = elf_symbols(ZORVEK_PATCH_ELF);
    return symbols;
}

} // namespace

// A missing name fails the test but does not stop it; the caller goes on with address 0.
uint32_t find_symbol(const std::map<std::string, uint32_t>& symbols, const char* name, const char* what) {
    auto found = symbols.find(name);
    if (found == symbols.end()) {
        ADD_FAILURE() << "the patch set has no " << what << " " << name;
        return 0;
    }
    return found->second;
}

uint32_t Harness::address_of(const char* name) const {
    return find_symbol(patch_symbols().functions, name, "function");
}

uint32_t Harness::fake_game_address_of(const char* name) {
    for (size_t i = 0; i < fake_game_program.num_functions; i++) {
        if (fake_game_program.functions[i].name == std::string_view(name)) {
            return fake_game_program.functions[i].vram;
        }
    }
    ADD_FAILURE() << "no function " << name << " in the fake game";
    return 0;
}

uint32_t Harness::data_address_of(const char* name) const {
    return find_symbol(patch_symbols().data, name, "data");
}

zorvek_context Harness::call(uint32_t address, std::initializer_list<uint32_t> words,
                             std::pair<float, float> floats) {
    return call(address, std::vector<uint32_t>(words), floats);
}

zorvek_context Harness::call(uint32_t address, const std::vector<uint32_t>& words,
                             std::pair<float, float> floats) {
    // Natives are called straight from the table above; other addresses go through the overlay
    // lookup.
    if (overlays::is_manual_patch_symbol_address(address)) {
        for (const ManualPatchSymbol* native = natives; native->address != 0; native++) {
            if (native->address == address) {
                return run(native->func, words, floats);
            }
        }
    }
    return run(get_function(address), words, floats);
}

// Passes arguments by the MIPS O32 convention, with the stack pointer at stack_top. The first four
// words go in r4 to r7, the rest on the stack above the 16 bytes reserved for those four: the
// fifth word has n = 4 and lands at stack_top + 16, where record() reads stack arguments too.
zorvek_context Harness::run(zorvek_func* function, const std::vector<uint32_t>& words,
                            std::pair<float, float> floats) {
    zorvek_context ctx;
    init_context(ctx);
    ctx.r29 = guest_address(stack_top);
    ctx.r31 = 0;
    size_t n = 0;
    for (uint32_t word : words) {
        // Indexing from r4 relies on r4 to r7 lying next to each other in the context.
        if (n < 4) {
            (&ctx.r4)[n] = sign_extend(word);
        } else {
            store_u32(stack_top + 4 * static_cast<uint32_t>(n), word);
        }
        n++;
    }
    // The two floats go in f12 and f14 as raw bits, whether or not the function takes any.
    fpr_u32(ctx, 12) = std::bit_cast<uint32_t>(floats.first);
    fpr_u32(ctx, 14) = std::bit_cast<uint32_t>(floats.second);
    function(rdram(), &ctx);
    return ctx;
}

void Harness::script(uint32_t section, uint32_t address, Script script) {
    scripts_[script_key(section, address)] = std::move(script);
}

std::vector<Call> Harness::calls_of(uint32_t section, uint32_t address) const {
    std::vector<Call> found;
    for (const Call& call : calls_) {
        if (call.section == section && call.address == address) {
            found.push_back(call);
        }
    }
    return found;
}

// Returns true when a script answered, which tells stand_in() to skip the model. Scripts run even
// while recording is off.
bool Harness::record(uint32_t section, uint32_t address, zorvek_context& ctx) {
    if (recording_) {
        Call call{section,
                  address,
                  {},
                  std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 12))),
                  std::bit_cast<float>(static_cast<uint32_t>(fpr_u32(ctx, 14))),
                  {}};
        for (unsigned i = 0; i < 4; i++) {
            call.a[i] = static_cast<uint32_t>((&ctx.r4)[i]);
        }
        const uint32_t sp = static_cast<uint32_t>(ctx.r29);
        // Copied for each call regardless of how many arguments the routine takes, so words past
        // its real ones are just whatever the caller's frame held.
        for (unsigned i = 0; i < std::size(call.stack); i++) {
            call.stack[i] = load_u32(sp + 16 + 4 * i);
        }
        calls_.push_back(call);
    }
    // Cleared before the script runs, so that a script's own result, such as one set with
    // return_f32(), survives.
    ctx.r2 = 0; // an unscripted routine answers 0
    fpr_u32(ctx, 0) = 0;
    auto found = scripts_.find(script_key(section, address));
    if (found == scripts_.end()) {
        return false;
    }
    found->second(*this, ctx);
    return true;
}

void return_f32(zorvek_context& ctx, float value) {
    fpr_u32(ctx, 0) = std::bit_cast<uint32_t>(value);
}

} // namespace zorvek::patches::testing
