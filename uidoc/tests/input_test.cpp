// Input through the context: hover chains, presses and clicks, focus, Tab and directional
// navigation, Enter, autofocus and the wheel, scripted through the input calls with the expected
// event log and focus path.
#include "test_support.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::TestContext;

// Logs every event that reaches the document, once, as "<type> <target id>".
class EventLog : public EventListener {
public:
    explicit EventLog(Document& document) : document_(document) {
        // Every value from 0 to event_kind_count - 1 is cast to an EventId, so the ids must stay
        // contiguous from zero for the log to miss none.
        for (size_t i = 0; i < event_kind_count; ++i)
            document.add_event_listener(EventId(i), this, true);
    }
    // Unregisters with the same ids and flag as the constructor. It uses the document, so a log
    // must be destroyed before its document: the tests declare it after the TestContext, and
    // locals are destroyed in reverse order.
    ~EventLog() override {
        for (size_t i = 0; i < event_kind_count; ++i)
            document_.remove_event_listener(EventId(i), this, true);
    }
    void process_event(Event& event) override {
        const std::string& id = event.target()->id();
        // The entry is written before the action runs, so an action that stops the event or
        // removes its target still leaves the event in the log. An element without an id is logged
        // by its tag.
        entries.push_back(std::string(event.type()) + " " + (id.empty() ? event.target()->tag() : id));
        if (action)
            action(event);
    }
    // Hands over the entries and leaves the log empty, so each call returns just the events since
    // the previous one.
    std::vector<std::string> take() { return std::exchange(entries, {}); }
    std::vector<std::string> entries;
    // Optional hook run after the event is logged. An empty function is skipped, so assigning
    // nullptr turns it off again.
    std::function<void(Event&)> action;

private:
    Document& document_;
};

// Reports the focus as text for comparison: "(none)" without a focus, the tag for an element with
// an empty id, and the id otherwise.
std::string focus_id(const Context& context) {
    const Element* focus = context.focus_element();
    return focus == nullptr ? "(none)" : focus->id().empty() ? focus->tag() : focus->id();
}

// Seen from the top left corner, inner covers 0 to 100 both ways, outer 0 to 200 both ways, and
// other lies below it from y 200 to 300. So (50, 50) hits inner, (150, 150) outer, (50, 250) other
// and (500, 500) the body alone.
constexpr std::string_view boxes = R"(<rml><head><style>
body { display: block; width: 800px; height: 600px; }
div { display: block; }
#outer { width: 200px; height: 200px; }
#inner { width: 100px; height: 100px; }
#other { width: 200px; height: 100px; }
</style></head><body id="body"><div id="outer"><div id="inner"/></div><div id="other"/></body></rml>)";

TEST(Hover, ChainsFollowThePointer) {
    TestContext test;
    Document& document = test.load(boxes);
    EventLog log(document);
    Context& context = test.context;
    Element* outer = document.get_element_by_id("outer");
    Element* inner = document.get_element_by_id("inner");

    // Entering three nested elements in one move gives each its own mouseover, outermost first.
    // The false result means the move landed on the interface and is not left to the application.
    EXPECT_FALSE(context.process_mouse_move(50, 50, 0));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"mouseover body", "mouseover outer", "mouseover inner"}));
    EXPECT_EQ(context.hover_element(), inner);
    EXPECT_TRUE(inner->has_pseudo_class(PseudoClass::Hover) && outer->has_pseudo_class(PseudoClass::Hover));

    context.process_mouse_move(60, 60, 0); // inside the same element: nothing
    EXPECT_TRUE(log.take().empty());
    // Still inside outer, so only inner leaves the hover chain; outer was hovered before and gets
    // no second mouseover.
    context.process_mouse_move(150, 150, 0);
    EXPECT_EQ(log.take(), std::vector<std::string>{"mouseout inner"});
    EXPECT_FALSE(inner->has_pseudo_class(PseudoClass::Hover));
    // The old chain is left before the new one is entered. The body belongs to both chains and
    // gets neither event.
    context.process_mouse_move(50, 250, 0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"mouseout outer", "mouseover other"}));
    // Over the body alone the input is the application's.
    EXPECT_TRUE(context.process_mouse_move(500, 500, 0));
    EXPECT_EQ(log.take(), std::vector<std::string>{"mouseout other"});
    // The body is still hovered at this point, so leaving has one mouseout to send before the
    // hover element becomes null.
    context.process_mouse_leave();
    EXPECT_EQ(log.take(), std::vector<std::string>{"mouseout body"});
    EXPECT_EQ(context.hover_element(), nullptr);
}

