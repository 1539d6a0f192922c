// The options menu's six data models, the helpers that bind options into them, and the menu's
// named event handlers.
#include "config_menu_state.hpp"
#include "uidoc/context.hpp"
#include "uidoc/element.hpp"
#include "zorvek/game/binding_scan.hpp"
#include "zorvek/game/debug_warp_table.hpp"
#include "zorvek/game/game_options.hpp"
#include "zorvek/game/option_enums.hpp"
#include "zorvek/ui/prompts.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace zorvekui {

namespace {

using uidoc::DataValue;
using zorvek::GameInput;

// Stops at the first model the context refuses, since the bind calls that follow need a working
// constructor. The failure text only completes the message, for example "nav help".
uidoc::DataModelConstructor create_model(uidoc::Context& context, std::string_view name,
                                         const char* failure) {
    uidoc::DataModelConstructor constructor = context.create_data_model(name);
    if (!constructor)
        throw std::runtime_error(std::string("Failed to make RmlUi data model for ") + failure);
    return constructor;
}

// The returned flag decides, not the number, so whatever a failed read left behind is dropped.
// Callers cannot tell an unreadable value from a real 0: as an input index, such a value selects
// input 0.
int int_or_zero(const DataValue& value) {
    int number = 0;
    return value.to_int(number) ? number : 0;
}

// The event's argument as an int when there are enough arguments, else nothing: a document that
// passes too few arguments makes the event do nothing.
bool argument(const std::vector<DataValue>& arguments, size_t index, int& out) {
    // The caller's variable is left untouched when the argument is missing, so a default set
    // before the call survives.
    if (index >= arguments.size())
        return false;
    out = int_or_zero(arguments[index]);
    return true;
}

// The upper bound is exclusive: with 21 inputs, 0 to 20 pass while -1 and 21 do not. Calls that
// index the input tables with a number from the document go through this test first.
bool valid_input(int input) {
    return input >= 0 && input < zorvek::get_num_inputs();
}

// An argument naming a game input; an input the tables do not have makes the event do nothing.
bool input_argument(const std::vector<DataValue>& arguments, size_t index, int& input) {
    // The range test runs only after the argument has been read. An input that is out of range has
    // already been written to the output by then, so callers must use it only when the result is
    // true.
    return argument(arguments, index, input) && valid_input(input);
}

// An enumerated option shown by its name: the getter gives the name of the value (the first row's
// for a value without a row); the setter stores the row of the name (the first row for a name of
// no row) and has the graphics tab read whether anything changed again.
template <zorvek::OptionEnum E, typename Get, typename Set>
void bind_option(uidoc::DataModelConstructor& constructor, std::string_view name, Get get, Set set) {
    // Both lambdas hold their own copies of get and set, because the engine calls them after this
    // function has returned.
    constructor.bind_function(
        name, [get](DataValue& out) { out = DataValue(zorvek::option_json_name<E>(get())); },
        [set](const DataValue& value) {
            set(zorvek::option_from_name<E>(value.to_string()));
            mark_dirty(config_menu_state().graphics_model, {"options_changed", "ds_info"});
        });
}

// A field of the edited graphics settings, by its enumeration's names.
template <auto Field>
void bind_graphics_option(uidoc::DataModelConstructor& constructor, std::string_view name) {
    using E = std::remove_reference_t<decltype(config_menu_state().edited_graphics_config.*Field)>;
    // The field is a template argument, so the two lambdas need no capture, and each call finds
    // the edited copy afresh. Writes stay in that copy until apply_graphics_options passes it on.
    bind_option<E>(
        constructor, name, [] { return config_menu_state().edited_graphics_config.*Field; },
        [](E value) { config_menu_state().edited_graphics_config.*Field = value; });
}

// A number other threads read (the volumes): the setter stores what reads as an int (0 otherwise)
// and marks the variable through the model's handle.
void bind_atomic(uidoc::DataModelConstructor& constructor, uidoc::DataModelHandle handle,
                 std::string_view name, int32_t (*get)(), void (*set)(int32_t)) {
    // The setter owns its copy of the name, since a string_view could refer to text that is gone
    // when the setter runs. It is mutable because marking a variable changes the captured handle.
    constructor.bind_function(
        name, [get](DataValue& out) { out = DataValue(int(get())); },
        [handle, name = std::string(name), set](const DataValue& value) mutable {
            set(int_or_zero(value));
            handle.dirty_variable(name);
        });
}

// Unlike bind_atomic, the setter marks nothing itself. The refresh comes through
// note_option_changed, which records the option's key, and mark_changed_options, which then marks
// the variable in its model.
void bind_int_option(uidoc::DataModelConstructor& constructor, std::string_view name, int32_t (*get)(),
                     void (*set)(int32_t)) {
    constructor.bind_function(
        name, [get](DataValue& out) { out = DataValue(int(get())); },
        [set](const DataValue& value) { set(int_or_zero(value)); });
}

// The text of the controller's two bindings of a menu input, slot 0 first.
std::string controller_binding_text(GameInput input, const char* separator) {
    // The separator goes before each binding, the first one included, and an empty slot adds
    // neither. With " " and the texts A and B the result is " A B"; with only slot 1 bound to B it
    // is " B"; with no binding it is empty.
    std::string text;
    for (size_t slot = 0; slot < zorvek::bindings_per_input; ++slot) {
        const std::string binding =
            zorvek::get_input_binding(int(input), slot, zorvek::InputDevice::Controller).to_string();
        if (!binding.empty())
            text += separator + binding;
    }
    return text;
}

// The text follows from the output height times the downsampling factor: at Original, 240 times 2
// is 480p and 240 times 4 is 960p. Another factor gives an empty text, and a resolution other than
// the two tested falls through to the last line, whatever factor is stored.
std::string ds_info_text(const kavrin::renderer::GraphicsConfig& config) {
    using kavrin::renderer::Resolution;
    if (config.res_option == Resolution::Original) {
        if (config.ds_option == 2)
            return "Rendered in 480p and scaled to 240p";
        if (config.ds_option == 4)
            return "Rendered in 960p and scaled to 240p";
        return "";
    }
    if (config.res_option == Resolution::Original2x) {
        if (config.ds_option == 2)
            return "Rendered in 960p and scaled to 480p";
        if (config.ds_option == 4)
            return "Rendered in 4K and scaled to 480p";
        return "";
    }
    return "Downsampling is not available at auto resolution";
}

// Gives a readable name for a number that may be -1, as when no row is focused. Testing the range
// first keeps such a number away from the name table.
std::string enum_name_or_none(int input) {
    return valid_input(input) ? zorvek::get_input_enum_name(input) : "NONE";
}

// A row index from an event: -1 on a mouseout that came up from a child of the row leaves it.
bool row_event_applies(int value, const uidoc::Event& event) {
    // Example: when the pointer passes from a label to a button in the same row, the label's
    // mouseout bubbles up with the label as target and the row as current element, so its -1 is
    // ignored. When the row itself is the target, the -1 counts. Values other than -1 pass
    // whatever the event.
    return !(value == -1 && event.id() == uidoc::EventId::MouseOut &&
             event.current_element() != event.target());
}

// The controls tab's "inputs": a struct of the member "array" (the 21 inputs by index) and of one
// member per input enum name; each input is an array of its two slots, each slot a text. An input's
// and a slot's storage pointer carries its number: every read goes to the table of the device the
// tab shows at that moment.
void* encode(int number) {
    // The added 1 keeps number 0 from becoming a null pointer. The result is a number in a
    // pointer's clothing and must never be dereferenced, only handed to decode.
    return reinterpret_cast<void*>(intptr_t(number) + 1);
}
// Exact inverse of encode: input 5 is carried as 6 and comes back as 5. The two must change
// together.
int decode(void* pointer) {
    return int(reinterpret_cast<intptr_t>(pointer) - 1);
}

// The leaf of the "inputs" tree. Its number packs input and slot as input times 2 plus slot, so 11
// splits into input 5 (11 / 2) and slot 1 (11 % 2). No text is stored here, so switching
// controls_device changes what the same pointer yields, and the document sees it once "inputs" is
// marked.
class InputFieldVariableDefinition final : public uidoc::VariableDefinition {
public:
    InputFieldVariableDefinition() : VariableDefinition(Kind::Scalar) {}
    bool get(void* pointer, DataValue& out) override {
        const int code = decode(pointer);
        out = DataValue(
            zorvek::get_input_binding(code / 2, size_t(code % 2), config_menu_state().controls_device)
                .to_string());
        return true;
    }
};

// One input seen as an array of its slots. It receives an encoded input number and passes on an
// encoded slot number.
class BindingContainerVariableDefinition final : public uidoc::VariableDefinition {
public:
    BindingContainerVariableDefinition() : VariableDefinition(Kind::Array) {}
    int size(void*) override { return int(zorvek::bindings_per_input); }
    uidoc::DataVariable element(void* pointer, int index) override {
        // An index outside the slots gives an empty variable. Without this test, index 2 of input
        // 5 would encode as 12, which reads as slot 0 of input 6.
        if (index < 0 || index >= size(pointer))
            return {};
        static InputFieldVariableDefinition field;
        // Packs the slot into the number: input 5 with index 1 becomes 11. The factor 2 must match
        // both the division in InputFieldVariableDefinition and bindings_per_input, or
        // neighbouring inputs would overlap.
        return {&field, encode(decode(pointer) * 2 + index)};
    }
};

// Shared by the lookup by index and the lookup by name, which both hand out its address. It holds
// no state of its own, as the input travels in the pointer.
BindingContainerVariableDefinition binding_container;

// Backs "inputs.array", which lets a document loop over the inputs by number. Its own pointer is
// ignored, so the null that InputContainerVariableDefinition passes is fine.
class BindingArrayContainerVariableDefinition final : public uidoc::VariableDefinition {
public:
    BindingArrayContainerVariableDefinition() : VariableDefinition(Kind::Array) {}
    int size(void*) override { return zorvek::get_num_inputs(); }
    uidoc::DataVariable element(void* pointer, int index) override {
        if (index < 0 || index >= size(pointer))
            return {};
        return {&binding_container, encode(index)};
    }
};

// The root of the tree. A path such as inputs.array[5][1] goes through the array definition to the
// slots of input 5, and the enum name of input 5 in place of array[5] ends at the same pointer
// value, so both show the same binding.
class InputContainerVariableDefinition final : public uidoc::VariableDefinition {
public:
    InputContainerVariableDefinition() : VariableDefinition(Kind::Struct) {}
    bool get(void*, DataValue&) override { return true; }
    int size(void*) override { return zorvek::get_num_inputs(); }
    uidoc::DataVariable member(void*, std::string_view name) override {
        static BindingArrayContainerVariableDefinition array;
        // Tested before the name lookup, so "array" is reserved: an input with that enum name
        // could not be reached by its name.
        if (name == "array")
            return {&array, nullptr};
        // The lookup's result is range-checked before it is encoded, so a number without an input
        // ends in an empty variable rather than a read outside the bindings.
        const int input = zorvek::get_input_from_enum_name(name);
        if (!valid_input(input))
            return {};
        return {&binding_container, encode(input)};
    }
};

// One callback serves four models that share a single index field. The engine passes the model the
// event came from, and only that one is marked.
void on_set_cur_config_index(uidoc::DataModelHandle model, uidoc::Event& event,
                             const std::vector<DataValue>& arguments) {
    int value = 0;
    if (!argument(arguments, 0, value) || !row_event_applies(value, event))
        return;
    config_menu_state().cur_config_index = value;
    model.dirty_variable("cur_config_index");
}

void on_set_input_binding(uidoc::DataModelHandle model, uidoc::Event&,
                          const std::vector<DataValue>& arguments) {
    int input = 0, slot = 0;
    // The sign is tested before the cast, because a negative slot cast to size_t would become a
    // huge number. Nothing is touched until both arguments have passed, so a refused event leaves
    // any scan under way as it was.
    if (!input_argument(arguments, 0, input) || !argument(arguments, 1, slot) || slot < 0 ||
        size_t(slot) >= zorvek::bindings_per_input)
        return;
    // The target is recorded before scanning starts, so the scan has an input and slot to fill
    // from its first moment. The two marked variables read that target back, which lets the
    // document show the slot as waiting.
    zorvek::set_rebinding_target(input, slot);
    zorvek::start_scanning_input(config_menu_state().controls_device);
    mark_dirty(model, {"active_binding_input", "active_binding_slot"});
}

void on_reset_input_bindings_to_defaults(uidoc::DataModelHandle model, uidoc::Event&,
                                         const std::vector<DataValue>&) {
    // The whole controls model is marked, as every row may have changed. The other two models are
    // marked because their help texts are built from the controller's bindings for the accept,
    // exit and apply inputs.
    ConfigMenuState& state = config_menu_state();
    zorvek::reset_input_bindings(state.controls_device);
    model.dirty_all_variables();
    mark_dirty(state.nav_help_model, {"nav_help__accept", "nav_help__exit"});
    mark_dirty(state.graphics_model, {"gfx_help__apply"});
}

void on_clear_input_bindings(uidoc::DataModelHandle model, uidoc::Event&,
                             const std::vector<DataValue>& arguments) {
    int input = 0;
    if (!input_argument(arguments, 0, input))
        return;
    ConfigMenuState& state = config_menu_state();
    // Each slot is overwritten with an empty binding on the device the tab shows; the other device
    // keeps its own. Help texts skip empty bindings, so a cleared slot leaves no gap or stray
    // separator there.
    for (size_t slot = 0; slot < zorvek::bindings_per_input; ++slot)
        zorvek::set_input_binding(input, slot, state.controls_device, {});
    mark_dirty(model, {"inputs"});
    mark_dirty(state.graphics_model, {"gfx_help__apply"});
}

void on_reset_single_input_binding_to_default(uidoc::DataModelHandle model, uidoc::Event&,
                                              const std::vector<DataValue>& arguments) {
    int input = 0;
    if (!input_argument(arguments, 0, input))
        return;
    ConfigMenuState& state = config_menu_state();
    // Both slots live in the table of the shown device, so the reset depends on controls_device at
    // the time of the event, not on which device sent it.
    zorvek::reset_single_input_binding(state.controls_device, input);
    mark_dirty(model, {"inputs"});
    mark_dirty(state.nav_help_model, {"nav_help__accept", "nav_help__exit"});
}

void on_set_input_row_focus(uidoc::DataModelHandle model, uidoc::Event& event,
                            const std::vector<DataValue>& arguments) {
    int row = 0;
    // Uses the plain argument rather than input_argument because -1 is a legal value here, meaning
    // no focused row. Other numbers must name an input, as the row is later turned into an enum
    // name.
    if (!argument(arguments, 0, row) || !row_event_applies(row, event) || (row != -1 && !valid_input(row)))
        return;
    config_menu_state().cur_input_row = row;
    model.dirty_variable("cur_input_row");
}

// The option rows of game_options.inc in order, with the model and variable that show each.
enum class OptionModel { General, Sound, Debug };
// Ties an option's key to the place that shows it, so that code changing an option need not know
// about models or documents.
struct OptionVariable {
    std::string_view key;
    OptionModel model;
    std::string_view variable;
};
// By default an option is shown by a variable with the same name as its key, in the sound or
// general model according to the flag. The two exceptions come first because their variables have
// other names; the debug option also lives in a model the flag cannot express. A new option whose
// variable differs from its key needs its own case here.
constexpr OptionVariable option_variable(std::string_view key, bool sound_file) {
    if (key == "debug_mode")
        return {key, OptionModel::Debug, "debug_enabled"};
    if (key == "low_health_beeps")
        return {key, OptionModel::Sound, "low_health_beeps_enabled"};
    return {key, sound_file ? OptionModel::Sound : OptionModel::General, key};
}
// The macros below pass each row's file argument straight to the sound_file parameter, so these
// names stand for its two values. They do not clash with the enumerators above, which are scoped
// to OptionModel.
constexpr bool General = false, Sound = true;
#define ZORVEK_ENUM_OPTION(type, name, key, default_value, file) option_variable(key, file),
#define ZORVEK_INT_OPTION(name, key, default_value, lowest, highest, file) option_variable(key, file),
#define ZORVEK_BOOL_OPTION(name, key, default_value, file) option_variable(key, file),
// The include expands to one entry per option, whichever of the three kinds it is. An entry's
// position is also its bit in changed_options.
constexpr OptionVariable option_variables[] = {
#include "zorvek/game/game_options.inc"
};
#undef ZORVEK_ENUM_OPTION
#undef ZORVEK_INT_OPTION
#undef ZORVEK_BOOL_OPTION
// The mask is a uint32_t, and shifting 1u by 32 or more is undefined. Going past 32 options needs
// a wider mask and wider shifts in both functions that use it.
static_assert(std::size(option_variables) <= 32, "one bit per option");

// One bit per row: set by the options' setters on any thread, taken by the frame.
std::atomic<uint32_t> changed_options{0};

// Looks the handle up at the time of marking, since the handles are only filled when the bindings
// are made, long after the constant table exists.
uidoc::DataModelHandle& model_of(OptionModel model) {
    ConfigMenuState& state = config_menu_state();
    switch (model) {
    case OptionModel::Sound:
        return state.sound_options_model;
    case OptionModel::Debug:
        return state.debug_model;
    default:
        return state.general_model;
    }
}

} // namespace

