// A context: a set of documents drawn into one area, with the fonts, the element instancers and the
// interfaces to the application.
//
// Threads: a context and its documents are used by one thread at a time, under the lock the
// application holds around them (the UI framework's UI lock). Nothing here locks. Listeners run
// inside the input call that raised their event, on the caller's thread and under the caller's lock.
//
// One exception lets a document be built apart: while a document is hidden, changes of its tree,
// attributes, properties, classes and listeners (and of elements its create_element made) touch
// nothing the context shares with the shown documents. update() and render() touch only shown
// documents, and context-wide changes (size, dp ratio, fonts, scrollbar width, images released by
// source) reach a hidden document only when it is next brought up to date after being shown. So one
// thread may build a hidden document, holding that document only, while another runs the context's
// frames and input under the context's lock. What still needs the context's lock: making, loading,
// showing, hiding and unloading documents, data-model bindings (a document loaded with data-*
// attributes stays under the lock), and everything on shown documents. The builder may reach the
// system interface's log_message (problems in style attributes) and elapsed_time (text fields),
// which the application must then allow from that thread. Textures are loaded and released only by
// update() and release_texture(), never by Document::show.
#pragma once

#include "uidoc/data_model.hpp"
#include "uidoc/document.hpp"
#include "uidoc/render_interface.hpp"
#include "uidoc/system_interface.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace uidoc {

class DataModels;
class FontEngine;
class TextureCache;

// Makes the element for a tag while a document loads or when code creates one.
class ElementInstancer {
public:
    virtual ~ElementInstancer() = default;
    virtual std::unique_ptr<Element> instance_element(Document& document, std::string_view tag) = 0;
};

class Context {
public:
    // The interfaces must outlive the context.
    Context(std::string name, int width, int height, RenderInterface& render, SystemInterface& system);
    ~Context();

    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void set_dimensions(int width, int height);
    float dp_ratio() const { return dp_ratio_; }
    void set_dp_ratio(float ratio);
    // Width of scrollbars in pixels (default 15).
    float scrollbar_width() const { return scrollbar_width_; }
    void set_scrollbar_width(float width);

    // Loads a markup file; null when it cannot be read. Markup errors are reported through the system
    // interface with the file and line, and the rest of the document still loads.
    Document* load_document(const std::string& path);
    Document* load_document_from_memory(std::string_view markup, std::string_view source_name);
    // An empty document (a body without content) for documents built in code.
    Document* create_document();
    // A document that is never shown, updated, drawn or counted among the documents: elements may be
    // made in it before they have a place (they join another document's tree later). It lives as long
    // as the context; show() does nothing on it.
    Document& placeholder_document();
    // During an event the document is hidden at once and destroyed when the dispatch ends.
    void unload_document(Document* document);
    size_t document_count() const { return documents_.size(); }
    Document* document(size_t index) const { return documents_[index].get(); }
    // Moves the document to the end of the paint order (drawn above the others).
    void pull_to_front(Document* document);

    // The instancer is not owned and must outlive the context.
    void register_element_instancer(std::string_view tag, ElementInstancer* instancer);
    ElementInstancer* element_instancer(std::string_view tag) const;
    // Makes the listeners of inline on<kind> attributes; not owned, must outlive the context.
    void set_event_listener_instancer(EventListenerInstancer* instancer) {
        event_listener_instancer_ = instancer;
    }
    EventListenerInstancer* event_listener_instancer() const { return event_listener_instancer_; }

    // Data models by name (uidoc/data_model.hpp); an invalid constructor when the name is in use.
    // Models live as long as the context; the documents loaded after a model was made bind to it.
    DataModelConstructor create_data_model(std::string_view name);

    // Font faces; the first face loaded as fallback is used for glyphs the chosen face lacks.
    bool load_font_face(const std::string& path, bool fallback = false);
    FontEngine& fonts() { return *fonts_; }

    // Brings the data bindings up to date, then the shown documents' style and layout (loading the
    // images and glyphs they need), then tells the system interface the cursor of the element under
    // the pointer when it changed. Textures that nothing uses any more are released here, between
    // frames. Hidden documents cost nothing: they are brought up to date when shown.
    void update();
    // Draws the shown documents; it loads and releases no texture the frame draws with.
    void render();

    // Images: every element of the context that shows a source shares one texture of it. This
    // releases the source's texture for all of them; each loads it again at its next layout. True
    // when a texture of the source was loaded. Call between frames, not from within render.
    bool release_texture(std::string_view source);

