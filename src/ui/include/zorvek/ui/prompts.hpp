// The menus' one modal dialog: a dimmed overlay with a box of a header, a text and up to two
// buttons, in a UI context of its own built once at the UI's start and shown over any menu. Three
// kinds use it: a choice (confirm and cancel buttons, an action each), an information (one button,
// one action) and a notification (no buttons; code closes it).
//
// Every operation here runs on the UI thread (menu handlers, button callbacks, frame tasks): other
// threads hand their prompt to it with zorvekui::post_ui_task. Actions run with no prompt lock
// held and after the prompt was hidden or replaced, so they may open a follow-up prompt.
#pragma once

#include "zorvek/ui/core/ids.hpp"

#include <functional>
#include <string_view>

namespace zorvekui {

using PromptAction = std::function<void()>;

// Builds the hidden prompt context. Once per UI, after it exists; the thread has no context open.
void init_prompt_context();

// A prompt opened while another is shown replaces it: the shown one counts as cancelled (its
// cancel action runs once, after the new one is in place) and the focus stays where it is. Opened
// while none is shown, it shows with its autofocus button focused, and a cancel action left from
// an earlier confirmed prompt is dropped unrun. `return_element_id` names the element of the menu
// below that gets the focus back when the prompt hides (empty for none).
void open_choice_prompt(std::string_view header, std::string_view content, std::string_view confirm_label,
                        std::string_view cancel_label, PromptAction confirm_action,
                        PromptAction cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_cancel, std::string_view return_element_id);
// Its one button is the cancel button; its action is the cancel action, which close_prompt runs too.
void open_info_prompt(std::string_view header, std::string_view content, std::string_view button_label,
                      PromptAction action, ButtonStyle button_style, std::string_view return_element_id);
void open_notification(std::string_view header, std::string_view content, std::string_view return_element_id);
// While the prompt is shown: hides it, then runs the stored cancel action (which stays stored).
// Nothing otherwise.
void close_prompt();
bool is_prompt_open();

// The buttons' pressed callbacks: take the button's action (the other one stays stored), hide the
// prompt, then run the action when there is one.
void on_prompt_confirm();
void on_prompt_cancel();

// The tint of a prompt button, its states included; styles outside the enum tint it white.
void apply_prompt_button_style(Button& button, ButtonStyle style);

} // namespace zorvekui
