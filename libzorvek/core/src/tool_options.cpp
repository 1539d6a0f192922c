/*
 * Turns a command line of option and value pairs into a ToolOptions, then into an exit decision.
 * Parsing stops at the first help flag or error, and finish maps that state to exit code 0, 1 or
 * no exit, help first.
 */
#include "zorvek/tool_options.hpp"

#include <algorithm>
#include <cstdio>

namespace zorvek {

std::string ToolOptions::value(std::string_view option, std::string_view fallback) const {
    const auto found = values.find(option);
    return std::string(found == values.end() ? fallback : std::string_view(found->second));
}

std::optional<int> ToolOptions::finish(const char* tool, const char* usage) const {
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fputs(usage, stderr);
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 1;
    }
    return std::nullopt;
}

ToolOptions parseToolOptions(int argc, char** argv, std::initializer_list<std::string_view> known) {
    ToolOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        }
        // Checked before the name, so an unknown option in last place is reported as missing its
        // value.
        if (i + 1 >= argc) {
            options.error = "missing value after " + option;
            return options;
        }
        if (std::find(known.begin(), known.end(), option) == known.end()) {
            options.error = "unknown option " + option;
            return options;
        }
        // Takes the next argument unseen, even "--help"; a repeated option keeps its last value.
        options.values[option] = argv[++i];
    }
    return options;
}

} // namespace zorvek
