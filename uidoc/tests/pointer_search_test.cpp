// The fast paths of pointer input against their simple references: the grid index of the pointer
// search against the walk of every element, the hover restyle that marks only what rules can tell
// apart against a full restyle, and the hover events' shared parameters against what each input
// call reported.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace uidoc {
namespace {

using testing::TestContext;

// A random tree of boxes: sizes, margins, relative and absolute offsets, clipping and scrolling
// overflow, hidden and undisplayed boxes, flex rows and inline blocks.
std::string random_box(std::mt19937& random, int depth, int& count) {
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::string style = "width: " + std::to_string(pick(260)) + "px; height: " + std::to_string(pick(200)) +
                        "px; margin-left: " + std::to_string(pick(80) - 20) +
                        "px; margin-top: " + std::to_string(pick(40) - 10) + "px;";
    static constexpr const char* extras[] = {
        "",
        "",
        "",
        "position: relative; left: 37px; top: -12px;",
        "position: absolute; left: 120px; top: 30px;",
        "overflow: hidden;",
        "overflow: auto;",
        "visibility: hidden;",
        "display: none;",
        "display: flex; flex-direction: row;",
        "display: inline-block;",
        "padding: 7px; border: 3px solid #fff;",
    };
    style += extras[pick(int(std::size(extras)))];
    std::string markup = "<div id=\"e" + std::to_string(count++) + "\" style=\"" + style + "\">";
    const int children = depth < 4 ? pick(5) : 0;
    for (int i = 0; i < children && count < 80; ++i)
        markup += random_box(random, depth + 1, count);
    return markup + "</div>";
}

std::string random_document(std::mt19937& random) {
    int count = 0;
    std::string markup = "<rml><head><style>div { display: block; }</style></head><body>";
    while (count < 40)
        markup += random_box(random, 0, count);
    return markup + "</body></rml>";
}

std::vector<Element*> elements_of(Element& root) {
    std::vector<Element*> all{&root};
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t c = 0; c < all[i]->child_count(); ++c) {
            if (!all[i]->child(c)->is_text())
                all.push_back(all[i]->child(c));
        }
    }
    return all;
}

void expect_searches_agree(const Context& context, std::mt19937& random, const std::string& what) {
    std::uniform_real_distribution<float> x(-50.0f, 900.0f), y(-50.0f, 700.0f);
    for (int i = 0; i < 600; ++i) {
        // Whole pixels as the mouse gives them, and fractions that land on box edges less often.
        const Vector2 point =
            i % 2 ? Vector2{float(int(x(random))), float(int(y(random)))} : Vector2{x(random), y(random)};
        ASSERT_EQ(context.element_at_point(point), context.element_at_point_by_full_walk(point))
            << what << " at " << point.x << "," << point.y;
    }
}

TEST(PointerSearch, GridIndexAgreesWithTheFullWalkOnRandomDocuments) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        TestContext test;
        Document& document = test.load(random_document(random));
        const std::string what = "seed " + std::to_string(seed);
        expect_searches_agree(test.context, random, what);

        // Every change the search depends on, each followed by a check, most without an update:
        // scrolling, a box hidden (after the update that restyles it), a box removed and one added.
        std::vector<ElementPtr> removed; // kept alive: a stale index would return them
        for (int round = 0; round < 6; ++round) {
            std::vector<Element*> all = elements_of(document);
            Element* chosen = all[1 + random() % (all.size() - 1)];
            switch (round % 4) {
            case 0:
                for (Element* element : all) {
                    element->set_scroll_top(float(random() % 90));
                    element->set_scroll_left(float(random() % 90));
                }
                break;
            case 1:
                chosen->set_property("visibility", random() % 2 ? "hidden" : "visible");
                document.update();
                break;
            case 2:
                removed.push_back(chosen->parent()->remove_child(chosen));
                break;
            case 3: {
                Element* added = chosen->append_child(document.create_element("div"));
                added->set_property("width", "500px");
                added->set_property("height", "50px");
                expect_searches_agree(test.context, random, what + " before the update");
                document.update();
                break;
            }
            }
            expect_searches_agree(test.context, random, what + " round " + std::to_string(round));
        }

        // A second document above the first, then hidden again.
        Document& above = test.load(random_document(random));
        expect_searches_agree(test.context, random, what + " two documents");
        above.hide();
        expect_searches_agree(test.context, random, what + " top one hidden");
    }
}

