// Computed values: what the cascade leaves for layout and paint, with dp and em lengths already
// turned into pixels. The layout half and the paint half compare separately, so a change that only
// touches the paint half never lays the document out again.
#pragma once

#include "uidoc/property.hpp"

#include <array>
#include <string>

namespace uidoc {

struct Length {
    enum class Kind : uint8_t { Px, Percent, Auto, None };
    float value = 0.0f;
    Kind kind = Kind::Px;

    bool is_auto() const { return kind == Kind::Auto; }
    bool is_none() const { return kind == Kind::None; }
    bool is_percent() const { return kind == Kind::Percent; }
    // Pixels, with percentages of `reference`; auto and none give `fallback`.
    float resolve(float reference, float fallback = 0.0f) const {
        switch (kind) {
        case Kind::Px:
            return value;
        case Kind::Percent:
            return value * reference / 100.0f;
        default:
            return fallback;
        }
    }
    friend bool operator==(const Length&, const Length&) = default;
};

enum class Display : uint8_t { None, Block, Inline, InlineBlock, FlowRoot, Flex, InlineFlex };
enum class Position : uint8_t { Static, Relative, Absolute };
enum class BoxSizing : uint8_t { ContentBox, BorderBox };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class JustifyContent : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
// Auto takes the container's align-items; the others are the AlignItems values one higher.
enum class AlignSelf : uint8_t { Auto, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class TextAlign : uint8_t { Left, Right, Center, Justify };
enum class TextTransform : uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class WhiteSpace : uint8_t { Normal, NoWrap, Pre };

// Sides in CSS order.
enum Side : uint8_t { Top, Right, Bottom, Left };

struct LayoutStyle {
    Length width{0, Length::Kind::Auto}, height{0, Length::Kind::Auto};
    Length min_width{0, Length::Kind::Auto}, min_height{0, Length::Kind::Auto};
    Length max_width{0, Length::Kind::None}, max_height{0, Length::Kind::None};
    std::array<Length, 4> margin{}, padding{};
    std::array<float, 4> border{};
    std::array<Length, 4> inset{Length{0, Length::Kind::Auto}, Length{0, Length::Kind::Auto},
                                Length{0, Length::Kind::Auto}, Length{0, Length::Kind::Auto}};
    Display display = Display::Inline;
    Position position = Position::Static;
    BoxSizing box_sizing = BoxSizing::ContentBox;
    Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
    FlexDirection flex_direction = FlexDirection::Row;
    JustifyContent justify_content = JustifyContent::FlexStart;
    AlignItems align_items = AlignItems::Stretch;
    AlignSelf align_self = AlignSelf::Auto;
    float flex_grow = 0.0f, flex_shrink = 1.0f;
    Length flex_basis{0, Length::Kind::Auto};
    Length row_gap, column_gap;
    std::string font_family;
    float font_size = 16.0f;
    int font_weight = 400;
    bool italic = false;
    float letter_spacing = 0.0f;
    float line_height = -1.0f;       // pixels, or -1 for normal; see line_height_factor
    float line_height_factor = 0.0f; // a unitless line-height, inherited as a factor
    TextAlign text_align = TextAlign::Left;
    TextTransform text_transform = TextTransform::None;
    WhiteSpace white_space = WhiteSpace::Normal;

    friend bool operator==(const LayoutStyle&, const LayoutStyle&) = default;
};

struct PaintStyle {
    Colour color{0, 0, 0, 255};
    Colour background{0, 0, 0, 0};
    Colour image_color{255, 255, 255, 255};
    std::array<Colour, 4> border_colour{};
    std::array<Length, 4> radius{}; // top-left, top-right, bottom-right, bottom-left
    float opacity = 1.0f;
    bool visible = true;
    int z_index = 0;
    bool z_index_auto = true;

    friend bool operator==(const PaintStyle&, const PaintStyle&) = default;
};

struct ComputedStyle {
    LayoutStyle layout;
    PaintStyle paint;
};

} // namespace uidoc
