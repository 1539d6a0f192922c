// Path texts inside packs: UTF-8, relative to the pack root, "/" separators ("\" is read as "/").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Lumarc {

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowerCase(std::string_view text);
std::string withForwardSlashes(std::string_view text);

// The path normalised lexically ("." and ".." folded, "\" read as "/"); nothing for an empty path,
// a path holding a NUL, an absolute path and one that climbs above the root.
std::optional<std::string> confinedRelativePath(std::string_view path);

} // namespace Lumarc
