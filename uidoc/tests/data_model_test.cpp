// Data models and bindings: a model of every variable kind bound to a document with every kind of
// view, driven both ways; dirty marking; the dirty-tracking update against full re-evaluation;
// binding errors; views of elements that leave the document.
#include "test_support.hpp"
#include "uidoc/controls.hpp"
#include "uidoc/data_model.hpp"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace uidoc {
namespace {

using testing::TestContext;

// A table in the shape of an input-bindings table: named rows of two cells, reached as
// table.array[i][j] or table.NAME[j]. Cells are a custom scalar that refuses empty texts.
struct Table {
    // Row i is called names[i] and holds cells[i]: with these values "B" is the row {"b0", "b1"}.
    // A row without a name can still be reached by index, as the row "c0", "c1" is in a later
    // test.
    std::vector<std::string> names{"A", "B"};
    std::vector<std::array<std::string, 2>> cells{{"a0", "a1"}, {"b0", "b1"}};
};

// Holds no data itself: the pointer passed in says which string is meant, so one instance serves
// all cells of the table.
class CellDefinition final : public VariableDefinition {
public:
    CellDefinition() : VariableDefinition(Kind::Scalar) {}
    bool get(void* pointer, DataValue& out) override {
        out = DataValue(*static_cast<std::string*>(pointer));
        return true;
    }
    // The refusal comes before the assignment, so a rejected write leaves the old text in place.
    // The binding error test relies on this: it writes '' to table.A[0] and then finds "a0" still
    // there.
    bool set(void* pointer, const DataValue& value) override {
        if (value.to_string().empty())
            return false;
        *static_cast<std::string*>(pointer) = value.to_string();
        return true;
    }
};

// The pointer handed to this definition is a single row, an array of two strings. It gets the same
// kind of pointer whether the row was found by index or by name.
class RowDefinition final : public VariableDefinition {
public:
    RowDefinition() : VariableDefinition(Kind::Array) {}
    int size(void*) override { return 2; }
    // An index other than 0 or 1 yields an empty DataVariable instead of touching the row. A valid
    // one yields the address of the string inside the row, so get and set act on the bound storage
    // and not on a copy.
    DataVariable element(void* pointer, int index) override {
        auto& row = *static_cast<std::array<std::string, 2>*>(pointer);
        return index < 0 || index > 1 ? DataVariable{} : DataVariable{&cell, &row[size_t(index)]};
    }
    // Variables returned by element carry this member's address, so the definition has to outlive
    // them.
    CellDefinition cell;
};

// The pointer here is the whole Table, not its vector of rows; TableDefinition::member passes it
// through unchanged for the name "array".
class RowsDefinition final : public VariableDefinition {
public:
    explicit RowsDefinition(RowDefinition& row) : VariableDefinition(Kind::Array), row_(row) {}
    // Read from the vector at each call, so rows added after binding are counted the next time a
    // data-for asks.
    int size(void* pointer) override { return int(static_cast<Table*>(pointer)->cells.size()); }
    DataVariable element(void* pointer, int index) override {
        Table& table = *static_cast<Table*>(pointer);
        if (index < 0 || size_t(index) >= table.cells.size())
            return {};
        return {&row_, &table.cells[size_t(index)]};
    }

private:
    // Refers to the RowDefinition owned by TableDefinition, so that rows found by index and rows
    // found by name are described by the same object.
    RowDefinition& row_;
};

// Resolves the first step of a path such as table.array[1][0] or table.B[0]. The two routes take
// different definitions but end at the same string, here "b0": the first goes through rows, then
// row, then cell, the second skips rows.
class TableDefinition final : public VariableDefinition {
public:
    TableDefinition() : VariableDefinition(Kind::Struct) {}
    DataVariable member(void* pointer, std::string_view name) override {
        Table& table = *static_cast<Table*>(pointer);
        // Tested before the row names, so a row called "array" could not be reached by its name.
        if (name == "array")
            return {&rows, &table};
        // The position of the first matching name picks the row: "B" is at 1, so table.B[1] ends
        // at cells[1][1], which is "b1".
        for (size_t i = 0; i < table.names.size(); ++i) {
            if (table.names[i] == name)
                return {&row, &table.cells[i]};
        }
        // An empty variable stands for an unknown name; the binding error test sees it reported as
        // "no member 'Z' in 'table'".
        return {};
    }
    // Declared ahead of rows, which is initialised with a reference to it.
    RowDefinition row;
    RowsDefinition rows{row};
};

// The ids are the link to the tests: snapshot and the cases look elements up by them, so a renamed
// id has to be changed there too. The raw string needs its x delimiter because the markup itself
// contains a parenthesis followed by a quote, as in the pick(...) binding.
constexpr std::string_view document_markup = R"x(<rml><head><style>
input { display: block; width: 100px; height: 10px; }
</style></head><body data-model="settings">
<p id="text">Count {{count}} of {{ title | upper }}</p>
<div id="if" data-if="flag">shown</div>
<div id="visible" data-visible="count &gt; 2" style="visibility: visible"/>
<div id="attr" data-attr-title="flag ? title : 'none'"/>
<div id="class" class="base" data-class-three="count == 3"/>
<ul id="list"><li data-for="name, i : names" data-attr-index="i">{{i}}:{{name}},</li></ul>
<input id="range" type="range" data-value="count"/>
<input id="box" type="checkbox" data-checked="flag"/>
<input id="r1" type="radio" name="g" value="Switch" data-checked="mode"/>
<input id="r2" type="radio" name="g" value="Hold" data-checked="mode"/>
<div id="generic" data-value="title"/>
<div id="level" data-value="level">{{level}}</div>
<div id="pick" data-event-click="pick(count, 'x', names[1])"><span id="inner">in</span></div>
<div id="assign" data-event-click="count = 7"/>
<div id="custom">{{table.array[1][0]}} {{table.B[1]}}</div>
<div id="grid"><p data-for="row, r : table.array"><span data-for="cell, c : row">{{r}}.{{c}}={{cell}};</span></p></div>
<div id="setcell" data-event-click="table.A[0] = title"/>
</body></rml>)x";

