#include "zorvek/ui/core/ui_context.hpp"

#include "context_internal.hpp"
#include "kavrin/error_handling.hpp"
#include "ui_state_record.hpp"
#include "uidoc/context.hpp"
#include "uidoc/document.hpp"
#include "zorvek/game/ui_services.hpp"
#include "zorvek/slot_map.hpp"
#include "zorvek/ui/core/context_errors.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_host.hpp"
#include "zorvek/ui/core/ui_state.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvekui {

namespace {

constexpr std::array<std::string_view, 21> context_error_texts = {
    "Attempted to open a UI context without closing another UI context",
    "Attempted to open an invalid UI context",
    "Attempted to close a UI context without one being open",
    "Attempted to close a different UI context than the one that's open",
    "Attempted to destroy an invalid UI element",
    "Attempted to get the current UI context with no UI context open",
    "Attempted to create a UI resource with no open UI context",
    "Attempted to create a UI resource in a different UI context than the one that's open",
    "Attempted to update a UI element with no open UI context",
    "Attempted to update a UI element in a different UI context than the one that's open",
    "Attempted to set the text of a UI element with no open UI context",
    "Attempted to set the text of a UI element in a different UI context than the one that's open",
    "Attempted to get a UI resource with no open UI context",
    "Failed to get a UI resource from the current open UI context",
    "Attempted to destroy a UI resource with no open UI context",
    "Attempted to destroy a UI resource in a different UI context than the one that's open",
    "Attempted to destroy a UI resource that doesn't exist in the current context",
    "Attempted to get the document of an invalid UI context",
    "Attempted to get the autofocus element of an invalid UI context",
    "Attempted to set the autofocus element of an invalid UI context",
    "Internal error in UI context",
};

struct DeferredText {
    std::string markup;
    ResourceId element_key; // none while the element is not in the context yet
    Element* element;
};

} // namespace

// One context: its lock, its resources and the work queued for the UI thread's next frame.
// Destroyed in reverse order: texts, update set, loose list, root element, resources.
struct UIContext {
    std::mutex lock;
    SlotMap<std::unique_ptr<Style>> resources;
    uidoc::Document* document;
    std::optional<Element> root_element;
    Element* autofocus_element = nullptr;
    std::vector<Element*> loose_elements;
    std::unordered_set<uint32_t> update_set;
    std::vector<DeferredText> deferred_texts;
    bool captures_input = true;
    bool captures_mouse = true;
    std::atomic<bool> shown{false};
    bool held_by_frame = false; // the UI thread's frame has the lock (UI thread only)

    explicit UIContext(uidoc::Document* on) : document(on) { root_element.emplace(on); }

    // A root built in code destroys its children and its document with itself.
    void own_root() { root_element->shim = false; }
    static void apply_text(Element& element, std::string_view markup) { element.replace_text(markup); }
};

