// Editing a text field against headless Chromium: the same keys, sent to the browser as trusted key
// events over its debugging pipe and to the engine through the context's input calls; after every
// key the value, caret and selection agree, and so does the sequence of events the field receives.
//
// The sequences are compared after mapping the browser's names to the engine's, where the two differ
// by design:
// - the engine sends change after every edit that changes the value, with the new "value", where a
//   browser sends input (its change comes only when the field is left): the browser's input is
//   logged as change, and its change is not listened for;
// - the browser's keypress and beforeinput have no counterpart and are not listened for; its
//   textInput is the engine's textinput.
#include "chromium.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc::testing {
namespace {

struct KeyStep {
    const char* text;    // typed text, or null for a key
    KeyIdentifier key;   // the engine's key
    const char* dom_key; // the browser's key and code
    int virtual_key;     // the browser's key code
    bool shift;
};

KeyStep typed(const char* text) {
    const bool letter = text[0] >= 'a' && text[0] <= 'z' && text[1] == '\0';
    return {text, letter ? KeyIdentifier(int(KeyIdentifier::A) + text[0] - 'a') : KeyIdentifier::Unknown, "",
            0, false};
}
KeyStep key(KeyIdentifier k, bool shift = false) {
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
            return {nullptr, k, named.name, named.code, shift};
    }
    ADD_FAILURE() << "no browser name for key " << int(k);
    return {};
}

const std::vector<KeyStep>& script() {
    using K = KeyIdentifier;
    static const std::vector<KeyStep> steps = {
        typed("a"),          typed("é"),          typed("中"),   typed("😀"),         typed("b"),
        key(K::Left),        key(K::Left),        key(K::Back),  key(K::Delete),     key(K::Home),
        key(K::Right, true), key(K::Right, true), typed("x"),    key(K::End),        key(K::Left, true),
        key(K::Left, true),  key(K::Left),        key(K::Right), key(K::Home, true), key(K::Back),
        key(K::Back),        key(K::End, true),   key(K::Right), key(K::Delete),     key(K::Left, true),
        key(K::Right, true), typed("ü"),
    };
    return steps;
}

std::string browser_steps() {
    std::string json = R"js([{"eval":"f.focus(); log.length = 0"})js";
    for (const KeyStep& step : script()) {
        if (step.text != nullptr) {
            json += std::string(R"(,{"type":"keyDown","key":")") + step.text + R"(","text":")" + step.text +
                    R"("},{"type":"keyUp","key":")" + step.text + R"("})";
        } else {
            const std::string common = std::string(R"("key":")") + step.dom_key + R"(","code":")" +
                                       step.dom_key + R"(","windowsVirtualKeyCode":)" +
                                       std::to_string(step.virtual_key) + R"(,"modifiers":)" +
                                       (step.shift ? "8" : "0");
            json += R"(,{"type":"rawKeyDown",)" + common + R"(},{"type":"keyUp",)" + common + "}";
        }
        json += R"js(,{"eval":"snap()"})js";
    }
    return json + "]";
}

constexpr const char* page = R"(<!DOCTYPE html><html><body><input id="f" type="text"><script>
const log = [];
const f = document.getElementById('f');
const names = {keydown: 'keydown', keyup: 'keyup', textInput: 'textinput', input: 'change'};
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

std::string engine_log() {
    TestContext test;
    Document& document = test.load("<rml><body><input id=\"f\" type=\"text\"/></body></rml>");
    auto& field = *dynamic_cast<ElementFormControlInput*>(document.get_element_by_id("f"));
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
    for (EventId id : {EventId::KeyDown, EventId::KeyUp, EventId::TextInput, EventId::Change})
        field.add_event_listener(id, &logger);
    field.focus();
    Context& context = test.context;
    for (const KeyStep& step : script()) {
        const int modifiers = step.shift ? ModifierShift : 0;
        context.process_key_down(step.key, modifiers);
        if (step.text != nullptr)
            context.process_text_input(step.text);
        context.process_key_up(step.key, modifiers);
        log.push_back("[" + marked_selection(field) + "]");
    }
    std::string joined;
    for (size_t i = 0; i < log.size(); ++i)
        joined += (i ? ";" : "") + log[i];
    return joined;
}

TEST(TextFieldOracle, EditingAgreesWithChromium) {
    if (!chromium_available())
        GTEST_SKIP() << "no Chromium";
    const std::optional<std::string> browser = run_chromium_keys(page, browser_steps());
    ASSERT_TRUE(browser.has_value()) << "Chromium gave no log";
    // Split for a readable difference.
    auto entries = [](const std::string& joined) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = joined.find(';', start)) != std::string::npos; start = end + 1)
            out.push_back(joined.substr(start, end - start));
        out.push_back(joined.substr(start));
        return out;
    };
    EXPECT_EQ(entries(engine_log()), entries(*browser));
}

} // namespace
} // namespace uidoc::testing