// Record of one call of the "pick" callback. Ids and type are copied out as strings, so a test can
// compare them after the event is over.
struct Pick {
    std::vector<DataValue> arguments;
    std::string type, current, target;
    bool handle_valid = false;
};

// The bound storage, the model and the loaded document.
struct Fixture {
    // These starting values are spelled out again in initial_snapshot and in the expected texts of
    // the cases, so they change together. A count of 3 makes both count > 2 and count == 3 true; 5
    // then drops the class "three" but stays visible, and 1 fails both.
    int count = 3;
    bool flag = true;
    std::string title = "Menu";
    std::string mode = "Switch";
    std::vector<std::string> names{"Alpha", "Beta", "Gamma"};
    int level_store = 4;
    std::vector<std::string> level_sets; // what the setter of "level" was given
    Table table;
    TableDefinition table_definition;
    std::vector<Pick> picks;
    // Declared after the storage and table_definition. Members are destroyed in reverse order, so
    // the context goes first, while what its model points to still exists.
    TestContext test;
    DataModelHandle handle;
    Document* document = nullptr;

    // Binds first and loads last, because the expressions in the markup name variables, transforms
    // and callbacks that have to be known by then. The model keeps addresses of members, and the
    // lambdas capture this, so a Fixture has to stay where it was constructed.
    explicit Fixture(std::string_view markup = document_markup) {
        DataModelConstructor model = test.context.create_data_model("settings");
        EXPECT_TRUE(model.valid());
        EXPECT_TRUE(model.bind("count", &count));
        EXPECT_TRUE(model.bind("flag", &flag));
        EXPECT_TRUE(model.bind("title", &title));
        EXPECT_TRUE(model.bind("mode", &mode));
        EXPECT_TRUE(model.bind("names", &names));
        EXPECT_TRUE(model.bind_function(
            "level", [this](DataValue& out) { out = DataValue(level_store); },
            [this](const DataValue& value) {
                // Logs the text as it arrived, before the conversion, so a test can tell what was
                // passed from what was stored.
                level_sets.push_back(value.to_string());
                value.to_int(level_store);
            }));
        EXPECT_TRUE(model.bind_custom("table", table_definition, &table));
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF, which a plain char can hold.
        EXPECT_TRUE(model.bind_transform("upper", [](const DataValue& value) {
            std::string text = value.to_string();
            for (char& c : text)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            return DataValue(text);
        }));
        EXPECT_TRUE(model.bind_event_callback(
            "pick", [this](DataModelHandle model, Event& event, const std::vector<DataValue>& arguments) {
                // The current element is the one that has the binding, while the target is where
                // the event started. They differ for a click on the inner span: "pick" against
                // "inner".
                picks.push_back({arguments, std::string(event.type()), event.current_element()->id(),
                                 event.target()->id(), model.valid()});
            }));
        handle = model.handle();
        document = &test.load(markup);
    }

    // The id must be present in the document, as the result is dereferenced without a check.
    Element& get(const char* id) { return *document->get_element_by_id(id); }
    void update() { test.context.update(); }
};

