/*
 * Exercises elements against a real engine document: styles, enabling, text, destruction, event
 * delivery and value conversion. The fixture creates, shows and opens a context, and tests build
 * trees of RecordingElement in it. They then change elements directly or dispatch engine events,
 * and compare what each element recorded with what its place in the tree and its event mask allow.
 * The callback queue is shared between tests, so the fixture empties it before each one.
 */
#include "context_internal.hpp"
#include "support/ui_test_support.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/element.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;
using uidoc::EventId;
using uidoc::Property;
using uidoc::PropertyId;

std::vector<QueuedCallback> drain_callbacks() {
    std::vector<QueuedCallback> records;
    QueuedCallback record;
    while (take_queued_callback(record))
        records.push_back(record);
    return records;
}

// Keeps the events it handles, with the context open while it handled each and the number of
// callback records waiting then.
class RecordingElement : public Element {
public:
    RecordingElement(Element* parent, uint32_t mask, std::string name, bool takes_text = false)
        : Element(parent, mask, "div", takes_text), name(std::move(name)) {}
    void process_event(const Event& event) override {
        // Closing is the way to learn which context is open, so it is reopened at once and the
        // handler leaves the thread's context as it found it.
        ContextId open = try_close_current_context();
        if (!(open == ContextId::none()))
            open.open();
        size_t waiting = 0;
        // Draining here makes the count cover only records posted since the previous drain. They
        // are kept in queued so that a test can still inspect them.
        std::vector<QueuedCallback> records = drain_callbacks();
        waiting = records.size();
        for (const QueuedCallback& record : records)
            queued.push_back(record);
        // Stored before on_event runs, because that hook may remove this very element from the
        // tree.
        events.push_back({event, open, waiting});
        if (on_event)
            on_event(event);
    }
    struct Handled {
        Event event;
        ContextId open;
        size_t callbacks_waiting;
    };
    std::string name;
    std::vector<Handled> events;
    std::vector<QueuedCallback> queued;
    std::function<void(const Event&)> on_event;
};

class ElementTest : public zorvekui::testing::EngineFixture {
protected:
    // Leaves the context open for the test body: creating a resource without an open one is a
    // fatal error.
    ElementTest() {
        drain_callbacks();
        id = create_context();
        {
            // The UI mutex before the context's lock, as the frame takes them.
            std::lock_guard lock(ui_mutex());
            id.get_document()->show();
        }
        id.open();
    }
    // Runs before the base fixture's own destructor, so the context is closed by then. The try
    // form also copes with a test that left none open.
    ~ElementTest() override { try_close_current_context(); }

    // The context takes ownership through add_resource; the returned pointer is only borrowed and
    // dies with the element.
    RecordingElement* make(Element* parent, uint32_t mask, std::string name, bool takes_text = false) {
        return id.add_resource(std::make_unique<RecordingElement>(parent, mask, std::move(name), takes_text));
    }
    Element* root() { return id.get_root_element(); }

    ContextId id = ContextId::none();
};

TEST_F(ElementTest, ANewElementIsABorderBoxBlockInItsOwnStyle) {
    Element* element = make(root(), 0, "plain");
    EXPECT_EQ(element->properties().at(PropertyId::Display),
              *uidoc::parse_property_value(PropertyId::Display, "block"));
    EXPECT_EQ(element->properties().at(PropertyId::BoxSizing),
              *uidoc::parse_property_value(PropertyId::BoxSizing, "border-box"));
    EXPECT_EQ(*element->get_rml_element()->local_property(PropertyId::Display),
              element->properties().at(PropertyId::Display));
    // The engine element shows the new width straight away, with no process_updates in between.
    element->set_width(50, Unit::Percent);
    EXPECT_EQ(element->get_rml_element()->property(PropertyId::Width),
              Property::length(50, uidoc::Unit::Percent));
}

