// Layout behaviour the Chromium corpus cannot show: change tracking, images, scrolling.
#include "test_support.hpp"
#include "uidoc/font_engine.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

// Small documents are loaded into a test context and checked against sizes worked out by hand,
// against the layout and restyle counters, or against a second document. Loading already lays a
// document out, so boxes can be read at once; after a change to style, attributes or tree,
// update() must run before they are read again. Scroll offsets are different: they are clamped and
// readable as soon as they are set. The Text tests check how faces are chosen from family lists,
// how missing glyphs fall back and how invalid UTF-8 is replaced, in part without a document.
TEST(Layout, PaintOnlyChangesDoNotLayOutAgain) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        .item { width: 20px; height: 20px; background-color: red; color: blue; }
    </style></head><body><div id="a" class="item">text</div><div class="item"></div></body></rml>)");
    // The count is taken after loading, so the first layout is already in it and any later
    // difference comes from the changes below.
    const uint64_t layouts = document.layout_count();
    Element* a = document.get_element_by_id("a");
    // Background, text colour and opacity change how the box is drawn but not its size or place,
    // so the update may restyle but must not lay out.
    a->set_property(PropertyId::BackgroundColor, Property::colour_value({0, 255, 0, 255}));
    a->set_property(PropertyId::Color, Property::colour_value({0, 0, 0, 255}));
    a->set_property(PropertyId::Opacity, Property::plain_number(0.5f));
    document.update();
    EXPECT_EQ(document.layout_count(), layouts);
    // A width does move boxes: the counter must rise by exactly one, which also shows that the
    // check above was not passing on a counter that stands still.
    a->set_property("width", "30px");
    document.update();
    EXPECT_EQ(document.layout_count(), layouts + 1);
    EXPECT_EQ(a->box().width, 30.0f);
    // Setting an unchanged value marks nothing.
    const uint64_t restyles = document.restyle_count();
    a->set_property("width", "30px");
    document.update();
    EXPECT_EQ(document.restyle_count(), restyles);
}

TEST(Layout, ImagesTakeTheirTextureSize) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><body>
        <img id="natural" src="64x32.png"/>
        <img id="wide" src="64x32.png" style="width: 128px"/>
        <img id="missing" src="missing.png"/>
    </body></rml>)");
    // With no size in the style, the image takes that of its texture, 64x32. The wide one sets
    // only its width, so the height keeps the ratio: 128 * 32 / 64 = 64. An image that fails to
    // load has no width.
    EXPECT_EQ(document.get_element_by_id("natural")->box().width, 64.0f);
    EXPECT_EQ(document.get_element_by_id("natural")->box().height, 32.0f);
    EXPECT_EQ(document.get_element_by_id("wide")->box().height, 64.0f);
    EXPECT_EQ(document.get_element_by_id("missing")->box().width, 0.0f);
    EXPECT_EQ(test.render.textures_loaded, 1) << "one texture for one source";
    // The single message belongs to missing.png, the one source here that cannot be loaded.
    ASSERT_EQ(test.system.messages.size(), 1u);
    // The new source is square, so the width of 128px now gives a height of 128. The old texture
    // must stay, because "natural" still uses it.
    document.get_element_by_id("wide")->set_attribute("src", "10x10.png");
    document.update();
    EXPECT_EQ(document.get_element_by_id("wide")->box().height, 128.0f);
    // The context is updated before the count is read, so that a release made during that update
    // would be noticed.
    test.context.update();
    EXPECT_EQ(test.render.textures_released, 0) << "the other image still shows it";
}