// Looks at the element's own property, not at a computed style. A property that is missing, is no
// keyword or holds another keyword gives false, so an element without a local display counts as
// not hidden.
bool has_local(const Element& element, PropertyId id, std::string_view keyword) {
    const Property* local = element.local_property(id);
    return local != nullptr && local->unit == Unit::Keyword && local->keyword == keyword_index(id, keyword);
}

// The text of the displayed part of a subtree: patterns of data-for are not displayed.
std::string shown_text(const Element& element) {
    // Checked before anything else, so a hidden element drops its whole subtree from the result,
    // including text that is still there.
    if (has_local(element, PropertyId::Display, "none"))
        return {};
    if (element.is_text())
        return static_cast<const ElementText&>(element).text();
    std::string out;
    for (size_t i = 0; i < element.child_count(); ++i)
        out += shown_text(*element.child(i));
    return out;
}

// The "(none)" keeps a missing attribute apart from an empty one, which a bound string can
// produce.
std::string attribute_text(const Element& element, std::string_view name) {
    const std::string* value = element.attribute(name);
    return value ? *value : "(none)";
}

// What every view shows, one field per view.
std::string snapshot(Fixture& f) {
    std::string classes;
    for (const std::string& c : f.get("class").classes())
        classes += c + " ";
    std::string indices;
    const Element& list = f.get("list");
    // Starts at 1 because child 0 is the data-for pattern, which stays in the list undisplayed.
    // With an empty array the pattern is the sole child and the field is empty.
    for (size_t i = 1; i < list.child_count(); ++i)
        indices += attribute_text(*list.child(i), "index");
    return "text=" + shown_text(f.get("text")) +
           " if=" + (has_local(f.get("if"), PropertyId::Display, "none") ? "hidden" : "shown") + " visible=" +
           (has_local(f.get("visible"), PropertyId::Visibility, "hidden") ? "hidden" : "visible") +
           " attr=" + attribute_text(f.get("attr"), "title") + " class=" + classes +
           "list=" + shown_text(list) + " indices=" + indices +
           " range=" + attribute_text(f.get("range"), "value") +
           " box=" + (f.get("box").attribute("checked") ? "1" : "0") +
           " radios=" + (f.get("r1").attribute("checked") ? "1" : "0") +
           (f.get("r2").attribute("checked") ? "1" : "0") +
           " generic=" + attribute_text(f.get("generic"), "value") +
           " level=" + attribute_text(f.get("level"), "value") + "/" + shown_text(f.get("level")) +
           " custom=" + shown_text(f.get("custom")) + " grid=" + shown_text(f.get("grid"));
}

// What the Fixture's starting values give. The grid reads as row.column=cell, so "1.0=b0" is the
// first cell of the second row, and "level=4/4" shows the attribute and then the text of the same
// element.
const std::string initial_snapshot =
    "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three list=0:Alpha,1:Beta,2:Gamma, "
    "indices=012 range=3 box=1 radios=10 generic=Menu level=4/4 custom=b0 b1 "
    "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;";

TEST(DataModel, ModelsByNamePerContext) {
    // Two contexts, so that the same model name can be tried in both.
    TestContext test, other;
    int value = 0;
    DataModelConstructor first = test.context.create_data_model("general_model");
    ASSERT_TRUE(first.valid());
    EXPECT_TRUE(first.bind("value", &value));
    // A name in use: the constructor is invalid and binds nothing.
    DataModelConstructor again = test.context.create_data_model("general_model");
    EXPECT_FALSE(again.valid());
    // The call on an invalid constructor has to fail quietly: it returns false and has no model to
    // add the variable to.
    EXPECT_FALSE(again.bind("other", &value));
    EXPECT_FALSE(again.handle().valid());
    EXPECT_FALSE(test.context.create_data_model("").valid());
    // Models are per context.
    EXPECT_TRUE(other.context.create_data_model("general_model").valid());
    // One name space for variables, transforms and callbacks of a model.
    EXPECT_FALSE(first.bind("value", &value));
    EXPECT_FALSE(first.bind_transform("value", [](const DataValue& v) { return v; }));
    EXPECT_FALSE(
        first.bind_event_callback("value", [](DataModelHandle, Event&, const std::vector<DataValue>&) {}));
    EXPECT_FALSE(first.bind_function("value", [](DataValue&) {}));
    // Sources that could not be read later are refused when they are bound: a null pointer here,
    // an empty getter in the next line.
    EXPECT_FALSE(first.bind("null", static_cast<int*>(nullptr)));
    EXPECT_FALSE(first.bind_function("no_getter", {}));
    EXPECT_FALSE(DataModelHandle().valid());
    DataModelHandle().dirty_variable("value"); // an empty handle ignores marks
}

