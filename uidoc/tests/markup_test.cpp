/*
 * Loads short markup strings into a TestContext and checks the element tree, text, boxes and
 * logged messages that result. Each test owns its context, so message counts start fresh and can
 * be compared exactly. Bad input is expected to cost a message and leave the rest of the document
 * usable. Two helper classes put a custom element type into the loading path and record how often
 * it is created and which attributes it is told about.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

TEST(Markup, MalformedMarkupIsReportedAndTheRestLoads) {
    testing::TestContext test;
    Document& document = test.load("<rml><head><style>div { display: block; }</style></head><body>\n"
                                   "<div id=\"one\">one</div>\n"
                                   "<div id=\"two\">a < b</div>\n"
                                   "<div id=\"three\">three</span></div>\n"
                                   "<div id=\"four\">four</div>\n"
                                   "</body></rml>");
    ASSERT_EQ(test.system.messages.size(), 2u);
    EXPECT_EQ(test.system.messages[0].rfind("test.rml:3: ", 0), 0u) << test.system.messages[0];
    EXPECT_EQ(test.system.messages[1].rfind("test.rml:4: ", 0), 0u) << test.system.messages[1];
    ASSERT_NE(document.get_element_by_id("four"), nullptr);
    EXPECT_EQ(document.get_element_by_id("two")->text_content(), "a < b");
    EXPECT_EQ(document.get_element_by_id("three")->text_content(), "three");
}

TEST(Markup, InnerMarkupEntitiesAndBadUtf8) {
    testing::TestContext test;
    Document& document = test.load("<rml><body><div id=\"d\"></div></body></rml>");
    Element* d = document.get_element_by_id("d");
    d->set_inner_markup("a&amp;b&lt;c&nbsp;d<br/>e &#x41; <span>\xff\xfe</span>");
    // Text up to the br, the br, the text "e A " and the span make four children.
    ASSERT_EQ(d->child_count(), 4u);
    EXPECT_EQ(d->child(1)->tag(), "br");
    // The literal is split because a hex escape takes in all hex digits that follow, and d and e
    // are hex digits. Both invalid bytes become a U+FFFD of their own.
    EXPECT_EQ(d->text_content(), "a&b<c\xc2\xa0"
                                 "de A \xef\xbf\xbd\xef\xbf\xbd");
    document.update();
    EXPECT_EQ(d->box().height, 2 * 19.0f) << "two lines of the 16px test font";
}

TEST(Markup, HeadStyleSheetsAndTitle) {
    testing::TestContext test;
    Document& document =
        test.load("<rml><head><title>Menu</title><link type=\"text/rcss\" href=\"missing.rcss\"/>"
                  "<style>#x { width: 33px; }</style></head><body><div id=\"x\"/></body></rml>");
    EXPECT_EQ(document.title(), "Menu");
    ASSERT_EQ(test.system.messages.size(), 1u);
    EXPECT_NE(test.system.messages[0].find("missing.rcss"), std::string::npos);
    // The failed link does not stop the style element after it from applying.
    EXPECT_EQ(document.get_element_by_id("x")->box().width, 33.0f);
}

class ButtonElement : public Element {
public:
    explicit ButtonElement(std::string tag) : Element(std::move(tag)) {}
    std::vector<std::string> changes;

protected:
    // Copies the name, so the record does not depend on the caller's string.
    void on_attribute_changed(std::string_view name) override { changes.emplace_back(name); }
};

class ButtonInstancer : public ElementInstancer {
public:
    std::unique_ptr<Element> instance_element(Document&, std::string_view tag) override {
        ++created;
        return std::make_unique<ButtonElement>(std::string(tag));
    }
    int created = 0;
};

TEST(Markup, CustomTagsComeFromTheirInstancer) {
    testing::TestContext test;
    ButtonInstancer instancer;
    // Registered before loading, because the instancer is called while the tree is built.
    test.context.register_element_instancer("my-button", &instancer);
    Document& document =
        test.load("<rml><body><my-button id=\"b\" class=\"big\"><span/></my-button></body></rml>");
    EXPECT_EQ(instancer.created, 1);
    auto* button = dynamic_cast<ButtonElement*>(document.get_element_by_id("b"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->child_count(), 1u);
    // Attributes are reported in markup order.
    EXPECT_EQ(button->changes, (std::vector<std::string>{"id", "class"}));
    ElementPtr made = document.create_element("my-button");
    EXPECT_EQ(instancer.created, 2);
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

TEST(Markup, TooDeepNestingIsCutOffWithAMessage) {
    testing::TestContext test;
    std::string markup = "<rml><body>";
    for (int i = 0; i < 5000; ++i)
        markup += "<div>";
    markup += "deep";
    for (int i = 0; i < 5000; ++i)
        markup += "</div>";
    Document& document = test.load(markup + "<p id=\"after\">after</p></body></rml>");
    // One message covers the whole run of surplus levels, not one per div.
    ASSERT_EQ(test.system.messages.size(), 1u);
    EXPECT_NE(test.system.messages[0].find("nested deeper than 256"), std::string::npos);
    EXPECT_NE(document.get_element_by_id("after"), nullptr);
    test.render.draws.clear();
    document.render();
    EXPECT_FALSE(test.render.draws.empty());
}

} // namespace
} // namespace uidoc
