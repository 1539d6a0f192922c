/*
 * Boots the test cartridge with chosen mods and gathers what the run leaves behind. boot_with
 * prepares the data folder and starts the cartridge with a configuration whose callbacks keep the
 * guest memory pointer and record message boxes. When the cartridge reports, read_log copies the
 * mods' log out of guest memory. The results meet in a single Run, which tests read through
 * observed() after the boot. The remaining functions build manifests and the expected texts.
 */
#include "cartridge_boot.hpp"

#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mod_loader/load_mods.hpp"
#include "zorvek/runtime_state.hpp"

#include <fstream>
#include <mutex>

extern "C" {
#include "work.h" // the cartridge's work inputs
}

extern const N64Zorvek::TranslatedProgram guest_cartridge_program;

namespace zorvek::cartridge_boot {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t mod_log_address = 0x807F0000; // cartridge_mods/mod_log.h

// Guest memory is given back once the program ends, so the log is read when the cartridge reports,
// while its worker is done and the game still runs.
struct Run {
    // Guards observed while the boot runs. The accessor observed() takes no lock, hence its rule
    // to wait for the boot's return.
    std::mutex mutex;
    uint8_t* rdram = nullptr;
    Observed observed;
};
// One instance per process, and nothing here empties it: a second boot in the same process appends
// to the same lists.
Run& run() {
    static Run instance;
    return instance;
}

// Stands in for load_game_mods in the configuration to catch the guest memory pointer, which
// read_log needs later.
std::vector<mods::ModLoadFailure> loading_and_keeping_memory(const GameEntry& entry, uint8_t* rdram,
                                                             uint32_t load_address, uint32_t& ram_used) {
    run().rdram = rdram;
    return mods::load_game_mods(entry, rdram, load_address, ram_used);
}

Configuration configuration() {
    Configuration configuration = test_cartridge::fake_shell_configuration();
    configuration.project_version = {1, 0, 3, ""};
    configuration.load_mods = loading_and_keeping_memory;
    // The inner block releases the mutex before quit() is called.
    configuration.error_handling_callbacks.message_box = [](const char* text) {
        {
            std::lock_guard lock{run().mutex};
            run().observed.message_boxes.emplace_back(text);
        }
        quit();
    };
    return configuration;
}

// The report's bytes are ignored; the report only marks the moment when the log can be read.
void read_log(const std::vector<uint8_t>&) {
    std::lock_guard lock{run().mutex};
    uint8_t* rdram = run().rdram;
    Observed& observed = run().observed;
    // The count comes first, then pairs of 8 bytes. Pair 2 has its tag at 0x807F0014 and its value
    // at 0x807F0018, matching log[5] and log[6] in mod_log.
    const uint32_t count = load_u32(rdram, sign_extend_address(mod_log_address));
    for (uint32_t i = 0; i < count; i++) {
        const Pair pair{load_u32(rdram, sign_extend_address(mod_log_address + 4 + 8 * i)),
                        load_u32(rdram, sign_extend_address(mod_log_address + 8 + 8 * i))};
        observed.log.push_back(pair);
        // The value is the guest address of a zero-terminated string, so the text is copied now,
        // before the memory is given back.
        if (pair.tag == 'P') {
            std::string text;
            for (uint32_t at = pair.value; load_u8(rdram, sign_extend_address(at)) != 0; at++) {
                text += static_cast<char>(load_u8(rdram, sign_extend_address(at)));
            }
            observed.strings.push_back(text);
        }
    }
}

} // namespace

// Prints in hexadecimal, so tag 'P' with value 16 reads (50, 10), then returns the stream to
// decimal.
std::ostream& operator<<(std::ostream& out, const Pair& pair) {
    return out << "(" << std::hex << pair.tag << ", " << pair.value << std::dec << ")";
}

const Observed& observed() {
    return run().observed;
}

guest_cartridge::BootResult boot_with(const std::vector<std::string>& packages,
                                      const std::vector<std::string>& mod_order,
                                      const std::function<void(const fs::path&)>& more,
                                      const fs::path& data_folder) {
    // Set before booting so that the listener is in place when the report arrives.
    guest_cartridge::set_report_listener(read_log);
    const auto prepare = [&](const fs::path& folder) {
        fs::create_directories(folder / "mods");
        // Overwriting lets a data folder from an earlier boot be used again.
        for (const std::string& package : packages) {
            fs::copy_file(fs::path(ZORVEK_TEST_MODS) / (package + ".nzm"),
                          folder / "mods" / (package + ".nzm"), fs::copy_options::overwrite_existing);
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // `more` runs and may change it.
        std::ofstream(folder / "mods.json")
            << nlohmann::json{{"enabled_mods", packages}, {"mod_order", mod_order}};
        if (more) {
            more(folder);
        }
    };
    return guest_cartridge::boot(guest_cartridge_program, configuration(), prepare, data_folder);
}

std::vector<uint32_t> reported_answers(const std::vector<uint8_t>& report) {
    std::vector<uint32_t> answers;
    // Counts whole words only: a 10-byte report yields at most two answers.
    for (size_t i = 0; i < guest_cartridge::work_count && 4 * (i + 1) <= report.size(); i++) {
        answers.push_back(guest_cartridge::word_at(report, i));
    }
    return answers;
}

void write_manifest(const fs::path& folder, const std::string& id, nlohmann::json extra,
                    const std::vector<std::string>& more_files) {
    fs::create_directories(folder / "mods" / id);
    for (const std::string& file : more_files) {
        std::ofstream(folder / "mods" / id / file) << "content";
    }
    nlohmann::json manifest = {{"game_id", guest_cartridge::mod_game_id},
                               {"id", id},
                               {"display_name", id + " name"},
                               {"version", "1.0.0"},
                               {"authors", {"Tester"}},
                               {"minimum_zorvek_version", "1.0.0"}};
    // Replaces whole top-level values: an "authors" list in `extra` takes the place of the default
    // one and is not merged with it.
    manifest.update(extra);
    std::ofstream(folder / "mods" / id / "mod.json") << manifest;
}

// A line reads "name: error (detail)", and an empty detail drops the parentheses too.
std::string message(const std::vector<std::tuple<std::string, mods::ModLoadError, std::string>>& lines) {
    std::string text = "Error loading mods:\n\n";
    for (const auto& [name, error, detail] : lines) {
        text += name + ": " + mods::load_error_to_string(error) +
                (detail.empty() ? "" : " (" + detail + ")") + "\n";
    }
    return text;
}

std::string code_failure(mods::CodeModLoadError error, const std::string& detail) {
    return mods::code_load_error_to_string(error) + ":" + detail;
}

} // namespace zorvek::cartridge_boot
