// Input: the hover and active chains, mouse buttons and the wheel, focus, Tab and directional
// navigation, and the default actions of keys (Tab moves the focus, Enter clicks, arrows follow the
// nav properties).
#include "data_views.hpp"
#include "dispatch_scope.hpp"
#include "event_parameters.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"
#include "uidoc/element.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace uidoc {

namespace {

bool contains(const std::vector<Element*>& chain, const Element* element) {
    return std::find(chain.begin(), chain.end(), element) != chain.end();
}

bool is_inside(const Element* element, const Element& root) {
    for (; element != nullptr; element = element->parent()) {
        if (element == &root)
            return true;
    }
    return false;
}

bool displayed(const Element& element) {
    return element.computed().layout.display != Display::None;
}

// Whether the element may hold the focus at all; Tab stops ask for tab-index auto as well.
bool can_focus(const Element& element) {
    if (element.is_text() || !displayed(element) || !element.computed().paint.visible)
        return false;
    const Property focus = element.property(PropertyId::Focus);
    return !(focus.unit == Unit::Keyword && focus.keyword == keyword_index(PropertyId::Focus, "none"));
}

// Whether the element, and with "none" for its focus property also its subtree, can be a Tab stop.
enum class TabStop { Yes, No, NotInSubtree };

TabStop tab_stop(const Element& element) {
    if (element.is_text() || !displayed(element) || !element.computed().paint.visible)
        return TabStop::NotInSubtree;
    if (!can_focus(element))
        return TabStop::NotInSubtree;
    return element.is_tab_stop() ? TabStop::Yes : TabStop::No;
}

// The subtree's first Tab stop in document order, or its last one backward: backward, a stop's
// descendants come before it, as a browser walks Shift+Tab.
Element* search_subtree(Element& element, bool forward) {
    const TabStop stop = tab_stop(element);
    if (stop == TabStop::NotInSubtree)
        return nullptr;
    if (forward && stop == TabStop::Yes)
        return &element;
    const size_t count = element.child_count();
    for (size_t i = 0; i < count; ++i) {
        if (Element* found = search_subtree(*element.child(forward ? i : count - 1 - i), forward))
            return found;
    }
    return stop == TabStop::Yes ? &element : nullptr;
}

} // namespace

Element* Element::next_tab_stop(bool forward) {
    if (forward) {
        for (size_t i = 0; i < child_count(); ++i) {
            if (Element* found = search_subtree(*child(i), true))
                return found;
        }
    }
    Element* root = this;
    while (root->parent() != nullptr)
        root = root->parent();
    for (Element* child = this; child != root; child = child->parent()) {
        Element* parent = child->parent();
        const size_t count = parent->child_count();
        bool passed = false;
        for (size_t n = 0; n < count; ++n) {
            Element* sibling = parent->child(forward ? n : count - 1 - n);
            if (passed) {
                if (Element* found = search_subtree(*sibling, forward))
                    return found;
            } else {
                passed = sibling == child;
            }
        }
        // Backward, an enclosing stop comes right before the first of its descendants.
        if (!forward && tab_stop(*parent) == TabStop::Yes)
            return parent;
    }
    return search_subtree(*root, forward);
}