TEST(DataModel, InitialValuesReachEveryView) {
    Fixture f;
    // The test makes no update of its own first: the values have to be in the views once the
    // Fixture has loaded its document.
    EXPECT_EQ(snapshot(f), initial_snapshot);
    // The message after << is evaluated only when the check fails, that is when the list has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(f.test.system.messages.empty()) << f.test.system.messages.front();
}

// Each case changes the storage directly, which the model cannot notice, then marks one variable
// and compares the whole snapshot, so both the views that follow and those that stay put are
// covered.
TEST(DataModel, ModelChangesReachTheDocument) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> change;
        const char* dirty;
        std::string expected;
    };
    const Case cases[] = {
        {"int", [](Fixture& f) { f.count = 5; }, "count",
         "text=Count 5 of MENU if=shown visible=visible attr=Menu class=base list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=5 box=1 radios=10 generic=Menu level=4/4 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"int hides", [](Fixture& f) { f.count = 1; }, "count",
         "text=Count 1 of MENU if=shown visible=hidden attr=Menu class=base list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=1 box=1 radios=10 generic=Menu level=4/4 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"bool", [](Fixture& f) { f.flag = false; }, "flag",
         "text=Count 3 of MENU if=hidden visible=visible attr=none class=base three "
         "list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=3 box=0 radios=10 generic=Menu level=4/4 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"string", [](Fixture& f) { f.title = "Opts"; }, "title",
         "text=Count 3 of OPTS if=shown visible=visible attr=Opts class=base three "
         "list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=3 box=1 radios=10 generic=Opts level=4/4 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"string checks a radio", [](Fixture& f) { f.mode = "Hold"; }, "mode",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three "
         "list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=3 box=1 radios=01 generic=Menu level=4/4 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"string matching no radio", [](Fixture& f) { f.mode = "switch"; }, "mode",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three "
         "list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=3 box=1 radios=00 generic=Menu level=4/4 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"array grows",
         [](Fixture& f) {
             // Changes an entry in the middle and appends one, so an existing copy has to take a
             // new text while a further copy is made.
             f.names = {"Alpha", "Bravo", "Gamma", "Delta"};
         },
         "names",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three "
         "list=0:Alpha,1:Bravo,2:Gamma,3:Delta, indices=0123 range=3 box=1 radios=10 generic=Menu level=4/4 "
         "custom=b0 b1 grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"array shrinks", [](Fixture& f) { f.names = {"Zed"}; }, "names",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three list=0:Zed, indices=0 "
         "range=3 box=1 radios=10 generic=Menu level=4/4 custom=b0 b1 grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"array empties", [](Fixture& f) { f.names.clear(); }, "names",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three list= indices= "
         "range=3 box=1 radios=10 generic=Menu level=4/4 custom=b0 b1 grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"function", [](Fixture& f) { f.level_store = 9; }, "level",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three "
         "list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=3 box=1 radios=10 generic=Menu level=9/9 custom=b0 b1 "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=b1;"},
        {"custom struct",
         [](Fixture& f) {
             // One mark on "table" has to reach two places: the cell shown by table.B[1] and the
             // grid, which also gains the row numbered 2.
             f.table.cells[1][1] = "B!";
             f.table.cells.push_back({"c0", "c1"});
         },
         "table",
         "text=Count 3 of MENU if=shown visible=visible attr=Menu class=base three "
         "list=0:Alpha,1:Beta,2:Gamma, "
         "indices=012 range=3 box=1 radios=10 generic=Menu level=4/4 custom=b0 B! "
         "grid=0.0=a0;0.1=a1;1.0=b0;1.1=B!;2.0=c0;2.1=c1;"},
    };
    for (const Case& c : cases) {
        // A new Fixture for each case, as the expected texts assume that all other variables still
        // have their starting values.
        Fixture f;
        c.change(f);
        // An update without a mark: the storage has changed already, yet the document has to keep
        // the old values.
        f.update();
        EXPECT_EQ(snapshot(f), initial_snapshot) << c.what << ": nothing changes before the mark";
        f.handle.dirty_variable(c.dirty);
        EXPECT_TRUE(f.handle.is_variable_dirty(c.dirty));
        f.update();
        // The update that serves a mark also clears it.
        EXPECT_FALSE(f.handle.is_variable_dirty(c.dirty));
        EXPECT_EQ(snapshot(f), c.expected) << c.what;
        EXPECT_TRUE(f.test.system.messages.empty()) << c.what << ": " << f.test.system.messages.front();
    }
}

