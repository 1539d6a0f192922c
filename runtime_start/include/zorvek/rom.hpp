// The cartridge image: the user's file is brought into big-endian order, checked against the
// registered game's hash and internal name, and kept as <game_id>.z64 in the data folder; each start
// checks that copy again and the game run loads it as the source of every cartridge read.
#pragma once

#include "zorvek/game_entry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zorvek {

enum class RomCheckResult : uint8_t {
    Accepted = 0,         // the image matched and has been stored
    CannotOpen = 1,       // the file could not be read, or is empty
    UnknownByteOrder = 2, // the first four bytes are none of the three known orders
    WrongGame = 3,        // other hash and other internal name
    UnsupportedGame = 4,  // not returned by the runtime
    WrongVersion = 5,     // other hash, same internal name (or the entry has none)
    UnknownGameId = 6,    // no game registered under the id
    TooLarge = 7,         // the file is larger than any cartridge (max_rom_file_size)
    CannotStore = 8,      // the image matched, but the stored copy could not be written
};

// A text for the user naming the result.
const char* rom_check_result_message(RomCheckResult result);

// Cartridge images are at most 64 MiB; larger files are refused before they are read.
inline constexpr uintmax_t max_rom_file_size = uintmax_t{64} << 20;
inline constexpr uint32_t cartridge_base_address = 0x10000000;

// How the first four bytes say the image was dumped.
enum class RomByteOrder { big_endian, byte_swapped, little_endian, unknown };
RomByteOrder detect_byte_order(std::span<const uint8_t> image);
// Pads to a multiple of 4 and converts to big-endian in place; false (image untouched beyond the
// padding) when the order is unknown.
bool normalize_rom(std::vector<uint8_t>& image);
// XXH3-64, seed 0.
uint64_t rom_hash(std::span<const uint8_t> image);

// The whole file, or empty when it cannot be read or is larger than max_rom_file_size.
std::vector<uint8_t> read_rom_file(const std::filesystem::path& path);
std::filesystem::path stored_rom_path(const std::string& game_id);

// The launcher's import of a user's file. The stored copy is written whole (".temp", flushed,
// renamed) or not at all.
RomCheckResult select_rom(const std::filesystem::path& path, const std::string& game_id);
// The stored copy is intact; a damaged copy is deleted, with a line on stderr saying why.
bool check_stored_rom(const GameEntry& entry);
// Loads the stored copy as the runtime's image; a damaged copy is deleted and the result is false.
bool load_stored_rom(const std::string& game_id);

// Whether the game's stored image passed the check at start.
bool is_rom_valid(const std::string& game_id);
// Runs the check for every registered game and keeps the ids that passed (runtime start).
void check_stored_roms();

void set_rom_contents(std::vector<uint8_t> image);
std::span<const uint8_t> get_rom();

// Copies `size` image bytes from the cartridge address to guest memory. Bytes past the end of the
// image are not copied: the call warns and returns false.
bool read_rom_to_rdram(uint8_t* rdram, uint32_t guest_address, uint32_t cartridge_address, uint32_t size);

} // namespace zorvek
