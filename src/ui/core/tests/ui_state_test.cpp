/*
 * Exercises the stack of shown contexts, the capture queries, posted tasks and the draw hook,
 * against a renderer that counts its starts and ends. The first two tests have no HookDriver, so
 * their calls meet no UI; the others take a fresh one from their fixture. Showing and hiding act
 * at once, while queued events, posted tasks and element updates wait for ui.frame(), so the tests
 * compare the state on either side of a frame.
 */
#include "support/hook_driver.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace zorvekui;
using zorvekui::testing::HookDriver;

TEST(UiWithoutUi, QueriesAreFalseAndShowHideAndTasksDoNothing) {
    EXPECT_FALSE(is_context_shown(ContextId{0x00100000}));
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    show_context(ContextId{0x00100000});
    hide_context(ContextId{0x00100000});
    // Two checks in one: the return value says the task was refused, and the body fails the test
    // should it run all the same.
    EXPECT_FALSE(post_ui_task([] { FAIL() << "ran without a UI"; }));
    zorvekui::testing::TestFramebuffer framebuffer(640, 480);
    // Nothing is expected of this call except that it returns, even with a null first argument.
    draw_hook(nullptr, &framebuffer);
}

TEST(UiServicesFill, ProvidesItsThreeMembers) {
    zorvek::UiServices services;
    fill_ui_services(services);
    EXPECT_EQ(services.queue_event, &queue_event);
    EXPECT_EQ(services.is_context_capturing_input, &is_context_capturing_input);
    EXPECT_EQ(services.set_mouse_active, &set_mouse_active);
    // The fill leaves this member null, so whoever needs the quit prompt must set it elsewhere.
    EXPECT_EQ(services.open_quit_game_prompt, nullptr);
}

class UiStateTest : public ::testing::Test {
protected:
    HookDriver ui;
};

TEST_F(UiStateTest, ShowingTwiceWarnsAndStacksTwiceAndOneHideRemovesBoth) {
    ContextId id = create_context();
    ::testing::internal::CaptureStdout();
    // Both calls push an entry and the second one also logs. The text is compared whole, prefix
    // and newline included, so a change to the log wording breaks this test.
    show_context(id);
    show_context(id);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ERROR] Attemped to show the same context twice\n");
    EXPECT_TRUE(is_context_shown(id));
    EXPECT_TRUE(id.get_document()->is_visible());
    ::testing::internal::CaptureStdout();
    hide_context(id);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(is_context_shown(id));
    EXPECT_FALSE(id.get_document()->is_visible());
    ::testing::internal::CaptureStdout();
    // Had the first hide removed a single entry, this one would find the other and stay silent;
    // the error shows that none was left.
    hide_context(id);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ERROR] Attemped to hide a context that isn't shown\n");
}

TEST_F(UiStateTest, CaptureQueriesAskTheShownContexts) {
    ContextId id = create_context();
    // Input and mouse capture are separate flags: this clears the first alone, which is why the
    // mouse query below turns true once the context is shown.
    id.set_captures_input(false);
    EXPECT_FALSE(is_context_capturing_input());
    show_context(id);
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_TRUE(is_context_capturing_mouse());
}

TEST_F(UiStateTest, FramesSizeTheContextByTheFramebufferAndDrawOnlyWithAShownContext) {
    ui.frame(1280, 720);
    EXPECT_EQ(ui.renderer().starts, 0);
    EXPECT_EQ(ui.engine().width(), 0); // nothing shown: the context is neither sized nor drawn
    ContextId id = create_context();
    show_context(id);
    // The ratio is the height over 1080: 2160 gives 2 and 720 gives 0.6666667. The sizes are all
    // 16:9, so width over 1920 would give the same numbers.
    const struct {
        uint32_t width, height;
        float dp_ratio;
    } cases[] = {{1920, 1080, 1.0f}, {3840, 2160, 2.0f}, {1280, 720, 0.6666667f}};
    for (const auto& c : cases) {
        ui.frame(c.width, c.height);
        EXPECT_FLOAT_EQ(ui.engine().dp_ratio(), c.dp_ratio);
        EXPECT_EQ(ui.engine().width(), int(c.width));
        EXPECT_EQ(ui.engine().height(), int(c.height));
        EXPECT_EQ(ui.renderer().width, int(c.width));
    }
    EXPECT_EQ(ui.renderer().starts, 3);
    EXPECT_EQ(ui.renderer().ends, 3);
    hide_context(id);
    // With the context hidden again, a 640 x 480 frame changes nothing: the width stays at the
    // 1280 of the last case and the starts stay at 3.
    ui.frame(640, 480);
    EXPECT_EQ(ui.engine().width(), 1280);
    EXPECT_EQ(ui.renderer().starts, 3);
}

