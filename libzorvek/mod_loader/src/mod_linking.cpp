/*
 * Connects the loaded code of one mod to what lies outside it: base exports, other mods, events,
 * hooks and host functions. link_mod_code bundles the shared references into one Linking and hands
 * it to the steps in a fixed order, with the replacements last. A step returns at its first
 * failure, and the steps after it do not run. Registrations made before a failure stay in place.
 * Shims, hook slots and replacement records live in the ModLoadState, so they outlast the call.
 */
#include "kavrin/error_handling.hpp"
#include "zorvek/exports.hpp"
#include "zorvek/mod_loader/mod_code.hpp"
#include "zorvek/mod_loader/mod_loading.hpp"
#include "zorvek/mod_loader/registry_access.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/mods/mod_system.hpp"

#include <cstdio>
#include <optional>

namespace zorvek::mods {

namespace {

using N64Zorvek::TranslationContext;

// Everything the steps of one mod's linking share.
struct Linking {
    // The reference members let the steps change the load state and error_param through a const
    // Linking. It must not outlive the link_mod_code call that builds it.
    ModLoadState& state;
    ModContext& context;
    // Position in opened_mods; it also tags the callbacks, hooks and shims registered for this
    // mod.
    size_t mod_index;
    ModHandle& mod;
    ModCode& code;
    std::string& error_param;

