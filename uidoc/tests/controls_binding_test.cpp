// Text fields and selects bound to a data model with data-value, as the menus bind them: what the
// user types or chooses reaches the variable, and a changed variable reaches the control without
// moving a caret or sending change.
#include "test_support.hpp"
#include "uidoc/data_model.hpp"

#include <gtest/gtest.h>

namespace uidoc {
namespace {

using testing::marked_selection;
using testing::TestContext;

struct Bound {
    std::string name = "Link";
    int area = 1;
    std::vector<std::string> areas{"Field", "Castle", "Lake"};
    TestContext test;
    DataModelHandle handle;
    Document* document = nullptr;
    std::vector<std::string> changes;

    Bound() {
        DataModelConstructor model = test.context.create_data_model("debug");
        model.bind("name", &name);
        model.bind("area", &area);
        model.bind("areas", &areas);
        handle = model.handle();
        document = &test.load(R"(<rml><head><style>option { display: block; }</style></head>
<body data-model="debug">
<input id="name" type="text" data-value="name"/>
<select id="area" data-value="area"><option data-for="label, i : areas" data-attr-value="i">{{label}}</option></select>
</body></rml>)");
        test.context.update();
    }
    ElementFormControlInput& field() {
        return *dynamic_cast<ElementFormControlInput*>(document->get_element_by_id("name"));
    }
    ElementFormControlSelect& select() {
        return *dynamic_cast<ElementFormControlSelect*>(document->get_element_by_id("area"));
    }
};

TEST(BoundControls, TextFieldValueGoesBothWays) {
    Bound bound;
    ElementFormControlInput& field = bound.field();
    EXPECT_EQ(marked_selection(field), "Link|");
    field.focus();
    bound.test.context.process_key_down(KeyIdentifier::Left, 0);
    bound.test.context.process_text_input("é");
    bound.test.context.update(); // the binding writes back what the field holds: the caret stays
    EXPECT_EQ(bound.name, "Linék");
    EXPECT_EQ(marked_selection(field), "Liné|k");
    bound.name = "Zelda";
    bound.handle.dirty_variable("name");
    bound.test.context.update();
    EXPECT_EQ(marked_selection(field), "Zelda|");
}

TEST(BoundControls, SelectOfGeneratedOptionsFollowsItsVariable) {
    Bound bound;
    ElementFormControlSelect& select = bound.select();
    ASSERT_EQ(select.option_count(), 3);
    EXPECT_EQ(select.selected_index(), 1);
    EXPECT_EQ(select.value(), "1");
    struct Log : EventListener {
        std::vector<std::string>* out;
        void process_event(Event& event) override { out->push_back(event.parameter_string("value")); }
    } log;
    log.out = &bound.changes;
    select.add_event_listener(EventId::Change, &log);
    select.focus();
    bound.test.context.process_key_down(KeyIdentifier::Return, 0);
    bound.test.context.process_key_down(KeyIdentifier::Down, 0);
    bound.test.context.update();
    EXPECT_EQ(bound.area, 2);
    bound.area = 0;
    bound.handle.dirty_variable("area");
    bound.test.context.update();
    EXPECT_EQ(select.selected_index(), 0);
    EXPECT_EQ(bound.changes, (std::vector<std::string>{"2"}));
    // The list grows: the choice stays where it is.
    bound.areas.push_back("Sky");
    bound.handle.dirty_variable("areas");
    bound.test.context.update();
    EXPECT_EQ(select.option_count(), 4);
    EXPECT_EQ(select.selected_index(), 0);
}

} // namespace
} // namespace uidoc
