// The launcher over its real document: the image check behind "Select ROM" with a scripted picker,
// on a game registered for the test with an image of its own, and the launcher's other events.
#include "menu_fixture.hpp"
#include "zorvek/game_registry.hpp"
#include "zorvek/platform/file_picker.hpp"
#include "zorvek/rom.hpp"
#include "zorvek/start.hpp"
#include "zorvek/ui/launcher.hpp"
#include "zorvek/ui/testing/launcher.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gmock/gmock.h>

namespace zorvekui {
namespace {

using namespace zorvekui::testing;
namespace fs = std::filesystem;
using zorvek::RomCheckResult;

constexpr const char* launcher_game = "zorvek.launcher.test";
// Goes into both the image header and the registry entry; the two have to agree for the check to
// get past the wrong-game result.
constexpr const char* launcher_game_name = "LAUNCHERTEST";

// A big-endian image of 1 MiB: the magic word, then the internal name at 0x20.
std::vector<uint8_t> cartridge_image(const char* name) {
    std::vector<uint8_t> image(1 << 20);
    // The filler depends only on the index, wrapping at 256 (index 36 gives 255, index 37 gives
    // 6), so each call with the same name builds identical bytes. The hash registered in SetUp
    // relies on that.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    const uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    // The header fields go in after the filler, which would otherwise overwrite them.
    std::copy(std::begin(magic), std::end(magic), image.begin());
    // Copies the name without a terminator, so filler follows it directly.
    std::memcpy(image.data() + 0x20, name, std::strlen(name));
    return image;
}

// The temporary stream closes at the end of the statement, so the bytes are handed to the file
// system before the caller picks the file. An empty vector still creates a file, of size zero.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Starts the menus on the test's own game and drives the launcher through its buttons. The picker
// backend, the launcher's game id and the exit flag outlive a single test, so TearDown resets
// them.
class LauncherTest : public MenuFixture {
protected:
    void SetUp() override {
        // The static initializer runs once per process, so the game is registered by the first
        // test and later ones reuse the result. TearDown does not undo the registration.
        static const bool registered = [] {
            zorvek::GameEntry entry;
            // Hashing the generated image makes an exact copy acceptable, while a single changed
            // bit gives the wrong version.
            entry.rom_hash = zorvek::rom_hash(cartridge_image(launcher_game_name));
            entry.internal_name = launcher_game_name;
            entry.game_id = launcher_game;
            return zorvek::register_game(entry);
        }();
        ASSERT_TRUE(registered);
        // The id is set before the menus start, so they come up with the test's game already
        // chosen.
        set_launcher_game_id(launcher_game);
        start_program_menus();
    }
    void TearDown() override {
        zorvek::platform::set_file_picker_backend({});
        set_launcher_game_id("");
        // The exit button test leaves a bit set here, which would carry over into the next test.
        zorvek::exit_flag().store(0);
    }
    uidoc::Element& control(const char* id) {
        // The id must exist in the launcher document, because the lookup result is dereferenced
        // directly.
        return *get_launcher_context_id().get_document()->get_element_by_id(id);
    }
    // Looks at the element's own Display value only, not at whether its context is shown.
    static bool displayed(uidoc::Element& element) {
        return element.property(uidoc::PropertyId::Display).keyword !=
               uidoc::keyword_index(uidoc::PropertyId::Display, "none");
    }
    // Picks the file through "Select ROM" and returns what the check printed.
    std::string pick(const fs::path& path) {
        // The path is captured by value, so the backend stays valid after this call returns and
        // until it is replaced.
        zorvek::platform::set_file_picker_backend(
            [path](const zorvek::platform::FilePickerRequest&) -> zorvek::platform::FilePickerResult {
                return std::vector<fs::path>{path};
            });
        ::testing::internal::CaptureStdout();
        click(control("select_rom"));
        // The wait comes before the captured output is read, so that a message printed while the
        // picker finishes is included.
        zorvek::platform::wait_for_file_pickers();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // Lets the document take up the outcome before the caller looks at which buttons are
        // displayed.
        frame();
        frame();
        return printed;
    }
};

TEST(LauncherMessages, EachCheckResultHasItsMessageAndAcceptedOrUnknownOnesNone) {
    // Plain integers pin the numeric value of each result and also allow values such as 9 and 255
    // that have no message. Results 7 and 8 are expected to pass on the text of the runtime's own
    // message function.
    const std::pair<int, std::optional<std::string>> cases[] = {
        {0, std::nullopt},
        {1, "Failed to open ROM file."},
        {2, "This is not a valid ROM file."},
        {3, "This ROM is not the correct game."},
        {4, "This game isn't supported yet."},
        {5,
         "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version "
         "of the game."},
        {6, "An unknown error has occurred."},
        {7, zorvek::rom_check_result_message(RomCheckResult::TooLarge)},
        {8, zorvek::rom_check_result_message(RomCheckResult::CannotStore)},
        {9, std::nullopt},
        {255, std::nullopt},
    };
    for (const auto& [result, message] : cases) {
        SCOPED_TRACE(result);
        EXPECT_EQ(launcher_rom_message(RomCheckResult(result)), message);
    }
}

TEST_F(LauncherTest, EveryFaultyImageShowsItsMessageAndLeavesTheLauncherWaitingForARom) {
    const std::vector<uint8_t> good = cartridge_image(launcher_game_name);
    std::vector<uint8_t> corrupted = good;
    // Turns the byte from 3 to 2, well past the magic and the name, so the game is still
    // recognised but the hash no longer matches.
    corrupted[0x1000] ^= 1;
    std::vector<uint8_t> unknown_order = good;
    // With 0x12 in place of 0x80 the magic word fits no known byte order.
    unknown_order[0] = 0x12;
    write_bytes(work / "corrupted.z64", corrupted);
    write_bytes(work / "order.z64", unknown_order);
    write_bytes(work / "other.z64", cartridge_image("OTHERGAME"));
    write_bytes(work / "empty.z64", {});
    {
        std::ofstream(work / "huge.z64").put('x');
        // Growing a one-byte file reaches one byte over the limit without building that much data
        // in memory.
        fs::resize_file(work / "huge.z64", zorvek::max_rom_file_size + 1);
    }
    const std::pair<const char*, RomCheckResult> cases[] = {
        {"corrupted.z64", RomCheckResult::WrongVersion}, {"order.z64", RomCheckResult::UnknownByteOrder},
        {"other.z64", RomCheckResult::WrongGame},        {"empty.z64", RomCheckResult::CannotOpen},
        {"missing.z64", RomCheckResult::CannotOpen},     {"huge.z64", RomCheckResult::TooLarge},
    };
    for (const auto& [file, result] : cases) {
        SCOPED_TRACE(file);
        // Dereferencing the message is fine here because each result in the table has one.
        EXPECT_EQ(pick(work / file), "[ERROR] " + *launcher_rom_message(result) + "\n");
        EXPECT_TRUE(displayed(control("select_rom")));
        EXPECT_FALSE(displayed(control("start_game")));
    }
    // Checked once after all the picks, so a copy left behind by any of them would fail the test.
    EXPECT_FALSE(fs::exists(zorvek::stored_rom_path(launcher_game)));
}

TEST_F(LauncherTest, AGoodImageIsStoredAndTheLauncherOffersTheStart) {
    // Right image, but the data folder cannot hold the copy: the launcher says so and waits.
    write_bytes(work / "good.v64", [] {
        std::vector<uint8_t> swapped = cartridge_image(launcher_game_name);
        // Swapping each pair turns the leading 80 37 12 40 into 37 80 40 12, so the check has to
        // recognise a second byte order.
        for (size_t i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        return swapped;
    }());
    // A regular file stands where the parent of the data folder would have to be a directory, so
    // the folder cannot be created and storing fails although the image itself is right.
    zorvek::mods::testing::write_file(work / "not_a_folder", "");
    zorvek::set_data_folder_path(work / "not_a_folder" / "data");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pick(work / "good.v64"),
              "[ERROR] " + *launcher_rom_message(RomCheckResult::CannotStore) + "\n");
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(displayed(control("start_game")));

    // The same file is picked again with a usable folder, which shows that the earlier failure
    // does not block a retry.
    zorvek::set_data_folder_path(data.path());
    EXPECT_EQ(pick(work / "good.v64"), "");
    // The stored copy equals the big-endian image, not the swapped file that was picked, so the
    // bytes are put in order before they are stored.
    EXPECT_EQ(zorvek::read_rom_file(zorvek::stored_rom_path(launcher_game)),
              cartridge_image(launcher_game_name));
    EXPECT_TRUE(displayed(control("start_game")));
    EXPECT_FALSE(displayed(control("select_rom")));

    // Starting hides every context and hands the launcher's game to the runtime.
    click(control("start_game"));
    EXPECT_TRUE(zorvek::is_game_started());
    EXPECT_EQ(zorvek::current_game_id(), launcher_game);
    EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
    EXPECT_FALSE(is_context_shown(config));
}

TEST_F(LauncherTest, TheSettingsButtonsOpenTheConfigurationMenuOnTheirTabs) {
    EXPECT_THAT(get_launcher_context_id().get_document()->text_content(),
                ::testing::HasSubstr("Version " + zorvek::mods::version_text(zorvek::get_project_version())));
    // The cast to a reference throws if the element is not a tab set, which fails the test at
    // once.
    auto& tabs =
        dynamic_cast<uidoc::ElementTabSet&>(*config.get_document()->get_element_by_id("config_tabset"));
    const std::pair<const char*, int> cases[] = {
        {"open_settings", 0}, {"open_controls", 1}, {"open_mods", 4}};
    for (const auto& [button, tab] : cases) {
        SCOPED_TRACE(button);
        // No button in the table leads to tab 3, so the expected tab can only come from the click
        // and not from the previous round.
        tabs.set_active_tab(3);
        click(control(button));
        EXPECT_EQ(tabs.active_tab(), tab);
        EXPECT_TRUE(is_context_shown(config));
        EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
        // Goes back to the launcher alone, since the next round clicks one of its buttons again.
        hide_all_contexts();
        show_context(get_launcher_context_id());
        frame();
    }
    click(control("exit_game"));
    // The mask tests the request bit alone, so other bits in the flag do not matter.
    EXPECT_EQ(zorvek::exit_flag().load() & zorvek::exit_requested_bit, zorvek::exit_requested_bit);
}

} // namespace
} // namespace zorvekui