TEST(Hover, MouseEventsCarryThePointer) {
    TestContext test;
    Document& document = test.load(boxes);
    EventLog log(document);
    double x = 0, y = 0;
    int button = -1, shift = -1;
    // Each event overwrites the four values, so the checks see the last event sent. The default of
    // -1 makes a missing parameter fail the comparison.
    log.action = [&](Event& event) {
        x = event.parameter_number("mouse_x", -1), y = event.parameter_number("mouse_y", -1);
        button = event.parameter_int("button", -1), shift = event.parameter_int("shift_key", -1);
    };
    test.context.process_mouse_move(30, 40, 0);
    // The call takes no position, so the expected 30 and 40 must come from the preceding move.
    // Button 1 moves no focus; a left press would send blur and focus after the mousedown and
    // overwrite the captured values.
    test.context.process_mouse_button_down(1, ModifierShift);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(button, 1);
    EXPECT_EQ(shift, 1);
}

// The click goes to the closest element that contains both the pressed and the released one: inner
// and outer meet in outer, while inner and other meet only in the body. The focus moves at the
// press, after mousedown, wherever the button is released.
TEST(Press, ClicksGoWherePressAndReleaseMeet) {
    struct Case {
        const char* name;
        int button;
        int release_x, release_y;
        std::vector<std::string> expected;
    };
    // The shown document has the focus to begin with.
    const Case cases[] = {
        {"left on inner",
         0,
         50,
         50,
         {"mousedown inner", "blur body", "focus inner", "mouseup inner", "click inner"}},
        {"released on outer",
         0,
         150,
         150,
         {"mousedown inner", "blur body", "focus inner", "mouseout inner", "mouseup outer", "click outer"}},
        {"released on other",
         0,
         50,
         250,
         {"mousedown inner", "blur body", "focus inner", "mouseout inner", "mouseout outer",
          "mouseover other", "mouseup other", "click body"}},
        // Other buttons neither click nor focus.
        {"right", 1, 50, 50, {"mousedown inner", "mouseup inner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case keeps the focus, hover and press of one case out of the
        // next.
        TestContext test;
        Document& document = test.load(boxes);
        EventLog log(document);
        test.context.process_mouse_move(50, 50, 0);
        // Drops the mouseover entries of the first move, so the expected lists start at the press.
        log.take();
        test.context.process_mouse_button_down(c.button, 0);
        Element* inner = document.get_element_by_id("inner");
        // Only the left button marks the pressed element active, and the mark must be gone after
        // the release even if that happens over another element.
        EXPECT_EQ(inner->has_pseudo_class(PseudoClass::Active), c.button == 0);
        test.context.process_mouse_move(c.release_x, c.release_y, 0);
        test.context.process_mouse_button_up(c.button, 0);
        EXPECT_EQ(log.take(), c.expected);
        EXPECT_FALSE(inner->has_pseudo_class(PseudoClass::Active));
    }
}

TEST(Press, StoppedMouseDownKeepsTheFocus) {
    TestContext test;
    Document& document = test.load(boxes);
    // Puts the focus somewhere other than the body and the pressed element, so that both a move to
    // inner and a reset to the document would show.
    document.get_element_by_id("other")->focus();
    EventLog log(document);
    // The focus move is the default action of mousedown. Stopping the event at the document is
    // enough to suppress it, although inner is what gets pressed.
    log.action = [](Event& event) {
        if (event.id() == EventId::MouseDown)
            event.stop_propagation();
    };
    test.context.process_mouse_move(50, 50, 0);
    test.context.process_mouse_button_down(0, 0);
    EXPECT_EQ(focus_id(test.context), "other");
}

TEST(Press, ListenersRemovingTheHoveredElements) {
    TestContext test;
    Document& document = test.load(boxes);
    EventLog log(document);
    // The first mouseover takes the whole hovered subtree out: the events for it are dropped.
    log.action = [&](Event& event) {
        // The document is the first target in the chain, so outer goes away while the mouseover
        // events for outer and inner are still to be sent.
        if (event.id() == EventId::MouseOver && event.target() == &document)
            document.remove_child(document.get_element_by_id("outer"));
    };
    test.context.process_mouse_move(50, 50, 0);
    EXPECT_EQ(log.take(), std::vector<std::string>{"mouseover body"});
    log.action = nullptr;
    // With outer gone, the new layout moves other up to y 0 to 100, under the resting pointer. No
    // further move is made, yet the hover has to catch up before the mousedown, which is why
    // "mouseover other" comes first.
    document.update();
    test.context.process_mouse_button_down(0, 0);
    test.context.process_mouse_button_up(0, 0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"mouseover other", "mousedown other", "blur body",
                                                    "focus other", "mouseup other", "click other"}));
}

