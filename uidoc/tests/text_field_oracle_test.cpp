// Editing a text field against headless Chromium: the same keys and pointer moves, sent to the
// browser as trusted input events over its debugging pipe and to the engine through the context's
// input calls; after every key and click the value, caret and selection agree, and so does the
// sequence of events the field receives. Both lay the field out alike, in the same monospaced font.
//
// The sequences are compared after mapping the browser's names to the engine's, where the two differ
// by design:
// - the engine sends change after every edit that changes the value, with the new "value", where a
//   browser sends input (its change comes only when the field is left): the browser's input is
//   logged as change, and its change is not listened for;
// - the browser's keypress and beforeinput have no counterpart and are not listened for; its
//   textInput is the engine's textinput;
// - a drag in the field sends the engine's drag events (not listened for), which a browser does not,
//   and as a press that became a drag it gives no click, where a browser clicks: the browser's click
//   after a drag is taken out of its log.
#include "chromium.hpp"
#include "test_support.hpp"
#include "uidoc/font_engine.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <utility>

namespace uidoc::testing {
namespace {

// One step of a script: typed text, a key, or the left button pressed, moved or released at a
// point of the field's text, in characters from the text's start (1.5 is the middle of the second).
struct Step {
    enum Kind { Text, Key, Press, Move, Release } kind;
    const char* text = nullptr; // typed text
    KeyIdentifier key = KeyIdentifier::Unknown;
    const char* dom_key = ""; // the browser's key and code
    int virtual_key = 0;      // the browser's key code
    bool shift = false;
    float characters = 0.0f; // where the pointer is
};

Step typed(const char* text) {
    const bool letter = text[0] >= 'a' && text[0] <= 'z' && text[1] == '\0';
    return {Step::Text, text,
            letter ? KeyIdentifier(int(KeyIdentifier::A) + text[0] - 'a') : KeyIdentifier::Unknown};
}
Step key(KeyIdentifier k, bool shift = false) {
    struct Named {
        KeyIdentifier key;
        const char* name;
        int code;
    };
    static constexpr Named names[] = {
        {KeyIdentifier::Back, "Backspace", 8},  {KeyIdentifier::Delete, "Delete", 46},
        {KeyIdentifier::Left, "ArrowLeft", 37}, {KeyIdentifier::Right, "ArrowRight", 39},
        {KeyIdentifier::Home, "Home", 36},      {KeyIdentifier::End, "End", 35},
    };
    for (const Named& named : names) {
        if (named.key == k)
            return {Step::Key, nullptr, k, named.name, named.code, shift};
    }
    ADD_FAILURE() << "no browser name for key " << int(k);
    return {};
}
Step pointer(Step::Kind kind, float characters, bool shift = false) {
    return {kind, nullptr, KeyIdentifier::Unknown, "", 0, shift, characters};
}
// A press and release at one place.
std::vector<Step> click(float characters, bool shift = false) {
    return {pointer(Step::Press, characters, shift), pointer(Step::Release, characters, shift)};
}

// The field sits at the top left corner in both, its text starting after its border and padding.
constexpr float field_text_left = 11.0f, field_middle = 16.0f;
constexpr const char* field_style =
    "font-family: DejaVu Sans Mono; font-size: 20px; padding: 0 10px; border: 1px solid black; width: 300px; "
    "height: 30px; margin: 0;";

std::string browser_steps(const std::vector<Step>& steps, const char* start_value, float advance) {
    std::string json =
        std::string(R"js([{"eval":"f.value = ')js") + start_value + R"js('; log.length = 0"})js";
    bool dragged = false;
    for (const Step& step : steps) {
        const std::string modifiers = step.shift ? "8" : "0";
        switch (step.kind) {
        case Step::Text:
            json += std::string(R"(,{"type":"keyDown","key":")") + step.text + R"(","text":")" + step.text +
                    R"("},{"type":"keyUp","key":")" + step.text + R"("})";
            break;
        case Step::Key: {
            const std::string common = std::string(R"("key":")") + step.dom_key + R"(","code":")" +
                                       step.dom_key + R"(","windowsVirtualKeyCode":)" +
                                       std::to_string(step.virtual_key) + R"(,"modifiers":)" + modifiers;
            json += R"(,{"type":"rawKeyDown",)" + common + R"(},{"type":"keyUp",)" + common + "}";
            break;
        }
        default: {
            static constexpr const char* types[] = {"", "", "mousePressed", "mouseMoved", "mouseReleased"};
            const float x = field_text_left + step.characters * advance;
            json += std::string(R"(,{"mouse":{"type":")") + types[step.kind] + R"(","x":)" +
                    std::to_string(x) + R"(,"y":)" + std::to_string(field_middle) +
                    R"(,"button":"left","buttons":)" + (step.kind == Step::Release ? "0" : "1") +
                    R"(,"clickCount":1,"modifiers":)" + modifiers + "}}";
        }
        }
        if (step.kind == Step::Release && std::exchange(dragged, false))
            json += R"js(,{"eval":"if (log[log.length - 1] === 'click') log.pop()"})js";
        dragged |= step.kind == Step::Move;
        if (step.kind != Step::Press && step.kind != Step::Move)
            json += R"js(,{"eval":"snap()"})js";
    }
    return json + "]";
}

std::string browser_page() {
    return std::string(R"(<!DOCTYPE html><html><head><style>body { margin: 0; } input { outline: none; )") +
           field_style + R"(}</style></head><body><input id="f" type="text"><script>
const log = [];
const f = document.getElementById('f');
const names = {keydown: 'keydown', keyup: 'keyup', textInput: 'textinput', input: 'change', mousedown: 'mousedown',
               mouseup: 'mouseup', click: 'click', focus: 'focus'};
for (const type in names)
  f.addEventListener(type, () => log.push(names[type] + (type === 'input' ? '=' + f.value : '')));
function snap() {
  const s = f.selectionStart, e = f.selectionEnd, v = f.value;
  const caret = f.selectionDirection === 'backward' ? s : e, anchor = caret === s ? e : s;
  let marked;
  if (anchor === caret) marked = v.slice(0, caret) + '|' + v.slice(caret);
  else if (anchor < caret) marked = v.slice(0, anchor) + '^' + v.slice(anchor, caret) + '|' + v.slice(caret);
  else marked = v.slice(0, caret) + '|' + v.slice(caret, anchor) + '^' + v.slice(anchor);
  log.push('[' + marked + ']');
}
function report() { return log.join(';'); }
</script></body></html>)";
}

