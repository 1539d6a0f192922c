// The test cartridge booted through the program's start with mods in its data folder, as the
// cartridge scenarios use it: the log the cartridge's test mods write (cartridge_mods/mod_log.h),
// read back when the cartridge reports, the message boxes the start showed, and the exact text of
// an "Error loading mods:" box.
#pragma once

#include "guest_cartridge.hpp"
#include "zorvek/mods/mod_errors.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace zorvek::cartridge_boot {

struct Pair {
    uint32_t tag, value;
    bool operator==(const Pair&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pair& pair);

// What the run left: the mods' log and the guest strings it names with tag 'P', and the boxes shown.
struct Observed {
    std::vector<Pair> log;
    std::vector<std::string> strings;
    std::vector<std::string> message_boxes;
};
// Once the boot returned.
const Observed& observed();

// Boots the cartridge (program version 1.0.3) with the named packages of the mod loader's tests in
// its mods folder, all enabled, and the given mod order ("mods.json"). `more` gets the data folder
// before the start, after the cartridge is registered (to add mods, or register more with the
// runtime). A message box quits the program, as the user closes it when the game did not start.
guest_cartridge::BootResult boot_with(const std::vector<std::string>& packages,
                                      const std::vector<std::string>& mod_order,
                                      const std::function<void(const std::filesystem::path&)>& more = {},
                                      const std::filesystem::path& data_folder = {});

// The first work_count words of a report: the worker's answers.
std::vector<uint32_t> reported_answers(const std::vector<uint8_t>& report);

// A mod folder "mods/<id>" with a manifest for the cartridge ("<id> name", version 1.0.0) updated
// by `extra`, and files of placeholder content.
void write_manifest(const std::filesystem::path& folder, const std::string& id, nlohmann::json extra,
                    const std::vector<std::string>& more_files = {});

// The box of failed mods: {name, error, detail} per line.
std::string message(const std::vector<std::tuple<std::string, mods::ModLoadError, std::string>>& lines);
// The detail of a FailedToLoadCode failure.
std::string code_failure(mods::CodeModLoadError error, const std::string& detail);

} // namespace zorvek::cartridge_boot