    const TranslationContext& translation() const { return *code.translation_context; }
    // Dereferenced without a test: link_mod_code returns before any step runs when there is no
    // code handle.
    ModCodeHandle& handle() const { return *code.code_handle; }
    std::vector<ModHandle>& opened_mods() const { return ModLoaderAccess::opened_mods(context); }
    // The opened mod of a dependency id taking part in the load, or null.
    const ModHandle* loaded_mod(const std::string& id) const {
        // The map holds positions in opened_mods, not handles, so the pointer returned is good
        // only while that vector is not resized.
        const auto& loaded = ModLoaderAccess::loaded_mods_by_id(context);
        const auto found = loaded.find(id);
        return found == loaded.end() ? nullptr : &opened_mods()[found->second];
    }
    // True for required and optional dependencies alike. link_imports asks this wider question,
    // link_callbacks the narrower one below.
    bool is_manifest_dependency(const std::string& id) const {
        return mod.manifest.dependencies_by_id.contains(id);
    }
    // An id the manifest does not list gives false instead of an exception from at().
    bool is_optional_dependency(const std::string& id) const {
        const auto found = mod.manifest.dependencies_by_id.find(id);
        return found != mod.manifest.dependencies_by_id.end() &&
               mod.manifest.dependencies.at(found->second).optional;
    }
    // The state owns the shim through a unique_ptr, so the object keeps its address however many
    // shims follow.
    FunctionHandle shim(N64Zorvek::ShimFunction::Target target, uint64_t value) const {
        return state.shims.emplace_back(std::make_unique<N64Zorvek::ShimFunction>(target, value))->get_func();
    }
    // Stores the detail and hands the error back, so that a step can fail in a single return
    // statement.
    CodeModLoadError fail(CodeModLoadError error, std::string detail) const {
        error_param = std::move(detail);
        return error;
    }
};

// A plain export wins over a mod-aware one of the same name. The mod-aware kind gets a shim that
// carries this mod's index, because the import slot itself holds just a function. An empty result
// becomes ImportNotFound in link_imports.
std::optional<FunctionHandle> base_export(const Linking& linking, const std::string& name) {
    if (zorvek_func* plain = overlays::get_base_export(name)) {
        return FunctionHandle{plain};
    }
    if (overlays::mod_aware_func* aware = overlays::get_mod_aware_base_export(name)) {
        return linking.shim(aware, linking.mod_index);
    }
    return std::nullopt;
}

CodeModLoadError link_imports(const Linking& linking) {
    const TranslationContext& translation = linking.translation();
    // The position i is both the import slot to fill and half of the value packed for an unmet
    // dependency, so it must stay the index into import_symbols.
    for (size_t i = 0; i < translation.import_symbols.size(); i++) {
        const N64Zorvek::ImportSymbol& import = translation.import_symbols[i];
        const std::string& dependency = translation.dependencies.at(import.dependency_index);
        std::optional<FunctionHandle> function;
        // "*" stands for the base program and "." for the mod itself; other strings are mod ids.
        if (dependency == "*") {
            function = base_export(linking, import.name);
        } else if (dependency == ".") {
            function = get_export_function(linking.mod, import.name);
        } else if (const ModHandle* other = linking.loaded_mod(dependency)) {
            // Once the other mod takes part in the load, a name it does not export is an error,
            // even if the dependency is optional.
            function = get_export_function(*other, import.name);
        } else if (linking.is_manifest_dependency(dependency)) {
            // An absent dependency does not stop the load; only calling the function does. The
            // value packs the import index above the mod index: import 3 of mod 5 gives
            // 0x0000000300000005, which unmet_dependency_handler takes apart again.
            function = linking.shim(&unmet_dependency_handler, uint64_t{i} << 32 | linking.mod_index);
        } else {
            // place_mod_sections already refuses ids that the manifest lacks, so arriving here
            // means an inconsistency inside the loader, not a mistake in the mod.
            return linking.fail(CodeModLoadError::InternalError,
                                "Failed to find import dependency while loading code: " + dependency);
        }
        if (!function) {
            return linking.fail(CodeModLoadError::ImportNotFound, dependency + ":" + import.name);
        }
        // No detail is set for this failure; error_param keeps what it held.
        const CodeModLoadError error = linking.handle().set_imported_function(i, *function);
        if (error != CodeModLoadError::Good) {
            return error;
        }
    }
    return CodeModLoadError::Good;
}

CodeModLoadError link_callbacks(const Linking& linking) {
    const TranslationContext& translation = linking.translation();
    for (const N64Zorvek::Callback& callback : translation.callbacks) {
        // The callback reaches its dependency in two hops: it names a dependency event, and that
        // event names the dependency.
        const N64Zorvek::DependencyEvent& event =
            translation.dependency_events.at(callback.dependency_event_index);
        const std::string& dependency = translation.dependencies.at(event.dependency_index);
        // Kept optional because 0 is a valid event index and cannot stand for "not found".
        std::optional<uint32_t> event_index;
        uint32_t mod_event = 0;
        if (dependency == "*") {
            // A negative result means the base program has no such event, so the sign is tested
            // before narrowing to 32 bits.
            const int64_t base = overlays::get_base_event_index(event.name);
            if (base >= 0) {
                event_index = static_cast<uint32_t>(base);
            }
        } else if (dependency == ".") {
            if (get_global_event_index(linking.mod, event.name, mod_event)) {
                event_index = mod_event;
            }
        } else if (const ModHandle* other = linking.loaded_mod(dependency)) {
            if (get_global_event_index(*other, event.name, mod_event)) {
                event_index = mod_event;
            }
        } else if (linking.is_optional_dependency(dependency)) {
            // With an optional dependency absent there is nobody to fire the event, so the
            // callback is dropped. A required one falls through to the error.
            continue;
        } else {
            return linking.fail(CodeModLoadError::InternalError,
                                "Failed to find callback dependency while loading code: " + dependency);
        }
        if (!event_index) {
            return linking.fail(CodeModLoadError::CallbackEventNotFound, dependency + ":" + event.name);
        }
        // With 10 events the valid indices are 0 to 9; an index of 10 stops here, before
        // add_event_callback sees it.
        if (*event_index >= num_events()) {
            return linking.fail(CodeModLoadError::InternalError, "Failed to register callback");
        }
        add_event_callback(*event_index, linking.mod_index,
                           linking.handle().get_function_handle(callback.function_index));
    }
    return CodeModLoadError::Good;
}

CodeModLoadError link_hooks(const Linking& linking) {
    for (const N64Zorvek::FunctionHook& hook : linking.translation().hooks) {
        // The key must be built just as place_mod_sections builds it, bit 0 of the flags included,
        // or the slot reserved there is not found. Flags of 1 and 3 give the same key, flags of 2
        // a different one.
        const auto slot = linking.state.hook_slot_keys.find(
            HookKey{hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0});
        if (slot == linking.state.hook_slot_keys.end() || slot->second >= num_hook_slots()) {
            return linking.fail(CodeModLoadError::InternalError, "Failed to register hook");
        }
        // Mods that hook the same place share the slot, and the mod index tells their entries
        // apart.
        add_hook(slot->second, linking.mod_index, linking.handle().get_function_handle(hook.func_index));
    }
    return CodeModLoadError::Good;
}

CodeModLoadError link_section_addresses(const Linking& linking) {
    // Placement records one address per section, fixed ones included, so both lists have the same
    // length and order.
    for (size_t i = 0; i < linking.translation().sections.size(); i++) {
        const CodeModLoadError error =
            linking.handle().set_local_section_address(i, linking.mod.section_load_addresses.at(i));
        if (error != CodeModLoadError::Good) {
            return error;
        }
    }
    return CodeModLoadError::Good;
}

std::string replaced_function_name(const N64Zorvek::FunctionReplacement& replacement) {
    // The longest text is 36 characters plus the terminator: two fixed parts of 11 and 9, and two
    // numbers of 8 digits.
    char text[64];
    std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", replacement.original_section_vrom,
                  replacement.original_vram);
    return text;
}

// Redirects host functions to the mod's own. It runs after the other steps, so a mod that fails in
// one of them has not redirected anything yet.
CodeModLoadError
link_replacements(const Linking& linking,
                  const std::unordered_map<zorvek_func*, overlays::PatchedFunction>& patched) {
    constexpr uint32_t force_flag = 1;
    for (const N64Zorvek::FunctionReplacement& replacement : linking.translation().replacements) {
        zorvek_func* host =
            overlays::get_func_by_section_rom(replacement.original_section_vrom, replacement.original_vram);
        if (host == nullptr) {
            return linking.fail(CodeModLoadError::ReplacedFunctionMissing,
                                replaced_function_name(replacement));
        }
        // Forcing lifts this test alone; a function already replaced by a mod is still refused
        // below.
        if ((replacement.flags & force_flag) == 0 && patched.contains(host)) {
            return linking.fail(CodeModLoadError::ReplacesPatchedFunction,
                                replaced_function_name(replacement));
        }
        // One host function takes one replacement. The detail names the mod that came first, which
        // is this same mod if it replaces the function twice.
        if (const auto earlier = linking.state.replaced_functions.find(host);
            earlier != linking.state.replaced_functions.end()) {
            return linking.fail(CodeModLoadError::ModConflict, earlier->second.mod_id);
        }
        zorvek_func* target = host_function(linking.handle().get_function_handle(replacement.func_index));
        ReplacedFunction record{{}, linking.mod.manifest.mod_id};
        if (!redirect_host_function(host, reinterpret_cast<const void*>(target), record.saved_bytes)) {
            return linking.fail(CodeModLoadError::InternalError,
                                "Failed to replace " + replaced_function_name(replacement));
        }
        // Recorded only after the redirect succeeded, so a failed attempt does not show up as a
        // conflict later.
        linking.state.replaced_functions.emplace(host, std::move(record));
    }
    return CodeModLoadError::Good;
}

} // namespace