    // Input, in context pixels. Buttons: 0 left, 1 right, 2 middle. Modifiers: KeyModifier bits.
    // Mouse calls return true when the pointer is over no element but a document's body; key and
    // text calls return true when no listener stopped the event (so the application may use it).
    bool process_mouse_move(int x, int y, int modifiers);
    bool process_mouse_button_down(int button, int modifiers);
    bool process_mouse_button_up(int button, int modifiers);
    // A left press on an element whose drag property (or the nearest ancestor's, unless an element on
    // the way says block) is not none captures the mouse for it: the first move sends it dragstart,
    // every move a drag, the release dragend, wherever the pointer is and whatever happens to the
    // element's style meanwhile. A press that became a drag gives no click.
    // Positive deltas scroll down (and right), by three lines of the scrolled element's font per unit.
    // Each axis scrolls the nearest element under the pointer that can scroll along it, as in a
    // browser; a vertical wheel does not scroll an element that scrolls only horizontally.
    bool process_mouse_wheel(Vector2 delta, int modifiers);
    bool process_mouse_wheel(float delta, int modifiers) {
        return process_mouse_wheel(Vector2{0.0f, delta}, modifiers);
    }
    void process_mouse_leave();
    bool process_key_down(KeyIdentifier key, int modifiers);
    bool process_key_up(KeyIdentifier key, int modifiers);
    bool process_text_input(std::string_view text);

    // The deepest element under the pointer (elements with :hover are it and its ancestors).
    Element* hover_element() const { return hover_chain_.empty() ? nullptr : hover_chain_.front(); }
    // The one focused element of all the context's documents, or null.
    Element* focus_element() const { return focus_; }
    // The deepest element whose border box holds the point, in the front-most visible document.
    Element* element_at_point(Vector2 point) const;
    // The same found by visiting every element: the reference the fast search is tested against.
    Element* element_at_point_by_full_walk(Vector2 point) const;

    // The debug overlay, drawn by render above the documents while shown (hidden at first): the
    // outline of every element's border box, the hovered element's margin, border, padding and
    // content areas, and a panel with the hovered element's name, box and computed values.
    void set_debug_overlay_visible(bool visible) { debug_overlay_visible_ = visible; }
    bool debug_overlay_visible() const { return debug_overlay_visible_; }
    // The panel's lines for the hovered element (none without one): its tag, id and classes, its
    // border box, its margin, border and padding widths, then "name: value" for every property whose
    // value is not the initial one.
    std::vector<std::string> debug_overlay_text() const;

    RenderInterface& render_interface() { return render_; }
    SystemInterface& system_interface() { return system_; }
    void log(LogType type, std::string_view message) { system_.log_message(type, message); }

private:
    friend class Element;
    friend class LayoutEngine;
    TextureCache& textures() { return *textures_; }
    // Drops the images released by source from the document's elements, which load them again.
    void reload_released_images(Document& document);
    friend class DispatchScope;
    friend class Document;
    // Unloads the documents unloaded during the dispatch that just ended.
    void finish_dispatch();
    // Moves the hover chain to the element under the mouse, with mouseout and mouseover events.
    void update_hover();
    void change_focus(Element* element, bool with_events, bool visible = false);
    // Forgets hover, press and focus inside a subtree that leaves the context.
    void forget_subtree(const Element& root);
    // Forgets hover, press, drag and focus inside the subtree; the focus passes to `focus_heir`.
    void forget_interaction(const Element& root, Element* focus_heir);
    Document* front_document() const;
    EventParameters mouse_parameters(int button, int modifiers) const;

    std::string name_;
    int width_;
    int height_;
    float dp_ratio_ = 1.0f;
    float scrollbar_width_ = 15.0f;
    // Counts of the changes that restyle (dp ratio) or lay out (size, scrollbars, fonts) everything.
    uint64_t style_epoch_ = 0, layout_epoch_ = 0;
    RenderInterface& render_;
    SystemInterface& system_;
    std::unique_ptr<FontEngine> fonts_;
    std::unique_ptr<TextureCache> textures_;  // outlives the documents, whose images it keeps
    std::unique_ptr<DataModels> data_models_; // outlives the documents, whose views it holds
    std::vector<std::unique_ptr<Document>> documents_;
    std::unique_ptr<Document> placeholder_;
    std::unordered_map<std::string, ElementInstancer*> instancers_;
    EventListenerInstancer* event_listener_instancer_ = nullptr;
    bool debug_overlay_visible_ = false;
    Vector2 mouse_position_;
    bool mouse_inside_ = false;
    int mouse_modifiers_ = 0;
    std::vector<Element*> hover_chain_;  // deepest first
    std::vector<Element*> spare_chain_;  // storage for the next hover chain
    std::vector<Element*> active_chain_; // the hover chain when the left button went down
    Element* focus_ = nullptr;
    Element* drag_ = nullptr; // the element a left press may drag, or that is being dragged
    bool dragging_ = false;
    struct PendingHoverEvent {
        EventId id;
        Element* element;
        const SharedMouseParameters* parameters; // of the input call that raised it
    };
    std::vector<PendingHoverEvent> pending_hover_events_; // sent up to the head, cleared when removed
    size_t pending_hover_head_ = 0;
    SharedMouseParameters hover_parameters_;
    std::vector<Document*> pending_unloads_;
    std::string cursor_; // the cursor last asked of the system interface
    bool cursor_requested_ = false;
};

} // namespace uidoc
