/*
 * Ties each UI element object to an engine element: construction creates or adopts one, attaches
 * it to the parent and listens for the engine events its mask asks for. Engine events enter
 * through the uidoc overload of process_event, become the UI's own Event, and go to handle_event,
 * which queues registered callbacks and then calls the overload that widgets override. Styles
 * bound to named states are laid over the element's own properties each time a state flips.
 * Children are destroyed through the current context by resource id, and the destructor undoes
 * listeners and parent links so that neither tree keeps a pointer to a dead object.
 */
#include "zorvek/ui/core/element.hpp"

#include "context_internal.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"
#include "zorvek/ui/core/callback_queue.hpp"
#include "zorvek/ui/core/ui_context.hpp"
#include "zorvek/ui/core/ui_host.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zorvekui {

namespace {

using uidoc::EventId;

// The engine events behind each kind of the event mask; Enable and Update come from the UI itself.
struct ListenedKind {
    EventType type;
    std::array<EventId, 3> events;
    // How many entries of events are in use; the rest of the array is zero-filled and must not be
    // visited.
    size_t count;
};
constexpr std::array<ListenedKind, 7> listened_kinds = {{
    {EventType::Click, {EventId::Click}, 1},
    {EventType::MouseButton, {EventId::MouseDown, EventId::MouseUp}, 2},
    {EventType::Focus, {EventId::Focus, EventId::Blur}, 2},
    {EventType::Hover, {EventId::MouseOver, EventId::MouseOut}, 2},
    {EventType::Drag, {EventId::Drag, EventId::DragStart, EventId::DragEnd}, 3},
    {EventType::Text, {EventId::Change}, 1},
    {EventType::Navigate, {EventId::KeyDown}, 1},
}};

std::optional<NavDirection> arrow_direction(int key) {
    switch (uidoc::KeyIdentifier(key)) {
    case uidoc::KeyIdentifier::Left:
        return NavDirection::Left;
    case uidoc::KeyIdentifier::Up:
        return NavDirection::Up;
    case uidoc::KeyIdentifier::Right:
        return NavDirection::Right;
    case uidoc::KeyIdentifier::Down:
        return NavDirection::Down;
    default:
        return std::nullopt;
    }
}

// The engine's event as an Event of the element's, or nothing when it delivers none.
std::optional<Event> convert_event(const uidoc::Event& event, bool at_target, uint32_t events_enabled,
                                   const uidoc::Element& own) {
    const float x = float(event.parameter_number("mouse_x", 0.0));
    const float y = float(event.parameter_number("mouse_y", 0.0));
    // The kinds in this first switch do not look at at_target, so a press, click, drag move or
    // arrow key aimed at a descendant counts for this element too.
    switch (event.id()) {
    case EventId::MouseDown:
    case EventId::MouseUp: {
        // A missing button reads as 3 and is rejected below, as is a negative number, which turns
        // into a huge unsigned one. Only 0 to 2 reach the cast to MouseButton.
        const auto button = uint32_t(event.parameter_int("button", 3));
        if (button > 2)
            return std::nullopt;
        return Event{EventType::MouseButton,
                     EventMouseButton{x, y, MouseButton(button), event.id() == EventId::MouseDown}};
    }
    case EventId::Click:
        return Event{EventType::Click, EventClick{x, y}};
    case EventId::Drag:
        return Event{EventType::Drag, EventDrag{x, y, DragPhase::Move}};
    case EventId::KeyDown:
        if (const auto direction = arrow_direction(event.parameter_int("key_identifier", 0)))
            return Event{EventType::Navigate, EventNavigate{*direction}};
        return std::nullopt;
    default:
        break;
    }
    // The rest speak of the element itself only, not of its descendants.
    if (!at_target)
        return std::nullopt;
    switch (event.id()) {
    case EventId::MouseOver:
    case EventId::MouseOut:
        return Event{EventType::Hover, EventHover{event.id() == EventId::MouseOver}};
    case EventId::Focus:
    case EventId::Blur:
        return Event{EventType::Focus, EventFocus{event.id() == EventId::Focus}};
    case EventId::DragStart:
        return Event{EventType::Drag, EventDrag{x, y, DragPhase::Start}};
    case EventId::DragEnd:
        return Event{EventType::Drag, EventDrag{x, y, DragPhase::End}};
    case EventId::Change:
        // The new text is read from the element's value attribute, not from the event; without
        // that attribute no Text event is made.
        if ((events_enabled & event_bit(EventType::Text)) != 0) {
            if (const std::string* value = own.attribute("value"))
                return Event{EventType::Text, EventText{*value}};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

// Makes plain text show literally when it is parsed as markup, with newlines as line breaks. It
// works byte by byte, and no byte of a multi-byte UTF-8 character equals a character tested here,
// so such text passes unchanged. Apply it once only: a second pass would escape the ampersands
// that the first one wrote.
std::string escape_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\n':
            escaped += "<br/>";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Wraps an engine element that is owned elsewhere. A shim registers no listeners and sets no
// properties here, and its destructor leaves the engine element in place.
Element::Element(uidoc::Element* existing) : rml_element(existing), shim(true), can_set_text(false) {}

// Needs an open context, since the engine element is made in the current context's document.
// Without a parent, owned_element keeps the new element alive; with one, the engine tree does.
Element::Element(Element* parent, uint32_t events_enabled_mask, std::string_view tag, bool takes_text)
    : shim(false), can_set_text(takes_text) {
    ContextId context = get_current_context();
    owned_element = context.get_document()->create_element(tag);
    rml_element = owned_element.get();
    if (parent != nullptr) {
        // The engine tree takes ownership here and owned_element is left empty. The destructor
        // relies on that to tell an attached element from a detached one.
        rml_element = parent->rml_element->append_child(std::move(owned_element));
        parent_element = parent;
        // Children of an element that takes text are listed apart: clear_children, remove_child
        // and propagate_disabled do not see them, and replace_text carries them over a change of
        // markup.
        if (parent->can_set_text) {
            parent->text_children.push_back(this);
        } else {
            parent->children.push_back(this);
            // A shim does not destroy its children when it dies, so they are handed to the context
            // as loose elements instead.
            if (parent->shim) {
                context.add_loose_element(this);
            }
        }
    }
    set_display(1);
    set_property(uidoc::PropertyId::BoxSizing, uidoc::Property::keyword_value(uidoc::keyword_index(
                                                   uidoc::PropertyId::BoxSizing, "border-box")));
    register_event_listeners(events_enabled_mask);
}

// Used for both adding and removing listeners, so the two walk the same events for the same mask.
// A mask of Click and Focus visits Click, Focus and Blur; Enable and Update have no entry and
// visit nothing.
template <typename Visit>
void Element::for_each_listened_event(uint32_t mask, Visit&& visit) {
    for (const ListenedKind& kind : listened_kinds) {
        if ((mask & event_bit(kind.type)) != 0) {
            for (size_t i = 0; i < kind.count; ++i)
                visit(kind.events[i]);
        }
    }
}

// The mask is remembered because the destructor removes listeners by it and propagate_disabled
// checks it before sending Enable.
void Element::register_event_listeners(uint32_t mask) {
    events_enabled = mask;
    for_each_listened_event(mask, [&](EventId id) { rml_element->add_event_listener(id, this); });
}

Element::~Element() {
    // A listener may destroy its own element during the engine's dispatch: the engine keeps the
    // engine element until the dispatch ends, so it must not call this object meanwhile.
    for_each_listened_event(events_enabled,
                            [&](EventId id) { rml_element->remove_event_listener(id, this); });
    // A shim owns neither its engine element nor its children, so for it only the listeners and
    // links are undone.
    if (!shim) {
        clear_children();
        // Children made under this element's text are resources of their own: they keep their
        // engine elements, outside any tree.
        for (Element* child : text_children) {
            child->owned_element = rml_element->remove_child(child->rml_element);
            child->parent_element = nullptr;
        }
        // If owned_element still holds the engine element, it is released along with this object.
        // Otherwise the engine tree has to give it up, and dropping the pointer that remove_child
        // returns lets go of it.
        if (!owned_element) {
            if (uidoc::Element* parent = rml_element->parent()) {
                parent->remove_child(rml_element);
            } else if (rml_element == rml_element->owner_document()) {
                // The root of a context built in code: its document goes with it.
                std::lock_guard lock(ui_mutex());
                auto* document = static_cast<uidoc::Document*>(rml_element);
                document->owner_context().unload_document(document);
            }
        }
    }
    // Destroyed on its own (not by its parent): the parent must not destroy it again.
    if (parent_element != nullptr) {
        // When the parent is the one destroying this element, it has already taken it off its
        // list, and these erases simply find nothing.
        std::erase(parent_element->children, this);
        std::erase(parent_element->text_children, this);
    }
    forget_element(this);
}

// Stores the value in the Style base as well as in the engine, so apply_styles can bring back the
// element's own value after a state style that covered it is switched off.
void Element::set_property(uidoc::PropertyId property_id, const uidoc::Property& property) {
    rml_element->set_property(property_id, property);
    Style::set_property(property_id, property);
}

void Element::process_event(const Event&) {}

// The list is emptied before the first child is destroyed, because each child's destructor erases
// itself from its parent's children and would otherwise change the vector during the walk.
void Element::clear_children() {
    if (children.empty())
        return;
    ContextId context = get_current_context();
    const std::vector<Element*> destroyed = std::move(children);
    children.clear();
    for (Element* child : destroyed)
        context.destroy_resource(child->get_resource_id());
}

// Searches children only, so the id of a text child gives false. The entry is erased before the
// child is destroyed, while the iterator is still valid.
bool Element::remove_child(ResourceId child) {
    ContextId context = get_current_context();
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&](Element* element) { return element->get_resource_id() == child; });
    if (found == children.end())
        return false;
    Element* element = *found;
    children.erase(found);
    context.destroy_resource(element->get_resource_id());
    return true;
}

// Writes to the engine directly, not through set_property, so the values of a state style never
// become the element's own. Values that already match are skipped.
void Element::apply_style(const Style& style) {
    for (const auto& [property_id, property] : style.properties()) {
        if (rml_element->property(property_id) != property)
            rml_element->set_property(property_id, property);
    }
}

// The element's own properties go first, then the active styles in the order they were added, so a
// later style wins. Nothing here resets a property, so give the element its own value for whatever
// a state style changes, or that value stays after the state ends.
void Element::apply_styles() {
    apply_style(*this);
    for (size_t i = 0; i < styles.size(); ++i) {
        if (styles_counter[i] == 0)
            apply_style(*styles[i]);
    }
}

void Element::add_style(Style* style, std::string_view state) {
    add_style(style, {state});
}

// The counter holds how many of the style's states are still inactive, and the style applies at
// zero. With the states checked and focus, of which only checked is active, it starts at 1. The
// style is kept by pointer and must outlive its use here; it is not applied until the next
// apply_styles.
void Element::add_style(Style* style, std::initializer_list<std::string_view> states) {
    uint32_t counter = 0;
    for (std::string_view state : states) {
        // The style is pushed after the loop, so the current size is already its index. The same
        // index is used in styles_counter, so both vectors must grow together.
        style_name_index_map.emplace(state, uint32_t(styles.size()));
        if (!style_active_set.contains(state))
            ++counter;
    }
    styles.push_back(style);
    styles_counter.push_back(counter);
}

void Element::set_style_enabled(std::string_view state, bool enable) {
    // A repeated request must not reach the counters: counting one activation twice would throw
    // off the number of missing states.
    if (enable == style_active_set.contains(state))
        return;
    if (enable)
        style_active_set.insert(state);
    else
        style_active_set.erase(state);
    const auto [first, last] = style_name_index_map.equal_range(state);
    for (auto entry = first; entry != last; ++entry) {
        if (enable)
            --styles_counter[entry->second];
        else
            ++styles_counter[entry->second];
    }
    apply_styles();
}

bool Element::is_style_enabled(std::string_view state) const {
    return style_active_set.contains(state);
}

void Element::enable_focus() {
    set_tab_index_auto();
    set_focusable(true);
    for (NavDirection direction :
         {NavDirection::Up, NavDirection::Down, NavDirection::Left, NavDirection::Right})
        set_nav_auto(direction);
}

// Combines the new setting with the last state received from the parent, so enabling an element
// under a disabled parent leaves it disabled.
void Element::set_enabled(bool enable) {
    enabled = enable;
    propagate_disabled(disabled_from_parent);
}

// An element counts as disabled when it or its parent is. If a panel is enabled again while its
// button was disabled by itself, the button gets from_parent false, still has enabled false, and
// stays disabled. The walk stops wherever the effective state does not change.
void Element::propagate_disabled(bool from_parent) {
    disabled_from_parent = from_parent;
    const bool disabled = from_parent || !enabled;
    if (disabled == disabled_attribute)
        return;
    disabled_attribute = disabled;
    rml_element->set_boolean_attribute("disabled", disabled);
    if ((events_enabled & event_bit(EventType::Enable)) != 0)
        handle_event(Event{EventType::Enable, EventEnable{!disabled}});
    for (Element* child : children)
        child->propagate_disabled(disabled);
}

// Queued on the current context, not applied here. Elements built without takes_text ignore the
// call.
void Element::set_text(std::string_view text) {
    if (can_set_text)
        get_current_context().queue_set_text(this, escape_text(text));
}

// Expects markup that is already escaped. Setting the inner markup replaces the content, so the
// engine elements of the text children are taken out first and appended again afterwards; they end
// up behind the new markup, in their old order.
void Element::replace_text(std::string_view markup) {
    std::vector<uidoc::ElementPtr> kept;
    for (Element* child : text_children)
        kept.push_back(rml_element->remove_child(child->rml_element));
    rml_element->set_inner_markup(markup);
    for (size_t i = 0; i < kept.size(); ++i)
        text_children[i]->rml_element = rml_element->append_child(std::move(kept[i]));
}

void Element::set_src(std::string_view src) {
    rml_element->set_attribute("src", src);
}

void Element::set_attribute(std::string_view name, std::string_view value) {
    rml_element->set_attribute(name, value);
}

void Element::set_id(std::string_view new_id) {
    id = new_id;
    rml_element->set_id(new_id);
}

std::string Element::get_input_text() {
    const std::string* value = rml_element->attribute("value");
    return value != nullptr ? *value : std::string();
}

void Element::set_input_text(std::string_view text) {
    rml_element->set_attribute("value", text);
}

// Fractions are cut toward zero and the low 32 bits are kept: 2.9 gives 2, and -1.0 gives
// 4294967295. Values of other kinds give nothing.
std::optional<uint32_t> whole_number_of(const ElementValue& value) {
    if (const auto* index = std::get_if<uint32_t>(&value))
        return *index;
    double number;
    if (const auto* single = std::get_if<float>(&value))
        number = *single;
    else if (const auto* wide = std::get_if<double>(&value))
        number = *wide;
    else
        return std::nullopt;
    // The negated comparison also catches NaN, for which every less-than is false. Converting NaN,
    // an infinity or anything this large to int64_t would be undefined.
    if (!(std::fabs(number) < 0x1p63))
        return std::nullopt;
    return uint32_t(int64_t(number));
}

uint32_t Element::get_input_value_u32() {
    return whole_number_of(get_input_value()).value_or(0);
}

// An empty value reads as 0. Large integers are rounded to what a float can hold: 16777217 comes
// out as 16777216.
float Element::get_input_value_float() {
    return std::visit(
        [](auto value) -> float {
            if constexpr (std::is_same_v<decltype(value), std::monostate>)
                return 0.0f;
            else
                return float(value);
        },
        get_input_value());
}

bool Element::focus() {
    return rml_element->focus(false);
}

void Element::blur() {
    rml_element->blur();
}

float Element::get_absolute_left() {
    return rml_element->absolute_left();
}

float Element::get_absolute_top() {
    return rml_element->absolute_top();
}

float Element::get_client_width() {
    return rml_element->client_width();
}

float Element::get_client_height() {
    return rml_element->client_height();
}

void Element::register_callback(ContextId context, uint32_t callback, uint32_t userdata) {
    callbacks.push_back(UICallback{context, callback, userdata});
}

void Element::queue_update() {
    get_current_context().queue_update(get_resource_id());
}

// The callbacks are queued first because process_event may destroy this element, and the list is
// one of its members.
void Element::handle_event(const Event& event) {
    for (const UICallback& callback : callbacks)
        queue_ui_callback(get_resource_id(), event, callback);
    process_event(event);
}

void Element::process_event(uidoc::Event& event) {
    // Handlers work on the current context, for example through queue_update or clear_children, so
    // the context of the target's document has to replace whatever is open now. The previous one
    // is opened again at the end.
    const ContextId previous = try_close_current_context();
    ContextId own = get_context_from_document(event.target()->owner_document());
    // Remembers whether the context was opened here, so that only then is it closed again.
    const bool opened = !(own == ContextId::none()) && own.open_if_not_already();
    // The handler may destroy this element: nothing after it reads a member.
    if (const auto converted =
            convert_event(event, event.target() == rml_element, events_enabled, *rml_element))
        handle_event(*converted);
    if (opened)
        own.close();
    if (!(previous == ContextId::none()))
        ContextId(previous).open();
}

} // namespace zorvekui
