// Events: names, parameters and the journey from the document to the target and back.
#include "uidoc/event.hpp"

#include "dispatch_scope.hpp"
#include "event_parameters.hpp"
#include "uidoc/context.hpp"
#include "uidoc/element.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace uidoc {

namespace {
// Shared by the nested scopes of one thread: `depth` counts them, `kept` owns the elements whose
// deletion waits, and `finishing` lists the contexts to call once the outermost scope ends.
struct DispatchState {
    int depth = 0;
    std::vector<Element*> kept;
    std::vector<Context*> finishing;
};
// One for each thread, so a dispatch on one does not hold back deletions on another.
thread_local DispatchState dispatch_state;

// Index i holds the name of EventId(i). The two lookups below convert by a plain cast, so the
// order must match the enumeration.
constexpr std::array<std::string_view, event_kind_count> event_names = {
#define UIDOC_EVENT_NAME(id, name) name,
    UIDOC_EVENT_KINDS(UIDOC_EVENT_NAME)
#undef UIDOC_EVENT_NAME
};
} // namespace

DispatchScope::DispatchScope() {
    ++dispatch_state.depth;
}

DispatchScope::~DispatchScope() {
    DispatchState& state = dispatch_state;
    // Only the outermost scope cleans up. With three scopes open, the inner two just count down,
    // because the callers further out may still hold pointers to kept elements.
    if (state.depth > 1) {
        --state.depth;
        return;
    }
    // Still counted as under way while the kept elements go, so that what their destructors drop is
    // kept too and deleted by this same loop; the documents go last, once no element refers to them.
    while (!state.kept.empty()) {
        // Moved into a local list because deleting an element drops its children through
        // ElementDeleter, which appends to state.kept; a loop over that list itself could lose its
        // place. The rounds go on until one adds nothing.
        std::vector<Element*> kept = std::move(state.kept);
        state.kept.clear();
        for (Element* element : kept)
            delete element;
    }
    // Set before the contexts are called, so that elements they drop are deleted at once. The list
    // is taken over first, which keeps the loop valid if one of them starts another dispatch.
    state.depth = 0;
    std::vector<Context*> finishing = std::move(state.finishing);
    state.finishing.clear();
    for (Context* context : finishing)
        context->finish_dispatch();
}

bool DispatchScope::active() {
    return dispatch_state.depth > 0;
}

// Takes over the element. It is meant to be called while a scope is active, since only the end of
// an outermost scope empties the list.
void DispatchScope::keep(Element* element) {
    dispatch_state.kept.push_back(element);
}

void DispatchScope::finish_later(Context* context) {
    std::vector<Context*>& finishing = dispatch_state.finishing;
    // A context may ask several times during one dispatch but is called back once.
    if (std::find(finishing.begin(), finishing.end(), context) == finishing.end())
        finishing.push_back(context);
}

// An element dropped by a listener stays in memory until the outermost dispatch ends. This is what
// lets dispatch() walk plain pointers to the target's ancestors.
void ElementDeleter::operator()(Element* element) const {
    if (DispatchScope::active())
        DispatchScope::keep(element);
    else
        delete element;
}

std::string_view event_name(EventId id) {
    return size_t(id) < event_kind_count ? event_names[size_t(id)] : std::string_view();
}

// `id` is written only when the name is known.
bool event_id_from_name(std::string_view name, EventId& id) {
    const auto found = std::find(event_names.begin(), event_names.end(), name);
    if (found == event_names.end())
        return false;
    id = EventId(found - event_names.begin());
    return true;
}

double EventValue::to_number(double fallback) const {
    if (const double* number = std::get_if<double>(&value_))
        return *number;
    const std::string& text = std::get<std::string>(value_);
    double number = 0.0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars accepts neither leading spaces nor a plus sign, so both are skipped here.
    // Text after the number is ignored: " +3px" gives 3, while "px" gives the fallback.
    while (begin != end && *begin == ' ')
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    const auto [last, error] = std::from_chars(begin, end, number);
    return error == std::errc() && last != begin ? number : fallback;
}

int EventValue::to_int(int fallback) const {
    // NaN stands for text that holds no number, so a single test covers both cases. The range is
    // checked before the cast, because converting a double that does not fit an int is undefined.
    // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    const double number = to_number(std::nan(""));
    if (std::isnan(number) || number < -2147483648.0 || number > 2147483647.0)
        return fallback;
    return int(number);
}

std::string EventValue::to_string() const {
    if (const std::string* text = std::get_if<std::string>(&value_))
        return *text;
    const double number = std::get<double>(value_);
    char buffer[32];
    // Writes the shortest form that reads back as the same double, whatever the locale: 1.0
    // becomes "1" and 0.5 becomes "0.5".
    const auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return error == std::errc() ? std::string(buffer, last) : std::string();
}

