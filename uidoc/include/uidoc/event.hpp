// Events: what input and controls tell the elements of a document.
//
// An event travels the path from its document down to its target and back: the capture phase calls
// the capture listeners of every ancestor from the document down, the target phase calls the
// target's capture listeners and then its bubble listeners, the bubble phase calls the bubble
// listeners of every ancestor from the parent up. Every kind bubbles, focus and blur included (unlike a
// browser, where they do not). An inline on<kind> attribute is a bubble listener made by the context's
// event-listener instancer when the event first needs it; it runs before the listeners added in code on its
// element.
//
// Listeners run on the thread that drives the context. A listener may add and remove listeners,
// change attributes, remove and drop elements (the event's target and path included: they are deleted
// when the outermost dispatch ends) and unload documents (the context unloads them after the dispatch).
// An element that leaves the event's document while the event travels (removed, or under a removed
// element) hears no more of it: none of its remaining listeners runs and it takes no default action,
// so a listener object may go together with the element it listens to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace uidoc {

class Document;
class Element;

// Every kind of event, written once: identifier and name (the name follows "on" in attributes).
#define UIDOC_EVENT_KINDS(X)                                                                                 \
    X(Click, "click")                                                                                        \
    X(MouseDown, "mousedown")                                                                                \
    X(MouseUp, "mouseup")                                                                                    \
    X(MouseOver, "mouseover")                                                                                \
    X(MouseOut, "mouseout")                                                                                  \
    X(Focus, "focus")                                                                                        \
    X(Blur, "blur")                                                                                          \
    X(KeyDown, "keydown")                                                                                    \
    X(KeyUp, "keyup")                                                                                        \
    X(TextInput, "textinput")                                                                                \
    X(Change, "change")                                                                                      \
    X(TabChange, "tabchange")                                                                                \
    X(Drag, "drag")                                                                                          \
    X(DragStart, "dragstart")                                                                                \
    X(DragEnd, "dragend")

enum class EventId : uint8_t {
#define UIDOC_EVENT_ENUM(id, name) id,
    UIDOC_EVENT_KINDS(UIDOC_EVENT_ENUM)
#undef UIDOC_EVENT_ENUM
        Count
};
inline constexpr size_t event_kind_count = size_t(EventId::Count);

std::string_view event_name(EventId id);
// The kind of a name; false when the name is no kind.
bool event_id_from_name(std::string_view name, EventId& id);

enum class EventPhase : uint8_t { None, Capture, Target, Bubble };

// A named parameter: a number or a text, read as either with the usual conversions.
class EventValue {
public:
    EventValue() = default;
    EventValue(double number) : value_(number) {}
    EventValue(int number) : value_(double(number)) {}
    EventValue(std::string text) : value_(std::move(text)) {}
    EventValue(std::string_view text) : value_(std::string(text)) {}
    EventValue(const char* text) : value_(std::string(text)) {}

    bool is_number() const { return std::holds_alternative<double>(value_); }
    // A text that is no number gives the fallback.
    double to_number(double fallback = 0.0) const;
    int to_int(int fallback = 0) const;
    std::string to_string() const;

private:
    std::variant<double, std::string> value_;
};

using EventParameters = std::vector<std::pair<std::string, EventValue>>;

// The parameters of the mouse events of one input call (the pointer position and the modifiers),
// shared by them and written when a listener first reads them: most listeners never do.
struct SharedMouseParameters {
    float mouse_x = 0.0f, mouse_y = 0.0f;
    int modifiers = 0;
    mutable bool written = false;
    mutable EventParameters values;
};

class Event {
public:
    Event(EventId id, Element* target, EventParameters parameters)
        : id_(id), target_(target), parameters_(std::move(parameters)) {}
    // A copy owns its parameters, whatever the original shares.
    Event(const Event& other)
        : id_(other.id_), phase_(other.phase_), target_(other.target_), current_(other.current_),
          parameters_(other.parameters()), propagation_stopped_(other.propagation_stopped_),
          immediate_stopped_(other.immediate_stopped_) {}
    Event& operator=(const Event& other) {
        if (this != &other) {
            id_ = other.id_, phase_ = other.phase_, target_ = other.target_, current_ = other.current_;
            parameters_ = other.parameters(), shared_parameters_ = nullptr;
            propagation_stopped_ = other.propagation_stopped_, immediate_stopped_ = other.immediate_stopped_;
        }
        return *this;
    }