TEST(Layout, ScrollOffsetsAreClampedAndScrollIntoViewReveals) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        #list { overflow: auto; height: 100px; width: 200px; }
        #list div { height: 40px; }
    </style></head><body><div id="list"><div></div><div></div><div></div><div id="last"></div></div></body></rml>)");
    Element* list = document.get_element_by_id("list");
    EXPECT_TRUE(list->box().vertical_scrollbar);
    // The scrollbar takes 15px of the 200px width. It is there because four entries of 40px make
    // 160px of content in a height of 100px.
    EXPECT_EQ(list->client_width(), 185.0f);
    EXPECT_EQ(list->box().scroll_height, 160.0f);
    // The largest offset is content less visible height, 160 - 100 = 60. Values beyond either end
    // are clamped, not refused.
    list->set_scroll_top(1000.0f);
    EXPECT_EQ(list->scroll_top(), 60.0f);
    list->set_scroll_top(-5.0f);
    EXPECT_EQ(list->scroll_top(), 0.0f);
    // The last entry spans 120 to 160 in the content, so the list must scroll by 60 to show its
    // lower edge. On screen its top is then 120 - 60 = 60, which shows that absolute positions
    // take the scroll offset into account.
    document.get_element_by_id("last")->scroll_into_view();
    EXPECT_EQ(list->scroll_top(), 60.0f);
    EXPECT_EQ(document.get_element_by_id("last")->absolute_top(), 60.0f);
    list->child(0)->scroll_into_view();
    EXPECT_EQ(list->scroll_top(), 0.0f);
}

TEST(Layout, TableDisplaysLayOutAsBlocks) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><body>
        <div id="t" style="display: table; height: 10px"></div><div id="u" style="height: 5px"></div>
    </body></rml>)");
    // A CSS table without a width would shrink to its content; as a block it fills the 800px of
    // the context instead. The next box starts right below its 10px height.
    EXPECT_EQ(document.get_element_by_id("t")->box().width, 800.0f);
    EXPECT_EQ(document.get_element_by_id("u")->absolute_top(), 10.0f);
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

// Incremental updates against a fresh document: after any sequence of changes, the boxes of a
// document updated step by step equal those of a document loaded with the final state at once.
TEST(Layout, IncrementalUpdatesMatchAFreshLayout) {
    const std::string markup = R"(<rml><head><style>
        .row { display: flex; column-gap: 4px; }
        .row > div { flex: 1 1 auto; padding: 2px; }
        .list { overflow: auto; height: 120px; }
        .hot { font-size: 20px; color: red; }
        .row:hover > div { padding: 5px; }
        .abs { position: absolute; right: 3px; top: 4px; width: 30%; }
    </style></head><body><div class="list">
        <div id="r0" class="row"><div id="a0">alpha</div><div id="b0">beta gamma</div></div>
        <div id="r1" class="row"><div id="a1">delta</div><div id="b1">epsilon zeta eta</div></div>
        <div id="r2" class="row"><div id="a2">theta</div><div id="b2">iota</div></div>
        <div id="p" style="position: relative"><div id="x" class="abs">kappa</div></div>
    </div></body></rml>)";
    // One step of the sequence. The value is read only when the property is a real one, so the
    // class toggle and the hover leave it null.
    struct Change {
        const char* id;
        const char* property; // null: toggle the class "hot"; "hover": set the pseudo-class
        const char* value;
    };
    // The changes pile up and none is taken back, so later steps run on a tree that earlier ones
    // have altered. They mix sizes, flex settings, text metrics, a removed box and changes of
    // paint alone.
    const Change changes[] = {
        {"a0", "width", "50px"},
        {"b1", nullptr, nullptr},
        {"r2", "flex-direction", "column"},
        {"a2", "color", "blue"},
        {"r0", "hover", nullptr},
        {"b0", "margin", "3px 5px"},
        {"x", "width", "40px"},
        {"p", "padding", "6px"},
        {"a1", "display", "none"},
        {"b2", "letter-spacing", "2px"},
        {"r1", "justify-content", "center"},
        {"a0", "opacity", "0.5"},
    };
    auto apply = [](Document& document, const Change& change) {
        Element* element = document.get_element_by_id(change.id);
        // The null test must come first, since a string_view cannot be made from a null pointer.
        // The hover is set on the row, but the rule it triggers pads the row's children, so the
        // restyle has to reach them. The assertion ends only this lambda, not the test.
        if (change.property == nullptr)
            element->set_class("hot", !element->has_class("hot"));
        else if (std::string_view(change.property) == "hover")
            element->set_pseudo_class(PseudoClass::Hover, true);
        else
            ASSERT_TRUE(element->set_property(change.property, change.value));
    };
    std::vector<const Element*> order;
    // This document lives through all the steps and is updated after each one, so a box wrongly
    // kept from an earlier layout carries on into later comparisons.
    testing::TestContext incremental;
    Document& updated = incremental.load(markup);
    for (size_t step = 0; step < std::size(changes); ++step) {
        apply(updated, changes[step]);
        updated.update();
        // The reference gets a context of its own, made anew for each step, so it shares no layout
        // state with the document under test.
        testing::TestContext fresh_context;
        Document* fresh = fresh_context.context.load_document_from_memory(markup, "fresh.rml");
        // All changes up to and including this step are made before a single update: at step 2
        // that is changes 0, 1 and 2.
        for (size_t k = 0; k <= step; ++k)
            apply(*fresh, changes[k]);
        fresh->update();
        // Both sides come from the same engine, so the values must be equal exactly, with no
        // tolerance. The paint values are compared as well, because a missed colour or opacity
        // would move no box.
        for (const char* id : {"r0", "a0", "b0", "r1", "a1", "b1", "r2", "a2", "b2", "p", "x"}) {
            const Element* a = updated.get_element_by_id(id);
            const Element* b = fresh->get_element_by_id(id);
            EXPECT_EQ(a->absolute_left(), b->absolute_left()) << "step " << step << " " << id;
            EXPECT_EQ(a->absolute_top(), b->absolute_top()) << "step " << step << " " << id;
            EXPECT_EQ(a->box().width, b->box().width) << "step " << step << " " << id;
            EXPECT_EQ(a->box().height, b->box().height) << "step " << step << " " << id;
            EXPECT_TRUE(a->computed().paint == b->computed().paint) << "step " << step << " " << id;
        }
    }
}

