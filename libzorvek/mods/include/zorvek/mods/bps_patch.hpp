// BPS patches ("patch.bps" in a mod): applied to the cartridge image at game start.
//
// A patch is accepted only when it is whole and meant for this image: its own CRC, the source
// CRC and the target CRC in its footer must all match, and the actions must produce exactly the
// target size its header declares. Every fault is a result, never an exception or a crash.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zorvek::mods {

enum class BpsPatchResult : int32_t {
    Good = 0,
    InvalidPatch = 1,
    WrongSourceSize = 2,
};

// The largest target a patch may declare; cartridge images are far smaller.
inline constexpr uint64_t bps_max_target_size = uint64_t{256} << 20;

// Builds the target from `source` and `patch`. On Good the target replaces `output`; on any
// other result `output` is untouched. Any thread.
BpsPatchResult apply_bps_patch(std::span<const uint8_t> source, std::span<const uint8_t> patch,
                               std::vector<uint8_t>& output);

} // namespace zorvek::mods