// A key without a row sets no bit and is ignored. The atomic or keeps bits that other threads set
// at the same time, and repeated changes of one option before the next frame merge into one mark.
// No model is touched here, as models belong to the UI thread.
void note_option_changed(std::string_view key) {
    for (size_t row = 0; row < std::size(option_variables); ++row) {
        if (option_variables[row].key == key)
            changed_options.fetch_or(1u << row);
    }
}

void mark_changed_options() {
    // Takes and clears the bits in one step, before any marking. A change that arrives during the
    // loop sets its bit again and is handled by the next call; a separate read and clear could
    // lose it. Example: a mask of 5 marks the variables of rows 0 and 2.
    const uint32_t changed = changed_options.exchange(0);
    for (size_t row = 0; row < std::size(option_variables); ++row) {
        if (changed & (1u << row))
            model_of(option_variables[row].model).dirty_variable(option_variables[row].variable);
    }
}

void ConfigMenu::bind_config_list_events(uidoc::DataModelConstructor& constructor) {
    // The bound address is the same field in all the models that call this, so the highlighted row
    // carries over in memory from tab to tab, while each model shows a change only when it is
    // marked itself.
    constructor.bind_event_callback("set_cur_config_index", on_set_cur_config_index);
    constructor.bind("cur_config_index", &config_menu_state().cur_config_index);
}

