// The cartridge's save memory: one buffer in host memory that the EEPROM, SRAM and Flash natives
// read and write on game threads, and a background writer that copies it to the save file shortly
// after it changed (a burst of writes becomes one file write). Files are written through the
// ".temp"/".bak" scheme, so a save file is never left half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorvek {

enum class SaveType : uint32_t {
    None = 0,
    Eeprom4K = 1,
    Eeprom16K = 2,
    Sram = 3,
    FlashRam = 4,
    Any = 5,
};

// Buffer bytes of a save type; 0 for None and for values above Any.
uint32_t save_type_size(SaveType type);
bool save_type_allows_eeprom(SaveType type);
bool save_type_allows_sram(SaveType type);
bool save_type_allows_flash(SaveType type);

// The current save type, set by the game run before init_saves.
void set_save_type(SaveType type);
SaveType get_save_type();

// Buffer access, any game thread. A range outside the buffer warns and changes nothing (false).
// The writes also request a file write.
bool save_write(const uint8_t* rdram, uint32_t guest_address, uint32_t offset, uint32_t count);
bool save_write_bytes(const uint8_t* bytes, uint32_t offset, uint32_t count);
bool save_read(uint8_t* rdram, uint32_t guest_address, uint32_t offset, uint32_t count);

// <data folder>/saves/<current game id>.bin: sizes the buffer for the save type, reads the file and
// starts the writer (once per process).
void init_saves(uint8_t* rdram);
// A plain file-name component: not empty, not "." or "..", no separators or control characters.
bool is_valid_save_name(std::string_view name);
// Writes everything requested for the current file, then switches to
// <data folder>/saves/<folder>/<name>.bin (<data folder>/saves/<name>.bin for an empty folder) and
// reads it (bytes past the end of a shorter file are zero). A folder or name that is no plain
// file-name component is refused with a message: false, and the current file stays; so it does,
// with a message, when the current file's changes cannot be written (tried twice). Game threads.
bool change_save_file(const std::string& folder, const std::string& name);
std::filesystem::path get_save_file_path();
// The orderly end, once no guest thread runs: the writer writes what the game wrote and ends, and
// is joined. A failed write is shown once per kind of failure until a write succeeds again. While
// the writer runs, a fatal end of the process (kavrin::error_handling) has it write a pending change
// first, waiting up to a second.
void join_save_writer();

// The number of save-file writes finished so far (successful or not), for tests and diagnostics.
uint64_t save_file_write_count();

} // namespace zorvek
