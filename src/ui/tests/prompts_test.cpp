/*
 * Checks the one prompt that the free functions open, replace and close: which button gets the
 * focus, which stored action runs on each way out, and how its buttons are tinted. The fixture
 * shows a menu and builds the prompt over it; the tests then open prompts, step frames so that
 * focus, layout and input settle, and compare a log that the actions append to. The prompt's state
 * lives outside the fixture, so what a test leaves open has to be closed when it ends. Some tests
 * press the controller's button through the event queue, others call the confirm and cancel
 * handlers directly.
 */
#include "hook_driver.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"
#include "uidoc/element.hpp"
#include "zorvek/game/input_bindings.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/widgets.hpp"
#include "zorvek/ui/prompts.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace zorvekui {
namespace {

using testing::controller_button;
using testing::HookDriver;

// A shown menu with one focusable element "opener", the prompt context built over it, and a log
// of the actions that ran.
class PromptTest : public ::testing::Test {
protected:
    PromptTest() {
        // Bound explicitly, so press_accept doesn't depend on the bindings in force before the
        // test.
        zorvek::set_input_binding(int(zorvek::GameInput::ACCEPT_MENU), 0, zorvek::InputDevice::Controller,
                                  {3, SDL_CONTROLLER_BUTTON_A});
        menu = create_context();
        menu.open();
        Element* opener = create_element(menu, menu.get_root_element());
        opener->set_id("opener");
        opener->set_width(100, Unit::Px);
        opener->set_height(40, Unit::Px);
        opener->enable_focus();
        menu.close();
        // The menu is created and shown before the prompt context is built. The notification test
        // relies on this order when it takes the engine's last document for the prompt's.
        show_context(menu);
        init_prompt_context();
        ui.frame();
    }
    // Closing can run a stored action that writes to the log; the members still exist while the
    // destructor's body runs.
    ~PromptTest() override { close_prompt(); }

    // The action holds its own copy of the name but only a pointer to the fixture, so it must not
    // run after the fixture is gone.
    PromptAction logs(std::string name) {
        return [this, name] { log.push_back(name); };
    }
    // The tag tells the prompts apart in the log: "a" gives "a confirm" or "a cancel". The last
    // argument names the menu element that gets the focus back.
    void open_choice(std::string_view header, std::string_view tag, bool focus_cancel = false) {
        open_choice_prompt(header, "Content", "Yes", "No", logs(std::string(tag) + " confirm"),
                           logs(std::string(tag) + " cancel"), ButtonStyle::Success, ButtonStyle::Danger,
                           focus_cancel, "opener");
    }
    // A press of A on the focused element, given the frames the routing needs.
    void press_accept() {
        queue_event(controller_button(SDL_CONTROLLER_BUTTON_A, true));
        queue_event(controller_button(SDL_CONTROLLER_BUTTON_A, false));
        for (int i = 0; i < 5; ++i)
            ui.frame();
    }
    uidoc::Element* focused() { return ui.engine().focus_element(); }
    uidoc::Element* opener() { return menu.get_document()->get_element_by_id("opener"); }
    // Without a focused element this gives an empty string, so a lost focus fails the comparison
    // instead of crashing the test.
    std::string focused_text() { return focused() == nullptr ? "" : focused()->text_content(); }

