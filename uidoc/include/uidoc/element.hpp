// Elements of a document tree.
//
// An Element owns its children, through ElementPtr: an element deleted while an event is being
// dispatched on the thread is kept until the dispatch ends, so that listeners may remove and drop
// any element, their own included. Its style is the cascade of the document's style sheet, its own
// local properties (the "style" attribute and set_property) and inheritance; Document::update turns
// them into computed values and boxes. All calls come from the thread that drives the context.
#pragma once

#include "uidoc/computed_style.hpp"
#include "uidoc/event.hpp"
#include "uidoc/render_interface.hpp"
#include "uidoc/style_sheet.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uidoc {

class Context;
class Document;
class Element;
struct PaintCache;
struct SharedTexture;
struct TextLayout;

// Deletes an element, or during an event dispatch keeps it until the dispatch is over.
struct ElementDeleter {
    ElementDeleter() = default;
    template <typename Derived>
    ElementDeleter(std::default_delete<Derived>) {}
    void operator()(Element* element) const;
};
using ElementPtr = std::unique_ptr<Element, ElementDeleter>;

// Layout results, in floating-point pixels.
struct Box {
    Vector2 offset;     // border box, relative to the parent's border box (before scrolling)
    float width = 0.0f; // border box
    float height = 0.0f;
    std::array<float, 4> margin{}, border{}, padding{};
    float scroll_width = 0.0f; // the scrollable extent: padding box and overflowing content
    float scroll_height = 0.0f;
    float baseline = -1.0f; // first baseline from the border-box top, -1 without one
    bool vertical_scrollbar = false, horizontal_scrollbar = false;
};

// Aligned to cache lines, so that the members read on every pointer move share one line.
class alignas(64) Element {
public:
    explicit Element(std::string tag);
    virtual ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const std::string& tag() const { return tag_; }
    Document* owner_document() const { return document_; }
    Context* context() const;
    virtual bool is_text() const { return false; }
    // An element whose class makes its own children when it is created (a text field's shown
    // text): a copy of it gets those from its own creation, not copies of the original's.
    virtual bool makes_own_children() const { return false; }

    // Tree. append_child and insert_before return the adopted child.
    Element* parent() const { return parent_; }
    size_t child_count() const { return children_.size(); }
    Element* child(size_t index) const { return children_[index].get(); }
    Element* append_child(ElementPtr child);
    Element* insert_before(ElementPtr child, Element* before);
    // The removed element leaves its document (it may join another); null when it is no child.
    ElementPtr remove_child(Element* child);
    void remove_all_children();

    // Attributes. "id", "class" and "style" also set the id, the class list and local properties;
    // "disabled", "checked" and "selected" switch the pseudo-class of the same name: present with any
    // text, as in markup.
    void set_attribute(std::string_view name, std::string_view value);
    // A boolean attribute: true sets it (with an empty value), false removes it.
    void set_boolean_attribute(std::string_view name, bool value);
    void remove_attribute(std::string_view name);
    const std::string* attribute(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }
    const std::string& id() const { return id_; }
    void set_id(std::string_view id) { set_attribute("id", id); }
    bool has_class(std::string_view name) const;
    void set_class(std::string_view name, bool on);
    const std::vector<std::string>& classes() const { return classes_; }

    void set_pseudo_class(PseudoClass pseudo, bool on);
    bool has_pseudo_class(PseudoClass pseudo) const { return (pseudo_classes_ & uint8_t(pseudo)) != 0; }
    uint8_t pseudo_classes() const { return pseudo_classes_; }

    // Local properties override every style-sheet rule.
    void set_property(PropertyId id, const Property& value);
    // Parses a declaration (longhand or shorthand); false when the name or value is rejected.
    bool set_property(std::string_view name, std::string_view value);
    void remove_property(PropertyId id);
    const Property* local_property(PropertyId id) const;
    const std::vector<std::pair<PropertyId, Property>>& local_properties() const { return local_; }
    // The value the cascade gives the property: local, style sheet, inherited or initial. Valid after
    // the document's update.
    Property property(PropertyId id) const;
    const ComputedStyle& computed() const { return computed_; }

