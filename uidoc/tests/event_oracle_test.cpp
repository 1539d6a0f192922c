// Event order against headless Chromium: the same tree, the same listeners (capture and bubble on
// every element, the bubble one added first), the same scripted events and stops; the logged
// sequences of type, phase, current element and target agree.
//
// Where the engine's documented behaviour differs from a browser's the comparison leaves it out:
// - focus and blur bubble in the engine and not in a browser: their bubble-phase entries are dropped
//   from the engine's log;
// - the engine focuses any element whose focus property allows it; the page gives every element a
//   tabindex so that the browser does too.
#include "chromium.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc::testing {
namespace {

constexpr const char* body = R"(<div id="a"><div id="b"><div id="c"></div><div id="d"></div></div></div>)";
constexpr const char* ids[] = {"a", "b", "c", "d"};

// A step: an event sent to an element (or a focus move to it), and the listener that stops it
// ("" for none), named "<id>-<capture|bubble>".
struct Step {
    const char* action; // an event type, or "focus" for a focus move
    const char* target;
    const char* stopper;
    bool immediate;
};

constexpr Step steps[] = {
    {"click", "c", "", false},
    {"mousedown", "d", "b-capture", false},
    {"mouseup", "c", "c-capture", false},
    {"change", "c", "c-capture", true},
    {"keydown", "b", "a-bubble", false},
    {"focus", "c", "", false},
    {"focus", "d", "", false},
    {"dragstart", "d", "b-bubble", true},
};

const char* phase_name(EventPhase phase) {
    static constexpr const char* names[] = {"none", "capture", "target", "bubble"};
    return names[int(phase)];
}

std::string chromium_page() {
    std::string script = "const log = []; const steps = [";
    for (const Step& step : steps) {
        script += std::string("['") + step.action + "','" + step.target + "','" + step.stopper + "'," +
                  (step.immediate ? "true" : "false") + "],";
    }
    script += R"(];
const phases = ['none', 'capture', 'target', 'bubble'];
let stopper = '', immediate = false;
const types = ['click', 'mousedown', 'mouseup', 'change', 'keydown', 'focus', 'blur', 'dragstart'];
for (const e of document.querySelectorAll('div')) {
  e.tabIndex = 0;
  for (const type of types) {
    for (const capture of [false, true]) {
      const tag = e.id + (capture ? '-capture' : '-bubble');
      e.addEventListener(type, (ev) => {
        log.push(ev.type + ' ' + phases[ev.eventPhase] + ' ' + e.id + ' ' + ev.target.id);
        if (tag === stopper) immediate ? ev.stopImmediatePropagation() : ev.stopPropagation();
      }, capture);
    }
  }
}
let ran = false;
function run() {
  if (ran) return;
  ran = true;
  for (const [action, target, stop, imm] of steps) {
    stopper = stop; immediate = imm;
    const element = document.getElementById(target);
    if (action === 'focus') element.focus();
    else element.dispatchEvent(new Event(action, {bubbles: true}));
  }
  const p = document.createElement('pre'); p.textContent = '@' + '@[' + log.join(';') + ']@' + '@';
  document.documentElement.appendChild(p);
}
// focus() only moves focus in a page that has it, which a busy browser gives a little after load.
if (document.hasFocus()) run();
else { window.addEventListener('focus', run); setTimeout(run, 3000); })";
    return std::string("<!DOCTYPE html><html><body>") + body + "<script>" + script +
           "</script></body></html>";
}

class StepListener : public EventListener {
public:
    StepListener(std::vector<std::string>& log, std::string tag, const Step*& step)
        : log_(log), tag_(std::move(tag)), step_(step) {}
    void process_event(Event& event) override {
        const bool focus_kind = event.id() == EventId::Focus || event.id() == EventId::Blur;
        if (!(focus_kind && event.phase() == EventPhase::Bubble))
            log_.push_back(std::string(event.type()) + " " + phase_name(event.phase()) + " " +
                           event.current_element()->id() + " " + event.target()->id());
        if (tag_ == step_->stopper)
            step_->immediate ? event.stop_immediate_propagation() : event.stop_propagation();
    }

private:
    std::vector<std::string>& log_;
    std::string tag_;
    const Step*& step_;
};

std::string engine_log() {
    TestContext test;
    Document& document =
        test.load(std::string("<rml><head><style>div { display: block; }</style></head><body>") + body +
                  "</body></rml>");
    std::vector<std::string> log;
    const Step* current = &steps[0];
    std::vector<std::unique_ptr<StepListener>> listeners;
    for (const char* id : ids) {
        Element* element = document.get_element_by_id(id);
        for (size_t kind = 0; kind < event_kind_count; ++kind) {
            for (const bool capture : {false, true}) {
                listeners.push_back(std::make_unique<StepListener>(
                    log, std::string(id) + (capture ? "-capture" : "-bubble"), current));
                element->add_event_listener(EventId(kind), listeners.back().get(), capture);
            }
        }
    }
    for (const Step& step : steps) {
        current = &step;
        Element* target = document.get_element_by_id(step.target);
        EventId id;
        if (std::string_view(step.action) == "focus")
            target->focus();
        else if (event_id_from_name(step.action, id))
            target->dispatch_event(id);
    }
    std::string joined = "[";
    for (size_t i = 0; i < log.size(); ++i)
        joined += (i ? ";" : "") + log[i];
    return joined + "]";
}

TEST(EventOracle, OrderAgreesWithChromium) {
    if (!chromium_available())
        GTEST_SKIP() << "no Chromium";
    const std::optional<std::string> browser = run_chromium(chromium_page());
    ASSERT_TRUE(browser.has_value()) << "Chromium wrote no log";
    EXPECT_EQ(engine_log(), *browser);
}

} // namespace
} // namespace uidoc::testing
