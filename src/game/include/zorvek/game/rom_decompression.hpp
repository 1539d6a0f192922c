// The supported game's cartridge-image decompression: the 12 MiB image, whose files are partly
// MIO0-compressed, becomes the flat image that the game's section tables describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvek {

inline constexpr size_t compressed_rom_size = 0xC00000;
inline constexpr size_t decompressed_rom_size = 0xEFFAE0;
inline constexpr size_t rom_file_table_offset = 0xDE480;

// The decompressed image, or an empty vector for an image of another size or cartridge code, a
// compressed file without the "MIO0" magic, or a file table entry or stream that reaches outside
// the input or the output. Keeps no state; any thread.
std::vector<uint8_t> decompress_rom(std::span<const uint8_t> rom);

// Expands one MIO0 block into `out`; the expanded size, or nothing when the block is malformed,
// reaches past its own end or would write past the end of `out`.
std::optional<size_t> expand_mio0(std::span<const uint8_t> block, std::span<uint8_t> out);

} // namespace zorvek
