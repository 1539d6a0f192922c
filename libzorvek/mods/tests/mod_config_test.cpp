/*
 * Drives a mod registry on real folders and checks config values, the files they are saved in,
 * content callbacks and what is blocked while mods are loaded. A setter changes the value in
 * memory and queues a save, which is written after a short pause, by flush_config_saves() or when
 * the registry is destroyed. Tests therefore flush, wait or reset before they read a file. Mods
 * are put in the folder and content types registered before scan(), and set_loaded_game stands in
 * for a running game.
 */
#include "registry_fixture.hpp"

#include <gmock/gmock.h>
#include <thread>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;
using ::testing::ElementsAre;

// "mode" has no default of its own, so it falls back to index 0, "Off"; the other two options
// bring theirs.
const json schema_json{
    {"config_schema",
     {{"options",
       {{{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"Off", "Low", "High"}}},
        {{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 1.5}},
        {{"id", "label"}, {"name", "Label"}, {"type", "String"}, {"default", "hi"}}}}}}};

// Two mods share one schema, so a test can see that values and files of one do not leak into the
// other.
class ConfigTest : public RegistryTest {
protected:
    // Leaves the scan to the tests, because some must place config files on disk before the
    // registry reads them.
    void SetUp() override {
        RegistryTest::SetUp();
        add_folder_mod("cfg", manifest_json("cfg", schema_json));
        add_folder_mod("other", manifest_json("other", schema_json));
    }
    std::filesystem::path config_file(const std::string& id) const {
        return config_folder() / (id + ".json");
    }
    // Waits until the saver has written the file (the test pause is short).
    bool wait_for(const std::filesystem::path& path) {
        // Gives up after 500 steps of 10 ms, about 5 seconds, but returns as soon as the file
        // appears, so only a failure takes that long.
        for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::filesystem::exists(path);
    }
};

TEST_F(ConfigTest, ValuesFallBackToDefaultsAndMustFitTheirOption) {
    scan();
    EXPECT_EQ(context->get_mod_config_value("cfg", "mode"), ConfigValueVariant(uint32_t{0}));
    EXPECT_EQ(context->get_mod_config_value("cfg", "speed"), ConfigValueVariant(1.5));
    EXPECT_EQ(context->get_mod_config_value("cfg", "label"), ConfigValueVariant(std::string("hi")));
    // An unknown option, an unknown id and an index past the end (the two mods have 0 and 1) all
    // give a default-constructed variant instead of an error.
    EXPECT_EQ(context->get_mod_config_value("cfg", "nothing"), ConfigValueVariant());
    EXPECT_EQ(context->get_mod_config_value("nobody", "mode"), ConfigValueVariant());
    EXPECT_EQ(context->get_mod_config_value_by_index(2, "mode"), ConfigValueVariant());

    context->set_mod_config_value("cfg", "mode", uint32_t{3}); // three choices: index 3 does not fit
    // Type mismatches are dropped without conversion: a number does not become a string, nor a
    // string a number.
    context->set_mod_config_value("cfg", "label", 2.0);
    context->set_mod_config_value("cfg", "speed", std::string("fast"));
    EXPECT_EQ(context->get_mod_config_value("cfg", "mode"), ConfigValueVariant(uint32_t{0}));
    EXPECT_EQ(context->get_mod_config_value("cfg", "label"), ConfigValueVariant(std::string("hi")));
    EXPECT_EQ(context->get_mod_config_value("cfg", "speed"), ConfigValueVariant(1.5));
    // Even refused values queue the file.
    EXPECT_TRUE(wait_for(config_file("cfg")));

    context->set_mod_config_value("cfg", "mode", uint32_t{2});
    // No mod has index 9, so this must change nothing; "mode" keeps the 2 set just before.
    context->set_mod_config_value_by_index(9, "mode", uint32_t{1});
    EXPECT_EQ(context->get_mod_config_value("cfg", "mode"), ConfigValueVariant(uint32_t{2}));
}

