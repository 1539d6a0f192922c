// Low-mip cache files for the tests, written by make_low_mip_cache.py from a list of records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace Lumarc::testing {

// The file's bytes; `options` holds the generator's other keys ("truncate").
std::vector<uint8_t> lowMipFile(const nlohmann::json& records,
                                nlohmann::json options = nlohmann::json::object());
// Several files in one run of the generator: each spec holds "records" and the other keys.
std::vector<std::vector<uint8_t>> lowMipFiles(std::vector<nlohmann::json> specs);

} // namespace Lumarc::testing
