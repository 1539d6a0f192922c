// Text and password fields: the value is the "value" attribute, always valid UTF-8 without control
// characters, so that every byte offset the field keeps can be moved to a character boundary by
// skipping continuation bytes. The caret and selection are drawn over the shown text as decorations.
#include "uidoc/context.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/document.hpp"
#include "uidoc/font_engine.hpp"

#include <cmath>

namespace uidoc {
namespace {

bool is_continuation(char c) {
    return (uint8_t(c) & 0xc0) == 0x80;
}

size_t previous_boundary(const std::string& text, size_t offset) {
    if (offset == 0)
        return 0;
    --offset;
    while (offset > 0 && is_continuation(text[offset]))
        --offset;
    return offset;
}

size_t next_boundary(const std::string& text, size_t offset) {
    if (offset >= text.size())
        return text.size();
    ++offset;
    while (offset < text.size() && is_continuation(text[offset]))
        ++offset;
    return offset;
}

// Repaired UTF-8 without C0 controls and DEL: a one-line field has no use for line breaks or tabs.
std::string clean_text(std::string_view text) {
    std::string clean = sanitize_utf8(text);
    std::erase_if(clean, [](char c) { return uint8_t(c) < 0x20 || c == 0x7f; });
    return clean;
}

struct FieldFont {
    FontFace* face = nullptr;
    float size = 0.0f;
    float letter_spacing = 0.0f;
    FontMetrics metrics;
};

FieldFont field_font(const Element& element) {
    const LayoutStyle& style = element.computed().layout;
    FieldFont font;
    Context* context = element.context();
    if (context == nullptr || !context->fonts().has_faces())
        return font;
    font.face = context->fonts().find_face(style.font_family, style.font_weight, style.italic);
    font.size = style.font_size;
    font.letter_spacing = style.letter_spacing;
    if (font.face != nullptr)
        font.metrics = context->fonts().metrics(font.face, font.size);
    return font;
}

} // namespace

ElementFormControlInput::ElementFormControlInput() : Element("input") {
    // Without a type attribute the input is a text field from the start.
    apply_type_properties();
    sync_text_child();
}

void ElementFormControlInput::apply_type_properties() {
    // A range follows the pointer while dragged, and a text field selects with it. A text field
    // keeps its text on one line and scrolls it under its padding box to keep the caret in view.
    const bool text = is_text_field();
    if (text || type() == "range")
        set_property("drag", "drag");
    else
        remove_property(PropertyId::Drag);
    if (text) {
        set_property("white-space", "pre");
        set_property("overflow", "hidden");
    } else {
        remove_property(PropertyId::WhiteSpace);
        remove_property(PropertyId::OverflowX);
        remove_property(PropertyId::OverflowY);
    }
}

bool ElementFormControlInput::is_text_field() const {
    const std::string kind = type();
    return kind == "text" || kind == "password";
}

void ElementFormControlInput::sync_text_child() {
    if (!is_text_field()) {
        if (ElementText* text = shown_text())
            remove_child(text);
        shown_ = nullptr;
        anchor_ = caret_ = 0;
        return;
    }
    const std::string* raw = attribute("value");
    if (!writing_value_) {
        if (raw != nullptr) {
            if (std::string clean = clean_text(*raw); clean != *raw) {
                set_attribute("value", clean); // comes back here with the clean value
                return;
            }
        }
        // A value from outside: the caret goes to its end.
        anchor_ = caret_ = raw != nullptr ? raw->size() : 0;
    }
    std::string shown = raw != nullptr ? *raw : std::string();
    if (type() == "password") {
        size_t characters = 0;
        for (char c : shown)
            characters += is_continuation(c) ? 0 : 1;
        shown.assign(characters, '*');
    }
    ElementText* text = shown_text();
    shown_string_ = shown;
    if (text != nullptr)
        text->set_text(std::move(shown));
    else
        shown_ = static_cast<ElementText*>(append_child(std::make_unique<ElementText>(std::move(shown))));
}

ElementText* ElementFormControlInput::shown_text() const {
    // Code may have replaced the field's children, and a new child may sit where the old text was:
    // the pointer is only compared, and a live child that matches must be text with what was shown.
    for (size_t i = 0; i < child_count(); ++i) {
        Element* candidate = child(i);
        if (candidate == shown_ && candidate->is_text() &&
            static_cast<ElementText*>(candidate)->text() == shown_string_)
            return static_cast<ElementText*>(candidate);
    }
    return nullptr;
}

void ElementFormControlInput::set_selection(size_t anchor, size_t caret) {
    const std::string text = value();
    auto snap = [&](size_t offset) {
        offset = std::min(offset, text.size());
        while (offset > 0 && offset < text.size() && is_continuation(text[offset]))
            --offset;
        return offset;
    };
    anchor_ = snap(anchor);
    caret_ = snap(caret);
    if (Context* owner = context())
        caret_moved_ = owner->system_interface().elapsed_time();
}

void ElementFormControlInput::move_caret(size_t position, bool extend) {
    set_selection(extend ? anchor_ : position, position);
}

void ElementFormControlInput::replace_selection(std::string_view text) {
    const std::string before = value();
    const size_t start = std::min(selection_start(), before.size());
    const size_t end = std::min(selection_end(), before.size());
    std::string after = before.substr(0, start);
    after += text;
    after += before.substr(end);
    const size_t caret = start + text.size();
    writing_value_ = true;
    set_attribute("value", after);
    writing_value_ = false;
    set_selection(caret, caret);
    if (after != before)
        dispatch_event(EventId::Change, {{"value", after}});
}

bool ElementFormControlInput::text_field_key(int key, bool shift, bool ctrl) {
    const std::string text = value();
    const bool selected = selection_start() != selection_end();
    const bool password = type() == "password";
    switch (KeyIdentifier(key)) {
    case KeyIdentifier::Left:
        move_caret(selected && !shift ? selection_start() : previous_boundary(text, caret_), shift);
        return true;
    case KeyIdentifier::Right:
        move_caret(selected && !shift ? selection_end() : next_boundary(text, caret_), shift);
        return true;
    case KeyIdentifier::Home:
        move_caret(0, shift);
        return true;
    case KeyIdentifier::End:
        move_caret(text.size(), shift);
        return true;
    case KeyIdentifier::Back:
        if (!selected)
            set_selection(previous_boundary(text, caret_), caret_);
        replace_selection({});
        return true;
    case KeyIdentifier::Delete:
        if (!selected)
            set_selection(caret_, next_boundary(text, caret_));
        replace_selection({});
        return true;
    default:
        break;
    }
    if (!ctrl)
        return false;
    Context* owner = context();
    switch (KeyIdentifier(key)) {
    case KeyIdentifier::A:
        set_selection(0, text.size());
        return true;
    case KeyIdentifier::C:
    case KeyIdentifier::X:
        if (password || !selected || owner == nullptr)
            return true;
        owner->system_interface().set_clipboard_text(
            std::string_view(text).substr(selection_start(), selection_end() - selection_start()));
        if (KeyIdentifier(key) == KeyIdentifier::X)
            replace_selection({});
        return true;
    case KeyIdentifier::V: {
        if (owner == nullptr)
            return true;
        std::string pasted;
        owner->system_interface().get_clipboard_text(pasted);
        replace_selection(clean_text(pasted));
        return true;
    }
    default:
        return false;
    }
}

void ElementFormControlInput::text_field_action(Event& event) {
    switch (event.id()) {
    case EventId::TextInput:
        if (const std::string text = clean_text(event.parameter_string("text")); !text.empty()) {
            replace_selection(text);
            event.stop_propagation(); // the field used it: the application need not
        }
        break;
    case EventId::KeyDown:
        // Keys the field used (caret moves, deletions, clipboard) move no focus as well.
        if (text_field_key(event.parameter_int("key_identifier", 0), event.parameter_int("shift_key", 0) != 0,
                           event.parameter_int("ctrl_key", 0) != 0))
            event.stop_propagation();
        break;
    case EventId::MouseDown:
        if (event.parameter_int("button", -1) == 0)
            move_caret(offset_at(float(event.parameter_number("mouse_x", 0.0))),
                       event.parameter_int("shift_key", 0) != 0);
        break;
    case EventId::DragStart:
    case EventId::Drag:
        move_caret(offset_at(float(event.parameter_number("mouse_x", 0.0))), true);
        break;
    default:
        break;
    }
}

std::vector<float> ElementFormControlInput::boundary_positions() const {
    const std::string text = value();
    std::vector<float> positions;
    const FieldFont font = field_font(*this);
    const ElementText* text_child = shown_text();
    const std::string shown = text_child != nullptr ? text_child->text() : std::string();
    std::vector<ShapedGlyph> glyphs;
    if (font.face != nullptr)
        glyphs = context()->fonts().shape(font.face, font.size, shown, font.letter_spacing);
    const float width = FontEngine::width(glyphs);
    // Boundary k of the value is boundary k of the shown text: both have one per character.
    const auto characters = decode_utf8(shown);
    for (size_t k = 0; k <= characters.size(); ++k) {
        const uint32_t offset = k < characters.size() ? characters[k].second : uint32_t(shown.size());
        float x = width;
        for (const ShapedGlyph& glyph : glyphs) {
            if (glyph.cluster >= offset) {
                x = std::min(x, glyph.x);
            }
        }
        positions.push_back(x);
    }
    return positions;
}

size_t ElementFormControlInput::offset_at(float x) const {
    const std::string text = value();
    const std::vector<float> positions = boundary_positions();
    const float local = x - absolute_left() - box().border[Left] - box().padding[Left] + scroll_left();
    size_t best = 0;
    for (size_t k = 1; k < positions.size(); ++k) {
        if (std::fabs(positions[k] - local) < std::fabs(positions[best] - local))
            best = k;
    }
    // Character k starts at the k-th boundary of the value.
    size_t offset = 0;
    for (size_t k = 0; k < best; ++k)
        offset = next_boundary(text, offset);
    return offset;
}

bool ElementFormControlInput::has_decorations() const {
    const Context* owner = context();
    return is_text_field() && owner != nullptr && owner->focus_element() == this;
}

void ElementFormControlInput::render_decorations(RenderInterface& render, Vector2 origin, float opacity) {
    const FieldFont font = field_font(*this);
    if (font.face == nullptr)
        return;
    const std::string text = value();
    const std::vector<float> positions = boundary_positions();
    auto position_of = [&](size_t offset) {
        size_t k = 0;
        for (size_t at = 0; at < offset && at < text.size(); at = next_boundary(text, at))
            ++k;
        return positions[std::min(k, positions.size() - 1)];
    };
    // The text was drawn with the scroll offset as it stands; a caret that left the view scrolls it
    // back from the next frame on, once the layout has seen the text that moved it.
    const float drawn_scroll = scroll_left();
    const float caret_x = box().padding[Left] + position_of(caret_);
    const float view = client_width() - box().padding[Right];
    float wanted = drawn_scroll;
    if (caret_x < wanted + box().padding[Left])
        wanted = caret_x - box().padding[Left];
    else if (caret_x + 1.0f > wanted + view)
        wanted = caret_x + 1.0f - view;
    set_scroll_left(wanted);

    const LayoutStyle& style = computed().layout;
    const float line_height = style.line_height >= 0 ? style.line_height : font.metrics.line_height();
    const float left = box().border[Left] + box().padding[Left] - drawn_scroll;
    const float top = box().border[Top] + box().padding[Top] - scroll_top() +
                      (line_height - font.metrics.line_height()) / 2.0f;
    const float bottom = top + font.metrics.line_height();
    Colour colour = computed().paint.color;
    colour.alpha = uint8_t(std::lround(float(colour.alpha) * opacity));
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    auto quad = [&](float l, float r, Colour c) {
        const int first = int(vertices.size());
        for (const Vector2 corner :
             {Vector2{l, top}, Vector2{r, top}, Vector2{r, bottom}, Vector2{l, bottom}})
            vertices.push_back({{std::round(corner.x), std::round(corner.y)}, c, {}});
        indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    };
    if (selection_start() != selection_end()) {
        Colour highlight = colour;
        highlight.alpha = uint8_t(colour.alpha * 0.35f);
        quad(left + position_of(selection_start()), left + position_of(selection_end()), highlight);
    }
    // The caret blinks: shown for half a second after each move, then half a second hidden.
    const double since = context()->system_interface().elapsed_time() - caret_moved_;
    if (std::fmod(std::max(since, 0.0), 1.0) < 0.5) {
        const float x = left + position_of(caret_);
        quad(x, x + 1.0f, colour);
    }
    if (!vertices.empty())
        render.render_geometry(vertices.data(), int(vertices.size()), indices.data(), int(indices.size()), 0,
                               {std::round(origin.x), std::round(origin.y)});
}

} // namespace uidoc
