// Text and password fields driven through the context's input calls: the value, the caret and the
// selection after scripted keys, text and pointer input, the "value" attribute, change events, the
// clipboard, masking and the caret drawn over the text.
#include "test_support.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/font_engine.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace uidoc {
namespace {

using testing::TestContext;

constexpr const char* mono_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

constexpr std::string_view form = R"(<rml><head><style>
body { font-family: DejaVu Sans Mono; font-size: 20px; }
input { display: block; width: 300px; height: 30px; padding: 5px 10px; border-width: 1px; tab-index: auto; }
</style></head><body>
<input id="text" type="text"/>
<input id="plain"/>
<input id="secret" type="password"/>
<input id="off" type="text" disabled="" value="fixed"/>
</body></rml>)";

struct Fixture {
    TestContext test;
    Document* document = nullptr;

    Fixture() {
        test.context.load_font_face(mono_font);
        document = &test.load(form);
    }
    ElementFormControlInput& input(const char* id) {
        return *dynamic_cast<ElementFormControlInput*>(document->get_element_by_id(id));
    }
};

std::string marked(const ElementFormControlInput& input) {
    return testing::marked_selection(input);
}

// Sets a value and selection written as `marked` writes them.
void set_marked(ElementFormControlInput& input, std::string text) {
    const size_t caret_mark = text.find('|');
    const size_t anchor_mark = text.find('^');
    size_t caret = caret_mark, anchor = anchor_mark == std::string::npos ? caret_mark : anchor_mark;
    if (anchor_mark != std::string::npos)
        (anchor_mark < caret_mark ? caret : anchor) -= 1; // the other mark stands before it
    std::erase_if(text, [](char c) { return c == '|' || c == '^'; });
    input.set_attribute("value", text);
    input.set_selection(anchor, caret);
}

struct Step {
    enum Kind { Key, Text } kind;
    KeyIdentifier key = KeyIdentifier::Unknown;
    int modifiers = 0;
    const char* text = "";
};
Step key(KeyIdentifier k, int modifiers = 0) {
    return {Step::Key, k, modifiers, ""};
}
Step type(const char* text) {
    return {Step::Text, KeyIdentifier::Unknown, 0, text};
}

void run(TestContext& test, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.kind == Step::Key) {
            test.context.process_key_down(step.key, step.modifiers);
            test.context.process_key_up(step.key, step.modifiers);
        } else {
            test.context.process_text_input(step.text);
        }
    }
}

struct ChangeLog : EventListener {
    void process_event(Event& event) override { values.push_back(event.parameter_string("value")); }
    std::vector<std::string> values;
};

constexpr int shift = ModifierShift, ctrl = ModifierCtrl;
using K = KeyIdentifier;