TEST(Text, FacesByWeightAndStyleWithAFallbackForMissingGlyphs) {
    testing::RecordingRenderInterface render;
    testing::RecordingSystemInterface system;
    FontEngine fonts(render, system);
    // The second argument marks a fallback face, searched for glyphs that the chosen face lacks.
    // Only the mono face gets it, which the mixed string below relies on.
    ASSERT_TRUE(fonts.load_face(testing::test_font, false));
    ASSERT_TRUE(fonts.load_face(testing::test_font_bold, false));
    ASSERT_TRUE(fonts.load_face("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", false));
    ASSERT_TRUE(fonts.load_face("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", true));
    EXPECT_FALSE(fonts.load_face("/nonexistent.ttf", false));
    // The three lookups also cover how names may be written: in double quotes, in single quotes
    // after an unknown family, and bare.
    FontFace* regular = fonts.find_face("\"DejaVu Sans\"", 400, false);
    FontFace* bold = fonts.find_face("Unknown, 'DejaVu Sans'", 700, false);
    FontFace* italic = fonts.find_face("DejaVu Sans", 400, true);
    EXPECT_NE(regular, bold);
    EXPECT_NE(regular, italic);
    // No face of weight 500 is loaded; the request goes to the regular face and not to the bold
    // one.
    EXPECT_EQ(fonts.find_face("dejavu sans", 500, false), regular) << "families match without case";
    // Only one mono face is loaded, so it answers for its family whatever weight and style are
    // asked for.
    EXPECT_EQ(fonts.find_face("DejaVu Sans Mono", 400, false),
              fonts.find_face("DejaVu Sans Mono", 700, true));
    // Bold text is wider than regular text.
    EXPECT_GT(FontEngine::width(fonts.shape(bold, 16, "Settings", 0)),
              FontEngine::width(fonts.shape(regular, 16, "Settings", 0)));
    // U+2312 is missing from the main face but not from the mono face, the fallback.
    const auto glyphs = fonts.shape(regular, 16,
                                    "a\xe2\x8c\x92"
                                    "b",
                                    0);
    // The text is three characters in five bytes. Its literal is split before the b because b is a
    // hex digit and would be read as part of the escape.
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].face, regular);
    EXPECT_EQ(glyphs[1].face, fonts.find_face("DejaVu Sans Mono", 400, false));
    EXPECT_EQ(glyphs[2].face, regular);
    // Clusters are byte offsets into the text, not character numbers: one byte for the a and three
    // for U+2312 put the b at 4.
    EXPECT_EQ(glyphs[2].cluster, 4u);
    // Letter spacing follows every glyph.
    EXPECT_FLOAT_EQ(FontEngine::width(fonts.shape(regular, 16, "abc", 2)),
                    FontEngine::width(fonts.shape(regular, 16, "abc", 0)) + 6);
}

