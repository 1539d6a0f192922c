// Frames run while game threads build contexts: one shown (its changes wait for the frame, and the
// frame for them) and one hidden (built beside the frames under its own lock only).
#include "support/button_menu.hpp"
#include "support/hook_driver.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace zorvekui;
using namespace zorvekui::testing;

// Builds and rebuilds a few rows in the context, with texts and styles, until told to stop.
void build_rows(ContextId context, const std::atomic<bool>& stop, std::atomic<int>& rounds) {
    std::vector<ResourceId> rows;
    while (!stop.load()) {
        context.open();
        Element* root = context.get_root_element();
        auto* row =
            context.add_resource(std::make_unique<Element>(root, event_bit(EventType::Click), "div", true));
        row->set_text("row " + std::to_string(rounds.load()));
        row->set_height(20, Unit::Dp);
        row->set_background_color({10, 20, 30, 255});
        Style* hover = context.create_style();
        hover->set_opacity(0.5f);
        row->add_style(hover, "hover");
        row->set_style_enabled("hover", rounds.load() % 2 == 0);
        row->queue_update();
        rows.push_back(row->get_resource_id());
        if (rows.size() > 8) {
            root->remove_child(rows.front());
            rows.erase(rows.begin());
        }
        context.close();
        ++rounds;
    }
}

TEST(FrameThreads, ControllerDrivesAMenuWhileGameThreadsBuildAShownAndAHiddenContext) {
    HookDriver ui;
    zorvek::set_input_binding(int(zorvek::GameInput::ACCEPT_MENU), 0, zorvek::InputDevice::Controller,
                              {3, SDL_CONTROLLER_BUTTON_A});
    ContextId menu = create_context();
    menu.open();
    add_button_column(menu, menu.get_root_element(), 3);
    menu.close();
    show_context(menu);

    std::atomic<bool> stop{false};
    std::atomic<int> shown_rounds{0}, hidden_rounds{0};
    std::atomic<bool> overlay_shown{false};
    std::thread shown_builder([&] {
        ContextId overlay = create_context();
        overlay.set_captures_input(false);
        overlay.set_captures_mouse(false);
        show_context(overlay);
        overlay_shown = true;
        build_rows(overlay, stop, shown_rounds);
    });
    std::thread hidden_builder([&] { build_rows(create_context(), stop, hidden_rounds); });

    while (!overlay_shown.load())
        ui.frame();
    // The overlay's showing took the focus to its document; a key gives the menu its focus back.
    queue_event(key_down(SDLK_a));
    ui.frame();
    for (QueuedCallback stale; take_queued_callback(stale);) {
    }
    const auto press = [&](uint8_t button) {
        queue_event(controller_button(button, true));
        queue_event(controller_button(button, false));
        for (int i = 0; i < 5; ++i)
            ui.frame();
    };
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_A);
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_A);
    press(SDL_CONTROLLER_BUTTON_A);
    while (shown_rounds.load() < 20 || hidden_rounds.load() < 20)
        ui.frame();
    stop = true;
    shown_builder.join();
    hidden_builder.join();
    ui.frame();

    std::vector<uint32_t> clicked;
    for (QueuedCallback record; take_queued_callback(record);) {
        EXPECT_EQ(record.event.type, EventType::Click);
        clicked.push_back(record.callback.userdata);
    }
    EXPECT_EQ(clicked, (std::vector<uint32_t>{1, 2, 2}));
}

// Teardown opens every context with the UI mutex held, so a context made from a file on a game
// thread meanwhile must not hold its own lock while it waits for the mutex (ThreadSanitizer reports
// the two orders as a deadlock when both run in one process).
TEST(FrameThreads, GameThreadsMakeContextsFromFilesBeforeTeardownOpensThemAll) {
    const auto path = std::filesystem::temp_directory_path() / "frame_threads_test.rml";
    std::ofstream(path) << "<rml><body><div id=\"inside\"/></body></rml>";
    HookDriver ui;
    std::vector<ContextId> made(4);
    std::vector<std::thread> makers;
    for (ContextId& context : made)
        makers.emplace_back([&context, &path] { context = create_context_from_file(path); });
    for (int i = 0; i < 3; ++i)
        ui.frame();
    for (std::thread& maker : makers)
        maker.join();
    for (ContextId context : made)
        EXPECT_NE(context.get_document()->get_element_by_id("inside"), nullptr);
    std::filesystem::remove(path);
}

} // namespace
