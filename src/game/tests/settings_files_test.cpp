/*
 * Exercises loading, defaulting, clamping and saving of the four JSON settings files, and the
 * choice of the data folder. The fixture makes a temporary folder the current directory, so a bare
 * name such as sound.json means the same file to the test and to the settings code. A test usually
 * plants file contents, calls load_config, then checks the getters and the text left on disk. The
 * settings live in process-wide state, so a test that must tell a kept value from a default sets
 * an unusual value first. Byte layout is judged by a python3 child process, which must be
 * available.
 */
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/settings_files.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace kavrin::renderer;

// Binary mode keeps every byte, which the byte-for-byte comparisons rely on. A file that cannot be
// opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream stream{path, std::ios::binary};
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Replaces any earlier contents. The temporary stream is destroyed at the end of the statement, so
// the text is flushed and the file closed before the caller goes on to load it.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream{path, std::ios::binary} << text;
}

// Python's own rendering of the JSON in the file: json.dumps(json.load(f), indent=4, sort_keys=True).
std::string python_dumps(const fs::path& path) {
    // The shell sees the script and the path in single quotes, so neither may contain one. A
    // relative path works because the child inherits the test's current directory.
    std::string command =
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
        "indent=4, sort_keys=True))' '" +
        path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t read;
    // A short read is not the end; only a count of 0 stops the loop. Appending with an explicit
    // length means the buffer needs no terminator.
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, read);
    }
    // The status is 0 only if Python exited normally, so a settings file that is not valid JSON is
    // reported here, with the command, as well as by the caller's comparison.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// Each test runs in a fresh portable data folder.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the move below, since TearDown returns to it.
        previous_ = fs::current_path();
        // The process id keeps parallel runs apart and the test name keeps tests apart. For a
        // parameterised test the name holds a slash, as in FileCountsAsUnreadable/0, so the path
        // gains another level and needs create_directories.
        folder_ =
            fs::temp_directory_path() / ("zorvek-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
        // An empty file is enough: its presence makes the current directory the data folder, which
        // keeps the tests away from the user's own settings.
        write_text("portable.txt", "");
    }
    void TearDown() override {
        // The process has to leave the folder before it is deleted; otherwise the next SetUp would
        // ask for a current directory that no longer exists.
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    fs::path previous_;
    fs::path folder_;
};

TEST_F(SettingsFiles, FreshFolderGetsDefaultsWrittenBack) {
    load_config();
    for (const char* name : {"general.json", "graphics.json", "controls.json", "sound.json"}) {
        EXPECT_TRUE(fs::exists(folder_ / name)) << name;
    }
    // Comparing parsed values ignores key order and spacing but still fails on a missing or extra
    // key. The layout has its own test below.
    EXPECT_EQ(
        json::parse(read_text("general.json")),
        json::parse(R"({"analog_camera_invert_mode": "On", "background_input_mode": "On", "debug_mode": false,
                   "film_grain_mode": "On", "gyro_sensitivity": 50, "invert_y_axis_mode": "On",
                   "joystick_deadzone": 0, "mouse_sensitivity": 0, "radio_comm_box_mode": "Original",
                   "rumble_strength": 50, "targeting_mode": "Switch"})"));
    EXPECT_EQ(json::parse(read_text("graphics.json")),
              json::parse(R"({"developer_mode": false, "res_option": "Auto", "wm_option": "Windowed",
                   "hr_option": "Clamp16x9", "api_option": "Auto", "ar_option": "Expand", "msaa_option": "MSAA2X",
                   "rr_option": "Display", "hpfb_option": "Auto", "rr_manual_value": 60, "ds_option": 1})"));
    EXPECT_EQ(json::parse(read_text("sound.json")),
              json::parse(R"({"main_volume": 100, "bgm_volume": 100, "sfx_volume": 100, "voice_volume": 100,
                   "low_health_beeps": true})"));
    json controls = json::parse(read_text("controls.json"));
    // A binding is written as an array of two slots even when only one has a default; the unused
    // slot appears as type 0, id 0.
    EXPECT_EQ(controls["keyboard"]["START"], json::parse(R"([{"input_type": 1, "input_id": 40},
                                                              {"input_type": 0, "input_id": 0}])"));
    // Input ids are signed, so a negative one has to reach the file as it is.
    EXPECT_EQ(controls["controller"]["C_UP"], json::parse(R"([{"input_type": 4, "input_id": -4},
                                                               {"input_type": 3, "input_id": 8}])"));
    // The two lookups above would not notice a missing or additional input elsewhere; the counts
    // do.
    EXPECT_EQ(controls["controller"].size(), 21u);
    EXPECT_EQ(controls["keyboard"].size(), 21u);
}

