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
namespace {
// Tags that are blocks without any style sheet saying so; form controls are inline blocks (so that
// their sizes apply) with their options stacked; the head's tags are never shown.
constexpr std::string_view default_rules = R"(
body, div, p, h1, h2, h3, h4, h5, h6, form, section, header, footer, nav, ul, ol, li, hr, pre, blockquote
    { display: block; }
head, title, style, link, script { display: none; }
input, select { display: inline-block; }
option { display: block; }
)";
} // namespace

Document::Document(Context& context)
    : Element("body"), context_(context), layout_generation_(LayoutEngine::new_generation()) {
    set_owner(this);
    std::vector<std::string> errors;
    style_sheet_.parse(default_rules, "default rules", errors);
}

Document::~Document() {
    remove_all_children();
    while (!loose_elements_.empty())
        loose_elements_.back()->detach();
}

void Document::add_loose(Element& element) {
    element.loose_index_ = int32_t(loose_elements_.size());
    loose_elements_.push_back(&element);
}

void Document::add_style_sheet(std::string_view text, std::string_view source) {
    std::vector<std::string> errors;
    style_sheet_.parse(text, source, errors);
    for (const std::string& error : errors)
        context_.log(LogType::Warning, error);
    StyleEngine::mark_subtree(*this);
}

Element* Document::get_element_by_id(std::string_view id) {
    std::vector<Element*> pending{this};
    while (!pending.empty()) {
        Element* element = pending.back();
        pending.pop_back();
        if (element->id() == id)
            return element;
        for (size_t i = element->child_count(); i-- > 0;)
            pending.push_back(element->child(i));
    }
    return nullptr;
}

ElementPtr Document::create_element(std::string_view tag) {
    ElementPtr element;
    if (ElementInstancer* instancer = context_.element_instancer(tag))
        element = instancer->instance_element(*this, tag);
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

void Document::update() {
    if (StyleEngine::update(*this, context_.dp_ratio()))
        layout_dirty_ = true;
    if (layout_dirty_) {
        LayoutEngine(context_, layout_generation_).layout_document(*this);
        ++layout_count_;
        layout_dirty_ = false;
        invalidate_hit_index();
    }
}

void Document::invalidate_layout() {
    layout_generation_ = LayoutEngine::new_generation();
    layout_dirty_ = true;
}

Element* Document::element_at_point(Vector2 point) {
    if (!hit_index_)
        hit_index_ = std::make_unique<HitIndex>();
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
