/*
 * Turns JSON specs into cache files by running the Python generator once for the whole list, and
 * returns their bytes in the order of the specs. Each spec is given its own output path in a
 * temporary folder.
 */
#include "low_mip_fixtures.hpp"

#include "test_files.hpp"

#include <stdexcept>

namespace Lumarc::testing {

std::vector<std::vector<uint8_t>> lowMipFiles(std::vector<nlohmann::json> specs) {
    const zorvek::mods::testing::TempDir dir;
    for (size_t i = 0; i < specs.size(); i++) {
        specs[i]["path"] = (dir / ("cache" + std::to_string(i) + ".bin")).string();
    }
    zorvek::mods::testing::write_file(dir / "spec.json", nlohmann::json(specs).dump());
    // The two arguments after the command text become $0 and $1, so quoted paths with spaces
    // survive; exec makes the exit status Python's own.
    if (zorvek::mods::testing::run({"sh", "-c", "exec python3 \"$0\" < \"$1\"", LUMARC_LOW_MIP_GENERATOR,
                                    (dir / "spec.json").string()}) != 0) {
        throw std::runtime_error("make_low_mip_cache.py failed");
    }
    std::vector<std::vector<uint8_t>> files;
    for (const nlohmann::json& spec : specs) {
        const std::string bytes = zorvek::mods::testing::read_file(spec["path"].get<std::string>());
        files.emplace_back(bytes.begin(), bytes.end());
    }
    return files;
}

std::vector<uint8_t> lowMipFile(const nlohmann::json& records, nlohmann::json options) {
    options["records"] = records;
    return lowMipFiles({std::move(options)}).front();
}

} // namespace Lumarc::testing
