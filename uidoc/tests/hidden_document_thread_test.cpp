// A thread builds a hidden document while another updates, renders and feeds input to the shown
// ones, with no lock between the two: what the context's header promises (run under
// ThreadSanitizer).
#include "test_support.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace uidoc {
namespace {

TEST(HiddenDocument, BuiltOnAnotherThreadWhileTheShownOnesRun) {
    testing::TestContext test;
    Document& shown = test.load(R"(<rml><head><style>div { display: block; height: 20px; }
        div:hover { background-color: red; }</style></head>
        <body><div id="a" style="tab-index: auto">one</div><img src="8x8.png"/><div>two</div></body></rml>)");
    // Made and shown under the lock the application holds for context-wide work: here, before the
    // threads start and after they end.
    Document* hidden = test.context.create_document();

    std::atomic<bool> built{false};
    std::thread builder([&] {
        struct Nothing : EventListener {
            void process_event(Event&) override {}
        } listener;
        for (int round = 0; round < 40; ++round) {
            Element* panel = hidden->append_child(hidden->create_element("div"));
            panel->set_attribute("id", "panel" + std::to_string(round));
            panel->set_attribute("class", "panel");
            panel->set_attribute("style", "display: flex; width: 50%");
            panel->set_property("height", "30px");
            panel->set_inner_markup(
                R"(<p>Text <b>bold</b></p><img src="8x8.png"/><button disabled="">go</button>)");
            panel->child(2)->set_boolean_attribute("disabled", false);
            panel->add_event_listener(EventId::Click, &listener);
            panel->remove_event_listener(EventId::Click, &listener);
            ElementPtr loose = hidden->create_element("span");
            loose->set_attribute("style", "color: blue");
            if (round % 3 == 2)
                hidden->remove_child(hidden->child(0));
            if (round % 10 == 9)
                hidden->child(0)->remove_all_children();
        }
        built = true;
    });
    for (int frame = 0; !built || frame < 20; ++frame) {
        test.context.process_mouse_move(10, (frame * 7) % 60, 0);
        test.context.process_key_down(KeyIdentifier::Tab, 0);
        test.context.update();
        test.context.render();
    }
    builder.join();

    hidden->show();
    test.frame();
    EXPECT_NE(hidden->get_element_by_id("panel39"), nullptr);
    EXPECT_EQ(hidden->get_element_by_id("panel39")->box().height, 30.0f);
    EXPECT_EQ(test.render.textures_loaded, 1) << "one texture for the source in both documents";
    EXPECT_EQ(test.render.draws_with_dead_textures, 0);
    (void)shown;
}

} // namespace
} // namespace uidoc