// The Tab stops are one, two, three and four, in that order. The button skipped is ruled out by
// its parent's focus: none, invisible and undisplayed by their own styles, and plain by having no
// tab-index.
constexpr std::string_view form = R"(<rml><head><style>
body { display: block; }
button { display: block; width: 100px; height: 20px; tab-index: auto; }
.off { focus: none; }
.hidden { visibility: hidden; }
.gone { display: none; }
</style></head><body id="body">
<button id="one"/>
<div id="group"><button id="two"/><div class="off"><button id="skipped"/></div><button id="three"/></div>
<button id="invisible" class="hidden"/><button id="undisplayed" class="gone"/>
<div id="plain"/>
<button id="four"/>
</body></rml>)";

TEST(Focus, TabAndShiftTabWalkTheTabStops) {
    TestContext test;
    Document& document = test.load(form);
    Context& context = test.context;
    EXPECT_EQ(focus_id(context), "body"); // shown without autofocus: the document
    std::vector<std::string> path;
    // Five presses for four stops: the fifth wraps from four back to one.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(context.process_key_down(KeyIdentifier::Tab, 0));
        path.push_back(focus_id(context));
    }
    // Going backwards from one wraps to four at once, then passes three and ends on two, which the
    // pseudo class checks below rely on.
    for (int i = 0; i < 3; ++i) {
        context.process_key_down(KeyIdentifier::Tab, ModifierShift);
        path.push_back(focus_id(context));
    }
    EXPECT_EQ(path, (std::vector<std::string>{"one", "two", "three", "four", "one", "four", "three", "two"}));
    EXPECT_TRUE(document.get_element_by_id("two")->has_pseudo_class(PseudoClass::Focus));
    EXPECT_FALSE(document.get_element_by_id("three")->has_pseudo_class(PseudoClass::Focus));
}

// Shift+Tab walks the stops in reverse document order, as a browser does: the stops inside a stop
// come before it, and a stop comes right before the first of its descendants.
TEST(Focus, ShiftTabReachesAStopAfterTheStopsInsideIt) {
    TestContext test;
    test.load(R"(<rml><head><style>button, .stop { tab-index: auto; }</style></head><body id="body">
<button id="first"/>
<div id="outer" class="stop"><button id="inner"/><div><button id="deepest"/></div></div>
<button id="last"/>
</body></rml>)");
    // With the focus on the document itself, Shift+Tab starts at the last stop. Document order is
    // first, outer, inner, deepest, last; the path is its reverse, and the sixth press wraps to
    // last again.
    test.context.process_key_down(KeyIdentifier::Tab, ModifierShift);
    std::vector<std::string> path{focus_id(test.context)};
    for (int i = 0; i < 5; ++i) {
        test.context.process_key_down(KeyIdentifier::Tab, ModifierShift);
        path.push_back(focus_id(test.context));
    }
    EXPECT_EQ(path, (std::vector<std::string>{"last", "deepest", "inner", "outer", "first", "last"}));
}

TEST(Focus, EventsOfAFocusMove) {
    TestContext test;
    Document& document = test.load(form);
    // Focused before the log exists, so that the log holds only what the Tab press causes.
    document.get_element_by_id("one")->focus();
    EventLog log(document);
    test.context.process_key_down(KeyIdentifier::Tab, 0);
    // The keydown goes to the element focused at the time of the press; the focus moves
    // afterwards, with blur sent before focus.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"keydown one", "blur one", "focus two"}));
    // A stopped keydown keeps the focus where it is.
    log.action = [](Event& event) {
        if (event.id() == EventId::KeyDown)
            event.stop_propagation();
    };
    // Stopping the event cancels the focus move but still counts as handling the key, so the
    // result remains false.
    EXPECT_FALSE(test.context.process_key_down(KeyIdentifier::Tab, 0));
    EXPECT_EQ(focus_id(test.context), "two");
}

