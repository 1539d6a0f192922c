// A document: the body element of a loaded or created document, with its style sheet.
#pragma once

#include "uidoc/element.hpp"
#include "uidoc/style_sheet.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace uidoc {

class HitIndex;

class Document final : public Element {
public:
    explicit Document(Context& context);
    ~Document() override;

    Context& owner_context() const { return context_; }
    const std::string& title() const { return title_; }
    void set_title(std::string title) { title_ = std::move(title); }
    const std::string& source_url() const { return source_url_; }

    // The document's rules: the engine's default rules, then the linked and inline sheets in order.
    const StyleSheet& style_sheet() const { return *style_sheet_; }
    // Adds rules and restyles the document. A shared sheet is copied first: the others keep theirs.
    void add_style_sheet(std::string_view text, std::string_view source);
    // Gives the document a sheet parsed once for many (StyleSheet::create_shared; null stands for the
    // default rules alone) in place of its rules, and restyles it.
    void set_style_sheet(std::shared_ptr<const StyleSheet> sheet);

    Element* get_element_by_id(std::string_view id);
    // Makes an element through the context's instancer for the tag (a plain Element without one).
    // Until it joins a tree it belongs to this document; if the document is unloaded first, the
    // element (and what was added under it) leaves it and lives on without a document or context.
    ElementPtr create_element(std::string_view tag);
    std::unique_ptr<ElementText> create_text_node(std::string_view text);

    // Shows the document and gives the focus to the element marked "autofocus" (the document itself
    // or the first such Tab stop in document order), or else to the document. It brings the style up
    // to date for that, but leaves layout, and with it every texture load, to the next
    // Context::update; the focused element is scrolled into view after that layout.
    void show();
    // Hides the document and forgets its part of the context's interaction state: the focus, hover,
    // press and drag inside it (quietly, without events); keys then go to the shown documents.
    void hide();
    bool is_visible() const { return visible_; }

    // Brings style and layout up to date: restyles what changed, lays out again the boxes a change
    // touched layout in (and their ancestors), and leaves paint-only changes to the paint caches.
    void update();
    // Forces a full layout at the next update, with every cached box discarded (the context size,
    // the scrollbar width or the fonts changed).
    void invalidate_layout();
    // Draws the document through the context's render interface; call after update.
    void render();

    // Counters for tests and benchmarks: how many layout passes, boxes laid out (rather than kept
    // from an earlier pass) and restyled elements so far.
    uint64_t layout_count() const { return layout_count_; }
    uint64_t box_layout_count() const { return box_layout_count_; }
    uint64_t restyle_count() const { return restyle_count_; }

private:
    friend class Element;
    friend class StyleEngine;
    friend class LayoutEngine;
    friend class Context;
    friend class DataModels;

    // Restyles what changed (without layout).
    void update_style();
    // The deepest element under the point, from the hit index (rebuilt when stale).
    Element* element_at_point(Vector2 point);
    // Something the pointer search depends on changed: boxes, scroll offsets, the tree, visibility.
    void invalidate_hit_index() { ++hit_generation_; }

    Context& context_;
    std::string title_;
    std::string source_url_;
    std::shared_ptr<const StyleSheet> style_sheet_;
    std::shared_ptr<StyleSheet> own_style_sheet_;            // the same when the document may change it
    std::shared_ptr<const StyleSheet> replaced_style_sheet_; // kept until the restyle that leaves it
    bool visible_ = false;
    bool placeholder_ = false;
    bool scroll_to_focus_ = false;    // the focus came before the layout it must be scrolled by
    uint64_t texture_generation_ = 0; // the context's releases of images that this document has seen
    uint64_t style_epoch_ = 0, layout_epoch_ = 0; // the context's changes it has caught up with
    bool layout_dirty_ = true;
    // Boxes laid out in another generation are not reused; a new one starts with every full layout.
    uint64_t layout_generation_;
    uint64_t layout_count_ = 0;
    uint64_t box_layout_count_ = 0;
    uint64_t restyle_count_ = 0;
    std::unique_ptr<HitIndex> hit_index_;
    uint64_t hit_generation_ = 1;
    // Elements made by this document and in no tree (each knows its place in the list).
    std::vector<Element*> loose_elements_;
    bool data_bound_ = false; // some element has data views
    void add_loose(Element& element);
};

} // namespace uidoc