TEST_F(ElementTest, StateStylesApplyWhileAllTheirStatesAreOnAndTheLaterOneWins) {
    Element* element = make(root(), 0, "styled");
    Style* both = id.create_style();
    both->set_background_color({1, 1, 1, 255});
    Style* hover = id.create_style();
    hover->set_background_color({2, 2, 2, 255});
    const auto background = [&] {
        return element->get_rml_element()->property(PropertyId::BackgroundColor).colour;
    };
    // This style needs both states, so hover alone leaves the background transparent. Once focus
    // is on too, both styles match and the one added last gives 2, not 1.
    element->add_style(both, {"hover", "focus"});
    element->set_style_enabled("hover", true);
    EXPECT_EQ(background(), (Colour{0, 0, 0, 0}));
    element->add_style(hover, "hover"); // its state is on already, and it comes later
    element->set_style_enabled("focus", true);
    EXPECT_EQ(background(), (Colour{2, 2, 2, 255}));
    element->set_style_enabled("hover", false);
    // Turning a state off leaves what its styles set until something sets it again.
    EXPECT_EQ(background(), (Colour{2, 2, 2, 255}));
    EXPECT_FALSE(element->is_style_enabled("hover"));
    element->set_background_color({3, 3, 3, 255});
    // Switching hover on again reapplies the matching styles over the element's own colour, so 3
    // gives way to 2.
    element->set_style_enabled("hover", true);
    EXPECT_EQ(background(), (Colour{2, 2, 2, 255}));
}

TEST_F(ElementTest, DisablingReachesTheSubtreeOnceAndAChildsOwnFlagHolds) {
    const uint32_t enable = event_bit(EventType::Enable);
    RecordingElement* parent = make(root(), enable, "parent");
    RecordingElement* child = make(parent, enable, "child");
    RecordingElement* off_child = make(parent, enable, "off");
    off_child->set_enabled(false);
    // Disabling the child itself already sent it an Enable event; clearing that leaves only what
    // the parent causes.
    off_child->events.clear();
    parent->set_enabled(false);
    // The repeated call changes nothing and must send nothing, hence the single event expected
    // below.
    parent->set_enabled(false);
    ASSERT_EQ(parent->events.size(), 1u);
    EXPECT_FALSE(std::get<EventEnable>(parent->events[0].event.payload).active);
    ASSERT_EQ(child->events.size(), 1u);
    EXPECT_TRUE(off_child->events.empty());
    EXPECT_NE(child->get_rml_element()->attribute("disabled"), nullptr);
    // The child now has two events, off and on. The other child was disabled by its own flag
    // throughout, so its effective state never changed and it hears neither.
    parent->set_enabled(true);
    EXPECT_EQ(child->events.size(), 2u);
    EXPECT_TRUE(child->is_enabled());
    EXPECT_FALSE(off_child->is_enabled());
    EXPECT_TRUE(off_child->events.empty());
    EXPECT_NE(off_child->get_rml_element()->attribute("disabled"), nullptr);
}

TEST(EscapeText, ReplacesWhatMarkupWouldRead) {
    // A newline turns into a line break tag, while the apostrophe passes through unchanged.
    EXPECT_EQ(escape_text("a<b & \"c\"\nd's >"), "a&lt;b &amp; &quot;c&quot;<br/>d's &gt;");
    EXPECT_EQ(escape_text(""), "");
}

TEST_F(ElementTest, DestroyingAnElementTakesItsChildrenFirstAndLeavesItsParent) {
    Element* parent = make(root(), 0, "parent");
    Element* kept = make(parent, 0, "kept");
    Element* child = make(parent, 0, "child");
    Element* grandchild = make(child, 0, "grandchild");
    // The ids are saved first, since the pointers are dead once the elements are destroyed.
    const ResourceId child_id = child->get_resource_id(), grandchild_id = grandchild->get_resource_id();
    // An id that is not among the children is refused with false and leaves the tree alone.
    EXPECT_FALSE(parent->remove_child(ResourceId{0x40100000 + 77}));
    EXPECT_TRUE(parent->remove_child(child_id));
    EXPECT_EQ(parent->get_rml_element()->child_count(), 1u);
    EXPECT_EQ(parent->get_rml_element()->child(0), kept->get_rml_element());
    // Removing the child destroyed the grandchild as well, so looking up its id ends in the fatal
    // error.
    EXPECT_EQ(zorvekui::testing::fatal_message([&] { grandchild_id.get(); }),
              zorvekui::testing::context_error_line(
                  "Failed to get a UI resource from the current open UI context"));
    // Destroyed directly, an element leaves its parent's list: the parent's end does not destroy
    // it again.
    id.destroy_resource(kept);
    id.destroy_resource(parent);
}

TEST_F(ElementTest, TextOnAnElementKeepsTheChildrenMadeUnderIt) {
    RecordingElement* label = make(root(), 0, "label", true);
    Element* icon = make(label, 0, "icon");
    label->set_text("Hello");
    id.process_updates();
    uidoc::Element* engine = label->get_rml_element();
    // The text comes first and the icon second, although the icon was made before the text was
    // set.
    ASSERT_EQ(engine->child_count(), 2u);
    EXPECT_EQ(engine->text_content(), "Hello");
    EXPECT_EQ(engine->child(1), icon->get_rml_element());
    icon->set_width(10, Unit::Px); // the child's engine element is alive
    // The label's end leaves the child its own engine element, outside any tree.
    id.destroy_resource(label);
    EXPECT_EQ(icon->get_rml_element()->parent(), nullptr);
    // The icon itself outlives destroy_resource on its label, so its setters must still work;
    // remove_child in the test above took the descendants along.
    icon->set_width(20, Unit::Px);
}

