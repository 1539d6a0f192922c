// The configuration and file exports, called as mod code calls them, over the process-wide mod
// registry and a data folder of the test's own.
#include "kavrin/testing/process_end.hpp"
#include "test_files.hpp"
#include "zorvek/config_exports.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/guest_memory.hpp"
#include "zorvek/heap.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/runtime_state.hpp"
#include "zorvek/saves.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace zorvek {
namespace {

namespace fs = std::filesystem;
using mods::testing::manifest_json;
using nlohmann::json;
using ::testing::HasSubstr;

// Carries the folder to the child process; when it is unset, the writer test skips itself.
constexpr const char* writer_folder_variable = "ZORVEK_CONFIG_WRITER_FOLDER";

// The defaults feed the tests below: "Max" is index 3 of its enum, 2.9 shows truncation, and the
// two labels need 16 and 17 bytes with their NUL, either side of a block size. "count" has no
// default and reads as 0 until it is set.
const json options_json{
    {{"id", "mode"},
     {"name", "Mode"},
     {"type", "Enum"},
     {"options", {"Off", "Low", "High", "Max"}},
     {"default", "Max"}},
    {{"id", "count"}, {"name", "Count"}, {"type", "Enum"}, {"options", {"0", "1", "2", "3", "4", "5"}}},
    {{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 2.9}},
    {{"id", "label15"}, {"name", "Label"}, {"type", "String"}, {"default", "fifteen letters"}},
    {{"id", "label16"}, {"name", "Label"}, {"type", "String"}, {"default", "sixteen  letters"}},
};

// The mods folder: "cfg" with its options, its dependencies and a mod it does not name.
void prepare_data_folder(const fs::path& data) {
    // The order matters: the folder path and the game come first, then the mod folders, then the
    // manifests, and the scan last, since it can only find manifests already written.
    set_data_folder_path(data);
    mods::register_mod_game("testgame");
    mods::prepare_mod_folders();
    auto add = [&](const std::string& id, json extra) {
        fs::create_directories(data / "mods" / id);
        mods::testing::write_file(data / "mods" / id / "mod.json", manifest_json(id, extra).dump());
    };
    add("cfg", {{"version", "2.5.7-beta"},
                {"dependencies", {"dep:1.0.0"}},
                {"optional_dependencies", {"maybe"}},
                {"config_schema", {{"options", options_json}}}});
    add("dep", json::object());
    add("stranger", json::object());
    ::testing::internal::CaptureStdout();
    mods::scan_mods();
    ::testing::internal::GetCapturedStdout();
}

size_t index_of(const std::string& mod_id) {
    // The lock is held for the whole search, so the count and the ids belong to the same state of
    // the mod context. An index is good only until the next scan, and callers look it up again
    // after one.
    std::lock_guard lock{mods::mod_mutex()};
    for (size_t i = 0; i < mods::mod_context().num_opened_mods(); ++i) {
        if (mods::mod_context().get_mod_id_by_index(i) == mod_id) {
            return i;
        }
    }
    ADD_FAILURE() << mod_id << " is not opened";
    return 0;
}

// Run in a process of its own by the persistence test, over the folder it names.
TEST(ConfigWriter, SetsAValueAndEnds) {
    const char* folder = std::getenv(writer_folder_variable);
    if (folder == nullptr) {
        GTEST_SKIP() << "run by ConfigExports.AValueSetInOneProcessIsWhatTheNextReads";
    }
    prepare_data_folder(folder);
    mods::set_mod_config_value("cfg", "count", uint32_t{4});
    // The value must be on disk before this process ends, because the parent reads it from the
    // folder as soon as the child has returned.
    mods::flush_mod_config_saves();
}

class ConfigExports : public ::testing::Test {
protected:
    // Set up once for all the tests, as the exports and the mod registry belong to the process.
    // Values set by one test therefore stay visible to those after it. The index of "cfg" can be
    // looked up only after the scan in prepare_data_folder.
    static void SetUpTestSuite() {
        data = new mods::testing::TempDir();
        memory = new GuestMemory();
        init_heap(memory->rdram(), heap_start);
        register_config_exports();
        prepare_data_folder(data->path());
        cfg = index_of("cfg");
    }
    static void TearDownTestSuite() {
        delete memory;
        delete data;
    }
    void SetUp() override { init_context(ctx); }

