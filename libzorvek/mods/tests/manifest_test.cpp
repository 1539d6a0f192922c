/*
 * Feeds manifest text to the parser and checks both what lands in a ModManifest and how bad text
 * is refused. Small builders start from a valid manifest, change or drop one key and dump it, so a
 * case differs from good input in a single place. The text goes through parse(), which returns an
 * error code and fills a string with the key, value or reason behind a refusal. Further tests pin
 * down which ids and library names can serve as file names, and the grammar of dependency strings.
 */
#include "test_files.hpp"
#include "zorvek/mods/manifest.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zorvek::mods;
using namespace zorvek::mods::testing;
using nlohmann::json;

// Takes a std::string rather than a C string, so a text may hold any byte. On a refusal the last
// argument receives the detail that belongs to the returned code.
ModOpenError parse(const std::string& text, ModManifest& manifest, std::string& param) {
    return parse_manifest(manifest, bytes_of(text), param);
}

// The keys the helper writes are enough for a Good result. Whatever is absent must end up as an
// empty container or string, except enabled_by_default, which becomes true.
TEST(Manifest, RequiredKeysAloneGiveTheDefaults) {
    ModManifest manifest;
    std::string param;
    ASSERT_EQ(parse(manifest_json("plain").dump(), manifest, param), ModOpenError::Good) << param;
    EXPECT_EQ(manifest.mod_game_ids, std::vector<std::string>{"testgame"});
    EXPECT_EQ(manifest.mod_id, "plain");
    EXPECT_EQ(manifest.display_name, "plain name");
    EXPECT_EQ(manifest.version, (zorvek::Version{1, 0, 0, ""}));
    EXPECT_TRUE(manifest.enabled_by_default);
    EXPECT_TRUE(manifest.dependencies.empty());
    EXPECT_TRUE(manifest.native_libraries.empty());
    EXPECT_TRUE(manifest.config_schema.options.empty());
    EXPECT_TRUE(manifest.description.empty());
}