// Lets a test choose the value that the numeric reads convert; it starts empty.
class ValueElement : public Element {
public:
    using Element::Element;
    ElementValue get_input_value() override { return value; }
    ElementValue value = std::monostate{};
};

TEST_F(ElementTest, InputValuesConvertTowardZero) {
    auto* element = id.add_resource(std::make_unique<ValueElement>(root(), 0, "input", false));
    // An empty value reads as 0. Below, 2.9 loses its fraction and gives 2 instead of rounding to
    // 3.
    EXPECT_EQ(element->get_input_value_u32(), 0u);
    element->value = 2.9f;
    EXPECT_EQ(element->get_input_value_u32(), 2u);
    element->value = 2.75;
    EXPECT_EQ(element->get_input_value_float(), 2.75f);
    element->value = uint32_t(5);
    EXPECT_EQ(element->get_input_value_float(), 5.0f);
}

// Pointer parameters for an engine event. The result can be extended, as the mouse button test
// does by appending an entry.
uidoc::EventParameters at(double x, double y) {
    return {{"mouse_x", x}, {"mouse_y", y}};
}

// Both elements listen for the same events, so the difference lies in delivery: the parent
// receives the child's click with its coordinates, but not the child's hover.
TEST_F(ElementTest, ClicksBubbleWhileHoverAndFocusSpeakOfTheTargetOnly) {
    const uint32_t mask =
        event_bit(EventType::Click) | event_bit(EventType::Hover) | event_bit(EventType::Focus);
    RecordingElement* parent = make(root(), mask, "parent");
    RecordingElement* child = make(parent, mask, "child");
    child->get_rml_element()->dispatch_event(EventId::Click, at(3, 4));
    child->get_rml_element()->dispatch_event(EventId::MouseOver, at(3, 4));
    ASSERT_EQ(parent->events.size(), 1u);
    EXPECT_EQ(parent->events[0].event.type, EventType::Click);
    EXPECT_EQ(std::get<EventClick>(parent->events[0].event.payload).x, 3.0f);
    ASSERT_EQ(child->events.size(), 2u);
    EXPECT_EQ(child->events[1].event.type, EventType::Hover);
    EXPECT_TRUE(std::get<EventHover>(child->events[1].event.payload).active);
}

TEST_F(ElementTest, MouseButtonsOutsideTheThreeDeliverNothing) {
    RecordingElement* element = make(root(), event_bit(EventType::MouseButton), "buttons");
    uidoc::EventParameters press = at(1, 1);
    press.emplace_back("button", 4);
    element->get_rml_element()->dispatch_event(EventId::MouseDown, press);
    element->get_rml_element()->dispatch_event(EventId::MouseDown, at(1, 1)); // no button at all
    EXPECT_TRUE(element->events.empty());
    // The button was appended last, so back() is that entry. Button 1 arrives as Right, and
    // MouseUp as a release.
    press.back().second = 1;
    element->get_rml_element()->dispatch_event(EventId::MouseUp, press);
    ASSERT_EQ(element->events.size(), 1u);
    const auto& button = std::get<EventMouseButton>(element->events[0].event.payload);
    EXPECT_EQ(button.button, MouseButton::Right);
    EXPECT_FALSE(button.pressed);
}

