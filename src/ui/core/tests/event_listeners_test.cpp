/*
 * Checks how onclick attributes are turned into listeners by a UiEventListenerInstancer. Names are
 * registered first, the instancer is set on the context, and only then is the document loaded,
 * because the attributes are resolved while it loads. Dispatched clicks run the callbacks, which
 * append to the shared calls list that the test compares at the end.
 */
#include "test_support.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/core/event_listeners.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zorvekui;

std::vector<std::string> calls;
void first(const std::string& argument, uidoc::Event& event) {
    calls.push_back("first(" + argument + ")" + std::string(event.type()));
}
void second(const std::string& argument, uidoc::Event&) {
    calls.push_back("second(" + argument + ")");
}

TEST(UiEventListenerInstancer, AttributesNameCallbacksWithAnOptionalArgument) {
    calls.clear();
    UiEventListenerInstancer instancer;
    instancer.register_event("close_config_menu", first);
    instancer.register_event("close_config_menu", second); // the first registration stays
    uidoc::testing::TestContext engine;
    engine.context.set_event_listener_instancer(&instancer);
    uidoc::Document& document = engine.load("<rml><body>"
                                            "<div id=\"plain\" onclick=\"close_config_menu\"/>"
                                            "<div id=\"argument\" onclick=\"close_config_menu:2\"/>"
                                            "<div id=\"unknown\" onclick=\"later\"/>"
                                            "<div id=\"same\" onclick=\"close_config_menu\"/>"
                                            "</body></rml>");
    for (const char* id : {"plain", "argument", "unknown", "same"})
        document.get_element_by_id(id)->dispatch_event(uidoc::EventId::Click);
    instancer.register_event("later", second); // too late for the attribute already instanced
    document.get_element_by_id("unknown")->dispatch_event(uidoc::EventId::Click);
    // Five clicks leave three entries: both clicks on "later" are silent, as its name had no
    // callback at load time. The argument arrives with its colon, so close_config_menu:2 passes
    // ":2".
    EXPECT_EQ(calls, (std::vector<std::string>{"first()click", "first(:2)click", "first()click"}));
    uidoc::Element& probe = *document.get_element_by_id("plain");
    // Equal attribute text gives the same listener pointer, so elements share one instance.
    EXPECT_EQ(instancer.instance_event_listener("close_config_menu", probe),
              instancer.instance_event_listener("close_config_menu", probe));
    EXPECT_EQ(instancer.instance_event_listener("nothing:here", probe), nullptr);
}

} // namespace