// A minimised window presents frames of no pixels: nothing is drawn into them, but input still
// reaches the UI.
TEST_F(UiStateTest, AFrameWithoutPixelsIsNotDrawnButItsEventsAreRouted) {
    show_context(create_context());
    ui.frame();
    // A baseline, because the full-size frame above has already been drawn.
    const int drawn = ui.renderer().starts;
    zorvek::set_debug_mode_enabled(true); // F8 then toggles the overlay
    for (const auto& [width, height] : {std::pair{0u, 0u}, {0u, 720u}, {1280u, 0u}}) {
        // Read anew on each turn, since every F8 flips the overlay and the expected state
        // alternates.
        const bool overlay = ui.engine().debug_overlay_visible();
        queue_event(zorvekui::testing::key_down(SDLK_F8, SDL_SCANCODE_F8));
        ui.frame(width, height);
        EXPECT_EQ(ui.renderer().starts, drawn) << width << " x " << height;
        EXPECT_NE(ui.engine().debug_overlay_visible(), overlay) << width << " x " << height;
    }
    // The mode is set by a free function and not through the driver, so it is put back for the
    // tests that follow.
    zorvek::set_debug_mode_enabled(false);
    EXPECT_EQ(ui.engine().width(), 1920); // the context keeps the last drawn frame's size
}

TEST_F(UiStateTest, AThreadThatShowsAnotherContextKeepsItsOwnOpen) {
    ContextId own = create_context();
    ContextId other = create_context();
    std::thread game([&] {
        own.open();
        show_context(other);
        // Whatever show_context does with the other context, the one this thread opened must be
        // current again afterwards, or the close below would meet the wrong one.
        EXPECT_EQ(get_current_context(), own);
        own.close();
    });
    game.join();
    EXPECT_TRUE(is_context_shown(other));
}

TEST_F(UiStateTest, PostedTasksRunAtTheNextFrameBeforeItsEvents) {
    int ran = 0;
    EXPECT_TRUE(post_ui_task([&] { ++ran; }));
    // True from post_ui_task means accepted, not run: the count moves only in the frame, and the
    // second frame shows that a task runs once.
    EXPECT_EQ(ran, 0);
    ui.frame();
    EXPECT_EQ(ran, 1);
    ui.frame();
    EXPECT_EQ(ran, 1);
}

TEST_F(UiStateTest, ShownContextsGetTheirUpdatesEachFrameAndHiddenOnesWait) {
    // Counts the Update events it receives. The inherited constructors let make_unique pass the
    // same arguments as for a plain Element; the context owns the result, and the raw pointer kept
    // here is for reading the count.
    struct Counting : Element {
        using Element::Element;
        void process_event(const Event& event) override { updates += event.type == EventType::Update; }
        int updates = 0;
    };
    ContextId shown = create_context(), hidden = create_context();
    shown.open();
    auto* in_shown =
        shown.add_resource(std::make_unique<Counting>(shown.get_root_element(), 0, "div", false));
    shown.close();
    hidden.open();
    auto* in_hidden =
        hidden.add_resource(std::make_unique<Counting>(hidden.get_root_element(), 0, "div", false));
    hidden.close();
    show_context(shown);
    ui.frame();
    ui.frame();
    // One update after two frames: a new element has a single Update due, and nothing here asks
    // for another.
    EXPECT_EQ(in_shown->updates, 1);
    EXPECT_EQ(in_hidden->updates, 0);
    show_context(hidden);
    ui.frame();
    // The hidden element's Update was held back, not lost: it arrives in the first frame after its
    // context is shown.
    EXPECT_EQ(in_hidden->updates, 1);
}

} // namespace