// Hundreds of nested boxes that each cover the whole document, with small ones beside them: the
// index grows coarser instead of copying every container into every cell, and still agrees.
TEST(PointerSearch, DeeplyNestedFullSizeContainers) {
    std::string markup = "<rml><head><style>div { display: block; width: 800px; height: 600px; } "
                         "span { display: inline-block; width: 9px; height: 9px; }</style></head><body>";
    for (int i = 0; i < 300; ++i)
        markup += "<div><span/>";
    for (int i = 0; i < 300; ++i)
        markup += "</div>";
    TestContext test;
    Document& document = test.load(markup + "</body></rml>");
    std::mt19937 random(3);
    expect_searches_agree(test.context, random, "nested containers");

    // Events along a path deeper than the dispatch keeps on its stack: every element gets its
    // mouseover, and each travels the whole path down and back up.
    struct Counter : EventListener {
        void process_event(Event& event) override { ++(event.phase() == EventPhase::Capture ? down : up); }
        int down = 0, up = 0;
    } counter;
    document.add_event_listener(EventId::MouseOver, &counter, true);
    document.add_event_listener(EventId::MouseOver, &counter, false);
    // Each box starts below its parent's small box, so far down the pointer is deep in the tree.
    test.context.process_mouse_move(700, 3000, 0);
    int depth = 0;
    for (const Element* element = test.context.hover_element(); element != nullptr;
         element = element->parent())
        ++depth;
    ASSERT_GT(depth, 100);
    EXPECT_EQ(counter.down, depth - 1); // each event but the document's own passes it going down
    EXPECT_EQ(counter.up, depth + 1);   // and going up; its own calls both listeners at the target
    document.remove_event_listener(EventId::MouseOver, &counter, true);
    document.remove_event_listener(EventId::MouseOver, &counter, false);
}

// The style of every element, after the incremental update, equals a full restyle of the document.
void expect_full_restyle_agrees(Document& document, const std::string& what) {
    document.update();
    const std::vector<Element*> all = elements_of(document);
    std::vector<ComputedStyle> incremental;
    for (const Element* element : all)
        incremental.push_back(element->computed());
    document.add_style_sheet("", "restyle everything"); // no rules, marks the whole document
    document.update();
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(incremental[i].layout == all[i]->computed().layout &&
                    incremental[i].paint == all[i]->computed().paint)
            << what << ": " << all[i]->id();
    }
}

TEST(HoverRestyle, StylesMatchAFullRestyleWhateverTheRulesAsk) {
    // Pseudo-classes on the element itself, on ancestors, with child combinators, on layout and on
    // paint values, and through classes, ids, tags and the universal selector.
    const std::string_view sheets[] = {
        ".cell:hover { background-color: #f00; }",
        ".row:hover .cell { color: #00f; } .cell { color: #0f0; }",
        "div:hover > .cell { width: 30px; }",
        "#c3:active { height: 40px; } .row:focus { border-top-width: 3px; border-top-style: solid; }",
        "*:hover { opacity: 0.5; } #r1:hover * { visibility: hidden; }",
        ".row:active:hover .cell:hover { padding-left: 4px; }",
    };
    const std::string markup = R"(<rml><body id="body">
<div class="row" id="r0" style="display: flex; height: 30px; focus: auto; tab-index: auto;">
<div class="cell" id="c0" style="width: 20px; height: 20px;"/><div class="cell" id="c1" style="width: 20px; height: 20px;"/></div>
<div class="row" id="r1" style="display: flex; height: 30px; focus: auto; tab-index: auto;">
<div class="cell" id="c2" style="width: 20px; height: 20px;"/><div class="cell" id="c3" style="width: 20px; height: 20px;"/>
<span id="s0">text</span></div></body></rml>)";
    for (std::string_view sheet : sheets) {
        std::mt19937 random(7);
        TestContext test;
        Document& document = test.load(markup);
        document.add_style_sheet(sheet, "test sheet");
        document.update();
        for (int step = 0; step < 60; ++step) {
            switch (random() % 5) {
            case 0:
            case 1:
                test.context.process_mouse_move(int(random() % 80), int(random() % 70), 0);
                break;
            case 2:
                test.context.process_mouse_button_down(0, 0);
                break;
            case 3:
                test.context.process_mouse_button_up(0, 0);
                break;
            case 4:
                test.context.process_mouse_leave();
                break;
            }
            if (random() % 3 == 0)
                expect_full_restyle_agrees(document, std::string(sheet) + " step " + std::to_string(step));
        }
        expect_full_restyle_agrees(document, std::string(sheet) + " at the end");
    }
}