void ConfigMenu::make_nav_help_bindings(uidoc::Context& context) {
    uidoc::DataModelConstructor constructor = create_model(context, "nav_help_model", "nav help");
    constructor.bind_function("nav_help__navigate", [](DataValue& out) {
        out = DataValue(config_menu_state().controller_active ? "\u21CE" : "\u2424\u242B");
    });
    // The text is built from the live bindings at each read, so a rebound button appears once this
    // variable is marked. That is why the handlers that reset bindings mark it.
    constructor.bind_function("nav_help__accept", [](DataValue& out) {
        out = DataValue(config_menu_state().controller_active
                            ? controller_binding_text(GameInput::ACCEPT_MENU, "")
                            : "\u242E");
    });
    constructor.bind_function("nav_help__exit", [](DataValue& out) {
        out = DataValue(config_menu_state().controller_active
                            ? controller_binding_text(GameInput::TOGGLE_MENU, "")
                            : "\u242F");
    });
    // Kept only after the variables are bound. Until then mark_dirty finds no model here and does
    // nothing.
    config_menu_state().nav_help_model = constructor.handle();
}

void ConfigMenu::make_general_bindings(uidoc::Context& context) {
    uidoc::DataModelConstructor constructor =
        create_model(context, "general_model", "the control options menu");
    bind_config_list_events(constructor);
    // The names bound in this function must match the option keys, because option_variable marks a
    // general option's variable under its key. A name that differed would still read and write,
    // but would not refresh when the option changes elsewhere.
    bind_int_option(constructor, "rumble_strength", zorvek::get_rumble_strength, zorvek::set_rumble_strength);
    bind_int_option(constructor, "gyro_sensitivity", zorvek::get_gyro_sensitivity,
                    zorvek::set_gyro_sensitivity);
    bind_int_option(constructor, "mouse_sensitivity", zorvek::get_mouse_sensitivity,
                    zorvek::set_mouse_sensitivity);
    bind_int_option(constructor, "joystick_deadzone", zorvek::get_joystick_deadzone,
                    zorvek::set_joystick_deadzone);
    // The document sees names instead of numbers for the enumerated options, so its choices stay
    // valid if the enumeration's values are renumbered.
    bind_option<merva64::TargetingMode>(constructor, "targeting_mode", zorvek::get_targeting_mode,
                                        zorvek::set_targeting_mode);
    bind_option<zorvek::BackgroundInputMode>(constructor, "background_input_mode",
                                             zorvek::get_background_input_mode,
                                             zorvek::set_background_input_mode);
    bind_option<merva64::FilmGrainMode>(constructor, "film_grain_mode", zorvek::get_film_grain_mode,
                                        zorvek::set_film_grain_mode);
    bind_option<merva64::RadioBoxMode>(constructor, "radio_comm_box_mode", zorvek::get_radio_comm_box_mode,
                                       zorvek::set_radio_comm_box_mode);
    bind_option<merva64::AimInvertMode>(constructor, "invert_y_axis_mode", zorvek::get_invert_y_axis_mode,
                                        zorvek::set_invert_y_axis_mode);
    bind_option<merva64::AimInvertMode>(constructor, "analog_camera_invert_mode",
                                        zorvek::get_analog_camera_invert_mode,
                                        zorvek::set_analog_camera_invert_mode);
    config_menu_state().general_model = constructor.handle();
}