TEST(TextField, EditingTable) {
    struct Case {
        const char* field;
        const char* start;
        std::vector<Step> steps;
        const char* expected;
        const char* clipboard_before;
        const char* clipboard_after;
    };
    const Case cases[] = {
        // Multi-byte characters go in and out whole.
        {"text", "|", {type("a"), type("é"), type("中"), type("😀")}, "aé中😀|", "", ""},
        {"text", "aé中😀|", {key(K::Back)}, "aé中|", "", ""},
        {"text", "aé中😀|", {key(K::Back), key(K::Back), key(K::Back), key(K::Back)}, "|", "", ""},
        {"text", "|aé中", {key(K::Delete), key(K::Delete)}, "|中", "", ""},
        {"text", "a|é中", {key(K::Right)}, "aé|中", "", ""},
        {"text", "aé|中", {key(K::Left), key(K::Left)}, "|aé中", "", ""},
        {"plain", "x😀|y", {key(K::Left), type("b")}, "xb|😀y", "", ""},
        // Edges: nothing before the start or after the end.
        {"text", "|abc", {key(K::Back), key(K::Left), key(K::Home)}, "|abc", "", ""},
        {"text", "abc|", {key(K::Delete), key(K::Right), key(K::End)}, "abc|", "", ""},
        {"text", "|", {key(K::Back), key(K::Delete)}, "|", "", ""},
        // A selection is replaced by typing and removed by Backspace and Delete.
        {"text", "a^bc|d", {type("X")}, "aX|d", "", ""},
        {"text", "a|bc^d", {type("é")}, "aé|d", "", ""},
        {"text", "a^bc|d", {key(K::Back)}, "a|d", "", ""},
        {"text", "a|bc^d", {key(K::Delete)}, "a|d", "", ""},
        // Shift extends from the anchor; plain arrows collapse a selection to its ends.
        {"text", "ab|c", {key(K::Left, shift), key(K::Left, shift)}, "|ab^c", "", ""},
        {"text", "ab|c", {key(K::Left, shift), key(K::Left, shift), key(K::Right, shift)}, "a|b^c", "", ""},
        {"text", "a^b中|c", {key(K::Left)}, "a|b中c", "", ""},
        {"text", "a|b中^c", {key(K::Right)}, "ab中|c", "", ""},
        {"text", "a|bc", {key(K::End, shift)}, "a^bc|", "", ""},
        {"text", "ab|c", {key(K::Home, shift), type("Z")}, "Z|c", "", ""},
        {"text", "a^b|c", {key(K::Home)}, "|abc", "", ""},
        // Ctrl+A and the clipboard.
        {"text", "a|bc", {key(K::A, ctrl), type("z")}, "z|", "", ""},
        {"text", "a^bc|", {key(K::C, ctrl), key(K::End), key(K::V, ctrl)}, "abcbc|", "old", "bc"},
        {"text", "a^bc|", {key(K::X, ctrl)}, "a|", "old", "bc"},
        {"text", "ab|", {key(K::C, ctrl), key(K::X, ctrl)}, "ab|", "old", "old"}, // nothing selected
        {"text", "a^b|", {key(K::V, ctrl)}, "aé|", "é", "é"},
        // Pasted and typed text is repaired and loses control characters.
        {"text",
         "|",
         {key(K::V, ctrl)},
         "x\uFFFDyz\uFFFD\uFFFD|",
         "x\xffy\r\nz\xe2\x82",
         "x\xffy\r\nz\xe2\x82"},
        {"text", "|", {type("\xe4\xb8"), type("\n"), type("\t"), type("q\x7f")}, "\uFFFD\uFFFDq|", "", ""},
        // Other keys with Ctrl do nothing.
        {"text", "ab|", {key(K::B, ctrl), key(K::Z, ctrl)}, "ab|", "", ""},
        // A password field takes text and pastes but never gives its text away.
        {"secret", "pa^ss|", {key(K::C, ctrl), key(K::X, ctrl)}, "pa^ss|", "old", "old"},
        {"secret", "pa^ss|", {key(K::V, ctrl), key(K::Back)}, "pane|", "new", "new"},
        // A disabled field ignores everything.
        {"off",
         "fi|xed",
         {type("q"), key(K::Back), key(K::A, ctrl), key(K::V, ctrl)},
         "fi|xed",
         "new",
         "new"},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        ElementFormControlInput& input = fixture.input(c.field);
        input.focus();
        set_marked(input, c.start);
        ASSERT_EQ(marked(input), c.start) << c.start;
        fixture.test.system.clipboard = c.clipboard_before;
        run(fixture.test, c.steps);
        EXPECT_EQ(marked(input), c.expected) << c.field << " from " << c.start;
        EXPECT_EQ(fixture.test.system.clipboard, c.clipboard_after) << c.field << " from " << c.start;
        EXPECT_EQ(*input.attribute("value"), input.value());
    }
}

