// fromText reads a database from an outline of the text, not from the JSON layer's tree: it must give
// what reading the tree gives (fromJson after the JSON layer's own parse), the same database or
// the same message, for well-formed, faulty and malformed files alike.
#include "lumarc/textures/replacement_database.hpp"

#include <gtest/gtest.h>

namespace Lumarc {
namespace {

struct Reading {
    bool read = false;
    std::string error;
    ReplacementDatabase database;
};

Reading throughTheOutline(std::string_view text) {
    Reading reading;
    reading.read = ReplacementDatabase::fromText(text, reading.database, reading.error);
    return reading;
}

Reading throughTheTree(std::string_view text) {
    Reading reading;
    try {
        reading.read =
            ReplacementDatabase::fromJson(nlohmann::json::parse(text), reading.database, reading.error);
    } catch (const nlohmann::json::exception& exception) {
        reading.error = exception.what();
    }
    return reading;
}

void expectSameReading(std::string_view text) {
    const Reading outline = throughTheOutline(text);
    const Reading tree = throughTheTree(text);
    ASSERT_EQ(outline.read, tree.read) << text << "\noutline: " << outline.error << "\ntree: " << tree.error;
    EXPECT_EQ(outline.error, tree.error) << text;
    const ReplacementDatabase& a = outline.database;
    const ReplacementDatabase& b = tree.database;
    EXPECT_EQ(a.configuration, b.configuration) << text;
    EXPECT_EQ(a.textures, b.textures) << text;
    EXPECT_EQ(a.operationFilters, b.operationFilters) << text;
    EXPECT_EQ(a.shiftFilters, b.shiftFilters) << text;
    EXPECT_EQ(a.extraFiles, b.extraFiles) << text;
    EXPECT_EQ(a.hashMap, b.hashMap) << text;
}

// Every key the reader knows, at its place, with values of the right and of every wrong type.
constexpr const char* WholeDatabase = R"({
    "configuration": {"autoPath": "rice", "configurationVersion": 2, "defaultOperation": "stall",
                      "defaultShift": "auto", "hashVersion": 4},
    "textures": [
        {"path": "a\\b.png", "hashes": {"lumarc": "00000000000000ab", "rice": "r#1_x"}, "operation": "preload",
         "shift": "none"},
        {"path": "", "hashes": {"lumarcv1": "0000000000000001", "lumarc": "0000000000000002"}},
        {"hashes": {"lumarcv1": "00000000000000AB"}, "operation": "Stream", "shift": 1}
    ],
    "operationFilters": [{"wildcard": "ui\\*", "operation": "stream"}, {}],
    "shiftFilters": [{"wildcard": "*.dds", "shift": "half"}, {"shift": null}],
    "extraFiles": ["notes.txt", "ü"]
})";

