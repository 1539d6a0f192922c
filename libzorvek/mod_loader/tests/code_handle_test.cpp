/*
 * Runs validate_api_version over boundary values, checking both the returned error and the text it
 * leaves in the parameter.
 */
#include "zorvek/mod_loader/code_handle.hpp"

#include <gtest/gtest.h>

namespace zorvek::mods {
namespace {

TEST(ValidateApiVersion, AcceptsOnlyVersionOne) {
    struct Case {
        uint32_t version;
        CodeModLoadError error;
        std::string param; // after the call, starting from "untouched"
    };
    // 0xFFFFFFFF has an error of its own and leaves the parameter alone; its neighbour 0xFFFFFFFE
    // is an ordinary unsupported version, written out unsigned as 4294967294.
    const Case cases[] = {
        {1, CodeModLoadError::Good, "untouched"},
        {0xFFFFFFFF, CodeModLoadError::NoApiVersion, "untouched"},
        {0, CodeModLoadError::UnsupportedApiVersion, "0"},
        {2, CodeModLoadError::UnsupportedApiVersion, "2"},
        {0xFFFFFFFE, CodeModLoadError::UnsupportedApiVersion, "4294967294"},
    };
    for (const Case& c : cases) {
        std::string param = "untouched";
        EXPECT_EQ(validate_api_version(c.version, param), c.error) << c.version;
        EXPECT_EQ(param, c.param) << c.version;
    }
}

} // namespace
} // namespace zorvek::mods
