// Document: the style sheet, element creation and the update that brings style, layout and paint
// caches up to date.
#include "uidoc/document.hpp"

#include "hit_index.hpp"
#include "layout.hpp"
#include "paint.hpp"
#include "style_engine.hpp"
#include "uidoc/context.hpp"
#include "uidoc/font_engine.hpp"

namespace uidoc {
// Keeps a document's rules, creates its elements and brings its state up to date in a fixed order:
// style, layout, then the scroll to the focus. Changes mostly leave marks: a new sheet or a
// changed context epoch marks the subtree, and update does the work later. Style comes first
// because its result can make the layout dirty. A new layout invalidates the hit index, which
// element_at_point rebuilds when needed.
Document::Document(Context& context)
    : Element("body"), context_(context), style_sheet_(StyleSheet::default_rules()),
      style_epoch_(context.style_epoch_), layout_epoch_(context.layout_epoch_),
      layout_generation_(LayoutEngine::new_generation()) {
    set_owner(this);
}

Document::~Document() {
    remove_all_children();
    // Loose elements belong to whoever holds their pointers, so they are detached here, not
    // deleted. The loop relies on detach taking the element off the list.
    while (!loose_elements_.empty())
        loose_elements_.back()->detach();
}

void Document::add_loose(Element& element) {
    element.loose_index_ = int32_t(loose_elements_.size());
    loose_elements_.push_back(&element);
}

void Document::add_style_sheet(std::string_view text, std::string_view source) {
    // The current sheet may be shared, so the first addition makes a private copy and later ones
    // extend that copy.
    if (!own_style_sheet_) {
        own_style_sheet_ = std::make_shared<StyleSheet>(*style_sheet_);
        replaced_style_sheet_ = std::exchange(style_sheet_, own_style_sheet_);
    }
    std::vector<std::string> errors;
    own_style_sheet_->parse(text, source, errors);
    for (const std::string& error : errors)
        context_.log(LogType::Warning, error);
    StyleEngine::mark_subtree(*this);
}

void Document::set_style_sheet(std::shared_ptr<const StyleSheet> sheet) {
    // The elements point into the old rules until they are restyled.
    replaced_style_sheet_ =
        std::exchange(style_sheet_, sheet ? std::move(sheet) : StyleSheet::default_rules());
    // Without this, the next add_style_sheet would extend the old private copy instead of copying
    // the new sheet.
    own_style_sheet_.reset();
    StyleEngine::mark_subtree(*this);
}

Element* Document::get_element_by_id(std::string_view id) {
    std::vector<Element*> pending{this};
    while (!pending.empty()) {
        Element* element = pending.back();
        pending.pop_back();
        if (element->id() == id)
            return element;
        // Pushing the children last to first makes the stack yield document order, so the first of
        // several equal ids wins.
        for (size_t i = element->child_count(); i-- > 0;)
            pending.push_back(element->child(i));
    }
    return nullptr;
}

ElementPtr Document::create_element(std::string_view tag) {
    ElementPtr element;
    if (ElementInstancer* instancer = context_.element_instancer(tag))
        element = instancer->instance_element(*this, tag);
    // Also covers an instancer that returned null.
    if (!element)
        element.reset(new Element(std::string(tag)));
    element->set_owner(this);
    add_loose(*element);
    return element;
}

std::unique_ptr<ElementText> Document::create_text_node(std::string_view text) {
    auto node = std::make_unique<ElementText>(sanitize_utf8(text));
    node->set_owner(this);
    add_loose(*node);
    return node;
}

void Document::update_style() {
    if (style_epoch_ != context_.style_epoch_) {
        style_epoch_ = context_.style_epoch_;
        StyleEngine::mark_subtree(*this);
    }
    if (layout_epoch_ != context_.layout_epoch_) {
        layout_epoch_ = context_.layout_epoch_;
        invalidate_layout();
    }
    // Only ever sets the flag, so a layout already requested by invalidate_layout is kept.
    if (StyleEngine::update(*this, context_.dp_ratio()))
        layout_dirty_ = true;
    replaced_style_sheet_.reset();
}

void Document::update() {
    update_style();
    if (layout_dirty_) {
        LayoutEngine(context_, layout_generation_).layout_document(*this);
        ++layout_count_;
        layout_dirty_ = false;
        invalidate_hit_index();
    }
    // Scrolling waits for the layout because it needs current boxes. The request is dropped if the
    // focus is in another document.
    if (scroll_to_focus_) {
        scroll_to_focus_ = false;
        Element* focus = context_.focus_element();
        if (focus != nullptr && focus->owner_document() == this)
            focus->scroll_into_view();
    }
}

void Document::invalidate_layout() {
    // A restyle sets only the dirty flag; this also takes a new generation for the next
    // LayoutEngine.
    layout_generation_ = LayoutEngine::new_generation();
    layout_dirty_ = true;
}

Element* Document::element_at_point(Vector2 point) {
    if (!hit_index_)
        hit_index_ = std::make_unique<HitIndex>();
    // Searches between two changes share one index.
    if (hit_index_->generation != hit_generation_) {
        hit_index_->build(*this);
        hit_index_->generation = hit_generation_;
    }
    return hit_index_->find(point);
}

void Document::render() {
    if (visible_)
        Painter(context_).paint_document(*this);
}

} // namespace uidoc
