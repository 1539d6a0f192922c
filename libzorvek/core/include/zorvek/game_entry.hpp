// The registration record of a supported game and the handle of the program window.
#pragma once

#include "zorvek/context.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace zorvek {

struct GameEntry {
    // XXH3-64 of the big-endian cartridge image.
    uint64_t rom_hash = 0;
    // The name in the cartridge header at image offset 0x20.
    std::string internal_name;
    // Names the stored image <game_id>.z64 and the save file <game_id>.bin.
    std::string game_id;
    // The id mods name in their manifests; empty when the game takes no mods.
    std::string mod_game_id;
    uint32_t save_type = 0;
    // Returns the decompressed form of the cartridge image; used when has_compressed_code is set.
    std::vector<uint8_t> (*decompression_routine)(const uint8_t* image, size_t size) = nullptr;
    bool has_compressed_code = false;
    // Guest address of the entry point and of the boot segment.
    uint64_t entrypoint_address = 0;
    zorvek_func* entrypoint = nullptr;
    // Called at the start of every guest thread, on its own host thread, before its entry function.
    zorvek_func* thread_create_callback = nullptr;
    // Called once per game run before mods are loaded.
    zorvek_func* on_init_callback = nullptr;
};

struct WindowHandle {
    SDL_Window* window = nullptr;
    // Id of the thread that created the window.
    uint32_t thread_id = 0xFFFFFFFF;
};
// {null, 0xFFFFFFFF} (the default) means that the program was given no window.

} // namespace zorvek