// The reverse direction: input or an event changes the document, and the write has to land in the
// bound storage and leave the variable marked, so that other views of it follow at the next
// update.
TEST(DataModel, DocumentChangesReachTheModel) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> action;
        std::function<std::string(Fixture&)> model; // the storage afterwards
        const char* expected_model;
        const char* dirty;
    };
    const Case cases[] = {
        {"range keys write the int",
         [](Fixture& f) {
             // Keys go to the focused element, so the range needs the focus before the key is
             // sent. One press of Right takes count from 3 to 4.
             f.get("range").focus();
             f.test.context.process_key_down(KeyIdentifier::Right, 0);
         },
         [](Fixture& f) { return std::to_string(f.count); }, "4", "count"},
        {"checkbox click writes the bool", [](Fixture& f) { f.get("box").click(); },
         [](Fixture& f) { return std::string(f.flag ? "true" : "false"); }, "false", "flag"},
        {"radio click writes its value", [](Fixture& f) { f.get("r2").click(); },
         [](Fixture& f) { return f.mode; }, "Hold", "mode"},
        {"a change on any element writes its value attribute",
         [](Fixture& f) {
             // The attribute and the event parameter carry the same text, as they would after an
             // edit by the user.
             f.get("generic").set_attribute("value", "typed");
             f.get("generic").dispatch_event(EventId::Change, {{"value", "typed"}});
         },
         [](Fixture& f) { return f.title; }, "typed", "title"},
        {"function setter gets the text",
         [](Fixture& f) {
             // Gives "12 12": the first number is level_store after the setter's conversion, the
             // second the text that the setter logged. The at(0) throws if the setter was never
             // called.
             f.get("level").set_attribute("value", "12");
             f.get("level").dispatch_event(EventId::Change, {{"value", "12"}});
         },
         [](Fixture& f) { return std::to_string(f.level_store) + " " + f.level_sets.at(0); }, "12 12",
         "level"},
        {"assignment in an event", [](Fixture& f) { f.get("assign").click(); },
         [](Fixture& f) { return std::to_string(f.count); }, "7", "count"},
        {"assignment through a custom struct", [](Fixture& f) { f.get("setcell").click(); },
         [](Fixture& f) { return f.table.cells[0][0]; }, "Menu", "table"},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.action(f);
        // Storage and mark are checked before the update: the write happens during the event
        // itself, and the update would clear the mark.
        EXPECT_EQ(c.model(f), c.expected_model) << c.what;
        EXPECT_TRUE(f.handle.is_variable_dirty(c.dirty)) << c.what;
        f.update();
        EXPECT_TRUE(f.test.system.messages.empty()) << c.what << ": " << f.test.system.messages.front();
    }
    // The views that read a written variable follow it.
    Fixture f;
    // The click turns flag from true to false. The box wrote it, but data-if and data-attr-title
    // read it too, so the element is hidden and the title becomes 'none'.
    f.get("box").click();
    f.update();
    EXPECT_TRUE(has_local(f.get("if"), PropertyId::Display, "none"));
    EXPECT_EQ(*f.get("attr").attribute("title"), "none");
    f.get("r2").click();
    f.update();
    // Writing "Hold" to mode has to clear the first radio as well as check the second, since both
    // compare their value with the same variable.
    EXPECT_EQ(f.get("r1").attribute("checked"), nullptr);
    EXPECT_NE(f.get("r2").attribute("checked"), nullptr);
}

TEST(DataModel, EventCallbacksGetTheirArgumentsAndEvent) {
    Fixture f;
    f.get("pick").click();
    f.get("inner").click(); // bubbles to the bound element
    f.get("text").click();  // not on the path
    // An ASSERT, because the entries are indexed right after it. Three clicks give two records:
    // the one on "text" does not pass through the bound element.
    ASSERT_EQ(f.picks.size(), 2u);
    // The arguments of pick(count, 'x', names[1]) as they stand at the first click: the int 3, the
    // literal and the second name.
    EXPECT_EQ(f.picks[0].arguments,
              (std::vector<DataValue>{DataValue(3), DataValue("x"), DataValue("Beta")}));
    EXPECT_EQ(f.picks[0].type, "click");
    EXPECT_EQ(f.picks[0].current, "pick");
    EXPECT_EQ(f.picks[0].target, "pick");
    EXPECT_TRUE(f.picks[0].handle_valid);
    EXPECT_EQ(f.picks[1].current, "pick");
    EXPECT_EQ(f.picks[1].target, "inner");
    // Arguments are evaluated when the event comes, not when the binding was made.
    f.count = 11;
    f.names[1] = "Bee";
    f.get("pick").click();
    EXPECT_EQ(f.picks[2].arguments,
              (std::vector<DataValue>{DataValue(11), DataValue("x"), DataValue("Bee")}));
}

