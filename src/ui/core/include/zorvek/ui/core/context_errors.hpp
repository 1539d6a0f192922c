// Misuse of UI contexts (by mods, through the exports, or by the menus) ends the program with one
// of these texts: a context's objects are only reachable while it is open, so carrying on after a
// misuse would touch another thread's context.
#pragma once

#include <cstdint>
#include <string_view>

namespace zorvekui {

enum class ContextError : uint32_t {
    OpenWhileOpen = 0,
    OpenInvalid = 1,
    CloseNoneOpen = 2,
    CloseOther = 3,
    DestroyInvalidElement = 4,
    CurrentNoneOpen = 5,
    CreateResourceNoneOpen = 6,
    CreateResourceOther = 7,
    UpdateNoneOpen = 8,
    UpdateOther = 9,
    SetTextNoneOpen = 10,
    SetTextOther = 11,
    GetResourceNoneOpen = 12,
    GetResourceMissing = 13,
    DestroyResourceNoneOpen = 14,
    DestroyResourceOther = 15,
    DestroyResourceMissing = 16,
    DocumentOfInvalid = 17,
    AutofocusOfInvalid = 18,
    SetAutofocusOfInvalid = 19,
    Internal = 20,
};

// The error's text; "Unknown UI context error" past the last one.
std::string_view context_error_text(ContextError error);

// Shows "Fatal error in mod - <text>." in the error box, then ends the process with status 1.
[[noreturn]] void context_error(ContextError error);

} // namespace zorvekui