TEST_F(SettingsFiles, FilesMatchPythonJsonDumpsByteForByte) {
    load_config();
    // The changes put a new enumeration name, a true, a zero, a negative id and the largest 32-bit
    // signed integer through the writer, so the comparison covers more than the defaults.
    set_targeting_mode(merva64::TargetingMode::Hold);
    set_gyro_sensitivity(77);
    set_debug_mode_enabled(true);
    set_input_binding(3, 1, InputDevice::Controller, {4, -6});
    set_input_binding(0, 0, InputDevice::Keyboard, {1, 2147483647});
    set_bgm_volume(0);
    // If saving failed, the files would still hold the defaults from load_config and the
    // comparison could pass without testing the new values.
    ASSERT_TRUE(save_config());
    for (const char* name : {"general.json", "graphics.json", "controls.json", "sound.json"}) {
        std::string text = read_text(name);
        EXPECT_EQ(text, python_dumps(name)) << name;
        // json.dumps adds no final newline, so the file has to end with its closing brace.
        EXPECT_NE(text.back(), '\n') << name;
    }
}

TEST_F(SettingsFiles, UnknownEnumerationNameReadsAsFirstRowOthersDefault) {
    // The value has the right JSON type, a string, so the file stays readable. Only the name is
    // unknown, and it becomes Original, not the Auto that an absent key would give.
    write_text("graphics.json", R"({"res_option": "Huge"})");
    load_config();
    auto config = get_graphics_config();
    EXPECT_EQ(config.res_option, Resolution::Original);
    EXPECT_EQ(config.msaa_option, Antialiasing::MSAA2X);
    EXPECT_EQ(config.rr_manual_value, 60);
    // A readable file is not rewritten.
    EXPECT_EQ(read_text("graphics.json"), R"({"res_option": "Huge"})");
}

TEST_F(SettingsFiles, CorruptFileFallsBackToItsBackupAndWritesNothing) {
    // The closing brace is missing, so parsing fails and the value 3 must not show up anywhere.
    write_text("general.json", R"({"rumble_strength": 3)");
    write_text("general.json.bak", R"({"rumble_strength": 33, "targeting_mode": "Hold"})");
    load_config();
    EXPECT_EQ(get_rumble_strength(), 33);
    EXPECT_EQ(get_targeting_mode(), merva64::TargetingMode::Hold);
    // The backup lacks this key, so it gets its default just as it would in a main file.
    EXPECT_EQ(get_gyro_sensitivity(), 50);
    // Defaults are written back only when the backup fails too; here the broken file stays as it
    // was.
    EXPECT_EQ(read_text("general.json"), R"({"rumble_strength": 3)");
}

// A value of the wrong JSON type makes the whole file unreadable: nothing of it is applied, the
// backup is tried, and without one the defaults are applied and written back.
struct WrongTypeCase {
    const char* file;
    const char* contents;
    // GoogleTest finds this by argument-dependent lookup and uses it to name the case in its
    // output, instead of dumping the bytes of the struct.
    friend void PrintTo(const WrongTypeCase& c, std::ostream* out) { *out << c.file << " " << c.contents; }
};

