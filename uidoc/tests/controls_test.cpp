// Checkboxes and radio groups: state, attribute and pseudo-class in step, change events, groups.
#include "test_support.hpp"
#include "uidoc/controls.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::TestContext;

// The radio buttons r1, r2 and r3 share a name, and r3 sits inside a div to show that a group
// reaches across nesting. The button with the other name must keep its state whatever happens in
// that group.
constexpr std::string_view form =
    R"(<rml><head><style>input { display: block; width: 20px; height: 20px; tab-index: auto; }</style></head><body>
<input id="box" type="checkbox" value="yes"/>
<input id="plainbox" type="checkbox" checked=""/>
<input id="off" type="checkbox" disabled=""/>
<input id="r1" type="radio" name="speed" value="slow" checked=""/>
<input id="r2" type="radio" name="speed" value="fast"/>
<div><input id="r3" type="radio" name="speed" value="warp"/></div>
<input id="other" type="radio" name="size" value="big" checked=""/>
</body></rml>)";

// Writes each event as "id=value". A checkbox that was just unchecked reports an empty value, so
// it appears as "box=".
struct ChangeLog : EventListener {
    void process_event(Event& event) override {
        entries.push_back(event.target()->id() + "=" + event.parameter_string("value"));
    }
    std::vector<std::string> entries;
};

// One digit per input in the order of the list below: "0101001" means that plainbox, r1 and other
// are checked. Each call also verifies that the pseudo-class matches the checked state.
std::string states(Document& document) {
    std::string out;
    for (const char* id : {"box", "plainbox", "off", "r1", "r2", "r3", "other"}) {
        auto* input = dynamic_cast<ElementFormControlInput*>(document.get_element_by_id(id));
        EXPECT_EQ(input->checked(), input->has_pseudo_class(PseudoClass::Checked)) << id;
        out += input->checked() ? '1' : '0';
    }
    return out;
}

TEST(Controls, ClicksToggleAndReportChanges) {
    struct Case {
        std::vector<const char*> clicks;
        const char* states;
        std::vector<std::string> changes;
    };
    // The first row is the state straight from the markup. Choosing r2 clears r1 but logs a single
    // change, from the button that became checked. The disabled box ignores its click.
    const Case cases[] = {
        {{}, "0101001", {}},
        {{"box"}, "1101001", {"box=yes"}},
        {{"box", "box"}, "0101001", {"box=yes", "box="}},
        {{"plainbox"}, "0001001", {"plainbox="}},
        {{"off"}, "0101001", {}},
        {{"r2"}, "0100101", {"r2=fast"}},
        {{"r3", "r1"}, "0101001", {"r3=warp", "r1=slow"}},
        {{"r1"}, "0101001", {}}, // already checked
    };
    // Every row loads a fresh document, so no state carries over from the row before.
    for (const Case& c : cases) {
        TestContext test;
        Document& document = test.load(form);
        ChangeLog log;
        // The listener sits on the document, so the changes of all inputs reach it by bubbling.
        document.add_event_listener(EventId::Change, &log);
        for (const char* id : c.clicks)
            document.get_element_by_id(id)->click();
        EXPECT_EQ(states(document), c.states);
        EXPECT_EQ(log.entries, c.changes);
    }
}

TEST(Controls, PointerEnterAndStoppedClicks) {
    TestContext test;
    Document& document = test.load(form);
    Element* box = document.get_element_by_id("box");
    // Five pixels in from the corner lands well inside the 20 pixel box.
    test.context.process_mouse_move(int(box->absolute_left()) + 5, int(box->absolute_top()) + 5, 0);
    test.context.process_mouse_button_down(0, 0);
    test.context.process_mouse_button_up(0, 0);
    EXPECT_EQ(states(document), "1101001");
    // Focused by the press: Enter clicks it again.
    test.context.process_key_down(KeyIdentifier::Return, 0);
    EXPECT_EQ(states(document), "0101001");

    // The toggle depends on the click getting past the box's own listeners: once one of them stops
    // it, the state stays as it was.
    struct Stopper : EventListener {
        void process_event(Event& event) override { event.stop_propagation(); }
    } stopper;
    box->add_event_listener(EventId::Click, &stopper);
    box->click();
    EXPECT_EQ(states(document), "0101001");
}

