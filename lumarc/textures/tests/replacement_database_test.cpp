/*
 * Checks the replacement database from its text form to its use: reading JSON, refusing faulty
 * files, writing the text back, and the lookups and rules that work on a database once it is read.
 * Most tests build their database through readOk, which goes through fromText, so they also depend
 * on the defaults and conversions that reading applies. Writing is checked by reading the result
 * back and by comparing it with Python's output. The later tests cover the helpers for hashes,
 * extensions and wildcards, then the filters and the hash map that rest on them.
 */
#include "lumarc/textures/replacement_database.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using zorvek::mods::testing::run;
using zorvek::mods::testing::TempDir;
using zorvek::mods::testing::write_file;

// The check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used
// in a function that returns one. After a failure the caller still goes on with whatever the
// database holds.
ReplacementDatabase readOk(std::string_view text) {
    ReplacementDatabase database;
    std::string error;
    EXPECT_TRUE(ReplacementDatabase::fromText(text, database, error)) << text << ": " << error;
    return database;
}

std::string writeOk(const ReplacementDatabase& database) {
    std::string text;
    std::string error;
    EXPECT_TRUE(database.toText(text, error)) << error;
    return text;
}

struct ConfigurationCase {
    const char* json;
    ReplacementConfiguration expected;
};

TEST(ReplacementDatabase, ConfigurationDefaultsFollowWhatTheFileLeavesOut) {
    using Op = ReplacementOperation;
    using Shift = ReplacementShift;
    using Path = ReplacementAutoPath;
    // The expected values stand in the order path, operation, shift, configuration version, hash
    // version. The configuration version is 3 in every row, even where the file says 2: reading
    // brings older settings up to date. The file's own version still decides the missing shift,
    // which is half for version 3 and none for version 2 or no version.
    const ConfigurationCase cases[] = {
        {R"({})", {Path::Lumarc, Op::Stream, Shift::Half, 3, 5}},
        // An empty configuration object predates both versions: no shift, hash version 1.
        {R"({"configuration": {}})", {Path::Lumarc, Op::Stream, Shift::None, 3, 1}},
        {R"({"configuration": {"configurationVersion": 3}})", {Path::Lumarc, Op::Stream, Shift::Half, 3, 1}},
        {R"({"configuration": {"configurationVersion": 2, "hashVersion": 4}})",
         {Path::Lumarc, Op::Stream, Shift::None, 3, 4}},
        {R"({"configuration": {"autoPath": "rice", "defaultOperation": "stall", "defaultShift": "auto",
             "hashVersion": 5}})",
         {Path::Rice, Op::Stall, Shift::Auto, 3, 5}},
        // Enumeration texts are compared exactly; anything else is the first value.
        {R"({"configuration": {"defaultOperation": "Stream", "defaultShift": 1, "autoPath": null,
             "configurationVersion": 3}})",
         {Path::Lumarc, Op::Preload, Shift::None, 3, 1}},
        {R"({"configuration": {"hashVersion": 4294967295}})",
         {Path::Lumarc, Op::Stream, Shift::None, 3, 4294967295u}},
    };
    for (const ConfigurationCase& c : cases) {
        EXPECT_EQ(readOk(c.json).configuration, c.expected) << c.json;
    }
}