    zorvek_context& call(const char* name, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        ctx.r4 = sign_extend(a0);
        ctx.r5 = sign_extend(a1);
        ctx.r6 = sign_extend(a2);
        // Both result registers get marker values first, so an expected 0 proves that the export
        // wrote it and did not merely leave the register alone.
        ctx.r2 = 0xDEAD;
        ctx.f0.u64 = 0x5555555555555555;
        // The mod-aware table is tried first; its exports also take the index of the calling mod,
        // here always that of "cfg". The returned reference is to the shared context, so a result
        // must be read before the next call.
        if (auto* aware = overlays::get_mod_aware_base_export(name)) {
            aware(rdram(), &ctx, cfg);
        } else if (auto* plain = overlays::get_base_export(name)) {
            plain(rdram(), &ctx);
        } else {
            ADD_FAILURE() << name << " is not registered";
        }
        return ctx;
    }
    // The guest string at a fixed place, for the exports that read one.
    uint32_t guest_string(const std::string& text) {
        // The loop runs one step past the last letter to store the NUL. Each call overwrites the
        // string of the call before, so only one such argument can be in use at a time.
        for (size_t i = 0; i <= text.size(); ++i) {
            store_u8(rdram(), sign_extend_address(strings) + i, i < text.size() ? text[i] : 0);
        }
        return strings;
    }
    uint32_t with_string(const char* name, const std::string& text) {
        return static_cast<uint32_t>(call(name, guest_string(text)).r2);
    }
    std::string read_string(uint32_t address) {
        std::string text;
        for (gpr at = sign_extend_address(address); load_u8(rdram(), at) != 0; ++at) {
            text.push_back(static_cast<char>(load_u8(rdram(), at)));
        }
        return text;
    }
    // The fatal message of a call, with the process end caught.
    template <typename Call>
    std::string fatal(Call call) {
        ::testing::internal::CaptureStderr();
        // The call has to end the process with status 1; the status is checked here so that
        // callers need only look at the message.
        const std::optional<int> status = kavrin::testing::process_end_status(call);
        const std::string shown = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        return shown;
    }
    static uint8_t* rdram() { return memory->rdram(); }