namespace {

// The registry outlives every thread that may still hold a key at exit: it is never destroyed
// (elements need an open context and the engine to go, and neither exists then).
struct Registry {
    std::mutex lock;
    SlotMap<UIContext> contexts;
    std::unordered_map<const uidoc::Document*, ContextId> documents;
    std::shared_ptr<const uidoc::StyleSheet> style_sheet;
    // Grows each time the map forgets every context, after which old keys may name new records.
    std::atomic<uint32_t> generation{0};
};

Registry& registry() {
    static Registry& instance = *new Registry;
    return instance;
}

// The calling thread's open context, in one record so that open and close find it at once.
struct ThreadContextState {
    ContextId open_id = ContextId::none();
    UIContext* open_record = nullptr;
    // How the open context was opened: selected from the frame's holds (nothing to release), or
    // shown and opened off the frame (the UI mutex to release after the context's lock).
    bool open_from_frame = false;
    bool open_holds_ui_mutex = false;
    // The UI thread's frame is running.
    bool in_frame = false;
    // The record this thread opened last, and the map's generation when it was looked up.
    ContextId last_opened_id = ContextId::none();
    UIContext* last_opened_record = nullptr;
    uint32_t last_opened_generation = 0;
};
// Initial-exec: the library is linked into programs, never loaded later, so no lookup is needed.
__attribute__((tls_model("initial-exec"))) thread_local ThreadContextState thread_state;
// The contexts the UI thread's frame holds.
thread_local std::vector<UIContext*> frame_holds;

// With the context-map lock held.
UIContext& locked_record_or_error(ContextId id, ContextError error) {
    UIContext* record = registry().contexts.get(id.slot_map_key);
    if (record == nullptr)
        context_error(error);
    return *record;
}

UIContext* find_record(ContextId id) {
    std::lock_guard lock(registry().lock);
    return registry().contexts.get(id.slot_map_key);
}

UIContext& record_or_error(ContextId id, ContextError error) {
    std::lock_guard lock(registry().lock);
    return locked_record_or_error(id, error);
}

// The open context, which must be `id`.
UIContext& open_context_as(ContextId id, ContextError none_open, ContextError other) {
    if (thread_state.open_record == nullptr)
        context_error(none_open);
    if (!(thread_state.open_id == id))
        context_error(other);
    return *thread_state.open_record;
}

uidoc::Context& engine_context() {
    uidoc::Context* context = main_context();
    if (context == nullptr)
        context_error(ContextError::Internal);
    return *context;
}

ContextId create_record(uidoc::Document* document) {
    uidoc::Document* on = document;
    if (on == nullptr) {
        std::lock_guard lock(ui_mutex());
        on = &engine_context().placeholder_document();
    }
    std::lock_guard lock(registry().lock);
    const ContextId id{registry().contexts.emplace(on)};
    if (id.slot_map_key == 0)
        context_error(ContextError::Internal);
    if (document != nullptr)
        registry().documents[document] = id;
    return id;
}

// The record to open. Opening the context this thread opened last again skips the context map and
// its lock: records stay where they are until the map forgets every context, which the generation
// tells. The map's lookup is the reference, taken on every other open.
UIContext& record_to_open(ContextId id) {
    const uint32_t generation = registry().generation.load(std::memory_order_acquire);
    if (thread_state.last_opened_record != nullptr && thread_state.last_opened_id == id &&
        thread_state.last_opened_generation == generation)
        return *thread_state.last_opened_record;
    UIContext& record = record_or_error(id, ContextError::OpenInvalid);
    thread_state.last_opened_id = id;
    thread_state.last_opened_record = &record;
    thread_state.last_opened_generation = generation;
    return record;
}

} // namespace

std::string_view context_error_text(ContextError error) {
    const auto index = uint32_t(error);
    return index < context_error_texts.size() ? context_error_texts[index] : "Unknown UI context error";
}

void context_error(ContextError error) {
    const std::string message = "Fatal error in mod - " + std::string(context_error_text(error)) + ".";
    zorvek::show_error_message(message.c_str());
    kavrin::error_handling::quick_exit(__FILE__, __LINE__, "context_error", 1);
}

ContextId create_context() {
    if (thread_state.open_record != nullptr)
        context_error(ContextError::OpenWhileOpen);
    uidoc::Document* document;
    {
        std::lock_guard lock(ui_mutex());
        document = engine_context().create_document();
        std::shared_ptr<const uidoc::StyleSheet> sheet;
        {
            std::lock_guard registry_lock(registry().lock);
            sheet = registry().style_sheet;
        }
        document->set_style_sheet(std::move(sheet));
    }
    ContextId id = create_record(document);
    find_record(id)->own_root();
    id.open();
    Element* root = id.get_root_element();
    root->set_width(100, Unit::Percent);
    root->set_height(100, Unit::Percent);
    root->set_display(5);
    id.close();
    std::lock_guard lock(ui_mutex());
    document->hide();
    return id;
}

