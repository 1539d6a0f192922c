/*
 * Builds the tables that describe the UI exports at compile time and registers their functions by
 * name. The rows come from two include lists, which are expanded under changing macro definitions:
 * one pass makes the table rows, and a further pass over the UI list checks a style row's declared
 * form against the real setter. The tables are handed out as spans, and the registration and
 * callback entry points are passed to the game through its UI services.
 */
#include "zorvek/ui/ui_exports.hpp"

#include "export_functions.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/ui/core/style.hpp"
#include "zorvek/ui/ui_callbacks.hpp"

#include <type_traits>

namespace zorvekui {

namespace {

// The argument forms of the style setters, after the target.
enum class StyleForm { Length, Float, Value, Colour, None };

// Maps a setter's member pointer type to its argument form. The assertion in the last branch
// depends on Setter, so it fires just for a setter that matches none of the five forms and stops
// the build there.
template <typename Setter>
constexpr StyleForm form_of(Setter) {
    if constexpr (std::is_same_v<Setter, void (Style::*)(float, Unit)>)
        return StyleForm::Length;
    else if constexpr (std::is_same_v<Setter, void (Style::*)(float)>)
        return StyleForm::Float;
    else if constexpr (std::is_same_v<Setter, void (Style::*)(uint32_t)>)
        return StyleForm::Value;
    else if constexpr (std::is_same_v<Setter, void (Style::*)(const Colour&)>)
        return StyleForm::Colour;
    else {
        static_assert(std::is_same_v<Setter, void (Style::*)()>, "a style setter of no export form");
        return StyleForm::None;
    }
}

template <typename... Kinds>
constexpr UiExport make_export(uint32_t number, std::string_view name, ResultKind result,
                               zorvek_func* function, Kinds... kinds) {
    // A row has room for seven argument kinds, which is what the slider uses. Shorter rows leave
    // the remaining places value-initialised, so a reader must stop at the stored count.
    static_assert(sizeof...(Kinds) <= 7);
    return UiExport{number, name, result, {kinds...}, uint8_t(sizeof...(Kinds)), function};
}

// Spells out the argument kinds of a form, with the target first. Length gives Target, Float and
// Unit, the same order in which forward_style reads arguments 0, 1 and 2.
constexpr UiExport make_style_export(uint32_t number, std::string_view name, StyleForm form,
                                     zorvek_func* function) {
    switch (form) {
    case StyleForm::Length:
        return make_export(number, name, ResultKind::None, function, ArgKind::Target, ArgKind::Float,
                           ArgKind::Unit);
    case StyleForm::Float:
        return make_export(number, name, ResultKind::None, function, ArgKind::Target, ArgKind::Float);
    case StyleForm::Value:
        return make_export(number, name, ResultKind::None, function, ArgKind::Target, ArgKind::Value);
    case StyleForm::Colour:
        return make_export(number, name, ResultKind::None, function, ArgKind::Target, ArgKind::Colour);
    // Leaves the switch for the row below it, which has the target as its single argument.
    case StyleForm::None:
        break;
    }
    return make_export(number, name, ResultKind::None, function, ArgKind::Target);
}

// The row's name gives both the guest's name, with its prefix, and the function in exports.
// __VA_OPT__ leaves out the comma for a row without argument kinds.
#define ZORVEKUI_EXPORT(number, name, result, ...)                                                           \
    make_export(number, "zorvekui_" #name, ResultKind::result, exports::name __VA_OPT__(, ) __VA_ARGS__),
#define ZORVEKUI_STYLE_EXPORT(number, name, form)                                                            \
    make_style_export(number, "zorvekui_set_" #name, StyleForm::form, exports::set_##name),
// Compares the form a row declares with the one form_of finds, so a wrong form in the list stops
// the build and cannot put wrong argument kinds in the table.
#define ZORVEKUI_CHECK_FORM(number, name, form)                                                              \
    static_assert(form_of(&Style::set_##name) == StyleForm::form, "the setter takes another form");

// The argument kinds of the rows are ArgKind's names.
constexpr auto ui_export_table = [] {
    using enum ArgKind;
    // The array's length is deduced from the rows, and the comma after the last one is allowed in
    // a braced list. The lambda keeps the names from using enum out of the namespace.
    return std::array{
#include "ui_exports.inc"
    };
}();
constexpr auto image_export_table = [] {
    using enum ArgKind;
    return std::array{
#include "image_exports.inc"
    };
}();

#undef ZORVEKUI_EXPORT
#undef ZORVEKUI_STYLE_EXPORT
// In this pass ordinary rows vanish and style rows become assertions, so the include adds no data.
#define ZORVEKUI_EXPORT(number, name, ...)
#define ZORVEKUI_STYLE_EXPORT ZORVEKUI_CHECK_FORM
#include "ui_exports.inc"
#undef ZORVEKUI_EXPORT
#undef ZORVEKUI_STYLE_EXPORT
#undef ZORVEKUI_CHECK_FORM

void register_table(std::span<const UiExport> table) {
    for (const UiExport& row : table)
        zorvek::overlays::register_base_export(std::string(row.name), row.function);
}

} // namespace

std::span<const UiExport> ui_exports() {
    return ui_export_table;
}

std::span<const UiExport> image_exports() {
    return image_export_table;
}

// Registers the image exports as well, so a caller of this function need not call
// register_image_exports.
void register_ui_exports() {
    register_table(ui_export_table);
    register_image_exports();
}

void register_image_exports() {
    register_table(image_export_table);
}

void fill_ui_export_services(zorvek::UiServices& services) {
    services.register_ui_exports = register_ui_exports;
    services.run_ui_callbacks = run_ui_callbacks;
}

} // namespace zorvekui