namespace {

struct Rect {
    float left, top, right, bottom;
};

Rect border_rect(const Element& element) {
    const float left = element.absolute_left(), top = element.absolute_top();
    return {left, top, left + element.box().width, top + element.box().height};
}

enum class NavDirection { Up, Right, Down, Left };

// Spatial search: the nearest Tab stop of the document that lies wholly beyond the element in the
// direction, by the distance along the direction plus twice the offset across it. "horizontal" and
// "vertical" keep to elements that share a row (overlap vertically) or a column (overlap
// horizontally) with the element.
Element* spatial_search(Element& from, NavDirection direction, bool same_row, bool same_column) {
    const Rect origin = border_rect(from);
    Element* best = nullptr;
    std::pair<float, float> best_score{std::numeric_limits<float>::infinity(), 0.0f};
    std::vector<Element*> stack{from.owner_document() ? static_cast<Element*>(from.owner_document()) : &from};
    while (!stack.empty()) {
        Element* element = stack.back();
        stack.pop_back();
        const TabStop stop = tab_stop(*element);
        if (stop == TabStop::NotInSubtree)
            continue;
        for (size_t i = 0; i < element->child_count(); ++i)
            stack.push_back(element->child(i));
        if (stop != TabStop::Yes || element == &from)
            continue;
        const Rect r = border_rect(*element);
        if (same_row && (r.bottom <= origin.top || r.top >= origin.bottom))
            continue;
        if (same_column && (r.right <= origin.left || r.left >= origin.right))
            continue;
        // The gap between the two boxes in the direction (negative when the candidate is not beyond)
        // and the gap across it (0 where their spans overlap), so that a wide box just beyond is
        // nearer than one further on whose centre lines up; equal ones go by the offset of the
        // centres across.
        const float gaps[] = {origin.top - r.bottom, r.left - origin.right, r.top - origin.bottom,
                              origin.left - r.right};
        const float along = gaps[int(direction)];
        const bool vertical = direction == NavDirection::Up || direction == NavDirection::Down;
        const float across_gap = vertical ? std::max({0.0f, r.left - origin.right, origin.left - r.right})
                                          : std::max({0.0f, r.top - origin.bottom, origin.top - r.bottom});
        const float centre_offset = vertical ? (r.left + r.right) / 2 - (origin.left + origin.right) / 2
                                             : (r.top + r.bottom) / 2 - (origin.top + origin.bottom) / 2;
        if (along < 0.0f)
            continue;
        const std::pair<float, float> score{along + 2.0f * across_gap, std::fabs(centre_offset)};
        if (score < best_score)
            best_score = score, best = element;
    }
    return best;
}

// The arrow keys run Left, Up, Right, Down; the directions Up, Right, Down, Left.
static_assert(int(KeyIdentifier::Up) == int(KeyIdentifier::Left) + 1 &&
              int(KeyIdentifier::Right) == int(KeyIdentifier::Left) + 2 &&
              int(KeyIdentifier::Down) == int(KeyIdentifier::Left) + 3);
NavDirection nav_direction(KeyIdentifier arrow) {
    return NavDirection((int(arrow) - int(KeyIdentifier::Up) + 4) % 4);
}

Element* navigation_target(Element& from, NavDirection direction) {
    static constexpr PropertyId properties[] = {PropertyId::NavUp, PropertyId::NavRight, PropertyId::NavDown,
                                                PropertyId::NavLeft};
    const Property nav = from.property(properties[int(direction)]);
    if (nav.unit == Unit::String) {
        // Style sheets store the id without its "#"; code sets the selector as written.
        const std::string_view id =
            nav.text.starts_with('#') ? std::string_view(nav.text).substr(1) : nav.text;
        return from.owner_document() ? from.owner_document()->get_element_by_id(id) : nullptr;
    }
    if (nav.unit != Unit::Keyword)
        return nullptr;
    const PropertyId id = properties[int(direction)];
    if (nav.keyword == keyword_index(id, "auto"))
        return spatial_search(from, direction, false, false);
    if (nav.keyword == keyword_index(id, "horizontal"))
        return spatial_search(from, direction, true, false);
    if (nav.keyword == keyword_index(id, "vertical"))
        return spatial_search(from, direction, false, true);
    return nullptr;
}

EventParameters key_parameters(KeyIdentifier key, int modifiers) {
    EventParameters parameters;
    write_modifier_parameters(parameters, modifiers);
    parameters.emplace_back("key_identifier", int(key));
    return parameters;
}

// The element a left press on `target` drags: the nearest with a drag mode, unless "block" comes first.
Element* drag_element(Element& target) {
    static const int none = keyword_index(PropertyId::Drag, "none"),
                     block = keyword_index(PropertyId::Drag, "block");
    for (Element* element = &target; element != nullptr; element = element->parent()) {
        const Property drag = element->property(PropertyId::Drag);
        if (drag.unit != Unit::Keyword || drag.keyword == none)
            continue;
        return drag.keyword == block ? nullptr : element;
    }
    return nullptr;
}

// Visits every element; `origin` is the parent's border-box corner, scrolled, in context pixels.
Element* hit_test_full(Element& element, Vector2 point, Vector2 origin) {
    if (element.is_text() || !displayed(element))
        return nullptr;
    const Box& box = element.box();
    const float left = origin.x + box.offset.x, top = origin.y + box.offset.y;
    const bool inside =
        point.x >= left && point.x < left + box.width && point.y >= top && point.y < top + box.height;
    const LayoutStyle& layout = element.computed().layout;
    const bool clips = layout.overflow_x != Overflow::Visible || layout.overflow_y != Overflow::Visible;
    if (!clips || inside) {
        const Vector2 inner{left - element.scroll_left(), top - element.scroll_top()};
        for (size_t i = element.child_count(); i-- > 0;) {
            if (Element* hit = hit_test_full(*element.child(i), point, inner))
                return hit;
        }
    }
    return inside && element.computed().paint.visible ? &element : nullptr;
}

// Whether the element scrolls along the axis: it says so and its content overflows it.
bool scrolls(const Element& element, bool vertical) {
    const Overflow overflow =
        vertical ? element.computed().layout.overflow_y : element.computed().layout.overflow_x;
    return (overflow == Overflow::Auto || overflow == Overflow::Scroll) &&
           (vertical ? element.box().scroll_height > element.client_height() + 0.5f
                     : element.box().scroll_width > element.client_width() + 0.5f);
}

} // namespace

