#include "kavrin/error_handling.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/ui/core/context_errors.hpp"

#include <array>
#include <string>

namespace zorvekui {

namespace {

constexpr std::array<std::string_view, 21> context_error_texts = {
    "Attempted to open a UI context without closing another UI context",
    "Attempted to open an invalid UI context",
    "Attempted to close a UI context without one being open",
    "Attempted to close a different UI context than the one that's open",
    "Attempted to destroy an invalid UI element",
    "Attempted to get the current UI context with no UI context open",
    "Attempted to create a UI resource with no open UI context",
    "Attempted to create a UI resource in a different UI context than the one that's open",
    "Attempted to update a UI element with no open UI context",
    "Attempted to update a UI element in a different UI context than the one that's open",
    "Attempted to set the text of a UI element with no open UI context",
    "Attempted to set the text of a UI element in a different UI context than the one that's open",
    "Attempted to get a UI resource with no open UI context",
    "Failed to get a UI resource from the current open UI context",
    "Attempted to destroy a UI resource with no open UI context",
    "Attempted to destroy a UI resource in a different UI context than the one that's open",
    "Attempted to destroy a UI resource that doesn't exist in the current context",
    "Attempted to get the document of an invalid UI context",
    "Attempted to get the autofocus element of an invalid UI context",
    "Attempted to set the autofocus element of an invalid UI context",
    "Internal error in UI context",
};

} // namespace

std::string_view context_error_text(ContextError error) {
    const auto index = uint32_t(error);
    return index < context_error_texts.size() ? context_error_texts[index] : "Unknown UI context error";
}

void context_error(ContextError error) {
    const std::string message = "Fatal error in mod - " + std::string(context_error_text(error)) + ".";
    zorvek::show_error_message(message.c_str());
    kavrin::error_handling::quick_exit(__FILE__, __LINE__, "context_error", 1);
}

} // namespace zorvekui