// WithParamInterface is used rather than TestWithParam because SettingsFiles already brings in the
// Test base, and a second one would be ambiguous.
class WrongTypedSettings : public SettingsFiles, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(WrongTypedSettings, FileCountsAsUnreadable) {
    const auto& param = GetParam();
    write_text(param.file, param.contents);
    load_config();
    // The checks span all four files whichever one is bad. In the case with rumble_strength 10
    // beside a debug_mode of 1, the answer has to be 50: a valid member is dropped along with the
    // wrong one.
    EXPECT_EQ(get_rumble_strength(), 50);
    EXPECT_FALSE(get_debug_mode_enabled());
    EXPECT_EQ(get_graphics_config().ds_option, 1);
    EXPECT_EQ(get_graphics_config().wm_option, WindowMode::Windowed);
    EXPECT_EQ(get_main_volume(), 100);
    EXPECT_EQ(get_input_binding(0, 0, InputDevice::Keyboard), (InputField{1, 44}));
    EXPECT_EQ(get_input_binding(0, 0, InputDevice::Controller), (InputField{3, 0}));
    // The defaults were written back in place of the bad file.
    EXPECT_EQ(read_text(param.file), python_dumps(param.file));
}

TEST_P(WrongTypedSettings, BackupIsUsedInstead) {
    const auto& param = GetParam();
    write_text(param.file, param.contents);
    // An object without members is still a readable backup. It yields the same defaults as having
    // none, so the untouched main file is what shows that the backup was accepted.
    write_text(std::string{param.file} + ".bak", "{}");
    load_config();
    EXPECT_EQ(read_text(param.file), param.contents);
}

// The type check is strict: 2.0 is no integer although it is whole, and 1 is no boolean. For
// bindings, a missing input_id, a negative input_type and an id of 4294967296, which is 2 to the
// 32nd, count as wrong types too. The last case has a valid keyboard part before the bad
// controller, so nothing may be applied until the whole file has been checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongTypedSettings,
    ::testing::Values(
        WrongTypeCase{"general.json", R"({"debug_mode": true, "rumble_strength": "loud"})"},
        WrongTypeCase{"general.json", R"({"rumble_strength": 10, "debug_mode": 1})"},
        WrongTypeCase{"general.json", R"({"rumble_strength": 12.5})"},
        WrongTypeCase{"graphics.json", R"({"wm_option": "Fullscreen", "ds_option": 2.0})"},
        WrongTypeCase{"graphics.json", R"({"developer_mode": "yes"})"},
        WrongTypeCase{"sound.json", R"({"main_volume": true})"},
        WrongTypeCase{"controls.json", R"({"keyboard": {"A": [{"input_type": 1}]}})"},
        WrongTypeCase{"controls.json", R"({"keyboard": {"A": [{"input_type": -1, "input_id": 4}]}})"},
        WrongTypeCase{"controls.json", R"({"keyboard": {"A": [{"input_type": 1, "input_id": 4294967296}]}})"},
        WrongTypeCase{"controls.json", R"({"keyboard": {"A": [7]}})"},
        WrongTypeCase{"controls.json", R"({"keyboard": {"A": "Space"}})"},
        WrongTypeCase{"controls.json", R"({"keyboard": {"A": []}, "controller": 5})"}));

struct ClampCase {
    const char* file;
    const char* contents;
    // A plain function pointer suffices because the lambdas capture nothing. Wrapping the getters
    // also lets a single field of the graphics settings be read in the same way.
    int (*read)();
    int expected;
    friend void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.file << " " << c.contents; }
};

class ClampedSettings : public SettingsFiles, public ::testing::WithParamInterface<ClampCase> {};

// An integer outside its range does not make the file unreadable, unlike a wrong type; it is moved
// to the nearest bound, so 250 becomes 100 and -5 becomes 0.
TEST_P(ClampedSettings, NumbersAreClampedToTheirRanges) {
    write_text(GetParam().file, GetParam().contents);
    load_config();
    EXPECT_EQ(GetParam().read(), GetParam().expected) << GetParam().contents;
}