ContextId create_context_from_file(const std::filesystem::path& path) {
    if (thread_state.open_record != nullptr)
        context_error(ContextError::OpenWhileOpen);
    // The document is loaded before the record exists: the UI mutex is always taken before a
    // context's lock (the frame and teardown open contexts with it held), never after.
    uidoc::Document* document;
    {
        std::lock_guard lock(ui_mutex());
        document = engine_context().load_document(path.string());
    }
    return create_record(document);
}

void ContextId::open() {
    if (thread_state.open_record != nullptr)
        context_error(ContextError::OpenWhileOpen);
    UIContext& record = record_to_open(*this);
    thread_state.open_from_frame = thread_state.in_frame && record.held_by_frame;
    thread_state.open_holds_ui_mutex = false;
    if (!thread_state.open_from_frame) {
        if (!thread_state.in_frame && record.shown.load(std::memory_order_acquire)) {
            ui_mutex().lock();
            thread_state.open_holds_ui_mutex = true;
        }
        record.lock.lock();
    }
    thread_state.open_id = *this;
    thread_state.open_record = &record;
}

void ContextId::close() {
    if (thread_state.open_record == nullptr)
        context_error(ContextError::CloseNoneOpen);
    if (!(thread_state.open_id == *this))
        context_error(ContextError::CloseOther);
    if (!thread_state.open_from_frame)
        thread_state.open_record->lock.unlock();
    if (thread_state.open_holds_ui_mutex)
        ui_mutex().unlock();
    thread_state.open_from_frame = thread_state.open_holds_ui_mutex = false;
    thread_state.open_id = ContextId::none();
    thread_state.open_record = nullptr;
}

void begin_frame_holds() {
    thread_state.in_frame = true;
}

void hold_for_frame(ContextId id) {
    UIContext& record = record_or_error(id, ContextError::Internal);
    if (record.held_by_frame)
        return;
    if (&record != thread_state.open_record)
        record.lock.lock();
    record.held_by_frame = true;
    frame_holds.push_back(&record);
}

bool is_in_ui_frame() {
    return thread_state.in_frame;
}

void end_frame_holds() {
    for (UIContext* record : frame_holds) {
        record->held_by_frame = false;
        if (record != thread_state.open_record)
            record->lock.unlock();
    }
    frame_holds.clear();
    thread_state.in_frame = false;
}

bool lock_for_document_work(ContextId id) {
    if (thread_state.in_frame) {
        hold_for_frame(id);
        return false;
    }
    UIContext& record = record_or_error(id, ContextError::DocumentOfInvalid);
    if (&record == thread_state.open_record)
        return false;
    record.lock.lock();
    return true;
}

void unlock_after_document_work(ContextId id) {
    record_or_error(id, ContextError::DocumentOfInvalid).lock.unlock();
}

void set_context_shown(ContextId id, bool shown) {
    if (UIContext* record = find_record(id))
        record->shown.store(shown, std::memory_order_release);
}

bool ContextId::open_if_not_already() {
    if (thread_state.open_record != nullptr && thread_state.open_id == *this)
        return false;
    open();
    return true;
}

ContextId try_close_current_context() {
    if (thread_state.open_record == nullptr)
        return ContextId::none();
    ContextId id = thread_state.open_id;
    id.close();
    return id;
}

ContextId get_current_context() {
    if (thread_state.open_record == nullptr)
        context_error(ContextError::CurrentNoneOpen);
    return thread_state.open_id;
}

ContextId get_context_from_document(const uidoc::Document* document) {
    std::lock_guard lock(registry().lock);
    const auto found = registry().documents.find(document);
    return found != registry().documents.end() ? found->second : ContextId::none();
}

Element* ContextId::get_root_element() {
    std::lock_guard lock(registry().lock);
    return &*locked_record_or_error(*this, ContextError::DocumentOfInvalid).root_element;
}

uidoc::Document* ContextId::get_document() {
    std::lock_guard lock(registry().lock);
    return locked_record_or_error(*this, ContextError::DocumentOfInvalid).document;
}