TEST(DataModel, DirtyingOneVariableOrAll) {
    Fixture f;
    // Both variables change but just title is marked, which separates views that read title from
    // those that read count alone.
    f.count = 8;
    f.title = "New";
    f.handle.dirty_variable("title");
    f.handle.dirty_variable("no_such_variable"); // ignored
    f.handle.dirty_variable("upper");            // a transform is no variable
    EXPECT_TRUE(f.handle.is_variable_dirty("title"));
    EXPECT_FALSE(f.handle.is_variable_dirty("count"));
    EXPECT_FALSE(f.handle.is_variable_dirty("upper"));
    f.update();
    // A view reads all its variables again when one of them is dirty.
    EXPECT_EQ(shown_text(f.get("text")), "Count 8 of NEW");
    // The range reads count and nothing else, so it keeps 3 although the storage holds 8 and the
    // text view already shows it.
    EXPECT_EQ(*f.get("range").attribute("value"), "3");
    f.handle.dirty_all_variables();
    EXPECT_TRUE(f.handle.is_variable_dirty("count"));
    EXPECT_TRUE(f.handle.is_variable_dirty("table"));
    f.update();
    EXPECT_EQ(*f.get("range").attribute("value"), "8");
    EXPECT_FALSE(f.handle.is_variable_dirty("count"));
}

// The update re-evaluates only the views that read a dirty variable; re-evaluating every view after
// every change must give the same document.
TEST(DataModel, DirtyTrackingMatchesFullEvaluation) {
    // Both start out equal and get the same changes; they differ solely in how much is marked
    // before each update.
    Fixture tracked, full;
    // A fixed seed, and remainders instead of a library distribution, give the same sequence of
    // steps on every platform, so a failing step number can be reproduced.
    std::mt19937 random(7);
    const std::vector<std::string> words{"", "Hold", "Switch", "x", "Menu"};
    for (int step = 0; step < 300; ++step) {
        const int choice = int(random() % 7);
        const int number = int(random() % 6);
        const std::string& word = words[random() % words.size()];
        const char* dirty = nullptr;
        // The random numbers are drawn before this loop, so both fixtures receive the identical
        // change.
        for (Fixture* f : {&tracked, &full}) {
            switch (choice) {
            case 0:
                f->count = number;
                dirty = "count";
                break;
            case 1:
                f->flag = number % 2 == 0;
                dirty = "flag";
                break;
            case 2:
                f->title = word;
                dirty = "title";
                break;
            case 3:
                f->mode = word;
                dirty = "mode";
                break;
            case 4:
                // Keeps the entries that remain and fills new places with word: growing from 3 to
                // 5 with "x" adds two "x", and 0 empties the list.
                f->names.resize(size_t(number), word);
                dirty = "names";
                break;
            case 5:
                f->level_store = number;
                dirty = "level";
                break;
            default:
                f->table.cells.resize(size_t(number % 4), {word + "0", word + "1"});
                dirty = "table";
                break;
            }
        }
        tracked.handle.dirty_variable(dirty);
        tracked.update();
        full.handle.dirty_all_variables();
        full.update();
        // Stops at the first difference, since later steps build on the state of earlier ones and
        // would fail in its wake.
        ASSERT_EQ(snapshot(tracked), snapshot(full)) << "step " << step;
    }
}

// Past 64 variables, variables share the bits that let an update pass over views: a view is still
// brought up to date exactly when a variable it reads was marked.
TEST(DataModel, ManyVariablesEachReachOnlyTheirOwnViews) {
    // The body names no model, so the Fixture's own document has no part in this; the test uses
    // its context and adds a second model to it.
    Fixture f("<rml><body/></rml>");
    constexpr int count = 70;
    // Sized once and not resized afterwards, because the model is given the addresses of its
    // elements.
    std::vector<int> values(count, 0);
    DataModelConstructor model = f.test.context.create_data_model("many");
    std::string markup = "<rml><body data-model=\"many\">";
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(model.bind("v" + std::to_string(i), &values[size_t(i)]));
        markup += "<p id=\"p" + std::to_string(i) + "\">{{v" + std::to_string(i) + "}}</p>";
    }
    Document& document = f.test.load(markup + "</body></rml>");
    auto shown = [&](int i) { return document.get_element_by_id("p" + std::to_string(i))->text_content(); };
    // 1 and 65 share a bit, 2 has its own; each is changed, only some are marked.
    for (int i : {1, 2, 65})
        values[size_t(i)] = 10 + i;
    // Storage now holds 11, 12 and 75 for v1, v2 and v65, while the views still show 0. Marking
    // v65 may make the update look at the view of v1 too, because of the shared bit, but must not
    // refresh it.
    model.handle().dirty_variable("v65");
    f.update();
    EXPECT_EQ(shown(65), "75");
    EXPECT_EQ(shown(1), "0");
    EXPECT_EQ(shown(2), "0");
    model.handle().dirty_variable("v1");
    f.update();
    EXPECT_EQ(shown(1), "11");
    EXPECT_EQ(shown(2), "0");
    model.handle().dirty_all_variables();
    f.update();
    EXPECT_EQ(shown(2), "12");
}