void write_modifier_parameters(EventParameters& parameters, int modifiers) {
    parameters.clear();
    // Four flags, two coordinates and a button make seven, so the list need not grow for a mouse
    // event.
    parameters.reserve(7); // with room for the parameters the callers add
    parameters.emplace_back("ctrl_key", (modifiers & ModifierCtrl) ? 1 : 0);
    parameters.emplace_back("shift_key", (modifiers & ModifierShift) ? 1 : 0);
    parameters.emplace_back("alt_key", (modifiers & ModifierAlt) ? 1 : 0);
    parameters.emplace_back("meta_key", (modifiers & ModifierMeta) ? 1 : 0);
}

void write_mouse_parameters(EventParameters& parameters, float mouse_x, float mouse_y, int button,
                            int modifiers) {
    write_modifier_parameters(parameters, modifiers);
    parameters.emplace_back("mouse_x", double(mouse_x));
    parameters.emplace_back("mouse_y", double(mouse_y));
    if (button >= 0)
        parameters.emplace_back("button", button);
}

const EventParameters& Event::parameters() const {
    if (shared_parameters_ == nullptr)
        return parameters_;
    const SharedMouseParameters& shared = *shared_parameters_;
    // The list is built when a listener first asks for it and then serves the other events that
    // share the same structure. Events whose parameters nobody reads cost nothing here.
    if (!shared.written) {
        write_mouse_parameters(shared.values, shared.mouse_x, shared.mouse_y, -1, shared.modifiers);
        shared.written = true;
    }
    return shared.values;
}

// The pointer leads into the parameter list, so it must not be kept beyond the event.
const EventValue* Event::parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters()) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

int Event::parameter_int(std::string_view name, int fallback) const {
    const EventValue* value = parameter(name);
    // The fallback serves both for a missing parameter and for one that does not convert.
    return value ? value->to_int(fallback) : fallback;
}

double Event::parameter_number(std::string_view name, double fallback) const {
    const EventValue* value = parameter(name);
    return value ? value->to_number(fallback) : fallback;
}

std::string Event::parameter_string(std::string_view name) const {
    const EventValue* value = parameter(name);
    return value ? value->to_string() : std::string();
}

void Element::process_default_action(Event&) {}

// Waits for the end of the dispatch, since erasing would shift entries under the index that
// call_listeners() walks with. Until then the bit of a removed listener may stay set, which costs
// only a search without a match.
void Element::compact_listeners() {
    if (DispatchScope::active())
        return;
    std::erase_if(listeners_, [](const ListenerEntry& entry) { return entry.listener == nullptr; });
    capture_kinds_ = bubble_kinds_ = 0;
    // The masks hold one bit for each event kind, so kind 5 sets the value 32. dispatch() tests
    // them to pass over elements without reading their lists.
    for (const ListenerEntry& entry : listeners_)
        (entry.in_capture ? capture_kinds_ : bubble_kinds_) |= 1u << unsigned(entry.id);
}

void Element::add_event_listener(EventId id, EventListener* listener, bool in_capture) {
    compact_listeners();
    // The same listener counts once for a kind and phase, but may be registered for capture and
    // bubble separately. A null listener is ignored, as null marks a removed entry.
    const bool present = std::any_of(listeners_.begin(), listeners_.end(), [&](const ListenerEntry& entry) {
        return entry.id == id && entry.in_capture == in_capture && entry.listener == listener;
    });
    if (!present && listener != nullptr) {
        listeners_.push_back({id, in_capture, listener});
        (in_capture ? capture_kinds_ : bubble_kinds_) |= 1u << unsigned(id);
    }
}

void Element::remove_event_listener(EventId id, EventListener* listener, bool in_capture) {
    // Cleared rather than erased, so that a dispatch walking the list sees the removal and keeps its
    // place; cleared entries are dropped when no dispatch is under way.
    for (ListenerEntry& entry : listeners_) {
        if (entry.id == id && entry.in_capture == in_capture && entry.listener == listener)
            entry.listener = nullptr;
    }
    compact_listeners();
}

// The listener is made from the attribute text when the event first needs it, then remembered. A
// null from the instancer is remembered too, so it is not asked again until the attribute changes.
// Without a context or instancer nothing is stored, and the next event tries again.
EventListener* Element::inline_listener(EventId id) {
    for (const auto& [kind, listener] : inline_listeners_) {
        if (kind == id)
            return listener;
    }
    std::string name = "on";
    name += event_name(id);
    const std::string* value = attribute(name);
    Context* owner = context();
    if (value == nullptr || owner == nullptr || owner->event_listener_instancer() == nullptr)
        return nullptr;
    EventListener* made = owner->event_listener_instancer()->instance_event_listener(*value, *this);
    inline_listeners_.emplace_back(id, made);
    return made;
}

