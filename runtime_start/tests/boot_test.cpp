// The test cartridge boots through zorvek::start: its image is imported in every byte order, the
// start checks and loads it, the Game Start Thread boots it, and its main thread runs its script
// on the OS layer's threads until it quits.
#include "test_cartridge/test_cartridge.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/memory.hpp"
#include "zorvek/mods/mod_errors.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"
#include "zorvek/start.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace zorvek {
namespace {

namespace fs = std::filesystem;
namespace cart = test_cartridge;
using cart::write_file;
using cart::xxhsum_h3;

struct Recorded {
    std::mutex mutex;
    std::vector<std::string> message_boxes;
    std::atomic<int> create_gfx{0};
    std::atomic<int> create_window{0};
    std::atomic<int> update_gfx{0};
};

Recorded& recorded() {
    static Recorded instance;
    return instance;
}

int user_data_token;

Configuration recording_configuration() {
    Configuration configuration = cart::fake_shell_configuration();
    configuration.project_version = {1, 2, 3, "test"};
    configuration.gfx_callbacks.create_gfx = []() -> void* {
        recorded().create_gfx++;
        return &user_data_token;
    };
    configuration.gfx_callbacks.create_window = [](void* user_data) {
        EXPECT_EQ(user_data, &user_data_token);
        recorded().create_window++;
        return WindowHandle{nullptr, 7};
    };
    configuration.gfx_callbacks.update_gfx = [](void* user_data) {
        EXPECT_EQ(user_data, &user_data_token);
        recorded().update_gfx++;
    };
    configuration.error_handling_callbacks.message_box = [](const char* text) {
        std::lock_guard lock{recorded().mutex};
        recorded().message_boxes.emplace_back(text);
    };
    return configuration;
}

class Boot : public ::testing::Test {
protected:
    void SetUp() override {
        // A death test's child runs the fixture again in a process of its own and ends without its
        // tear-down: it takes the folder of the process that started it, whose tear-down removes it.
        const char* inherited = std::getenv(folder_variable);
        folder_ = inherited != nullptr
                      ? fs::path(inherited)
                      : fs::temp_directory_path() / ("zorvek_boot_test_" + std::to_string(::getpid()));
        ::setenv(folder_variable, folder_.c_str(), 1);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        set_data_folder_path(folder_);
        write_file(folder_ / "image.z64", cart::make_image());
        GameEntry entry = cart::make_game_entry();
        entry.rom_hash = xxhsum_h3(folder_ / "image.z64");
        register_game(entry);
        cart::register_code();
        cart::clear_trace();
    }
    void TearDown() override { fs::remove_all(folder_); }