TEST(Focus, ElementsThatCannotTakeIt) {
    TestContext test;
    Document& document = test.load(form);
    // Three different reasons to refuse: an ancestor with focus: none, visibility: hidden and
    // display: none. A refused call returns false and must leave the earlier focus in place.
    for (const char* id : {"skipped", "invisible", "undisplayed"}) {
        EXPECT_FALSE(document.get_element_by_id(id)->focus()) << id;
        EXPECT_EQ(focus_id(test.context), "body");
    }
    // An element that is no Tab stop still takes the focus from code and from the mouse.
    EXPECT_TRUE(document.get_element_by_id("plain")->focus());
}

TEST(Focus, BlurPassesTheFocusToTheParent) {
    TestContext test;
    Document& document = test.load(form);
    document.get_element_by_id("two")->focus();
    EventLog log(document);
    document.get_element_by_id("one")->blur(); // not focused: nothing
    EXPECT_TRUE(log.take().empty());
    // The focus goes to the parent of the element that was blurred, here the body, and not to
    // group, although group is the parent of the focused button.
    document.get_element_by_id("group")->blur(); // an ancestor of the focus gives it up
    // Only the blur is sent: the body ends up as the focused element without a focus event of its
    // own.
    EXPECT_EQ(log.take(), std::vector<std::string>{"blur two"});
    EXPECT_EQ(focus_id(test.context), "body");
}

TEST(Focus, RemovedFocusPassesToTheParent) {
    TestContext test;
    Document& document = test.load(form);
    document.get_element_by_id("two")->focus();
    Element* group = document.get_element_by_id("group");
    // The parent inherits the focus even though group is no Tab stop.
    group->remove_child(document.get_element_by_id("two"));
    EXPECT_EQ(focus_id(test.context), "group");
    // Removing the remaining children does not touch the focus, because it now sits on group
    // itself.
    group->remove_all_children();
    EXPECT_EQ(focus_id(test.context), "group");
    // No other document is loaded, so nothing is left to inherit the focus and it becomes null.
    test.context.unload_document(&document);
    EXPECT_EQ(test.context.focus_element(), nullptr);
}

TEST(Focus, OneFocusAcrossTheDocuments) {
    TestContext test;
    Document& first = test.load(form);
    Document& second = test.load(form);
    // Showing the second document takes the focus from the first. Both share the same markup and
    // ids, so the test compares element pointers instead of ids.
    EXPECT_EQ(test.context.focus_element(), &second);
    first.get_element_by_id("one")->focus();
    EXPECT_FALSE(second.has_pseudo_class(PseudoClass::Focus));
    EXPECT_EQ(test.context.focus_element(), first.get_element_by_id("one"));
}

TEST(Focus, AutofocusWhenShown) {
    struct Case {
        const char* markup;
        const char* expected;
    };
    // In order: autofocus picks b although a is an earlier Tab stop; a document with autofocus
    // keeps the focus ahead of its child; and an autofocus button without tab-index is passed
    // over, leaving the document focused.
    const Case cases[] = {
        {R"(<rml><body><button id="a" style="tab-index: auto"/><button id="b" autofocus="" style="tab-index: auto"/></body></rml>)",
         "b"},
        {R"(<rml><body id="doc" autofocus=""><button id="a" autofocus="" style="tab-index: auto"/></body></rml>)",
         "doc"},
        // Only Tab stops are candidates.
        {R"(<rml><body id="doc"><button id="a" autofocus=""/></body></rml>)", "doc"},
    };
    for (const Case& c : cases) {
        TestContext test;
        test.load(c.markup);
        EXPECT_EQ(focus_id(test.context), c.expected) << c.markup;
    }
}

TEST(Keys, EnterClicksTheFocusedElement) {
    for (KeyIdentifier enter : {KeyIdentifier::Return, KeyIdentifier::NumpadEnter}) {
        TestContext test;
        Document& document = test.load(form);
        document.get_element_by_id("three")->focus();
        EventLog log(document);
        // The click is sent during the key press, between keydown and keyup. Only the press is
        // used up; the key release and the text input return true and are left to the application,
        // though their events are still sent.
        EXPECT_FALSE(test.context.process_key_down(enter, 0));
        EXPECT_TRUE(test.context.process_key_up(enter, 0));
        EXPECT_TRUE(test.context.process_text_input("x"));
        EXPECT_EQ(log.take(), (std::vector<std::string>{"keydown three", "click three", "keyup three",
                                                        "textinput three"}));
    }
}

