/*
 * Covers the list of enabled mods and their order: how it is read from mods.json, applied to the
 * scanned mods, changed and saved again. Scanning fills the registry in directory order, and
 * loading the configuration then puts the stored order and switches on top. Enabling a mod also
 * turns on what it requires, tracked apart from the user's own choice. Saves are requested by
 * enable_mod, and the tests flush them before looking at the file.
 */
#include "registry_fixture.hpp"

#include <gmock/gmock.h>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;
using ::testing::ElementsAre;

class ModListTest : public RegistryTest {
protected:
    // By default "a" and "c" start enabled and "b" does not, so a test can tell a stored setting
    // from a manifest default.
    void add_abc(bool c_enabled_by_default = true) {
        add_folder_mod("a", manifest_json("a"));
        add_folder_mod("b", manifest_json("b", {{"enabled_by_default", false}}));
        add_folder_mod("c", manifest_json("c", {{"enabled_by_default", c_enabled_by_default}}));
    }
    // The scan order of the three folders, which the listing decides.
    std::vector<std::string> scan_order() {
        context->scan_mod_folder(mods_folder());
        return context->get_mod_order();
    }
};

TEST_F(ModListTest, WithoutAFileNewModsKeepScanOrderAndTheirDefaults) {
    add_abc();
    const std::vector<std::string> order = scan_order();
    context->load_mods_config();
    EXPECT_EQ(context->get_mod_order(), order);
    EXPECT_TRUE(context->is_mod_enabled("a"));
    EXPECT_FALSE(context->is_mod_enabled("b"));
    EXPECT_TRUE(context->is_mod_enabled("c"));
    EXPECT_FALSE(std::filesystem::exists(mods_json())); // applying writes nothing
}

TEST_F(ModListTest, StoredOrderComesAfterTheModsItDoesNotName) {
    add_abc();
    const std::vector<std::string> order = scan_order();
    // Names two of the three mods in reverse order, plus one that is not installed. The unnamed
    // order[2] comes first, followed by order[1] and order[0]; "gone" is dropped.
    write_file(mods_json(),
               json{{"enabled_mods", {"b", "gone"}}, {"mod_order", {order[1], "gone", order[0]}}}.dump());
    scan();
    EXPECT_THAT(context->get_mod_order(), ElementsAre(order[2], order[1], order[0]));
    for (size_t position = 0; position < 3; ++position) {
        EXPECT_EQ(context->get_mod_order_index(context->get_mod_order()[position]),
                  static_cast<int64_t>(position));
    }
    EXPECT_EQ(context->get_mod_order_index("gone"), -1);
    EXPECT_TRUE(context->is_mod_enabled("b"));
    EXPECT_FALSE(context->is_mod_enabled("gone"));
    // Named in the order but not enabled: stays off despite its default; new ones follow theirs.
    const std::string named_a_or_c = order[0] == "b" ? order[1] : order[0];
    EXPECT_EQ(context->is_mod_enabled(named_a_or_c), false);
}

TEST_F(ModListTest, BadMembersCountAsAbsent) {
    add_abc();
    // One number among the ids spoils the whole enabled list, so even "b" stays off, and a string
    // is no valid order. Both members then count as absent, and defaults and scan order apply.
    write_file(mods_json(), json{{"enabled_mods", {"b", 3}}, {"mod_order", "a"}}.dump());
    const std::vector<std::string> order = scan_order();
    context->load_mods_config();
    EXPECT_EQ(context->get_mod_order(), order);
    EXPECT_FALSE(context->is_mod_enabled("b"));
    EXPECT_TRUE(context->is_mod_enabled("a"));
}

