/*
 * Paints small documents into a recording render interface and checks the draw calls: their order,
 * vertices, colours, translations, scissor regions and textures. Each test has its own context, so
 * counters of textures generated and released start fresh. Tests that look at draws first clear
 * the list, which makes an index such as draws[0] refer to the latest paint. The later tests
 * follow texture lifetime over several frames, for the glyph atlas as well as for images shared
 * between documents.
 */
#include "test_support.hpp"
#include "uidoc/font_engine.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

using Draw = testing::RecordingRenderInterface::Draw;

TEST(Paint, BackgroundsBordersOpacityAndOrder) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        #outer { opacity: 0.5; width: 100px; height: 50px; background-color: #ff000080; }
        #inner { opacity: 0.5; width: 10.4px; height: 10px; margin-left: 0.3px; background-color: #00ff00;
                 border-left: 2px #0000ff; }
        #above { position: absolute; left: 0; top: 0; width: 5px; height: 5px; background-color: white; }
        #hidden { visibility: hidden; width: 5px; height: 5px; background-color: white; }
    </style></head><body><div id="above"></div><div id="outer"><div id="inner"></div></div><div id="hidden"></div></body></rml>)");
    test.render.draws.clear();
    document.render();
    ASSERT_EQ(test.render.draws.size(), 3u)
        << "outer, inner, then the positioned box; nothing for the hidden one";
    const Draw& outer = test.render.draws[0];
    // The colour's own alpha 0x80 is 128, and the opacity of 0.5 halves it to 64. Red stays 255,
    // so colours are not premultiplied.
    EXPECT_EQ(outer.vertices[0].colour, (Colour{255, 0, 0, 64}));
    const Draw& inner = test.render.draws[1];
    // Opacity multiplies down the tree: 255 * 0.5 * 0.5 = 63.75, which rounds to 64.
    EXPECT_EQ(inner.vertices[0].colour, (Colour{0, 255, 0, 64}));
    // The box starts at 0.3, yet its translation is whole: the fraction goes into the vertices.
    // Its right edge is 0.3 + 2 + 10.4 = 12.7.
    EXPECT_EQ(inner.translation, (Vector2{0, 0}));
    // Edges snap to pixels: the border box spans 0.3 .. 12.7, drawn as 0 .. 13.
    float right = 0;
    for (const Vertex& v : inner.vertices)
        right = std::max(right, v.position.x);
    EXPECT_EQ(right, 13.0f);
    // The border is part of the same draw as the background and takes the same combined opacity.
    const bool has_blue = std::any_of(inner.vertices.begin(), inner.vertices.end(), [](const Vertex& v) {
        return v.colour == Colour{0, 0, 255, 64};
    });
    EXPECT_TRUE(has_blue);
    // First in the markup but painted last. It is not inside #outer, so its white stays opaque.
    EXPECT_EQ(test.render.draws[2].vertices[0].colour, (Colour{255, 255, 255, 255}));
}

TEST(Paint, OverflowClipsWithTheScissorAndScrollingMovesTranslations) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        #box { overflow: hidden; width: 50px; height: 30px; margin-left: 10px; border: 2px #000; }
        #child { width: 20px; height: 100px; background-color: red; }
    </style></head><body><div id="box"><div id="child"></div></div><div style="height: 5px; background-color: red"></div></body></rml>)");
    test.render.draws.clear();
    // The child is 100px high in a 30px box, so a scroll of 10 is well within the range of 70.
    document.get_element_by_id("box")->set_scroll_top(10.0f);
    document.render();
    ASSERT_EQ(test.render.draws.size(), 3u);
    // Draw 0 is the border of #box, draw 1 the child and draw 2 the div that follows.
    const Draw& child = test.render.draws[1];
    EXPECT_TRUE(child.scissor);
    // The clip is the area inside the border: x is margin 10 + border 2 = 12, y is border 2, and
    // the size is the 50 by 30 content.
    EXPECT_EQ(std::vector<int>(child.scissor_region, child.scissor_region + 4),
              (std::vector<int>{12, 2, 50, 30}));
    // Scrolling by 10 moves the child from y = 2 to y = -8 through its translation.
    EXPECT_EQ(child.translation, (Vector2{12, -8}));
    // The scissor must be off again for what comes after the clipping box.
    EXPECT_FALSE(test.render.draws[2].scissor);
}