bool Element::is_tab_stop() const {
    const Property tab_index = property(PropertyId::TabIndex);
    return tab_index.unit == Unit::Keyword &&
           tab_index.keyword == keyword_index(PropertyId::TabIndex, "auto") && can_focus(*this);
}

bool Element::focus(bool visible) {
    Context* owner = context();
    if (owner == nullptr || !document_->is_visible() || !can_focus(*this))
        return false;
    owner->change_focus(this, true, visible);
    return true;
}

void Element::blur() {
    Context* owner = context();
    if (owner == nullptr || owner->focus_ == nullptr || !is_inside(owner->focus_, *this))
        return;
    Element* old = owner->focus_;
    old->set_pseudo_class(PseudoClass::Focus, false);
    old->set_pseudo_class(PseudoClass::FocusVisible, false);
    owner->focus_ = parent_;
    if (parent_ != nullptr)
        parent_->set_pseudo_class(PseudoClass::Focus, true);
    old->dispatch_event(EventId::Blur);
}

void Document::show() {
    if (placeholder_)
        return;
    visible_ = true;
    update_style(); // the focus rules read computed values
    Element* target = attribute("autofocus") ? this : nullptr;
    for (Element* stop = search_subtree(*this, true); target == nullptr && stop != nullptr;) {
        if (stop->attribute("autofocus") != nullptr)
            target = stop;
        Element* next = stop->next_tab_stop(true);
        if (next == search_subtree(*this, true))
            break; // wrapped around
        stop = next;
    }
    (target != nullptr ? target : this)->focus();
}

void Element::click() {
    dispatch_event(EventId::Click);
}

void Context::change_focus(Element* element, bool with_events, bool visible) {
    // The mark comes with a move by keyboard and stays until the focus leaves.
    if (element != nullptr && (visible || element != focus_))
        element->set_pseudo_class(PseudoClass::FocusVisible, visible);
    if (element == focus_)
        return;
    Element* old = focus_;
    if (old != nullptr) {
        old->set_pseudo_class(PseudoClass::Focus, false);
        old->set_pseudo_class(PseudoClass::FocusVisible, false);
    }
    focus_ = element;
    if (element != nullptr) {
        element->set_pseudo_class(PseudoClass::Focus, true);
        // Boxes not yet laid out give no place to scroll to: the document's next update scrolls.
        if (element->document_->layout_dirty_)
            element->document_->scroll_to_focus_ = true;
        else
            element->scroll_into_view();
    }
    if (!with_events)
        return;
    if (old != nullptr)
        old->dispatch_event(EventId::Blur);
    // A blur listener may have moved the focus on.
    if (element != nullptr && focus_ == element)
        element->dispatch_event(EventId::Focus);
}