// Random keys, text (valid, invalid and control bytes), pastes and clicks keep the field's rules:
// the value is valid UTF-8 without control characters and equals its attribute, the caret and
// anchor stand on character boundaries within it, and change comes exactly when the value moved.
TEST(TextField, RandomEditingKeepsTheValueWholeAndTheEventsTrue) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    ChangeLog log;
    input.add_event_listener(EventId::Change, &log);
    input.focus();
    std::mt19937 random(20261219);
    const char* pieces[] = {"a", "é", "中", "😀", "\xff", "\xe4\xb8", "\n", "\t", "xy\x80z", "\xf0\x9f", ""};
    const KeyIdentifier keys[] = {K::Left,   K::Right, K::Home, K::End, K::Back,
                                  K::Delete, K::A,     K::C,    K::X,   K::V};
    auto on_boundary = [](const std::string& text, size_t offset) {
        return offset <= text.size() && (offset == text.size() || (uint8_t(text[offset]) & 0xc0) != 0x80);
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string before = input.value();
        const size_t changes = log.values.size();
        switch (random() % 4) {
        case 0:
            fixture.test.context.process_text_input(pieces[random() % std::size(pieces)]);
            break;
        case 1:
            fixture.test.system.clipboard = pieces[random() % std::size(pieces)];
            [[fallthrough]];
        case 2: {
            const int modifiers = (random() % 2 ? ModifierShift : 0) | (random() % 3 == 0 ? ModifierCtrl : 0);
            fixture.test.context.process_key_down(keys[random() % std::size(keys)], modifiers);
            break;
        }
        default: {
            const float x = input.absolute_left() + float(random() % 320);
            fixture.test.context.process_mouse_move(int(x), int(input.absolute_top()) + 15, 0);
            fixture.test.context.process_mouse_button_down(0, random() % 2 ? ModifierShift : 0);
            fixture.test.context.process_mouse_button_up(0, 0);
            break;
        }
        }
        const std::string value = input.value();
        ASSERT_EQ(sanitize_utf8(value), value) << "step " << step;
        ASSERT_TRUE(
            std::none_of(value.begin(), value.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7f; }));
        ASSERT_EQ(*input.attribute("value"), value);
        ASSERT_TRUE(on_boundary(value, input.caret()) && on_boundary(value, input.selection_start()) &&
                    on_boundary(value, input.selection_end()))
            << "step " << step << ": " << input.selection_start() << "," << input.selection_end() << " in "
            << value;
        if (value != before) {
            ASSERT_EQ(log.values.size(), changes + 1) << "step " << step;
            ASSERT_EQ(log.values.back(), value);
        } else {
            ASSERT_EQ(log.values.size(), changes) << "step " << step;
        }
        if (value.size() > 200) // keep it within the field's reach of the pointer now and then
            input.set_attribute("value", "");
    }
}

TEST(TextField, ValueAttributeAndChangeEvents) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    ChangeLog log;
    fixture.document->add_event_listener(EventId::Change, &log);
    // A value from outside: caret at its end, no event; invalid bytes are repaired in the attribute.
    input.set_attribute("value", "ab\xff");
    EXPECT_EQ(*input.attribute("value"), "ab\uFFFD");
    EXPECT_EQ(marked(input), "ab\uFFFD|");
    input.set_attribute("value", "abc");
    EXPECT_EQ(marked(input), "abc|");
    EXPECT_TRUE(log.values.empty());

    input.focus();
    run(fixture.test, {type("d"), key(K::Left), key(K::Back), key(K::Home), key(K::Back), key(K::End),
                       key(K::Delete), type(""), key(K::A, ctrl), key(K::V, ctrl)});
    EXPECT_EQ(log.values, (std::vector<std::string>{"abcd", "abd", ""}));
    EXPECT_EQ(input.value(), "");
    EXPECT_EQ(input.attribute("value") ? *input.attribute("value") : "?", "");

    // Keys and text reach an unfocused field no more.
    input.blur();
    run(fixture.test, {type("x"), key(K::Back)});
    EXPECT_EQ(log.values.size(), 3u);
    EXPECT_EQ(input.value(), "");

    // The same value again (a two-way binding writing back what the field sent) keeps the caret.
    input.focus();
    set_marked(input, "ab|cd");
    input.set_attribute("value", "abcd");
    EXPECT_EQ(marked(input), "ab|cd");

    // Removing the attribute empties the field.
    input.set_attribute("value", "xyz");
    input.remove_attribute("value");
    EXPECT_EQ(marked(input), "|");

    // Code that replaces the field's children leaves it working: the shown text comes back.
    input.set_attribute("value", "kept");
    input.set_inner_markup("<div>stray</div>");
    input.set_attribute("value", "again");
    EXPECT_EQ(input.text_content(), "strayagain");
    run(fixture.test, {type("!")});
    EXPECT_EQ(marked(input), "again!|");
}