// Elements made in code and inserted after the first update get their style like parsed ones.
TEST(Text, FontFamilyListsTakeTheFirstLoadedFamily) {
    // The mono face is the answer in every case; a list read wrongly falls back to the first face.
    struct Case {
        const char* family;
        const char* what;
    };
    // The last two cases hide DejaVu Sans inside a quoted name. A reader that splits at every
    // comma, or ends a name at the wrong kind of quote, would pick that face instead of the mono
    // one.
    const Case cases[] = {
        {"\"DejaVu Sans Mono\"", "one quoted family"},
        {"\"DejaVu Sans Mono\", \"DejaVu Sans\"", "two quoted families"},
        {"\"Missing\", DejaVu Sans Mono, \"DejaVu Sans\"", "quoted and bare families"},
        {"'DejaVu Sans Mono', 'DejaVu Sans'", "single quotes"},
        {"\"Missing, DejaVu Sans, Too\", DejaVu Sans Mono", "a comma inside quotes"},
        {"'Missing \"DejaVu Sans\"', \"DejaVu Sans Mono\"", "the other quote inside quotes"},
    };
    testing::TestContext test;
    ASSERT_TRUE(test.context.load_font_face("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    FontFace* mono = test.context.fonts().find_face("DejaVu Sans Mono", 400, false);
    // If both names gave the same face, the cases below would pass without proving anything.
    ASSERT_NE(mono, test.context.fonts().find_face("DejaVu Sans", 400, false));
    for (const Case& c : cases) {
        Document& document = test.load(std::string("<rml><head><style>p { font-family: ") + c.family +
                                       "; }</style></head><body><p id=\"p\">text</p></body></rml>");
        const Element* p = document.get_element_by_id("p");
        // The family list is taken from the computed style, so the check covers its whole way
        // through the style sheet parser and not just the lookup.
        EXPECT_EQ(test.context.fonts().find_face(p->computed().layout.font_family, 400, false), mono)
            << c.what << ": " << c.family;
        test.discard(&document);
    }
}

TEST(Layout, InsertedElementsAreStyled) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        .wide { display: block; width: 123px; height: 7px; }
    </style></head><body><div id="list"><div class="wide"></div></div></body></rml>)");
    Element* list = document.get_element_by_id("list");
    ElementPtr made = document.create_element("div");
    // The class is set while the element is still outside the tree, so the rule has to be matched
    // once it joins.
    made->set_class("wide", true);
    // Ownership moves to the list; the returned pointer is what the test may go on using, since
    // the element pointer is empty after the move.
    Element* inserted = list->append_child(std::move(made));
    document.update();
    EXPECT_EQ(inserted->computed().layout.display, Display::Block);
    EXPECT_EQ(inserted->box().width, 123.0f);
    // Two entries of 7px: the list has grown to hold the new one.
    EXPECT_EQ(list->box().height, 14.0f);
}