TEST(ReplacementDatabaseReference, TheOutlineReadsAsTheTreeDoes) {
    const char* cases[] = {
        WholeDatabase,
        "{}",
        " {} ",
        R"({"configuration": {}})",
        R"({"unknown": {"textures": [1, {"path": 2}], "configuration": []}, "x": [[[]]], "y": null})",
        // Keys the reader knows, where it does not look for them.
        R"({"path": 1, "hashes": 2, "textures": [{"textures": 1, "configuration": 5, "wildcard": 3}]})",
        R"({"operationFilters": [{"hashes": 1, "shift": 2}], "shiftFilters": [{"operation": []}]})",
        // A repeated key means its last value, whatever the earlier ones held.
        R"({"textures": [3], "textures": [{"path": "b"}]})",
        R"({"textures": [{"path": "a"}], "textures": [3]})",
        R"({"configuration": {"hashVersion": "x"}, "configuration": {"hashVersion": 3}})",
        R"({"configuration": {"hashVersion": 3}, "configuration": {}})",
        R"({"textures": [{"path": 1, "path": "a", "hashes": [], "hashes": {"rice": 1, "rice": "r"}}]})",
        R"({"textures": [{"hashes": {"lumarc": "0000000000000001", "lumarcv1": "0000000000000002"}}]})",
        R"({"textures": [{"hashes": {"lumarcv1": "00000000000000ff", "lumarc": 5}}]})",
        R"({"textures": [{"hashes": {"lumarcv1": 5, "lumarc": "00000000000000ff"}}]})",
        // The first fault in reading order, not in file order.
        R"({"extraFiles": [1], "shiftFilters": 2, "operationFilters": 3, "textures": 4, "configuration": 5})",
        R"({"extraFiles": [1], "textures": [{}, {"shift": "x", "hashes": {"rice": 1}, "path": 2}]})",
        R"({"textures": [{"hashes": 1}, {"path": 1}]})",
        R"({"configuration": {"hashVersion": -1, "configurationVersion": "3"}})",
        // Keys spelled with escapes are the same keys.
        R"({"textures": [{"pa\u0074h": 1}]})",
        R"({"configur\u0061tion": {"hashVersion": 2}})",
        // The roots that are no object.
        "[]",
        "5",
        "null",
        "true",
        "\"text\"",
        "-0.5",
        "[{}]",
        // Elements of every wrong type.
        R"({"textures": [null]})",
        R"({"textures": [true]})",
        R"({"textures": [[]]})",
        R"({"textures": ["x"]})",
        R"({"textures": [-1]})",
        R"({"textures": [1.5]})",
        R"({"textures": [[{"path": 1}]]})",
        R"({"extraFiles": [{}]})",
        R"({"extraFiles": [[]]})",
        R"({"extraFiles": [null]})",
        R"({"shiftFilters": [{"wildcard": []}]})",
        R"({"operationFilters": [{"wildcard": {}}]})",
        R"({"operationFilters": [5]})",
        // Enumerations of every type.
        R"({"textures": [{"operation": null, "shift": true}, {"operation": [], "shift": {}},
                         {"operation": 2, "shift": -2}, {"operation": "auto", "shift": "auto"}]})",
        R"({"configuration": {"autoPath": [], "defaultOperation": {}, "defaultShift": 0.5}})",
        // Numbers at and beyond the limits.
        R"({"configuration": {"hashVersion": 4294967295, "configurationVersion": 0}})",
        R"({"configuration": {"hashVersion": 4294967296}})",
        R"({"configuration": {"hashVersion": 18446744073709551615}})",
        R"({"configuration": {"hashVersion": 18446744073709551616}})",
        R"({"configuration": {"hashVersion": -0}})",
        R"({"configuration": {"hashVersion": 0.0}})",
        R"({"configuration": {"hashVersion": 5e0}})",
        R"({"configuration": {"hashVersion": -9223372036854775808}})",
        R"({"configuration": {"hashVersion": -9223372036854775809}})",
        R"({"configuration": {"hashVersion": 1e400}})",
        // Malformed texts: the JSON layer's messages.
        "",
        " ",
        "{",
        "}",
        "{\"a\":}",
        "{} x",
        "{}{}",
        "[1,]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{'a': 1}",
        "{\"textures\": [",
        "/* comment */ {}",
        "{\"a\": tru}",
        "{\"a\": 01}",
        "{\"a\": .5}",
        "{\"a\": \"\\x\"}",
        "{\"a\": \"\\u00\"}",
        "{\"a\": \"\\ud800\"}",
        "{\"a\": \"\t\"}",
        "{\"textures\": [{\"path\": \"\xff\"}]}",
        "{\"\xc3\": 1}",
        "\xef\xbb\xbf{}",
    };
    for (const char* text : cases) {
        expectSameReading(text);
    }
}

// Every text one edit away from a whole database: most are malformed or faulty somewhere.
TEST(ReplacementDatabaseReference, EveryOneByteEditOfADatabaseReadsAsTheTreeDoes) {
    const std::string text = WholeDatabase;
    for (size_t i = 0; i < text.size(); i++) {
        std::string removed = text;
        removed.erase(i, 1);
        expectSameReading(removed);
        for (const char c : std::string_view("{}[]\",:1-x\\")) {
            std::string replaced = text;
            replaced[i] = c;
            expectSameReading(replaced);
        }
    }
}

} // namespace
} // namespace Lumarc
