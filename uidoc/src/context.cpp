// Context: documents, instancers, fonts and the per-frame update and render.
#include "uidoc/context.hpp"

#include "data_views.hpp"
#include "debug_overlay.hpp"
#include "dispatch_scope.hpp"
#include "markup.hpp"
#include "style_engine.hpp"
#include "texture_cache.hpp"
#include "uidoc/font_engine.hpp"

#include <algorithm>
#include <cstdio>

namespace uidoc {

// Holds the documents, fonts, textures and data models of a context and drives them frame by
// frame. update sweeps textures, runs the data models, updates the visible documents, commits the
// glyph atlas and then asks for the cursor; render draws the documents in list order, so the last
// lies on top. Changes that concern all documents only raise an epoch counter. Unloading during
// event dispatch is put off until finish_dispatch. The default SystemInterface methods are defined
// here too.
void register_built_in_controls(Context& context); // controls.cpp

void SystemInterface::log_message(LogType type, std::string_view message) {
    // Indexed by LogType, so the order must match that enum.
    static constexpr const char* names[] = {"error", "warning", "info"};
    std::fprintf(stderr, "uidoc %s: %.*s\n", names[int(type)], int(message.size()), message.data());
}

void SystemInterface::set_mouse_cursor(std::string_view) {}

void SystemInterface::set_clipboard_text(std::string_view) {}

void SystemInterface::get_clipboard_text(std::string& text) {
    // Clearing keeps the caller's old text from being taken for clipboard content.
    text.clear();
}

Context::Context(std::string name, int width, int height, RenderInterface& render, SystemInterface& system)
    : name_(std::move(name)), width_(width), height_(height), render_(render), system_(system),
      fonts_(std::make_unique<FontEngine>(render, system)), textures_(std::make_unique<TextureCache>()),
      data_models_(std::make_unique<DataModels>(*this)) {
    // Registered during construction, so an application that later registers its own instancer for
    // one of these tags replaces the built-in one.
    register_built_in_controls(*this);
}

// The documents go first, while fonts and textures still exist. Textures are released through
// render_, which is only a reference, so the render interface must outlive the context.
Context::~Context() {
    for (const auto& document : documents_)
        forget_subtree(*document);
    documents_.clear();
    placeholder_.reset();
    textures_->clear(render_);
    fonts_.reset();
}

// Changes that concern every document are counted here; each document catches up when it is next
// brought up to date, so a hidden one (perhaps being built on another thread) is not touched.
void Context::set_dimensions(int width, int height) {
    // An unchanged size leaves the epoch alone and so causes no new layout.
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    ++layout_epoch_;
}

void Context::set_dp_ratio(float ratio) {
    if (ratio == dp_ratio_)
        return;
    dp_ratio_ = ratio;
    ++style_epoch_;
}

void Context::set_scrollbar_width(float width) {
    scrollbar_width_ = width;
    ++layout_epoch_;
}

Document* Context::load_document(const std::string& path) {
    bool ok = false;
    const std::string markup = load_text_file(path, ok);
    if (!ok) {
        log(LogType::Error, "cannot read document " + path);
        return nullptr;
    }
    Document* document = load_document_from_memory(markup, path);
    return document;
}

// The data models are bound after the markup is loaded, when the elements they refer to exist. The
// context owns the document; the pointer holds until it is unloaded.
Document* Context::load_document_from_memory(std::string_view markup, std::string_view source_name) {
    Document* document = create_document();
    load_document_markup(*document, markup, source_name);
    data_models_->bind_document(*document);
    return document;
}

Document* Context::create_document() {
    documents_.push_back(std::make_unique<Document>(*this));
    return documents_.back().get();
}

Document& Context::placeholder_document() {
    // Made on first use and kept outside documents_, so update and render pass it by.
    if (!placeholder_) {
        placeholder_ = std::make_unique<Document>(*this);
        placeholder_->placeholder_ = true;
    }
    return *placeholder_;
}

bool Context::release_texture(std::string_view source) {
    return textures_->release(source, render_);
}

void Context::reload_released_images(Document& document) {
    // The tree is walked only if the release generation has moved since this document last looked.
    if (document.texture_generation_ == textures_->release_generation())
        return;
    document.texture_generation_ = textures_->release_generation();
    std::vector<Element*> pending{&document};
    while (!pending.empty()) {
        Element* element = pending.back();
        pending.pop_back();
        // Dropping the stale image and marking the layout dirty lets the document's update, which
        // comes next in Context::update, deal with it.
        if (element->image_ && element->image_->released) {
            element->image_.reset();
            element->mark_layout_dirty();
        }
        for (const auto& child : element->children_)
            pending.push_back(child.get());
    }
}

void Context::unload_document(Document* document) {
    // Handlers still running may hold elements of this document, so it is only hidden and queued.
    // It is queued once: a second entry would reach unload_document after the document was
    // destroyed.
    if (DispatchScope::active()) {
        document->hide();
        if (std::find(pending_unloads_.begin(), pending_unloads_.end(), document) == pending_unloads_.end())
            pending_unloads_.push_back(document);
        DispatchScope::finish_later(this);
        return;
    }
    forget_subtree(*document);
    std::erase_if(documents_, [&](const std::unique_ptr<Document>& d) { return d.get() == document; });
}

void Context::finish_dispatch() {
    // The list is moved out first because unload_document can append to pending_unloads_ while the
    // loop runs.
    std::vector<Document*> unloads = std::move(pending_unloads_);
    pending_unloads_.clear();
    for (Document* document : unloads)
        unload_document(document);
}

void Context::pull_to_front(Document* document) {
    const auto found = std::find_if(documents_.begin(), documents_.end(),
                                    [&](const std::unique_ptr<Document>& d) { return d.get() == document; });
    // Rotation keeps the others in order: pulling A forward in A, B, C gives B, C, A. A document
    // not in the list changes nothing.
    if (found != documents_.end())
        std::rotate(found, found + 1, documents_.end());
}

// Only the pointer is stored, so the instancer must live as long as it stays registered. A second
// registration for a tag replaces the first.
void Context::register_element_instancer(std::string_view tag, ElementInstancer* instancer) {
    instancers_[std::string(tag)] = instancer;
}

ElementInstancer* Context::element_instancer(std::string_view tag) const {
    const auto found = instancers_.find(std::string(tag));
    return found == instancers_.end() ? nullptr : found->second;
}

bool Context::load_font_face(const std::string& path, bool fallback) {
    const bool loaded = fonts_->load_face(path, fallback);
    // A new face can change how text measures, so a successful load calls for a new layout.
    if (loaded)
        ++layout_epoch_;
    return loaded;
}

DataModelConstructor Context::create_data_model(std::string_view name) {
    return data_models_->create(name);
}

void Context::update() {
    textures_->sweep(render_);
    // Models come before the documents, so that the document updates below can take in what they
    // change.
    data_models_->update();
    for (const auto& document : documents_) {
        if (document->is_visible()) {
            reload_released_images(*document);
            document->update();
        }
    }
    // Committed after the updates, which may have called for new glyphs, and before render draws
    // with them.
    fonts_->commit_atlas();
    // The cursor follows the element under the pointer, asked for only when it changes.
    const Element* hovered = hover_element();
    const Property cursor = hovered != nullptr ? hovered->property(PropertyId::Cursor) : Property{};
    const std::string_view name = cursor.unit == Unit::String ? std::string_view(cursor.text) : "";
    // The flag makes the first update ask for a cursor even if the name equals the initial
    // cursor_.
    if (!cursor_requested_ || name != cursor_) {
        cursor_ = name;
        cursor_requested_ = true;
        system_.set_mouse_cursor(cursor_);
    }
}

void Context::render() {
    for (const auto& document : documents_)
        document->render();
    // Painted last, over all documents.
    if (debug_overlay_visible_)
        paint_debug_overlay(*this);
}

std::vector<std::string> Context::debug_overlay_text() const {
    const Element* hovered = hover_element();
    return hovered != nullptr ? debug_overlay_lines(*hovered) : std::vector<std::string>{};
}

} // namespace uidoc
