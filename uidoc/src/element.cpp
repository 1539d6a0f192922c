// Element: the tree, attributes, local properties and the marks that tell Document::update what to
// redo. Every change marks the element for restyling; whether layout runs again is decided when the
// new computed style is compared with the old one.
#include "uidoc/element.hpp"

#include "dispatch_scope.hpp"
#include "layout.hpp"
#include "markup.hpp"
#include "paint.hpp"
#include "style_engine.hpp"
#include "text_util.hpp"
#include "texture_cache.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"

#include <algorithm>

namespace uidoc {

Element::Element(std::string tag) : tag_(std::move(tag)) {}

// The document's loose list holds plain pointers, so an element that is still listed takes itself
// out before its memory goes.
Element::~Element() {
    leave_loose_list();
}

// Gives 0 both when no image has been taken and when its texture was released while this element
// still held the image, so a stale handle is not passed on.
TextureHandle Element::image_handle() const {
    return image_ && !image_->released ? image_->handle : 0;
}

void Element::leave_loose_list() {
    // An index of zero or more means that document_ lists this element, so document_ must still be
    // set here. Callers that change or clear document_ call this first.
    if (loose_index_ < 0)
        return;
    std::vector<Element*>& loose = document_->loose_elements_;
    // Fills the gap with the last entry instead of shifting the rest. In a list of five with this
    // element at 1, the entry from 4 moves to 1 and learns its new index. If this element is
    // itself the last, both assignments change nothing, and for the swap to work its own index may
    // be reset only after them.
    loose[size_t(loose_index_)] = loose.back();
    loose.back()->loose_index_ = loose_index_;
    loose.pop_back();
    loose_index_ = -1;
}

Context* Element::context() const {
    return document_ ? &document_->owner_context() : nullptr;
}

void Element::set_owner(Document* document) {
    if (document != document_)
        cascaded_.fill(nullptr); // the declarations belonged to the old document's style sheet
    document_ = document;
    // Children are visited even when this element's document is unchanged; each one decides for
    // itself whether its cascaded pointers must go.
    for (const auto& child : children_)
        child->set_owner(document);
}

// A null `before` matches no child, so the search runs to the end of the list and the child goes
// last.
Element* Element::append_child(ElementPtr child) {
    return insert_before(std::move(child), nullptr);
}

// Takes ownership of the child, which must not be null, and returns a plain pointer to it. A
// `before` that is not a direct child of this element counts as null, so the child is appended.
Element* Element::insert_before(ElementPtr child, Element* before) {
    Element* adopted = child.get();
    // Comes before set_owner(), because the index refers to the list of the document the element
    // still points to.
    adopted->leave_loose_list();
    adopted->parent_ = this;
    adopted->set_owner(document_);
    const auto position = std::find_if(children_.begin(), children_.end(),
                                       [&](const ElementPtr& c) { return c.get() == before; });
    children_.insert(position, std::move(child));
    StyleEngine::mark_subtree(*adopted);
    // A new element starts out marked, so marking it stops at itself: the walk up to the document,
    // which tells the next update to look into this subtree, starts at the new parent.
    for (Element* e = this; e != nullptr && !e->descendant_style_dirty_; e = e->parent_)
        e->descendant_style_dirty_ = true;
    mark_layout_dirty();
    // Runs once the tree, the document pointers and the marks are in place, so an override sees
    // the finished insertion. Only the top of the inserted subtree is reported, not each element
    // in it.
    for (Element* ancestor = this; ancestor != nullptr; ancestor = ancestor->parent_)
        ancestor->on_descendant_added(*adopted);
    return adopted;
}

// Hands ownership to the caller. Null means that the element is not a direct child, and then
// nothing has changed.
ElementPtr Element::remove_child(Element* child) {
    const auto position = std::find_if(children_.begin(), children_.end(),
                                       [&](const ElementPtr& c) { return c.get() == child; });
    if (position == children_.end())
        return nullptr;
    ElementPtr removed = std::move(*position);
    children_.erase(position);
    // The context forgets the subtree while its parent and document pointers are still set; the
    // lines below clear them.
    if (Context* owner = context())
        owner->forget_subtree(*removed);
    removed->parent_ = nullptr;
    removed->detach();
    mark_layout_dirty();
    return removed;
}

// Cuts the whole subtree off from its document and drops what was derived there. Attributes and
// local properties stay, so the subtree can be inserted again. The parent pointer of the top
// element is left to the caller, and leaving the loose list comes first because it reads
// document_.
void Element::detach() {
    leave_loose_list();
    for (const auto& child : children_)
        child->detach();
    // The context releases the texture once no element holds it; the image is taken again if the
    // element comes back.
    image_.reset();
    paint_cache_.reset();
    text_layout_.reset();
    layout_dirty_ = true; // its lines are gone
    cascaded_.fill(nullptr);
    document_ = nullptr;
}

void Element::remove_all_children() {
    if (children_.empty())
        return;
    if (Context* owner = context()) {
        // Done while the children are still in the list and alive, since clear() may destroy them
        // at once.
        for (const auto& child : children_)
            owner->forget_subtree(*child);
    }
    // Children kept until a dispatch ends must not point into a document that may go before them.
    if (DispatchScope::active()) {
        for (const auto& child : children_) {
            child->parent_ = nullptr;
            child->detach();
        }
    }
    children_.clear();
    mark_layout_dirty();
}

void Element::on_attribute_changed(std::string_view) {}

void Element::on_descendant_added(Element&) {}

void Element::render_decorations(RenderInterface&, Vector2, float) {}

namespace {
// Maps the attributes that double as pseudo-classes to their flag; null stands for a plain
// attribute. The flags are static so that the returned pointer outlives the call.
PseudoClass* attribute_pseudo_class(std::string_view name) {
    static PseudoClass disabled = PseudoClass::Disabled, checked = PseudoClass::Checked,
                       selected = PseudoClass::Selected;
    if (name == "disabled")
        return &disabled;
    if (name == "checked")
        return &checked;
    if (name == "selected")
        return &selected;
    return nullptr;
}
} // namespace

// An equal value returns early and causes no restyle and no callback. Otherwise the new value is
// stored before anything reacts to it, because drop_inline_listener() looks the attribute up
// again.
void Element::set_attribute(std::string_view name, std::string_view value) {
    auto found =
        std::find_if(attributes_.begin(), attributes_.end(), [&](const auto& a) { return a.first == name; });
    if (found != attributes_.end() && found->second == value)
        return;
    if (found == attributes_.end())
        attributes_.emplace_back(std::string(name), std::string(value));
    else
        found->second = std::string(value);
    if (name == "id") {
        id_ = std::string(value);
    } else if (name == "class") {
        classes_.clear();
        for (std::string_view word : split_words(value))
            classes_.emplace_back(word);
    } else if (name == "style") {
        std::vector<Declaration> declarations;
        std::vector<std::string> errors;
        parse_inline_style(value, declarations, errors, tag_ + " style attribute");
        for (const std::string& error : errors) {
            if (Context* owner = context())
                owner->log(LogType::Warning, error);
        }
        // Inline declarations go into the same sorted list as those set from code, so the later of
        // the two wins for a property.
        for (Declaration& declaration : declarations)
            set_property(declaration.id, declaration.value);
    } else if (name == "src") {
        image_.reset(); // the new one is taken at the next layout
        mark_layout_dirty();
    }
    // Presence alone counts: disabled="false" turns the pseudo-class on just as disabled="true"
    // does. Only remove_attribute() turns it off here.
    if (const PseudoClass* pseudo = attribute_pseudo_class(name))
        set_pseudo_class(*pseudo, true);
    drop_inline_listener(name);
    StyleEngine::mark_subtree(*this);
    on_attribute_changed(name);
}

void Element::set_boolean_attribute(std::string_view name, bool value) {
    if (value)
        set_attribute(name, "");
    else
        remove_attribute(name);
}

void Element::suppress_display(bool suppressed) {
    if (suppressed == display_suppressed_)
        return;
    display_suppressed_ = suppressed;
    mark_style_dirty();
}

void Element::remove_attribute(std::string_view name) {
    auto found =
        std::find_if(attributes_.begin(), attributes_.end(), [&](const auto& a) { return a.first == name; });
    if (found == attributes_.end())
        return;
    // Erased before the steps below, so that drop_inline_listener() no longer finds the attribute
    // and clears the bit of its event kind.
    attributes_.erase(found);
    if (name == "id") {
        id_.clear();
    } else if (name == "class") {
        classes_.clear();
    } else if (name == "src") {
        image_.reset();
        mark_layout_dirty();
    }
    if (const PseudoClass* pseudo = attribute_pseudo_class(name))
        set_pseudo_class(*pseudo, false);
    drop_inline_listener(name);
    StyleEngine::mark_subtree(*this);
    on_attribute_changed(name);
}

// The pointer leads into the attribute list, so it holds only until an attribute is added or
// removed.
const std::string* Element::attribute(std::string_view name) const {
    auto found =
        std::find_if(attributes_.begin(), attributes_.end(), [&](const auto& a) { return a.first == name; });
    return found == attributes_.end() ? nullptr : &found->second;
}

bool Element::has_class(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

// Writes the class attribute instead of editing classes_, so that attribute, list and restyle
// marks stay in step. With classes a and b, adding c stores "a b c". The early return also
// guarantees that the name is present when it has to be erased.
void Element::set_class(std::string_view name, bool on) {
    if (has_class(name) == on)
        return;
    std::vector<std::string> updated = classes_;
    if (on)
        updated.emplace_back(name);
    else
        updated.erase(std::find(updated.begin(), updated.end(), name));
    std::string joined;
    for (const std::string& c : updated)
        joined += (joined.empty() ? "" : " ") + c;
    set_attribute("class", joined);
}

void Element::set_pseudo_class(PseudoClass pseudo, bool on) {
    // Each pseudo-class is a bit of the mask: with 0101 set, turning off 0100 leaves 0001, and
    // turning on 0010 gives 0111.
    const uint8_t updated =
        on ? uint8_t(pseudo_classes_ | uint8_t(pseudo)) : uint8_t(pseudo_classes_ & ~uint8_t(pseudo));
    if (updated == pseudo_classes_)
        return;
    pseudo_classes_ = updated;
    // Hover and press marks change on every crossing of the pointer: restyle only what a rule of the
    // sheet can tell apart. Until its first restyle an element is marked anyway.
    if (document_ == nullptr || (document_->style_sheet().ancestor_pseudo_classes() & uint8_t(pseudo)) != 0)
        StyleEngine::mark_subtree(*this);
    else if ((pseudo_sensitivity_ & uint8_t(pseudo)) != 0)
        mark_style_dirty();
}

// local_ is sorted by id and holds each id once, which the binary searches here, in
// remove_property() and in local_property() rely on. With ids 2, 5 and 9, setting 7 stops at 9 and
// inserts before it, while setting 5 replaces the value in place.
void Element::set_property(PropertyId id, const Property& value) {
    auto position = std::lower_bound(local_.begin(), local_.end(), id,
                                     [](const auto& entry, PropertyId key) { return entry.first < key; });
    if (position != local_.end() && position->first == id) {
        if (position->second == value)
            return;
        position->second = value;
    } else {
        local_.insert(position, {id, value});
    }
    mark_style_dirty();
}

bool Element::set_property(std::string_view name, std::string_view value) {
    std::vector<Declaration> declarations;
    std::string problem;
    // Expansion finishes before anything is applied, so a declaration that fails leaves the
    // element untouched. The problem text is dropped; the caller only learns that it failed.
    if (!expand_declaration(name, value, declarations, problem))
        return false;
    for (const Declaration& declaration : declarations)
        set_property(declaration.id, declaration.value);
    return true;
}

void Element::remove_property(PropertyId id) {
    auto position = std::lower_bound(local_.begin(), local_.end(), id,
                                     [](const auto& entry, PropertyId key) { return entry.first < key; });
    if (position == local_.end() || position->first != id)
        return;
    local_.erase(position);
    mark_style_dirty();
}

const Property* Element::local_property(PropertyId id) const {
    auto position = std::lower_bound(local_.begin(), local_.end(), id,
                                     [](const auto& entry, PropertyId key) { return entry.first < key; });
    return position != local_.end() && position->first == id ? &position->second : nullptr;
}

// On each element a local value beats the cascaded one. An inherited property is then sought on
// the parent and so on up to the root; any other ends the search at this element. When nothing is
// found, the initial value is returned.
Property Element::property(PropertyId id) const {
    for (const Element* e = this; e != nullptr; e = e->parent_) {
        if (const Property* local = e->local_property(id))
            return *local;
        const Property* value = e->cascaded_[size_t(id)];
        // local_marker is no value of the cascade but a shared object recognised by its address,
        // so it is passed over like a null.
        if (value != nullptr && value != &StyleEngine::local_marker)
            return *value;
        if (!property_info(id).inherited)
            break;
    }
    return StyleEngine::initial_value(id);
}

void Element::set_inner_markup(std::string_view markup) {
    // The old children go before the markup is read, so `markup` must not be a view of text that
    // one of them owns.
    remove_all_children();
    parse_fragment(*this, markup, tag_ + " inner markup");
}

std::string Element::text_content() const {
    if (is_text())
        return static_cast<const ElementText*>(this)->text();
    std::string text;
    // Texts are joined in document order with nothing between them: children "ab" and "c" give
    // "abc".
    for (const auto& child : children_)
        text += child->text_content();
    return text;
}

// An ancestor's scrolling moves this box, while the element's own scrolling moves only its content
// and is left out. With an offset of 10 inside a parent at 20 that is scrolled by 5, the result is
// 10 + 20 - 5 = 25.
float Element::absolute_left() const {
    float left = box_.offset.x;
    for (const Element* p = parent_; p != nullptr; p = p->parent_)
        left += p->box_.offset.x - p->scroll_.x;
    return left;
}

float Element::absolute_top() const {
    float top = box_.offset.y;
    for (const Element* p = parent_; p != nullptr; p = p->parent_)
        top += p->box_.offset.y - p->scroll_.y;
    return top;
}

float Element::client_width() const {
    // The vertical scrollbar takes its space from the width. A box 200 wide with borders of 1 and
    // a scrollbar of 12 leaves 186. Without a context the scrollbar counts as 0.
    const float scrollbar = box_.vertical_scrollbar && context() ? context()->scrollbar_width() : 0.0f;
    return std::max(0.0f, box_.width - box_.border[Left] - box_.border[Right] - scrollbar);
}

float Element::client_height() const {
    const float scrollbar = box_.horizontal_scrollbar && context() ? context()->scrollbar_width() : 0.0f;
    return std::max(0.0f, box_.height - box_.border[Top] - box_.border[Bottom] - scrollbar);
}

void Element::set_scroll_left(float value) {
    const float before = scroll_.x;
    // Content 500 wide in a view of 300 can scroll from 0 to 200. The inner max gives 0 when the
    // content is narrower than the view, which keeps the bounds of std::clamp in order.
    scroll_.x = std::clamp(value, 0.0f, std::max(0.0f, box_.scroll_width - client_width()));
    if (scroll_.x != before && document_ != nullptr)
        document_->invalidate_hit_index();
}

void Element::set_scroll_top(float value) {
    const float before = scroll_.y;
    scroll_.y = std::clamp(value, 0.0f, std::max(0.0f, box_.scroll_height - client_height()));
    // Hit testing depends on scroll offsets, but a request that clamps to the current offset
    // leaves the index valid.
    if (scroll_.y != before && document_ != nullptr)
        document_->invalidate_hit_index();
}

void Element::scroll_into_view() {
    // Works outwards from the nearest scroller. Positions are computed afresh at each step, so an
    // outer scroller sees where the inner ones have already moved the element.
    for (Element* scroller = parent_; scroller != nullptr; scroller = scroller->parent_) {
        const LayoutStyle& style = scroller->computed_.layout;
        if (style.overflow_x == Overflow::Visible && style.overflow_y == Overflow::Visible)
            continue;
        // This element's border box in the scroller's scrolled padding-box coordinates.
        const float left =
            absolute_left() - scroller->absolute_left() - scroller->box_.border[Left] + scroller->scroll_.x;
        const float top =
            absolute_top() - scroller->absolute_top() - scroller->box_.border[Top] + scroller->scroll_.y;
        // Scrolls by the least that brings the edge into view. At scroll 100 with a client height
        // of 300, an element 40 high at 380 ends at 420, past 400, so the new offset is 380 + 40 -
        // 300 = 120.
        if (top < scroller->scroll_.y)
            scroller->set_scroll_top(top);
        else if (top + box_.height > scroller->scroll_.y + scroller->client_height())
            scroller->set_scroll_top(top + box_.height - scroller->client_height());
        if (left < scroller->scroll_.x)
            scroller->set_scroll_left(left);
        else if (left + box_.width > scroller->scroll_.x + scroller->client_width())
            scroller->set_scroll_left(left + box_.width - scroller->client_width());
    }
}

void Element::mark_style_dirty() {
    style_dirty_ = true;
    // An element with this mark has marked ancestors, so the walk may stop at the first one it
    // meets. insert_before() restores that rule for subtrees that arrive already marked.
    for (Element* e = this; e != nullptr && !e->descendant_style_dirty_; e = e->parent_)
        e->descendant_style_dirty_ = true;
}

void Element::mark_layout_dirty() {
    // The whole path is walked every time: boxes that layout does not visit (text, inline boxes,
    // hidden subtrees) stay dirty, so a dirty element may sit below clean ancestors.
    Element* root = this;
    for (Element* e = this; e != nullptr; e = e->parent_) {
        e->layout_dirty_ = true;
        // A container's intrinsic widths follow from its content, so the stored ones are discarded
        // on the whole path and not just here.
        e->intrinsic_min_ = e->intrinsic_max_ = -1.0f;
        root = e;
    }
    // Every change of the tree comes here: the hit index may hold elements that left it. A subtree
    // outside the document's tree changes nothing the document shows.
    if (document_ != nullptr && root == document_) {
        document_->layout_dirty_ = true;
        document_->invalidate_hit_index();
    }
}

void ElementText::set_text(std::string text) {
    // The same text costs no new layout. A different one marks layout but not style.
    if (text == text_)
        return;
    text_ = std::move(text);
    mark_layout_dirty();
}

} // namespace uidoc