// Checking r3 from code clears r1 just as a click would. Unchecking from code can leave a group
// with nothing checked, which clicking a radio button does not do. Neither sends a change event.
TEST(Controls, SetCheckedKeepsGroupsWithoutEvents) {
    TestContext test;
    Document& document = test.load(form);
    ChangeLog log;
    document.add_event_listener(EventId::Change, &log);
    dynamic_cast<ElementFormControlInput*>(document.get_element_by_id("r3"))->set_checked(true);
    EXPECT_EQ(states(document), "0100011");
    dynamic_cast<ElementFormControlInput*>(document.get_element_by_id("other"))->set_checked(false);
    EXPECT_EQ(states(document), "0100010");
    EXPECT_TRUE(log.entries.empty());
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

// The outer set keeps its tabs and panels in containers, while the nested one holds them directly,
// so both layouts are covered. The div inside the second tab serves as a click target below the
// tab itself.
constexpr std::string_view tabbed =
    R"(<rml><head><style>tab, panel { display: block; height: 20px; }</style></head><body>
<tabset id="set"><tabs><tab id="t0">One</tab><tab id="t1"><div id="inside">Two</div></tab><tab id="t2">Three</tab></tabs>
<panels><panel id="p0"/><panel id="p1"><tabset id="nested"><tab id="n0"/><panel id="np0"/></tabset></panel><panel id="p2"/></panels></tabset>
</body></rml>)";

TEST(TabSet, ActiveTabPanelsAndTabChange) {
    TestContext test;
    Document& document = test.load(tabbed);
    auto* set = dynamic_cast<ElementTabSet*>(document.get_element_by_id("set"));
    ASSERT_NE(set, nullptr);
    // Three and not four: the tab of the nested set does not count for the outer one.
    EXPECT_EQ(set->tab_count(), 3);
    EXPECT_EQ(set->active_tab(), 0);
    std::vector<std::string> changes;
    struct Log : EventListener {
        std::vector<std::string>* out;
        void process_event(Event& event) override {
            out->push_back(event.target()->id() + ":" + event.parameter_string("tab_index"));
        }
    } log;
    // The listener writes through this pointer, so it must be set before any event can arrive.
    log.out = &changes;
    document.add_event_listener(EventId::TabChange, &log);

    // Gives the three panels, '+' shown or '-' hidden, and then the three tabs, 's' for the
    // selected one. The update comes first because the computed display follows a tab change only
    // after it.
    auto shown = [&] {
        document.update();
        std::string out;
        for (const char* id : {"p0", "p1", "p2"})
            out += document.get_element_by_id(id)->computed().layout.display == Display::None ? '-' : '+';
        for (const char* id : {"t0", "t1", "t2"})
            out += document.get_element_by_id(id)->has_pseudo_class(PseudoClass::Selected) ? 's' : '.';
        return out;
    };
    // The first tab is active from the start; choosing it again changes nothing.
    EXPECT_EQ(shown(), "+--s..");
    set->set_active_tab(0);
    EXPECT_EQ(shown(), "+--s..");
    document.get_element_by_id("inside")->click(); // inside tab 1
    EXPECT_EQ(shown(), "-+-.s.");
    set->set_active_tab(1); // no change, no event
    set->set_active_tab(7); // out of range
    set->set_active_tab(-1);
    EXPECT_EQ(set->active_tab(), 1);
    // The nested set keeps its own tabs; a click on its tab bubbles past the outer set unchanged.
    auto* nested = dynamic_cast<ElementTabSet*>(document.get_element_by_id("nested"));
    EXPECT_EQ(nested->tab_count(), 1);
    // This tab is already the active one of its set, so the click logs nothing for the nested set
    // either.
    document.get_element_by_id("n0")->click();
    EXPECT_EQ(set->active_tab(), 1);
    EXPECT_EQ(nested->active_tab(), 0);
    document.get_element_by_id("t2")->click();
    EXPECT_EQ(shown(), "--+..s");
    // Two real changes, two events: the repeated choice, the indices 7 and -1 and the nested click
    // left no trace.
    EXPECT_EQ(changes, (std::vector<std::string>{"set:1", "set:2"}));
}

