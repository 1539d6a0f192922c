// Named event callbacks: markup attaches behaviour through on<kind> attributes whose value names a
// registered callback, optionally followed by a colon and an argument.
#pragma once

#include "uidoc/event.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

namespace zorvekui {

// Gets the argument text (the colon included, empty without one) and the engine's event.
using EventCallback = void (*)(const std::string& argument, uidoc::Event& event);

class UiEventListener final : public uidoc::EventListener {
public:
    UiEventListener(EventCallback callback, std::string argument)
        : callback_(callback), argument_(std::move(argument)) {}
    void process_event(uidoc::Event& event) override { callback_(argument_, event); }

private:
    EventCallback callback_;
    std::string argument_;
};

// One listener serves every element whose attribute has the same text; the instancer owns them
// all until it ends, and must outlive every document. Used under the UI mutex.
class UiEventListenerInstancer final : public uidoc::EventListenerInstancer {
public:
    // A name registered already keeps its first callback.
    void register_event(std::string_view name, EventCallback callback);
    // Null when the value names no registered callback (nothing is kept for it then).
    uidoc::EventListener* instance_event_listener(std::string_view value, uidoc::Element& element) override;

private:
    std::unordered_map<std::string, EventCallback> callbacks;
    std::unordered_map<std::string, UiEventListener> listeners;
};

} // namespace zorvekui