void Element::drop_inline_listener(std::string_view attribute_name) {
    EventId id;
    // The prefix is tested first, because substr(2) throws on a name shorter than two characters.
    if (attribute_name.substr(0, 2) != "on" || !event_id_from_name(attribute_name.substr(2), id))
        return;
    // Called after the attribute was set or removed.
    const uint32_t bit = 1u << unsigned(id);
    inline_kinds_ = attribute(attribute_name) != nullptr ? inline_kinds_ | bit : inline_kinds_ & ~bit;
    // The listener itself belongs to the instancer and outlives this change.
    std::erase_if(inline_listeners_, [&](const auto& entry) { return entry.first == id; });
}

void Element::call_listeners(Event& event) {
    // An element that left the event's document hears no more of it: its listeners may have gone
    // with it (an application object that owns the element and listens to it).
    const auto left = [&] { return document_ != event.document_; };
    if (left())
        return;
    event.current_ = this;
    const bool target = event.phase_ == EventPhase::Target;
    const uint32_t kind = 1u << unsigned(event.id_);
    // Listeners added during the dispatch wait for the next event.
    const size_t count = listeners_.size();
    // Runs the matching listeners of one phase in the order they were added. False means that
    // nothing more may run on this element.
    auto run = [&](bool in_capture) {
        for (size_t i = 0; i < count && i < listeners_.size(); ++i) {
            // Copied, because a listener that adds another can make the vector move its storage
            // while this entry is in use.
            const ListenerEntry entry = listeners_[i];
            if (entry.listener == nullptr || entry.id != event.id_ || entry.in_capture != in_capture)
                continue;
            entry.listener->process_event(event);
            if (event.immediate_stopped_ || left())
                return false;
        }
        return true;
    };
    // At the target the capture listeners run before the bubble listeners, as in a browser, and the
    // two count as steps of their own: a stop in the first ends it.
    if (event.phase_ == EventPhase::Capture || target) {
        if ((capture_kinds_ & kind) != 0 && !run(true))
            return;
        if (event.phase_ == EventPhase::Capture || event.propagation_stopped_)
            return;
    }
    // The inline listener runs ahead of the bubble listeners, whichever was registered first.
    if ((inline_kinds_ & kind) != 0) {
        if (EventListener* listener = inline_listener(event.id_)) {
            listener->process_event(event);
            if (event.immediate_stopped_ || left())
                return;
        }
    }
    if ((bubble_kinds_ & kind) != 0)
        run(false);
}

bool Element::dispatch_event(EventId id, EventParameters parameters) {
    Event event(id, this, std::move(parameters));
    return dispatch(event);
}

// The event keeps only a pointer to the parameters, so they must live until the call returns.
bool Element::dispatch_shared(EventId id, const SharedMouseParameters& parameters) {
    Event event(id, this, &parameters);
    return dispatch(event);
}

bool Element::dispatch(Event& event) {
    // Comes first so that it ends last: kept elements, perhaps this one too, are deleted only
    // after the return value has been computed.
    const DispatchScope scope;
    // Remembered so that a listener which moves an element out of the document can be noticed,
    // both in call_listeners() and before the default action.
    event.document_ = document_;
    // The ancestors, nearest first; documents are rarely deeper than the buffer on the stack.
    size_t depth = 0;
    for (Element* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_)
        ++depth;
    Element* near_path[32];
    // Up to 32 ancestors fit on the stack; the 33rd makes the whole path go to the heap. The path
    // is fixed before a listener runs, so changes to the tree do not alter the route.
    std::vector<Element*> deep_path(depth > std::size(near_path) ? depth : 0);
    Element** const path = deep_path.empty() ? near_path : deep_path.data();
    size_t at = 0;
    for (Element* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_)
        path[at++] = ancestor;

    // Most elements on a path do not listen to the kind in the phase at hand.
    const uint32_t kind = 1u << unsigned(event.id_);
    event.phase_ = EventPhase::Capture;
    // Runs from the root down to the parent: for a depth of 3 it visits 2, 1 and 0. The test comes
    // before the decrement takes effect, so the unsigned index is not used after wrapping.
    for (size_t i = depth; i-- > 0 && !event.propagation_stopped_;) {
        if ((path[i]->capture_kinds_ & kind) != 0)
            path[i]->call_listeners(event);
    }
    if (!event.propagation_stopped_) {
        event.phase_ = EventPhase::Target;
        if (((capture_kinds_ | bubble_kinds_ | inline_kinds_) & kind) != 0)
            call_listeners(event);
    }
    event.phase_ = EventPhase::Bubble;
    for (size_t i = 0; i < depth && !event.propagation_stopped_; ++i) {
        if (((path[i]->bubble_kinds_ | path[i]->inline_kinds_) & kind) != 0)
            path[i]->call_listeners(event);
    }
    event.phase_ = EventPhase::None;
    event.current_ = nullptr;
    // The default action is skipped when a listener stopped the event, and also when the target
    // has left the document it was sent in.
    if (!event.propagation_stopped_ && document_ == event.document_)
        process_default_action(event);
    return !event.propagation_stopped_;
}

} // namespace uidoc