    static constexpr const char* folder_variable = "ZORVEK_BOOT_TEST_FOLDER";
    fs::path folder_;
};

TEST_F(Boot, TheTestCartridgeBootsRunsItsScriptAndQuits) {
    const std::vector<uint8_t> image = cart::make_image();
    for (const auto& dump : {cart::little_endian(image), cart::byte_swapped(image), image}) {
        write_file(folder_ / "user.rom", dump);
        ASSERT_EQ(select_rom(folder_ / "user.rom", cart::game_id), RomCheckResult::Accepted);
    }
    start_game(cart::game_id);
    EXPECT_EQ(start(recording_configuration()), 0);

    EXPECT_TRUE(is_rom_valid(cart::game_id));
    EXPECT_TRUE(fs::is_directory(folder_ / "mods"));
    EXPECT_TRUE(fs::is_directory(folder_ / "mod_config"));
    EXPECT_EQ(get_project_version(), (Version{1, 2, 3, "test"}));
    EXPECT_EQ(recorded().create_gfx, 1);
    EXPECT_EQ(recorded().create_window, 1);
    EXPECT_GT(recorded().update_gfx, 0);
    EXPECT_EQ(recorded().message_boxes, std::vector<std::string>{});
    const std::vector<std::string> script = {
        "on init",     "entry",        "idle thread", "main thread", "boot words",      "boot copy",
        "patch image", "dma",          "vi events",   "timers",      "graphics task",   "audio task",
        "audio",       "controller",   "eeprom",      "heap",        "hidden function", "overlay a",
        "overlay b",   "patch export", "quit"};
    EXPECT_EQ(cart::trace(), script);
    EXPECT_GT(cart::observed().screen_updates, 0);
    EXPECT_EQ(overlays::get_base_event_index("zorvek_on_init"), 0);
    EXPECT_NE(overlays::get_base_export("zorvekhook_get_return_double"), nullptr);
    EXPECT_NE(overlays::get_mod_aware_base_export("zorvek_is_dependency_met"), nullptr);

    // What the game wrote after its script reached the file (the orderly end's own test looks at it
    // whole).
    EXPECT_TRUE(fs::is_regular_file(folder_ / "saves" / "testcart.bin"));
}

TEST_F(Boot, QuitBeforeAnyStartEndsWithoutLoadingAnything) {
    Configuration configuration = recording_configuration();
    configuration.window_handle = {nullptr, 42}; // a window was given: none is created
    configuration.gfx_callbacks.update_gfx = [](void*) { quit(); };
    EXPECT_EQ(start(configuration), 0);
    EXPECT_EQ(game_status().load(), static_cast<uint32_t>(GameStatus::quit_before_start));
    EXPECT_EQ(recorded().create_window, 0);
    EXPECT_TRUE(cart::trace().empty());
    EXPECT_TRUE(get_rom().empty());
    // Once the program ends, a start request changes nothing.
    start_game(cart::game_id);
    EXPECT_EQ(game_status().load(), static_cast<uint32_t>(GameStatus::quit_before_start));
}

TEST_F(Boot, AStoredImageThatFailsToLoadStopsTheStartWithAMessage) {
    // Accepted, then damaged on disk after the start checked it.
    write_file(folder_ / "user.rom", cart::make_image());
    ASSERT_EQ(select_rom(folder_ / "user.rom", cart::game_id), RomCheckResult::Accepted);
    Configuration configuration = recording_configuration();
    configuration.gfx_callbacks.create_gfx = []() -> void* {
        std::fstream stored(stored_rom_path(cart::game_id), std::ios::in | std::ios::out | std::ios::binary);
        stored.seekp(0x100);
        stored.put('\xEE');
        stored.close();
        start_game(cart::game_id);
        return &user_data_token;
    };
    configuration.error_handling_callbacks.message_box = [](const char* text) {
        {
            std::lock_guard lock{recorded().mutex};
            recorded().message_boxes.emplace_back(text);
        }
        quit();
    };
    EXPECT_EQ(start(configuration), 0);
    EXPECT_EQ(recorded().message_boxes,
              std::vector<std::string>{"Error opening stored ROM! Please restart this program."});
    EXPECT_TRUE(cart::trace().empty()) << "nothing was copied from an empty image";
    EXPECT_FALSE(fs::exists(stored_rom_path(cart::game_id)));
}

// The start tells the mod registry every registered game's mod game id before it scans, so a mod
// made for the game is listed once the start has run.
TEST_F(Boot, ModsOfARegisteredGameAreOpenedAtStart) {
    GameEntry modded = *find_game(cart::game_id);
    modded.game_id = "testcart.modded";
    modded.mod_game_id = "testcart_mods";
    register_game(modded);
    fs::create_directories(folder_ / "mods" / "cartmod");
    std::ofstream{folder_ / "mods" / "cartmod" / "mod.json"} << R"({
        "game_id": "testcart_mods", "id": "cartmod", "display_name": "Cartridge mod",
        "version": "1.0.0", "authors": ["Tester"], "minimum_zorvek_version": "1.0.0"})";
    Configuration configuration = recording_configuration();
    configuration.gfx_callbacks.update_gfx = [](void*) { quit(); };
    EXPECT_EQ(start(configuration), 0);

    std::vector<std::string> listed;
    for (const mods::ModDetails& details : mods::get_mod_details("testcart_mods")) {
        listed.push_back(details.mod_id);
    }
    EXPECT_EQ(listed, std::vector<std::string>{"cartmod"});
    EXPECT_EQ(recorded().message_boxes, std::vector<std::string>{});
}