TEST_F(ElementTest, ArrowKeysNavigateEveryListeningAncestorAndChangeReadsTheValue) {
    const uint32_t navigate = event_bit(EventType::Navigate);
    RecordingElement* outer = make(root(), navigate, "outer");
    RecordingElement* inner = make(outer, navigate | event_bit(EventType::Text), "inner");
    // The leaf listens for nothing, yet a key pressed on it reaches both ancestors.
    Element* leaf = make(inner, 0, "leaf");
    leaf->get_rml_element()->dispatch_event(EventId::KeyDown,
                                            {{"key_identifier", int(uidoc::KeyIdentifier::Up)}});
    // A key that is no arrow adds no event, so each ancestor still holds just the one for Up.
    leaf->get_rml_element()->dispatch_event(EventId::KeyDown,
                                            {{"key_identifier", int(uidoc::KeyIdentifier::A)}});
    for (RecordingElement* element : {outer, inner}) {
        ASSERT_EQ(element->events.size(), 1u) << element->name;
        EXPECT_EQ(std::get<EventNavigate>(element->events[0].event.payload).direction, NavDirection::Up);
    }
    // Change is delivered as Text carrying the value attribute; without that attribute nothing is
    // sent, and with "42" the text is "42".
    inner->get_rml_element()->dispatch_event(EventId::Change, {});
    EXPECT_EQ(inner->events.size(), 1u); // no value attribute
    inner->set_attribute("value", "42");
    inner->get_rml_element()->dispatch_event(EventId::Change, {});
    ASSERT_EQ(inner->events.size(), 2u);
    EXPECT_EQ(std::get<EventText>(inner->events[1].event.payload).text, "42");
}

TEST_F(ElementTest, HandlersRunInTheirOwnContextAndTheThreadsContextComesBack) {
    RecordingElement* element = make(root(), event_bit(EventType::Click), "here");
    element->register_callback(id, 0x80000100, 1);
    element->register_callback(id, 0x80000200, 2);
    const ResourceId element_id = element->get_resource_id();
    // Only one context may be open at a time, so this one closes before the other opens. The click
    // then arrives while a foreign context is current: the handler must see its own, and the other
    // must be current again afterwards.
    id.close();
    ContextId other = create_context();
    other.open();
    element->get_rml_element()->dispatch_event(EventId::Click, at(0, 0));
    EXPECT_EQ(get_current_context(), other);
    other.close();
    id.open();
    ASSERT_EQ(element->events.size(), 1u);
    EXPECT_EQ(element->events[0].open, id);
    // Both records were posted, in registration order, before the element's own handling.
    EXPECT_EQ(element->events[0].callbacks_waiting, 2u);
    ASSERT_EQ(element->queued.size(), 2u);
    EXPECT_EQ(element->queued[0].callback.callback, 0x80000100u);
    EXPECT_EQ(element->queued[1].callback.userdata, 2u);
    EXPECT_EQ(element->queued[0].element, element_id);
    EXPECT_EQ(element->queued[0].event.type, EventType::Click);
}

// An element whose click handler destroys it together with its parent, while the engine is still
// dispatching that click along the path: neither element nor listener may be reached afterwards.
TEST_F(ElementTest, AListenerMayDestroyItsElementAndItsParent) {
    const uint32_t click = event_bit(EventType::Click);
    RecordingElement* grandparent = make(root(), click, "grandparent");
    RecordingElement* parent = make(grandparent, click, "parent");
    RecordingElement* element = make(parent, click, "element");
    const ResourceId parent_id = parent->get_resource_id();
    // Removes the parent by id from the grandparent, which destroys the clicked element with it
    // during its own handler.
    element->on_event = [&](const Event&) { grandparent->remove_child(parent_id); };
    element->get_rml_element()->dispatch_event(EventId::Click, at(0, 0));
    // The grandparent stays in the document and still hears the click bubble up.
    EXPECT_EQ(grandparent->events.size(), 1u);
    EXPECT_EQ(grandparent->get_rml_element()->child_count(), 0u);
    // A second click, sent directly, shows that the grandparent's listener survived the removal.
    grandparent->get_rml_element()->dispatch_event(EventId::Click, at(0, 0));
    EXPECT_EQ(grandparent->events.size(), 2u);
}

// Whole numbers read from an element's value (a mod's u32 read of a slider, a Radio's index): the
// floats a guest can set, negative, NaN or beyond 64 bits, never reach an undefined conversion.
TEST(ElementValues, FloatsBecomeWholeNumbersThroughASixtyFourBitTruncation) {
    // Truncation goes to 64 bits and the low 32 are kept: -5.7 becomes -5, which is 0xFFFFFFFB,
    // and 4294967299 is 2^32 + 3, which leaves 3. 2^63 is the first value too large for a signed
    // 64-bit number, so it gives no result, like NaN and an empty value.
    const std::pair<ElementValue, std::optional<uint32_t>> cases[] = {
        {uint32_t(7), 7u},
        {-5.7f, 0xFFFFFFFBu},
        {4294967299.0, 3u},
        {std::nan(""), std::nullopt},
        {0x1p63, std::nullopt},
        {-0x1p64f, std::nullopt},
        {std::monostate{}, std::nullopt},
    };
    // The index printed on failure names the type held by the value, not the row of the table.
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(whole_number_of(value), expected) << value.index();
}

} // namespace
