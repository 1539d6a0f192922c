/*
 * Serves the UI calls a guest program makes. A function wraps the guest's memory and registers in
 * a GuestCall, reads its arguments from it by index, calls the UI core and returns a result
 * through the same GuestCall. Contexts, styles and elements cross as slot map keys, so pointers
 * stay on the host side. Functions that create an element find the context first, then the parent
 * inside it, and return the new resource's key. Style setters are generated from the shared export
 * list, while navigation and callback registration also depend on the context that is open at the
 * time.
 */
#include "export_functions.hpp"
#include "guest_call.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_state.hpp"
#include "zorvek/ui/core/widgets.hpp"

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zorvekui::exports {

namespace {

constexpr const char* value_text = "attempted to get value of non-element or element not found in context";
// Shared by the u32 and float setters, so a bad element gives the same text whichever value type
// the guest used.
constexpr const char* set_value_text =
    "attempted to set value of non-element or element not found in context";
constexpr const char* nav_text = "attempted to set navigation on non-element or element not found in context";

// Navigation without an open context is context error 5, whatever the element argument names.
void require_open_context() {
    // The result is dropped, because the call is made for the error it raises. The navigation
    // exports therefore run it before they look up an element.
    get_current_context();
}

// Builds a widget for exports whose argument 0 is the context and argument 1 the parent; their own
// arguments start at 2. Callers decode those extra arguments in the call expression, so they are
// read before the context is looked up here. They reach the constructor after the parent.
template <typename Widget, typename... Arguments>
void create_widget(const GuestCall& call, Arguments&&... arguments) {
    ContextId context = call.creation_context(0);
    Element* parent = call.parent(1, context);
    // Ownership passes to the context through the unique_ptr. The raw pointer that comes back is
    // for reading the id and must not be deleted here.
    Widget* widget =
        context.add_resource(std::make_unique<Widget>(parent, std::forward<Arguments>(arguments)...));
    call.return_word(widget->get_resource_id().slot_map_key);
}

// One argument of a style setter, from its parameter type.
template <typename Parameter>
Parameter style_argument(const GuestCall& call, unsigned n) {
    // The branches are chosen at compile time, so each instantiation returns exactly its Parameter
    // type. Whatever is not float, Unit or uint32_t falls through to the colour reader, so a
    // setter with a new parameter type needs its own branch above that one.
    if constexpr (std::is_same_v<Parameter, float>)
        return call.real(n);
    else if constexpr (std::is_same_v<Parameter, Unit>)
        return Unit(call.word(n));
    else if constexpr (std::is_same_v<Parameter, uint32_t>)
        return call.word(n);
    else
        return call.colour(n);
}

// Parameters is deduced from the setter's own type, and Index counts its parameters from 0. For a
// (float, Unit) setter the indices 0 and 1 read guest arguments 1 and 2, because argument 0 is the
// target.
template <typename... Parameters, size_t... Index>
void forward_style(const GuestCall& call, void (Style::*setter)(Parameters...),
                   std::index_sequence<Index...>) {
    // The target is taken as a Style, which may also be an element, so one setter export serves
    // both.
    Style* target = call.target(0);
    // The braces evaluate their contents from left to right, so arguments are decoded in guest
    // order. Removing the reference makes the tuple hold a Colour by value, which keeps the const
    // Colour& given to the setter valid for the whole call.
    const std::tuple<std::remove_cvref_t<Parameters>...> values{
        style_argument<std::remove_cvref_t<Parameters>>(call, unsigned(Index + 1))...};
    (target->*setter)(std::get<Index>(values)...);
}

// Makes the index list from the number of parameters. A setter without parameters gets an empty
// list and an empty tuple, and only its target is read.
template <typename... Parameters>
void forward_style(const GuestCall& call, void (Style::*setter)(Parameters...)) {
    forward_style(call, setter, std::index_sequence_for<Parameters...>{});
}

} // namespace

void create_context(uint8_t* rdram, zorvek_context* ctx) {
    // The qualified name is needed: inside this namespace a plain create_context would find the
    // export itself. The same holds for show_context, hide_context and create_element below.
    GuestCall(rdram, ctx, "zorvekui_create_context").return_word(zorvekui::create_context().slot_map_key);
}

void open_context(uint8_t* rdram, zorvek_context* ctx) {
    GuestCall(rdram, ctx, "zorvekui_open_context").context(0).open();
}

void close_context(uint8_t* rdram, zorvek_context* ctx) {
    GuestCall(rdram, ctx, "zorvekui_close_context").context(0).close();
}

void context_root(uint8_t* rdram, zorvek_context* ctx) {
    // Reads no argument, since the root's id does not depend on the context the guest names.
    GuestCall(rdram, ctx, "zorvekui_context_root").return_word(ResourceId::root().slot_map_key);
}

void show_context(uint8_t* rdram, zorvek_context* ctx) {
    zorvekui::show_context(GuestCall(rdram, ctx, "zorvekui_show_context").context(0));
}

void hide_context(uint8_t* rdram, zorvek_context* ctx) {
    zorvekui::hide_context(GuestCall(rdram, ctx, "zorvekui_hide_context").context(0));
}

void set_context_captures_input(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_context_captures_input");
    // The context is looked up before the flag is read, because the object of a member call is
    // evaluated before its arguments.
    call.context(0).set_captures_input(call.flag(1));
}

void set_context_captures_mouse(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_context_captures_mouse");
    call.context(0).set_captures_mouse(call.flag(1));
}

void create_style(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_style");
    call.return_word(call.context(0).create_style()->get_resource_id().slot_map_key);
}

void create_element(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_element");
    ContextId context = call.creation_context(0);
    Element* parent = call.parent(1, context);
    call.return_word(zorvekui::create_element(context, parent)->get_resource_id().slot_map_key);
}

void destroy_element(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_destroy_element");
    // Argument 0 is the parent and argument 1 the child to remove. The lookup gives a Style, so
    // the element check must come before the cast below, and that cast relies on fail not
    // returning.
    Style* parent = call.target(0);
    if (!parent->is_element())
        call.fail("attempted to remove child from non-element or element not found in context");
    if (!static_cast<Element*>(parent)->remove_child(ResourceId{call.word(1)}))
        call.fail("attempted to remove child from wrong parent");
}

void create_button(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_button");
    create_widget<Button>(call, call.string(2), ButtonStyle(call.word(3)));
}

void create_label(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_label");
    create_widget<Label>(call, call.string(2), LabelStyle(call.word(3)));
}

void create_textinput(uint8_t* rdram, zorvek_context* ctx) {
    // Both text inputs are the same widget class and differ in this one constructor flag, true
    // here and false for the password form.
    create_widget<TextInput>(GuestCall(rdram, ctx, "zorvekui_create_textinput"), true);
}

void create_passwordinput(uint8_t* rdram, zorvek_context* ctx) {
    create_widget<TextInput>(GuestCall(rdram, ctx, "zorvekui_create_passwordinput"), false);
}

void create_labelradio(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_labelradio");
    const uint32_t entries = call.word(2);
    const uint32_t count = call.word(3);
    // The entries are 32-bit string addresses, so the array must start on a multiple of 4. An
    // address ending in 2 gives 2 here and is refused.
    if ((entries & 3) != 0)
        call.fail("invalid string array address");
    // The product is taken in 64 bits. A count of 0x40000001 gives 0x100000004 bytes, while 32
    // bits would wrap it to 4 and let a huge array pass as one entry.
    call.check_range(entries, uint64_t(count) * 4, "invalid string array address");
    ContextId context = call.creation_context(0);
    Element* parent = call.parent(1, context);
    Radio* radio = context.add_resource(std::make_unique<Radio>(parent));
    // Loads the string address at entry index, then the string it points to. With entries at
    // 0x80001000, index 2 reads the word at 0x80001008. A count of 0 adds no options.
    for (uint32_t index = 0; index < count; ++index)
        radio->add_option(
            call.string_at(zorvek::load_u32(rdram, zorvek::sign_extend_address(entries + 4 * index))));
    call.return_word(radio->get_resource_id().slot_map_key);
}

void create_slider(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_create_slider");
    // Argument 3 arrives in a register and arguments 4 to 6 on the guest stack at sp+16, sp+20 and
    // sp+24. All four are decoded before the slider is made.
    const float min = call.real(3), max = call.real(4), step = call.real(5), initial = call.real(6);
    ContextId context = call.creation_context(0);
    Element* parent = call.parent(1, context);
    Slider* slider = context.add_resource(std::make_unique<Slider>(parent, SliderType(call.word(2))));
    // The limits and the step go in before the value, so the value is set on a slider that already
    // has its final range.
    slider->set_min_value(min);
    slider->set_max_value(max);
    slider->set_step_value(step);
    slider->set_value(initial);
    call.return_word(slider->get_resource_id().slot_map_key);
}

// Ordinary rows expand to nothing here because their functions are written out by hand in this
// namespace.
#define ZORVEKUI_EXPORT(number, name, ...)
// A style row becomes a whole export function that hands the Style setter of the same name to
// forward_style. That setter must not be overloaded, since the parameter types are deduced from
// its address.
#define ZORVEKUI_STYLE_EXPORT(number, name, form)                                                            \
    void set_##name(uint8_t* rdram, zorvek_context* ctx) {                                                   \
        forward_style(GuestCall(rdram, ctx, "zorvekui_set_" #name), &Style::set_##name);                     \
    }
#include "ui_exports.inc"
#undef ZORVEKUI_EXPORT
#undef ZORVEKUI_STYLE_EXPORT

void set_text(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_text");
    call.element(0, "attempted to set text of non-element or element not found in context")
        ->set_text(call.string(1));
}

void get_input_value_u32(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_get_input_value_u32");
    call.return_unsigned(call.element(0, value_text)->get_input_value_u32());
}

void get_input_value_float(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_get_input_value_float");
    call.return_float(call.element(0, value_text)->get_input_value_float());
}

void get_input_text(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_get_input_text");
    const std::string text =
        call.element(0, "attempted to get input text of non-element or element not found in context")
            ->get_input_text();
    // The guest receives the address of a copy on its own heap. Nothing here frees that copy, so
    // it outlives the call, unlike the event text made for a callback.
    call.return_word(call.copy_to_guest_heap(text));
}

void set_input_value_u32(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_input_value_u32");
    // The C++ type of the argument tells set_input_value which kind of value it has: uint32_t
    // here, float in the next export.
    call.element(0, set_value_text)->set_input_value(ElementValue{call.word(1)});
}

void set_input_value_float(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_input_value_float");
    call.element(0, set_value_text)->set_input_value(ElementValue{call.real(1)});
}

void set_input_text(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_input_text");
    call.element(0, "attempted to set input text of non-element or element not found in context")
        ->set_input_text(call.string(1));
}

void set_nav_auto(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_nav_auto");
    require_open_context();
    call.element(0, nav_text)->set_nav_auto(NavDirection(call.word(1)));
}

void set_nav_none(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_nav_none");
    require_open_context();
    call.element(0, nav_text)->set_nav_none(NavDirection(call.word(1)));
}

void set_nav(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_set_nav");
    require_open_context();
    // Both elements are resolved before the link is set, so a bad target fails with the element's
    // navigation unchanged. The direction is argument 1 and the target argument 2.
    Element* element = call.element(0, nav_text);
    Element* target = call.element(
        2, "attempted to set element navigation to non-element or target element not found in context");
    element->set_nav(NavDirection(call.word(1)), target);
}

void register_callback(uint8_t* rdram, zorvek_context* ctx) {
    const GuestCall call(rdram, ctx, "zorvekui_register_callback");
    // The context open at registration is stored with the callback, and run_callback opens it
    // again before it calls the guest function.
    const ContextId open = get_current_context();
    call.element(0, "attempted to register callback on non-element or element not found in context")
        ->register_callback(open, call.word(1), call.word(2));
}

} // namespace zorvekui::exports