void ConfigMenu::make_controls_bindings(uidoc::Context& context) {
    uidoc::DataModelConstructor constructor =
        create_model(context, "controls_model", "the controls config menu");
    constructor.bind_function("input_count",
                              [](DataValue& out) { out = DataValue(zorvek::get_num_inputs()); });
    constructor.bind_function("input_device_is_keyboard", [](DataValue& out) {
        out = DataValue(config_menu_state().controls_device == zorvek::InputDevice::Keyboard);
    });
    // A number outside the inputs gives an empty value instead of reaching the name table. A value
    // that does not read as a number counts as 0 and so yields the name of input 0.
    constructor.bind_transform("get_input_name", [](const DataValue& value) {
        const int input = int_or_zero(value);
        return valid_input(input) ? DataValue(zorvek::get_input_name(input)) : DataValue();
    });
    constructor.bind_transform("get_input_enum_name", [](const DataValue& value) {
        const int input = int_or_zero(value);
        return valid_input(input) ? DataValue(zorvek::get_input_enum_name(input)) : DataValue();
    });
    constructor.bind_event_callback("set_input_binding", on_set_input_binding);
    constructor.bind_event_callback("reset_input_bindings_to_defaults", on_reset_input_bindings_to_defaults);
    constructor.bind_event_callback("clear_input_bindings", on_clear_input_bindings);
    constructor.bind_event_callback("reset_single_input_binding_to_default",
                                    on_reset_single_input_binding_to_default);
    constructor.bind_event_callback("set_input_row_focus", on_set_input_row_focus);
    // Static, so the definition outlives this function and stays there for the model. The storage
    // pointer is null because the root's functions ignore it; the numbers start one level down.
    static InputContainerVariableDefinition inputs;
    constructor.bind_custom("inputs", inputs, nullptr);
    // The row is kept as a number but shown as an enum name, the same form "inputs" takes for its
    // members. With no row focused the text is "NONE".
    constructor.bind_function("cur_input_row", [](DataValue& out) {
        out = DataValue(enum_name_or_none(config_menu_state().cur_input_row));
    });
    constructor.bind_function("active_binding_input", [](DataValue& out) {
        out = DataValue(enum_name_or_none(zorvek::get_rebinding_input()));
    });
    constructor.bind_function("active_binding_slot",
                              [](DataValue& out) { out = DataValue(zorvek::get_rebinding_slot()); });
    config_menu_state().controls_model = constructor.handle();
}