TEST_F(ConfigTest, ABurstOfChangesIsOneWriteOfTheLastValues) {
    scan();
    // The sleeps spread ten separate changes over about 100 ms. They must still end in one write,
    // holding the last value, 9.
    for (int i = 0; i < 10; ++i) {
        context->set_mod_config_value("cfg", "speed", static_cast<double>(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    context->set_mod_config_value("other", "label", std::string("b"));
    context->enable_mod("other", false, true);
    // Waiting for mods.json alone is enough only because the config files are written before it;
    // the next line fails if that order changes.
    ASSERT_TRUE(wait_for(mods_json()));
    ASSERT_TRUE(std::filesystem::exists(config_file("cfg")));
    EXPECT_EQ(json::parse(read_file(config_file("cfg")))["storage"]["speed"], 9.0);
    EXPECT_EQ(json::parse(read_file(config_file("other")))["storage"]["label"], "b");
    // A second write would have kept the first as ".bak".
    EXPECT_FALSE(std::filesystem::exists(config_folder() / "cfg.json.bak"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "mods.json.bak"));
}

TEST_F(ConfigTest, NothingPendingIsLostWhenTheRegistryEnds) {
    scan();
    context->set_mod_config_value("cfg", "label", std::string("last second"));
    context->enable_mod("cfg", false, true);
    // Destroying the registry must write what is queued before it returns, since the files are
    // read right after. From here on context is null.
    context.reset(); // well inside the pause
    EXPECT_EQ(json::parse(read_file(config_file("cfg")))["storage"]["label"], "last second");
    EXPECT_TRUE(std::filesystem::exists(mods_json()));
}

TEST_F(ConfigTest, FilesRoundTripAndMatchPythonsFormatting) {
    scan();
    context->set_mod_config_value("cfg", "mode", uint32_t{2});
    context->set_mod_config_value("cfg", "speed", 3.0);
    context->set_mod_config_value("cfg", "label", std::string("caf\xc3\xa9 \"quoted\""));
    // Writes the queued file now, so it can be read without waiting for the pause.
    context->flush_config_saves();
    const std::string written = read_file(config_file("cfg"));
    const json parsed = json::parse(written);
    EXPECT_EQ(parsed["mod_id"], "cfg");
    EXPECT_EQ(parsed["mod_version"], "1.0.0");
    EXPECT_EQ(parsed["zorvek_version"], "1.0.3");
    EXPECT_EQ(parsed["storage"]["mode"], "High"); // the choice's text, not its index
    // 3.0 must not be shortened to 3, or it would come back from other readers as an integer.
    EXPECT_TRUE(parsed["storage"]["speed"].is_number_float());
    std::string python;
    // Python loads the file and dumps it again with a four-space indent and unescaped UTF-8. It
    // keeps the file's key order, so the comparison covers spacing, escapes, number spelling and
    // the missing final newline, but not the order of the keys. The test needs python3 on the
    // path.
    ASSERT_EQ(run({"python3", "-c",
                   "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), indent=4, "
                   "ensure_ascii=False))",
                   config_file("cfg").string()},
                  &python),
              0);
    EXPECT_EQ(written, python);

    // A new registry has none of the values in memory, so what follows was read from disk, with
    // "High" turned back into index 2.
    make_context();
    scan();
    EXPECT_EQ(context->get_mod_config_value("cfg", "mode"), ConfigValueVariant(uint32_t{2}));
    EXPECT_EQ(context->get_mod_config_value("cfg", "speed"), ConfigValueVariant(3.0));
    EXPECT_EQ(context->get_mod_config_value("cfg", "label"),
              ConfigValueVariant(std::string("caf\xc3\xa9 \"quoted\"")));
}

TEST_F(ConfigTest, ReadingDropsWhatDoesNotFit) {
    // Each entry is judged alone: "Medium" is no choice and 4 is no string, so those options keep
    // their defaults, while the valid speed beside them is still used.
    write_file(
        config_file("cfg"),
        json{{"mod_id", "cfg"}, {"storage", {{"mode", "Medium"}, {"speed", 3}, {"label", 4}, {"stray", "x"}}}}
            .dump());
    // The speed of 8.0 would fit, but the mod_id inside names another mod than the file does, so
    // the whole file is skipped.
    write_file(config_file("other"), json{{"mod_id", "cfg"}, {"storage", {{"speed", 8.0}}}}.dump());
    scan();
    EXPECT_EQ(context->get_mod_config_value("cfg", "speed"),
              ConfigValueVariant(3.0)); // integer read as float
    EXPECT_EQ(context->get_mod_config_value("cfg", "mode"), ConfigValueVariant(uint32_t{0}));
    EXPECT_EQ(context->get_mod_config_value("cfg", "label"), ConfigValueVariant(std::string("hi")));
    EXPECT_EQ(context->get_mod_config_value("other", "speed"), ConfigValueVariant(1.5)); // foreign id ignored
    // A change is needed to queue a save. The new file is built from the schema's options, which
    // is how "stray" disappears and the integer 3 turns into a float.
    context->set_mod_config_value("cfg", "label", std::string("new"));
    context->flush_config_saves();
    const json rewritten = json::parse(read_file(config_file("cfg")));
    EXPECT_FALSE(rewritten["storage"].contains("stray"));
    EXPECT_EQ(rewritten["storage"]["speed"], 3.0);
    EXPECT_TRUE(rewritten["storage"]["speed"].is_number_float());
}

// The main file is valid JSON, so a parse check alone would accept it; the missing mod_id is what
// sends the reader to the ".bak" file.
TEST_F(ConfigTest, AnObjectWithoutTheIdFallsBackToTheBackup) {
    write_file(config_file("cfg"), "[1, 2, 3]");
    write_file(config_folder() / "cfg.json.bak",
               json{{"mod_id", "cfg"}, {"storage", {{"speed", 4.0}}}}.dump());
    scan();
    EXPECT_EQ(context->get_mod_config_value("cfg", "speed"), ConfigValueVariant(4.0));
}

// The save is still pending when the mod goes away. The flush must cope with an entry whose mod is
// no longer open, and create no file for it.
TEST_F(ConfigTest, ASaveForAClosedModWritesNothing) {
    scan();
    context->set_mod_config_value("cfg", "speed", 2.0);
    context->close_mods();
    context->flush_config_saves();
    EXPECT_FALSE(std::filesystem::exists(config_file("cfg")));
}

// Counts the callbacks of a content type of the tests.
struct Calls {
    // The callbacks are free functions without state of their own, so they share this static list.
    // It outlives a test and must be cleared before each use.
    static inline std::vector<std::string> log;
};
void on_enabled(ModContext&, ModHandle& mod) {
    Calls::log.push_back("+" + mod.manifest.mod_id);
}
void on_disabled(ModContext&, ModHandle& mod) {
    Calls::log.push_back("-" + mod.manifest.mod_id);
}
// Receives no mod, so a reorder shows up as one fixed entry whichever mod was moved.
void on_reordered(ModContext&) {
    Calls::log.push_back("order");
}

// Provides two content mods, A depending on B, and a code mod without that content. All are off by
// default, so any enabled state or log entry comes from the test itself.
class CallbackTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        Calls::log.clear();
        // Registered before scan(), so that the content type and the container extension are known
        // when the .lmz files are opened.
        const ContentTypeId pack = context->register_content_type(
            ContentType{"lumarc.json", true, on_enabled, on_disabled, on_reordered});
        context->register_container_type("lmz", {pack}, false);
        // Takes extra by value because it adds a key before building the manifest.
        auto pack_mod = [&](const std::string& id, json extra) {
            extra["enabled_by_default"] = false;
            make_stored_zip(mods_folder() / (id + ".lmz"),
                            {{"mod.json", manifest_json(id, extra).dump()}, {"lumarc.json", "{}"}});
        };
        pack_mod("A", {{"dependencies", {"B"}}});
        pack_mod("B", json::object());
        add_zip_mod("code.nzm", manifest_json("code", {{"enabled_by_default", false}}),
                    {{"mod_syms.bin", "x"}});
        scan();
    }
};

// With no game loaded, enabling only records a choice: there is no running content to notify, even
// for mods that have callbacks.
TEST_F(CallbackTest, BeforeAGameStartsEnablingCallsNothing) {
    context->enable_mod("A", true, false);
    context->enable_mod("A", false, false);
    EXPECT_TRUE(Calls::log.empty());
}

TEST_F(CallbackTest, WhileLoadedOnlyToggleableModsChangeAndTheirContentFollows) {
    ModContextTestAccess::set_loaded_game(*context, 0);
    context->enable_mod("A", true, false);
    // Enabling A also enables B, its dependency, and the callbacks run with A first. Disabling A
    // takes B down again in the same order.
    EXPECT_THAT(Calls::log, ElementsAre("+A", "+B"));
    context->enable_mod("A", false, false);
    EXPECT_THAT(Calls::log, ElementsAre("+A", "+B", "-A", "-B"));
    // The code mod cannot be switched while its game runs, so the request is dropped even though
    // it asks for a save.
    context->enable_mod("code", true, true);
    EXPECT_FALSE(context->is_mod_enabled("code"));
    context->flush_config_saves();
    // No file may appear: the changes to A passed false as the last argument, and the one to
    // "code" was refused.
    EXPECT_FALSE(std::filesystem::exists(mods_json()));
    ModContextTestAccess::set_loaded_game(*context, 1); // another game's mods are loaded
    context->enable_mod("A", true, false);
    EXPECT_FALSE(context->is_mod_enabled("A"));
}

TEST_F(CallbackTest, ReorderingCallsTheMovedModsContentAndSaves) {
    // An unknown id is ignored completely, with neither a callback nor a queued save.
    context->set_mod_index("testgame", "nobody", 0);
    context->flush_config_saves();
    EXPECT_TRUE(Calls::log.empty());
    EXPECT_FALSE(std::filesystem::exists(mods_json()));
    const int64_t where = context->get_mod_order_index("B");
    // Moving a mod to its present place still counts as a reorder and calls back once. The index
    // is signed, and the cast is valid because B is open and has a place.
    context->set_mod_index("testgame", "B", static_cast<size_t>(where)); // stays where it is
    EXPECT_THAT(Calls::log, ElementsAre("order"));
    context->set_mod_index("testgame", "code", 0); // no content with a reorder callback
    EXPECT_THAT(Calls::log, ElementsAre("order"));
    context->flush_config_saves();
    EXPECT_TRUE(std::filesystem::exists(mods_json()));
}

} // namespace

