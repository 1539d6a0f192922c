// The host functions through which mods build user interfaces: contexts, elements, widgets, text,
// input values, callbacks, navigation, styles and images, each imported by mod code under its
// "zorvekui_" name.
//
// Every export runs on the calling game thread and works in the UI context that thread has open.
// Guest arguments are checked before use: a bad handle, or a range outside guest memory, shows
// "Fatal error in mod - " and the reason, and ends the process.
#pragma once

#include "zorvek/context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvek {
struct UiServices;
}

namespace zorvekui {

// What one guest argument word carries, in argument order (a0 to a3, then the stack words).
enum class ArgKind : uint8_t {
    Context,     // a ContextId
    Parent,      // -1 no parent, -2 the root of the context argument, else an element of the open context
    Target,      // -2 the open context's root, else a Style or Element of the open context
    Element,     // as Target, but only an Element (-1 and Styles are the export's fatal error)
    Resource,    // a ResourceId looked up by the operation itself
    String,      // a guest pointer to a zero-terminated string
    StringArray, // a guest pointer to 32-bit string pointers
    Count,       // an unsigned count
    Value,       // an unsigned word handed on unchanged (enumerations, ids, user data)
    Bool,        // non-zero is true
    Float,       // single-precision bits
    Unit,        // a zorvekui::Unit
    Colour,      // a guest pointer to red, green, blue, alpha
    Function,    // a guest function address
    Bytes,       // a guest pointer to bytes whose count another argument gives
};

// Where the result goes: nowhere, v0 sign-extended, v0 zero-extended, or f0's low half.
enum class ResultKind : uint8_t { None, Word, UnsignedWord, Float };

struct UiExport {
    uint32_t number;
    std::string_view name;
    ResultKind result;
    std::array<ArgKind, 7> args;
    uint8_t arg_count;
    zorvek_func* function;

    std::span<const ArgKind> arguments() const { return {args.data(), arg_count}; }
};

// Numbers 1 to 98 in order, then the image exports.
std::span<const UiExport> ui_exports();
std::span<const UiExport> image_exports();

// Registers every UI export as a base export in number order, the image exports last. Main
// thread, during start-up.
void register_ui_exports();
void register_image_exports();

// The name under which the UI knows a mod texture: "?/mod_api/" and the id in decimal.
std::string texture_path(uint32_t texture_id);

// Fills the members of the shell's UI services that the exports provide.
void fill_ui_export_services(zorvek::UiServices& services);

} // namespace zorvekui