// Hiding a panel sets its display to none, so the display it had before must be remembered and put
// back. The two panels use different values, neither of them block, so that falling back to a
// common default would show.
TEST(TabSet, PanelsKeepTheirOwnDisplay) {
    TestContext test;
    Document& document = test.load(R"(<rml><body><tabset id="set"><tab/><tab/>
        <panel id="p0" style="display: flex"/><panel id="p1" style="display: inline-block"/></tabset></body></rml>)");
    auto* set = dynamic_cast<ElementTabSet*>(document.get_element_by_id("set"));
    Element* p0 = document.get_element_by_id("p0");
    Element* p1 = document.get_element_by_id("p1");
    EXPECT_EQ(p0->computed().layout.display, Display::Flex);
    EXPECT_EQ(p1->computed().layout.display, Display::None);
    // Hides the first panel and shows it again before any update, so the restoring has to work
    // from the properties and not from a computed style in between.
    set->set_active_tab(1);
    set->set_active_tab(0);
    document.update();
    EXPECT_EQ(p0->computed().layout.display, Display::Flex) << "shown again with its own display";
    // The panel's own property must hold flex again too, not just the computed result.
    EXPECT_EQ(p0->local_property(PropertyId::Display)->keyword, keyword_index(PropertyId::Display, "flex"));
    set->set_active_tab(1);
    document.update();
    // This panel was hidden from the start, so its inline-block had to be kept from loading until
    // now.
    EXPECT_EQ(p1->computed().layout.display, Display::InlineBlock);
    EXPECT_EQ(p0->computed().layout.display, Display::None);
}

TEST(TabSet, PartsAddedInCodeTakeTheirState) {
    TestContext test;
    Document& document = test.load(tabbed);
    auto* set = dynamic_cast<ElementTabSet*>(document.get_element_by_id("set"));
    // The last of the three tabs is active, so the parts added at index 3 cannot be mistaken for
    // the active ones.
    set->set_active_tab(2);
    // A tab and panel added after loading are inactive; the active one stays.
    Element* tabs = document.get_element_by_id("t0")->parent();
    Element* late_tab = tabs->append_child(document.create_element("tab"));
    Element* panels = document.get_element_by_id("p0")->parent();
    Element* late_panel = panels->append_child(document.create_element("panel"));
    document.update();
    EXPECT_EQ(set->tab_count(), 4);
    EXPECT_EQ(set->active_tab(), 2);
    EXPECT_FALSE(late_tab->has_pseudo_class(PseudoClass::Selected));
    EXPECT_EQ(late_panel->computed().layout.display, Display::None);
    EXPECT_EQ(document.get_element_by_id("p2")->computed().layout.display, Display::Block);

    // A tab set built apart, its parts inside containers, shows its first tab once it joins.
    ElementPtr built = document.create_element("tabset");
    // The tabs container joins the set while empty and is filled afterwards, whereas the panels
    // container is filled first and then joins. Both orders must give the same result.
    Element* built_tabs = built->append_child(document.create_element("tabs"));
    built_tabs->append_child(document.create_element("tab"));
    built_tabs->append_child(document.create_element("tab"));
    ElementPtr built_panels = document.create_element("panels");
    Element* first = built_panels->append_child(document.create_element("panel"));
    Element* second = built_panels->append_child(document.create_element("panel"));
    built->append_child(std::move(built_panels));
    // Ownership moves to the document here; the plain pointers to the panels stay usable because
    // the elements themselves do not move.
    auto* joined = dynamic_cast<ElementTabSet*>(document.append_child(std::move(built)));
    document.update();
    EXPECT_EQ(joined->active_tab(), 0);
    // The active panel carries the selected pseudo-class, as its tab does.
    EXPECT_TRUE(first->has_pseudo_class(PseudoClass::Selected));
    EXPECT_EQ(first->computed().layout.display, Display::Block);
    EXPECT_EQ(second->computed().layout.display, Display::None);
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

// The range spans 20 units over 200 pixels, so a pixel is worth 0.1: x = 140 gives 10 + 14 = 24.
// Steps count from the minimum, so 14 / 5 = 2.8 rounds to 3 steps, which is 25.
TEST(Range, PointerDragAndKeysSetTheValue) {
    TestContext test;
    Document& document =
        test.load(R"(<rml><head><style>input { display: block; width: 200px; height: 20px; }</style></head>
<body><input id="r" type="range" min="10" max="30" step="5" value="12"/></body></rml>)");
    auto* range = dynamic_cast<ElementFormControlInput*>(document.get_element_by_id("r"));
    // The distance from the minimum is 2, or 0.4 of a step, which rounds down to no step at all.
    EXPECT_EQ(range->range_value(), 10.0); // 12 rounds to the step
    std::vector<std::string> changes;
    struct Log : EventListener {
        std::vector<std::string>* out;
        void process_event(Event& event) override { out->push_back(event.parameter_string("value")); }
    } log;
    log.out = &changes;
    document.add_event_listener(EventId::Change, &log);

    test.context.process_mouse_move(100, 10, 0); // the middle: 20
    test.context.process_mouse_button_down(0, 0);
    test.context.process_mouse_move(140, 10, 0); // 24 rounds to 25
    test.context.process_mouse_move(141, 10, 0); // still 25: no change
    test.context.process_mouse_move(500, 10, 0); // beyond the end: 30
    test.context.process_mouse_button_up(0, 0);
    EXPECT_EQ(*range->attribute("value"), "30");
    // No focus call comes before the keys; they act on the range because of the press on it. Left
    // goes from 30 to 25, the first Right back to 30, and the second has nowhere to go.
    test.context.process_key_down(KeyIdentifier::Left, 0);
    test.context.process_key_down(KeyIdentifier::Right, 0);
    test.context.process_key_down(KeyIdentifier::Right, 0); // at the end already
    EXPECT_EQ(changes, (std::vector<std::string>{"20", "25", "30", "25", "30"}));
    // Below the minimum, so the value clamps to 10. The log was compared before this call and says
    // nothing about its events.
    range->set_range_value(-4);
    EXPECT_EQ(range->value(), "10");
}

} // namespace
} // namespace uidoc