// The engine's side: the same field, steps and log. Gives the log and the advance of one character.
std::string engine_log(const std::vector<Step>& steps, const char* start_value, float& advance) {
    TestContext test;
    test.context.load_font_face("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    Document& document = test.load(std::string("<rml><head><style>input { ") + field_style +
                                   " }</style></head><body><input id=\"f\" type=\"text\"/></body></rml>");
    FontEngine& fonts = test.context.fonts();
    advance =
        FontEngine::width(fonts.shape(fonts.find_face("DejaVu Sans Mono", 400, false), 20.0f, "m", 0.0f));
    auto& field = *dynamic_cast<ElementFormControlInput*>(document.get_element_by_id("f"));
    field.set_attribute("value", start_value);
    std::vector<std::string> log;
    struct Logger : EventListener {
        std::vector<std::string>* log;
        void process_event(Event& event) override {
            std::string entry(event.type());
            if (event.id() == EventId::Change)
                entry += "=" + event.parameter_string("value");
            log->push_back(entry);
        }
    } logger;
    logger.log = &log;
    for (EventId id : {EventId::KeyDown, EventId::KeyUp, EventId::TextInput, EventId::Change,
                       EventId::MouseDown, EventId::MouseUp, EventId::Click, EventId::Focus})
        field.add_event_listener(id, &logger);
    Context& context = test.context;
    int pointer_x = -1;
    for (const Step& step : steps) {
        const int modifiers = step.shift ? ModifierShift : 0;
        switch (step.kind) {
        case Step::Text:
        case Step::Key:
            context.process_key_down(step.key, modifiers);
            if (step.text != nullptr)
                context.process_text_input(step.text);
            context.process_key_up(step.key, modifiers);
            break;
        default:
            // Moves only where the pointer moves: a move of the pressed button starts a drag.
            if (const int x = int(std::lround(field_text_left + step.characters * advance)); x != pointer_x)
                context.process_mouse_move(pointer_x = x, int(field_middle), modifiers);
            if (step.kind == Step::Press)
                context.process_mouse_button_down(0, modifiers);
            else if (step.kind == Step::Release)
                context.process_mouse_button_up(0, modifiers);
        }
        if (step.kind != Step::Press && step.kind != Step::Move)
            log.push_back("[" + marked_selection(field) + "]");
    }
    std::string joined;
    for (size_t i = 0; i < log.size(); ++i)
        joined += (i ? ";" : "") + log[i];
    return joined;
}

// Runs the steps in both and compares the logs, entry by entry.
void expect_agreement(const std::vector<Step>& steps, const char* start_value) {
    if (!chromium_available())
        GTEST_SKIP() << "no Chromium";
    float advance = 0.0f;
    const std::string engine = engine_log(steps, start_value, advance);
    const std::optional<std::string> browser =
        run_chromium_keys(browser_page(), browser_steps(steps, start_value, advance));
    ASSERT_TRUE(browser.has_value()) << "Chromium gave no log";
    auto entries = [](const std::string& joined) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = joined.find(';', start)) != std::string::npos; start = end + 1)
            out.push_back(joined.substr(start, end - start));
        out.push_back(joined.substr(start));
        return out;
    };
    EXPECT_EQ(entries(engine), entries(*browser));
}

TEST(TextFieldOracle, EditingAgreesWithChromium) {
    using K = KeyIdentifier;
    std::vector<Step> steps = click(0.0f); // focus, caret at the start of the empty field
    for (const Step& step : {
             typed("a"),          typed("é"),          typed("中"),   typed("😀"),         typed("b"),
             key(K::Left),        key(K::Left),        key(K::Back),  key(K::Delete),     key(K::Home),
             key(K::Right, true), key(K::Right, true), typed("x"),    key(K::End),        key(K::Left, true),
             key(K::Left, true),  key(K::Left),        key(K::Right), key(K::Home, true), key(K::Back),
             key(K::Back),        key(K::End, true),   key(K::Right), key(K::Delete),     key(K::Left, true),
             key(K::Right, true), typed("ü"),
         })
        steps.push_back(step);
    expect_agreement(steps, "");
}

TEST(TextFieldOracle, PointerPlacesAndSelectsAsChromiumDoes) {
    std::vector<Step> steps;
    auto add = [&](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
    add(click(2.3f));       // the nearer boundary: 2
    add(click(5.7f, true)); // Shift extends from the caret
    add({pointer(Step::Press, 1.2f), pointer(Step::Move, 3.6f), pointer(Step::Move, 6.3f),
         pointer(Step::Release, 6.3f)});
    add({pointer(Step::Press, 6.6f), pointer(Step::Move, 0.2f), pointer(Step::Release, 0.2f)}); // backwards
    add(click(20.0f)); // beyond the text: its end
    add(click(-0.4f)); // in the padding before it: its start
    add({typed("z")});
    expect_agreement(steps, "abcdefgh");
}

} // namespace
} // namespace uidoc::testing