TEST(ReplacementDatabase, ReadsEntriesFiltersAndExtraFiles) {
    const ReplacementDatabase database = readOk(R"({
        "textures": [
            {"path": "tex\\a.png", "hashes": {"lumarc": "00000000000000ab", "rice": "r1"},
             "operation": "preload", "shift": "none"},
            {"hashes": {"lumarcv1": "0000000000000001"}},
            {"hashes": {"lumarcv1": "0000000000000002", "lumarc": "0000000000000003"}, "operation": "Stream"},
            {}
        ],
        "operationFilters": [{"wildcard": "ui\\*", "operation": "stall"}, {"wildcard": "x"}],
        "shiftFilters": [{"wildcard": "a\\b", "shift": "auto"}, {}],
        "extraFiles": ["notes.txt", "more\\x.bin"]
    })");
    ASSERT_EQ(database.textures.size(), 4u);
    // The backslash in the path survives, unlike those in the filter wildcards further down.
    EXPECT_EQ(database.textures[0], (ReplacementTexture{"tex\\a.png",
                                                        {"00000000000000ab", "r1"},
                                                        ReplacementOperation::Preload,
                                                        ReplacementShift::None}));
    // The older key "lumarcv1" fills the same field when it stands alone; in the next entry, which
    // has both keys, "lumarc" wins.
    EXPECT_EQ(database.textures[1].hashes.lumarc, "0000000000000001");
    EXPECT_EQ(database.textures[2].hashes.lumarc, "0000000000000003");
    // "Stream" with a capital is not a known text, so it becomes the first enumerator, Preload,
    // and not the Stream that a filter without an operation gets.
    EXPECT_EQ(database.textures[2].operation, ReplacementOperation::Preload);
    // An empty object still takes its place in the list, so the indices in the hash map match the
    // positions in the file.
    EXPECT_EQ(database.textures[3], ReplacementTexture{});
    // Filter wildcards turn "\" into "/"; texture paths and extra files are kept as written.
    EXPECT_EQ(database.operationFilters, (std::vector<ReplacementOperationFilter>{
                                             {"ui/*", ReplacementOperation::Stall},
                                             {"x", ReplacementOperation::Stream},
                                         }));
    EXPECT_EQ(database.shiftFilters, (std::vector<ReplacementShiftFilter>{
                                         {"a/b", ReplacementShift::Auto},
                                         {"", ReplacementShift::Half},
                                     }));
    EXPECT_EQ(database.extraFiles, (std::vector<std::string>{"notes.txt", "more\\x.bin"}));
    // Of the four textures only three have a hash, and the one without is left out of the map. The
    // map leads from the numeric hash to the texture's index: 3 leads to index 2, and the
    // "lumarcv1" value 2 of that same entry is not a key.
    EXPECT_EQ(database.hashMap.size(), 3u);
    EXPECT_EQ(database.hashMap.at(0xAB), 0u);
    EXPECT_EQ(database.hashMap.at(3), 2u);
}

TEST(ReplacementDatabase, FaultyFilesFailWithTheirPlace) {
    // Each message is looked for as a part of the error, so several rows give only its beginning,
    // and malformed JSON is recognised by "parse error" alone.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "the root must be an object"},
        {R"("text")", "the root must be an object"},
        {R"({"textures": {}})", "textures must be an array"},
        {R"({"textures": [3]})", "textures[0] must be an object"},
        {R"({"textures": [{"path": 1}]})", "textures[0].path must be a string"},
        {R"({"textures": [{}, {"hashes": []}]})", "textures[1].hashes must be an object"},
        {R"({"textures": [{"hashes": {"rice": null}}]})", "textures[0].hashes.rice must be a string"},
        {R"({"configuration": []})", "configuration must be an object"},
        {R"({"configuration": {"hashVersion": "5"}})",
         "configuration.hashVersion must be an unsigned 32-bit integer"},
        // Numbers outside 32 bits are refused, never wrapped or converted.
        {R"({"configuration": {"hashVersion": 4294967296}})",
         "configuration.hashVersion must be an unsigned"},
        {R"({"configuration": {"hashVersion": 18446744073709551616}})", "configuration.hashVersion must be"},
        {R"({"configuration": {"hashVersion": -1}})", "configuration.hashVersion must be an unsigned"},
        {R"({"configuration": {"configurationVersion": 3.5}})", "configuration.configurationVersion must be"},
        {R"({"operationFilters": [{"wildcard": 2}]})", "operationFilters[0].wildcard must be a string"},
        {R"({"shiftFilters": "x"})", "shiftFilters must be an array"},
        {R"({"extraFiles": ["a", 1]})", "extraFiles[1] must be a string"},
        {R"({"textures": [)", "parse error"},
        {"{\"textures\": [{\"path\": \"\xff\"}]}", "parse error"},
    };
    for (const auto& [json, message] : cases) {
        ReplacementDatabase database;
        // This value shows whether a failed read touches its output: the caller's database must
        // stay as it was, even when the fault comes late in the file, as in extraFiles[1].
        database.extraFiles = {"untouched"};
        std::string error;
        EXPECT_FALSE(ReplacementDatabase::fromText(json, database, error)) << json;
        EXPECT_NE(error.find(message), std::string::npos) << json << " gave: " << error;
        EXPECT_EQ(database.extraFiles, std::vector<std::string>{"untouched"});
    }
}

