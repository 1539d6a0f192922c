// The runtime's start: zorvek::start runs the whole program on the calling (main) thread, and the
// "Game Start Thread" it starts boots the game once the launcher asks for it.
#pragma once

#include "zorvek/configuration.hpp"

#include <cstdint>

namespace zorvek {

// Checks the stored cartridge images, hands the callback groups to the OS layer, creates the window,
// reserves guest memory, starts the Game Start Thread and runs the main loop until the exit flag is
// set; then ends in order: no guest code runs any more, the OS layer's threads stop, the saves and
// the mods' configuration are written, guest memory is released. Returns the program's exit status:
// 0, or 1 when start-up failed.
int start(const Configuration& configuration);

const Version& get_project_version();

// One game run on the Game Start Thread; true when the thread is done (the game was entered, or a
// quit came first), false when it should wait for the next start request (the stored image could
// not be loaded, or the entry returned with the status back at idle: it started no game).
bool run_game(uint8_t* rdram, zorvek_context* ctx);
// The mod loader run_game calls for a game with a mod game id (start stores the configuration's).
void set_mod_loader(ModLoaderCallback loader);

// Guest addresses the boot leaves as the console would.
inline constexpr uint32_t patch_image_address = 0x80801000;
inline constexpr uint32_t mod_code_address = 0x81000000;
inline constexpr uint32_t boot_copy_cartridge_address = 0x10001000;
inline constexpr uint32_t boot_copy_size = 0x100000;

} // namespace zorvek
