// Interaction against headless Chromium: which moves of the focus show the focus mark
// (:focus-visible), and which scroller the wheel moves along which axis. The same page and the same
// trusted input go to both; the reports agree.
#include "chromium.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc::testing {
namespace {

// Each test plays one table of steps twice: first as a JSON list of input events for a page in
// Chromium, then as direct calls on an engine context. Both sides note the state after each step,
// the page in snap() and the test in a string, and join the entries with ';', so the final check
// is one string comparison. The two formats must therefore change together. The tables of boxes
// and scrollers feed both the markup and the pointer positions, which keeps clicks and wheel turns
// on their targets. Without Chromium the tests skip; a run without a result fails.
struct Box {
    const char* id;
    float top;
};
constexpr Box focus_boxes[] = {{"a", 0}, {"b", 40}, {"c", 80}};

// A step: a click in the middle of a box, or Tab (with Shift when `shift`).
struct FocusStep {
    const char* click; // null for Tab
    bool shift;
};
// The focus goes a, b, c, b, c, b, b. It never tabs past c or back before a, so it stays on the
// three boxes, and the last click lands on a box that Tab has already focused.
constexpr FocusStep focus_steps[] = {{"a", false}, {nullptr, false}, {nullptr, false}, {nullptr, true},
                                     {"c", false}, {nullptr, true},  {"b", false}};

// The boxes are 30px high, so b at 40 gives 55. The id must be one from focus_boxes: another would
// give 0, the top edge of a.
float box_middle(const char* id) {
    for (const Box& box : focus_boxes) {
        if (std::string_view(box.id) == id)
            return box.top + 15.0f;
    }
    return 0.0f;
}

TEST(InteractionOracle, TheFocusMarkFollowsKeyboardMovesOnly) {
    if (!chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    std::string html = R"(<!DOCTYPE html><html><head><style>body { margin: 0; }
div { position: absolute; left: 0; width: 100px; height: 30px; outline: none; }</style></head><body>)";
    for (const Box& box : focus_boxes)
        html += std::string(R"(<div tabindex="0" id=")") + box.id + R"(" style="top: )" +
                std::to_string(int(box.top)) + R"(px"></div>)";
    // An entry reads like "b:1": the id of the focused element, then 1 if it matches
    // :focus-visible. The boxes set outline to none, so the state is read from the selector and
    // not from what is drawn.
    html += R"(<script>const log = [];
function snap() { const e = document.activeElement; log.push(e.id + ':' + (e.matches(':focus-visible') ? 1 : 0)); }
function report() { return log.join(';'); }</script></body></html>)";
    std::string steps = "[";
    for (const FocusStep& step : focus_steps) {
        if (step.click != nullptr) {
            const std::string at = R"("x":50,"y":)" + std::to_string(int(box_middle(step.click)));
            steps += R"({"mouse":{"type":"mouseMoved",)" + at + R"(}},{"mouse":{"type":"mousePressed",)" +
                     at +
                     R"(,"button":"left","buttons":1,"clickCount":1}},{"mouse":{"type":"mouseReleased",)" +
                     at + R"(,"button":"left","buttons":0,"clickCount":1}},)";
        } else {
            const std::string common =
                std::string(R"("key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"modifiers":)") +
                (step.shift ? "8" : "0");
            steps += R"({"type":"rawKeyDown",)" + common + R"(},{"type":"keyUp",)" + common + "},";
        }
        // The raw string needs its own delimiter, since the text holds a parenthesis followed by a
        // quote, which would end a plain one.
        steps += R"js({"eval":"snap()"},)js";
    }
    // Each step leaves a comma at the end; the last one becomes the closing bracket. With an empty
    // table this would overwrite the opening bracket instead.
    steps.back() = ']';
    const auto browser = run_chromium_keys(html, steps);
    ASSERT_TRUE(browser) << "no result from chromium";

    TestContext test;
    // The engine takes the tab order from the tab-index property, where the page uses the tabindex
    // attribute. Positions and sizes must equal those of the page, because both get the same click
    // points.
    std::string markup = R"(<rml><head><style>div { display: block; position: absolute; left: 0px;
        width: 100px; height: 30px; tab-index: auto; }</style></head><body>)";
    for (const Box& box : focus_boxes)
        markup += std::string(R"(<div id=")") + box.id + R"(" style="top: )" + std::to_string(int(box.top)) +
                  R"(px"/>)";
    Document& document = test.load(markup + "</body></rml>");
    std::string engine;
    for (const FocusStep& step : focus_steps) {
        if (step.click != nullptr) {
            // The button calls carry no position, so the move has to come first to put the pointer
            // over the box.
            test.context.process_mouse_move(50, int(box_middle(step.click)), 0);
            test.context.process_mouse_button_down(0, 0);
            test.context.process_mouse_button_up(0, 0);
        } else {
            test.context.process_key_down(KeyIdentifier::Tab, step.shift ? ModifierShift : 0);
        }
        const Element* focus = test.context.focus_element();
        engine += (engine.empty() ? "" : ";") + focus->id() + ":" +
                  (focus->has_pseudo_class(PseudoClass::FocusVisible) ? "1" : "0");
    }
    EXPECT_EQ(engine, *browser);
    (void)document;
}

