/*
 * Checks style handling from CSS text to the laid-out box, against numbers that can be worked out
 * by hand. Two tests call the shorthand expansion and the sheet parser directly. The other three
 * load a document into a fresh 800 by 600 context, and the load helper already shows and updates
 * it, so the first expectations read a finished layout. Later changes go through the element and
 * are followed by document.update() before the box or computed style is read again.
 */
#include "test_support.hpp"
#include "uidoc/style_sheet.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

TEST(StyleSheet, SpecificityAndOrderDecideTheCascade) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        div { width: 10px; }
        #a { width: 30px; }
        .b.c { width: 20px; }
        div.b { height: 5px; }
        div { height: 7px; }
        body > div[data-x=yes] { margin-left: 3px; }
        body div[data-x] { margin-left: 4px; }
        .outer .inner { padding-left: 6px; }
        .outer > .inner { padding-right: 2px; }
        .b:hover { width: 50px; }
        .b:hover:focus { width: 60px; }
        * { padding-top: 1px; }
    </style></head><body>
        <div id="a" class="b c" data-x="yes"></div>
        <div class="outer"><span><div id="in" class="inner"></div></span></div>
    </body></rml>)");
    Element* a = document.get_element_by_id("a");
    // The id outranks the two classes of .b.c (20px) and the plain div rule (10px), although .b.c
    // comes later in the sheet.
    EXPECT_EQ(a->box().width, 30.0f);
    // div.b beats the later div rule with its 7px because it is more specific. The box includes
    // padding, so 5 + 1 = 6.
    EXPECT_EQ(a->box().height, 6.0f) << "5px from div.b plus the universal padding";
    // Both margin rules count one attribute test and two tags. The child combinator and the =yes
    // match add no weight, so order decides: 4px over 3px.
    EXPECT_EQ(a->box().margin[Left], 4.0f) << "equal specificity: the later rule wins";
    EXPECT_EQ(a->box().padding[Top], 1.0f);
    Element* inner = document.get_element_by_id("in");
    // The markup nests this div in a span. The parser has to keep it there, or the combinator
    // checks below would test a different tree.
    ASSERT_EQ(inner->tag(), "div");
    EXPECT_EQ(inner->box().padding[Left], 6.0f);
    EXPECT_EQ(inner->box().padding[Right], 0.0f) << "child combinator must not match a grandchild";

    // Pseudo-classes restyle; the id rule still wins over a class and a pseudo-class.
    a->set_pseudo_class(PseudoClass::Hover, true);
    // With the id in place, #a would hold the width at 30px and hide the pseudo-class rules.
    a->remove_attribute("id");
    document.update();
    // .b:hover weighs the same as .b.c, two class-level parts each, so the later rule's 50px
    // replaces 20px.
    EXPECT_EQ(a->box().width, 50.0f);
    a->set_pseudo_class(PseudoClass::Focus, true);
    document.update();
    // A third class-level part makes .b:hover:focus win over .b:hover, which still matches.
    EXPECT_EQ(a->box().width, 60.0f);
    // Local properties override every rule.
    a->set_property(PropertyId::Width, Property::length(12, Unit::Px));
    document.update();
    EXPECT_EQ(a->box().width, 12.0f);
}

TEST(StyleSheet, ShorthandsExpandInCssOrder) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::pair<PropertyId, Property>> expected;
    };
    const auto px = [](float v) { return Property::length(v, Unit::Px); };
    // The expected lists are ordered, as the comparison goes index by index. Omitted sides are
    // copied: in "1px 2px 3px" the left side takes the right one's 2px. The solid of border-left
    // yields no declaration of its own, so just width and colour are expected.
    const Case cases[] = {
        {"margin",
         "1px 2px",
         {{PropertyId::MarginTop, px(1)},
          {PropertyId::MarginRight, px(2)},
          {PropertyId::MarginBottom, px(1)},
          {PropertyId::MarginLeft, px(2)}}},
        {"padding",
         "1px 2px 3px",
         {{PropertyId::PaddingTop, px(1)},
          {PropertyId::PaddingRight, px(2)},
          {PropertyId::PaddingBottom, px(3)},
          {PropertyId::PaddingLeft, px(2)}}},
        {"border-radius",
         "4dp",
         {{PropertyId::BorderTopLeftRadius, Property::length(4, Unit::Dp)},
          {PropertyId::BorderTopRightRadius, Property::length(4, Unit::Dp)},
          {PropertyId::BorderBottomRightRadius, Property::length(4, Unit::Dp)},
          {PropertyId::BorderBottomLeftRadius, Property::length(4, Unit::Dp)}}},
        {"flex",
         "none",
         {{PropertyId::FlexGrow, Property::plain_number(0)},
          {PropertyId::FlexShrink, Property::plain_number(0)},
          {PropertyId::FlexBasis, Property::keyword_value(0)}}},
        {"flex",
         "2",
         {{PropertyId::FlexGrow, Property::plain_number(2)},
          {PropertyId::FlexShrink, Property::plain_number(1)},
          {PropertyId::FlexBasis, Property::length(0, Unit::Percent)}}},
        {"flex",
         "1 0 50px",
         {{PropertyId::FlexGrow, Property::plain_number(1)},
          {PropertyId::FlexShrink, Property::plain_number(0)},
          {PropertyId::FlexBasis, px(50)}}},
        {"gap",
         "3px 5%",
         {{PropertyId::RowGap, px(3)}, {PropertyId::ColumnGap, Property::length(5, Unit::Percent)}}},
        {"overflow",
         "hidden scroll",
         {{PropertyId::OverflowX, Property::keyword_value(1)},
          {PropertyId::OverflowY, Property::keyword_value(3)}}},
        {"border-left",
         "2px solid #ff0000",
         {{PropertyId::BorderLeftWidth, px(2)},
          {PropertyId::BorderLeftColor, Property::colour_value({255, 0, 0, 255})}}},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that the size check counts the declarations of one shorthand
        // alone.
        std::vector<Declaration> out;
        std::string problem;
        ASSERT_TRUE(expand_declaration(c.name, c.value, out, problem)) << c.name << ": " << problem;
        // Has to stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(out.size(), c.expected.size()) << c.name << " " << c.value;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].id, c.expected[i].first) << c.name << " " << c.value << " #" << i;
            EXPECT_EQ(out[i].value, c.expected[i].second) << c.name << " " << c.value << " #" << i;
        }
    }
}

