/*
 * Holds what is known about the program being translated and keeps its parallel lists and name
 * maps in step. Dependencies, their imports and their events are referred to by position, so the
 * add methods record an index in a map before appending to the matching list. A dependency must be
 * added before imports or events can refer to it. Moving a context takes over its lists and flags
 * and leaves the source cleared.
 */
#include "n64zorvek/translation_context.hpp"

namespace N64Zorvek {

TranslationContext::TranslationContext(TranslationContext&& other) noexcept {
    *this = std::move(other);
}

TranslationContext& TranslationContext::operator=(TranslationContext&& other) noexcept {
    // Without this test a self-assignment would reach the clear at the end and lose the contents.
    if (this == &other) {
        return *this;
    }
    reference_sections = std::move(other.reference_sections);
    reference_symbols = std::move(other.reference_symbols);
    symbols_by_name = std::move(other.symbols_by_name);
    sections = std::move(other.sections);
    functions = std::move(other.functions);
    functions_by_vram = std::move(other.functions_by_vram);
    section_remap = std::move(other.section_remap);
    image = std::move(other.image);
    dependencies = std::move(other.dependencies);
    dependencies_by_name = std::move(other.dependencies_by_name);
    dependency_imports_by_name = std::move(other.dependency_imports_by_name);
    dependency_events_by_name = std::move(other.dependency_events_by_name);
    import_symbols = std::move(other.import_symbols);
    dependency_events = std::move(other.dependency_events);
    event_symbols = std::move(other.event_symbols);
    callbacks = std::move(other.callbacks);
    replacements = std::move(other.replacements);
    exported_funcs = std::move(other.exported_funcs);
    hooks = std::move(other.hooks);
    relocate_all_references = other.relocate_all_references;
    skip_jal_addend_check = other.skip_jal_addend_check;
    lookup_all_jals = other.lookup_all_jals;
    // Gives the source a definite empty state, flags included. A new member has to be added both
    // to the moves above and to clear.
    other.clear();
    return *this;
}

void TranslationContext::clear() {
    reference_sections.clear();
    reference_symbols.clear();
    symbols_by_name.clear();
    sections.clear();
    functions.clear();
    functions_by_vram.clear();
    section_remap.clear();
    image.clear();
    dependencies.clear();
    dependencies_by_name.clear();
    dependency_imports_by_name.clear();
    dependency_events_by_name.clear();
    import_symbols.clear();
    dependency_events.clear();
    event_symbols.clear();
    callbacks.clear();
    replacements.clear();
    exported_funcs.clear();
    hooks.clear();
    relocate_all_references = false;
    // Unlike the other two flags this one resets to true, so a cleared context does not compare
    // call addends with symbol offsets.
    skip_jal_addend_check = true;
    lookup_all_jals = false;
}

bool TranslationContext::add_dependency(std::string name) {
    if (dependencies_by_name.contains(name)) {
        return false;
    }
    // The index is the size before the append, 0 for the first dependency. The two name maps below
    // grow along with the list, so one index serves for all three.
    dependencies_by_name.emplace(name, dependencies.size());
    dependencies.push_back(std::move(name));
    dependency_imports_by_name.emplace_back();
    dependency_events_by_name.emplace_back();
    return true;
}

void TranslationContext::add_import_symbol(std::string name, size_t dependency_index) {
    // The dependency index must come from an existing dependency, as it is not checked. Repeating
    // a name adds another symbol and points the map at the newest.
    dependency_imports_by_name[dependency_index][name] = import_symbols.size();
    ImportSymbol symbol;
    symbol.name = std::move(name);
    symbol.dependency_index = dependency_index;
    import_symbols.push_back(std::move(symbol));
}

bool TranslationContext::add_dependency_event(std::string name, size_t dependency_index,
                                              size_t& event_index) {
    // On failure event_index is left untouched.
    if (dependency_index >= dependencies.size()) {
        return false;
    }
    auto& events = dependency_events_by_name[dependency_index];
    // A known event keeps its index, so several callbacks can share one entry.
    if (auto found = events.find(name); found != events.end()) {
        event_index = found->second;
        return true;
    }
    event_index = dependency_events.size();
    events.emplace(name, event_index);
    dependency_events.push_back({dependency_index, std::move(name)});
    return true;
}

bool TranslationContext::add_callback(size_t dependency_event_index, size_t function_index) {
    callbacks.push_back({function_index, dependency_event_index});
    return true;
}

void TranslationContext::add_event_symbol(std::string name) {
    // Events have no address; event_section marks the entry, and the second value is a position in
    // event_symbols.
    symbols_by_name[name] = {event_section, event_symbols.size()};
    EventSymbol symbol;
    symbol.name = std::move(name);
    event_symbols.push_back(std::move(symbol));
}

} // namespace N64Zorvek