void ConfigMenu::make_graphics_bindings(uidoc::Context& context) {
    uidoc::DataModelConstructor constructor =
        create_model(context, "graphics_model", "the graphics config menu");
    // Fills the edited copy before anything is bound to it, so that the first reads show the
    // renderer's settings rather than zeros.
    take_current_graphics_config();
    bind_config_list_events(constructor);
    using kavrin::renderer::GraphicsConfig;
    // Bound by hand instead of through bind_graphics_option, because a new resolution can also
    // change the shown value of ds_option, which therefore has to be marked too.
    constructor.bind_function(
        "res_option",
        [](DataValue& out) {
            out = DataValue(zorvek::option_json_name(config_menu_state().edited_graphics_config.res_option));
        },
        [](const DataValue& value) {
            ConfigMenuState& state = config_menu_state();
            state.edited_graphics_config.res_option =
                zorvek::option_from_name<kavrin::renderer::Resolution>(value.to_string());
            mark_dirty(state.graphics_model, {"options_changed", "ds_info", "ds_option"});
        });
    bind_graphics_option<&GraphicsConfig::wm_option>(constructor, "wm_option");
    bind_graphics_option<&GraphicsConfig::ar_option>(constructor, "ar_option");
    bind_graphics_option<&GraphicsConfig::hr_option>(constructor, "hr_option");
    bind_graphics_option<&GraphicsConfig::msaa_option>(constructor, "msaa_option");
    bind_graphics_option<&GraphicsConfig::rr_option>(constructor, "rr_option");
    constructor.bind_function(
        "rr_manual_value",
        [](DataValue& out) { out = DataValue(config_menu_state().edited_graphics_config.rr_manual_value); },
        [](const DataValue& value) {
            ConfigMenuState& state = config_menu_state();
            state.edited_graphics_config.rr_manual_value = int_or_zero(value);
            mark_dirty(state.graphics_model, {"options_changed"});
        });
    // At Auto the getter shows 1 without touching the stored factor. With 4 stored, switching from
    // Original to Auto shows 1, and switching back shows 4 again.
    constructor.bind_function(
        "ds_option",
        [](DataValue& out) {
            const GraphicsConfig& config = config_menu_state().edited_graphics_config;
            out = DataValue(config.res_option == kavrin::renderer::Resolution::Auto ? 1 : config.ds_option);
        },
        [](const DataValue& value) {
            ConfigMenuState& state = config_menu_state();
            state.edited_graphics_config.ds_option = int_or_zero(value);
            mark_dirty(state.graphics_model, {"options_changed", "ds_info"});
        });
    constructor.bind_function("display_refresh_rate",
                              [](DataValue& out) { out = DataValue(kavrin::get_display_refresh_rate()); });
    // Compared afresh with the renderer's current settings at each read, so changing an option and
    // then changing it back makes this false again without any bookkeeping.
    constructor.bind_function("options_changed", [](DataValue& out) {
        out = DataValue(!config_menu_state().edited_graphics_config.same_settings(
            kavrin::renderer::get_graphics_config()));
    });
    constructor.bind_function("ds_info", [](DataValue& out) {
        out = DataValue(ds_info_text(config_menu_state().edited_graphics_config));
    });
    // The leading space is part of both forms: the separator puts one before each controller
    // binding, and the keyboard text carries its own.
    constructor.bind_function("gfx_help__apply", [](DataValue& out) {
        out = DataValue(config_menu_state().controller_active
                            ? controller_binding_text(GameInput::APPLY_MENU, " ")
                            : " \uFF26");
    });
    ConfigMenuState& state = config_menu_state();
    // These flags are bound by address, so the state object must stay where it is while the model
    // exists. Code that changes them must mark them, as take_graphics_capabilities does.
    constructor.bind("msaa2x_supported", &state.msaa2x_supported);
    constructor.bind("msaa4x_supported", &state.msaa4x_supported);
    constructor.bind("msaa8x_supported", &state.msaa8x_supported);
    constructor.bind("sample_positions_supported", &state.sample_positions_supported);
    state.graphics_model = constructor.handle();
}