TEST(TextField, StoppedEventsDoNotEdit) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    input.focus();
    struct Stopper : EventListener {
        void process_event(Event& event) override { event.stop_propagation(); }
    } stopper;
    fixture.document->add_event_listener(EventId::TextInput, &stopper, true);
    run(fixture.test, {type("x")});
    EXPECT_EQ(marked(input), "|");
    fixture.document->remove_event_listener(EventId::TextInput, &stopper, true);
    fixture.document->add_event_listener(EventId::KeyDown, &stopper);
    run(fixture.test, {type("xy"), key(K::Back)});
    EXPECT_EQ(marked(input), "xy|");
}

// Every event of the field, in order, as "type phase-at-the-document".
struct EventLog : EventListener {
    void process_event(Event& event) override {
        std::string entry(event.type());
        if (event.id() == EventId::Change)
            entry += "=" + event.parameter_string("value");
        entries.push_back(entry);
    }
    std::vector<std::string> entries;
};

TEST(TextField, EventOrderOfTypingAndDeleting) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    EventLog log;
    for (EventId id : {EventId::KeyDown, EventId::KeyUp, EventId::TextInput, EventId::Change, EventId::Focus,
                       EventId::Blur})
        input.add_event_listener(id, &log);
    input.focus();
    Context& context = fixture.test.context;
    context.process_key_down(K::A, 0);
    context.process_text_input("a");
    context.process_key_up(K::A, 0);
    context.process_key_down(K::Back, 0);
    context.process_key_up(K::Back, 0);
    context.process_key_down(K::Back, 0); // nothing left to delete: no change
    context.process_key_up(K::Back, 0);
    input.blur();
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"focus", "keydown", "textinput", "change=a", "keyup", "keydown",
                                        "change=", "keyup", "keydown", "keyup", "blur"}));
}

TEST(TextField, PasswordShowsOneMaskPerCharacter) {
    Fixture fixture;
    ElementFormControlInput& secret = fixture.input("secret");
    ElementFormControlInput& text = fixture.input("text");
    secret.set_attribute("value", "aé中😀");
    text.set_attribute("value", "aé中😀");
    EXPECT_EQ(secret.text_content(), "****");
    EXPECT_EQ(text.text_content(), "aé中😀");
    EXPECT_EQ(secret.value(), "aé中😀");
    // Changing the type shows the text, and a field that is no text field shows none.
    secret.set_attribute("type", "text");
    EXPECT_EQ(secret.text_content(), "aé中😀");
    secret.set_attribute("type", "checkbox");
    EXPECT_EQ(secret.text_content(), "");
    EXPECT_EQ(secret.child_count(), 0u);
}

TEST(TextField, SelectionSnapsToCharacterBoundaries) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    input.set_attribute("value", "aé中"); // bytes: a, é at 1-2, 中 at 3-5
    const std::pair<std::pair<size_t, size_t>, const char*> cases[] = {
        {{2, 2}, "a|é中"}, {{4, 5}, "aé|中"}, {{0, 99}, "^aé中|"}, {{6, 0}, "|aé中^"}, {{3, 3}, "aé|中"},
    };
    for (const auto& [range, expected] : cases) {
        input.set_selection(range.first, range.second);
        EXPECT_EQ(marked(input), expected) << range.first << "," << range.second;
    }
}