TEST(ReplacementDatabase, DeepNestingIsRefusedBeforeParsing) {
    // These texts are also malformed, since nothing is ever closed. Expecting the nesting message
    // shows that the depth is checked before a syntax error is reported, and so before a parser
    // could recurse 100000 levels deep.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 100000; i++) {
            text += open;
        }
        ReplacementDatabase database;
        std::string error;
        EXPECT_FALSE(ReplacementDatabase::fromText(text, database, error));
        EXPECT_NE(error.find("nesting deeper than 64"), std::string::npos) << error;
    }
    // Brackets inside strings do not count.
    const std::string brackets(1000, '[');
    // The escaped quote does not end the string, so the bracket after it is still text. The real
    // depth here is two, although the string holds 1001 brackets.
    const ReplacementDatabase database = readOk(R"({"extraFiles": [")" + brackets + R"(\"["]})");
    EXPECT_EQ(database.extraFiles, std::vector<std::string>{brackets + "\"["});
}

TEST(ReplacementDatabase, WritingSpellsOutDefaultsAndDropsAutoKeys) {
    // Version 1 without a defaultShift reads as no shift. The texture uses the old hash key and an
    // explicit "auto", and the unknown key at the end has no field to be kept in.
    const ReplacementDatabase database = readOk(R"({
        "configuration": {"configurationVersion": 1, "hashVersion": 2},
        "textures": [{"path": "a", "hashes": {"lumarcv1": "00000000000000ab"}, "operation": "auto",
                      "shift": "half"}],
        "unknown": true
    })");
    const nlohmann::json written = nlohmann::json::parse(writeOk(database));
    // The default shift has to be written out: the file now says version 3, and a version 3 file
    // without that key would read back as half instead of none. "rice" is written even when empty,
    // while an operation of auto is left out.
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "configuration": {"autoPath": "lumarc", "configurationVersion": 3, "defaultOperation": "stream",
                          "defaultShift": "none", "hashVersion": 2},
        "textures": [{"path": "a", "hashes": {"lumarc": "00000000000000ab", "rice": ""}, "shift": "half"}],
        "operationFilters": [], "shiftFilters": [], "extraFiles": []
    })");
    // Comparing parsed values ignores key order and spacing; the test against Python checks the
    // exact bytes.
    EXPECT_EQ(written, expected);
    // The written file reads back to the same meaning.
    const ReplacementDatabase again = readOk(written.dump());
    EXPECT_EQ(again.configuration, database.configuration);
    EXPECT_EQ(again.textures, database.textures);
}

// Python loads the written file and dumps it again, so the two texts are equal only if
// indentation, key order, escapes and the final newline all agree. A field missing from the file
// would be missing from both, so this test cannot notice it. It needs python3 to run.
TEST(ReplacementDatabase, WrittenTextEqualsPythonsJsonDumps) {
    ReplacementDatabase database;
    database.configuration.autoPath = ReplacementAutoPath::Rice;
    database.configuration.hashVersion = 4;
    // The strings cover what a writer may escape differently: quotes, a tab, a backslash, a slash,
    // control characters and text outside ASCII. Python escapes \x01 but writes \x7f and the
    // non-ASCII letters as they are.
    database.textures = {
        {"ü/tëx \"quoted\"",
         {"0123456789abcdef", "a#1_x"},
         ReplacementOperation::Stall,
         ReplacementShift::Auto},
        {"tab\there\\back/slash\x01\x7f", {"", ""}, ReplacementOperation::Auto, ReplacementShift::None},
        {"日本/画像", {"ffffffffffffffff", ""}, ReplacementOperation::Auto, ReplacementShift::Auto},
    };
    database.operationFilters = {{"*", ReplacementOperation::Preload}};
    database.shiftFilters = {{"ui/*", ReplacementShift::None}, {"€", ReplacementShift::Half}};
    // The names are out of order on purpose: sort_keys sorts the keys of objects, and arrays must
    // keep their order.
    database.extraFiles = {"z", "a", "\u00e9"};
    const std::string text = writeOk(database);

    TempDir dir;
    write_file(dir / "lumarc.json", text);
    std::string python;
    ASSERT_EQ(run({"python3", "-c",
                   "import json, sys; sys.stdout.buffer.write((json.dumps(json.load(open(sys.argv[1], "
                   "encoding='utf-8')), indent=4, sort_keys=True, ensure_ascii=False) + '\\n').encode())",
                   (dir / "lumarc.json").string()},
                  &python),
              0);
    EXPECT_EQ(text, python);
}

