// Booting the guest test cartridge (game.c and its neighbours, translated at build time or by the
// live generator) through zorvek::start, and reading the result buffer it reports before it quits.
#pragma once

#include "n64zorvek/translated_program.hpp"
#include "zorvek/configuration.hpp"
#include "zorvek/game_entry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvek::guest_cartridge {

constexpr uint32_t entry_address = 0x80000400; // the program's link address
constexpr size_t work_count = 6;
constexpr const char* mod_game_id = "test"; // the game id the cartridge's mods name

// The OS layer's natives by name, and the program's two host functions (report and quit).
zorvek_func* resolve_import(std::string_view dependency, std::string_view name);

// The program's functions as the game's one section, the boot segment (ROM 0x1000, position 0 of the
// game table), so that the boot makes them callable and calls by place find them; a later call
// registers them anew (the table's functions as the program has them). Boot does it.
void register_program(const N64Zorvek::TranslatedProgram& program);

// The program as the game that other code calls into, without booting it: binds its imports,
// registers it (register_program), initialises the overlays and loads its image into guest memory.
// False, with `unresolved` naming the import, when one cannot be bound. Again for each test that
// loads it.
bool load_as_game(uint8_t* rdram, const N64Zorvek::TranslatedProgram& program, std::string& unresolved);

// The program's cartridge image, as boot stores it, and its game entry for an image of that hash
// (the entry function null when the program has no cart_entry). For a program that boots the
// image itself.
std::vector<uint8_t> cartridge_image(const N64Zorvek::TranslatedProgram& program);
GameEntry game_entry(const N64Zorvek::TranslatedProgram& program, uint64_t image_hash);

struct BootResult {
    bool booted = false; // the imports were bound and the image accepted
    int status = -1;     // what zorvek::start returned
    std::vector<uint8_t> report;
};

// Called on the game thread with each report as it arrives, for a test that acts while the program
// still runs (before boot returns); none by default. Set it before boot.
void set_report_listener(std::function<void(const std::vector<uint8_t>&)> listener);

// Binds the program's imports, stores its image in a fresh data folder, registers it as a game and
// runs it through zorvek::start with the configuration until it quits. `prepare_data_folder`, when
// given, gets the folder before the start (to put mods into it). A `data_folder` given is used, and
// left, as it is (for a run after an earlier process's). Once per process.
BootResult boot(const N64Zorvek::TranslatedProgram& program, const Configuration& configuration,
                const std::function<void(const std::filesystem::path&)>& prepare_data_folder = {},
                const std::filesystem::path& data_folder = {});

// Word `index` of a report (big-endian words).
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t index);

} // namespace zorvek::guest_cartridge