void ConfigMenu::make_sound_bindings(uidoc::Context& context) {
    uidoc::DataModelConstructor constructor =
        create_model(context, "sound_options_model", "the sound options menu");
    // The handle is taken before the binding here, unlike in the other models, because each setter
    // below captures its own copy to mark its variable.
    uidoc::DataModelHandle handle = constructor.handle();
    config_menu_state().sound_options_model = handle;
    bind_config_list_events(constructor);
    bind_atomic(constructor, handle, "main_volume", zorvek::get_main_volume, zorvek::set_main_volume);
    bind_atomic(constructor, handle, "bgm_volume", zorvek::get_bgm_volume, zorvek::set_bgm_volume);
    bind_atomic(constructor, handle, "sfx_volume", zorvek::get_sfx_volume, zorvek::set_sfx_volume);
    bind_atomic(constructor, handle, "voice_volume", zorvek::get_voice_volume, zorvek::set_voice_volume);
    // Shown as 1 or 0 rather than as a truth value, and any nonzero number written back turns the
    // beeps on. Text that is not a number reads as 0 and turns them off.
    constructor.bind_function(
        "low_health_beeps_enabled",
        [](DataValue& out) { out = DataValue(zorvek::get_low_health_beeps_enabled() ? 1 : 0); },
        [handle](const DataValue& value) mutable {
            zorvek::set_low_health_beeps_enabled(int_or_zero(value) != 0);
            handle.dirty_variable("low_health_beeps_enabled");
        });
}