CodeModLoadError
link_mod_code(ModLoadState& state, ModContext& context, size_t mod_index,
              const std::unordered_map<zorvek_func*, overlays::PatchedFunction>& patched_base_functions,
              std::string& error_param) {
    ModHandle& mod = ModLoaderAccess::opened_mods(context).at(mod_index);
    ModCode& code = mod_code(mod);
    if (!code.code_handle) {
        error_param = "Mod code was not loaded";
        return CodeModLoadError::InternalError;
    }
    const Linking linking{state, context, mod_index, mod, code, error_param};
    // This call gets error_param itself and can write its own detail, unlike the steps, which go
    // through fail.
    CodeModLoadError error =
        code.code_handle->populate_reference_symbols(*code.translation_context, error_param);
    if (error != CodeModLoadError::Good) {
        return error;
    }
    // These four share one signature and run in the order listed; link_replacements needs the
    // patched functions too and is called apart.
    for (auto step : {link_imports, link_callbacks, link_hooks, link_section_addresses}) {
        error = step(linking);
        if (error != CodeModLoadError::Good) {
            return error;
        }
    }
    return link_replacements(linking, patched_base_functions);
}

// Runs when a mod calls an import whose dependency is absent. The shim supplies one 64-bit value:
// 0x0000000300000005 means import 3 of mod 5. The names are looked up at the time of the call, so
// the mod indices must still be those of linking.
void unmet_dependency_handler(uint8_t*, zorvek_context*, uint64_t value) {
    const auto mod_index = static_cast<size_t>(value & 0xFFFFFFFF);
    const auto import_index = static_cast<size_t>(value >> 32);
    const std::string display_name = get_mod_display_name_by_index(mod_index);
    const auto [dependency, import_name] = get_mod_import_info(mod_index, import_index);
    const std::string message = "Fatal error in mod \"" + display_name + "\": Called function \"" +
                                import_name + "\" in unmet optional dependency \"" + dependency + "\".\n";
    kavrin::error_handling::message_box(message.c_str());
    kavrin::error_handling::quick_exit(__FILE__, __LINE__, "unmet_dependency_handler", 1);
}

} // namespace zorvek::mods
