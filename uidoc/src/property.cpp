// The property table and the parsing of single property values.
#include "uidoc/property.hpp"

#include "text_util.hpp"
#include "uidoc/colour.hpp"

#include <charconv>
#include <cmath>

namespace uidoc {
namespace {

// Turns the text of one declaration into a typed Property, and answers lookups by property name
// and keyword. The table is indexed by the numeric value of PropertyId, so its rows must stand in
// the enum's order; property_info, find_property and keyword_index all read it.
// parse_property_value is the entry point for text: value_kind picks the grammar for the property,
// keywords are tried before numbers, and text that does not fit yields nullopt instead of a
// partial value. A keyword is stored as its position in the property's keyword list, except for
// font-weight, which stores the weight itself.
constexpr std::array<PropertyInfo, property_count> property_table{{
#define UIDOC_PROPERTY(id, name, inherited, effect, initial, keywords)                                       \
    PropertyInfo{name, inherited, PropertyEffect::effect, initial, keywords},
#include "uidoc/property_list.inc"
#undef UIDOC_PROPERTY
}};

enum class ValueKind { Length, Number, Colour, Keyword, KeywordOrId, Text, FontWeight };

// A property not named in the switch is parsed as a length, so a new property of another kind has
// to be added here or its values will be refused or misread.
ValueKind value_kind(PropertyId id) {
    switch (id) {
    case PropertyId::BorderTopColor:
    case PropertyId::BorderRightColor:
    case PropertyId::BorderBottomColor:
    case PropertyId::BorderLeftColor:
    case PropertyId::Color:
    case PropertyId::BackgroundColor:
    case PropertyId::ImageColor:
        return ValueKind::Colour;
    case PropertyId::Opacity:
    case PropertyId::FlexGrow:
    case PropertyId::FlexShrink:
    case PropertyId::ZIndex:
        return ValueKind::Number;
    case PropertyId::FontFamily:
    case PropertyId::Cursor:
        return ValueKind::Text;
    case PropertyId::FontWeight:
        return ValueKind::FontWeight;
    case PropertyId::Position:
    case PropertyId::Display:
    case PropertyId::BoxSizing:
    case PropertyId::OverflowX:
    case PropertyId::OverflowY:
    case PropertyId::FlexDirection:
    case PropertyId::JustifyContent:
    case PropertyId::AlignItems:
    case PropertyId::AlignSelf:
    case PropertyId::FontStyle:
    case PropertyId::TextAlign:
    case PropertyId::TextTransform:
    case PropertyId::WhiteSpace:
    case PropertyId::Visibility:
    case PropertyId::Drag:
    case PropertyId::TabIndex:
    case PropertyId::Focus:
        return ValueKind::Keyword;
    case PropertyId::NavUp:
    case PropertyId::NavRight:
    case PropertyId::NavDown:
    case PropertyId::NavLeft:
        return ValueKind::KeywordOrId;
    default:
        return ValueKind::Length;
    }
}

std::optional<float> parse_float(std::string_view text) {
    float value = 0.0f;
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12x" fails. from_chars also accepts "inf" and "nan",
    // which the finite test keeps out of the computed styles.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "12px", "1.5em", "50%", "3dp", "0"; a bare number is kept as Number for the caller to judge.
std::optional<Property> parse_number_with_unit(std::string_view text) {
    struct Suffix {
        std::string_view text;
        Unit unit;
    };
    constexpr std::array suffixes{Suffix{"px", Unit::Px}, Suffix{"dp", Unit::Dp}, Suffix{"%", Unit::Percent},
                                  Suffix{"em", Unit::Em}};
    for (const Suffix& suffix : suffixes) {
        // The text must be longer than the suffix, so a lone "px" is not taken as a length with an
        // empty number.
        if (text.size() > suffix.text.size() &&
            to_lower(text.substr(text.size() - suffix.text.size())) == suffix.text) {
            // A matching suffix settles the result. "1.5em" leaves "1.5" and becomes 1.5 Em;
            // "2rem" also ends in "em", but leaves "2r", which parse_float refuses.
            if (auto value = parse_float(text.substr(0, text.size() - suffix.text.size())))
                return Property::length(*value, suffix.unit);
            return std::nullopt;
        }
    }
    if (auto value = parse_float(text))
        return Property::plain_number(*value);
    return std::nullopt;
}

} // namespace

const PropertyInfo& property_info(PropertyId id) {
    return property_table[size_t(id)];
}

// The comparison is exact, so the name has to come in the same letter case as the table's.
std::optional<PropertyId> find_property(std::string_view css_name) {
    for (size_t i = 0; i < property_count; ++i) {
        if (property_table[i].name == css_name)
            return PropertyId(i);
    }
    return std::nullopt;
}

// Returns the position in the list: in "a|b|c" the keyword "c" gives 2. The style engine casts
// such positions straight to enumerators, so reordering a list changes what its keywords mean.
// Keywords are compared as they are, hence the lowered text passed by parse_property_value.
int keyword_index(PropertyId id, std::string_view keyword) {
    const std::string_view list = property_info(id).keywords;
    if (list.empty())
        return -1;
    int index = 0;
    for (std::string_view candidate : split(list, '|')) {
        if (candidate == keyword)
            return index;
        ++index;
    }
    return -1;
}

std::optional<Property> parse_property_value(PropertyId id, std::string_view text) {
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    // The lowered copy serves only keyword comparison; strings and element ids are taken from the
    // original text and keep their case.
    const std::string lower = to_lower(text);
    switch (value_kind(id)) {
    case ValueKind::Colour:
        if (auto colour = parse_colour(text))
            return Property::colour_value(*colour);
        return std::nullopt;
    case ValueKind::Text:
        // A family list keeps its quotes: each name in it is unquoted on its own.
        return Property::string_value(std::string(id == PropertyId::FontFamily ? text : unquote(text)));
    case ValueKind::FontWeight:
        if (lower == "normal")
            return Property::keyword_value(400);
        if (lower == "bold")
            return Property::keyword_value(700);
        // The fraction is cut off, so "450.5" is stored as 450.
        if (auto value = parse_float(text); value && *value >= 1 && *value <= 1000)
            return Property::keyword_value(int(*value));
        return std::nullopt;
    case ValueKind::Keyword: {
        const int index = keyword_index(id, lower);
        if (index < 0)
            return std::nullopt;
        return Property::keyword_value(index);
    }
    case ValueKind::KeywordOrId: {
        // A keyword, or "#" and the id of the element to go to (kept as text without the "#").
        const int index = keyword_index(id, lower);
        if (index >= 0)
            return Property::keyword_value(index);
        // "#ok" is stored as "ok"; a lone "#" names no element and is refused.
        if (text.size() > 1 && text.front() == '#')
            return Property::string_value(std::string(text.substr(1)));
        return std::nullopt;
    }
    case ValueKind::Number: {
        const int index = keyword_index(id, lower);
        if (index >= 0)
            return Property::keyword_value(index);
        if (auto value = parse_float(text))
            return Property::plain_number(*value);
        return std::nullopt;
    }
    case ValueKind::Length: {
        const int index = keyword_index(id, lower);
        if (index >= 0)
            return Property::keyword_value(index);
        auto value = parse_number_with_unit(text);
        if (!value)
            return std::nullopt;
        // "0" becomes 0 px, "12" is refused for a width, and "1.5" for line-height stays a Number,
        // which is how StyleEngine::compute tells a factor from a fixed height.
        if (value->unit == Unit::Number) {
            // A bare number is a multiplier for line-height; elsewhere only 0 may omit its unit.
            if (id == PropertyId::LineHeight)
                return value;
            if (value->number != 0.0f)
                return std::nullopt;
            value->unit = Unit::Px;
        }
        return value;
    }
    }
    return std::nullopt;
}

} // namespace uidoc
