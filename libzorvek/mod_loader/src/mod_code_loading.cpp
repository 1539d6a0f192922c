/*
 * Turns a placed mod into callable host code. The code comes from a prebuilt library for offline
 * packages and from live translation for the others; after that the mod's native libraries are
 * loaded and its functions are registered at their addresses in game memory. Placement has to come
 * first, since it supplies the section addresses and the hook slots used here. The first error
 * ends the work for this mod, and cleaning up is left to the caller.
 */
#include "zorvek/mod_loader/hooked_functions.hpp"
#include "zorvek/mod_loader/live_code_handle.hpp"
#include "zorvek/mod_loader/mod_code.hpp"
#include "zorvek/mod_loader/mod_loading.hpp"
#include "zorvek/overlays.hpp"

#include <cstdio>

namespace zorvek::mods {

namespace {

using HookMap = std::unordered_map<size_t, size_t>;

constexpr std::string_view offline_package_suffix = ".offline.nzm";

bool is_offline_package(const std::filesystem::path& mod_root_path) {
    // Only the file name's ending counts: "a.offline.nzm" is an offline package, "a.nzm" is not.
    return mod_root_path.filename().string().ends_with(offline_package_suffix);
}

// A replacement whose function is hooked takes the hooks over: its own code runs them.
void carry_replaced_hooks(ModLoadState& state, const N64Zorvek::TranslationContext& context,
                          HookMap& entry_hooks, HookMap& return_hooks) {
    // Only ever grows, so marks set for mods loaded earlier are kept.
    state.carried_hook_slots.resize(std::max(state.carried_hook_slots.size(), state.hook_slot_keys.size()));
    for (const N64Zorvek::FunctionReplacement& replacement : context.replacements) {
        // Entry and return hooks have separate slots. If replacement function 7 stands in for one
        // hooked at entry in slot 2 and at return in slot 5, entry_hooks gets 7 to 2, return_hooks
        // gets 7 to 5, and both slots are marked as carried.
        for (const bool at_return : {false, true}) {
            const auto slot = state.hook_slot_keys.find(
                HookKey{replacement.original_section_vrom, replacement.original_vram, at_return});
            if (slot == state.hook_slot_keys.end()) {
                continue;
            }
            (at_return ? return_hooks : entry_hooks).emplace(replacement.func_index, slot->second);
            state.carried_hook_slots[slot->second] = true;
        }
    }
}

CodeModLoadError load_offline_code(ModCode& code, const std::filesystem::path& mod_root_path,
                                   const ModCodeHandleInputs& inputs, std::string& error_param) {
    const std::filesystem::path library_path = offline_library_path(mod_root_path);
    code.code_handle =
        std::make_unique<DynamicLibraryCodeHandle>(library_path, *code.translation_context, inputs);
    if (!code.code_handle->good()) {
        // Dropped so that later lookups, which test only whether a handle exists, do not use a
        // failed one.
        code.code_handle.reset();
        error_param = library_path.string();
        return CodeModLoadError::OfflineLibraryLoadFailed;
    }
    // The version can be asked only once the library is open, so this check comes last.
    return check_library_api_version(code.code_handle->get_api_version(), library_path.filename().string(),
                                     error_param);
}

} // namespace

CodeModLoadError load_mod_code(ModLoadState& state, ModHandle& mod, uint32_t base_event_index,
                               std::string& error_param) {
    ModCode& code = mod_code(mod);
    const N64Zorvek::TranslationContext& context = *code.translation_context;
    HookMap entry_hooks;
    HookMap return_hooks;
    carry_replaced_hooks(state, context, entry_hooks, return_hooks);
    const ModCodeHandleInputs inputs = runtime_code_handle_inputs(base_event_index);

    if (is_offline_package(mod.manifest.mod_root_path)) {
        // Hooks are built in during live translation, and a prebuilt library is not given these
        // maps, so an offline mod cannot carry them.
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeModLoadError::OfflineModHooked;
        }
        const CodeModLoadError error =
            load_offline_code(code, mod.manifest.mod_root_path, inputs, error_param);
        if (error != CodeModLoadError::Good) {
            return error;
        }
    } else {
        // The false gives the handle its own section address table instead of the reference one,
        // so this mod's sections can be set one by one.
        code.code_handle = std::make_unique<LiveZorvekilerCodeHandle>(
            context, inputs, entry_hooks, return_hooks, std::vector<uint16_t>{}, false);
        if (!code.code_handle->good()) {
            code.code_handle.reset();
            // Emptied so that the failure text is the error alone, without a colon and detail.
            error_param.clear();
            return CodeModLoadError::ZorvekileFailed;
        }
    }

    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        const CodeModLoadError error = load_native_library(mod, library, error_param);
        if (error != CodeModLoadError::Good) {
            return error;
        }
    }

    for (size_t i = 0; i < context.functions.size(); i++) {
        const N64Zorvek::Function& function = context.functions[i];
        // The index is used in both tables below, so it has to fit both.
        if (function.section_index >= context.sections.size() ||
            function.section_index >= mod.section_load_addresses.size()) {
            return CodeModLoadError::SymbolFileParseFailed;
        }
        // Moves the function along with its section: one at 0x80100420 in a section linked at
        // 0x80100000 and loaded at 0x80801000 is registered at 0x80801420.
        const uint32_t address = function.vram - context.sections[function.section_index].vram +
                                 mod.section_load_addresses[function.section_index];
        zorvek_func* host = host_function(code.code_handle->get_function_handle(i));
        // A fixed-address section may lie over the game's code: the mod wins, and it is said.
        if (overlays::add_loaded_function(address, host) != nullptr) {
            std::fprintf(stderr, "Mod %s: its function at 0x%08X replaces the function there\n",
                         mod.manifest.mod_id.c_str(), address);
        }
    }
    return CodeModLoadError::Good;
}

} // namespace zorvek::mods