struct Scroller {
    const char* id;
    const char* overflow; // the browser's and the engine's overflow declarations
    float top;
};
// The scrollers are 50px high and start 60px apart, so they do not overlap and a pointer in the
// middle of one is over that one alone.
constexpr Scroller scrollers[] = {{"h", "overflow-x: auto; overflow-y: hidden", 0},
                                  {"v", "overflow-x: hidden; overflow-y: auto", 60},
                                  {"both", "overflow: auto", 120}};
struct WheelStep {
    const char* over;
    int x, y; // the wheel's deltas, in the direction of the scroll
};
// The one-axis scrollers get the wheel along their hidden axis first, while they are still at 0,
// and then along the axis that scrolls. The last step turns h back the way it came.
constexpr WheelStep wheel_steps[] = {{"h", 0, 1},    {"h", 1, 0},    {"v", 1, 0}, {"v", 0, 1},
                                     {"both", 1, 0}, {"both", 0, 1}, {"h", -1, 0}};

TEST(InteractionOracle, TheWheelScrollsAlongItsOwnAxes) {
    if (!chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    std::string html = R"(<!DOCTYPE html><html><head><style>body { margin: 0; }
.s { position: absolute; left: 0; width: 200px; height: 50px; } .s > div { width: 1000px; height: 1000px; }
</style></head><body>)";
    std::string markup =
        R"(<rml><head><style>.s { display: block; position: absolute; left: 0px; width: 200px;
        height: 50px; } .s > div { display: block; width: 1000px; height: 1000px; }</style></head><body>)";
    for (const Scroller& s : scrollers) {
        // One string serves both sides, so the inline styles cannot drift apart; only the style
        // sheets in the two heads are written twice.
        const std::string element = std::string(R"(<div class="s" id=")") + s.id + R"(" style=")" +
                                    s.overflow + "; top: " + std::to_string(int(s.top)) +
                                    R"(px"><div></div></div>)";
        html += element;
        markup += element;
    }
    // Only the signs of the offsets are logged, because the two sides scroll by different
    // distances: 120px per step here, one wheel unit in the engine. All three scrollers are logged
    // each time, so a step that moves the wrong one shows too.
    html += R"(<script>const log = [];
function snap() { log.push(['h', 'v', 'both'].map((id) => { const e = document.getElementById(id);
  return id + '=' + Math.sign(e.scrollLeft) + ',' + Math.sign(e.scrollTop); }).join(' ')); }
function report() { return log.join(';'); }</script></body></html>)";
    std::string steps = "[";
    for (const WheelStep& step : wheel_steps) {
        // The pointer goes to the middle of the scroller: for "both" at 120 that is y 145, and x
        // 100 is half of the 200px width.
        float top = 0;
        for (const Scroller& s : scrollers)
            top = std::string_view(s.id) == step.over ? s.top : top;
        // Each step scrolls by a whole line or more, and the page has time to apply it.
        steps +=
            R"({"mouse":{"type":"mouseWheel","x":100,"y":)" + std::to_string(int(top) + 25) +
            R"(,"deltaX":)" + std::to_string(step.x * 120) + R"(,"deltaY":)" + std::to_string(step.y * 120) +
            R"js(}},{"eval":"new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))","await":true},)js"
            R"js({"eval":"snap()"},)js";
    }
    steps.back() = ']';
    const auto browser = run_chromium_keys(html, steps);
    ASSERT_TRUE(browser) << "no result from chromium";

    TestContext test;
    Document& document = test.load(markup + "</body></rml>");
    std::string engine;
    for (const WheelStep& step : wheel_steps) {
        float top = 0;
        for (const Scroller& s : scrollers)
            top = std::string_view(s.id) == step.over ? s.top : top;
        test.context.process_mouse_move(100, int(top) + 25, 0);
        test.context.process_mouse_wheel(Vector2{float(step.x), float(step.y)}, 0);
        std::string line;
        // This builds the same line as snap(), in the order of the table: after a first scroll of
        // h to the right it reads "h=1,0 v=0,0 both=0,0".
        for (const Scroller& s : scrollers) {
            const Element* e = document.get_element_by_id(s.id);
            auto sign = [](float v) { return v > 0 ? "1" : v < 0 ? "-1" : "0"; };
            line += std::string(line.empty() ? "" : " ") + s.id + "=" + sign(e->scroll_left()) + "," +
                    sign(e->scroll_top());
        }
        engine += (engine.empty() ? "" : ";") + line;
    }
    EXPECT_EQ(engine, *browser);
}

} // namespace
} // namespace uidoc::testing
