// Layout behaviour the Chromium corpus cannot show: change tracking, images, scrolling.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace uidoc {
namespace {

TEST(Layout, PaintOnlyChangesDoNotLayOutAgain) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        .item { width: 20px; height: 20px; background-color: red; color: blue; }
    </style></head><body><div id="a" class="item">text</div><div class="item"></div></body></rml>)");
    const uint64_t layouts = document.layout_count();
    Element* a = document.get_element_by_id("a");
    a->set_property(PropertyId::BackgroundColor, Property::colour_value({0, 255, 0, 255}));
    a->set_property(PropertyId::Color, Property::colour_value({0, 0, 0, 255}));
    a->set_property(PropertyId::Opacity, Property::plain_number(0.5f));
    document.update();
    EXPECT_EQ(document.layout_count(), layouts);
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
    EXPECT_EQ(document.get_element_by_id("natural")->box().width, 64.0f);
    EXPECT_EQ(document.get_element_by_id("natural")->box().height, 32.0f);
    EXPECT_EQ(document.get_element_by_id("wide")->box().height, 64.0f);
    EXPECT_EQ(document.get_element_by_id("missing")->box().width, 0.0f);
    EXPECT_EQ(test.render.textures_loaded, 2);
    ASSERT_EQ(test.system.messages.size(), 1u);
    document.get_element_by_id("wide")->set_attribute("src", "10x10.png");
    document.update();
    EXPECT_EQ(document.get_element_by_id("wide")->box().height, 128.0f);
    EXPECT_EQ(test.render.textures_released, 1);
}

TEST(Layout, ScrollOffsetsAreClampedAndScrollIntoViewReveals) {
    testing::TestContext test;
    Document& document = test.load(R"(<rml><head><style>
        #list { overflow: auto; height: 100px; width: 200px; }
        #list div { height: 40px; }
    </style></head><body><div id="list"><div></div><div></div><div></div><div id="last"></div></div></body></rml>)");
    Element* list = document.get_element_by_id("list");
    EXPECT_TRUE(list->box().vertical_scrollbar);
    EXPECT_EQ(list->client_width(), 185.0f);
    EXPECT_EQ(list->box().scroll_height, 160.0f);
    list->set_scroll_top(1000.0f);
    EXPECT_EQ(list->scroll_top(), 60.0f);
    list->set_scroll_top(-5.0f);
    EXPECT_EQ(list->scroll_top(), 0.0f);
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
    EXPECT_EQ(document.get_element_by_id("t")->box().width, 800.0f);
    EXPECT_EQ(document.get_element_by_id("u")->absolute_top(), 10.0f);
}

} // namespace
} // namespace uidoc
