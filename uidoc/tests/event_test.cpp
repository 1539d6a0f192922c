// Event dispatch: phases and their order, stopping, inline attribute listeners, listeners changing
// the document while an event travels, parameter conversions and the pinned key numbers.
#include "test_support.hpp"
#include "uidoc/event.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace uidoc {
namespace {

using testing::TestContext;

// The table is indexed by the enumerator's integer value, so its order has to follow EventPhase; a
// new phase needs its name added here, or the read goes past the array.
const char* phase_name(EventPhase phase) {
    static constexpr const char* names[] = {"none", "capture", "target", "bubble"};
    return names[int(phase)];
}

// Logs "<current id>:<phase>" and runs an optional action.
class LoggingListener : public EventListener {
public:
    LoggingListener(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
    // The entry is written before the action runs, so an action can recognise its own listener by
    // looking at the last line of the log. The stopping and destroying tests depend on that order.
    void process_event(Event& event) override {
        log_.push_back(tag_ + ":" + phase_name(event.phase()));
        if (action)
            action(event);
    }
    // Empty unless a test sets it, and checked before the call because calling an empty
    // std::function throws. Tests set it back to nullptr to make the listener log only.
    std::function<void(Event&)> action;

private:
    std::vector<std::string>& log_;
    std::string tag_;
};

constexpr std::string_view nested =
    R"(<rml><body id="body"><div id="a"><div id="b"><div id="c"/></div></div></body></rml>)";

// Members are initialised in the order they are declared, so test has to come before document,
// which is loaded through it, and log before the listeners that keep a reference to it.
struct Tree {
    TestContext test;
    Document& document = test.load(nested);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<LoggingListener>> listeners;