TEST(Paint, GeometryIsCachedUntilItChanges) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        div { width: 40px; height: 20px; background-color: red; border-radius: 6px; color: black; }
    </style></head><body><div id="a">Hi</div></body></rml>)");
    // This first render builds the geometry and uploads the atlas; the second one, after the
    // clear, is the one examined.
    document.render();
    test.render.draws.clear();
    document.render();
    ASSERT_EQ(test.render.draws.size(), 2u) << "box and text";
    const size_t rounded_vertices = test.render.draws[0].vertices.size();
    EXPECT_GT(rounded_vertices, 4u) << "rounded corners are more than a quad";
    EXPECT_EQ(test.render.textures_generated, 1) << "the glyph atlas is uploaded once";
    Element* a = document.get_element_by_id("a");
    a->set_property(PropertyId::Color, Property::colour_value({1, 2, 3, 255}));
    document.update();
    test.render.draws.clear();
    document.render();
    EXPECT_EQ(test.render.draws[1].vertices[0].colour, (Colour{1, 2, 3, 255}));
    // The handle given out last is next_handle - 1, so the recoloured text draws with the newest
    // texture.
    EXPECT_EQ(test.render.draws[1].texture, test.render.next_handle - 1);
}

// Geometry built again in the storage of what it replaces (after a move by a fraction of a pixel,
// a text or a colour change) must be what a document painted once in the same state draws.
TEST(Paint, GeometryBuiltAgainInPlaceIsTheGeometryBuiltAfresh) {
    const std::string markup = R"(<rml><head><style>
        div { width: 60.5px; height: 20px; background-color: red; border-radius: 6px; border: 1px #00f;
              color: black; }
        img { width: 10px; height: 10px; }
    </style></head><body><div id="gap"></div><div id="a">Hi there</div><img id="i" src="20x10.png"/></body></rml>)";
    struct Step {
        const char* id;
        const char* property; // or null to change the text
        const char* value;
    };
    // With its 1px borders #gap ends at 22, then 22.3, then 22.6, so what lies below moves by
    // fractions, and the last step crosses a rounding boundary. The text goes from 8 characters to
    // 2 and then to 13, so its geometry has to shrink and then grow past its first size. The
    // background vanishes and later returns.
    const Step steps[] = {
        {"gap", "height", "20.3px"},       {"a", nullptr, "Hi"},
        {"gap", "height", "20.6px"},       {"a", "background-color", "transparent"},
        {"a", nullptr, "a longer text"},   {"gap", "margin-left", "0.4px"},
        {"a", "background-color", "#0f0"},
    };
    // Applies one step to whichever document is given, so both copies change in the same way. The
    // cast is unchecked: a text step must name an element whose first child is a text node, as #a
    // has.
    auto change = [](Document& document, const Step& step) {
        Element& element = *document.get_element_by_id(step.id);
        if (step.property != nullptr)
            element.set_property(step.property, step.value);
        else
            static_cast<ElementText*>(element.child(0))->set_text(step.value);
    };
    // Flattens the draws into one string, a line per draw, so that two paints can be compared and
    // a mismatch can be read. Texture handles are included, which works because both documents
    // live in one context. Numbers are written with the six decimals of std::to_string.
    auto draws_of = [](const std::vector<Draw>& draws) {
        std::string out;
        for (const Draw& draw : draws) {
            out += "draw " + std::to_string(draw.texture) + " at " + std::to_string(draw.translation.x) +
                   "," + std::to_string(draw.translation.y) + ":";
            for (const Vertex& v : draw.vertices)
                out += " " + std::to_string(v.position.x) + "," + std::to_string(v.position.y) + "/" +
                       std::to_string(v.colour.alpha) + "/" + std::to_string(v.tex_coord.x);
            for (int index : draw.indices)
                out += " " + std::to_string(index);
            out += "\n";
        }
        return out;
    };
    testing::TestContext test;
    Document& document = test.load(markup);
    document.render();
    for (size_t i = 0; i < std::size(steps); ++i) {
        change(document, steps[i]);
        document.update();
        test.render.draws.clear();
        document.render();
        const std::string incremental = draws_of(test.render.draws);
        // Loaded anew for each step, so that its geometry has no earlier state to build on.
        Document& fresh = *test.context.load_document_from_memory(markup, "fresh.rml");
        // Replays steps 0 to i before the first paint. At i = 2, for example, the fresh copy gets
        // three changes and one render, while the other document was painted after each of them.
        for (size_t j = 0; j <= i; ++j)
            change(fresh, steps[j]);
        fresh.show();
        fresh.update();
        test.render.draws.clear();
        fresh.render();
        EXPECT_EQ(incremental, draws_of(test.render.draws)) << "step " << i;
        // The context owns the document, so the reference must not be used after this.
        test.context.unload_document(&fresh);
    }
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