void ConfigMenu::make_debug_bindings(uidoc::Context& context) {
    uidoc::DataModelConstructor constructor = create_model(context, "debug_model", "the debug menu");
    bind_config_list_events(constructor);
    // The document reads the debug tab's fields in place. The area and scene handlers below write
    // the same fields and then mark what else changed, so no separate copy has to be kept in step.
    DebugTabState& debug = debug_tab_state();
    constructor.bind_function(
        "debug_enabled", [](DataValue& out) { out = DataValue(zorvek::get_debug_mode_enabled()); },
        [](const DataValue& value) { zorvek::set_debug_mode_enabled(value.truth()); });
    constructor.bind("area_index", &debug.area_index);
    constructor.bind("scene_index", &debug.scene_index);
    constructor.bind("entrance_index", &debug.entrance_index);
    constructor.bind("area_names", &debug.area_names);
    constructor.bind("scene_names", &debug.scene_names);
    constructor.bind("entrance_names", &debug.entrance_names);
    constructor.bind("debug_time_day", &debug.debug_time_day);
    constructor.bind("debug_time_hour", &debug.debug_time_hour);
    constructor.bind("debug_time_minute", &debug.debug_time_minute);
    config_menu_state().debug_model = constructor.handle();
}

namespace {

// An event parameter read as an int: a text as a decimal number, a missing or unreadable one 0.
int int_parameter(const uidoc::Event& event, std::string_view name) {
    return event.parameter_int(name, 0);
}

} // namespace