// The extremes guard against wrapping: 18446744073709551615 read as a signed number would be -1
// and clamp to 0 instead of 100. The pair 100 and 99 fixes the upper bound of the dead zone, and
// 144 shows that a value within range passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClampedSettings,
    ::testing::Values(
        ClampCase{"sound.json", R"({"main_volume": 250})", [] { return get_main_volume(); }, 100},
        ClampCase{"sound.json", R"({"sfx_volume": -5})", [] { return get_sfx_volume(); }, 0},
        ClampCase{"sound.json", R"({"voice_volume": 18446744073709551615})",
                  [] { return get_voice_volume(); }, 100},
        ClampCase{"general.json", R"({"joystick_deadzone": 100})", [] { return get_joystick_deadzone(); },
                  99},
        ClampCase{"general.json", R"({"joystick_deadzone": 99})", [] { return get_joystick_deadzone(); }, 99},
        ClampCase{"general.json", R"({"rumble_strength": -9223372036854775808})",
                  [] { return get_rumble_strength(); }, 0},
        ClampCase{"graphics.json", R"({"rr_manual_value": 0})",
                  [] { return get_graphics_config().rr_manual_value; }, 1},
        ClampCase{"graphics.json", R"({"rr_manual_value": 144})",
                  [] { return get_graphics_config().rr_manual_value; }, 144},
        ClampCase{"graphics.json", R"({"ds_option": -3})", [] { return get_graphics_config().ds_option; },
                  1}));

TEST_F(SettingsFiles, ControlsMembersAndSlotsKeepOrDefaultAsTheFileSays) {
    // These values differ from both the file and the defaults, so each later check can tell
    // whether a slot was kept, read or reset. The arguments are input, slot, device and binding;
    // inputs 0, 1 and 2 are A, B and Z in the file.
    set_input_binding(1, 1, InputDevice::Keyboard, {1, 99});
    set_input_binding(2, 0, InputDevice::Keyboard, {1, 98});
    set_input_binding(2, 1, InputDevice::Keyboard, {1, 97});
    set_input_binding(0, 0, InputDevice::Controller, {3, 20});
    write_text("controls.json", R"({"keyboard": {"A": [{"input_type": 1, "input_id": 5}, {"input_type": 1,
                 "input_id": 6}, {"input_type": 1, "input_id": 7}], "B": [{"input_type": 1, "input_id": 8}],
                 "Z": null}})");
    load_config();
    // Three elements: the third is ignored.
    EXPECT_EQ(get_input_binding(0, 0, InputDevice::Keyboard), (InputField{1, 5}));
    EXPECT_EQ(get_input_binding(0, 1, InputDevice::Keyboard), (InputField{1, 6}));
    // One element: slot 1 keeps its value.
    EXPECT_EQ(get_input_binding(1, 0, InputDevice::Keyboard), (InputField{1, 8}));
    EXPECT_EQ(get_input_binding(1, 1, InputDevice::Keyboard), (InputField{1, 99}));
    // Null: both slots keep their values.
    EXPECT_EQ(get_input_binding(2, 0, InputDevice::Keyboard), (InputField{1, 98}));
    EXPECT_EQ(get_input_binding(2, 1, InputDevice::Keyboard), (InputField{1, 97}));
    // Absent input: its defaults.
    EXPECT_EQ(get_input_binding(4, 0, InputDevice::Keyboard), (InputField{1, 40}));
    EXPECT_EQ(get_input_binding(4, 1, InputDevice::Keyboard), (InputField{}));
    // Absent device: every input of it from the defaults.
    EXPECT_EQ(get_input_binding(0, 0, InputDevice::Controller), (InputField{3, 0}));
    EXPECT_EQ(get_input_binding(6, 1, InputDevice::Controller), (InputField{4, 6}));
}

TEST_F(SettingsFiles, SoundFileWithOneKeyResetsTheOthers) {
    // Both are moved off their defaults first. An absent key means the default, so 5 has to return
    // to 100 and false to true; the current value is not kept.
    set_main_volume(5);
    set_low_health_beeps_enabled(false);
    write_text("sound.json", R"({"bgm_volume": 40})");
    load_config();
    EXPECT_EQ(get_bgm_volume(), 40);
    EXPECT_EQ(get_main_volume(), 100);
    EXPECT_EQ(get_sfx_volume(), 100);
    EXPECT_EQ(get_voice_volume(), 100);
    EXPECT_TRUE(get_low_health_beeps_enabled());
}

