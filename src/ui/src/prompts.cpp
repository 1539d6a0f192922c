/*
 * Runs a single shared modal prompt with three forms: a two-button choice, a one-button message
 * and a notification without buttons. The elements are built once by init_prompt_context, which
 * has to run before a prompt is opened, and each opening rewrites their texts, colours and
 * visibility instead of creating new ones. Opening stores the caller's actions in the shared
 * state; a button press or close_prompt later fetches one, hides the prompt, gives the focus back
 * and then runs it. Actions run with the state's mutex released, so they may open another prompt
 * themselves.
 */
#include "zorvek/ui/prompts.hpp"

#include "menu_style.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"
#include "uidoc/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_host.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace zorvekui {

namespace {

using namespace menu_style;
constexpr uint32_t centre = 2; // of justify-content, align-items and text-align alike

// Red, green and blue of each ButtonStyle, in the enum's order.
constexpr std::array<std::array<uint8_t, 3>, 6> prompt_button_tints = {{
    {185, 125, 242},
    {23, 214, 232},
    {242, 242, 242},
    {69, 208, 67},
    {248, 96, 57},
    {233, 205, 53},
}};

// The context and its elements are set once at the UI's start and used on the UI thread. The mutex
// guards the actions and the return-focus id only and is never held while another lock is taken:
// the frame holds the UI mutex and the shown contexts' locks when a button takes its action.
struct PromptState {
    ContextId context = ContextId::none();
    Label* header = nullptr;
    Label* content = nullptr;
    Element* button_row = nullptr;
    Button* confirm_button = nullptr;
    // Doubles as the sole button of an information prompt, where the confirm button is hidden.
    Button* cancel_button = nullptr;
    PromptAction confirm_action;
    // Also run when close_prompt hides the prompt, or when a new prompt replaces this one while it
    // is still shown.
    PromptAction cancel_action;
    // Empty when the opener wants no focus moved on hiding.
    std::string return_element_id;
    std::mutex mutex;
};

// The state is built at the first call and lives until the program ends. It holds a mutex, so it
// can't be copied and is handed out by reference.
PromptState& prompt() {
    static PromptState state;
    return state;
}

enum class PromptKind { Choice, Information, Notification };

// The text members are views that own nothing, so the caller's strings must stay alive until
// open_prompt returns. The return id is copied into the state because it is needed later, at
// hiding.
struct PromptRequest {
    PromptKind kind;
    std::string_view header, content, confirm_label, cancel_label;
    PromptAction confirm_action, cancel_action;
    ButtonStyle confirm_style, cancel_style;
    bool focus_cancel;
    std::string_view return_element_id;
};

// Absolute position with all four edges at zero stretches the element over its containing block,
// whatever its content.
void fill_parent(Element& element) {
    element.set_position(position_absolute);
    element.set_top(0, Unit::Dp);
    element.set_right(0, Unit::Dp);
    element.set_bottom(0, Unit::Dp);
    element.set_left(0, Unit::Dp);
}

// The tint given here colours hover and focus until apply_prompt_button_style overwrites it, which
// open_prompt does for the buttons it shows. The grey text brightens from 204 to 242 in both
// states.
Button* make_prompt_button(ContextId context, Element* row, Colour state_tint, void (*pressed)()) {
    Button* button = context.create_button(row, "", ButtonStyle::Primary);
    button->set_min_width(185, Unit::Dp);
    button->set_margin_top(0, Unit::Dp);
    button->set_margin_bottom(0, Unit::Dp);
    button->set_margin_left(12, Unit::Dp);
    button->set_margin_right(12, Unit::Dp);
    button->set_text_align(centre);
    button->set_color({204, 204, 204, 255});
    button->add_pressed_callback(pressed);
    for (Style* state : {&button->get_hover_style(), &button->get_focus_style()}) {
        state->set_border_color(state_tint);
        state->set_background_color({state_tint.red, state_tint.green, state_tint.blue, 76});
        state->set_color({242, 242, 242, 255});
    }
    return button;
}

// The prompt hid: the menu below gets the focus back on the element the opener named, looked up in
// the front-most shown document.
void return_focus(const std::string& element_id) {
    if (element_id.empty())
        return;
    std::lock_guard lock(ui_mutex());
    uidoc::Context* engine = main_context();
    if (engine == nullptr)
        return;
    // Walks from the last document down; the test before the decrement keeps the unsigned index
    // from wrapping when there are none. With three documents of which the last is hidden, index 2
    // is skipped and index 1 decides: the search ends there even if it lacks the element, so focus
    // never lands in a document further back.
    for (size_t index = engine->document_count(); index-- > 0;) {
        uidoc::Document* document = engine->document(index);
        if (!document->is_visible())
            continue;
        if (uidoc::Element* element = document->get_element_by_id(element_id))
            element->focus();
        return;
    }
}

// Hides the prompt when it is shown; true when it did.
bool hide_prompt(PromptState& state) {
    if (!is_context_shown(state.context))
        return false;
    // Hiding comes before the focus is returned, since return_focus picks the front-most visible
    // document and should not meet the prompt there.
    hide_context(state.context);
    std::string element_id;
    {
        // The id is copied out in its own scope so that the mutex is free again before
        // return_focus locks the UI mutex.
        std::lock_guard lock(state.mutex);
        element_id = state.return_element_id;
    }
    return_focus(element_id);
    return true;
}

// Fills the prompt for any of the three kinds and shows it, or just refills it when it is already
// on screen.
void open_prompt(PromptRequest request) {
    PromptState& state = prompt();
    PromptAction replaced_cancel_action;
    {
        std::lock_guard lock(state.mutex);
        // The old cancel action is kept aside, as whether it must run is known only at the end.
        // Both actions and the id change under one lock, so a button never sees a mixture of two
        // prompts.
        replaced_cancel_action = std::exchange(state.cancel_action, {});
        state.confirm_action = std::move(request.confirm_action);
        state.cancel_action = std::move(request.cancel_action);
        state.return_element_id = request.return_element_id;
    }

    // The caller may be in the middle of building another context. That one is closed for the time
    // the prompt's elements are edited and opened again afterwards, so the caller can carry on as
    // before.
    ContextId reopen = try_close_current_context();
    state.context.open();
    state.header->set_text(request.header);
    state.content->set_text(request.content);
    const bool has_buttons = request.kind != PromptKind::Notification;
    const bool has_confirm = request.kind == PromptKind::Choice;
    state.button_row->set_display(has_buttons ? display_flex : display_none);
    state.confirm_button->set_display(has_confirm ? display_block : display_none);
    state.cancel_button->set_display(has_buttons ? display_block : display_none);
    if (has_confirm) {
        state.confirm_button->set_text(request.confirm_label);
        apply_prompt_button_style(*state.confirm_button, request.confirm_style);
    }
    if (has_buttons) {
        state.cancel_button->set_text(request.cancel_label);
        apply_prompt_button_style(*state.cancel_button, request.cancel_style);
    }
    state.context.close();
    if (!(reopen == ContextId::none()))
        reopen.open();

    // A choice focuses confirm unless focus_cancel is set, and an information prompt always gets
    // cancel, its visible button. A notification shows neither button and names confirm.
    const bool focus_confirm =
        request.kind == PromptKind::Notification || (has_confirm && !request.focus_cancel);
    state.context.set_autofocus_element(focus_confirm ? state.confirm_button : state.cancel_button);
    // A prompt still on screen counts as cancelled when another replaces it, so its cancel action
    // runs, after the new content is in place. If the prompt was hidden, the old action is a
    // leftover, for example from a choice that was confirmed, and is dropped unrun.
    if (!is_context_shown(state.context))
        show_context(state.context);
    else if (replaced_cancel_action)
        replaced_cancel_action();
}

// The member pointer selects which stored action to use. Exchanging it for an empty one means a
// second press finds nothing to run.
void press_prompt_button(PromptAction PromptState::*stored) {
    PromptState& state = prompt();
    PromptAction action;
    {
        std::lock_guard lock(state.mutex);
        action = std::exchange(state.*stored, {});
    }
    // Hiding must precede the action: if the action opens a further prompt, hiding afterwards
    // would take that new prompt off the screen.
    hide_prompt(state);
    if (action)
        action();
}

} // namespace