    // Replaces the children by the parsed markup (text, elements, <br/>, entities).
    void set_inner_markup(std::string_view markup);
    std::string text_content() const;

    // Geometry, valid after the document's update.
    const Box& box() const { return box_; }
    float absolute_left() const;
    float absolute_top() const;
    float client_width() const;  // padding box less a vertical scrollbar
    float client_height() const; // padding box less a horizontal scrollbar
    float scroll_left() const { return scroll_.x; }
    float scroll_top() const { return scroll_.y; }
    void set_scroll_left(float value);
    void set_scroll_top(float value);
    // Scrolls every scrolling ancestor so that this element's border box is in view.
    void scroll_into_view();

    // Events. Listeners are not owned: remove them before they die or keep them alive as long as
    // the element. Adding the same listener twice for the same kind and phase adds it once.
    void add_event_listener(EventId id, EventListener* listener, bool in_capture = false);
    void remove_event_listener(EventId id, EventListener* listener, bool in_capture = false);
    // Sends an event with this element as target along its path; false when a listener stopped it.
    bool dispatch_event(EventId id, EventParameters parameters = {});

    // Focus: false when the element cannot take it (hidden, display none, its focus property is
    // none, or its document is hidden). The element before loses it with a blur event, this one gets
    // a focus event, and its scrolling ancestors bring it into view. With `visible` the element also
    // gets :focus-visible, as it does when Tab or the arrow keys move the focus (the application
    // passes it for moves by controller); a mouse press focuses without it.
    bool focus(bool visible = false);
    // Gives up the focus if this element or a descendant has it; it passes to this element's parent
    // (with a blur event on the element that had it and no focus event on the parent).
    void blur();
    // A click event on this element, as the mouse or the Enter key gives it.
    void click();
    // Whether Tab stops here: visible, focus auto and tab-index auto.
    bool is_tab_stop() const;
    // The Tab stop after this element in document order (before it, with `forward` false),
    // wrapping through the element's tree; null when the tree has none.
    Element* next_tab_stop(bool forward);

protected:
    // Called when an attribute changed (set or removed); element classes react to their own.
    virtual void on_attribute_changed(std::string_view name);
    // What the element does with an event sent to it once the event's journey ends, unless a
    // listener stopped it (a checkbox toggles on a click).
    virtual void process_default_action(Event& event);
    // Called on each ancestor of an element that was just added to the tree (the added element's own
    // children, if it brought any, come with it); element classes that track parts of their subtree
    // react to it.
    virtual void on_descendant_added(Element& descendant);
    // An element with decorations draws, after its children, what it shows beyond its box, text and
    // children (a text field's caret and selection). `origin` is the border box's corner in context
    // pixels, unscrolled; `opacity` the element's with its ancestors'; the scissor is the element's
    // clip for its children.
    virtual bool has_decorations() const { return false; }
    virtual void render_decorations(RenderInterface& render, Vector2 origin, float opacity);
    void mark_style_dirty();
    // The element's box (and so every ancestor's) must be laid out again.
    void mark_layout_dirty();

private:
    friend class Document;
    friend class StyleEngine;
    friend class LayoutEngine;
    friend class Painter;
    friend class Context;
    friend class ElementTabSet;
    friend class ElementFormControlSelect;

    void set_owner(Document* document);
    // Controls hide their parts (inactive panels, closed options) without touching the parts' own
    // properties: the display computes as none while suppressed, whatever the cascade says.
    void suppress_display(bool suppressed);
    // An element made by its document and not yet in its tree is told when the document goes.
    void leave_loose_list();
    // Calls this element's listeners for the event's current phase.
    void call_listeners(Event& event);
    // Sends an event whose parameters, shared with other events of the same input, outlive it.
    bool dispatch_shared(EventId id, const SharedMouseParameters& parameters);
    bool dispatch(Event& event);
    // Drops cleared listener entries unless a dispatch is under way.
    void compact_listeners();
    EventListener* inline_listener(EventId id);
    void drop_inline_listener(std::string_view attribute_name);
    // Leaves the document: drops everything that refers to it (textures, caches, declarations).
    void detach();