void Context::forget_subtree(const Element& root) {
    const Document* document = root.owner_document();
    if (document == nullptr)
        return;
    if (document->data_bound_)
        data_models_->forget_subtree(root);
    // A hidden document holds no hover, press, drag or focus (hiding forgot them), so a change of
    // its tree touches nothing the context keeps for the shown ones.
    if (document->is_visible())
        forget_interaction(root, root.parent());
}

void Context::forget_interaction(const Element& root, Element* focus_heir) {
    const auto forget = [&](std::vector<Element*>& chain, PseudoClass mark) {
        std::erase_if(chain, [&](Element* element) {
            if (!is_inside(element, root))
                return false;
            element->set_pseudo_class(mark, false);
            return true;
        });
    };
    forget(hover_chain_, PseudoClass::Hover);
    forget(active_chain_, PseudoClass::Active);
    if (drag_ != nullptr && is_inside(drag_, root))
        drag_ = nullptr, dragging_ = false;
    for (size_t i = pending_hover_head_; i < pending_hover_events_.size(); ++i) {
        if (is_inside(pending_hover_events_[i].element, root))
            pending_hover_events_[i].element = nullptr;
    }
    if (focus_ != nullptr && is_inside(focus_, root)) {
        // The focus passes on quietly: the element is gone or out of sight.
        focus_->set_pseudo_class(PseudoClass::Focus, false);
        focus_->set_pseudo_class(PseudoClass::FocusVisible, false);
        focus_ = focus_heir;
        if (focus_ != nullptr)
            focus_->set_pseudo_class(PseudoClass::Focus, true);
    }
}

void Document::hide() {
    if (!visible_)
        return;
    visible_ = false;
    context_.forget_interaction(*this, nullptr);
}

Document* Context::front_document() const {
    for (auto document = documents_.rbegin(); document != documents_.rend(); ++document) {
        if ((*document)->is_visible())
            return document->get();
    }
    return nullptr;
}

Element* Context::element_at_point_by_full_walk(Vector2 point) const {
    for (auto document = documents_.rbegin(); document != documents_.rend(); ++document) {
        if (!(*document)->is_visible())
            continue;
        if (Element* hit = hit_test_full(**document, point, {}))
            return hit;
    }
    return nullptr;
}

Element* Context::element_at_point(Vector2 point) const {
    for (auto document = documents_.rbegin(); document != documents_.rend(); ++document) {
        if (!(*document)->is_visible())
            continue;
        if (Element* hit = (*document)->element_at_point(point))
            return hit;
    }
    return nullptr;
}

EventParameters Context::mouse_parameters(int button, int modifiers) const {
    EventParameters parameters;
    write_mouse_parameters(parameters, mouse_position_.x, mouse_position_.y, button, modifiers);
    return parameters;
}