Element* ContextId::get_autofocus_element() {
    std::lock_guard lock(registry().lock);
    return locked_record_or_error(*this, ContextError::AutofocusOfInvalid).autofocus_element;
}

void ContextId::set_autofocus_element(Element* element) {
    std::lock_guard lock(registry().lock);
    locked_record_or_error(*this, ContextError::SetAutofocusOfInvalid).autofocus_element = element;
}

bool ContextId::exists() {
    return find_record(*this) != nullptr;
}

bool ContextId::captures_input() {
    std::lock_guard lock(registry().lock);
    const UIContext* record = registry().contexts.get(slot_map_key);
    return record != nullptr && record->captures_input;
}

bool ContextId::captures_mouse() {
    std::lock_guard lock(registry().lock);
    const UIContext* record = registry().contexts.get(slot_map_key);
    return record != nullptr && record->captures_mouse;
}

void ContextId::set_captures_input(bool captures) {
    std::lock_guard lock(registry().lock);
    if (UIContext* record = registry().contexts.get(slot_map_key))
        record->captures_input = captures;
    note_capture_change();
}

void ContextId::set_captures_mouse(bool captures) {
    std::lock_guard lock(registry().lock);
    if (UIContext* record = registry().contexts.get(slot_map_key))
        record->captures_mouse = captures;
    note_capture_change();
}

Style* ContextId::add_resource(std::unique_ptr<Style> resource) {
    UIContext& record =
        open_context_as(*this, ContextError::CreateResourceNoneOpen, ContextError::CreateResourceOther);
    Style* added = resource.get();
    const bool element = added->is_element();
    const uint32_t key = record.resources.emplace(std::move(resource));
    if (key == 0)
        context_error(ContextError::Internal);
    if (!element) {
        added->set_resource_id({key});
        return added;
    }
    auto* as_element = static_cast<Element*>(added);
    as_element->set_id(std::string(as_element->get_type_name()) + "-" + std::to_string(key));
    const ResourceId id{key | ResourceId::element_bit};
    added->set_resource_id(id);
    record.update_set.insert(id.slot_map_key);
    // Text set before the element had a key is keyed now, so that no later element at the same
    // address can take it.
    for (DeferredText& text : record.deferred_texts) {
        if (text.element == as_element && text.element_key == ResourceId::none())
            text.element_key = id;
    }
    return added;
}

Style* ContextId::create_style() {
    return add_resource(std::make_unique<Style>());
}

Element* create_element(ContextId context, Element* parent) {
    return context.add_resource(std::make_unique<Element>(parent, 0, "div", false));
}

void ContextId::add_loose_element(Element* element) {
    open_context_as(*this, ContextError::CreateResourceNoneOpen, ContextError::CreateResourceOther)
        .loose_elements.push_back(element);
}

void forget_element(Element* element) {
    if (thread_state.open_record == nullptr)
        return;
    std::erase(thread_state.open_record->loose_elements, element);
    if (element->get_resource_id() == ResourceId::none()) {
        std::erase_if(thread_state.open_record->deferred_texts, [&](const DeferredText& text) {
            return text.element == element && text.element_key == ResourceId::none();
        });
    }
}

Style* ResourceId::get() const {
    Style* found = find();
    if (found == nullptr)
        context_error(ContextError::GetResourceMissing);
    return found;
}

Style* ResourceId::find() const {
    if (thread_state.open_record == nullptr)
        context_error(ContextError::GetResourceNoneOpen);
    std::unique_ptr<Style>* slot = thread_state.open_record->resources.get(slot_map_key);
    return slot == nullptr ? nullptr : slot->get();
}

void ContextId::destroy_resource(ResourceId resource) {
    UIContext& record =
        open_context_as(*this, ContextError::DestroyResourceNoneOpen, ContextError::DestroyResourceOther);
    std::unique_ptr<Style>* slot = record.resources.get(resource.slot_map_key);
    if (slot == nullptr)
        context_error(ContextError::DestroyResourceMissing);
    // The slot is erased before the object goes, so that the children its destructor destroys
    // never see it as live.
    std::unique_ptr<Style> taken = std::move(*slot);
    record.resources.erase(resource.slot_map_key);
    taken.reset();
}