void on_apply_options(const std::string&, uidoc::Event&) {
    apply_graphics_options();
}

void on_config_keydown(const std::string&, uidoc::Event& event) {
    // While a prompt is open its keys must not also act on the menu beneath: Escape would
    // otherwise close the menu as well.
    if (is_prompt_open() || event.id() != uidoc::EventId::KeyDown)
        return;
    const auto key = uidoc::KeyIdentifier(int_parameter(event, "key_identifier"));
    if (key == uidoc::KeyIdentifier::F)
        apply_graphics_options();
    else if (key == uidoc::KeyIdentifier::Escape)
        close_config_menu();
}

void on_close_config_menu_backdrop(const std::string&, uidoc::Event& event) {
    // The target phase means the event hit the backdrop itself. A click inside the menu only
    // bubbles up to it and must not close the menu.
    if (event.phase() == uidoc::EventPhase::Target)
        close_config_menu();
}

void on_close_config_menu(const std::string&, uidoc::Event&) {
    close_config_menu();
}

void on_open_quit_game_prompt(const std::string&, uidoc::Event&) {
    merva64::open_quit_game_prompt();
}

void on_toggle_input_device(const std::string&, uidoc::Event&) {
    ConfigMenuState& state = config_menu_state();
    // Only the shown device changes; no binding is copied or altered. Marking "inputs" makes the
    // slots read again, now from the other table.
    state.controls_device = state.controls_device == zorvek::InputDevice::Controller
                                ? zorvek::InputDevice::Keyboard
                                : zorvek::InputDevice::Controller;
    mark_dirty(state.controls_model, {"input_device_is_keyboard", "inputs"});
}

void on_area_index_changed(const std::string&, uidoc::Event& event) {
    DebugTabState& debug = debug_tab_state();
    const int area = int_parameter(event, "value");
    // A missing or unreadable value arrives as 0 and selects the first area; a number outside the
    // warp table is ignored and leaves the earlier choice whole.
    if (area < 0 || size_t(area) >= merva64::debug_warp_table.size())
        return;
    debug.area_index = area;
    // Scene and entrance go back to 0 before the lists are rebuilt, because the old indices may
    // not exist in the new area: scene 7 means nothing in an area with three scenes.
    debug.scene_index = 0;
    debug.entrance_index = 0;
    debug.update_lists();
    mark_dirty(config_menu_state().debug_model,
               {"scene_index", "entrance_index", "scene_names", "entrance_names"});
}

void on_scene_index_changed(const std::string&, uidoc::Event& event) {
    DebugTabState& debug = debug_tab_state();
    const int scene = int_parameter(event, "value");
    // The area is checked before the scene, since it indexes the table whose scene count limits
    // the scene. The order of the conditions matters: the last one is only evaluated once the area
    // is known to be in range.
    if (debug.area_index < 0 || size_t(debug.area_index) >= merva64::debug_warp_table.size() || scene < 0 ||
        size_t(scene) >= merva64::debug_warp_table[size_t(debug.area_index)].scenes.size())
        return;
    debug.scene_index = scene;
    debug.entrance_index = 0;
    // Rebuilds the name lists from the indices just set, so it must come after them and before the
    // marking that makes the document read the names again.
    debug.update_lists();
    mark_dirty(config_menu_state().debug_model, {"entrance_index", "entrance_names"});
}

void on_do_warp(const std::string&, uidoc::Event&) {
    const DebugTabState& debug = debug_tab_state();
    // Hands over the indices as they stand at the event. The warp is only recorded as pending
    // here, so the menu's handler does not change scenes itself.
    merva64::set_pending_warp(debug.area_index, debug.scene_index, debug.entrance_index);
}

void on_set_time(const std::string&, uidoc::Event&) {
    const DebugTabState& debug = debug_tab_state();
    // Each part is cut to its low eight bits to fit the byte the call takes, so 23 stays 23 while
    // 256 would become 0.
    merva64::set_pending_time(uint8_t(debug.debug_time_day & 0xFF), uint8_t(debug.debug_time_hour & 0xFF),
                              uint8_t(debug.debug_time_minute & 0xFF));
}

} // namespace zorvekui