TEST_F(SettingsFiles, TopLevelThatIsNoObjectGivesDefaults) {
    // An array or a bare number is valid JSON, so the file counts as readable: it supplies no
    // values, and it is not replaced.
    write_text("sound.json", "[1, 2]");
    write_text("controls.json", "42");
    load_config();
    EXPECT_EQ(get_main_volume(), 100);
    EXPECT_EQ(get_input_binding(5, 1, InputDevice::Controller), (InputField{3, 8}));
    EXPECT_EQ(read_text("sound.json"), "[1, 2]");
}

TEST_F(SettingsFiles, RewriteKeepsThePreviousVersionAsBackup) {
    load_config();
    std::string first = read_text("sound.json");
    // Without a change, the old and new texts would be equal and the backup check would prove
    // little.
    set_sfx_volume(12);
    ASSERT_TRUE(save_config());
    EXPECT_EQ(read_text("sound.json.bak"), first);
    EXPECT_EQ(json::parse(read_text("sound.json"))["sfx_volume"], 12);
    // The new text is first written under this name, so a leftover would mean that the last step
    // of the replacement did not happen.
    EXPECT_FALSE(fs::exists("sound.json.temp"));
}

TEST_F(SettingsFiles, FailedWriteIsReportedAndLeavesTheOldFile) {
    write_text("blocker", "a file where a folder should be");
    // The parent is an ordinary file, so nothing can be created beneath it.
    EXPECT_FALSE(write_settings_file(fs::path{"blocker"} / "sound.json", json::object()));

    write_text("sound.json", "{}");
    // A directory occupying the temporary name makes the write fail before the real file is
    // touched, which is why the old contents survive.
    fs::create_directory("sound.json.temp");
    EXPECT_FALSE(write_settings_file("sound.json", json{{"a", 1}}));
    EXPECT_EQ(read_text("sound.json"), "{}");
}

TEST_F(SettingsFiles, DataFolderFollowsPortableMarkerThenXdgThenHome) {
    EXPECT_EQ(get_data_folder_path(), folder_);
    // The marker outranks both variables, so it has to go before they can have an effect.
    fs::remove("portable.txt");
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    ::setenv("HOME", "/home/player", 1);
    EXPECT_EQ(get_data_folder_path(), fs::path{"/data/home/Kelvrix64Roridezado"});
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // A relative XDG_DATA_HOME is treated as if it were unset, and the path falls back to the one
    // under HOME.
    EXPECT_EQ(get_data_folder_path(), fs::path{"/home/player/.local/share/Kelvrix64Roridezado"});
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(get_data_folder_path(), fs::path{"/home/player/.local/share/Kelvrix64Roridezado"});
    ::unsetenv("HOME");
    // An empty path is the answer when no source is left; the next test shows how loading and
    // saving treat it.
    EXPECT_EQ(get_data_folder_path(), fs::path{});
}

TEST_F(SettingsFiles, WithoutDataFolderLoadUsesWorkingDirectoryAndSaveWritesNothing) {
    fs::remove("portable.txt");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    load_config();
    EXPECT_TRUE(fs::exists("general.json"));
    // Removed so that, if it exists afterwards, only save_config can have made it.
    fs::remove("general.json");
    // Having no data folder is not an error for saving: it reports success and writes nothing.
    EXPECT_TRUE(save_config());
    EXPECT_FALSE(fs::exists("general.json"));
}

TEST(AssetPaths, AreRelativeToTheAssetsFolder) {
    // The program path is empty, so the result stays relative and is resolved against the working
    // directory.
    EXPECT_EQ(get_asset_path("launcher.rml"), fs::path{"assets/launcher.rml"});
    EXPECT_EQ(get_program_path(), fs::path{});
}

} // namespace
} // namespace zorvek