    // Declared first, so it exists before the constructor's body creates contexts and is destroyed
    // after the other members.
    HookDriver ui;
    ContextId menu = ContextId::none();
    std::vector<std::string> log;
};

TEST_F(PromptTest, ABuiltPromptIsHiddenUntilOpened) {
    EXPECT_FALSE(is_prompt_open());
    close_prompt();
    EXPECT_TRUE(log.empty());
}

// Walks the tree depth first, the element itself included, and appends in document order. It
// ignores display, so hidden buttons are found too.
void collect_buttons(uidoc::Element& element, std::vector<uidoc::Element*>& buttons) {
    if (element.tag() == "button")
        buttons.push_back(&element);
    for (size_t i = 0; i < element.child_count(); ++i)
        collect_buttons(*element.child(i), buttons);
}

// The autofocus button is the one A presses: confirm unless the prompt asks for cancel.
TEST_F(PromptTest, AcceptPressesTheAutofocusButtonThenTheOtherActionStaysStored) {
    struct Case {
        bool focus_cancel;
        const char* focused_label;
        // The log is cumulative: each list is its whole content at that step, not just what the
        // step added.
        std::vector<std::string> after_press, after_next_open, after_close;
    };
    const Case cases[] = {
        {false, "Yes", {"a confirm"}, {"a confirm"}, {"a confirm", "b cancel"}},
        {true, "No", {"a cancel"}, {"a cancel"}, {"a cancel", "b cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus_cancel);
        log.clear();
        open_choice("A", "a", c.focus_cancel);
        ui.frame();
        EXPECT_TRUE(is_prompt_open());
        EXPECT_EQ(focused_text(), c.focused_label);
        press_accept();
        EXPECT_FALSE(is_prompt_open());
        EXPECT_EQ(log, c.after_press);
        // The menu below gets its focus back on the element that opened the prompt.
        EXPECT_EQ(focused(), opener());
        // Opening from hidden drops a cancel action left from the confirmed prompt unrun.
        open_choice("B", "b");
        // Prompt A's unused action is still stored when B opens; had opening run it, the first
        // case would show "a confirm", "a cancel" here.
        EXPECT_EQ(log, c.after_next_open);
        close_prompt();
        EXPECT_EQ(log, c.after_close);
        ui.frame();
    }
}

TEST_F(PromptTest, ReplacingAShownPromptCancelsItOnceAndKeepsTheFocus) {
    open_notification("Installing Mods", "Please Wait", "");
    ui.frame();
    uidoc::Element* focus_before = focused();
    // Asks for the focus on cancel, yet the focus is expected to stay: the autofocus choice counts
    // when a prompt opens from hidden, not when it replaces a shown one.
    open_choice("Second", "second", true);
    ui.frame();
    EXPECT_TRUE(is_prompt_open());
    EXPECT_TRUE(log.empty()); // a notification has no cancel action
    EXPECT_EQ(focused(), focus_before);

    open_choice("Third", "third");
    ui.frame();
    EXPECT_EQ(log, (std::vector<std::string>{"second cancel"}));
    // Called directly, since the focus is expected to be where the notification left it, so a
    // press of A need not reach this prompt's confirm button.
    on_prompt_confirm();
    EXPECT_EQ(log, (std::vector<std::string>{"second cancel", "third confirm"}));
    EXPECT_FALSE(is_prompt_open());
}

TEST_F(PromptTest, CloseRunsTheInformationActionAndNothingWhileHidden) {
    open_info_prompt("Header", "Content", "OK", logs("info"), ButtonStyle::Primary, "");
    ui.frame();
    EXPECT_EQ(focused_text(), "OK");
    close_prompt();
    EXPECT_FALSE(is_prompt_open());
    EXPECT_EQ(log, (std::vector<std::string>{"info"}));
    // The first close used up the action, so a second one on the hidden prompt must add nothing.
    close_prompt();
    EXPECT_EQ(log, (std::vector<std::string>{"info"}));
}

TEST_F(PromptTest, ANotificationShowsNoButtonsAndOnlyCodeClosesIt) {
    open_notification("Installing Mods", "Please Wait", "");
    ui.frame();
    // The prompt's document was created last, so it sits at the end of the engine's list.
    uidoc::Document* document = ui.engine().document(ui.engine().document_count() - 1);
    ASSERT_TRUE(document->is_visible());
    std::vector<uidoc::Element*> buttons;
    collect_buttons(*document, buttons);
    ASSERT_EQ(buttons.size(), 2u);
    for (uidoc::Element* button : buttons) {
        // Display is not inherited, so hiding the parent alone would leave the button's own
        // computed value unchanged; both are checked.
        EXPECT_EQ(button->computed().layout.display, uidoc::Display::None);
        EXPECT_EQ(button->parent()->computed().layout.display, uidoc::Display::None);
    }
    press_accept();
    EXPECT_TRUE(is_prompt_open());
    close_prompt();
    EXPECT_FALSE(is_prompt_open());
}

// Actions run with the prompt unlocked and after the prompt hid or was replaced, so they may open
// the next prompt themselves.
TEST_F(PromptTest, ActionsMayOpenAFollowUpPrompt) {
    // Passed as confirm and as cancel action, so every way of finishing leads to the same
    // follow-up.
    const auto follow_up = [this] {
        open_info_prompt("Done", "Follow-up", "OK", logs("follow-up"), ButtonStyle::Success, "");
    };
    struct Case {
        const char* name;
        void (*finish)();
    };
    const Case cases[] = {{"confirm button", on_prompt_confirm},
                          {"cancel button", on_prompt_cancel},
                          {"close from code", close_prompt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        open_choice_prompt("First", "Content", "Yes", "No", follow_up, follow_up, ButtonStyle::Primary,
                           ButtonStyle::Primary, false, "");
        c.finish();
        // The prompt open now is the follow-up. If the first one were hidden after its action ran
        // instead of before, the follow-up would vanish with it.
        EXPECT_TRUE(is_prompt_open());
        ui.frame();
        close_prompt();
        EXPECT_EQ(log, (std::vector<std::string>{"follow-up"}));
        EXPECT_FALSE(is_prompt_open());
    }
    // A replaced prompt's cancel action opening a prompt replaces the new one in turn.
    log.clear();
    open_choice_prompt("First", "Content", "Yes", "No", {}, follow_up, ButtonStyle::Primary,
                       ButtonStyle::Primary, false, "");
    // Replacing "First" runs its cancel action, which opens "Done" over "Second". The close below
    // then runs the action of "Done"; had "Second" stayed, the log would be empty.
    open_notification("Second", "Content", "");
    ui.frame();
    close_prompt();
    EXPECT_EQ(log, (std::vector<std::string>{"follow-up"}));
}

TEST_F(PromptTest, AnActionThatClosesThePromptDoesNotRunTwice) {
    open_info_prompt(
        "Header", "Content", "OK",
        [this] {
            log.push_back("closing");
            // Closes the prompt from inside its own action. The stored action must be gone by
            // then, or this call would run it again and log "closing" twice.
            close_prompt();
        },
        ButtonStyle::Primary, "");
    close_prompt();
    EXPECT_EQ(log, (std::vector<std::string>{"closing"}));
}

TEST_F(PromptTest, ButtonTintsFollowTheStyleTable) {
    struct Case {
        uint32_t style;
        // The alpha of 0 in the table is only a filler; with_alpha puts in the one expected for
        // each state.
        Colour tint;
    };
    const Case cases[] = {{0, {185, 125, 242, 0}},
                          {3, {69, 208, 67, 0}},
                          {5, {233, 205, 53, 0}},
                          {6, {255, 255, 255, 0}},
                          {0xFFFFFFFF, {255, 255, 255, 0}}};
    ContextId context = create_context();
    context.open();
    Button* button = context.create_button(context.get_root_element(), "B", ButtonStyle::Primary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // The same button is restyled in every pass, so each style must fully replace the tint of
        // the one before. The cast lets the table pass raw numbers such as 0xFFFFFFFF.
        apply_prompt_button_style(*button, ButtonStyle(c.style));
        const auto with_alpha = [&](uint8_t alpha) {
            return Colour{c.tint.red, c.tint.green, c.tint.blue, alpha};
        };
        const uidoc::Element& engine = *button->get_rml_element();
        EXPECT_EQ(engine.property(uidoc::PropertyId::BorderTopColor).colour, with_alpha(204));
        EXPECT_EQ(engine.property(uidoc::PropertyId::BackgroundColor).colour, with_alpha(12));
        // No frame runs between the switch and the checks, so the properties must follow at once.
        // The tint stays and only the alpha rises: the border from 204 to 255, the background from
        // 12 to 76.
        button->set_style_enabled("hover", true);
        EXPECT_EQ(engine.property(uidoc::PropertyId::BorderTopColor).colour, with_alpha(255));
        EXPECT_EQ(engine.property(uidoc::PropertyId::BackgroundColor).colour, with_alpha(76));
        button->set_style_enabled("hover", false);
        button->set_style_enabled("disabled", true);
        // The disabled text is white at alpha 153, which is 60 % of 255, whatever the tint.
        EXPECT_EQ(engine.property(uidoc::PropertyId::Color).colour, (Colour{255, 255, 255, 153}));
        button->set_style_enabled("disabled", false);
    }
    context.close();
}

} // namespace
} // namespace zorvekui
