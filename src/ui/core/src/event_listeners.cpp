/*
 * Resolves event attribute values of the form name:argument to registered callbacks, making one
 * listener per distinct value and reusing it afterwards.
 */
#include "zorvek/ui/core/event_listeners.hpp"

namespace zorvekui {

// The first callback registered under a name stays; later ones are ignored.
void UiEventListenerInstancer::register_event(std::string_view name, EventCallback callback) {
    callbacks.try_emplace(std::string(name), callback);
}

uidoc::EventListener* UiEventListenerInstancer::instance_event_listener(std::string_view value,
                                                                        uidoc::Element&) {
    const std::string key(value);
    if (const auto cached = listeners.find(key); cached != listeners.end())
        return &cached->second;
    const size_t colon = value.find(':');
    const std::string name(value.substr(0, colon));
    const auto callback = callbacks.find(name);
    if (callback == callbacks.end())
        return nullptr;
    // The argument keeps its leading colon: open:menu looks up open and passes :menu. Without a
    // colon it is empty.
    const std::string argument(colon == std::string_view::npos ? std::string_view() : value.substr(colon));
    return &listeners.try_emplace(key, callback->second, argument).first->second;
}

} // namespace zorvekui