TEST(StyleSheet, ErrorsNameTheLineAndTheRestStillApplies) {
    StyleSheet sheet;
    std::vector<std::string> errors;
    sheet.parse("a { width: 10px; }\n"
                "b { colour: red; width: 5qq; height: 3px; }\n"
                "%% { width: 1px; }\n"
                "/* comment\n spanning */ c { display: flex }\n"
                "}\n",
                "sheet.rcss", errors);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "sheet.rcss:2: unknown property 'colour'");
    EXPECT_EQ(errors[1], "sheet.rcss:2: invalid value '5qq' for 'width'");
    EXPECT_EQ(errors[2], "sheet.rcss:3: invalid selector '%%'");
    EXPECT_EQ(errors[3], "sheet.rcss:6: unexpected '}'");
    // a, b and c remain; the rule with the invalid selector is dropped whole, while b loses just
    // its two bad declarations.
    ASSERT_EQ(sheet.rules().size(), 3u);
    EXPECT_EQ(sheet.rules()[1].declarations.size(), 1u) << "the valid declaration of the rule stays";
    EXPECT_EQ(sheet.rules()[2].selector.compounds[0].tag, "c");
}

TEST(StyleSheet, UnitsResolveToPixels) {
    testing::TestContext test;
    // Set before the load, so the first layout already uses two pixels per dp.
    test.context.set_dp_ratio(2.0f);
    Document& document = test.load(R"(<rml><head><style>
        body { font-size: 10px; }
        #a { width: 5dp; height: 2em; font-size: 200%; margin-left: 10%; }
        #b { width: 1.5em; line-height: 1.5; }
    </style></head><body><div id="a"><div id="b"></div></div></body></rml>)");
    Element* a = document.get_element_by_id("a");
    // A percentage font size refers to the parent's: 200% of the body's 10px.
    EXPECT_EQ(a->computed().layout.font_size, 20.0f);
    EXPECT_EQ(a->box().width, 10.0f);
    // em uses the element's own font size, even though font-size is declared after height: 2 * 20
    // = 40.
    EXPECT_EQ(a->box().height, 40.0f);
    // 10% of the 800px available width, not of the element's own 10px.
    EXPECT_EQ(a->box().margin[Left], 80.0f);
    Element* b = document.get_element_by_id("b");
    // b inherits a font size of 20px, so 1.5 * 20 = 30. Applying the inherited 200% a second time
    // would give 40px and a width of 60.
    EXPECT_EQ(b->box().width, 30.0f);
    EXPECT_EQ(b->computed().layout.line_height, 30.0f);
    EXPECT_EQ(b->property(PropertyId::FontSize), Property::length(200, Unit::Percent))
        << "inherited declared value";
    EXPECT_EQ(b->property(PropertyId::Opacity), Property::plain_number(1)) << "initial value";
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

TEST(StyleSheet, KeywordsFromCodeOutsideTheirListSetNothing) {
    testing::TestContext test;
    Document& document =
        test.load(R"(<rml><body><div id="a" style="position: relative; width: 10px"></div></body></rml>)");
    Element* a = document.get_element_by_id("a");
    // The inline style says relative. The local value takes its place even though it is out of
    // range, so the result is the initial static and not a fall back to relative.
    a->set_property(PropertyId::Position, Property::keyword_value(7));
    a->set_property(PropertyId::Display, Property::keyword_value(42));
    a->set_property(PropertyId::OverflowX, Property::keyword_value(-1));
    a->set_property(PropertyId::Width, Property::length(5, Unit::None));
    document.update();
    EXPECT_EQ(a->computed().layout.position, Position::Static)
        << "the rejected keyword leaves the initial value";
    EXPECT_EQ(a->computed().layout.display, Display::Block);
    EXPECT_EQ(a->computed().layout.overflow_x, Overflow::Visible);
    // The inline 10px does not come back either; the block fills the 800px context as if no width
    // were set.
    EXPECT_EQ(a->box().width, 800.0f) << "a length without a unit is ignored";
    // Looks the index up by name, so the test does not depend on the keyword's place in the list.
    a->set_property(PropertyId::Display,
                    Property::keyword_value(keyword_index(PropertyId::Display, "table-cell")));
    document.update();
    EXPECT_EQ(a->computed().layout.display, Display::Block) << "table kinds lay out as blocks";
}

} // namespace
} // namespace uidoc
