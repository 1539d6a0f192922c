// Incremental layout against the full layout: random documents take random sequences of changes and,
// after every update, each box must be exactly where a document built afresh with the same history
// puts it.
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace uidoc {
namespace {

const char* const random_style = R"(
.c0 { display: flex; flex-direction: row; align-items: center; column-gap: 3px; }
.c1 { display: flex; flex-direction: column; }
.c2 { display: inline-block; padding: 3px; border-width: 1px; }
.c3 { width: 40%; margin-left: auto; margin-right: auto; }
.c4 { position: relative; left: 5px; top: 3px; }
.c5 { position: absolute; right: 4px; top: 10%; width: 50px; }
.c6 { overflow-y: auto; max-height: 60px; }
.c7 { flex-grow: 1; min-width: 20px; font-size: 20px; }
.c8 { display: none; }
.c9 { white-space: nowrap; line-height: 30px; margin-bottom: 6px; }
p { margin-top: 8px; margin-bottom: 5px; }
)";

const char* const words[] = {"a",         "menu", "configuration", "x", "longer words wrap here", "  ",
                             "Option 12", "W"};
const char* const tags[] = {"div", "span", "p"};
// The test render interface makes "WxH.png" that size and fails to load "missing" ones.
const char* const image_sources[] = {"20x10.png", "5x30.png", "missing.png"};

struct LocalProperty {
    const char* name;
    const char* value;
};
constexpr LocalProperty local_properties[] = {
    {"width", "30px"},
    {"width", "auto"},
    {"height", "50px"},
    {"height", "50%"},
    {"display", "none"},
    {"display", "block"},
    {"display", "inline"},
    {"display", "flex"},
    {"padding-left", "7px"},
    {"margin-top", "-4px"},
    {"flex-basis", "25px"},
    {"position", "absolute"},
    {"position", "static"},
    {"font-size", "12px"},
    {"max-width", "100px"},
    {"overflow-y", "scroll"},
    {"flex-direction", "column"},
    {"box-sizing", "border-box"},
    {"align-items", "baseline"},
    {"white-space", "pre"},
};

std::string random_text(std::mt19937& rng) {
    std::string text = words[rng() % std::size(words)];
    if (rng() % 3 == 0)
        text += std::string(" ") + words[rng() % std::size(words)];
    return text;
}

std::string class_name(uint32_t number) {
    return {'c', char('0' + number % 10)};
}

std::string random_classes(std::mt19937& rng) {
    std::string classes;
    for (unsigned i = rng() % 3; i > 0; --i) {
        if (!classes.empty())
            classes += ' ';
        classes += class_name(rng());
    }
    return classes;
}

std::string random_element(std::mt19937& rng, int depth) {
    const std::string tag = tags[rng() % std::size(tags)];
    std::string markup = "<" + tag + " class=\"" + random_classes(rng) + "\">";
    const unsigned children = depth > 0 ? rng() % 5 : 0;
    for (unsigned i = 0; i < children; ++i) {
        const unsigned kind = rng() % 8;
        markup += kind < 3    ? random_text(rng)
                  : kind == 3 ? "<img class=\"" + random_classes(rng) + "\" src=\"" +
                                    image_sources[rng() % std::size(image_sources)] + "\"/>"
                              : random_element(rng, depth - 1);
    }
    if (children == 0)
        markup += random_text(rng);
    return markup + "</" + tag + ">";
}

std::string random_document(std::mt19937& rng) {
    std::string markup = std::string("<rml><head><style>") + random_style + "</style></head><body>";
    for (unsigned i = 2 + rng() % 4; i > 0; --i)
        markup += random_element(rng, 3);
    return markup + "</body></rml>";
}

// The document's nodes in document order, the document first.
void collect(Element& element, std::vector<Element*>& nodes) {
    nodes.push_back(&element);
    for (size_t i = 0; i < element.child_count(); ++i)
        collect(*element.child(i), nodes);
}

std::vector<Element*> nodes_of(Document& document, bool (*keep)(const Element&)) {
    std::vector<Element*> all, kept;
    collect(document, all);
    for (Element* node : all) {
        if (keep(*node))
            kept.push_back(node);
    }
    return kept;
}

bool is_text_node(const Element& node) {
    return node.is_text();
}
bool is_element_node(const Element& node) {
    return !node.is_text();
}
// Elements that can take children: an image shows none.
bool is_container_node(const Element& node) {
    return !node.is_text() && node.tag() != "img";
}
bool is_image_node(const Element& node) {
    return node.tag() == "img";
}
bool is_child_node(const Element& node) {
    return node.parent() != nullptr;
}

// One change, drawn up front as numbers that pick its nodes among those there are when it is made,
// so that the same change can be made again on a document with the same history.
struct Change {
    enum class Kind { Text, Class, Property, Insert, Remove, Move, Image } kind;
    uint32_t node, other, choice;
    std::string text;
};

Change random_change(std::mt19937& rng) {
    Change change{Change::Kind(rng() % 7), uint32_t(rng()), uint32_t(rng()), uint32_t(rng()),
                  random_text(rng)};
    // Text and style changes are what the menus make most; structure changes come less often.
    if ((change.kind == Change::Kind::Insert || change.kind == Change::Kind::Move) && rng() % 2 == 0)
        change.kind = Change::Kind::Text;
    return change;
}

template <typename T>
T* pick(const std::vector<T*>& nodes, uint32_t number) {
    return nodes.empty() ? nullptr : nodes[number % nodes.size()];
}

void insert_at(Element& parent, ElementPtr child, uint32_t position) {
    const size_t index = position % (parent.child_count() + 1);
    parent.insert_before(std::move(child), index < parent.child_count() ? parent.child(index) : nullptr);
}

void apply(Document& document, const Change& change) {
    switch (change.kind) {
    case Change::Kind::Text:
        if (Element* node = pick(nodes_of(document, is_text_node), change.node))
            static_cast<ElementText*>(node)->set_text(change.text);
        break;
    case Change::Kind::Class:
        if (Element* node = pick(nodes_of(document, is_element_node), change.node)) {
            const std::string name = class_name(change.choice);
            node->set_class(name, !node->has_class(name));
        }
        break;
    case Change::Kind::Property: {
        const LocalProperty& property = local_properties[change.choice % std::size(local_properties)];
        if (Element* node = pick(nodes_of(document, is_element_node), change.node))
            node->set_property(property.name, property.value);
        break;
    }
    case Change::Kind::Insert:
        if (Element* parent = pick(nodes_of(document, is_container_node), change.node)) {
            ElementPtr element = document.create_element(tags[change.choice % std::size(tags)]);
            element->set_attribute("class", class_name(change.choice / 3));
            element->append_child(document.create_text_node(change.text));
            insert_at(*parent, std::move(element), change.other);
        }
        break;
    case Change::Kind::Remove:
        if (Element* node = pick(nodes_of(document, is_child_node), change.node))
            node->parent()->remove_child(node);
        break;
    case Change::Kind::Image:
        if (Element* node = pick(nodes_of(document, is_image_node), change.node))
            node->set_attribute("src", image_sources[change.choice % std::size(image_sources)]);
        break;
    case Change::Kind::Move:
        // A subtree laid out before comes back elsewhere.
        if (Element* node = pick(nodes_of(document, is_child_node), change.node)) {
            ElementPtr moved = node->parent()->remove_child(node);
            insert_at(*pick(nodes_of(document, is_container_node), change.other), std::move(moved),
                      change.choice);
        }
        break;
    }
}

std::string describe(const Box& box) {
    std::ostringstream out;
    out.precision(9);
    out << "offset " << box.offset.x << "," << box.offset.y << " size " << box.width << "x" << box.height
        << " baseline " << box.baseline << " scroll " << box.scroll_width << "x" << box.scroll_height
        << " bars " << box.vertical_scrollbar << box.horizontal_scrollbar << " margin";
    for (float m : box.margin)
        out << " " << m;
    out << " padding";
    for (float p : box.padding)
        out << " " << p;
    out << " border";
    for (float b : box.border)
        out << " " << b;
    return out.str();
}

// The nodes whose geometry counts: boxes inside a display none element are neither drawn nor hit,
// and keep whatever they had.
void collect_shown(Element& element, std::vector<Element*>& nodes) {
    nodes.push_back(&element);
    if (element.computed().layout.display == Display::None)
        return;
    for (size_t i = 0; i < element.child_count(); ++i)
        collect_shown(*element.child(i), nodes);
}

// Compares the geometry of every shown node (exactly); returns the first difference.
std::string first_difference(Document& incremental, Document& reference) {
    std::vector<Element*> a, b;
    collect_shown(incremental, a);
    collect_shown(reference, b);
    if (a.size() != b.size())
        return "node counts differ";
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string left = describe(a[i]->box()), right = describe(b[i]->box());
        if (left != right) {
            std::ostringstream out;
            out << "node " << i << " <" << a[i]->tag() << "> \"" << a[i]->text_content() << "\": incremental "
                << left << ", full " << right;
            return out.str();
        }
    }
    return {};
}

