// The keys by which code and mods name UI contexts and the styles and elements inside them: slot
// map keys (zorvek/slot_map.hpp) whose version makes a key of a destroyed object invalid for good.
//
// Work inside a context happens while it is open on the calling thread (open ... close): opening
// takes the context's lock, so the UI thread and game threads take turns on it. A thread has at
// most one context open. Misuse ends the program with a context error (context_errors.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace uidoc {
class Document;
}

namespace zorvekui {

class Element;
class Style;
class Label;
class Button;
class Image;
enum class LabelStyle : uint32_t;
enum class ButtonStyle : uint32_t;
struct ResourceId;

// A UI context in the process-wide context map; `none` names no context.
struct ContextId {
    uint32_t slot_map_key;

    static constexpr ContextId none() { return {0xFFFFFFFFu}; }
    friend constexpr bool operator==(ContextId, ContextId) = default;

    void open();
    void close();
    // Whether the id names a context that has not been destroyed. Any thread.
    bool exists();
    // Opens the context unless it is the thread's open one already; true when it opened it.
    bool open_if_not_already();

    // Looked up under the context-map lock; no open context needed.
    Element* get_root_element();
    uidoc::Document* get_document();
    Element* get_autofocus_element();
    void set_autofocus_element(Element* element);
    // False for an invalid id; the setters ignore one.
    bool captures_input();
    bool captures_mouse();
    void set_captures_input(bool captures);
    void set_captures_mouse(bool captures);

    // Resources of the open context, which must be this one.
    Style* add_resource(std::unique_ptr<Style> resource);
    template <typename T>
    T* add_resource(std::unique_ptr<T> resource) {
        return static_cast<T*>(add_resource(std::unique_ptr<Style>(std::move(resource))));
    }
    Style* create_style();
    // Widgets made under the parent (none for no place in the document) and added as resources.
    Label* create_label(Element* parent, std::string_view text, LabelStyle style);
    Button* create_button(Element* parent, std::string_view text, ButtonStyle style);
    Image* create_image(Element* parent, std::string_view src);
    void add_loose_element(Element* element);
    void destroy_resource(ResourceId resource);
    void destroy_resource(Style* resource);
    // One Update event for the element at the next frame, however often it is asked for.
    void queue_update(ResourceId element);
    // Replaces the element's inner markup at the next frame; `markup` is already escaped.
    void queue_set_text(Element* element, std::string markup);
    // The UI thread's pass over a shown context each frame: queued Update events, then texts.
    void process_updates();
};

// A style or element in the resource map of one context. Element keys carry `element_bit`.
struct ResourceId {
    uint32_t slot_map_key;

    static constexpr uint32_t element_bit = 0x40000000u;
    static constexpr ResourceId none() { return {0xFFFFFFFFu}; }
    // The root element of the context open on the calling thread (resolved by the mod exports).
    static constexpr ResourceId root() { return {0xFFFFFFFEu}; }
    // Only keys whose two top bits are exactly 01 name elements.
    constexpr bool names_element() const { return (slot_map_key >> 30) == 1; }
    friend constexpr bool operator==(ResourceId, ResourceId) = default;

    // The style or element in the open context (the element bit is ignored).
    Style* get() const;
    // The same, but null for a key the open context does not hold (a context error with none open).
    Style* find() const;
};

} // namespace zorvekui