TEST(Manifest, ReadsDependenciesLibrariesAndEveryOptionType) {
    // In nlohmann's brace syntax a list becomes an object only if each element is a two-element
    // list starting with a string; otherwise it is an array. So {"a1", "a2"} is an array, while
    // the pairs around it form an object. Keep this in mind when adding entries.
    const json extra{{"description", "d"},
                     {"authors", json::array()},
                     {"enabled_by_default", false},
                     {"dependencies", {"base", "lib_2:1.2.3-rc", "base:2.0.0"}},
                     {"optional_dependencies", {"extra"}},
                     {"native_libraries", {{"zeta.so", {"z1"}}, {"alpha.so", {"a1", "a2"}}}},
                     {"config_schema",
                      {{"options",
                        {{{"id", "mode"},
                          {"name", "Mode"},
                          {"type", "Enum"},
                          {"options", {"Off", "Low", "High"}},
                          {"default", "Low"}},
                         {{"id", "speed"},
                          {"name", "Speed"},
                          {"type", "Number"},
                          {"min", 1},
                          {"max", 2.5},
                          {"precision", -3},
                          {"percent", true},
                          {"default", 2}},
                         {{"id", "label"}, {"name", "Label"}, {"type", "String"}, {"default", "hi"}},
                         {{"id", "bare"}, {"name", "Bare"}, {"type", "Enum"}},
                         {{"id", "mode"}, {"name", "Mode again"}, {"type", "String"}}}}}}};
    ModManifest manifest;
    std::string param;
    ASSERT_EQ(parse(manifest_json("full", extra).dump(), manifest, param), ModOpenError::Good) << param;
    EXPECT_FALSE(manifest.enabled_by_default);
    EXPECT_TRUE(manifest.authors.empty());
    // Three required entries and one optional: both lists go into one vector, required ones first,
    // which is why index 3 is the optional "extra".
    ASSERT_EQ(manifest.dependencies.size(), 4u);
    // "base" names no version, which is stored as 0.0.0.
    EXPECT_EQ(manifest.dependencies[0].version, (zorvek::Version{0, 0, 0, ""}));
    EXPECT_EQ(manifest.dependencies[1].mod_id, "lib_2");
    EXPECT_EQ(manifest.dependencies[1].version, (zorvek::Version{1, 2, 3, "-rc"}));
    EXPECT_EQ(manifest.dependencies[2].mod_id, "base"); // kept twice, found by its first entry
    // The map keeps the first index for a repeated id, 0 here and not the 2 of "base:2.0.0".
    EXPECT_EQ(manifest.dependencies_by_id.at("base"), 0u);
    EXPECT_TRUE(manifest.dependencies[3].optional);
    EXPECT_FALSE(manifest.dependencies[2].optional);
    ASSERT_EQ(manifest.native_libraries.size(), 2u); // by name, sorted
    EXPECT_EQ(manifest.native_libraries[0].name, "alpha.so");
    EXPECT_EQ(manifest.native_libraries[0].exports, (std::vector<std::string>{"a1", "a2"}));

    const ConfigSchema& schema = manifest.config_schema;
    // The second "mode" stays in the list as the fifth option, but looking up the id still leads
    // to index 0.
    ASSERT_EQ(schema.options.size(), 5u);
    EXPECT_EQ(schema.options_by_id.at("mode"), 0u);
    // An enum default is given as text and stored as a position: "Low" in Off, Low, High is 1.
    EXPECT_EQ(std::get<ConfigOptionEnum>(schema.options[0].variant).default_value, 1u);
    // min and default are written as the integers 1 and 2, and must still be accepted and come out
    // as floating point.
    const auto& speed = std::get<ConfigOptionNumber>(schema.options[1].variant);
    EXPECT_EQ(speed.min, 1.0);
    EXPECT_EQ(speed.max, 2.5);
    EXPECT_EQ(speed.precision, -3);
    EXPECT_TRUE(speed.percent);
    EXPECT_EQ(speed.default_value, 2.0);
    EXPECT_EQ(std::get<ConfigOptionString>(schema.options[2].variant).default_value, "hi");
    // An enum without choices is accepted, and its default is still 0. Code that indexes options
    // with default_value must therefore check for an empty list first.
    const auto& bare = std::get<ConfigOptionEnum>(schema.options[3].variant);
    EXPECT_TRUE(bare.options.empty());
    EXPECT_EQ(bare.default_value, 0u);
}

// One row of the refusal table: a label for failure messages, the manifest text, and the code and
// detail expected for it.
struct Refusal {
    const char* name;
    std::string text;
    ModOpenError error;
    std::string param;
};

// Starts from a valid manifest, so the changed keys are the sole reason for a refusal.
std::string with(const json& changes) {
    return manifest_json("m", changes).dump();
}
// Removes the key altogether, which is a different case from a null value: a missing key gives
// MissingManifestField, a null one IncorrectManifestFieldType.
std::string without(const char* key) {
    json manifest = manifest_json("m");
    manifest.erase(key);
    return manifest.dump();
}
// Wraps the option in a one-element options array. The argument may be any JSON value:
// with_option(5) gives "options": [5].
std::string with_option(const json& option) {
    return with({{"config_schema", {{"options", {option}}}}});
}

