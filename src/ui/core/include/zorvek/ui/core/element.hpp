// The base of every element built in code: one engine element, with what the engine does not
// know beside it (its own properties as a Style, the Styles that apply while named states are on,
// its enabled state, the child Elements it destroys with itself, mod callbacks, its event mask).
//
// Elements are resources of one UI context (ids.hpp): the context owns them and destroys them; an
// Element only points at its children and Styles. Every call comes from the thread that has the
// element's context open.
#pragma once

#include "uidoc/element.hpp"
#include "uidoc/event.hpp"
#include "zorvek/ui/core/events.hpp"
#include "zorvek/ui/core/style.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvekui {

struct UIContext;

// Text made safe as markup: newline gives <br/>, and the double quote, &, < and > their entities.
std::string escape_text(std::string_view text);

class Element : public Style, public uidoc::EventListener {
public:
    // Wraps an engine element something else made and owns (a document body, a custom element):
    // no listeners, no text, and its children and engine element are left alone at its end.
    explicit Element(uidoc::Element* existing);
    // Makes an engine element of the tag in the open context's document, under the parent's.
    Element(Element* parent, uint32_t events_enabled, std::string_view tag, bool can_set_text);
    ~Element() override;

    // Sets the property on the engine element, then keeps it.
    void set_property(uidoc::PropertyId id, const uidoc::Property& property) override;
    bool is_element() const override { return true; }
    // What the element does with its events; nothing here.
    virtual void process_event(const Event& event);
    virtual ElementValue get_input_value() { return std::monostate{}; }
    virtual void set_input_value(const ElementValue&) {}
    // The prefix of the element's RML id.
    virtual std::string_view get_type_name() { return "Element"; }

    // Children are destroyed through the open context.
    void clear_children();
    // Destroys the child of that id; false (and nothing destroyed) when none has it.
    bool remove_child(ResourceId child);

    // Sets, on the engine element, each of the style's properties whose value differs there.
    void apply_style(const Style& style);
    // The own properties, then every Style whose states are all on, in order of addition.
    void apply_styles();
    // State names are literals: the tables keep views of them.
    void add_style(Style* style, std::string_view state);
    void add_style(Style* style, std::initializer_list<std::string_view> states);
    void set_style_enabled(std::string_view state, bool enable);
    bool is_style_enabled(std::string_view state) const;
    // Tab index auto, focus auto, navigation auto up, down, left and right.
    void enable_focus();

    void set_enabled(bool enable);
    bool is_enabled() const { return enabled && !disabled_from_parent; }
    void propagate_disabled(bool from_parent);

    // Queued on the open context and set at its next frame; ignored unless the element takes text.
    void set_text(std::string_view text);
    void set_src(std::string_view src);
    void set_attribute(std::string_view name, std::string_view value);
    void set_id(std::string_view id);
    const std::string& get_id() const { return id; }
    std::string get_input_text();
    void set_input_text(std::string_view text);

    uint32_t get_input_value_u32();
    float get_input_value_float();
    // Keyboard focus without the visible focus mark; false when the engine refused it.
    bool focus();
    void blur();
    float get_absolute_left();
    float get_absolute_top();
    float get_client_width();
    float get_client_height();
    void register_callback(ContextId context, uint32_t callback, uint32_t userdata);
    void queue_update();
    // Posts one queued callback per registered callback, then calls process_event.
    void handle_event(const Event& event);

    uidoc::Element* get_rml_element() const { return rml_element; }
    uint32_t get_events_enabled() const { return events_enabled; }
    bool takes_text() const { return can_set_text; }

private:
    friend struct UIContext;

    // The engine listener: turns the engine's event into an Event of the element's context.
    void process_event(uidoc::Event& event) final;
    void register_event_listeners(uint32_t mask);
    // Calls visit(engine event id) for each engine event the mask listens for.
    template <typename Visit>
    static void for_each_listened_event(uint32_t mask, Visit&& visit);
    // Replaces the engine element's content by the markup; the engine elements of children made
    // under this element (not in `children`) stay, after the text.
    void replace_text(std::string_view markup);

    uidoc::Element* rml_element;
    uidoc::ElementPtr owned_element;
    uint32_t events_enabled = 0;
    std::vector<Style*> styles;
    std::vector<uint32_t> styles_counter;
    std::unordered_set<std::string_view> style_active_set;
    std::unordered_multimap<std::string_view, uint32_t> style_name_index_map;
    std::vector<UICallback> callbacks;
    std::vector<Element*> children;
    // Children made under this element while it takes text: its text and its end must not take
    // their engine elements with them.
    std::vector<Element*> text_children;
    // The element this one was made under; it forgets this one when this one goes first.
    Element* parent_element = nullptr;
    std::string id;
    bool shim;
    bool enabled = true;
    bool disabled_attribute = false;
    bool disabled_from_parent = false;
    bool can_set_text;
};

} // namespace zorvekui
