// The one game the program supports: its translated code's section table, the patch image, the
// host functions at fixed guest addresses and the base events. main makes every registration here
// before the runtime starts.
#pragma once

#include "zorvek/game_entry.hpp"
#include "zorvek/overlays.hpp"

#include <span>
#include <vector>

namespace zorvek {

inline constexpr const char* game_internal_name = "KELVRIX64";
inline constexpr const char* game_id = "kx64.n64.us.1.1";
inline constexpr const char* mod_game_id = "kx64";
inline constexpr uint32_t game_entrypoint_address = 0x80000400;

// The game's registration record.
GameEntry supported_game_entry();
// The games main registers, in order: the supported game.
const std::vector<GameEntry>& supported_games();

// Whether this build contains the game's translated code.
bool has_translated_game_code();
// The game's entry function: the translated one, or, without the translated code, one that tells
// the user that this build cannot run the game and sends the launcher back to its start screen.
zorvek_func* game_entrypoint();

// The game's section table (empty without the translated code) and its one-entry overlay list.
void register_game_overlays();
// The patch image and its sections (empty without them), the patch exports, the base events and
// the manual patch symbols.
void register_game_patches();
// The game's host functions that mods import by name.
void register_game_exports();

// The host functions at fixed guest addresses (the shell's and the OS layer's), ending with the null
// row.
std::span<const ManualPatchSymbol> manual_patch_symbols();

} // namespace zorvek
