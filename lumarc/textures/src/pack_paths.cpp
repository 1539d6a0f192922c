/*
 * Unifies letter case and separators in pack paths and decides, from the text alone, whether a
 * path stays below the pack root.
 */
#include "pack_paths.hpp"

#include <filesystem>

namespace Lumarc {

std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = asciiLower(c);
    }
    return lower;
}

std::string withForwardSlashes(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::optional<std::string> confinedRelativePath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Done before the checks, so that a leading "\" counts as absolute too.
    const std::string text = withForwardSlashes(path);
    if (text.front() == '/') {
        return std::nullopt;
    }
    const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
    // Folding leaves a climbing ".." in front: "a/../../b" becomes "../b" and is refused, "a/../b"
    // becomes "b".
    if (!normal.empty() && *normal.begin() == "..") {
        return std::nullopt;
    }
    return normal.generic_string();
}

} // namespace Lumarc
