// The events elements built in code receive, and the records that carry mod callbacks.
#pragma once

#include "zorvek/ui/core/ids.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace zorvekui {

// Bit (1 << type) of an element's event mask selects the kind.
enum class EventType : uint32_t {
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7,
    Navigate = 8,
    MouseButton = 9,
};
constexpr uint32_t event_bit(EventType type) {
    return 1u << uint32_t(type);
}

enum class DragPhase : uint32_t { Start = 1, Move = 2, End = 3 };
// The engine's button numbering.
enum class MouseButton : uint32_t { Left = 0, Right = 1, Middle = 2 };
// Selects nav-up, nav-right, nav-down, nav-left.
enum class NavDirection : uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };

// Coordinates are context pixels.
struct EventClick {
    float x, y;
};
struct EventFocus {
    bool active;
};
struct EventHover {
    bool active;
};
struct EventEnable {
    bool active;
};
struct EventDrag {
    float x, y;
    DragPhase phase;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction;
};
struct EventMouseButton {
    float x, y;
    MouseButton button;
    bool pressed;
};
struct EventUpdate {};

// The payload always matches the type.
struct Event {
    EventType type;
    std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
                 EventMouseButton, EventUpdate>
        payload;
};

// A mod callback on an element: the context open when it was registered, the guest function and
// the guest word handed back to it.
struct UICallback {
    ContextId context;
    uint32_t callback;
    uint32_t userdata;
};

// An input element's value: u32, float, double or none.
using ElementValue = std::variant<uint32_t, float, double, std::monostate>;

} // namespace zorvekui