// A game that takes mods, with its own stored copy of the image and one mod in the mods folder.
class ModdedBoot : public Boot {
protected:
    void SetUp() override {
        Boot::SetUp();
        write_file(folder_ / "user.rom", cart::make_image());
        ASSERT_EQ(select_rom(folder_ / "user.rom", cart::game_id), RomCheckResult::Accepted);
        GameEntry modded = *find_game(cart::game_id);
        modded.game_id = modded_id;
        modded.mod_game_id = "testcart_mods";
        register_game(modded);
        fs::copy_file(stored_rom_path(cart::game_id), stored_rom_path(modded_id));
        fs::create_directories(folder_ / "mods" / "cartmod");
        std::ofstream{folder_ / "mods" / "cartmod" / "mod.json"} << R"({
            "game_id": "testcart_mods", "id": "cartmod", "display_name": "Cartridge mod",
            "version": "1.0.0", "authors": ["Tester"], "minimum_zorvek_version": "1.0.0"})";
    }
    static constexpr const char* modded_id = "testcart.modded";
};

std::atomic<int> mod_loads{0};

// The first load fails: the user reads every failure, by the mod's name where it has one, and the
// game does not start. The next start request loads again, patching the image: the game boots from
// the patched boot segment, with the heap after the mods' code.
TEST_F(ModdedBoot, ModsThatFailToLoadAreShownAndTheNextStartBootsThePatchedImageAfterTheirCode) {
    Configuration configuration = recording_configuration();
    configuration.load_mods = [](const GameEntry& entry, uint8_t*, uint32_t load_address,
                                 uint32_t& ram_used) {
        EXPECT_EQ(entry.mod_game_id, "testcart_mods");
        EXPECT_EQ(load_address, 0x81000000u);
        if (mod_loads++ == 0) {
            return std::vector<mods::ModLoadFailure>{
                {"cartmod", mods::ModLoadError::RequiresNewerVersion, "1.1.0"},
                {"ghost", mods::ModLoadError::MissingDependency, ""}};
        }
        ram_used = 0x1230;
        // A ROM patch, as the loader applies it: the last byte of the boot segment changes.
        std::vector<uint8_t> patched(get_rom().begin(), get_rom().end());
        patched.at(0x100FFF) ^= 0xFF;
        set_rom_contents(std::move(patched));
        return std::vector<mods::ModLoadFailure>{};
    };
    configuration.gfx_callbacks.update_gfx = [](void*) {
        std::lock_guard lock{recorded().mutex};
        static bool asked_again = false;
        if (!asked_again && recorded().message_boxes.size() == 1 && !is_game_started()) {
            asked_again = true;
            start_game(modded_id);
        }
    };
    cart::observed().heap_start = 0x81001230;
    start_game(modded_id);
    EXPECT_EQ(start(configuration), 0);

    EXPECT_EQ(mod_loads, 2);
    EXPECT_EQ(recorded().message_boxes,
              std::vector<std::string>{
                  "Error loading mods:\n\nCartridge mod: " +
                  mods::load_error_to_string(mods::ModLoadError::RequiresNewerVersion) + " (1.1.0)\nghost: " +
                  mods::load_error_to_string(mods::ModLoadError::MissingDependency) + "\n"});
    const std::vector<std::string> script = cart::trace();
    for (const char* step : {"boot copy", "heap"}) {
        EXPECT_NE(std::find(script.begin(), script.end(), step), script.end()) << step;
    }
    EXPECT_EQ(script.back(), "quit");
    EXPECT_EQ(std::count(script.begin(), script.end(), "on init"), 2) << "each start runs the init callback";
}

TEST_F(ModdedBoot, WithoutAModLoaderTheGameStartsWithoutModsAndSaysSo) {
    start_game(modded_id);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(recording_configuration()), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("No mod loader was given: the game starts without mods\n"), std::string::npos)
        << said;
    EXPECT_EQ(cart::trace().back(), "quit");
    EXPECT_EQ(recorded().message_boxes, std::vector<std::string>{});
}

// An entry that starts no game and puts the status back to idle (the stand-in of a build without the
// game's code does so after its message) leaves the game start thread waiting: the next start request
// runs the game again, instead of a status of started with nothing behind it.
std::atomic<int> stand_in_entries{0};
constexpr char stand_in_id[] = "stand-in";

// What an entry that starts no game ends with.
void back_to_idle() {
    game_status().store(static_cast<uint32_t>(GameStatus::idle));
    game_status().notify_all();
}