namespace {

TEST_F(CallbackTest, LoadingAModChecksTheProgramVersionFirst) {
    // The new registry lacks the types that SetUp registered, so they are registered again before
    // the scan.
    make_context();
    const ContentTypeId pack = context->register_content_type(
        ContentType{"lumarc.json", true, on_enabled, on_disabled, on_reordered});
    context->register_container_type("lmz", {pack}, false);
    make_stored_zip(mods_folder() / "new.lmz",
                    {{"mod.json", manifest_json("new", {{"minimum_zorvek_version", "1.0.4"}}).dump()},
                     {"lumarc.json", "{}"}});
    make_stored_zip(mods_folder() / "minor.lmz",
                    {{"mod.json", manifest_json("minor", {{"minimum_zorvek_version", "1.1.0-beta"}}).dump()},
                     {"lumarc.json", "{}"}});
    make_stored_zip(mods_folder() / "ok.lmz",
                    {{"mod.json", manifest_json("ok", {{"minimum_zorvek_version", "1.0.3-rc"}}).dump()},
                     {"lumarc.json", "{}"}});
    scan();
    Calls::log.clear();
    std::string param;
    // The program's version is 1.0.3, so 1.0.4 and 1.1.0-beta are too new, while 1.0.3-rc is met.
    // The refusal hands back the required version as written in the manifest, suffix included.
    EXPECT_EQ(ModContextTestAccess::load(*context, "new", param), ModLoadError::RequiresNewerVersion);
    EXPECT_EQ(param, "1.0.4");
    EXPECT_EQ(ModContextTestAccess::load(*context, "minor", param), ModLoadError::RequiresNewerVersion);
    EXPECT_EQ(param, "1.1.0-beta");
    // The version check comes before any content is touched, so refused mods have triggered no
    // callback.
    EXPECT_TRUE(Calls::log.empty());
    param.clear();
    EXPECT_EQ(ModContextTestAccess::load(*context, "ok", param), ModLoadError::Good);
    EXPECT_THAT(Calls::log, ElementsAre("+ok"));
}

} // namespace