    // The three areas lie apart: strings has 1 MiB before words begins, and words has 2 MiB before
    // the heap, so arguments and out values never touch heap blocks.
    static constexpr uint32_t heap_start = 0x80400000;
    static constexpr uint32_t strings = 0x80100000;
    static constexpr uint32_t words = 0x80200000;
    static inline mods::testing::TempDir* data = nullptr;
    static inline GuestMemory* memory = nullptr;
    static inline size_t cfg = 0;
    zorvek_context ctx;
};

TEST_F(ConfigExports, TenExportsOfTheirKinds) {
    for (const char* name : {"zorvek_get_config_u32", "zorvek_get_config_double", "zorvek_get_config_string",
                             "zorvek_get_mod_version", "zorvek_change_save_file", "zorvek_get_mod_file_path",
                             "zorvek_is_dependency_met"}) {
        // An export registered in both tables would be found as mod-aware by call() and its plain
        // form would never run, hence the check that the other table lacks it.
        EXPECT_NE(overlays::get_mod_aware_base_export(name), nullptr) << name;
        EXPECT_EQ(overlays::get_base_export(name), nullptr) << name;
    }
    for (const char* name :
         {"zorvek_free_config_string", "zorvek_get_save_file_path", "zorvek_get_mod_folder_path"}) {
        EXPECT_NE(overlays::get_base_export(name), nullptr) << name;
    }
}

TEST_F(ConfigExports, NumbersComeAsTheGetterAsksForThem) {
    struct Case {
        const char* option;
        mods::ConfigValueVariant value; // set first unless empty
        uint64_t v0;                    // zorvek_get_config_u32
        uint64_t f0;                    // zorvek_get_config_double, as bits
    };
    // Doubles are compared as bit patterns, since a NaN is not equal to itself.
    auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
    // The u32 getter truncates toward zero, clamps to the signed 32-bit range and sign-extends:
    // -2.9 gives -2, or 0xFFFFFFFFFFFFFFFE, and 3e9 gives 0x7FFFFFFF. NaN, a string option and an
    // unknown id give 0. The rows run in order, and the one that expects the default 2.9 must come
    // before those that set "speed".
    const Case cases[] = {
        {"mode", {}, 3, bits(3.0)}, // an enum's index
        {"speed", {}, 2, bits(2.9)},
        {"speed", -2.9, 0xFFFFFFFFFFFFFFFEull, bits(-2.9)},
        {"speed", 3e9, 0x7FFFFFFF, bits(3e9)},
        {"speed", -3e9, 0xFFFFFFFF80000000ull, bits(-3e9)},
        {"speed", std::numeric_limits<double>::quiet_NaN(), 0,
         bits(std::numeric_limits<double>::quiet_NaN())},
        {"label15", {}, 0, 0},
        {"no such option", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        if (!std::holds_alternative<std::monostate>(c.value)) {
            mods::set_mod_config_value("cfg", c.option, c.value);
        }
        EXPECT_EQ(call("zorvek_get_config_u32", guest_string(c.option)).r2, c.v0);
        EXPECT_EQ(call("zorvek_get_config_double", guest_string(c.option)).f0.u64, c.f0);
        // The string getter gives 0 for options that are not strings. "label15" is left out
        // because it would return a heap block that this test does not free.
        if (c.option != std::string("label15")) {
            EXPECT_EQ(call("zorvek_get_config_string", guest_string(c.option)).r2, 0u);
        }
    }
}

TEST_F(ConfigExports, StringsAreHeapBlocksThatFitTheirNul) {
    // Blocks of 16 and 32 bytes; the bytes after each are another block's, set apart beforehand.
    const uint32_t first = with_string("zorvek_get_config_string", "label15");
    // Its 16 letters and the NUL make 17 bytes, one more than a 16-byte block holds; a size that
    // forgot the NUL would put the NUL in the next block.
    const uint32_t second = with_string("zorvek_get_config_string", "label16");
    const uint32_t third = with_string("zorvek_get_config_string", "label15");
    // The strings are read only after all three exist, so damage done to an earlier one by a later
    // allocation would show.
    EXPECT_EQ(read_string(first), "fifteen letters");
    EXPECT_EQ(read_string(second), "sixteen  letters");
    EXPECT_EQ(read_string(third), "fifteen letters");
    EXPECT_GE(second - first, 16u);
    EXPECT_GE(third - second, 32u);

    // Freed in reverse order, with 0 at the end to show that freeing no block is accepted.
    for (uint32_t block : {third, second, first, 0u}) {
        call("zorvek_free_config_string", block);
    }
    // 17 bytes and the 16-byte fragment header do not fit the 32-byte fragment "label15" had here,
    // so getting this address again shows that the freed neighbours were merged.
    EXPECT_EQ(with_string("zorvek_get_config_string", "label16"), first); // given back
    call("zorvek_free_config_string", first);
}

TEST_F(ConfigExports, VersionAndDependencies) {
    // The three parts are written through the out addresses in a0 to a2; the "-beta" suffix
    // appears in none of them.
    call("zorvek_get_mod_version", words, words + 4, words + 8);
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(words)), 2u);
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(words + 4)), 5u);
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(words + 8)), 7u);

    // No game start has loaded them: declared ones are not loaded; others are no dependency.
    EXPECT_EQ(with_string("zorvek_is_dependency_met", "dep"), 2u);
    EXPECT_EQ(with_string("zorvek_is_dependency_met", "maybe"), 2u);
    EXPECT_EQ(with_string("zorvek_is_dependency_met", "stranger"), 1u);
    EXPECT_EQ(with_string("zorvek_is_dependency_met", ""), 1u);
}