TEST_F(ModListTest, ADamagedMainFileFallsBackToItsBackup) {
    add_abc();
    // Three kinds of damage: text that does not parse, valid JSON that is not an object, and an
    // empty file. Since "b" is off by default, only the backup can have enabled it.
    for (const std::string main : {"{ not json", "[\"b\"]", ""}) {
        write_file(mods_json(), main);
        write_file(data_ / "mods.json.bak",
                   json{{"enabled_mods", {"b"}}, {"mod_order", json::array()}}.dump());
        scan();
        EXPECT_TRUE(context->is_mod_enabled("b")) << main;
    }
}

TEST_F(ModListTest, TheSaverWritesWhatPythonWouldWrite) {
    add_abc();
    scan();
    context->enable_mod("b", true, true);
    // The file may be read only after the flush, which completes the requested save.
    context->flush_config_saves();
    const std::string written = read_file(mods_json());
    std::string python;
    // Python loads the file and writes it back with an indent of 4. Ids are sorted on both sides
    // because the enabled list has no promised order. Python keeps the key order of the file,
    // whereas the parsed C++ object sorts its keys, so the texts match only if the file has its
    // keys in alphabetical order.
    ASSERT_EQ(run({"python3", "-c",
                   "import json,sys; d=json.load(open(sys.argv[1])); d['enabled_mods'].sort();"
                   "sys.stdout.write(json.dumps(d, indent=4))",
                   mods_json().string()},
                  &python),
              0);
    const json parsed = json::parse(written);
    EXPECT_THAT(parsed["enabled_mods"].get<std::vector<std::string>>(),
                ::testing::UnorderedElementsAre("a", "b", "c"));
    EXPECT_EQ(parsed["mod_order"].get<std::vector<std::string>>(), context->get_mod_order());
    json sorted = parsed;
    auto ids = sorted["enabled_mods"].get<std::vector<std::string>>();
    std::sort(ids.begin(), ids.end());
    sorted["enabled_mods"] = ids;
    EXPECT_EQ(sorted.dump(4), python);
    // The file itself is in that form too.
    EXPECT_EQ(written.find("{\n    \"enabled_mods\": [\n        \""), 0u);
    EXPECT_NE(written.back(), '\n');
}

// The dependency tree of the edge cases: A requires B, B requires C, C optionally requires D;
// E requires C; F requires a mod that is not installed.
class EnableTest : public ModListTest {
protected:
    void SetUp() override {
        ModListTest::SetUp();
        // Switches the default off, so whatever is on later was turned on by the test's own calls.
        auto off = [](json extra) {
            extra["enabled_by_default"] = false;
            return extra;
        };
        add_folder_mod("A", manifest_json("A", off({{"dependencies", {"B"}}})));
        add_folder_mod("B", manifest_json("B", off({{"dependencies", {"C:1.0.0"}}})));
        add_folder_mod("C", manifest_json("C", off({{"optional_dependencies", {"D"}}})));
        add_folder_mod("D", manifest_json("D", off({})));
        add_folder_mod("E", manifest_json("E", off({{"dependencies", {"C"}}})));
        add_folder_mod("F", manifest_json("F", off({{"dependencies", {"missing"}}})));
        scan();
    }
    std::set<std::string> auto_enabled() {
        std::set<std::string> ids;
        // Asks for "missing" as well, because an id can be marked as automatically enabled without
        // being installed.
        for (const char* id : {"A", "B", "C", "D", "E", "F", "missing"}) {
            if (context->is_mod_auto_enabled(id)) {
                ids.insert(id);
            }
        }
        return ids;
    }
};

TEST_F(EnableTest, RequiredModsFollowAndLeave) {
    context->enable_mod("A", true, false);
    EXPECT_TRUE(context->is_mod_enabled("A"));
    // The requirement is followed through B to C. D is only optional and stays off, and A itself
    // is enabled by choice and not automatically.
    EXPECT_EQ(auto_enabled(), (std::set<std::string>{"B", "C"}));
    context->enable_mod("E", true, false);
    // B was needed by A alone and leaves with it, while C stays because E requires it. It goes
    // only when E is switched off too.
    context->enable_mod("A", false, false);
    EXPECT_EQ(auto_enabled(), (std::set<std::string>{"C"}));
    context->enable_mod("E", false, false);
    EXPECT_TRUE(auto_enabled().empty());
    context->enable_mod("F", true, false);
    EXPECT_EQ(auto_enabled(), (std::set<std::string>{"missing"}));
}

