// The image files of the loading tests, written once per test program by make_images.py into a
// temporary folder, with the script's manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace Lumarc::testing {

struct ImageFixtures {
    std::filesystem::path folder;
    nlohmann::json manifest;

    std::vector<uint8_t> read(const std::string& name) const;
};

// Fails the calling test when the script fails.
const ImageFixtures& imageFixtures();

} // namespace Lumarc::testing