// Works on any button, not just the prompt's. A style whose number lies beyond the table gets
// white; style 3, for instance, gives 69, 208, 67. The tint is used at differing opacity: border
// 204 and fill 12 at rest, rising to 255 and 76 under hover or focus.
void apply_prompt_button_style(Button& button, ButtonStyle style) {
    const auto index = uint32_t(style);
    const std::array<uint8_t, 3> tint = index < prompt_button_tints.size()
                                            ? prompt_button_tints[index]
                                            : std::array<uint8_t, 3>{255, 255, 255};
    const auto [red, green, blue] = tint;
    button.set_border_color({red, green, blue, 204});
    button.set_background_color({red, green, blue, 12});
    for (Style* state : {&button.get_hover_style(), &button.get_focus_style()}) {
        state->set_border_color({red, green, blue, 255});
        state->set_background_color({red, green, blue, 76});
    }
    button.get_disabled_style().set_color({255, 255, 255, 153});
    button.apply_styles();
}

// Builds the prompt's element tree without showing it. The context has to stay open while elements
// are created and is closed at the end.
void init_prompt_context() {
    ContextId context = create_context();
    PromptState& state = prompt();
    {
        std::lock_guard lock(state.mutex);
        state.confirm_action = {};
        state.cancel_action = {};
        state.return_element_id.clear();
    }
    context.open();
    state.context = context;

    Element* window = create_element(context, context.get_root_element());
    window->set_display(display_flex);
    window->set_flex_direction(direction_column);
    window->set_background_color({0, 0, 0, 0});

    Element* overlay = create_element(context, window);
    overlay->set_background_color({190, 184, 219, 25});
    fill_parent(*overlay);

    Element* centring_layer = create_element(context, window);
    centring_layer->set_display(display_flex);
    fill_parent(*centring_layer);
    centring_layer->set_align_items(centre);
    centring_layer->set_justify_content(centre);

    Element* box = create_element(context, centring_layer);
    box->set_display(display_flex);
    box->set_position(position_relative);
    box->set_flex(1, 1);
    box->set_flex_basis(100, Unit::Percent);
    box->set_flex_direction(direction_column);
    box->set_width(100, Unit::Percent);
    // Full width capped at 700: a parent 1280 wide gives a box of 700, one 500 wide gives 500.
    box->set_max_width(700, Unit::Dp);
    box->set_height_auto();
    box->set_margin_auto();
    box->set_border_width(1.1f, Unit::Dp);
    box->set_border_radius(16, Unit::Dp);
    box->set_border_color({255, 255, 255, 51});
    box->set_background_color({8, 7, 13, 229});

    state.header = context.create_label(box, "", LabelStyle::Large);
    state.header->set_margin(24, Unit::Dp);
    state.content = context.create_label(box, "", LabelStyle::Small);
    state.content->set_margin(24, Unit::Dp);
    // The header's bottom margin of 24 already separates the two texts.
    state.content->set_margin_top(0, Unit::Dp);

    state.button_row = create_element(context, box);
    state.button_row->set_display(display_flex);
    state.button_row->set_flex_direction(direction_row);
    state.button_row->set_justify_content(centre);
    state.button_row->set_padding_top(24, Unit::Dp);
    state.button_row->set_padding_bottom(24, Unit::Dp);
    state.button_row->set_padding_left(12, Unit::Dp);
    state.button_row->set_padding_right(12, Unit::Dp);
    state.button_row->set_border_top_width(1.1f, Unit::Dp);
    state.button_row->set_border_top_color({255, 255, 255, 25});

    state.confirm_button =
        make_prompt_button(context, state.button_row, {69, 208, 67, 255}, on_prompt_confirm);
    state.cancel_button = make_prompt_button(context, state.button_row, {248, 96, 57, 255}, on_prompt_cancel);
    context.close();
}