TEST(IncrementalLayout, RandomChangesGiveTheBoxesOfAFreshFullLayout) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        testing::TestContext test;
        std::mt19937 rng(seed);
        const std::string markup = random_document(rng);
        Document& incremental = test.load(markup);
        std::vector<Change> history;
        for (int step = 0; step < 40; ++step) {
            for (unsigned n = 1 + rng() % 3; n > 0; --n) {
                history.push_back(random_change(rng));
                apply(incremental, history.back());
            }
            incremental.update();
            // The reference is laid out once, after its whole history.
            Document& reference = *test.context.load_document_from_memory(markup, "reference.rml");
            for (const Change& change : history)
                apply(reference, change);
            reference.update();
            const std::string difference = first_difference(incremental, reference);
            test.context.unload_document(&reference);
            ASSERT_EQ(difference, "") << "seed " << seed << ", step " << step;
        }
    }
}

// The reuse that makes it pay: a text change in one row lays out that row's boxes and its ancestors,
// not the other rows; a change of the context size lays everything out again.
TEST(IncrementalLayout, ATextChangeLaysOutOnlyItsPath) {
    testing::TestContext test;
    std::string markup = R"(<rml><head><style>
        .row { display: flex; } .label { display: block; width: 100px; }
        .value { display: block; width: 50px; }
    </style></head><body>)";
    for (int i = 0; i < 20; ++i)
        markup +=
            "<div class=\"row\"><span class=\"label\">Option</span><span class=\"value\">0</span></div>";
    Document& document = test.load(markup + "</body></rml>");
    const uint64_t full_layout = document.box_layout_count();
    Element* value = document.child(3)->child(1);
    const uint64_t boxes = document.box_layout_count(), layouts = document.layout_count();
    static_cast<ElementText*>(value->child(0))->set_text("a much longer value that wraps");
    document.update();
    EXPECT_EQ(document.layout_count(), layouts + 1);
    // The value, its row, the label stretched to the row's new height and the body.
    EXPECT_EQ(document.box_layout_count() - boxes, 4u);
    EXPECT_GT(value->box().height, 20.0f);

    const uint64_t before_resize = document.box_layout_count();
    test.context.set_dimensions(801, 600);
    document.update();
    EXPECT_GE(document.box_layout_count() - before_resize, full_layout);
}