TEST(DataModel, BindingErrorsAreReportedAndTheRestBinds) {
    struct Case {
        const char* markup; // inside the model's body, beside a binding that works
        const char* message;
    };
    // Columns count from 1 in the expression: "count |" has seven characters, so the missing name
    // is at 8. Inside braces the count starts right after '{{' and includes the blank, which puts
    // the '+' of '{{ count + 1 }}' at 8.
    const Case cases[] = {
        {R"x(<p data-if="nope"/>)x", "data binding data-if=\"nope\" on <p>: unknown variable 'nope'"},
        {R"x(<p data-if="count |"/>)x", "expected a transform name at column 8"},
        {R"x(<p data-if="count | nope"/>)x", "unknown transform 'nope'"},
        {R"x(<p data-attr-x="pick"/>)x", "unknown variable 'pick'"},
        {R"x(<p data-event-click="nope()"/>)x", "unknown event callback 'nope'"},
        {R"x(<p data-event-click="count(1)"/>)x", "unknown event callback 'count'"},
        {R"x(<p data-event-bogus="pick()"/>)x", "no event kind 'bogus'"},
        {R"x(<p data-event-click="count"/>)x", "expected '=' or '(' at column 6"},
        {R"x(<p data-bogus="count"/>)x", "data binding data-bogus=\"count\" on <p>: no such binding"},
        {R"x(<p data-value="count == 1"/>)x", "unexpected text at column 7"},
        {R"x(<div data-model="other"><p>{{count}}</p></div>)x", "no data model of that name"},
        {R"x(<p>{{ count </p>)x", "'{{' without '}}'"},
        {R"x(<p>{{ count + 1 }}</p>)x", "unexpected character at column 8"},
        {R"x(<p data-for="x in names">{{x}}</p>)x", "expected ':' at column 3"},
        {R"x(<p data-for="x : nope">{{x}}</p>)x", "unknown variable 'nope'"},
        {R"x(<p>{{names[7]}}</p>)x", "no element 7 in 'names'"},
        {R"x(<p>{{table.Z[0]}}</p>)x", "no member 'Z' in 'table'"},
        {R"x(<p>{{table.array['x']}}</p>)x", "the index of 'table.array' is no number"},
        {R"x(<p>{{table.array}}</p>)x", "'table.array' has no value"},
    };
    for (const Case& c : cases) {
        // The working binding stands in the same body, so the test also shows that one bad binding
        // does not stop its neighbour.
        Fixture f("<rml><body data-model=\"settings\"><p id=\"ok\">{{title}}</p>" + std::string(c.markup) +
                  "</body></rml>");
        ASSERT_EQ(f.test.system.messages.size(), 1u) << c.markup;
        EXPECT_NE(f.test.system.messages[0].find(c.message), std::string::npos)
            << c.markup << " gave " << f.test.system.messages[0];
        // Reported once, not at every update.
        f.handle.dirty_all_variables();
        // With all variables marked this update would evaluate a faulty binding again if it were
        // still bound, and so add a second message.
        f.update();
        f.update();
        EXPECT_EQ(f.test.system.messages.size(), 1u) << c.markup;
        EXPECT_EQ(shown_text(f.get("ok")), "Menu") << c.markup;
    }
    // Writes that the variable refuses.
    for (const char* markup :
         {R"x(<div id="w" data-value="count"/>)x", R"x(<div id="w" data-value="table.A[0]"/>)x"}) {
        // Two kinds of refusal: an empty text is no int for count, and CellDefinition::set turns
        // it down for the cell.
        Fixture f("<rml><body data-model=\"settings\">" + std::string(markup) + "</body></rml>");
        f.get("w").set_attribute("value", "");
        f.get("w").dispatch_event(EventId::Change);
        ASSERT_EQ(f.test.system.messages.size(), 1u) << markup;
        EXPECT_NE(f.test.system.messages[0].find("does not take ''"), std::string::npos)
            << f.test.system.messages[0];
        EXPECT_EQ(f.count, 3);
        EXPECT_EQ(f.table.cells[0][0], "a0");
        // A refused write is no change, so it must not leave a mark either.
        EXPECT_FALSE(f.handle.is_variable_dirty("count"));
        EXPECT_FALSE(f.handle.is_variable_dirty("table"));
    }
}