void open_choice_prompt(std::string_view header, std::string_view content, std::string_view confirm_label,
                        std::string_view cancel_label, PromptAction confirm_action,
                        PromptAction cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_cancel, std::string_view return_element_id) {
    open_prompt({PromptKind::Choice, header, content, confirm_label, cancel_label, std::move(confirm_action),
                 std::move(cancel_action), confirm_style, cancel_style, focus_cancel, return_element_id});
}

// The action is stored as the cancel action because the single button is the cancel button. It
// therefore runs on a press and equally when close_prompt dismisses the message.
void open_info_prompt(std::string_view header, std::string_view content, std::string_view button_label,
                      PromptAction action, ButtonStyle button_style, std::string_view return_element_id) {
    open_prompt({PromptKind::Information,
                 header,
                 content,
                 {},
                 button_label,
                 {},
                 std::move(action),
                 button_style,
                 button_style,
                 true,
                 return_element_id});
}

// Has no button and no actions, so it stays until close_prompt is called or another prompt takes
// its place.
void open_notification(std::string_view header, std::string_view content,
                       std::string_view return_element_id) {
    open_prompt({PromptKind::Notification,
                 header,
                 content,
                 {},
                 {},
                 {},
                 {},
                 ButtonStyle::Primary,
                 ButtonStyle::Primary,
                 false,
                 return_element_id});
}

// Dismissing counts as cancelling. The action is copied before hiding and runs only if this call
// really hid the prompt, so calling it with nothing shown does nothing.
void close_prompt() {
    PromptState& state = prompt();
    PromptAction action;
    {
        std::lock_guard lock(state.mutex);
        action = state.cancel_action;
    }
    if (hide_prompt(state) && action)
        action();
}

bool is_prompt_open() {
    return is_context_shown(prompt().context);
}

void on_prompt_confirm() {
    press_prompt_button(&PromptState::confirm_action);
}

void on_prompt_cancel() {
    press_prompt_button(&PromptState::cancel_action);
}

} // namespace zorvekui