    struct ListenerEntry {
        EventId id;
        bool in_capture;
        EventListener* listener;
    };

    // What every pointer move and event reads comes first, within the element's first cache lines.
    Document* document_ = nullptr;
    Element* parent_ = nullptr;
    uint8_t pseudo_classes_ = 0;
    // PseudoClass bits named by the rightmost compound of a rule that the last cascade considered
    // for this element: only a change of these can change its own style.
    uint8_t pseudo_sensitivity_ = 0xFF;
    bool style_dirty_ = true;
    bool descendant_style_dirty_ = true;
    bool display_suppressed_ = false;
    // Bit (1 << kind) for each on<kind> attribute the element has, and for each kind that may have
    // a listener in capture or bubble (cleared entries keep their bit until the list is compacted).
    uint32_t inline_kinds_ = 0;
    uint32_t capture_kinds_ = 0, bubble_kinds_ = 0;
    static_assert(event_kind_count <= 32);
    std::vector<ListenerEntry> listeners_;

    std::string tag_;
    std::vector<ElementPtr> children_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::string id_;
    std::vector<std::string> classes_;
    std::vector<std::pair<PropertyId, Property>> local_; // sorted by id

    // Cascade results: for each property the winning declared value, or null (inherited/initial).
    std::array<const Property*, property_count> cascaded_{};
    ComputedStyle computed_;

    Box box_;
    Vector2 scroll_;
    // Layout caches, valid in the layout generation that made them. A change that can move or resize
    // a box marks it and all its ancestors dirty (and drops their intrinsic widths, -1 for none); a
    // clean box laid out again with the constraints of one of its last layouts gets that layout's
    // box, since the same constraints give the same boxes. Its descendants are placed for one of them
    // only: a flex container measures an item with other constraints than it lays it out with, and
    // a measurement may take a size without placing the descendants for it.
    struct PendingAbsolute {
        Element* element;
        Vector2 static_position; // relative to the element's parent's border box
    };
    struct LayoutResult {
        std::array<float, 4> key{};
        uint8_t flags = 0;
        bool valid = false;
        Box box;
        // The absolutely positioned descendants the layout handed to an outer containing block.
        std::vector<PendingAbsolute> handed_over;
    };
    static constexpr uint8_t no_placed_result = 3;
    uint64_t layout_generation_ = 0;
    bool layout_dirty_ = true;
    float intrinsic_min_ = -1.0f, intrinsic_max_ = -1.0f;
    std::array<LayoutResult, no_placed_result> layout_results_{};
    uint8_t placed_result_ = no_placed_result; // the result the descendants are placed for
    uint8_t next_result_ = 0;                  // the result a new layout replaces when none is free
    std::unique_ptr<TextLayout> text_layout_;  // the lines of an inline formatting context
    std::unique_ptr<PaintCache> paint_cache_;
    // The image of an <img>, shared with the context's other elements of the same source.
    std::shared_ptr<const SharedTexture> image_;
    Vector2 image_size_;
    TextureHandle image_handle() const;

    // Listeners of on<kind> attributes, asked of the instancer when first needed (it owns them); a
    // null listener means the instancer had none for the value.
    std::vector<std::pair<EventId, EventListener*>> inline_listeners_;
    // The place in its document's list of elements made outside the tree, or -1.
    int32_t loose_index_ = -1;
};

// A run of text in the tree.
class ElementText final : public Element {
public:
    explicit ElementText(std::string text) : Element("#text"), text_(std::move(text)) {}
    bool is_text() const override { return true; }
    const std::string& text() const { return text_; }
    void set_text(std::string text);

private:
    std::string text_;
};

} // namespace uidoc
