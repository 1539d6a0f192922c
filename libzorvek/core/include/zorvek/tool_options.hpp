// The command lines of the developer tools: "--name value" pairs of the options a tool knows, and
// --help (or -h) for its usage.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvek {

struct ToolOptions {
    std::map<std::string, std::string, std::less<>> values; // option -> its value (the last one given)
    bool help = false;
    std::string error; // what is wrong with the line; empty when it parsed

    // The option's value, or `fallback` when the line did not give it.
    std::string value(std::string_view option, std::string_view fallback = {}) const;
    bool has(std::string_view option) const { return values.find(option) != values.end(); }
    // After --help, prints the usage to standard output and gives exit status 0; after a fault,
    // prints the usage and "<tool>: <fault>" to standard error and gives 1; otherwise gives none,
    // and the tool goes on.
    std::optional<int> finish(const char* tool, const char* usage) const;
};

// Reads argv[1] on: --help or -h ends the reading with `help` set; every other word is an option of
// `known` followed by its value. The first fault ends the reading: "missing value after --x" for an
// option at the end, "unknown option --x" for one the tool does not know.
ToolOptions parseToolOptions(int argc, char** argv, std::initializer_list<std::string_view> known);

} // namespace zorvek