void ContextId::destroy_resource(Style* resource) {
    destroy_resource(resource->get_resource_id());
}

void ContextId::queue_update(ResourceId element) {
    if (thread_state.open_record == nullptr)
        context_error(ContextError::UpdateNoneOpen);
    if (!(thread_state.open_id == *this) ||
        thread_state.open_record->resources.get(element.slot_map_key) == nullptr)
        context_error(ContextError::UpdateOther);
    thread_state.open_record->update_set.insert(element.slot_map_key);
}

void ContextId::queue_set_text(Element* element, std::string markup) {
    open_context_as(*this, ContextError::SetTextNoneOpen, ContextError::SetTextOther)
        .deferred_texts.push_back(DeferredText{std::move(markup), element->get_resource_id(), element});
}

void ContextId::process_updates() {
    if (thread_state.open_record == nullptr || !(thread_state.open_id == *this))
        context_error(ContextError::Internal);
    UIContext& record = *thread_state.open_record;
    const std::unordered_set<uint32_t> updates = std::move(record.update_set);
    record.update_set.clear();
    for (const uint32_t key : updates) {
        if (!ResourceId{key}.names_element())
            continue;
        if (std::unique_ptr<Style>* slot = record.resources.get(key))
            static_cast<Element*>(slot->get())->handle_event(Event{EventType::Update, EventUpdate{}});
    }
    const std::vector<DeferredText> texts = std::move(record.deferred_texts);
    record.deferred_texts.clear();
    for (const DeferredText& text : texts) {
        if (text.element_key == ResourceId::none())
            continue; // the element never joined the context
        if (std::unique_ptr<Style>* slot = record.resources.get(text.element_key.slot_map_key))
            UIContext::apply_text(*static_cast<Element*>(slot->get()), text.markup);
    }
}

void destroy_all_contexts() {
    hide_all_contexts();
    std::lock_guard ui_lock(ui_mutex());
    // The context-map lock is not held while a context's lock is awaited: threads that have a
    // context open look contexts up.
    std::vector<ContextId> ids;
    {
        std::lock_guard lock(registry().lock);
        registry().contexts.for_each([&](uint32_t key, UIContext&) { ids.push_back({key}); });
    }
    for (ContextId id : ids) {
        id.open();
        UIContext& record = *thread_state.open_record;
        record.root_element->clear_children();
        while (!record.loose_elements.empty())
            id.destroy_resource(record.loose_elements.front()->get_resource_id());
        // Styles and elements made without a parent, each once, while the context is still open.
        std::vector<uint32_t> keys;
        record.resources.for_each([&](uint32_t key, std::unique_ptr<Style>&) { keys.push_back(key); });
        for (const uint32_t key : keys) {
            if (record.resources.get(key) != nullptr)
                id.destroy_resource(ResourceId{key});
        }
        record.root_element.reset();
        id.close();
    }
    std::lock_guard lock(registry().lock);
    registry().generation.fetch_add(1, std::memory_order_release);
    registry().contexts.clear();
    registry().documents.clear();
}

void load_style_sheet(const std::filesystem::path& path) {
    std::shared_ptr<const uidoc::StyleSheet> sheet;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "[WARN] Cannot read the style sheet %s\n", path.string().c_str());
    } else {
        std::stringstream text;
        text << file.rdbuf();
        std::vector<std::string> errors;
        sheet = uidoc::StyleSheet::create_shared(text.str(), path.filename().string(), errors);
        for (const std::string& error : errors)
            std::fprintf(stderr, "[WARN] %s\n", error.c_str());
    }
    std::lock_guard lock(registry().lock);
    registry().style_sheet = std::move(sheet);
}

} // namespace zorvekui
