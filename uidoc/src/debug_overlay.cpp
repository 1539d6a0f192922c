// The debug overlay. It is drawn fresh each frame while shown, from the boxes and computed values
// the last update left, and caches nothing: it is a tool for looking, not part of the documents
// (the pointer search, focus and events never see it).
#include "debug_overlay.hpp"

#include "paint.hpp"
#include "style_engine.hpp"

#include <charconv>

namespace uidoc {

namespace {

// Turns element boxes into coloured quads and one text panel, in a single pass through
// paint_debug_overlay. The outlines, the hovered element's areas and the panel's background are
// appended to one shared mesh, so later quads lie over earlier ones, and that mesh is submitted
// before the glyphs. debug_overlay_lines builds the panel's strings, and the widest of them once
// shaped sets the panel's width. Without a hovered element only the outlines are drawn.
constexpr Colour outline_colour{255, 0, 255, 150};
// The hovered element's areas, as browsers' inspectors tint them.
constexpr Colour margin_colour{246, 178, 107, 110};
constexpr Colour border_colour{255, 229, 153, 130};
constexpr Colour padding_colour{147, 196, 125, 110};
constexpr Colour content_colour{111, 168, 220, 110};
constexpr Colour panel_colour{20, 20, 20, 220};
constexpr Colour text_colour{240, 240, 240, 255};
constexpr float text_size = 12.0f;
constexpr float panel_margin = 8.0f, panel_padding = 6.0f;

struct Rect {
    float left, top, right, bottom;
    // Positive amounts move a side outwards and negative ones inwards: a rectangle from 10 to 110
    // across, grown by 5 left and right, spans 5 to 115, and by -5 it spans 15 to 105.
    Rect grown(const std::array<float, 4>& by) const {
        return {left - by[Left], top - by[Top], right + by[Right], bottom + by[Bottom]};
    }
};

// The band between a rectangle and one inside it, as four quads.
void ring(PaintMesh& mesh, const Rect& outer, const Rect& inner, Colour colour) {
    // The top and bottom quads take the full outer width and the side quads only the inner height,
    // so no corner is covered twice. The colours are translucent, and an overlap would show as a
    // darker patch.
    mesh.quad(outer.left, outer.top, outer.right, inner.top, colour);
    mesh.quad(outer.left, inner.bottom, outer.right, outer.bottom, colour);
    mesh.quad(outer.left, inner.top, inner.left, inner.bottom, colour);
    mesh.quad(inner.right, inner.top, outer.right, inner.bottom, colour);
}

// `origin` is where the parent's border box starts, less the parent's scroll offset. Returning for
// Display::None leaves out the whole subtree, not just the element.
void outline_subtree(PaintMesh& mesh, const Element& element, Vector2 origin) {
    if (element.is_text() || element.computed().layout.display == Display::None)
        return;
    const Box& box = element.box();
    const float left = origin.x + box.offset.x, top = origin.y + box.offset.y;
    const Rect border{left, top, left + box.width, top + box.height};
    ring(mesh, border, border.grown({-1.0f, -1.0f, -1.0f, -1.0f}), outline_colour);
    // Scrolled content moves against the scroll offset: with origin 100, offset 20 and scroll 30,
    // the box starts at 120 and its children are placed from 90.
    const Vector2 inner{left - element.scroll_left(), top - element.scroll_top()};
    for (size_t i = 0; i < element.child_count(); ++i)
        outline_subtree(mesh, *element.child(i), inner);
}

// to_chars gives the shortest text that reads back as the same float, so 12.0f becomes "12". It
// writes no terminating zero, hence the string is built from the end pointer.
std::string number_text(float value) {
    char buffer[32];
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, last) : std::string("?");
}

std::string sides_text(const std::array<float, 4>& sides) {
    return number_text(sides[Top]) + " " + number_text(sides[Right]) + " " + number_text(sides[Bottom]) +
           " " + number_text(sides[Left]);
}

std::string value_text(PropertyId id, const Property& value) {
    switch (value.unit) {
    case Unit::None:
        return "(none)";
    case Unit::Px:
        return number_text(value.number) + "px";
    case Unit::Dp:
        return number_text(value.number) + "dp";
    case Unit::Percent:
        return number_text(value.number) + "%";
    case Unit::Em:
        return number_text(value.number) + "em";
    case Unit::Number:
        return number_text(value.number);
    case Unit::Keyword: {
        // font-weight keeps its weight in the keyword.
        std::string_view keywords = property_info(id).keywords;
        // A keyword's number is its position in the list separated by '|': in "a|b|c", keyword 2
        // is reached after two cuts. The last name has no bar, and substr(0, npos) takes all of
        // it.
        for (int index = 0; !keywords.empty(); ++index) {
            const size_t bar = keywords.find('|');
            if (index == value.keyword)
                return std::string(keywords.substr(0, bar));
            // After the last name the view must become empty to end the loop. npos + 1 wraps to 0,
            // which would keep that name in place and give it to a number beyond the list.
            keywords = bar == std::string_view::npos ? std::string_view() : keywords.substr(bar + 1);
        }
        // Numbers that match no position are shown as they are, such as a weight of 700.
        return std::to_string(value.keyword);
    }
    case Unit::Colour:
        // The colour channels stay 0 to 255 while alpha is scaled to 0 to 1, so a stored 51 prints
        // as 0.2.
        return "rgba(" + std::to_string(value.colour.red) + ", " + std::to_string(value.colour.green) + ", " +
               std::to_string(value.colour.blue) + ", " + number_text(float(value.colour.alpha) / 255.0f) +
               ")";
    case Unit::String:
        return value.text;
    }
    return {};
}

} // namespace