TEST(ReplacementDatabase, WritingATextThatIsNotUtf8FailsWithTheJsonMessage) {
    ReplacementDatabase database;
    // The database is filled directly because fromText refuses such a byte as a parse error.
    database.textures.push_back({"bad\xff", {}, ReplacementOperation::Auto, ReplacementShift::Auto});
    std::string text = "kept";
    std::string error;
    EXPECT_FALSE(database.toText(text, error));
    // A failed write leaves the caller's text alone, so a partial result cannot be taken for a
    // whole one.
    EXPECT_EQ(text, "kept");
    EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
}

TEST(ReplacementDatabase, HashTexts) {
    EXPECT_EQ(ReplacementDatabase::hashToString(0xAB), "00000000000000ab");
    EXPECT_EQ(ReplacementDatabase::hashToString(~0ull), "ffffffffffffffff");
    // Reading takes hex digits of either case up to the first other character, so "12g4" gives
    // 0x12 and "0x12" stops at the x with 0. More than sixteen digits give 0 instead of a cut-off
    // value. Since 0 also stands for empty and unreadable texts, the result alone does not tell a
    // fault from a hash of zero.
    const std::pair<const char*, uint64_t> cases[] = {
        {"00000000000000AB", 0xAB},
        {"00000000000000ab", 0xAB},
        {"FfFfFfFfFfFfFfFf", ~0ull},
        {"12g4", 0x12},
        {"", 0},
        {"xyz", 0},
        {"0x12", 0},
        {"+12", 0},
        {"00000000000000001", 0}, // seventeen digits name no 64-bit hash
        {"123456789abcdef01", 0},
        {"0123456789abcdef.png", 0x0123456789abcdef},
    };
    for (const auto& [text, hash] : cases) {
        EXPECT_EQ(ReplacementDatabase::stringToHash(text), hash) << text;
    }
}

TEST(ReplacementDatabase, RemoveKnownExtension) {
    // Only .dds and .png are removed, in any case, and only once from the end: "a.dds.png" keeps
    // its ".dds". The dot is required, so "dds" stays whole, while ".dds" leaves an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"Tex/A.DDS", "Tex/A"}, {"a.png", "a"}, {"a.PnG", "a"},         {"a.jpg", "a.jpg"},
        {".dds", ""},           {"dds", "dds"}, {"a.dds.png", "a.dds"}, {"a.ddsx", "a.ddsx"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(ReplacementDatabase::removeKnownExtension(path), expected) << path;
    }
}

TEST(ReplacementDatabase, Wildcards) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // The pattern must cover the whole text, and case counts. A "*" takes any run, including an
    // empty one or one with a "/", and "?" takes exactly one character. The "mississippi" rows
    // need a retry after a partial match: for "*sip*" the first "si" is followed by "s", so the
    // search has to move on to the later "sip".
    const Case cases[] = {
        {"textures/sub/x.png", "textures/*.png", true},
        {"a.png", "?.png", true},
        {"ab.png", "?.png", false},
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"", "**", true},
        {"", "?", false},
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"abc", "*b", false},
        {"ABC", "abc", false},
        {"aXbXc", "a*b*c", true},
        {"aXbXd", "a*b*c", false},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*iss*ppi", true},
        {"ab", "a?b", false},
        {"a*b", "a*b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchWildcard(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
    }
}

