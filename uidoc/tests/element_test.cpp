// Elements outside a tree and attributes with meaning: an element made by a document outlives the
// document's unloading, and boolean attributes switch their pseudo-classes by value.
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::TestContext;

TEST(Element, MadeByADocumentItOutlivesTheDocument) {
    TestContext test;
    Document* document = test.context.create_document();
    ElementPtr loose = document->create_element("div");
    Element* child = loose->append_child(document->create_element("img"));
    child->set_attribute("src", "8x8.png");
    ElementPtr kept_out = document->create_element("p");
    ElementPtr inside = document->create_element("span");
    document->append_child(std::move(inside));
    EXPECT_EQ(loose->context(), &test.context);

    test.context.unload_document(document);
    // Told of it: every call that reached the document through the element now finds none.
    EXPECT_EQ(loose->owner_document(), nullptr);
    EXPECT_EQ(loose->context(), nullptr);
    EXPECT_EQ(child->owner_document(), nullptr);
    loose->set_attribute("style", "width: 10px");
    loose->set_attribute("class", "x");
    child->set_attribute("src", "4x4.png");
    EXPECT_FALSE(loose->focus());
    loose->click();
    kept_out.reset();
    // It may join another document.
    Document* other = test.context.create_document();
    Element* adopted = other->append_child(std::move(loose));
    EXPECT_EQ(adopted->context(), &test.context);
    EXPECT_EQ(adopted->child(0)->owner_document(), other);
}

TEST(Element, ElementsOutsideTheTreeLeaveTheDocumentAlone) {
    TestContext test;
    Document& document = test.load("<rml><body><p>text</p></body></rml>");
    const uint64_t layouts = document.layout_count();
    ElementPtr loose = document.create_element("div");
    loose->set_property("width", "20px");
    loose->append_child(document.create_element("div"));
    document.update();
    EXPECT_EQ(document.layout_count(), layouts) << "a subtree outside the tree needs no layout";
}

TEST(Element, BooleanAttributesAreRemovedWhenFalse) {
    TestContext test;
    Document& document = test.load(
        R"(<rml><head><style>button { display: block; } button:disabled { width: 7px; }</style></head>
        <body><button id="b" disabled="false"/></body></rml>)");
    Element* button = document.get_element_by_id("b");
    // In markup any value marks it, as in a browser.
    EXPECT_TRUE(button->has_pseudo_class(PseudoClass::Disabled));
    button->set_boolean_attribute("disabled", false);
    EXPECT_EQ(button->attribute("disabled"), nullptr);
    EXPECT_FALSE(button->has_pseudo_class(PseudoClass::Disabled));
    button->set_boolean_attribute("disabled", true);
    ASSERT_NE(button->attribute("disabled"), nullptr);
    EXPECT_EQ(*button->attribute("disabled"), "");
    EXPECT_TRUE(button->has_pseudo_class(PseudoClass::Disabled));
    document.update();
    EXPECT_EQ(button->box().width, 7.0f);
}

} // namespace
} // namespace uidoc