TEST(Paint, PositionedBoxesByZIndexAndClippedByTheirContainingBlock) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        #frame { position: relative; overflow: hidden; width: 100px; height: 100px; }
        #plain { overflow: hidden; width: 20px; height: 20px; }
        #escapes { position: absolute; left: 50px; top: 50px; width: 80px; height: 80px; background-color: #010101; }
        #high { position: absolute; z-index: 2; width: 5px; height: 5px; background-color: #020202; }
        #low { position: relative; z-index: 1; width: 5px; height: 5px; background-color: #030303; }
        #flow { width: 5px; height: 5px; background-color: #040404; }
    </style></head><body><div id="frame">
        <div id="plain"><div id="escapes"></div></div>
        <div id="high"></div><div id="low"></div><div id="flow"></div>
    </div></body></rml>)");
    test.render.draws.clear();
    document.render();
    std::vector<int> order;
    // The red channel serves as a label: the backgrounds are #010101 to #040404, so red gives the
    // number of the box.
    for (const Draw& draw : test.render.draws)
        order.push_back(draw.vertices[0].colour.red);
    EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2})) << "in-flow first, then positioned boxes by z-index";
    // The absolute box escapes the clip of #plain (not its containing block) but not that of #frame.
    const Draw& escapes = test.render.draws[1];
    // The box spans 50 to 130 both ways, so the clip of #frame cuts it at 100.
    ASSERT_TRUE(escapes.scissor);
    EXPECT_EQ(std::vector<int>(escapes.scissor_region, escapes.scissor_region + 4),
              (std::vector<int>{0, 0, 100, 100}));
}

TEST(Paint, RemovedImagesReleaseTheirTextures) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><body><div id="d"><img src="4x4.png"/></div></body></rml>)");
    ElementPtr removed = document.remove_child(document.get_element_by_id("d"));
    // remove_child hands over ownership, so the image element dies here, while its texture waits
    // for the update.
    removed.reset();
    EXPECT_EQ(test.render.textures_released, 0) << "released between frames, by the next update";
    test.context.update();
    EXPECT_EQ(test.render.textures_released, 1);
    // A second update must not release the same handle again.
    test.context.update();
    EXPECT_EQ(test.render.textures_released, 1);
    document.update();
    test.render.draws.clear();
    document.render();
    EXPECT_TRUE(test.render.draws.empty());
}

TEST(Paint, GlyphAtlasTexturesStayForTheWholeFrame) {
    testing::TestContext test;
    Document& document = test.load("<rml><body><p>abc</p></body></rml>");
    test.frame();
    // Text in new sizes and letters arrives between frames; no frame releases what it draws with.
    for (int size = 20; size <= 200; size += 30) {
        // Sizes 20, 50 and so on up to 200 give seven rounds. Earlier paragraphs stay in the
        // document, so a frame needs old glyphs along with the new ones.
        Element* p = document.append_child(document.create_element("p"));
        p->set_property("font-size", std::to_string(size) + "px");
        p->set_inner_markup("The quick brown fox " + std::to_string(size));
        test.frame();
        EXPECT_EQ(test.render.released_while_rendering, 0);
        EXPECT_EQ(test.render.draws_with_dead_textures, 0);
    }
    // Two pages at most for this much text, each one texture of the page size.
    EXPECT_LE(test.context.fonts().atlas_page_count(), 2u);
    EXPECT_EQ(test.render.largest_generated, FontEngine::atlas_page_size);
    // Taken after the last text change, so the frame that follows has nothing new to upload.
    const int generated = test.render.textures_generated;
    test.frame();
    EXPECT_EQ(test.render.textures_generated, generated) << "an unchanged frame uploads nothing";
}