// The launcher: asks for the game again whenever the last request was answered (`entries` counts
// the entries run), twice, then quits; it gives up after a few seconds.
template <const char* game, std::atomic<int>* entries>
void start_twice_then_quit(void*) {
    static int requests = 0;
    static const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    if (std::chrono::steady_clock::now() > deadline || (requests == 2 && *entries == 2)) {
        quit();
    } else if (*entries == requests && !is_game_started()) {
        requests++;
        start_game(game);
    }
}

TEST_F(Boot, AnEntryThatStartsNoGameLeavesTheNextStartAnswered) {
    write_file(folder_ / "user.rom", cart::make_image());
    ASSERT_EQ(select_rom(folder_ / "user.rom", cart::game_id), RomCheckResult::Accepted);
    GameEntry stand_in = *find_game(cart::game_id);
    stand_in.game_id = stand_in_id;
    stand_in.entrypoint = [](uint8_t*, zorvek_context*) {
        stand_in_entries++;
        back_to_idle();
    };
    register_game(stand_in);
    fs::copy_file(stored_rom_path(cart::game_id), folder_ / "stand-in.z64");
    Configuration configuration = recording_configuration();
    configuration.gfx_callbacks.update_gfx = start_twice_then_quit<stand_in_id, &stand_in_entries>;
    EXPECT_EQ(start(configuration), 0);
    EXPECT_EQ(stand_in_entries, 2);
}

// The patch set's zero-initialised data after the image reads as zero at every game start, though
// guest memory is reserved once for the program's run: the first start leaves it written.
std::atomic<int> bss_writer_entries{0};
std::vector<bool> zeroed_at_start;
constexpr char bss_writer_id[] = "bss-writer";
constexpr uint32_t patch_bss_size = 64;

TEST_F(Boot, EveryGameStartClearsThePatchSetsZeroInitialisedData) {
    write_file(folder_ / "user.rom", cart::make_image());
    ASSERT_EQ(select_rom(folder_ / "user.rom", cart::game_id), RomCheckResult::Accepted);
    overlays::PatchLinks links;
    links.bss_size = patch_bss_size;
    overlays::register_patch_links(links);
    GameEntry writer = *find_game(cart::game_id);
    writer.game_id = bss_writer_id;
    writer.entrypoint = [](uint8_t* rdram, zorvek_context*) {
        const uint32_t bss = patch_image_address + static_cast<uint32_t>(overlays::get_patch_data().size);
        bool zero = true;
        for (uint32_t i = 0; i < patch_bss_size; i++) {
            zero = zero && load_u8(rdram, sign_extend_address(bss + i)) == 0;
            store_u8(rdram, sign_extend_address(bss + i), 0xA5);
        }
        zeroed_at_start.push_back(zero);
        bss_writer_entries++;
        back_to_idle();
    };
    register_game(writer);
    fs::copy_file(stored_rom_path(cart::game_id), folder_ / "bss-writer.z64");
    Configuration configuration = recording_configuration();
    configuration.gfx_callbacks.update_gfx = start_twice_then_quit<bss_writer_id, &bss_writer_entries>;
    EXPECT_EQ(start(configuration), 0);
    overlays::register_patch_links({});
    EXPECT_EQ(zeroed_at_start, (std::vector<bool>{true, true}));
}

// The mods a start loaded stay in place for the program's run (their code in guest memory and in
// the host functions, the patched image): a later start, after an entry that started no game, would
// boot the unpatched image with the heap over their code. It is refused, and the user told. A load
// that left nothing in place (no mod enabled) does not hold the next start back.
constexpr char modded_stand_in_id[] = "modded-stand-in";

// The modded game as a stand-in that starts no game, counting its entries.
template <std::atomic<int>* entries>
void register_modded_stand_in(const char* modded_id) {
    GameEntry stand_in = *find_game(modded_id);
    stand_in.game_id = modded_stand_in_id;
    stand_in.entrypoint = [](uint8_t*, zorvek_context*) {
        (*entries)++;
        back_to_idle();
    };
    register_game(stand_in);
    fs::copy_file(stored_rom_path(modded_id), stored_rom_path(modded_stand_in_id));
}