namespace uidoc {
namespace {

// Each select covers another way to a first choice: s by its value attribute, m by a marked
// option, and e has no options at all. The div at the end takes the focus away from a select.
constexpr std::string_view selects =
    R"(<rml><head><style>option, div { display: block; height: 20px; } select { display: block; tab-index: auto; }</style></head><body>
<select id="s" value="2"><option value="0">Zero</option><option id="one" value="1">One</option><option id="two" value="2">Two</option></select>
<select id="m"><option value="a">A</option><option value="b" selected="">B</option></select>
<select id="e"></select>
<div id="after" style="tab-index: auto;"></div>
</body></rml>)";

// The id must name a select in the document, since the cast result is used unchecked.
ElementFormControlSelect& select_of(Document& document, const char* id) {
    return *dynamic_cast<ElementFormControlSelect*>(document.get_element_by_id(id));
}

// The options of a select, '+' shown or '-' hidden, with 's' after the one marked selected.
std::string options_shown(Document& document, const char* id) {
    // Opening, closing and choosing change which options are displayed, and the computed style
    // shows that only after an update.
    document.update();
    std::string out;
    Element& select = select_of(document, id);
    for (size_t i = 0; i < select.child_count(); ++i) {
        Element& option = *select.child(i);
        out += option.computed().layout.display == Display::None ? '-' : '+';
        if (option.has_pseudo_class(PseudoClass::Selected))
            out += 's';
    }
    return out;
}

// A document of selects whose change events are logged.
class Select : public ::testing::Test {
protected:
    Select() { document.add_event_listener(EventId::Change, &log); }
    TestContext test;
    // The document comes from the context, so the context must stay declared above it: members are
    // initialised in the order of their declaration.
    Document& document = test.load(selects);
    ChangeLog log;
};

TEST_F(Select, InitialChoiceFromMarkupAndValues) {
    EXPECT_EQ(select_of(document, "s").selected_index(), 2);
    EXPECT_EQ(options_shown(document, "s"), "--+s");
    EXPECT_EQ(*select_of(document, "s").attribute("value"), "2");
    EXPECT_EQ(select_of(document, "m").selected_index(), 1);
    EXPECT_EQ(select_of(document, "m").value(), "b");
    // A select without options has no choice, which reads as index -1 and an empty value.
    EXPECT_EQ(select_of(document, "e").selected_index(), -1);
    EXPECT_EQ(select_of(document, "e").value(), "");

    // A value from code selects quietly; one no option has changes nothing.
    select_of(document, "s").set_attribute("value", "1");
    EXPECT_EQ(options_shown(document, "s"), "-+s-");
    select_of(document, "s").set_attribute("value", "7");
    EXPECT_EQ(select_of(document, "s").selected_index(), 1);
    // An index past the last option is ignored, like the unknown value above.
    select_of(document, "s").set_selected_index(5);
    EXPECT_EQ(select_of(document, "s").selected_index(), 1);

    // Options that come later: the first becomes the choice, unless one has the requested value.
    ElementFormControlSelect& empty = select_of(document, "e");
    for (const char* value : {"x", "y"}) {
        // The option joins before it has a value, so the select must notice the value set
        // afterwards: its own attribute ends up as "x".
        Element* option = empty.append_child(document.create_element("option"));
        option->set_attribute("value", value);
    }
    EXPECT_EQ(empty.selected_index(), 0);
    EXPECT_EQ(*empty.attribute("value"), "x");
    EXPECT_EQ(options_shown(document, "e"), "+s-");
    // No option has this value yet. The request is remembered, and the option that arrives with it
    // below takes the choice from the first one.
    empty.set_attribute("value", "z");
    ElementPtr late = document.create_element("option");
    late->set_attribute("value", "z");
    empty.append_child(std::move(late));
    EXPECT_EQ(empty.selected_index(), 2);
    EXPECT_EQ(*empty.attribute("value"), "z");
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(Select, PointerOpensAndChooses) {
    ElementFormControlSelect& select = select_of(document, "s");
    // Opening and closing a select moves what lies on the page, so the layout is brought up to
    // date before the element's position is read.
    auto click_at = [&](Element& element) {
        document.update();
        test.context.process_mouse_move(int(element.absolute_left()) + 5, int(element.absolute_top()) + 5, 0);
        test.context.process_mouse_button_down(0, 0);
        test.context.process_mouse_button_up(0, 0);
    };
    // A closed select displays just its chosen option, so clicking that option is how a user opens
    // the list.
    click_at(*document.get_element_by_id("two")); // the shown option: opens
    EXPECT_TRUE(select.is_open());
    EXPECT_EQ(options_shown(document, "s"), "+++s");
    EXPECT_EQ(test.context.focus_element(), &select); // options pass the focus to the select
    click_at(*document.get_element_by_id("one"));
    EXPECT_FALSE(select.is_open());
    EXPECT_EQ(options_shown(document, "s"), "-+s-");
    click_at(*document.get_element_by_id("one")); // opens again; choosing the same one sends nothing
    click_at(*document.get_element_by_id("one"));
    EXPECT_FALSE(select.is_open());
    // One entry for four clicks: opening sends nothing, and neither does choosing the option that
    // is already chosen.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"s=1"}));
    select.set_attribute("disabled", "");
    click_at(*document.get_element_by_id("one"));
    EXPECT_FALSE(select.is_open());
}

// The select starts on b, its second option. While it is open each arrow that moves the choice
// sends its change at once, so Up logs a and Down logs b; Escape then closes the list and keeps
// the last choice.
TEST_F(Select, KeysChooseWhileOpen) {
    ElementFormControlSelect& select = select_of(document, "m");
    select.focus();
    test.context.process_key_down(KeyIdentifier::Return, 0); // Enter clicks: opens
    EXPECT_TRUE(select.is_open());
    test.context.process_key_down(KeyIdentifier::Up, 0);
    test.context.process_key_down(KeyIdentifier::Up, 0); // at the top already
    EXPECT_EQ(test.context.focus_element(), &select);
    test.context.process_key_down(KeyIdentifier::Down, 0);
    test.context.process_key_down(KeyIdentifier::Escape, 0);
    EXPECT_FALSE(select.is_open());
    EXPECT_EQ(log.entries, (std::vector<std::string>{"m=a", "m=b"}));
    // Closed, the arrows are the document's.
    test.context.process_key_down(KeyIdentifier::Down, 0);
    // The choice was already b, the last option, and the log above was compared before this key.
    EXPECT_EQ(select.selected_index(), 1);
    // Leaving the select closes it.
    select.set_open(true);
    document.get_element_by_id("after")->focus();
    EXPECT_FALSE(select.is_open());
    // Closing by loss of focus hides the unchosen option again and leaves the choice alone.
    EXPECT_EQ(options_shown(document, "m"), "-+s");
}

} // namespace
} // namespace uidoc
