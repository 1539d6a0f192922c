// Documents and what they share through their context: one parsed style sheet for many documents,
// the placeholder document, and hidden documents, which cost nothing and load nothing until shown.
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::TestContext;

TEST(Document, OneParsedStyleSheetForManyDocuments) {
    TestContext test;
    std::vector<std::string> errors;
    const std::shared_ptr<const StyleSheet> shared =
        StyleSheet::create_shared(".wide { display: block; width: 40px; }", "shared.rcss", errors);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(errors.empty());
    Document* first = test.context.create_document();
    Document* second = test.context.create_document();
    for (Document* document : {first, second}) {
        document->set_style_sheet(shared);
        document->set_inner_markup(R"(<div class="wide"/>)");
        document->show();
    }
    EXPECT_EQ(&first->style_sheet(), &second->style_sheet()) << "not parsed again for each";
    // A document that adds rules of its own gets its own copy; the other keeps the shared one.
    second->add_style_sheet(".wide { width: 60px; }", "own.rcss");
    test.context.update();
    EXPECT_EQ(first->child(0)->box().width, 40.0f);
    EXPECT_EQ(second->child(0)->box().width, 60.0f);
    EXPECT_EQ(&first->style_sheet(), shared.get());
    // Text that gives no rule and only problems cannot be parsed; an empty sheet can.
    EXPECT_EQ(StyleSheet::create_shared("} { :", "broken.rcss", errors), nullptr);
    EXPECT_FALSE(errors.empty());
    EXPECT_NE(StyleSheet::create_shared("", "empty.rcss", errors), nullptr);
    // Null stands for the default rules.
    first->set_style_sheet(nullptr);
    test.context.update();
    EXPECT_EQ(first->child(0)->computed().layout.display, Display::Block);
    EXPECT_EQ(first->child(0)->box().width, 800.0f);
}

TEST(Document, ThePlaceholderShowsNothingAndHoldsElementsUntilTheyHaveAPlace) {
    TestContext test;
    Document& placeholder = test.context.placeholder_document();
    EXPECT_EQ(&test.context.placeholder_document(), &placeholder);
    EXPECT_EQ(test.context.document_count(), 0u);
    placeholder.set_inner_markup(
        R"(<div style="display: block; width: 10px; height: 10px; background-color: red"/>)");
    placeholder.show();
    EXPECT_FALSE(placeholder.is_visible());
    ElementPtr made = placeholder.create_element("p");
    test.frame();
    EXPECT_TRUE(test.render.draws.empty());
    EXPECT_EQ(test.context.element_at_point({5, 5}), nullptr);
    Document& real = test.load("<rml><body/></rml>");
    Element* moved = real.append_child(std::move(made));
    EXPECT_EQ(moved->owner_document(), &real);
}

TEST(Document, HiddenDocumentsAreLeftAloneUntilShown) {
    TestContext test;
    Document& shown = test.load("<rml><body><p>shown</p></body></rml>");
    Document* hidden = test.context.create_document();
    hidden->set_inner_markup(R"(<img src="16x16.png"/><p>hidden</p>)");
    const uint64_t hidden_layouts = hidden->layout_count();
    const uint64_t hidden_restyles = hidden->restyle_count();
    test.frame();
    test.context.set_dimensions(640, 480);
    test.context.set_dp_ratio(1.5f);
    test.frame();
    EXPECT_EQ(hidden->layout_count(), hidden_layouts);
    EXPECT_EQ(hidden->restyle_count(), hidden_restyles);
    EXPECT_EQ(test.render.textures_loaded, 0);
    EXPECT_EQ(shown.box().width, 640.0f);

    // Showing styles it for the focus rules, but loads nothing: layout and images wait for the update.
    hidden->show();
    EXPECT_EQ(test.render.textures_loaded, 0);
    EXPECT_EQ(hidden->layout_count(), hidden_layouts);
    test.frame();
    EXPECT_EQ(test.render.textures_loaded, 1);
    EXPECT_EQ(hidden->box().width, 640.0f) << "it caught up with the new size";
    EXPECT_EQ(hidden->child(0)->box().width, 16.0f);
}

TEST(Document, TheFocusGivenWhenShownIsScrolledIntoViewAfterLayout) {
    TestContext test;
    Document* document = test.context.load_document_from_memory(R"(<rml><body>
        <div id="scroller" style="display: block; height: 50px; overflow: auto">
            <div style="display: block; height: 500px"/>
            <button id="late" autofocus="" style="display: block; height: 20px; tab-index: auto"/>
        </div></body></rml>)",
                                                                "scroll.rml");
    document->show();
    EXPECT_EQ(test.context.focus_element(), document->get_element_by_id("late"));
    test.frame();
    EXPECT_GT(document->get_element_by_id("scroller")->scroll_top(), 400.0f);
}

} // namespace
} // namespace uidoc
