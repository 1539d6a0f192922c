// The debug overlay: shown and hidden through the context, the outlines of every element, the
// hovered element's areas and the panel describing it.
#include "test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::RecordingRenderInterface;
using testing::TestContext;

constexpr std::string_view page = R"(<rml><head><style>
body { display: block; width: 800px; height: 600px; }
div { display: block; }
#outer { width: 300px; height: 200px; margin-left: 20px; }
#inner { width: 100px; height: 50px; margin: 10px; border: 2px solid #f00; padding: 5px;
         background-color: #336699; }
.gone { display: none; width: 40px; height: 40px; }
</style></head><body><div id="outer"><div id="inner" class="a b"/><div class="gone"/></div></body></rml>)";

// What one render draws, and whether its untextured geometry has a quad over exactly that rectangle.
struct Frame {
    std::vector<RecordingRenderInterface::Draw> draws;

    static Frame render(TestContext& test) {
        test.render.draws.clear();
        test.context.render();
        return {test.render.draws};
    }
    bool has_quad(float left, float top, float right, float bottom, Colour colour) const {
        for (const auto& draw : draws) {
            if (draw.texture != 0)
                continue;
            for (size_t i = 0; i + 6 <= draw.indices.size(); i += 6) {
                const Vertex& a = draw.vertices[size_t(draw.indices[i])];
                const Vertex& c = draw.vertices[size_t(draw.indices[i + 2])];
                if (a.position.x + draw.translation.x == left && a.position.y + draw.translation.y == top &&
                    c.position.x + draw.translation.x == right &&
                    c.position.y + draw.translation.y == bottom && a.colour == colour)
                    return true;
            }
        }
        return false;
    }
};

constexpr Colour outline{255, 0, 255, 150};

TEST(DebugOverlay, HiddenUntilShownAndDrawnAboveTheDocuments) {
    TestContext test;
    test.load(page);
    EXPECT_FALSE(test.context.debug_overlay_visible());
    const size_t plain = Frame::render(test).draws.size();
    test.context.set_debug_overlay_visible(true);
    const Frame shown = Frame::render(test);
    ASSERT_GT(shown.draws.size(), plain);
    // The overlay comes last, unclipped.
    EXPECT_FALSE(shown.draws.back().scissor);
    test.context.set_debug_overlay_visible(false);
    EXPECT_EQ(Frame::render(test).draws.size(), plain);
}

TEST(DebugOverlay, OutlinesEveryDisplayedElement) {
    TestContext test;
    test.load(page);
    test.context.set_debug_overlay_visible(true);
    const Frame frame = Frame::render(test);
    // Each outline is a one-pixel band inside the border box: its top edge is one quad.
    struct Case {
        const char* what;
        float left, top, right;
    };
    const Case cases[] = {{"body", 0, 0, 800}, {"#outer", 20, 0, 320}, {"#inner", 30, 10, 144}};
    for (const Case& c : cases)
        EXPECT_TRUE(frame.has_quad(c.left, c.top, c.right, c.top + 1, outline)) << c.what;
    // Nothing for the undisplayed box, which has no border box of its own.
    EXPECT_FALSE(frame.has_quad(20, 74, 60, 75, outline));
}

TEST(DebugOverlay, HoveredElementAreasAndPanel) {
    TestContext test;
    test.load(page);
    test.context.set_debug_overlay_visible(true);
    EXPECT_TRUE(test.context.debug_overlay_text().empty()); // nothing hovered yet
    const size_t without_hover = Frame::render(test).draws.size();

    test.context.process_mouse_move(60, 30, 0);
    const Frame frame = Frame::render(test);
    // #inner: border box 30,10 to 144,84; border 2, padding 5, margin 10.
    EXPECT_TRUE(frame.has_quad(37, 17, 137, 67, {111, 168, 220, 110})) << "content";
    EXPECT_TRUE(frame.has_quad(32, 12, 142, 17, {147, 196, 125, 110})) << "padding, top band";
    EXPECT_TRUE(frame.has_quad(30, 10, 144, 12, {255, 229, 153, 130})) << "border, top band";
    EXPECT_TRUE(frame.has_quad(20, 0, 154, 10, {246, 178, 107, 110})) << "margin, top band";
    // The panel's text is drawn from the glyph atlas.
    ASSERT_GT(frame.draws.size(), without_hover);
    EXPECT_NE(frame.draws.back().texture, 0u);

    const std::vector<std::string> lines = test.context.debug_overlay_text();
    auto has = [&](std::string_view line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "div#inner.a.b");
    for (const char* line : {"box: 30, 10  114 x 64", "margin: 10 10 10 10", "border: 2 2 2 2",
                             "padding: 5 5 5 5", "width: 100px", "height: 50px", "border-top-width: 2px",
                             "display: block", "background-color: rgba(51, 102, 153, 1)"})
        EXPECT_TRUE(has(line)) << line;
    // Values left at their initial ones are not listed.
    for (const char* absent : {"opacity: 1", "position: static", "visibility: visible"})
        EXPECT_FALSE(has(absent)) << absent;

    // The panel follows the pointer.
    test.context.process_mouse_move(310, 150, 0);
    EXPECT_EQ(test.context.debug_overlay_text().front(), "div#outer");
}

} // namespace
} // namespace uidoc