    // The tree owns the listener and the element is given a raw pointer. The returned reference
    // stays valid while the vector grows, since only the unique_ptrs move; an action may therefore
    // call listen itself while its own listener is running.
    LoggingListener& listen(Element* element, const std::string& tag, bool capture,
                            EventId id = EventId::Click) {
        listeners.push_back(std::make_unique<LoggingListener>(log, tag));
        element->add_event_listener(id, listeners.back().get(), capture);
        return *listeners.back();
    }
    // The body element is the document itself, so its id is answered with the document rather than
    // looked up.
    Element* get(std::string_view id) { return id == "body" ? &document : document.get_element_by_id(id); }
    // A capture and a bubble listener on every element of the path.
    void listen_everywhere() {
        for (const char* id : {"body", "a", "b", "c"}) {
            listen(get(id), std::string(id) + "-capture", true);
            listen(get(id), std::string(id) + "-bubble", false);
        }
    }
};

// With nothing stopping it, the event gives eight entries: three capture, two at the target, three
// bubble. The listeners on c report the target phase whichever way they were registered, yet the
// capture one still runs first.
TEST(EventDispatch, CaptureThenTargetThenBubble) {
    Tree tree;
    tree.listen_everywhere();
    EXPECT_TRUE(tree.get("c")->dispatch_event(EventId::Click));
    const std::vector<std::string> expected = {
        "body-capture:capture", "a-capture:capture", "b-capture:capture", "c-capture:target",
        "c-bubble:target",      "b-bubble:bubble",   "a-bubble:bubble",   "body-bubble:bubble"};
    EXPECT_EQ(tree.log, expected);
}

// Both listeners sit on the same element and differ only in kind, so a dispatch that ignored the
// kind would log a second entry.
TEST(EventDispatch, OnlyListenersOfTheKindRun) {
    Tree tree;
    tree.listen(tree.get("a"), "a-mousedown", false, EventId::MouseDown);
    tree.listen(tree.get("a"), "a-click", false, EventId::Click);
    tree.get("c")->dispatch_event(EventId::MouseDown);
    EXPECT_EQ(tree.log, std::vector<std::string>{"a-mousedown:bubble"});
}

TEST(EventDispatch, StoppingEndsTheJourney) {
    struct Case {
        const char* stopper;
        bool immediate;
        std::vector<std::string> expected;
    };
    // Each expected log is the full eight-entry sequence cut off right after the stopper's own
    // entry, which is there because a listener logs before it acts. Both c-capture cases end alike
    // since c has a single capture listener, so an immediate stop has no further one to skip.
    const Case cases[] = {
        {"a-capture", false, {"body-capture:capture", "a-capture:capture"}},
        // At the target the capture listeners form a step of their own, as in a browser: a stop there
        // keeps the target's bubble listeners from running.
        {"c-capture",
         false,
         {"body-capture:capture", "a-capture:capture", "b-capture:capture", "c-capture:target"}},
        {"c-bubble",
         false,
         {"body-capture:capture", "a-capture:capture", "b-capture:capture", "c-capture:target",
          "c-bubble:target"}},
        {"c-capture",
         true,
         {"body-capture:capture", "a-capture:capture", "b-capture:capture", "c-capture:target"}},
        {"b-bubble",
         false,
         {"body-capture:capture", "a-capture:capture", "b-capture:capture", "c-capture:target",
          "c-bubble:target", "b-bubble:bubble"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopper);
        Tree tree;
        tree.listen_everywhere();
        const std::string stopper = c.stopper;
        const bool immediate = c.immediate;
        // The listeners were added in the order of listen_everywhere: find the stopper by its log tag.
        for (auto& listener : tree.listeners) {
            // Every listener gets the same action, and the last log line tells whether the one
            // running is the stopper. rfind with position 0 tests for a prefix, and the added
            // colon makes the whole tag match: "c-capture:" fits "c-capture:target" but not
            // "c-bubble:target".
            listener->action = [&tree, stopper, immediate](Event& event) {
                if (tree.log.back().rfind(stopper + ":", 0) == 0)
                    immediate ? event.stop_immediate_propagation() : event.stop_propagation();
            };
        }
        // A stopped event makes dispatch_event return false, where the undisturbed one above
        // returns true.
        EXPECT_FALSE(tree.get("c")->dispatch_event(EventId::Click));
        EXPECT_EQ(tree.log, c.expected);
    }
}

TEST(EventDispatch, EventNamesTargetAndCurrentElement) {
    Tree tree;
    Element* seen_target = nullptr;
    Element* seen_current = nullptr;
    std::string seen_type;
    // Listening on a while the event is sent to c keeps the two pointers apart: the target stays c
    // for the whole journey, and the current element is the one whose listener runs.
    tree.listen(tree.get("a"), "a", false, EventId::Change).action = [&](Event& event) {
        seen_target = event.target();
        seen_current = event.current_element();
        seen_type = std::string(event.type());
    };
    tree.get("c")->dispatch_event(EventId::Change, {{"value", "on"}});
    EXPECT_EQ(seen_target, tree.get("c"));
    EXPECT_EQ(seen_current, tree.get("a"));
    EXPECT_EQ(seen_type, "change");
}

TEST(EventDispatch, ListenersChangedDuringTheDispatch) {
    Tree tree;
    LoggingListener& first = tree.listen(tree.get("b"), "b1", false);
    LoggingListener& second = tree.listen(tree.get("b"), "b2", false);
    // The first removes the second (which then does not run) and adds a third (which waits for the
    // next event); adding a listener twice keeps one.
    first.action = [&](Event&) {
        // This only unregisters the second listener; tree.listeners still owns it, so the
        // reference stays good.
        tree.get("b")->remove_event_listener(EventId::Click, &second);
        tree.listen(tree.get("b"), "b3", false);
        tree.get("b")->add_event_listener(EventId::Click, &first);
    };
    tree.get("c")->dispatch_event(EventId::Click);
    EXPECT_EQ(tree.log, std::vector<std::string>{"b1:bubble"});
    tree.log.clear();
    // Without this the second dispatch would change the listeners again. Its log then shows b1
    // once, although it was registered twice, and b3 for the first time.
    first.action = nullptr;
    tree.get("c")->dispatch_event(EventId::Click);
    EXPECT_EQ(tree.log, (std::vector<std::string>{"b1:bubble", "b3:bubble"}));
}

TEST(EventDispatch, UnloadingTheDocumentWaitsForTheDispatchToEnd) {
    Tree tree;
    tree.listen(tree.get("c"), "c", false).action = [&](Event&) {
        tree.test.context.unload_document(&tree.document);
        // Within the listener the document is still counted but no longer visible. The count drops
        // to zero only once dispatch_event has returned, and tree.document must not be used after
        // that.
        EXPECT_EQ(tree.test.context.document_count(), 1u);
        EXPECT_FALSE(tree.document.is_visible());
    };
    tree.listen(tree.get("a"), "a", false);
    tree.get("c")->dispatch_event(EventId::Click);
    EXPECT_EQ(tree.log, (std::vector<std::string>{"c:target", "a:bubble"}));
    EXPECT_EQ(tree.test.context.document_count(), 0u);
}

// Makes listeners that log the attribute value they were made from: one per distinct text, owned
// here and handed to every element whose attribute has that text.
class LoggingInstancer : public EventListenerInstancer {
public:
    explicit LoggingInstancer(std::vector<std::string>& log) : log_(log) {}
    // Null means the text gives no listener, and it is returned before the map is touched, so no
    // empty entry is left behind. For other texts, operator[] creates an empty slot on first
    // sight, which is filled once and reused for later requests.
    EventListener* instance_event_listener(std::string_view value, Element&) override {
        ++asked;
        if (value == "nothing")
            return nullptr;
        std::unique_ptr<LoggingListener>& listener = listeners_[std::string(value)];
        if (!listener) {
            listener = std::make_unique<LoggingListener>(log_, std::string(value));
            ++made;
        }
        return listener.get();
    }
    // The first counts every request, including those answered with null; the second counts only
    // listeners created, so it stays lower when elements share a text.
    int asked = 0, made = 0;
    std::map<std::string, std::unique_ptr<LoggingListener>> listeners_;

private:
    std::vector<std::string>& log_;
};

TEST(EventDispatch, InlineAttributeListeners) {
    Tree tree;
    LoggingInstancer instancer(tree.log);
    tree.test.context.set_event_listener_instancer(&instancer);
    tree.get("a")->set_attribute("onclick", "first");
    tree.listen(tree.get("a"), "added", false);
    tree.get("b")->set_attribute("onclick", "nothing");
    tree.get("b")->set_attribute("onmousedown", "down");

    tree.get("c")->dispatch_event(EventId::Click);
    tree.get("c")->dispatch_event(EventId::Click);
    // The inline listener runs before the added one, and each value is instanced once.
    EXPECT_EQ(tree.log,
              (std::vector<std::string>{"first:bubble", "added:bubble", "first:bubble", "added:bubble"}));
    // The two requests are for "first" and "nothing". The null answer is remembered as well, as
    // the second click does not ask again, and "down" is not asked for because no mousedown has
    // been dispatched yet.
    EXPECT_EQ(instancer.asked, 2);

    // A listener replacing its own attribute: the new value is used from the next event on.
    tree.log.clear();
    // The last listener is "added", which runs after the inline one on the same element. The first
    // click therefore still logs "first", the next logs "second", and once the attribute is
    // removed only "added" is left.
    tree.listeners.back()->action = [&](Event&) { tree.get("a")->set_attribute("onclick", "second"); };
    tree.get("c")->dispatch_event(EventId::Click);
    tree.listeners.back()->action = nullptr;
    tree.get("c")->dispatch_event(EventId::Click);
    tree.get("a")->remove_attribute("onclick");
    tree.get("c")->dispatch_event(EventId::Click);
    EXPECT_EQ(tree.log, (std::vector<std::string>{"first:bubble", "added:bubble", "second:bubble",
                                                  "added:bubble", "added:bubble"}));
    tree.get("c")->dispatch_event(EventId::MouseDown);
    EXPECT_EQ(tree.log.back(), "down:bubble");
}

TEST(EventDispatch, InlineAttributesFromMarkup) {
    TestContext test;
    std::vector<std::string> log;
    LoggingInstancer instancer(log);
    test.context.set_event_listener_instancer(&instancer);
    Document& document = test.load(R"(<rml><body><button id="go" onclick="go_clicked"/>
        <button id="again" onclick="go_clicked"/><button id="other" onclick="go_clicked:2"/></body></rml>)");
    for (const char* id : {"go", "again", "other"})
        document.get_element_by_id(id)->dispatch_event(EventId::Click);
    // The instancer gets the attribute's whole text, so the third entry is the value
    // "go_clicked:2" followed by the phase.
    EXPECT_EQ(log,
              (std::vector<std::string>{"go_clicked:target", "go_clicked:target", "go_clicked:2:target"}));
    // The two buttons with one text share the instancer's one listener; the element owns none, so
    // unloading the document leaves the listeners to the instancer.
    EXPECT_EQ(instancer.made, 2);
    test.context.unload_document(&document);
    EXPECT_EQ(instancer.listeners_.size(), 2u);
}

// The target's bubble listener destroys something; what is left of the path still hears the event,
// what left the document hears no more of it.
TEST(EventDispatch, ListenersMayDestroyTheirElementTheirParentAndTheDocument) {
    // The destruction happens inside the c-bubble listener, so these five entries are the same for
    // each case and only what follows differs.
    const std::vector<std::string> before = {"body-capture:capture", "a-capture:capture", "b-capture:capture",
                                             "c-capture:target", "c-bubble:target"};
    struct Case {
        const char* name;
        std::function<void(Tree&)> destroy;
        std::vector<std::string> after;
    };
    // A removed c loses its remaining listener, c-second, and a removed b is skipped on the way
    // up. Replacing the body's content leaves the body itself, which is the document. Unloading
    // waits for the dispatch to end, so there the entire path is still heard.
    const Case cases[] = {
        {"the target dropped by its parent",
         [](Tree& t) { t.get("b")->remove_child(t.get("c")); },
         {"b-bubble:bubble", "a-bubble:bubble", "body-bubble:bubble"}},
        {"the parent dropped",
         [](Tree& t) { t.get("a")->remove_child(t.get("b")); },
         {"a-bubble:bubble", "body-bubble:bubble"}},
        {"the parent's children cleared",
         [](Tree& t) { t.get("a")->remove_all_children(); },
         {"a-bubble:bubble", "body-bubble:bubble"}},
        {"the whole body replaced",
         [](Tree& t) { t.document.set_inner_markup("<p>new</p>"); },
         {"body-bubble:bubble"}},
        {"the document unloaded",
         [](Tree& t) { t.test.context.unload_document(&t.document); },
         {"c-second:target", "b-bubble:bubble", "a-bubble:bubble", "body-bubble:bubble"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.listen_everywhere();
        for (auto& listener : tree.listeners) {
            listener->action = [&tree, &c](Event& event) {
                // The phase alone would not do, as c-capture also runs at the target; the log line
                // picks out c-bubble, so the destruction happens once per case.
                if (event.phase() == EventPhase::Target && tree.log.back() == "c-bubble:target")
                    c.destroy(tree);
            };
        }
        // Added after the loop, so it has no action, and registered last on c, so it runs after
        // the destruction if it runs at all.
        tree.listen(tree.get("c"), "c-second", false);
        // Destroying elements is not stopping the event, so the result is still true, even though
        // the element the call was made on may be gone by then.
        EXPECT_TRUE(tree.get("c")->dispatch_event(EventId::Click));
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(tree.log, expected);
    }
}

// An application object that owns an element and listens to it, and goes when the element goes.
TEST(EventDispatch, AListenerMayGoWithItsElement) {
    Tree tree;
    struct Owner : EventListener {
        Element* element;
        // The parent is read while the element still exists, and the removal comes before the
        // delete so that the element's registrations go first. No member may be touched after the
        // delete.
        void process_event(Event&) override {
            element->parent()->remove_child(element);
            delete this;
        }
    };
    auto* owner = new Owner;
    owner->element = tree.get("c");
    // The same object is registered four times. The first call, for the click's capture listeners,
    // deletes it, so the bubble registration for the same click must not be called afterwards.
    for (EventId kind : {EventId::Click, EventId::MouseDown}) {
        owner->element->add_event_listener(kind, owner, true);
        owner->element->add_event_listener(kind, owner, false);
    }
    tree.listen(tree.get("a"), "a", false);
    tree.get("c")->dispatch_event(EventId::Click);
    EXPECT_EQ(tree.log, std::vector<std::string>{"a:bubble"});
    EXPECT_EQ(tree.get("b")->child_count(), 0u);
}

TEST(EventDispatch, InputCallsSurviveListenersThatDestroyWhatTheyPress) {
    TestContext test;
    Document& document = test.load(R"(<rml><head><style>div { width: 50px; height: 50px; }</style></head>
        <body><div id="outer"><div id="inner" style="drag: drag"/></div></body></rml>)");
    struct Destroyer : EventListener {
        Document* document = nullptr;
        void process_event(Event&) override { document->remove_all_children(); }
    } destroyer;
    destroyer.document = &document;
    // A key press on the focused element that its listener removes, then a press, drag and release
    // whose listeners tear down the tree at each step.
    const EventId kinds[] = {EventId::KeyDown, EventId::MouseDown, EventId::DragStart, EventId::MouseUp};
    for (EventId kind : kinds) {
        SCOPED_TRACE(std::string(event_name(kind)));
        // The previous round left the document empty, so the tree is built again, and the update
        // lays it out so that the pointer at 10, 10 falls on the 50 by 50 inner box.
        document.set_inner_markup(R"(<div id="outer"><div id="inner" style="drag: drag"/></div>)");
        document.update();
        Element* inner = document.get_element_by_id("inner");
        inner->add_event_listener(kind, &destroyer);
        inner->focus();
        test.context.process_key_down(KeyIdentifier::Return, 0);
        test.context.process_mouse_move(10, 10, 0);
        test.context.process_mouse_button_down(0, 0);
        // Moving with the button held starts the drag on the element styled for it, which is what
        // the DragStart round needs.
        test.context.process_mouse_move(20, 20, 0);
        test.context.process_mouse_button_up(0, 0);
        EXPECT_EQ(document.child_count(), 0u);
        // The focused element is gone in every round, and the focus has fallen back to the
        // document.
        EXPECT_EQ(test.context.focus_element(), &document);
    }
}

TEST(EventKinds, NamesRoundTrip) {
    for (size_t i = 0; i < event_kind_count; ++i) {
        EventId id;
        // A failed lookup may leave id unset, so the test ends here rather than compare it.
        ASSERT_TRUE(event_id_from_name(event_name(EventId(i)), id)) << event_name(EventId(i));
        EXPECT_EQ(id, EventId(i));
    }
    EventId id;
    EXPECT_FALSE(event_id_from_name("mousemove2", id));
    EXPECT_FALSE(event_id_from_name("", id));
}

TEST(EventValue, Conversions) {
    struct Case {
        EventValue value;
        double number;
        int integer;
        const char* text;
    };
    // The fallback of -1 shows which conversions fail. Fractions are cut off, so 2.5 becomes 2;
    // 1e20 is a valid number but does not fit an int, so only to_int falls back. Leading space and
    // plus sign are accepted when parsing, while the text is returned unchanged.
    const Case cases[] = {
        {EventValue(3), 3.0, 3, "3"},          {EventValue(2.5), 2.5, 2, "2.5"},
        {EventValue("17"), 17.0, 17, "17"},    {EventValue(" +4.5"), 4.5, 4, " +4.5"},
        {EventValue("on"), -1.0, -1, "on"},    {EventValue(""), -1.0, -1, ""},
        {EventValue(1e20), 1e20, -1, "1e+20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.to_number(-1.0), c.number);
        EXPECT_EQ(c.value.to_int(-1), c.integer);
        EXPECT_EQ(c.value.to_string(), c.text);
    }
    // Conversion also applies to parameters: the text "12.5" is read as a number, and a missing
    // name gives the caller's fallback or, for strings, an empty one.
    Event event(EventId::MouseDown, nullptr, {{"button", 1}, {"mouse_x", "12.5"}});
    EXPECT_EQ(event.parameter_int("button", 3), 1);
    EXPECT_EQ(event.parameter_int("missing", 3), 3);
    EXPECT_EQ(event.parameter_number("mouse_x", 0.0), 12.5);
    EXPECT_EQ(event.parameter_string("missing"), "");
}

// Documents and callbacks compare key identifiers as integers: these numbers must never move.
TEST(KeyIdentifiers, NumbersArePinned) {
    // Pinning both ends of a run also guards what lies between: A is 12 and Z is 37, exactly 26
    // keys, so a key inserted among the letters would move Z and fail the test.
    const std::pair<KeyIdentifier, int> pinned[] = {
        {KeyIdentifier::Unknown, 0},      {KeyIdentifier::Space, 1},    {KeyIdentifier::Num0, 2},
        {KeyIdentifier::Num9, 11},        {KeyIdentifier::A, 12},       {KeyIdentifier::F, 17},
        {KeyIdentifier::Z, 37},           {KeyIdentifier::Oem1, 38},    {KeyIdentifier::Oem7, 48},
        {KeyIdentifier::Numpad0, 51},     {KeyIdentifier::Numpad9, 60}, {KeyIdentifier::NumpadEnter, 61},
        {KeyIdentifier::OemNecEqual, 68}, {KeyIdentifier::Back, 69},    {KeyIdentifier::Tab, 70},
        {KeyIdentifier::Return, 72},      {KeyIdentifier::Escape, 81},  {KeyIdentifier::Prior, 86},
        {KeyIdentifier::Home, 89},        {KeyIdentifier::Left, 90},    {KeyIdentifier::Up, 91},
        {KeyIdentifier::Right, 92},       {KeyIdentifier::Down, 93},    {KeyIdentifier::Delete, 99},
        {KeyIdentifier::F1, 107},         {KeyIdentifier::F15, 121},    {KeyIdentifier::F24, 130},
        {KeyIdentifier::NumLock, 131},    {KeyIdentifier::Scroll, 132}, {KeyIdentifier::LeftShift, 138},
        {KeyIdentifier::RightMenu, 143},
    };
    for (const auto& [key, number] : pinned)
        EXPECT_EQ(int(key), number);
}

} // namespace
} // namespace uidoc
