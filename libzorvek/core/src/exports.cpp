/*
 * Keeps name lookups for base functions, mod-aware base functions and base events in one registry
 * that is created on first use. Registration fills the maps and the getters search them, giving
 * null or -1 for an unknown name. Patch exports come as addresses, so they are first matched
 * against the patch sections held by the overlay code; the patches must therefore be registered
 * before register_base_exports runs. In each map the first registration of a name wins.
 */
#include "zorvek/exports.hpp"

#include "zorvek/overlays.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <unordered_map>

namespace zorvek::overlays {

namespace {

struct Registry {
    std::unordered_map<std::string, zorvek_func*> base_exports;
    std::unordered_map<std::string, mod_aware_func*> mod_aware_base_exports;
    std::unordered_map<std::string, uint64_t> base_events;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

template <typename Map>
typename Map::mapped_type find_or_null(const Map& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? nullptr : found->second;
}

} // namespace

void register_base_export(const std::string& name, zorvek_func* func) {
    registry().base_exports.try_emplace(name, func);
}

void register_mod_aware_base_export(const std::string& name, mod_aware_func* func) {
    registry().mod_aware_base_exports.try_emplace(name, func);
}

void register_base_exports(const PatchExport* table) {
    std::unordered_map<uint32_t, zorvek_func*> patch_functions;
    // The address getter returns 0xFFFFFFFF for a position past the last patch section, which ends
    // the scan.
    for (uint16_t position = 0; get_patch_section_ram_addr(position) != 0xFFFFFFFF; ++position) {
        const uint32_t ram = get_patch_section_ram_addr(position);
        for (uint64_t function = 0;; ++function) {
            const FuncEntry* entry = get_patch_func_entry(position, function);
            if (entry == nullptr) {
                break;
            }
            // Keyed by absolute address: a section at 0x80400000 with a function at offset 0x20
            // gives 0x80400020.
            patch_functions.emplace(ram + entry->offset, entry->func);
        }
    }
    for (const PatchExport* row = table; row->name != nullptr; ++row) {
        const auto found = patch_functions.find(static_cast<uint32_t>(row->address));
        // A row whose address is not the start of a patch function is passed over without a
        // message.
        if (found != patch_functions.end()) {
            register_base_export(row->name, found->second);
        }
    }
}

zorvek_func* get_base_export(const std::string& name) {
    return find_or_null(registry().base_exports, name);
}

mod_aware_func* get_mod_aware_base_export(const std::string& name) {
    return find_or_null(registry().mod_aware_base_exports, name);
}

void register_base_events(const char* const* names) {
    uint64_t index = 0;
    // The index is the name's place in the null-terminated list, so the order of the list matters
    // to users of the index.
    for (const char* const* name = names; *name != nullptr; ++name, ++index) {
        registry().base_events.try_emplace(*name, index);
    }
}

int64_t get_base_event_index(const std::string& name) {
    const auto found = registry().base_events.find(name);
    return found == registry().base_events.end() ? -1 : static_cast<int64_t>(found->second);
}

uint64_t num_base_events() {
    return registry().base_events.size();
}

void reset_exports_for_tests() {
    registry() = Registry{};
}

} // namespace zorvek::overlays