void Context::update_hover() {
    Element* const hit = mouse_inside_ ? element_at_point(mouse_position_) : nullptr;
    // Most moves stay over the same element: then the chain still is its line of ancestors.
    size_t same = 0;
    Element* walked = hit;
    for (; walked != nullptr && same < hover_chain_.size() && hover_chain_[same] == walked;
         walked = walked->parent())
        ++same;
    if (walked == nullptr && same == hover_chain_.size())
        return;
    std::vector<Element*> chain = std::move(spare_chain_);
    chain.clear();
    for (Element* element = hit; element != nullptr; element = element->parent())
        chain.push_back(element);
    std::vector<Element*> old = std::exchange(hover_chain_, std::move(chain));
    const std::vector<Element*>& now = hover_chain_;
    // Both chains run up to a root, so what they share is their common end: the elements before it
    // leave or enter. Each that leaves gets its own mouseout, deepest first; each that enters its own
    // mouseover, outermost first. Both bubble.
    size_t shared = 0;
    while (shared < old.size() && shared < now.size() &&
           old[old.size() - 1 - shared] == now[now.size() - 1 - shared])
        ++shared;
    const size_t leaving = old.size() - shared, entering = now.size() - shared;
    for (size_t i = 0; i < leaving; ++i)
        old[i]->set_pseudo_class(PseudoClass::Hover, false);
    for (size_t i = 0; i < entering; ++i)
        now[i]->set_pseudo_class(PseudoClass::Hover, true);
    spare_chain_ = std::move(old);
    // The outermost call reuses the storage of the last. A call made by a listener has its own, and
    // the events still queued by the call around it keep reporting that call's pointer.
    SharedMouseParameters nested;
    SharedMouseParameters& parameters = DispatchScope::active() ? nested : hover_parameters_;
    parameters.mouse_x = mouse_position_.x, parameters.mouse_y = mouse_position_.y;
    parameters.modifiers = mouse_modifiers_;
    parameters.written = false;
    for (size_t i = 0; i < leaving; ++i)
        pending_hover_events_.push_back({EventId::MouseOut, spare_chain_[i], &parameters});
    for (size_t i = entering; i-- > 0;)
        pending_hover_events_.push_back({EventId::MouseOver, now[i], &parameters});
    // A listener may remove elements of the queue, which forget_subtree then clears, or move the
    // pointer again, and that call goes on where this one stands; the last to finish empties it.
    while (pending_hover_head_ < pending_hover_events_.size()) {
        const PendingHoverEvent event = pending_hover_events_[pending_hover_head_++];
        if (event.element != nullptr)
            event.element->dispatch_shared(event.id, *event.parameters);
    }
    pending_hover_events_.clear();
    pending_hover_head_ = 0;
}

bool Context::process_mouse_move(int x, int y, int modifiers) {
    // Platforms report motion without a change of position (pointer warps, a press on some
    // devices); such a report must not turn a pressed click into a drag.
    const bool moved = !mouse_inside_ || mouse_position_.x != float(x) || mouse_position_.y != float(y);
    mouse_position_ = {float(x), float(y)};
    mouse_inside_ = true;
    mouse_modifiers_ = modifiers;
    update_hover();
    if (drag_ != nullptr && (moved || dragging_)) {
        const DispatchScope scope;
        if (!dragging_) {
            dragging_ = true;
            drag_->dispatch_event(EventId::DragStart, mouse_parameters(0, modifiers));
        }
        if (drag_ != nullptr)
            drag_->dispatch_event(EventId::Drag, mouse_parameters(0, modifiers));
        return false;
    }
    return hover_element() == nullptr || hover_element()->parent() == nullptr;
}

void Context::process_mouse_leave() {
    mouse_inside_ = false;
    update_hover();
}

bool Context::process_mouse_button_down(int button, int modifiers) {
    mouse_modifiers_ = modifiers;
    update_hover();
    Element* target = hover_element();
    if (target == nullptr)
        return true;
    const bool free = target->parent() == nullptr;
    if (button == 0) {
        drag_ = drag_element(*target);
        dragging_ = false;
        for (Element* element : active_chain_)
            element->set_pseudo_class(PseudoClass::Active, false);
        active_chain_ = hover_chain_;
        for (Element* element : active_chain_)
            element->set_pseudo_class(PseudoClass::Active, true);
    }
    const DispatchScope scope;
    const bool propagated = target->dispatch_event(EventId::MouseDown, mouse_parameters(button, modifiers));
    // Focus goes to the nearest element that can take it, unless a listener stopped the press.
    if (propagated && button == 0 && contains(hover_chain_, target)) {
        for (Element* element = target; element != nullptr; element = element->parent()) {
            if (can_focus(*element)) {
                element->focus();
                break;
            }
        }
    }
    return free;
}

