// The developer tools' command lines: values by option, help wherever it stands before a fault, and
// the first fault named.
#include "zorvek/tool_options.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

zorvek::ToolOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return zorvek::parseToolOptions(static_cast<int>(argv.size()), argv.data(), {"--image", "--list"});
}

TEST(ToolOptions, ValuesHelpAndFaults) {
    const zorvek::ToolOptions given = parse({"--image", "a.bin", "--list", "0x10", "--image", "b.bin"});
    EXPECT_TRUE(given.error.empty());
    EXPECT_FALSE(given.help);
    EXPECT_EQ(given.value("--image"), "b.bin");
    EXPECT_EQ(given.value("--list"), "0x10");
    EXPECT_FALSE(parse({"--list", "0"}).has("--image"));
    EXPECT_EQ(parse({"--list", "0"}).value("--image", "none"), "none");

    struct Case {
        std::vector<std::string> words;
        bool help;
        std::string error;
    };
    const Case cases[] = {
        {{"--image", "a", "-h"}, true, ""},
        {{"--help", "--bogus"}, true, ""},
        {{"--image"}, false, "missing value after --image"},
        {{"--bogus", "1", "--help"}, false, "unknown option --bogus"},
        // The value of an option is taken as it stands, even when it looks like an option.
        {{"--image", "--help"}, false, ""},
    };
    for (const Case& c : cases) {
        const zorvek::ToolOptions options = parse(c.words);
        EXPECT_EQ(options.help, c.help) << c.words[0];
        EXPECT_EQ(options.error, c.error) << c.words[0];
    }
}

} // namespace
