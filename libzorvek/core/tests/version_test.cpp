/*
 * Runs Version::from_string over two tables, one of texts that must parse to a given Version and
 * one of texts it must refuse.
 */
#include "zorvek/version.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using zorvek::Version;

TEST(Version, ParsesThreeNumbersAndAnOptionalSuffix) {
    struct Case {
        const char* text;
        Version version;
    };
    // Leading zeros stay decimal, so 08 gives 8, and the suffix keeps its - or + even with nothing
    // after it.
    const Case cases[] = {
        {"1.0.3", {1, 0, 3, ""}},
        {"1.2.3-beta", {1, 2, 3, "-beta"}},
        {"1.2.3+abc", {1, 2, 3, "+abc"}},
        {"65535.65535.65535", {65535, 65535, 65535, ""}},
        {"007.08.09-rc.1", {7, 8, 9, "-rc.1"}},
        {"0.0.0-", {0, 0, 0, "-"}},
    };
    for (const Case& c : cases) {
        Version parsed;
        EXPECT_TRUE(Version::from_string(c.text, parsed)) << c.text;
        EXPECT_EQ(parsed, c.version) << c.text;
    }
}

TEST(Version, RejectsMalformedAndOversizedTextAndLeavesTheOutputAlone) {
    const std::string huge(400, '9');
    // 4294967297 is 2^32 + 1: wrapped to 32 bits it would pass as 1, and 4294967296 as 0.
    const std::string rejected[] = {
        "",
        "1.2.3beta",
        "1.2",
        "1..3",
        "1.2.",
        ".1.2",
        "65536.0.0",
        "a.b.c",
        "1",
        "1.",
        "-1.2.3",
        "+1.2.3",
        "1.2.x",
        "1.2.-3",
        "1 .2.3",
        "1.65536.0",
        "1.2.65536",
        "1.2.4294967297",
        huge + ".1.1",
        "1." + huge + ".1",
        "1.1." + huge,
        "4294967296.0.0",
    };
    for (const std::string& text : rejected) {
        // Starts from values no text here contains, so even a partial write before the failure
        // breaks the comparison.
        Version parsed{9, 9, 9, "-kept"};
        EXPECT_FALSE(Version::from_string(text, parsed)) << text;
        EXPECT_EQ(parsed, (Version{9, 9, 9, "-kept"})) << text;
    }
}

} // namespace