TEST(Manifest, ReportsTheFirstFaultWithItsKeyOrValue) {
    const json enum_option{{"id", "o"}, {"name", "O"}, {"type", "Enum"}, {"options", {"a", "b"}}};
    // update() overwrites keys that are present and adds the others, so a row states just the part
    // of the valid enum option that it spoils.
    auto option_with = [&](const json& changes) {
        json option = enum_option;
        option.update(changes);
        return with_option(option);
    };
    // For missing or mistyped fields the detail is the key; for malformed version and dependency
    // strings it is the offending text, so "version": 1 reports "version" but "1.2" reports "1.2".
    // A non-object option counts as one without an "id". The precision 4294967296 is 2^32, which
    // would turn into 0 if it were cut to 32 bits without a range check.
    const std::vector<Refusal> cases{
        {"not JSON", "{", ModOpenError::ManifestParseFailed, ""},
        {"a comment", "// note\n" + with(json::object()), ModOpenError::ManifestParseFailed, ""},
        {"an array", "[1, 2]", ModOpenError::InvalidManifestSchema, ""},
        {"no game id", without("game_id"), ModOpenError::MissingManifestField, "game_id"},
        {"null id", with({{"id", nullptr}}), ModOpenError::IncorrectManifestFieldType, "id"},
        {"no display name", without("display_name"), ModOpenError::MissingManifestField, "display_name"},
        {"numeric description", with({{"description", 3}}), ModOpenError::IncorrectManifestFieldType,
         "description"},
        {"two-part version", with({{"version", "1.2"}}), ModOpenError::InvalidVersionString, "1.2"},
        {"numeric version", with({{"version", 1}}), ModOpenError::IncorrectManifestFieldType, "version"},
        {"version past 65535", with({{"version", "1.0.99999999999999999999"}}),
         ModOpenError::InvalidVersionString, "1.0.99999999999999999999"},
        {"no authors", without("authors"), ModOpenError::MissingManifestField, "authors"},
        {"number among authors", with({{"authors", {"a", 1}}}), ModOpenError::IncorrectManifestFieldType,
         "authors"},
        {"bad minimum version", with({{"minimum_zorvek_version", "x"}}),
         ModOpenError::InvalidMinimumZorvekVersionString, "x"},
        {"string flag", with({{"enabled_by_default", "yes"}}), ModOpenError::IncorrectManifestFieldType,
         "enabled_by_default"},
        {"dependency starting with a digit", with({{"dependencies", {"9lives"}}}),
         ModOpenError::InvalidDependencyString, "9lives"},
        {"dependency ending at the colon", with({{"optional_dependencies", {"base:"}}}),
         ModOpenError::InvalidDependencyString, "base:"},
        {"dependencies not an array", with({{"dependencies", "base"}}),
         ModOpenError::IncorrectManifestFieldType, "dependencies"},
        {"library exports not strings", with({{"native_libraries", {{"a.so", {1}}}}}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"schema not an object", with({{"config_schema", json::array()}}),
         ModOpenError::IncorrectManifestFieldType, "config_schema"},
        {"schema without options", with({{"config_schema", json::object()}}),
         ModOpenError::MissingConfigSchemaField, "options"},
        {"options not an array", with({{"config_schema", {{"options", 1}}}}),
         ModOpenError::IncorrectManifestFieldType, "options"},
        {"option not an object", with_option(5), ModOpenError::MissingConfigSchemaField, "id"},
        {"option without a name", with_option({{"id", "o"}, {"type", "String"}}),
         ModOpenError::MissingConfigSchemaField, "name"},
        {"unknown type", option_with({{"type", "Color"}}), ModOpenError::IncorrectConfigSchemaType, "type"},
        {"default among no choices", option_with({{"default", "c"}}),
         ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"choices not strings", option_with({{"options", {1}}}), ModOpenError::IncorrectConfigSchemaType,
         "options"},
        {"fractional precision",
         with_option({{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"precision", 1.5}}),
         ModOpenError::IncorrectConfigSchemaType, "precision"},
        {"precision beyond 32 bits",
         with_option({{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"precision", 4294967296LL}}),
         ModOpenError::IncorrectConfigSchemaType, "precision"},
        {"string minimum", with_option({{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"min", "0"}}),
         ModOpenError::IncorrectConfigSchemaType, "min"},
        {"numeric string default",
         with_option({{"id", "s"}, {"name", "S"}, {"type", "String"}, {"default", 0}}),
         ModOpenError::IncorrectConfigSchemaType, "default"},
    };
    for (const Refusal& c : cases) {
        ModManifest manifest;
        // Starts with text that no row expects, so a refusal that forgets to set the detail fails
        // the comparison below.
        std::string param = "stale";
        EXPECT_EQ(parse(c.text, manifest, param), c.error) << c.name;
        // Rows with these two codes concern the whole text, not a field, so their empty param is
        // not compared. The next test checks the detail of InvalidManifestSchema itself.
        if (c.error != ModOpenError::ManifestParseFailed && c.error != ModOpenError::InvalidManifestSchema) {
            EXPECT_EQ(param, c.param) << c.name;
        }
    }
}

TEST(Manifest, IdsAndLibraryNamesMustBePlainFileNames) {
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // end there and become the harmless id "a".
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b",
                                                          std::string("a\0b", 3), "tab\there", "del\x7f"}) {
        ModManifest manifest;
        std::string param;
        EXPECT_EQ(parse(with({{"id", id}}), manifest, param), ModOpenError::InvalidManifestSchema) << id;
        EXPECT_EQ(param, "id");
    }
    // Library names follow the same rule: no separators of either kind, no absolute path and no
    // "..".
    for (const std::string name : {"../evil.so", "/abs/lib.so", "sub\\lib.so", ".."}) {
        ModManifest manifest;
        std::string param;
        EXPECT_EQ(parse(with({{"native_libraries", {{name, json::array()}}}}), manifest, param),
                  ModOpenError::InvalidManifestSchema)
            << name;
        EXPECT_EQ(param, "native_libraries");
    }
    ModManifest manifest;
    std::string param;
    // Spaces, dots, hyphens and UTF-8 bytes above 0x7f are all accepted, so the check must not
    // treat those bytes as control characters.
    EXPECT_EQ(parse(with({{"id", "caf\xc3\xa9 mod-1.2"}}), manifest, param), ModOpenError::Good);

    // The id names files with suffixes up to ".json.bak.temp": the longest id that leaves room for
    // them is taken, one byte more is refused, saying why.
    const std::string longest(max_mod_id_bytes, 'x');
    EXPECT_EQ(parse(with({{"id", longest}}), manifest, param), ModOpenError::Good);
    EXPECT_EQ(parse(with({{"id", longest + "x"}}), manifest, param), ModOpenError::InvalidManifestSchema);
    // Here the detail is a sentence and not the bare key, because "id" alone would not tell the
    // user that the length is at fault.
    EXPECT_EQ(param, "id: longer than " + std::to_string(max_mod_id_bytes) + " bytes");
    // The suffix takes 14 bytes, so where names may have 255 bytes, at most 241 are left for the
    // id. Creating a real file makes the test fail if max_mod_id_bytes is raised beyond what the
    // file system takes.
    const std::filesystem::path longest_file =
        std::filesystem::temp_directory_path() / (longest + ".json.bak.temp");
    // The stream is a temporary that closes at the end of this statement, before the file is
    // removed.
    EXPECT_TRUE(std::ofstream{longest_file}.good()) << "the file system takes the longest name";
    std::filesystem::remove(longest_file);
}

// The grammar is an id, optionally followed by one colon and a full three-part version. It is
// narrower than the rule for mod ids, since "a-b" is refused here.
TEST(Manifest, DependencyStrings) {
    struct Case {
        const char* text;
        bool valid;
        const char* id;
    };
    for (const Case& c :
         {Case{"*", true, "*"}, Case{".", true, "."}, Case{"_a1", true, "_a1"}, Case{"a:1.0.0", true, "a"},
          Case{"", false, ""}, Case{"a-b", false, ""}, Case{"a:1.0", false, ""}, Case{":1.0.0", false, ""},
          Case{"a:1.0.0:2", false, ""}}) {
        Dependency dependency;
        EXPECT_EQ(parse_dependency(c.text, dependency), c.valid) << c.text;
        // After a refusal the contents of dependency are not checked, so the empty ids in the
        // invalid rows are only fillers.
        if (c.valid) {
            EXPECT_EQ(dependency.mod_id, c.id);
        }
    }
}

} // namespace