TEST_F(ConfigExports, PathsAreAbsoluteAndTheSaveFileFollowsTheMod) {
    const fs::path folder = fs::absolute(data->path());
    // This has to come before the first zorvek_change_save_file, since from then on there is a
    // path to return.
    EXPECT_EQ(call("zorvek_get_save_file_path").r2, 0u) << "no save file yet";
    EXPECT_EQ(read_string(static_cast<uint32_t>(call("zorvek_get_mod_folder_path").r2)),
              (folder / "mods").string());
    EXPECT_EQ(read_string(static_cast<uint32_t>(call("zorvek_get_mod_file_path").r2)),
              (folder / "mods" / "cfg").string());

    with_string("zorvek_change_save_file", "second");
    const std::string second = (folder / "saves" / "cfg" / "second.bin").string();
    EXPECT_EQ(read_string(static_cast<uint32_t>(call("zorvek_get_save_file_path").r2)), second);

    ::testing::internal::CaptureStderr();
    // A refused name must leave the current save file as it was, so the path is asked for again
    // after each one.
    for (const char* refused : {"../../x", "", "a/b"}) {
        with_string("zorvek_change_save_file", refused);
        EXPECT_EQ(read_string(static_cast<uint32_t>(call("zorvek_get_save_file_path").r2)), second)
            << refused;
    }
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("not a plain file name"));
    // Seen from saves/cfg, "../../x" would be x.bin in the data folder itself. The walk covers
    // that folder and all below it, and the last check covers the level above.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename(), "x.bin") << entry.path();
    }
    EXPECT_FALSE(fs::exists(folder.parent_path() / "x.bin"));
}

TEST_F(ConfigExports, StringsAndOutAddressesOutsideGuestMemoryAreFatal) {
    // An option id whose bytes run to the end of guest memory without a NUL.
    const uint32_t last = static_cast<uint32_t>(0x80000000u + rdram_size - 4);
    // These four letters fill the last word of guest memory, so the reader must stop at the
    // memory's end even though the string's start is valid.
    store_u32(rdram(), sign_extend_address(last), 0x41414141);
    const std::string message = "Fatal error in mod - zorvek_get_config_u32 : invalid address";
    EXPECT_THAT(fatal([&] { call("zorvek_get_config_u32", last); }), HasSubstr(message));
    EXPECT_THAT(fatal([&] { call("zorvek_get_config_u32", 0); }), HasSubstr(message));
    EXPECT_THAT(fatal([&] { call("zorvek_change_save_file", 0xA0000000); }),
                HasSubstr("Fatal error in mod - zorvek_change_save_file : invalid address"));

    // A marker value in the first out word shows whether anything was written before the call
    // failed.
    store_u32(rdram(), sign_extend_address(words), 99);
    // Only the third address is bad, in three ways: not aligned to a word, below guest memory, and
    // just past its end. As the first two are good, the marker survives only if all three are
    // checked before the first write.
    for (const uint32_t bad : {words + 2, 0x00001000u, last + 4}) {
        EXPECT_THAT(fatal([&] { call("zorvek_get_mod_version", words, words + 4, bad); }),
                    HasSubstr("Fatal error in mod - zorvek_get_mod_version : invalid address"))
            << bad;
    }
    EXPECT_EQ(load_u32(rdram(), sign_extend_address(words)), 99u) << "nothing is written before the check";
}

TEST_F(ConfigExports, AValueSetInOneProcessIsWhatTheNextReads) {
    mods::testing::TempDir shared;
    // The link is resolved here because inside the shell that std::system starts, /proc/self/exe
    // would name another program. The filter runs the writer test alone in the child.
    const std::string command = std::string(writer_folder_variable) + "=" + shared.path().string() + " " +
                                fs::read_symlink("/proc/self/exe").string() +
                                " --gtest_filter=ConfigWriter.SetsAValueAndEnds > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(call("zorvek_get_config_u32", guest_string("count")).r2, 0u) << "this process's own folder";

    // This process opens the mods of the folder the other process wrote.
    set_data_folder_path(shared.path());
    mods::prepare_mod_folders();
    ::testing::internal::CaptureStdout();
    mods::scan_mods();
    ::testing::internal::GetCapturedStdout();
    // The scan has replaced the opened mods, so the index is looked up again and the export is
    // called directly; call() would pass the index kept from the suite's own folder.
    const uint64_t reader = index_of("cfg");
    ctx.r4 = sign_extend(guest_string("count"));
    overlays::get_mod_aware_base_export("zorvek_get_config_u32")(rdram(), &ctx, reader);
    EXPECT_EQ(ctx.r2, 4u);

    // The suite's folder is scanned again and cfg renewed, so that tests running after this one
    // find the mods they expect.
    set_data_folder_path(data->path());
    mods::prepare_mod_folders();
    ::testing::internal::CaptureStdout();
    mods::scan_mods();
    ::testing::internal::GetCapturedStdout();
    cfg = index_of("cfg");
}

} // namespace
} // namespace zorvek