    EventId id() const { return id_; }
    std::string_view type() const { return event_name(id_); }
    EventPhase phase() const { return phase_; }
    Element* target() const { return target_; }
    Element* current_element() const { return current_; }

    const EventValue* parameter(std::string_view name) const;
    int parameter_int(std::string_view name, int fallback) const;
    double parameter_number(std::string_view name, double fallback) const;
    std::string parameter_string(std::string_view name) const;
    const EventParameters& parameters() const;

    // Ends the journey after the listeners of the current element.
    void stop_propagation() { propagation_stopped_ = true; }
    // Ends it at once, before the current element's remaining listeners.
    void stop_immediate_propagation() { propagation_stopped_ = immediate_stopped_ = true; }
    bool propagation_stopped() const { return propagation_stopped_; }

private:
    friend class Element;

    // An event that reads parameters shared by several events of one input call, which outlive it.
    Event(EventId id, Element* target, const SharedMouseParameters* shared)
        : id_(id), target_(target), shared_parameters_(shared) {}

    EventId id_;
    EventPhase phase_ = EventPhase::None;
    Element* target_;
    Element* current_ = nullptr;
    const Document* document_ = nullptr; // the target's document when the dispatch began
    EventParameters parameters_;
    const SharedMouseParameters* shared_parameters_ = nullptr;
    bool propagation_stopped_ = false;
    bool immediate_stopped_ = false;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void process_event(Event& event) = 0;
};

// Gives the listener of an inline on<kind> attribute from its value; null when the value means
// nothing to the application. The instancer owns the listeners it hands out and keeps them alive as
// long as any element may call them (its own lifetime, typically): one listener may serve every
// element whose attribute has the same text. An element asks once per kind, at the first event of
// that kind, and again after the attribute changed.
class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    virtual EventListener* instance_event_listener(std::string_view value, Element& element) = 0;
};

// Key identifiers. The numbers are part of the interface: documents and callbacks compare them as
// integers, so a key keeps its number (F is 17, Escape is 81).
enum class KeyIdentifier : int {
    Unknown = 0,
    Space = 1,
    Num0 = 2,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,
    A = 12,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Oem1 = 38, // ;:
    OemPlus = 39,
    OemComma = 40,
    OemMinus = 41,
    OemPeriod = 42,
    Oem2 = 43, // /?
    Oem3 = 44, // `~
    Oem4 = 45, // [{
    Oem5 = 46, // backslash |
    Oem6 = 47, // ]}
    Oem7 = 48, // '"
    Oem8 = 49,
    Oem102 = 50,
    Numpad0 = 51,
    Numpad1,
    Numpad2,
    Numpad3,
    Numpad4,
    Numpad5,
    Numpad6,
    Numpad7,
    Numpad8,
    Numpad9,
    NumpadEnter = 61,
    Multiply = 62,
    Add = 63,
    Separator = 64,
    Subtract = 65,
    Decimal = 66,
    Divide = 67,
    OemNecEqual = 68,
    Back = 69,
    Tab = 70,
    Clear = 71,
    Return = 72,
    Pause = 73,
    Capital = 74,
    Kana = 75,
    Hangul = 76,
    Junja = 77,
    Final = 78,
    Hanja = 79,
    Kanji = 80,
    Escape = 81,
    Convert = 82,
    NonConvert = 83,
    Accept = 84,
    ModeChange = 85,
    Prior = 86, // page up
    Next = 87,  // page down
    End = 88,
    Home = 89,
    Left = 90,
    Up = 91,
    Right = 92,
    Down = 93,
    Select = 94,
    Print = 95,
    Execute = 96,
    Snapshot = 97,
    Insert = 98,
    Delete = 99,
    Help = 100,
    LeftMeta = 101,
    RightMeta = 102,
    Apps = 103,
    Power = 104,
    Sleep = 105,
    Wake = 106,
    F1 = 107,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
    NumLock = 131,
    Scroll = 132,
    LeftShift = 138,
    RightShift = 139,
    LeftControl = 140,
    RightControl = 141,
    LeftMenu = 142,
    RightMenu = 143,
};

// Modifier bits passed with every input call.
enum KeyModifier : int {
    ModifierCtrl = 1 << 0,
    ModifierShift = 1 << 1,
    ModifierAlt = 1 << 2,
    ModifierMeta = 1 << 3,
    ModifierCapsLock = 1 << 4,
    ModifierNumLock = 1 << 5,
    ModifierScrollLock = 1 << 6,
};

} // namespace uidoc