namespace {

// Loaded mods own code the game runs, and the game's links into them carry their indices.
TEST_F(RegistryTest, WhileModsAreLoadedClosingAndScanningChangeNothing) {
    add_folder_mod("a", manifest_json("A"));
    add_folder_mod("b", manifest_json("B"));
    scan();
    context->enable_mod("A", true, false);
    const std::vector<std::string> order = context->get_mod_order();
    ModContextTestAccess::set_loaded_game(*context, 0);
    // Added after the scan: a rescan that really ran would find a third mod and break the count
    // below.
    add_folder_mod("c", manifest_json("C"));

    // The first round tries to close the mods, the second to rescan. Both must print exactly one
    // line and leave count, order, enabled state and file name lookup as they were.
    for (const bool rescan : {false, true}) {
        ::testing::internal::CaptureStdout();
        if (rescan) {
            EXPECT_TRUE(context->scan_mod_folder(mods_folder()).empty());
        } else {
            context->close_mods();
        }
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(context->num_opened_mods(), 2u);
        EXPECT_EQ(context->get_mod_order(), order);
        EXPECT_TRUE(context->is_mod_enabled("A"));
        EXPECT_EQ(context->get_mod_id_from_filename("b"), "B");
    }

    // -1 means that no game is loaded. The same close_mods() call now takes effect, which shows
    // that the loaded game was what blocked it.
    ModContextTestAccess::set_loaded_game(*context, -1);
    context->close_mods();
    EXPECT_EQ(context->num_opened_mods(), 0u);
    EXPECT_FALSE(context->is_mod_enabled("A"));
}

} // namespace