// The x of the boundary before character k in the monospaced test font, in context pixels.
float boundary_x(Fixture& fixture, ElementFormControlInput& input, int k) {
    FontEngine& fonts = fixture.test.context.fonts();
    FontFace* face = fonts.find_face("DejaVu Sans Mono", 400, false);
    const float advance = FontEngine::width(fonts.shape(face, 20.0f, "m", 0.0f));
    return input.absolute_left() + 11.0f + advance * float(k); // border 1 + padding 10
}

TEST(TextField, PointerPlacesTheCaretAndDragsSelect) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    input.set_attribute("value", "abcdef");
    Context& context = fixture.test.context;
    const int y = int(input.absolute_top()) + 15;
    auto at = [&](float k) {
        return int(std::lround(boundary_x(fixture, input, 0) +
                               (boundary_x(fixture, input, 1) - boundary_x(fixture, input, 0)) * k));
    };

    context.process_mouse_move(at(2.3f), y, 0); // nearer boundary 2
    context.process_mouse_button_down(0, 0);
    context.process_mouse_button_up(0, 0);
    EXPECT_EQ(marked(input), "ab|cdef");
    EXPECT_EQ(context.focus_element(), &input);

    context.process_mouse_move(at(4.8f), y, 0);
    context.process_mouse_button_down(0, ModifierShift); // extends from the anchor
    context.process_mouse_button_up(0, ModifierShift);
    EXPECT_EQ(marked(input), "ab^cde|f");

    context.process_mouse_move(at(1.1f), y, 0);
    context.process_mouse_button_down(0, 0);
    context.process_mouse_move(at(3.2f), y, 0);
    context.process_mouse_move(at(50.0f), y, 0); // past the end: the end
    EXPECT_EQ(marked(input), "a^bcdef|");
    context.process_mouse_move(at(-5.0f), y, 0); // before the start: the start
    context.process_mouse_button_up(0, 0);
    EXPECT_EQ(marked(input), "|a^bcdef");
    run(fixture.test, {type("Z")});
    EXPECT_EQ(marked(input), "Z|bcdef");

    // A right press moves nothing.
    context.process_mouse_move(at(3.0f), y, 0);
    context.process_mouse_button_down(1, 0);
    context.process_mouse_button_up(1, 0);
    EXPECT_EQ(marked(input), "Z|bcdef");
}