// A list being dragged over: a flex column holding a scrolling list of stretched flex rows, and an
// absolutely positioned copy of an entry that follows the pointer. Flex items are measured with
// other constraints than they are placed with, and a scroll container's content is laid out again
// once its scrollbar is known: entries kept from the last layout must serve all of these.
TEST(IncrementalLayout, ADragFrameLaysOutThePathsOfWhatMovedAndGivesTheFullLayoutsBoxes) {
    std::string markup = R"(<rml><head><style>
        body { display: flex; flex-direction: column; }
        .menu { display: flex; flex-direction: column; flex-grow: 1; height: 400px; }
        .list { display: block; overflow-y: auto; flex-grow: 1; }
        .spacer { height: 0px; }
        .entry { display: flex; flex-direction: row; padding: 4px; }
        .thumb { width: 40px; min-width: 40px; }
        .text { margin-left: 8px; padding: 2px 0; }
        .drag { position: absolute; width: 300px; height: 48px; display: flex; }
    </style></head><body><div class="menu"><div class="list">)";
    constexpr int entries = 60;
    for (int i = 0; i < entries; ++i)
        markup += "<div class=\"spacer\"></div><div class=\"entry\"><div class=\"thumb\">#</div>"
                  "<div class=\"text\"><div>Mod " +
                  std::to_string(i) + "</div><div>A mod of the test</div></div></div>";
    markup += R"(</div><div class="drag"><div class="thumb">#</div><div class="text">Dragged</div></div></div>
        </body></rml>)";
    // Each frame's change, made again on a document laid out once with the same history.
    struct Frame {
        const char* what;
        int spacer; // the spacer that opens, or -1
        float drag_top;
        uint64_t most_boxes;
    };
    const Frame frames[] = {
        {"the drag view moves", -1, 30.5f, 6},
        {"the drag view moves again", -1, 61.25f, 6},
        {"a gap opens in the list", 10, 61.25f, 10},
        {"the gap moves while the view moves", 30, 90.0f, 14},
    };
    testing::TestContext test;
    Document& incremental = test.load(markup);
    auto apply_frame = [](Document& document, const Frame& frame) {
        Element& menu = *document.child(0);
        Element& list = *menu.child(0);
        for (int i = 0; i < entries; ++i)
            list.child(size_t(2 * i))->set_property("height", i == frame.spacer ? "48.3px" : "0px");
        menu.child(1)->set_property("top", std::to_string(frame.drag_top) + "px");
    };
    for (const Frame& frame : frames) {
        const uint64_t boxes = incremental.box_layout_count();
        apply_frame(incremental, frame);
        incremental.update();
        EXPECT_LE(incremental.box_layout_count() - boxes, frame.most_boxes) << frame.what;
        Document& reference = *test.context.load_document_from_memory(markup, "reference.rml");
        apply_frame(reference, frame);
        reference.update();
        EXPECT_EQ(first_difference(incremental, reference), "") << frame.what;
        test.context.unload_document(&reference);
    }
}

} // namespace
} // namespace uidoc