// Both bindings hide through a local property, the very place where the inline style keeps its
// value. That value has to be put back when the condition turns true, so the test expects flex and
// visible again and not just the absence of none and hidden.
TEST(DataModel, IfAndVisibleKeepTheElementsOwnValue) {
    Fixture f(
        R"x(<rml><body data-model="settings"><div id="d" style="display: flex; visibility: visible" data-if="flag" data-visible="flag"/></body></rml>)x");
    Element& d = f.get("d");
    f.flag = false;
    f.handle.dirty_variable("flag");
    f.update();
    EXPECT_TRUE(has_local(d, PropertyId::Display, "none"));
    EXPECT_TRUE(has_local(d, PropertyId::Visibility, "hidden"));
    f.flag = true;
    f.handle.dirty_variable("flag");
    f.update();
    EXPECT_TRUE(has_local(d, PropertyId::Display, "flex"));
    EXPECT_TRUE(has_local(d, PropertyId::Visibility, "visible"));
}

TEST(DataModel, ViewsOfElementsThatLeaveAreForgotten) {
    Fixture f;
    // A removed subtree with views: marks and updates do not reach it.
    Element& body = *f.document;
    // remove_child hands the subtree to the test, which keeps it alive. Its text can then be read
    // after the update to show that nothing was written to it.
    ElementPtr grid = body.remove_child(&f.get("grid"));
    ElementPtr text = body.remove_child(&f.get("text"));
    f.table.cells.clear();
    f.count = 1;
    f.handle.dirty_all_variables();
    f.update();
    // The storage already holds 1 and every variable was marked, so the old 3 proves that the
    // detached view was passed over.
    EXPECT_EQ(shown_text(*text), "Count 3 of MENU");
    EXPECT_EQ(shown_text(*grid), "0.0=a0;0.1=a1;1.0=b0;1.1=b1;");
    // The elements are destroyed here, and the updates further down run with all variables marked,
    // so a view still held for one of them would be used after its element is gone.
    text.reset();
    grid.reset();
    // Children replaced by new markup, and a whole document unloaded.
    f.get("list").set_inner_markup("<li>plain</li>");
    f.handle.dirty_all_variables();
    f.update();
    EXPECT_EQ(shown_text(f.get("list")), "plain");
    // The model belongs to the context and outlives the document: marking and updating with no
    // document left has to work too.
    f.test.context.unload_document(f.document);
    f.handle.dirty_all_variables();
    f.update();
    // A document loaded later binds to the same model.
    Document& again =
        f.test.load(R"x(<rml><body data-model="settings"><p id="p">{{count}}</p></body></rml>)x");
    // Shows 1 and not the starting 3, because count was set to 1 earlier and the model still reads
    // the same storage.
    EXPECT_EQ(shown_text(*again.get_element_by_id("p")), "1");
}

// A copied text field shows its own value only: the original's shown text is not copied with it.
TEST(DataModel, CopiedTextFieldsShowOnlyTheirOwnValue) {
    Fixture fixture(
        R"(<rml><body data-model="settings"><div id="list"><input data-for="name : names" type="password"
        value="zz" data-value="name"/></div></body></rml>)");
    fixture.update();
    const Element& list = fixture.get("list");
    // Counted so that the test cannot pass by finding no copies at all.
    size_t fields = 0;
    for (size_t i = 0; i < list.child_count(); ++i) {
        const Element& field = *list.child(i);
        if (has_local(field, PropertyId::Display, "none"))
            continue; // the pattern
        ++fields;
        // One child is expected, the text that the field shows. A second would mean that the
        // original's text came along with the copy.
        ASSERT_EQ(field.child_count(), 1u);
        const std::string* value = field.attribute("value");
        ASSERT_NE(value, nullptr);
        // One star for each character of the field's own value: five for "Alpha", where the
        // pattern's "zz" would give two.
        EXPECT_EQ(static_cast<const ElementText&>(*field.child(0)).text(), std::string(value->size(), '*'));
    }
    EXPECT_EQ(fields, fixture.names.size());
}

TEST(Element, ReplacedChildrenLeaveNoFocusBehind) {
    TestContext test;
    Document& document = test.load(
        R"x(<rml><body><div id="outer"><input id="box" type="checkbox" style="display: block; width: 10px; height: 10px"/></div></body></rml>)x");
    ASSERT_TRUE(document.get_element_by_id("box")->focus());
    Element* outer = document.get_element_by_id("outer");
    outer->set_inner_markup("<p>new</p>");
    // The focused box is gone with the old children, and the focus has to pass to the element
    // whose children were replaced.
    EXPECT_EQ(test.context.focus_element(), outer);
    // No result is checked: the key is sent to see that its handling no longer reaches for the
    // removed box.
    test.context.process_key_down(KeyIdentifier::Space, 0);
}

} // namespace
} // namespace uidoc