TEST(TextField, FocusedFieldDrawsCaretAndSelectionThatBlinks) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    input.set_attribute("value", "abcd");
    auto decorations = [&] {
        fixture.test.render.draws.clear();
        fixture.test.context.update();
        fixture.test.context.render();
        // The decorations are the one untextured draw in the field's text line made of thin or light quads.
        std::vector<std::pair<float, float>> quads; // left and right, in context pixels
        for (const auto& draw : fixture.test.render.draws) {
            if (draw.texture != 0 || draw.vertices.size() % 4 != 0 || draw.vertices.empty())
                continue;
            for (size_t q = 0; q < draw.vertices.size(); q += 4) {
                const float top = draw.vertices[q].position.y + draw.translation.y;
                if (top < input.absolute_top() + 2 || top > input.absolute_top() + 20)
                    continue;
                quads.emplace_back(draw.vertices[q].position.x + draw.translation.x,
                                   draw.vertices[q + 1].position.x + draw.translation.x);
            }
        }
        return quads;
    };
    EXPECT_TRUE(decorations().empty()); // not focused
    input.focus();
    input.set_selection(1, 3);
    const auto drawn = decorations();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_NEAR(drawn[0].first, boundary_x(fixture, input, 1), 1.0f); // the selection
    EXPECT_NEAR(drawn[0].second, boundary_x(fixture, input, 3), 1.0f);
    EXPECT_NEAR(drawn[1].first, boundary_x(fixture, input, 3), 1.0f); // the caret, one pixel wide
    EXPECT_EQ(drawn[1].second - drawn[1].first, 1.0f);
    fixture.test.system.time = 0.7; // the caret's dark half second
    EXPECT_EQ(decorations().size(), 1u);
    fixture.test.system.time = 1.2;
    EXPECT_EQ(decorations().size(), 2u);
    run(fixture.test, {key(K::Right)}); // a move shows it at once
    fixture.test.system.time = 1.6;
    EXPECT_EQ(decorations().size(), 1u);
    // The caret fades with the field.
    input.set_property("opacity", "0.5");
    decorations();
    int caret_alpha = -1;
    for (const auto& draw : fixture.test.render.draws) {
        if (draw.texture == 0 && draw.vertices.size() == 4 &&
            draw.vertices[1].position.x - draw.vertices[0].position.x == 1.0f)
            caret_alpha = draw.vertices[0].colour.alpha;
    }
    EXPECT_EQ(caret_alpha, 128);
}

TEST(TextField, WithoutStyleRulesAFieldIsAnInlineBlockOnOneLine) {
    TestContext test;
    Document& document = test.load(
        R"(<rml><body><p>Name: <input id="bare" style="width: 80px;" value="a long value that does not fit"/> after</p>
<select id="pick"><option>One</option><option>Two</option></select></body></rml>)");
    Element* bare = document.get_element_by_id("bare");
    EXPECT_EQ(bare->computed().layout.display, Display::InlineBlock);
    EXPECT_EQ(bare->box().width, 80.0f);
    EXPECT_GT(bare->box().scroll_width, 80.0f); // the text overflows, on one line
    Element* pick = document.get_element_by_id("pick");
    EXPECT_EQ(pick->computed().layout.display, Display::InlineBlock);
    EXPECT_EQ(pick->child(0)->computed().layout.display, Display::Block);
}

TEST(TextField, LongTextScrollsToKeepTheCaretInView) {
    Fixture fixture;
    ElementFormControlInput& input = fixture.input("text");
    input.set_property("width", "60px");
    input.set_attribute("value", "abcdefghijklmnopqrstuvwxyz");
    input.focus();
    Context& context = fixture.test.context;
    auto frame = [&] {
        fixture.test.render.draws.clear();
        context.update();
        context.render();
    };
    auto caret_drawn_x = [&] {
        // The caret is the one-pixel-wide untextured quad.
        for (const auto& draw : fixture.test.render.draws) {
            if (draw.texture == 0 && draw.vertices.size() == 4 &&
                draw.vertices[1].position.x - draw.vertices[0].position.x == 1.0f)
                return draw.vertices[0].position.x + draw.translation.x;
        }
        return -1.0f;
    };
    frame();
    frame(); // the scroll the first frame asked for shows
    const float left = input.absolute_left(), right = left + input.box().width;
    EXPECT_GT(input.scroll_left(), 0.0f);
    EXPECT_GE(caret_drawn_x(), left);
    EXPECT_LT(caret_drawn_x(), right);
    EXPECT_EQ(input.box().height, 42.0f); // still one line
    run(fixture.test, {key(K::Home)});
    frame();
    frame();
    EXPECT_EQ(input.scroll_left(), 0.0f);
    EXPECT_NEAR(caret_drawn_x(), boundary_x(fixture, input, 0), 1.0f);
    // Deleting the text brings the scroll back within what is left.
    run(fixture.test, {key(K::End), key(K::A, ctrl), key(K::Back)});
    frame();
    frame();
    EXPECT_EQ(input.scroll_left(), 0.0f);
}

} // namespace
} // namespace uidoc
