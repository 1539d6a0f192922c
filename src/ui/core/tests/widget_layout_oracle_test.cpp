// The widgets' boxes against headless Chromium's: the panel of widgets built in code, laid out
// at dp ratio 1, and the same boxes written by hand as HTML from the widgets' looks (lengths in dp
// are pixels there). Border boxes agree within 0.5 px; boxes whose size comes from text agree in
// their number of lines and within 1 px of width, since both shape the same font files with
// HarfBuzz and differ only in how they round glyph advances.
#include "chromium.hpp"
#include "support/chromium_page.hpp"
#include "support/widget_fixture.hpp"
#include "support/widget_panel.hpp"
#include "test_support.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;

// The number is 0 for a box of fixed size, else the line height of a box sized by its text.
using Box = uidoc::testing::PageBox;

// Elements whose size comes from their text carry data-line, their line height. The engine collapses
// no margin of a first or last child through its parent: the slider's bar is a flow root here, so
// that the handle's negative margin stays its own in Chromium as well. The engine sizes a text field
// by its text, where Chromium's input is twenty characters wide: a div stands for it.
const char* const panel_html = R"html(
<div style="padding:23px; border:1.1px solid; border-radius:12px; font-size:28px; letter-spacing:3.08px;
            line-height:28px; font-weight:700" data-line="28">Apply</div>
<div style="font-size:18px; letter-spacing:2.52px; line-height:18px; font-weight:400" data-line="18">Annotation</div>
<div style="font-size:20px; line-height:20px; font-weight:400" data-line="20">Small label</div>
<div style="font-size:28px; letter-spacing:3.08px; line-height:28px; font-weight:700" data-line="28">Normal label</div>
<div style="font-size:36px; letter-spacing:2.52px; line-height:36px; font-weight:700; width:300px" data-line="36">A large label over lines</div>
<div style="min-width:60px; border-bottom:1px solid; padding-bottom:6px; white-space:pre" data-line="19">typed text</div>
<div style="display:flex; flex-direction:row; justify-content:flex-start; gap:24px; align-items:flex-start" data-line="20">
  <div class="option" data-line="20">Low</div>
  <div class="option" data-line="20">Medium</div>
  <div class="option" data-line="20">High</div>
</div>
<div style="display:flex; flex-direction:row; text-align:left; min-width:120px; width:480px">
  <div style="font-size:20px; line-height:20px; margin-right:20px; min-width:60px; max-width:60px">25.0</div>
  <div style="flex:1 0 auto">
    <div style="width:100%; height:2px; margin-top:8px; display:flow-root">
      <div style="position:relative; left:25%; width:16px; height:16px; margin-top:-7px; margin-right:-8px;
                  margin-left:-8px; border-radius:8px"></div>
    </div>
  </div>
</div>
<div style="width:162px; height:72px; border-radius:36px; border:2px solid">
  <div style="position:relative; top:2px; left:4px; width:80px; height:64px; border-radius:32px"></div>
</div>
<div style="display:flex; flex-direction:column; justify-content:center; width:300px; height:100px">
  <div style="flex:1 1 100%; width:100%; height:100%; max-height:100%; overflow-y:auto">
    <div style="height:40px"></div>
  </div>
</div>
)html";

std::string chromium_page() {
    return chromium_page_head() +
           "#root { display: flex; flex-direction: column; align-items: flex-start; width: 1920px;"
           " height: 1080px; font-family: \"DejaVu Sans\"; font-size: 16px; }\n"
           "#root * { box-sizing: border-box; }\n"
           ".option { font-size: 20px; letter-spacing: 2.8px; line-height: 20px; font-weight: 400;"
           " border-bottom: 1px solid; padding-bottom: 8px; text-transform: uppercase; }\n"
           "</style></head><body><div id=\"root\">" +
           panel_html + "</div>" + uidoc::testing::box_report_script("#root *", "data-line", 0) +
           "</body></html>";
}

void collect(const uidoc::Element& element, std::vector<std::pair<const uidoc::Element*, Box>>& out) {
    for (size_t i = 0; i < element.child_count(); ++i) {
        const uidoc::Element& child = *element.child(i);
        if (child.is_text())
            continue;
        out.push_back(
            {&child,
             {child.absolute_left(), child.absolute_top(), child.box().width, child.box().height, 0}});
        collect(child, out);
    }
}

using WidgetLayoutOracle = WidgetFixture;

TEST_F(WidgetLayoutOracle, WidgetBoxesAgreeWithChromium) {
    if (!uidoc::testing::chromium_available())
        GTEST_SKIP() << "chromium is not installed";
    const auto output = uidoc::testing::run_chromium(chromium_page());
    ASSERT_TRUE(output) << "no result from chromium";
    std::vector<Box> reference = uidoc::testing::parse_box_report(*output);
    ASSERT_FALSE(reference.empty());
    reference.erase(reference.begin()); // the viewport
    {
        std::lock_guard lock(ui_mutex());
        ui.engine().load_font_face(uidoc::testing::test_font_bold);
    }
    build_widget_panel(id, root());
    frame();
    frame(); // texts set in the first
    std::vector<std::pair<const uidoc::Element*, Box>> engine;
    collect(*root()->get_rml_element(), engine);
    ASSERT_EQ(engine.size(), reference.size());
    for (size_t i = 0; i < engine.size(); ++i) {
        const Box& ours = engine[i].second;
        const Box& theirs = reference[i];
        const std::string where =
            engine[i].first->tag() + " " + engine[i].first->id() + " #" + std::to_string(i);
        // Text moves what follows it by its rounding, and makes its own width differ by it.
        const float place = theirs.number == 0.0f ? 0.5f : 1.0f;
        const bool agree = std::abs(ours.x - theirs.x) <= place && std::abs(ours.y - theirs.y) <= place &&
                           std::abs(ours.width - theirs.width) <= place &&
                           std::abs(ours.height - theirs.height) <= 0.5f;
        EXPECT_TRUE(agree) << where << ": engine (" << ours.x << ", " << ours.y << ", " << ours.width << " x "
                           << ours.height << "), chromium (" << theirs.x << ", " << theirs.y << ", "
                           << theirs.width << " x " << theirs.height << ")";
        if (theirs.number != 0.0f) {
            EXPECT_EQ(std::lround(ours.height / theirs.number), std::lround(theirs.height / theirs.number))
                << where << ": lines differ";
        }
    }
}

} // namespace