TEST(Paint, HugeGlyphsAreDrawnScaledAndTheAtlasIsBounded) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><body><p id="big" style="font-size: 5000px">W</p></body></rml>)");
    test.render.draws.clear();
    test.frame();
    // A 5000px glyph must not lead to a texture larger than an atlas page.
    EXPECT_EQ(test.render.largest_generated, FontEngine::atlas_page_size);
    ASSERT_EQ(test.render.draws.size(), 1u);
    float width = 0.0f;
    for (const Vertex& v : test.render.draws[0].vertices)
        width = std::max(width, v.position.x);
    EXPECT_GT(width, 3000.0f) << "drawn at its size, from a smaller bitmap";

    // Text in many large sizes fills the pages allowed and no more; what does not fit is left out
    // with one warning.
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c)
        letters += c;
    // Sizes 180 to 256 in steps of 2 are 39 sizes, and with 26 letters that asks for 1014
    // different large glyphs.
    for (int size = 180; size <= 256; size += 2) {
        Element* p = document.append_child(document.create_element("p"));
        p->set_property("font-size", std::to_string(size) + "px");
        p->set_inner_markup(letters);
    }
    // Cleared after the paragraphs are added, so the messages compared below come from this one
    // frame. Comparing the whole list also checks that the warning is not repeated for each glyph
    // left out.
    test.system.messages.clear();
    test.frame();
    EXPECT_EQ(test.context.fonts().atlas_page_count(), size_t(FontEngine::max_atlas_pages));
    EXPECT_EQ(test.system.messages,
              std::vector<std::string>{"glyphs that fit no page of the text atlas are not drawn"});
    // A full atlas must not make room by releasing a page while the frame is being drawn.
    EXPECT_EQ(test.render.released_while_rendering, 0);
}

TEST(Paint, ImagesShareOneTexturePerSourceAndAreReleasedBySource) {
    testing::TestContext test;
    Document& first = test.load(R"(<rml><body><img src="8x8.png"/><img src="8x8.png"/></body></rml>)");
    Document& second =
        test.load(R"(<rml><body><img id="third" src="8x8.png"/><img src="4x4.png"/></body></rml>)");
    test.frame();
    // Four images in two documents name two sources, and each source is loaded once, in order of
    // first use.
    EXPECT_EQ(test.render.loaded_sources, (std::vector<std::string>{"8x8.png", "4x4.png"}));
    EXPECT_FALSE(test.context.release_texture("never-loaded.png"));

    // Released for every user at once; each frame after draws only live textures, and the next
    // update loads the source again, once, for all of them.
    EXPECT_TRUE(test.context.release_texture("8x8.png"));
    EXPECT_EQ(test.render.textures_released, 1);
    // Three frames show that the reload happens once and is not repeated by later frames. Clearing
    // the draws each time leaves those of the last frame for the count below.
    for (int frame = 0; frame < 3; ++frame) {
        test.render.draws.clear();
        test.frame();
        EXPECT_EQ(test.render.draws_with_dead_textures, 0);
        EXPECT_EQ(test.render.released_while_rendering, 0);
    }
    EXPECT_EQ(test.render.loaded_sources, (std::vector<std::string>{"8x8.png", "4x4.png", "8x8.png"}));
    // Texture 0 means a draw without a texture, so this counts the image draws of both documents.
    const size_t image_draws = std::count_if(test.render.draws.begin(), test.render.draws.end(),
                                             [](const Draw& d) { return d.texture != 0; });
    EXPECT_EQ(image_draws, 4u);

    // A hidden document holds its images too; a source nobody shows any more goes after the frame.
    second.hide();
    first.hide();
    // With this attribute gone and the first document unloaded, nothing uses 8x8.png any more,
    // while the hidden second document still uses 4x4.png.
    second.get_element_by_id("third")->remove_attribute("src");
    test.context.unload_document(&first);
    test.frame();
    // One release was the explicit call above and one is the unused 8x8.png; 4x4.png is not among
    // them.
    EXPECT_EQ(test.render.textures_released, 2);
    second.show();
    test.frame();
    EXPECT_EQ(test.render.loaded_sources.size(), 3u) << "the shown again document's 4x4 image stayed loaded";
}

} // namespace
} // namespace uidoc
