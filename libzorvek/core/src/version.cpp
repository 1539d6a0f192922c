#include "zorvek/version.hpp"

#include <optional>

namespace zorvek {
namespace {

constexpr int32_t max_component = 65535;

// Reads the decimal digits at the start of `text` into a component and drops them from `text`.
// Empty when there is no digit or the value passes the limit; the check runs per digit, so no
// length of input can overflow.
std::optional<int32_t> take_component(std::string_view& text) {
    size_t length = 0;
    int32_t value = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        value = value * 10 + (text[length] - '0');
        if (value > max_component) {
            return std::nullopt;
        }
        length++;
    }
    if (length == 0) {
        return std::nullopt;
    }
    text.remove_prefix(length);
    return value;
}

// A component that must fill the whole text.
std::optional<int32_t> whole_component(std::string_view text) {
    std::optional<int32_t> value = take_component(text);
    if (!text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool Version::from_string(std::string_view text, Version& out) {
    size_t first_dot = text.find('.');
    if (first_dot == std::string_view::npos) {
        return false;
    }
    size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return false;
    }
    std::optional<int32_t> major = whole_component(text.substr(0, first_dot));
    std::optional<int32_t> minor = whole_component(text.substr(first_dot + 1, second_dot - first_dot - 1));
    std::string_view rest = text.substr(second_dot + 1);
    std::optional<int32_t> patch = take_component(rest);
    if (!major || !minor || !patch) {
        return false;
    }
    if (!rest.empty() && rest.front() != '-' && rest.front() != '+') {
        return false;
    }
    out.major = *major;
    out.minor = *minor;
    out.patch = *patch;
    out.suffix = rest;
    return true;
}

} // namespace zorvek