TEST_F(EnableTest, OnlyKnownModsRequestASave) {
    // The last argument asks for a save, but an id that is not installed must not cause a file to
    // be written.
    context->enable_mod("unknown", true, true);
    context->flush_config_saves();
    EXPECT_FALSE(std::filesystem::exists(mods_json()));
    context->enable_mod("D", false, true); // already off: still saved
    context->flush_config_saves();
    EXPECT_TRUE(std::filesystem::exists(mods_json()));
}

TEST_F(EnableTest, ASecondScanStartsDisabledUntilTheListIsApplied) {
    context->enable_mod("A", true, false);
    // Scanning resets both the chosen and the automatic states; the configuration must be loaded
    // again after it.
    context->scan_mod_folder(mods_folder());
    EXPECT_FALSE(context->is_mod_enabled("A"));
    EXPECT_FALSE(context->is_mod_auto_enabled("B"));
}

TEST_F(ModListTest, ReorderingCountsOnlyTheSelectedGamesMods) {
    // The game has to be known before the scan, or its mod would be refused as belonging to the
    // wrong game.
    context->register_game("othergame");
    add_folder_mod("x", manifest_json("x", {{"game_id", "othergame"}}));
    add_abc();
    scan();
    const std::vector<std::string> mine = {"a", "b", "c"};
    // Put the three of this game in the order a, b, c, after the other game's mod.
    for (size_t i = 0; i < mine.size(); ++i) {
        // An index beyond the end means the last place, so moving a, b and c there in turn leaves
        // them in that order behind "x".
        context->set_mod_index("testgame", mine[i], 99);
    }
    ASSERT_THAT(context->get_mod_order(), ElementsAre("x", "a", "b", "c"));
    struct Case {
        const char* id;
        size_t index;
        std::vector<std::string> expected;
    };
    // Positions count only this game's mods. Moving "c" to 0 puts it before "a" but still after
    // "x"; "a" to 1 gives b, a, c; index 7 is treated as the end; and "b" to 1 changes nothing.
    for (const Case& c : {Case{"a", 1, {"x", "b", "a", "c"}}, Case{"a", 2, {"x", "b", "c", "a"}},
                          Case{"c", 0, {"x", "c", "a", "b"}}, Case{"b", 7, {"x", "a", "c", "b"}},
                          Case{"b", 1, {"x", "a", "b", "c"}}}) {
        // Restores a, b, c before each case, so the cases do not depend on one another.
        context->set_mod_index("testgame", "a", 99);
        context->set_mod_index("testgame", "b", 99);
        context->set_mod_index("testgame", "c", 99);
        context->set_mod_index("testgame", c.id, c.index);
        EXPECT_EQ(context->get_mod_order(), c.expected) << c.id << " to " << c.index;
    }
    // An empty game id counts the mods of all games, so 3 is the last of four places.
    context->set_mod_index("", "x", 3);
    EXPECT_EQ(context->get_mod_order().back(), "x");
    // Here the number identifies a mod and is not its place in the order. Looking up the place by
    // that number and by the id must agree.
    for (size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(context->get_mod_order_index(index),
                  context->get_mod_order_index(context->get_mod_id_by_index(index)));
    }
    const std::vector<std::string> before = context->get_mod_order();
    context->set_mod_index("testgame", "x", 0);  // not this game's mod
    context->set_mod_index("nogame", "a", 0);    // no such game
    context->set_mod_index("testgame", "zz", 0); // no such mod
    EXPECT_EQ(context->get_mod_order(), before);
}

} // namespace
