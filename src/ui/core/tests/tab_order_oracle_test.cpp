// The focus walk's Tab order against headless Chromium's: the same tree of tab stops, stops nested
// in stops, containers that are no stops and a hidden stop; Tab and Shift+Tab from the first and
// the last stop.
#include "chromium.hpp"
#include "test_support.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/core/input_routing.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace uidoc::testing;

// id, depth below the body, whether it is a tab stop, whether it is hidden.
struct Node {
    const char* id;
    int depth;
    bool stop;
    bool hidden;
};
// Listed in document order; a node's parent is the nearest earlier node of smaller depth, so e
// lies in d, which lies in box. The visible stops are a, b, c, e, g, j and k, as f is hidden. In
// document order the walk from a should give b, c, e, g, j, k, and the one from k back j, g, e, c,
// b, a.
constexpr Node tree[] = {
    {"a", 0, true, false},  {"box", 0, false, false}, {"b", 1, true, false}, {"c", 2, true, false},
    {"d", 1, false, false}, {"e", 2, true, false},    {"f", 1, true, true},  {"g", 0, true, false},
    {"h", 0, false, false}, {"i", 1, false, false},   {"j", 2, true, false}, {"k", 0, true, false},
};
constexpr int steps = 6; // fewer than the stops: neither walk reaches the end of the page

// The tree as nested markup; `element` writes one opening tag.
template <typename Open>
std::string nested(Open open, const char* close) {
    std::string markup;
    // Depths of the elements still open, outermost first.
    std::vector<int> open_depths;
    for (const Node& node : tree) {
        // A node at the same depth or shallower ends the open ones: before g, at depth 0, the
        // stack is 0, 1 (box and f), so two closing tags are written.
        while (!open_depths.empty() && open_depths.back() >= node.depth) {
            markup += close;
            open_depths.pop_back();
        }
        markup += open(node);
        open_depths.push_back(node.depth);
    }
    // Closes what the last node left open, here k alone.
    for (size_t i = 0; i < open_depths.size(); ++i)
        markup += close;
    return markup;
}

// In the DevTools protocol 8 is the Shift bit of the modifiers. Each step presses and releases
// Tab, then logs the focused element, and ends with a comma that the caller has to deal with after
// the last one.
std::string tab_steps(bool shift) {
    const std::string common =
        std::string(R"("key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"modifiers":)") +
        (shift ? "8" : "0");
    std::string out;
    for (int i = 0; i < steps; ++i)
        out += R"({"type":"rawKeyDown",)" + common + R"(},{"type":"keyUp",)" + common +
               R"js(},{"eval":"snap()"},)js";
    return out;
}

TEST(TabOrderOracle, TheFocusWalkFollowsChromiumsTabOrder) {
    if (!chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    // The body opened here is closed by the script's string below, so the script runs after the
    // stops exist.
    std::string html = "<!DOCTYPE html><html><body>" + nested(
                                                           [](const Node& node) {
                                                               std::string tag =
                                                                   std::string("<div id=\"") + node.id + "\"";
                                                               if (node.stop)
                                                                   tag += " tabindex=\"0\"";
                                                               if (node.hidden)
                                                                   tag += " style=\"visibility: hidden\"";
                                                               return tag + ">x";
                                                           },
                                                           "</div>");
    // Both walks append to the one log; report() joins it with commas, the form in which the
    // engine's walk is written below.
    html += R"(<script>const log = [];
function snap() { log.push(document.activeElement.id); }
function report() { return log.join(','); }</script></body></html>)";
    // The first string opens the JSON array and the second carries it on. Setting the focus takes
    // no snapshot, so the starting stop is not logged and each walk adds six entries.
    const std::string forward = R"js([{"eval":"document.getElementById('a').focus()"},)js" + tab_steps(false);
    const std::string backward = R"js({"eval":"document.getElementById('k').focus()"},)js" + tab_steps(true);
    std::string all = forward + backward;
    // Turns the comma after the last step into the bracket that closes the array.
    all.back() = ']';
    const auto browser = run_chromium_keys(html, all);
    ASSERT_TRUE(browser) << "no result from chromium";

    TestContext test;
    // The same tree in the engine's markup, with tab-index: auto where the page has tabindex="0".
    uidoc::Document& document = test.load("<rml><body>" +
                                          nested(
                                              [](const Node& node) {
                                                  std::string tag = std::string("<div id=\"") + node.id +
                                                                    "\" style=\"display: block;";
                                                  if (node.stop)
                                                      tag += " tab-index: auto;";
                                                  if (node.hidden)
                                                      tag += " visibility: hidden;";
                                                  return tag + "\">x";
                                              },
                                              "</div>") +
                                          "</body></rml>");
    std::vector<std::string> walked;
    for (const auto& [start, forward_walk] : {std::pair{"a", true}, std::pair{"k", false}}) {
        uidoc::Element* at = document.get_element_by_id(start);
        for (int i = 0; i < steps; ++i) {
            // Each step goes on from the stop just found, as the browser's focus does.
            at = zorvekui::find_next_tab_element(at, forward_walk);
            // A walk that finds no stop is recorded as "none", which matches no id in the tree, so
            // the comparison fails with the place visible.
            walked.push_back(at != nullptr ? at->id() : "none");
        }
    }
    std::string engine;
    for (const std::string& id : walked)
        engine += (engine.empty() ? "" : ",") + id;
    EXPECT_EQ(engine, *browser);
}

} // namespace