TEST(Keys, AHiddenDocumentKeepsNoFocusHoverPressOrDrag) {
    TestContext test;
    Document& below = test.load(form);
    // Loaded second from the same markup, so it lies over the first document with its buttons in
    // the same places.
    Document& prompt = test.load(form);
    Element* button = prompt.get_element_by_id("one");
    // Makes the button draggable, so that the move after hiding could start a drag if the press
    // survived.
    button->set_property("drag", "drag");
    prompt.update();
    int clicks = 0;
    struct Counter : EventListener {
        int* count;
        void process_event(Event&) override { ++*count; }
    } counter;
    counter.count = &clicks;
    button->add_event_listener(EventId::Click, &counter);
    // The point lies within the first button, which is 100 by 20 pixels, so the prompt's button
    // gets the hover and then the press.
    test.context.process_mouse_move(10, 5, 0);
    test.context.process_mouse_button_down(0, 0);
    EXPECT_EQ(test.context.focus_element(), button);
    EXPECT_TRUE(button->has_pseudo_class(PseudoClass::Active));

    // Hiding must drop focus, hover and press at once, before the next input call. The hover
    // element stays null until a move finds a new one.
    prompt.hide();
    EXPECT_EQ(test.context.focus_element(), nullptr);
    EXPECT_EQ(test.context.hover_element(), nullptr);
    for (PseudoClass mark : {PseudoClass::Focus, PseudoClass::Hover, PseudoClass::Active})
        EXPECT_FALSE(button->has_pseudo_class(mark));
    // Enter, a drag and the release reach nothing of the hidden prompt.
    test.context.process_key_down(KeyIdentifier::Return, 0);
    // Still within the first button's area, but with the prompt hidden the hit goes to the button
    // of the same id in the document below.
    test.context.process_mouse_move(30, 15, 0);
    test.context.process_mouse_button_up(0, 0);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button->focus()) << "nothing in a hidden document takes the focus";
    EXPECT_EQ(test.context.hover_element(), below.get_element_by_id("one"));
}

TEST(Keys, KeysWithoutDefaultActionsAreTheApplications) {
    TestContext test;
    Document& document = test.load(form);
    int key = -1;
    EventLog log(document);
    log.action = [&](Event& event) { key = event.parameter_int("key_identifier", -1); };
    EXPECT_TRUE(test.context.process_key_down(KeyIdentifier::F, 0));
    // The literal numbers pin the value that listeners receive for a key: renumbering
    // KeyIdentifier would fail here even if the enum and the event still agreed.
    EXPECT_EQ(key, 17);
    EXPECT_TRUE(test.context.process_key_down(KeyIdentifier::Escape, 0));
    EXPECT_EQ(key, 81);
}

// The buttons a to d form two rows and two columns, with e further right and lower. Far below,
// radio ends at y 1040, slider covers 1060 to 1100 at 300 pixels wide, and next_radio starts at
// 1200.
constexpr std::string_view grid = R"(<rml><head><style>
body { display: block; }
button { display: block; position: absolute; width: 100px; height: 40px; tab-index: auto;
         nav-up: auto; nav-down: auto; nav-left: auto; nav-right: auto; }
#a { left: 0px; top: 0px; } #b { left: 200px; top: 0px; }
#c { left: 0px; top: 100px; } #d { left: 200px; top: 100px; }
#e { left: 400px; top: 300px; }
#radio { left: 0px; top: 1000px; width: 20px; } #slider { left: 0px; top: 1060px; width: 300px; }
#next_radio { left: 0px; top: 1200px; width: 20px; }
</style></head><body id="body"><button id="a"/><button id="b"/><button id="c"/><button id="d"/><button id="e"/>
<button id="radio"/><button id="slider"/><button id="next_radio"/></body></rml>)";