// An absolutely positioned box inside an inline box is placed by its containing block, and a
// positioned scroll container can scroll to the absolutely positioned boxes it contains.
TEST(Layout, AbsoluteBoxesInInlineBoxesAndScrollContainers) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        .frame { position: relative; width: 200px; height: 100px; }
        .abs { position: absolute; left: 10px; top: 20px; width: 30px; height: 40px; }
        .scroller { position: relative; overflow-y: auto; width: 100px; height: 50px; }
        .far { position: absolute; left: 0px; top: 80px; width: 10px; height: 40px; margin-bottom: 5px; }
    </style></head><body>
        <div class="frame"><span>text <span><div id="inner" class="abs"></div></span></span></div>
        <div id="scroller" class="scroller"><div class="far"></div></div>
    </body></rml>)");
    const Element* inner = document.get_element_by_id("inner");
    EXPECT_EQ(inner->box().width, 30.0f);
    EXPECT_EQ(inner->box().height, 40.0f);
    // The spans are not positioned, so the offsets count from the frame. Measured from the inline
    // box instead, the left edge would include the width of the text before it.
    EXPECT_EQ(inner->absolute_left(), 10.0f);
    EXPECT_EQ(inner->absolute_top(), 20.0f);
    Element* scroller = document.get_element_by_id("scroller");
    // The far box reaches down to 80 + 40 = 120, and its bottom margin of 5px counts too, although
    // the box is out of the flow and adds nothing to the scroller's own height.
    EXPECT_EQ(scroller->box().scroll_height, 125.0f);
    scroller->set_scroll_top(1000.0f);
    EXPECT_EQ(scroller->scroll_top(), 125.0f - scroller->client_height());
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\x80", "\xef\xbf\xbd"},                                                 // stray continuation byte
        {"\xc3", "\xef\xbf\xbd"},                                                 // truncated at the end
        {"\xc3(", "\xef\xbf\xbd("},                                               // truncated before ASCII
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                 // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                 // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    // Valid input comes back unchanged. Otherwise each offending byte gives one U+FFFD: the three
    // bytes of a surrogate become three of them, while the bracket after a cut-off sequence is
    // kept.
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(sanitize_utf8(input), expected);
    const auto decoded = decode_utf8("a\xc3\xa9\xff");
    ASSERT_EQ(decoded.size(), 3u);
    // Each entry pairs a code point with the byte offset where it starts. The two-byte character
    // at 1 puts the invalid byte at 3, and that byte still yields an entry of its own.
    EXPECT_EQ(decoded[1], (std::pair<char32_t, uint32_t>{0xe9, 1}));
    EXPECT_EQ(decoded[2], (std::pair<char32_t, uint32_t>{0xfffd, 3}));
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

TEST(Layout, ElementsAddedToAnUpToDateDocumentAreStyled) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>.wide { width: 123px; }</style></head>
<body><div id="old"><div id="inner"/></div></body></rml>)");
    // One element made and added on its own, and a subtree built apart before it joins.
    ElementPtr single = document.create_element("div");
    single->set_attribute("class", "wide");
    // The parent was styled when the document loaded and does not change itself, so the update has
    // to find the new child below an element that is otherwise up to date.
    Element* added = document.get_element_by_id("inner")->append_child(std::move(single));
    ElementPtr outer = document.create_element("div");
    Element* nested = outer->append_child(document.create_element("div"));
    nested->set_attribute("class", "wide");
    // Only the outer element is handed to the document; the nested one comes along with it and
    // must be styled too. The pointer to it stays good, because moving the owner does not move the
    // element.
    document.append_child(std::move(outer));
    document.update();
    EXPECT_EQ(added->box().width, 123.0f);
    EXPECT_EQ(nested->box().width, 123.0f);
}

TEST(Layout, TextWiderThanAScrollContainerScrolls) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
div { display: block; width: 100px; height: 40px; overflow: hidden; white-space: nowrap; padding: 0 5px; }
</style></head><body><div id="wide">a line of text that is far wider than its box</div><div id="short">short</div></body></rml>)");
    Element* wide = document.get_element_by_id("wide");
    // The exact width depends on the font, so the test asks only for clearly more than the box.
    // Hidden overflow can still be scrolled from code.
    EXPECT_GT(wide->box().scroll_width, 200.0f);
    wide->set_scroll_left(50.0f);
    EXPECT_EQ(wide->scroll_left(), 50.0f);
    Element* narrow = document.get_element_by_id("short");
    // The width is that of the content, so the two paddings of 5px come on top: 100 + 10 = 110.
    // The short text fits inside, so nothing is left to scroll and the offset below goes back to
    // 0.
    EXPECT_EQ(narrow->box().scroll_width, 110.0f); // the padding box
    narrow->set_scroll_left(50.0f);
    EXPECT_EQ(narrow->scroll_left(), 0.0f);
}

} // namespace
} // namespace uidoc