bool Context::process_mouse_button_up(int button, int modifiers) {
    mouse_modifiers_ = modifiers;
    update_hover();
    std::vector<Element*> pressed;
    bool dragged = false;
    const DispatchScope scope;
    if (button == 0) {
        pressed = std::exchange(active_chain_, {});
        for (Element* element : pressed)
            element->set_pseudo_class(PseudoClass::Active, false);
        Element* released = std::exchange(drag_, nullptr);
        dragged = std::exchange(dragging_, false);
        if (dragged)
            released->dispatch_event(EventId::DragEnd, mouse_parameters(0, modifiers));
    }
    Element* target = hover_element();
    if (target == nullptr)
        return !dragged;
    const bool free = target->parent() == nullptr && !dragged;
    target->dispatch_event(EventId::MouseUp, mouse_parameters(button, modifiers));
    // The click goes to the deepest element that both the press and the release were over.
    if (button == 0 && !dragged) {
        for (Element* element : hover_chain_) {
            if (contains(pressed, element)) {
                element->dispatch_event(EventId::Click, mouse_parameters(button, modifiers));
                break;
            }
        }
    }
    return free;
}

bool Context::process_mouse_wheel(Vector2 delta, int) {
    bool scrolled = false;
    for (const bool vertical : {true, false}) {
        const float amount = vertical ? delta.y : delta.x;
        if (amount == 0.0f)
            continue;
        for (Element* element : hover_chain_) {
            if (!scrolls(*element, vertical))
                continue;
            const float line = element->computed().layout.font_size * 1.2f;
            const float before = vertical ? element->scroll_top() : element->scroll_left();
            const float wanted = before + amount * 3.0f * line;
            vertical ? element->set_scroll_top(wanted) : element->set_scroll_left(wanted);
            if ((vertical ? element->scroll_top() : element->scroll_left()) != before) {
                scrolled = true;
                break;
            }
        }
    }
    if (scrolled)
        update_hover();
    return !scrolled;
}

bool Context::process_key_down(KeyIdentifier key, int modifiers) {
    Element* target = focus_ != nullptr ? focus_ : front_document();
    if (target == nullptr)
        return true;
    const DispatchScope scope;
    const bool propagated = target->dispatch_event(EventId::KeyDown, key_parameters(key, modifiers));
    bool used = false;
    if (propagated && focus_ != nullptr) {
        Element& from = *focus_;
        switch (key) {
        case KeyIdentifier::Tab:
            if (Element* next = from.next_tab_stop((modifiers & ModifierShift) == 0))
                used = next->focus(true);
            break;
        case KeyIdentifier::Return:
        case KeyIdentifier::NumpadEnter:
            from.click();
            used = true;
            break;
        case KeyIdentifier::Up:
        case KeyIdentifier::Right:
        case KeyIdentifier::Down:
        case KeyIdentifier::Left: {
            if (Element* next = navigation_target(from, nav_direction(key)))
                used = next->focus(true);
            break;
        }
        default:
            break;
        }
    } else if (propagated && focus_ == nullptr && key == KeyIdentifier::Tab) {
        if (Element* next = search_subtree(*target, (modifiers & ModifierShift) == 0))
            used = next->focus(true);
    }
    return propagated && !used;
}

bool Context::process_key_up(KeyIdentifier key, int modifiers) {
    Element* target = focus_ != nullptr ? focus_ : front_document();
    if (target == nullptr)
        return true;
    return target->dispatch_event(EventId::KeyUp, key_parameters(key, modifiers));
}

bool Context::process_text_input(std::string_view text) {
    Element* target = focus_ != nullptr ? focus_ : front_document();
    if (target == nullptr)
        return true;
    return target->dispatch_event(EventId::TextInput, {{"text", text}});
}

} // namespace uidoc
