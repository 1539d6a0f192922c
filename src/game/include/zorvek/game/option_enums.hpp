// The enumerated options of the settings files and their JSON names.
//
// Each enumeration's rows are written once, in an OptionNames specialisation; both conversions
// scan those rows in order. Reading never fails: a JSON value that names no row (another string,
// a number, null, an object) reads as the first row, and a value without a row writes as the first
// row's name. The names are case-sensitive.
#pragma once

#include "kavrin/renderer/graphics_config.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace merva64 {

enum class TargetingMode : int32_t { Switch, Hold };
enum class FilmGrainMode : int32_t { On, Off };
enum class RadioBoxMode : int32_t { Expand, Original };
enum class AimInvertMode : int32_t { On, Off };

} // namespace merva64

namespace zorvek {

enum class BackgroundInputMode : int32_t { On, Off };

template <typename E>
using OptionRow = std::pair<E, std::string_view>;

// Specialised below for every option enumeration; `rows` lists value 0 upward.
template <typename E>
struct OptionNames;

template <typename E>
concept OptionEnum = requires {
    OptionNames<E>::rows;
};

// Rows must hold the values 0, 1, 2, ... in order, each with a name of its own.
template <typename E, size_t N>
consteval bool option_rows_well_formed(const OptionRow<E> (&rows)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(rows[i].first) != i || rows[i].second.empty()) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (rows[j].second == rows[i].second) {
                return false;
            }
        }
    }
    return true;
}

#define ZORVEK_OPTION_NAMES(E, ...)                                                                          \
    template <>                                                                                              \
    struct OptionNames<E> {                                                                                  \
        using enum E;                                                                                        \
        static constexpr OptionRow<E> rows[] = {__VA_ARGS__};                                                \
        static_assert(option_rows_well_formed(rows),                                                         \
                      "option rows must be 0, 1, 2, ... with distinct names");                               \
    }

ZORVEK_OPTION_NAMES(kavrin::renderer::Resolution, {Original, "Original"}, {Original2x, "Original2x"},
                    {Auto, "Auto"});
ZORVEK_OPTION_NAMES(kavrin::renderer::WindowMode, {Windowed, "Windowed"}, {Fullscreen, "Fullscreen"});
ZORVEK_OPTION_NAMES(kavrin::renderer::HUDRatioMode, {Original, "Original"}, {Clamp16x9, "Clamp16x9"},
                    {Full, "Full"});
ZORVEK_OPTION_NAMES(kavrin::renderer::GraphicsApi, {Auto, "Auto"}, {D3D12, "D3D12"}, {Vulkan, "Vulkan"},
                    {Metal, "Metal"});
ZORVEK_OPTION_NAMES(kavrin::renderer::AspectRatio, {Original, "Original"}, {Expand, "Expand"},
                    {Manual, "Manual"});
ZORVEK_OPTION_NAMES(kavrin::renderer::Antialiasing, {None, "None"}, {MSAA2X, "MSAA2X"}, {MSAA4X, "MSAA4X"},
                    {MSAA8X, "MSAA8X"});
ZORVEK_OPTION_NAMES(kavrin::renderer::RefreshRate, {Original, "Original"}, {Display, "Display"},
                    {Manual, "Manual"});
ZORVEK_OPTION_NAMES(kavrin::renderer::HighPrecisionFramebuffer, {Auto, "Auto"}, {On, "On"}, {Off, "Off"});
ZORVEK_OPTION_NAMES(merva64::TargetingMode, {Switch, "Switch"}, {Hold, "Hold"});
ZORVEK_OPTION_NAMES(BackgroundInputMode, {On, "On"}, {Off, "Off"});
ZORVEK_OPTION_NAMES(merva64::FilmGrainMode, {On, "On"}, {Off, "Off"});
ZORVEK_OPTION_NAMES(merva64::RadioBoxMode, {Expand, "Expand"}, {Original, "Original"});
ZORVEK_OPTION_NAMES(merva64::AimInvertMode, {On, "On"}, {Off, "Off"});

#undef ZORVEK_OPTION_NAMES

template <OptionEnum E>
std::string_view option_json_name(E value) {
    for (const auto& [row_value, name] : OptionNames<E>::rows) {
        if (row_value == value) {
            return name;
        }
    }
    return OptionNames<E>::rows[0].second;
}

template <OptionEnum E>
E option_from_name(std::string_view text) {
    for (const auto& [row_value, name] : OptionNames<E>::rows) {
        if (name == text) {
            return row_value;
        }
    }
    return OptionNames<E>::rows[0].first;
}

template <OptionEnum E>
E option_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        return option_from_name<E>(value.get_ref<const std::string&>());
    }
    return OptionNames<E>::rows[0].first;
}

} // namespace zorvek