// Going down from b, d starts 60 pixels below and in line, while e is 260 below and 100 further
// right. Going up from next_radio, slider is 100 pixels away and radio 160. Where no target
// qualifies, the focus has to stay where it was.
TEST(Navigation, ArrowsFollowTheNavProperties) {
    struct Case {
        const char* from;
        const char* style; // set on the starting element
        KeyIdentifier key;
        const char* expected;
    };
    const Case cases[] = {
        {"a", "", KeyIdentifier::Right, "b"},
        {"a", "", KeyIdentifier::Down, "c"},
        {"d", "", KeyIdentifier::Up, "b"},
        {"d", "", KeyIdentifier::Left, "c"},
        {"a", "", KeyIdentifier::Up, "a"},   // nothing above
        {"b", "", KeyIdentifier::Down, "d"}, // nearer than e, which is further across
        // A wide box just below, its centre far to the side, is nearer than a box under it further
        // down; back up, the box over the wide one's span is taken.
        {"radio", "", KeyIdentifier::Down, "slider"},
        {"next_radio", "", KeyIdentifier::Up, "slider"},
        {"slider", "", KeyIdentifier::Up, "radio"},
        {"d", "", KeyIdentifier::Right, "e"},
        {"d", "nav-right: horizontal", KeyIdentifier::Right, "d"}, // e shares no row with d
        {"b", "nav-down: vertical", KeyIdentifier::Down, "d"},
        {"a", "nav-right: none", KeyIdentifier::Right, "a"},
        {"a", "nav-down: #e", KeyIdentifier::Down, "e"},
        {"a", "nav-down: #missing", KeyIdentifier::Down, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.style);
        TestContext test;
        Document& document = test.load(grid);
        Element* from = document.get_element_by_id(c.from);
        // Setting the attribute alone is not relied on: the update applies the new style before
        // the key press reads the navigation properties.
        if (*c.style) {
            from->set_attribute("style", c.style);
            document.update();
        }
        from->focus();
        test.context.process_key_down(c.key, 0);
        EXPECT_EQ(focus_id(test.context), c.expected);
    }
}

TEST(Navigation, TargetsSetFromCodeWithOrWithoutTheHash) {
    for (const char* target : {"#e", "e"}) {
        SCOPED_TRACE(target);
        TestContext test;
        Document& document = test.load(grid);
        Element* from = document.get_element_by_id("a");
        // Sets the property value directly, without the parsing a style string goes through, so
        // the target may arrive with or without the hash. With the sheet's auto, Down from a would
        // reach c, so landing on e proves that the set value was used.
        from->set_property(PropertyId::NavDown, Property::string_value(target));
        document.update();
        from->focus();
        test.context.process_key_down(KeyIdentifier::Down, 0);
        EXPECT_EQ(focus_id(test.context), "e");
    }
}

TEST(Navigation, RejectsWhatIsNoKeywordOrId) {
    TestContext test;
    Document& document = test.load(grid);
    // Setting fails for an unknown word and for a hash without an id. An id is not looked up at
    // this point: a target that does not exist is accepted and simply leads nowhere, as the
    // "#missing" case above shows.
    EXPECT_FALSE(document.get_element_by_id("a")->set_property("nav-up", "sideways"));
    EXPECT_FALSE(document.get_element_by_id("a")->set_property("nav-up", "#"));
    EXPECT_TRUE(document.get_element_by_id("a")->set_property("nav-up", "#b"));
}

// Both inner and outer hold 1000 pixel children and can scroll far beyond one wheel step. The box
// fixed overflows too, but has no overflow setting, so it neither clips nor scrolls; it covers y
// 100 to 200.
constexpr std::string_view scrolling = R"(<rml><head><style>
body { display: block; }
div { display: block; }
#outer { height: 100px; overflow: auto; }
#inner { height: 50px; overflow: auto; }
.tall { height: 1000px; }
#fixed { height: 100px; }
</style></head><body id="body">
<div id="outer"><div id="inner"><div class="tall" id="deep"/></div><div class="tall"/></div>
<div id="fixed"><div class="tall" id="unscrollable"/></div></body></rml>)";