TEST(ReplacementDatabase, FiltersResolveInOrderWithTheLastMatchWinning) {
    ReplacementDatabase database = readOk(R"({
        "configuration": {"defaultOperation": "stream", "defaultShift": "none", "configurationVersion": 3},
        "operationFilters": [{"wildcard": "*", "operation": "stall"}, {"wildcard": "ui/*", "operation": "preload"}],
        "shiftFilters": [{"wildcard": "ui\\*", "shift": "half"}]
    })");
    using Op = ReplacementOperation;
    EXPECT_EQ(database.resolveOperation("ui/a.png", Op::Auto), Op::Preload);
    EXPECT_EQ(database.resolveOperation("b.png", Op::Auto), Op::Stall);
    EXPECT_EQ(database.resolveOperation("b.png", Op::Preload), Op::Preload);
    EXPECT_EQ(database.resolveShift("ui/x.dds", ReplacementShift::Auto), ReplacementShift::Half);
    // No shift filter matches, so the default from the configuration applies.
    EXPECT_EQ(database.resolveShift("x.dds", ReplacementShift::Auto), ReplacementShift::None);
    // None is a choice of its own and not a missing value, so the matching filter does not replace
    // it; only Auto asks the filters.
    EXPECT_EQ(database.resolveShift("ui/x.dds", ReplacementShift::None), ReplacementShift::None);
    // With "*" now last it overrides the narrower filter, so the order of the list matters and not
    // how specific a wildcard is.
    std::swap(database.operationFilters[0], database.operationFilters[1]);
    EXPECT_EQ(database.resolveOperation("ui/a.png", Op::Auto), Op::Stall);
    // A filter that says "auto" leaves the result unresolved.
    database.operationFilters.push_back({"auto/*", Op::Auto});
    // "*" matches this path too, but the later filter's Auto replaces its Stall, and neither that
    // earlier match nor the default operation is used instead.
    EXPECT_EQ(database.resolveOperation("auto/x", Op::Auto), Op::Auto);

    // In each pair of operations and of shifts the first value is an old result to be overwritten
    // and the second is what the texture asked for. Starting from Stream and Half, which are not
    // expected afterwards, shows that both are worked out afresh.
    ReplacementResolvedPathMap resolved{
        {1, {0, 1, "ui/a.png", Op::Stream, Op::Auto, ReplacementShift::Half, ReplacementShift::Auto}},
        {2, {0, 2, "ui/b.png", Op::Stream, Op::Stall, ReplacementShift::Half, ReplacementShift::None}},
    };
    // With no shift filters left and a default of Auto, a texture that asks for Auto keeps it.
    database.configuration.defaultShift = ReplacementShift::Auto;
    database.shiftFilters.clear();
    database.resolveOperations(resolved);
    database.resolveShifts(resolved);
    EXPECT_EQ(resolved[1].operation, Op::Stall);
    EXPECT_EQ(resolved[1].shift, ReplacementShift::Auto);
    EXPECT_EQ(resolved[2].operation, Op::Stall);
    EXPECT_EQ(resolved[2].shift, ReplacementShift::None);
}

TEST(ReplacementDatabase, HashMapNamesTheLaterDuplicateAndAddReplacesIt) {
    ReplacementDatabase database = readOk(R"({"textures": [
        {"path": "first", "hashes": {"lumarc": "00000000000000aa"}},
        {"path": "second", "hashes": {"lumarc": "00000000000000AA"}},
        {"path": "nohash"}
    ]})");
    // "aa" and "AA" are the same number, so the two entries share one key and the later index
    // takes it. The entry without a hash adds no key.
    EXPECT_EQ(database.hashMap.size(), 1u);
    EXPECT_EQ(database.getReplacement(0xAA).path, "second");
    // An unknown hash gives an empty texture and not an error, so callers must look at its
    // contents to tell.
    EXPECT_EQ(database.getReplacement(0xBB), ReplacementTexture{});

    ReplacementTexture replacement{
        "third", {"00000000000000aa", ""}, ReplacementOperation::Stall, ReplacementShift::None};
    // The return value is the index of the texture. The hash leads to index 1, so that entry is
    // replaced in place; "first", which has the same hash, stays in the list although the map does
    // not lead to it.
    EXPECT_EQ(database.addReplacement(replacement), 1u);
    EXPECT_EQ(database.textures.size(), 3u);
    EXPECT_EQ(database.textures[0].path, "first");
    EXPECT_EQ(database.textures[1], replacement);

    replacement.hashes.lumarc = "00000000000000bb";
    // A new hash is appended after the three existing textures, at index 3, and the map is updated
    // at once, so the lookup below finds it.
    EXPECT_EQ(database.addReplacement(replacement), 3u);
    EXPECT_EQ(database.getReplacement(0xBB), replacement);
}

} // namespace
} // namespace Lumarc