TEST(HoverRestyle, OnlyElementsWhoseRulesNameThePseudoClassAreRestyled) {
    struct Case {
        std::string_view sheet;
        uint64_t restyled; // by one move from one cell to the next
    };
    const Case cases[] = {
        {".cell:hover { background-color: #f00; }", 2}, // the two cells
        {".other:hover { background-color: #f00; }", 0},
        {".row:hover .cell { color: #00f; }", 2}, // pseudo-class on an ancestor: the subtrees that changed
    };
    for (const Case& c : cases) {
        TestContext test;
        Document& document = test.load(R"(<rml><body><div class="row" style="display: flex;">
<div class="cell" style="width: 20px; height: 20px;"/><div class="cell" style="width: 20px; height: 20px;"/>
</div></body></rml>)");
        document.add_style_sheet(c.sheet, "test sheet");
        document.update();
        test.context.process_mouse_move(5, 5, 0);
        document.update();
        const uint64_t before = document.restyle_count();
        test.context.process_mouse_move(25, 5, 0);
        document.update();
        EXPECT_EQ(document.restyle_count() - before, c.restyled) << c.sheet;
    }
}

// Records the pointer position each mouseover reports, and keeps a copy of the first event.
class PositionListener : public EventListener {
public:
    void process_event(Event& event) override {
        positions.push_back({event.target()->id(), event.parameter_int("mouse_x", -1)});
        if (!first)
            first = event;
        if (action)
            action();
    }
    std::vector<std::pair<std::string, int>> positions;
    std::optional<Event> first;
    std::function<void()> action;
};

TEST(HoverEvents, SharedParametersAreThoseOfTheirOwnInputCall) {
    TestContext test;
    Document& document = test.load(R"(<rml><head><style>div { display: block; }</style></head>
<body id="body" style="width: 800px; height: 600px;"><div id="outer" style="width: 200px; height: 200px;">
<div id="inner" style="width: 100px; height: 100px;"/></div></body></rml>)");
    PositionListener listener;
    document.add_event_listener(EventId::MouseOver, &listener);
    // The first mouseover's listener moves the pointer elsewhere: the events of the outer call, sent
    // after the nested call's, still report the outer call's position.
    listener.action = [&] {
        listener.action = nullptr;
        test.context.process_mouse_move(300, 300, 0);
    };
    test.context.process_mouse_move(30, 40, 0);
    EXPECT_EQ(listener.positions,
              (std::vector<std::pair<std::string, int>>{{"body", 30}, {"outer", 30}, {"inner", 30}}));
    // The copy owns its parameters after the call that raised it ended and others reused theirs.
    test.context.process_mouse_move(10, 10, 0);
    test.context.process_mouse_move(500, 10, 0);
    test.context.process_mouse_move(20, 20, 0);
    ASSERT_TRUE(listener.first.has_value());
    EXPECT_EQ(listener.first->parameter_int("mouse_x", -1), 30);
    EXPECT_EQ(listener.first->parameter_int("mouse_y", -1), 40);
    EXPECT_EQ(listener.first->parameter_int("shift_key", -1), 0);
    document.remove_event_listener(EventId::MouseOver, &listener);
}

} // namespace
} // namespace uidoc