TEST(Wheel, ScrollsTheNearestScrollableAncestor) {
    TestContext test;
    Document& document = test.load(scrolling);
    Context& context = test.context;
    Element* outer = document.get_element_by_id("outer");
    Element* inner = document.get_element_by_id("inner");
    // Comes to 57.6 pixels for a wheel delta of 1.
    const float step = 3 * 16 * 1.2f;

    context.process_mouse_move(10, 10, 0);
    EXPECT_FALSE(context.process_mouse_wheel(1.0f, 0));
    EXPECT_FLOAT_EQ(inner->scroll_top(), step);
    EXPECT_EQ(outer->scroll_top(), 0.0f);
    // At the end of the inner element the outer one scrolls.
    inner->set_scroll_top(1e6f);
    // The request for 1e6 is cut to the largest possible offset; reading it back gives the end
    // position without computing it here.
    const float inner_end = inner->scroll_top();
    context.process_mouse_wheel(1.0f, 0);
    EXPECT_EQ(inner->scroll_top(), inner_end);
    EXPECT_FLOAT_EQ(outer->scroll_top(), step);
    // After outer has scrolled by 57.6, inner ends at 50 - 57.6 = -7.6 and the pointer at y 10 is
    // over outer's own content. The wheel therefore acts on outer, and 57.6 - 576 is cut to 0.
    context.process_mouse_wheel(-10.0f, 0);
    EXPECT_EQ(outer->scroll_top(), 0.0f);

    // Under an element that clips nothing and scrolls nothing the wheel is the application's.
    context.process_mouse_move(10, 150, 0);
    EXPECT_TRUE(context.process_mouse_wheel(1.0f, 0));
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

// Stacked from the top: handle with grip at y 0 to 50, plain at 50 to 100, handle2 at 100 to 150.
// Within handle2, blocker covers 100 to 120 and blocked 100 to 110, which leaves the lower part of
// handle2 bare.
constexpr std::string_view draggable = R"(<rml><head><style>
body { display: block; width: 800px; height: 600px; }
div { display: block; height: 50px; }
#handle { drag: drag; }
#blocker { drag: block; height: 20px; }
#blocked { height: 10px; }
</style></head><body id="body">
<div id="handle"><div id="grip"/></div>
<div id="plain"/>
<div id="handle2" style="drag: clone"><div id="blocker"><div id="blocked"/></div></div>
</body></rml>)";

TEST(Drag, StartMoveEndWithTheMouseCaptured) {
    TestContext test;
    Document& document = test.load(draggable);
    Context& context = test.context;
    EventLog log(document);
    std::vector<double> drag_y;
    log.action = [&](Event& event) {
        if (event.id() == EventId::DragStart || event.id() == EventId::Drag || event.id() == EventId::DragEnd)
            drag_y.push_back(event.parameter_number("mouse_y", -1));
        // The dragged element hides itself, as a list entry does when it is picked up.
        if (event.id() == EventId::DragStart)
            event.target()->set_property("display", "none");
    };
    context.process_mouse_move(10, 10, 0);
    context.process_mouse_button_down(0, 0);
    log.take();
    // One move produces the hover changes first, then both dragstart and the first drag.
    EXPECT_FALSE(context.process_mouse_move(10, 70, 0));
    // Applies the display: none set during dragstart. The drag has to survive its element losing
    // its box.
    document.update();
    context.process_mouse_move(10, 500, 0);
    context.process_mouse_button_up(0, 0);
    // Events go to the dragged element although the pointer has left it; no click follows.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"mouseout grip", "mouseout handle", "mouseover plain",
                                                    "dragstart handle", "drag handle", "mouseout plain",
                                                    "drag handle", "dragend handle", "mouseup body"}));
    // Both dragstart and drag report the position of the move that started the drag, 70, not the
    // press at 10. The release has no position of its own, so dragend repeats the last 500.
    EXPECT_EQ(drag_y, (std::vector<double>{70, 70, 500, 500}));
    // After the release moves are plain moves again.
    context.process_mouse_move(10, 510, 0);
    EXPECT_TRUE(log.take().empty());
}

TEST(Drag, ModesAndButtons) {
    struct Case {
        const char* pressed;
        int button;
        const char* dragged; // "" for no drag
    };
    // A press looks up through the ancestors for something to drag, so grip drags handle. A drag:
    // block on the way ends that search: blocked and blocker never reach handle2, which can be
    // dragged when pressed directly.
    const Case cases[] = {
        {"grip", 0, "handle"}, {"handle", 0, "handle"},   {"plain", 0, ""},  {"blocked", 0, ""},
        {"blocker", 0, ""},    {"handle2", 0, "handle2"}, {"handle", 1, ""}, // only the left button drags
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        TestContext test;
        Document& document = test.load(draggable);
        // Five pixels above the bottom edge, handle2 is pressed at y 145, below blocker's end at
        // 120, and blocker at 115, below blocked's end at 110.
        Element* pressed = document.get_element_by_id(c.pressed);
        // Near the bottom of the element, below its children.
        const int x = int(pressed->absolute_left()) + 5,
                  y = int(pressed->absolute_top() + pressed->box().height) - 5;
        test.context.process_mouse_move(x, y, 0);
        test.context.process_mouse_button_down(c.button, 0);
        // Stays empty if no drag starts, which matches the "" in the cases.
        std::string started;
        EventLog log(document);
        log.action = [&](Event& event) {
            if (event.id() == EventId::DragStart)
                started = event.target()->id();
        };
        // A move of a single pixel is enough to start a drag.
        test.context.process_mouse_move(x + 1, y, 0);
        test.context.process_mouse_button_up(c.button, 0);
        EXPECT_EQ(started, c.dragged);
        const bool clicked = std::find(log.entries.begin(), log.entries.end(),
                                       "click " + std::string(c.pressed)) != log.entries.end();
        // A left press ends in either a drag or a click, never both; the right button gives
        // neither. The comparison with 0 tests for an empty string.
        EXPECT_EQ(clicked, *c.dragged == 0 && c.button == 0);
    }
}

