// Whole-file reads with a size cap, for files that come from outside (cartridge images, mod files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zorvek {

// The whole contents of a regular file of at most `max_size` bytes, or nothing when the file
// cannot be opened, is not a regular file, is larger, cannot be allocated or is not read to its
// end. `spare_capacity` bytes are reserved past the contents so a caller can pad without a
// reallocation. Any thread.
std::optional<std::vector<uint8_t>> read_capped_file(const std::filesystem::path& path, uint64_t max_size,
                                                     size_t spare_capacity = 0);

} // namespace zorvek