std::vector<std::string> debug_overlay_lines(const Element& element) {
    std::string name = element.tag();
    if (!element.id().empty())
        name += "#" + element.id();
    for (const std::string& class_name : element.classes())
        name += "." + class_name;
    const Box& box = element.box();
    std::vector<std::string> lines{
        name,
        "box: " + number_text(element.absolute_left()) + ", " + number_text(element.absolute_top()) + "  " +
            number_text(box.width) + " x " + number_text(box.height),
        "margin: " + sides_text(box.margin),
        "border: " + sides_text(box.border),
        "padding: " + sides_text(box.padding),
    };
    for (size_t i = 0; i < property_count; ++i) {
        const PropertyId id = PropertyId(i);
        const Property value = element.property(id);
        if (!(value == StyleEngine::initial_value(id)))
            lines.push_back(std::string(property_info(id).name) + ": " + value_text(id, value));
    }
    return lines;
}

void paint_debug_overlay(Context& context) {
    RenderInterface& render = context.render_interface();
    // Clears what earlier drawing may have left set, since the quads below are in the context's
    // own coordinates and may lie anywhere in it.
    render.set_transform(nullptr);
    render.enable_scissor_region(false);
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    PaintMesh mesh{vertices, indices};
    for (size_t i = 0; i < context.document_count(); ++i) {
        if (context.document(i)->is_visible())
            outline_subtree(mesh, *context.document(i), {});
    }
    const Element* hovered = context.hover_element();
    if (hovered != nullptr) {
        const Box& box = hovered->box();
        const float left = hovered->absolute_left(), top = hovered->absolute_top();
        const Rect border{left, top, left + box.width, top + box.height};
        // The negated widths are listed top, right, bottom, left, which must match the values of
        // the enumerators `grown` indexes with. With borders of 2 and paddings of 5, a border box
        // from 10 to 110 gives a padding box from 12 to 108 and a content box from 17 to 103.
        const Rect padding =
            border.grown({-box.border[Top], -box.border[Right], -box.border[Bottom], -box.border[Left]});
        const Rect content =
            padding.grown({-box.padding[Top], -box.padding[Right], -box.padding[Bottom], -box.padding[Left]});
        ring(mesh, border.grown(box.margin), border, margin_colour);
        ring(mesh, border, padding, border_colour);
        ring(mesh, padding, content, padding_colour);
        mesh.quad(content.left, content.top, content.right, content.bottom, content_colour);
    }

    // The panel in the top right corner: its background goes with the boxes, its text after them.
    FontEngine& fonts = context.fonts();
    // Null without a hovered element or a matching face; the panel is then left out, but the boxes
    // are still drawn.
    FontFace* face = hovered != nullptr ? fonts.find_face("", 400, false) : nullptr;
    std::vector<std::vector<ShapedGlyph>> shaped;
    std::vector<Painter::GlyphRun> runs;
    if (face != nullptr) {
        float width = 0.0f;
        for (const std::string& line : debug_overlay_lines(*hovered)) {
            shaped.push_back(fonts.shape(face, text_size, line, 0.0f));
            width = std::max(width, FontEngine::width(shaped.back()));
        }
        const FontMetrics metrics = fonts.metrics(face, text_size);
        // Aligned to the right edge: in a context 800 wide, a widest line of 180 gives 800 - 8 -
        // 180 - 12 = 600, and the background ends at 792.
        const float left = float(context.width()) - panel_margin - width - 2.0f * panel_padding;
        const float top = panel_margin;
        mesh.quad(left, top, left + width + 2.0f * panel_padding,
                  top + float(shaped.size()) * metrics.line_height() + 2.0f * panel_padding, panel_colour);
        // The runs point into `shaped`, so they are made only once it is complete; a later
        // push_back could move its entries. Each line is placed by its baseline, one ascent below
        // the line's top.
        for (size_t line = 0; line < shaped.size(); ++line)
            runs.push_back({&shaped[line],
                            text_size,
                            {left + panel_padding,
                             top + panel_padding + float(line) * metrics.line_height() + metrics.ascent},
                            text_colour});
    }
    if (!vertices.empty())
        render.render_geometry(vertices.data(), int(vertices.size()), indices.data(), int(indices.size()), 0,
                               {});
    if (runs.empty())
        return;
    TextMesh text;
    std::vector<TextMesh> other_text;
    Painter::build_text(fonts, {}, runs, text, other_text);
    Painter::draw_text(fonts, render, text, other_text, {});
}

} // namespace uidoc