// The launcher asks for the stand-in twice, or until the user is told something.
template <std::atomic<int>* entries>
void start_twice_until_told(void*) {
    static int requests = 0;
    static const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::lock_guard lock{recorded().mutex};
    if (std::chrono::steady_clock::now() > deadline || !recorded().message_boxes.empty() ||
        (requests == 2 && *entries == 2)) {
        quit();
    } else if (requests < 2 && *entries == requests && !is_game_started()) {
        requests++;
        start_game(modded_stand_in_id);
    }
}

const std::vector<std::string> refused_start = {
    "The game already ran with mods in this session. Please restart this program to start it again."};

std::atomic<int> modded_entries{0};
std::atomic<int> loads_after_success{0};

TEST_F(ModdedBoot, AStartAfterOneThatLoadedModsIsRefusedWithAMessage) {
    register_modded_stand_in<&modded_entries>(modded_id);
    Configuration configuration = recording_configuration();
    configuration.load_mods = [](const GameEntry&, uint8_t*, uint32_t, uint32_t& ram_used) {
        loads_after_success++;
        ram_used = 0x400;
        return std::vector<mods::ModLoadFailure>{};
    };
    configuration.gfx_callbacks.update_gfx = start_twice_until_told<&modded_entries>;
    EXPECT_EQ(start(configuration), 0);
    EXPECT_EQ(modded_entries, 1);
    EXPECT_EQ(loads_after_success, 1);
    EXPECT_EQ(recorded().message_boxes, refused_start);
}

// A ROM patch alone (no mod code in guest memory) stays in place too.
std::atomic<int> rom_patched_entries{0};

TEST_F(ModdedBoot, AStartAfterOneThatOnlyPatchedTheImageIsRefused) {
    register_modded_stand_in<&rom_patched_entries>(modded_id);
    Configuration configuration = recording_configuration();
    configuration.load_mods = [](const GameEntry&, uint8_t*, uint32_t, uint32_t&) {
        std::vector<uint8_t> patched(get_rom().begin(), get_rom().end());
        patched.at(0x100FFF) ^= 0xFF;
        set_rom_contents(std::move(patched));
        return std::vector<mods::ModLoadFailure>{};
    };
    configuration.gfx_callbacks.update_gfx = start_twice_until_told<&rom_patched_entries>;
    EXPECT_EQ(start(configuration), 0);
    EXPECT_EQ(rom_patched_entries, 1);
    EXPECT_EQ(recorded().message_boxes, refused_start);
}

std::atomic<int> unmodded_entries{0};
std::atomic<int> empty_loads{0};

TEST_F(ModdedBoot, AStartAfterOneWithNoModsEnabledRunsTheGameAgain) {
    register_modded_stand_in<&unmodded_entries>(modded_id);
    Configuration configuration = recording_configuration();
    configuration.load_mods = [](const GameEntry&, uint8_t*, uint32_t, uint32_t&) {
        empty_loads++;
        return std::vector<mods::ModLoadFailure>{};
    };
    configuration.gfx_callbacks.update_gfx = start_twice_until_told<&unmodded_entries>;
    EXPECT_EQ(start(configuration), 0);
    EXPECT_EQ(unmodded_entries, 2);
    EXPECT_EQ(empty_loads, 2);
    EXPECT_EQ(recorded().message_boxes, std::vector<std::string>{});
}

// An exception that escapes the boot ends the program with a message and status 1.
TEST_F(Boot, AnExceptionEscapingTheBootEndsWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file(folder_ / "user.rom", cart::make_image());
    ASSERT_EQ(select_rom(folder_ / "user.rom", cart::game_id), RomCheckResult::Accepted);
    GameEntry failing = *find_game(cart::game_id);
    failing.game_id = "failing";
    failing.entrypoint = [](uint8_t*, zorvek_context*) { throw std::runtime_error("boom"); };
    register_game(failing);
    fs::copy_file(stored_rom_path(cart::game_id), folder_ / "failing.z64");
    EXPECT_EXIT(
        {
            start_game("failing");
            start(cart::fake_shell_configuration());
        },
        ::testing::ExitedWithCode(1), "Unexpected error in the game start: boom");
}

} // namespace
} // namespace zorvek
