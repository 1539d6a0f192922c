// The version record of the program, of mods and of mod dependencies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvek {

struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    // Empty, or the rest of the text from its leading '-' or '+' on ("-beta", "+abc").
    std::string suffix;

    // Parses "major.minor.patch" with an optional suffix. Each number is one or more decimal digits
    // with a value of at most 65535. Returns false for any other text and then leaves `out` as it was.
    static bool from_string(std::string_view text, Version& out);

    bool operator==(const Version&) const = default;
};

} // namespace zorvek