// A motion report at the pressed position is no drag: the press still ends in a click.
TEST(Drag, AMoveThatDoesNotMoveStartsNoDrag) {
    TestContext test;
    Document& document = test.load(draggable);
    test.context.process_mouse_move(10, 10, 0);
    test.context.process_mouse_button_down(0, 0);
    // Created after the press, so the mousedown and focus events stay out of the expected list.
    EventLog log(document);
    test.context.process_mouse_move(10, 10, 0);
    test.context.process_mouse_button_up(0, 0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"mouseup grip", "click grip"}));
}

TEST(Drag, RemovingTheDraggedElementEndsTheDragQuietly) {
    TestContext test;
    Document& document = test.load(draggable);
    test.context.process_mouse_move(10, 10, 0);
    test.context.process_mouse_button_down(0, 0);
    // Starts the drag before the log exists, so any drag entry found below was sent after the
    // element's removal.
    test.context.process_mouse_move(10, 20, 0);
    EventLog log(document);
    document.remove_child(document.get_element_by_id("handle"));
    document.update();
    test.context.process_mouse_move(10, 30, 0);
    test.context.process_mouse_button_up(0, 0);
    // Hover and button events may still occur, so only entries containing "drag" count as
    // failures; that includes dragend.
    for (const std::string& entry : log.entries)
        EXPECT_EQ(entry.find("drag"), std::string::npos) << entry;
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

// The pointer search looks into a grid of cells; the full walk visits everything. They agree
// on a grid of points over documents with overflow, clipping, scrolling and positioned boxes.
TEST(HitTest, GridSearchAgreesWithTheFullWalk) {
    const std::string_view documents[] = {boxes, form, grid, scrolling, draggable, R"(<rml><head><style>
body { display: block; }
div { display: block; }
#small { width: 50px; height: 20px; }
#overflowing { width: 300px; height: 80px; margin-left: 30px; }
#shifted { position: relative; left: 200px; top: 40px; width: 40px; height: 40px; }
#clip { width: 100px; height: 60px; overflow: hidden; }
#hidden { visibility: hidden; width: 30px; height: 30px; }
</style></head><body><div id="small"><div id="overflowing"><div id="shifted"/></div></div>
<div id="clip"><div style="width: 400px; height: 400px"><div id="hidden"/></div></div></body></rml>)"};
    for (std::string_view markup : documents) {
        TestContext test;
        Document& document = test.load(markup);
        // Documents without such an element skip this step. Starting from a scrolled position
        // checks that both searches account for the offset.
        if (Element* outer = document.get_element_by_id("outer"))
            outer->set_scroll_top(30.0f);
        // The first pass runs on the initial positions; the second repeats every point after inner
        // has been scrolled at the end of the first.
        for (int scroll = 0; scroll < 2; ++scroll) {
            // Starts at -5 and runs to y 618 and x 814, so points outside an 800 by 600 body are
            // covered on all sides. That makes 90 by 92, or 8280, points per pass.
            for (int y = -5; y < 620; y += 7) {
                for (int x = -5; x < 820; x += 9) {
                    const Vector2 point{float(x), float(y)};
                    // ASSERT leaves the test at the first difference instead of reporting
                    // thousands of points with the same cause.
                    ASSERT_EQ(test.context.element_at_point(point),
                              test.context.element_at_point_by_full_walk(point))
                        << markup.substr(0, 80) << " at " << x << "," << y;
                }
            }
            // Scrolling moves children without a new layout.
            if (Element* inner = document.get_element_by_id("inner"))
                inner->set_scroll_top(25.0f);
        }
    }
}

} // namespace
} // namespace uidoc
