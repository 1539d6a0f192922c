// Style property identifiers and values.
//
// A Property is what a style sheet declaration or a call from code gives one property: a number with
// a unit, a keyword (its position in the property's keyword list), a colour or a text. The
// identifiers, names, inheritance, the layout/paint split and the keyword lists all come from
// property_list.inc.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uidoc {

enum class PropertyId : uint8_t {
#define UIDOC_PROPERTY(id, name, inherited, effect, initial, keywords) id,
#include "uidoc/property_list.inc"
#undef UIDOC_PROPERTY
};

constexpr size_t property_count = 0
#define UIDOC_PROPERTY(id, name, inherited, effect, initial, keywords) +1
#include "uidoc/property_list.inc"
#undef UIDOC_PROPERTY
    ;

// What a change of the property invalidates.
enum class PropertyEffect : uint8_t { Layout, Paint };

enum class Unit : uint8_t {
    None,    // no unit: a value that names no unit is ignored by the cascade
    Px,      // CSS pixels
    Dp,      // density-independent pixels, scaled by the context's dp ratio
    Percent, // percent of the reference length of the property
    Em,      // multiples of the element's font size (of the parent's for font-size itself)
    Number,  // a plain number (opacity, flex-grow, unitless line-height, font-weight)
    Keyword, // position in the property's keyword list
    Colour,
    String,
};

struct Colour {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct Property {
    Unit unit = Unit::None;
    float number = 0.0f; // Px, Dp, Percent, Em, Number
    int keyword = 0;     // Keyword
    Colour colour;       // Colour
    std::string text;    // String

    static Property length(float value, Unit unit) { return Property{unit, value, 0, {}, {}}; }
    static Property plain_number(float value) { return Property{Unit::Number, value, 0, {}, {}}; }
    static Property keyword_value(int index) { return Property{Unit::Keyword, 0.0f, index, {}, {}}; }
    static Property colour_value(Colour c) { return Property{Unit::Colour, 0.0f, 0, c, {}}; }
    static Property string_value(std::string s) { return Property{Unit::String, 0.0f, 0, {}, std::move(s)}; }

    friend bool operator==(const Property&, const Property&) = default;
};

struct PropertyInfo {
    std::string_view name;
    bool inherited;
    PropertyEffect effect;
    std::string_view initial;
    std::string_view keywords; // '|'-separated
};

const PropertyInfo& property_info(PropertyId id);
std::optional<PropertyId> find_property(std::string_view css_name);
// Position of `keyword` in the property's keyword list, or -1.
int keyword_index(PropertyId id, std::string_view keyword);
// Parses one property value as a style sheet would. Returns nothing for text the property rejects.
std::optional<Property> parse_property_value(PropertyId id, std::string_view text);

} // namespace uidoc
