/*
 * Translates hooked game and patch functions again with their hooks built in, and makes the host
 * functions jump to the new code. Hooks are first collected into a RegenerationContext of
 * sections, functions and relocations, which build_regenerated_code translates, binds and
 * redirects to. A hook on a game function that a patch replaces is set aside in the first pass and
 * moved to the patch function in a second pass over the patch tables. RegeneratedCode owns both
 * the new code and the redirects into it, so destroying it gives the host functions their bytes
 * back.
 */
#include "zorvek/mod_loader/hooked_functions.hpp"

#include "zorvek/mods/mod_events.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>

namespace zorvek::mods {
namespace {

ModLoadFailure code_failure(CodeModLoadError error, const std::string& detail = {}) {
    std::string param = code_load_error_to_string(error);
    if (!detail.empty()) {
        param += ":" + detail;
    }
    // The mod id stays empty because one function's new code can serve hooks of several mods.
    return {"", ModLoadError::FailedToLoadCode, param};
}

ModLoadFailure hook_failure(CodeModLoadError error, const UncarriedHook& hook) {
    // The longest text is 36 characters and its terminator, so 48 bytes hold it.
    char detail[48];
    std::snprintf(detail, sizeof detail, "section: 0x%x func: 0x%08x", hook.section_rom, hook.vram);
    return code_failure(error, detail);
}

// Where a collection reads its sections and functions: the game's tables or the patch tables.
struct SectionTables {
    uint32_t (*ram_addr)(uint16_t position);
    overlays::RelocSpan (*relocs)(uint16_t position);
    bool (*func_entry)(uint16_t position, uint32_t offset, FuncEntry& out);
    const PatchedBaseFunctions* patched; // null: no function is replaced by a patch
};

// The hooks must come grouped by section and, within one, by rising address: a section or function
// is opened when the key changes, and the relocation scan only moves forward. Stops at the first
// hook that fails, with `out` partly filled; an empty result means success.
std::vector<ModLoadFailure> collect_hooked_functions(const std::vector<UncarriedHook>& hooks,
                                                     const SectionMap& section_map,
                                                     const SectionTables& tables, RegenerationContext& out) {
    std::optional<uint32_t> section_rom, function_vram;
    overlays::RelocSpan relocs;
    size_t scan = 0;
    std::optional<overlays::PatchedFunction> patch; // the current function's, when it is patched
    for (const UncarriedHook& hook : hooks) {
        if (hook.section_rom != section_rom) {
            const auto found = section_map.find(hook.section_rom);
            if (found == section_map.end()) {
                return {hook_failure(CodeModLoadError::HookedFunctionMissing, hook)};
            }
            const uint16_t position = found->second;
            relocs = tables.relocs(position);
            // The current list sizes become the section's first function and first relocation, so
            // all it owns must be appended before the next section is opened.
            out.sections.push_back({hook.section_rom, tables.ram_addr(position), position,
                                    out.functions.size(), out.relocs.size(), relocs.num_relocs != 0});
            section_rom = hook.section_rom;
            // Forgotten with the section, because the next one may have a function at the same
            // guest address, which must still be opened as a new one.
            function_vram.reset();
            scan = 0;
        }
        const HookedSection& section = out.sections.back();
        if (hook.vram != function_vram) {
            const uint32_t offset = hook.vram - section.vram;
            FuncEntry entry{};
            if (!tables.func_entry(section.section_index, offset, entry)) {
                return {hook_failure(CodeModLoadError::HookedFunctionMissing, hook)};
            }
            // An entry without a ROM size has no known extent of MIPS code to translate again.
            if (entry.rom_size == 0) {
                return {hook_failure(CodeModLoadError::NotHookable, hook)};
            }
            patch.reset();
            if (tables.patched != nullptr) {
                const auto patched = tables.patched->find(entry.func);
                if (patched != tables.patched->end()) {
                    patch = patched->second;
                }
            }
            // functions and host_functions grow together, so one index serves both. A patched
            // function enters neither, as its hook belongs on the patch's code.
            if (!patch) {
                out.functions.push_back({offset, entry.rom_size});
                out.host_functions.push_back(entry.func);
            }
            function_vram = hook.vram;
            const uint64_t end = uint64_t{offset} + entry.rom_size;
            // Relocations are taken in offset order, and scan keeps its place between functions.
            // For a function at 0x40 of size 0x20, one at 0x10 is passed over, one at 0x44 is
            // kept, and one at 0x60 ends the loop and waits for the next function.
            for (; scan < relocs.num_relocs && relocs.relocs[scan].offset < end; scan++) {
                const RelocEntry& reloc = relocs.relocs[scan];
                if (reloc.offset >= offset) {
                    out.relocs.push_back(
                        {reloc.offset, reloc.target_section, reloc.target_section_offset, reloc.reloc_type});
                }
            }
        }
        if (patch) {
            out.hooked_patch_functions.push_back({*patch, hook});
        } else {
            auto& slots = hook.at_return ? out.return_hooks : out.entry_hooks;
            // The hooked function is the last one appended, so its index is the size less one. A
            // second hook at the same point does not replace the slot already entered.
            slots.try_emplace(out.functions.size() - 1, hook.hook_slot);
        }
    }
    return {};
}

} // namespace

ModCodeHandleInputs runtime_code_handle_inputs(uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.zorvek_trigger_event = &zorvek_trigger_event;
    inputs.get_function = &get_function;
    inputs.cop0_status_write = &cop0_status_write;
    inputs.cop0_status_read = &cop0_status_read;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    inputs.do_trap = &do_trap;
    inputs.reference_section_addresses = overlays::get_section_addresses();
    return inputs;
}

RegeneratedCode::RegeneratedCode(std::unique_ptr<LiveZorvekilerCodeHandle> handle)
    : handle_(std::move(handle)) {}

// Undone last to first: if one host function was redirected twice, the later saved bytes hold the
// earlier jump, and only this order ends with the function's own bytes.
RegeneratedCode::~RegeneratedCode() {
    bool restored = true;
    for (auto redirect = redirects_.rbegin(); redirect != redirects_.rend(); ++redirect) {
        // The restore stands before the && so that it is still tried for the remaining functions
        // after one has failed.
        restored = restore_host_function(redirect->first, redirect->second) && restored;
    }
    if (!restored) {
        // A host function may still jump into the new code: it must stay.
        std::fprintf(stderr, "Keeping re-translated code that a host function still jumps to\n");
        static_cast<void>(handle_.release());
    }
}

bool RegeneratedCode::redirect(zorvek_func* host, size_t function_index) {
    HostFunctionBytes saved;
    const bool written = redirect_host_function(
        host, reinterpret_cast<const void*>(host_function(handle_->get_function_handle(function_index))),
        saved);
    redirects_.emplace_back(host, saved); // whatever was written is undone with the rest
    return written;
}

std::vector<ModLoadFailure> collect_hooked_game_functions(const std::vector<UncarriedHook>& hooks,
                                                          const SectionMap& section_map,
                                                          const PatchedBaseFunctions& patched,
                                                          RegenerationContext& game) {
    const SectionTables tables{&overlays::get_section_ram_addr, &overlays::get_section_relocs,
                               &overlays::get_func_entry_by_section_offset, &patched};
    return collect_hooked_functions(hooks, section_map, tables, game);
}

std::vector<ModLoadFailure> collect_hooked_patch_functions(const std::vector<UncarriedHook>& hooks,
                                                           const SectionMap& patch_section_map,
                                                           RegenerationContext& patch) {
    const SectionTables tables{&overlays::get_patch_section_ram_addr, &overlays::get_patch_section_relocs,
                               &overlays::get_patch_func_entry_by_offset, nullptr};
    return collect_hooked_functions(hooks, patch_section_map, tables, patch);
}

std::unique_ptr<RegeneratedCode> build_regenerated_code(const RegenerationContext& hooked,
                                                        std::span<const uint8_t> image) {
    N64Zorvek::TranslationContext context;
    if (!build_hooked_function_context(context, hooked, image)) {
        return nullptr;
    }
    context.relocate_all_references = true;
    context.skip_jal_addend_check = true;
    context.lookup_all_jals = true;
    // The context numbers its sections from 0, while the runtime knows them by table position.
    // Hooked sections at positions 4 and 9 are context sections 0 and 1, and this list holds 4 and
    // 9 in that order.
    std::vector<uint16_t> section_indices;
    for (const HookedSection& section : hooked.sections) {
        section_indices.push_back(section.section_index);
    }
    auto handle =
        std::make_unique<LiveZorvekilerCodeHandle>(context, runtime_code_handle_inputs(0), hooked.entry_hooks,
                                                   hooked.return_hooks, std::move(section_indices), true);
    std::string unbound;
    // Calls are bound before any redirect is written, so no host function is sent into code whose
    // references are still open.
    if (!handle->good() || handle->populate_reference_symbols(context, unbound) != CodeModLoadError::Good) {
        return nullptr;
    }
    auto code = std::make_unique<RegeneratedCode>(std::move(handle));
    for (size_t i = 0; i < hooked.host_functions.size(); i++) {
        if (!code->redirect(hooked.host_functions[i], i)) {
            // Returning destroys `code`, whose destructor takes back the redirects written so far,
            // including the one that failed.
            return nullptr;
        }
    }
    return code;
}

std::vector<ModLoadFailure> regenerate_hooked_functions(RegeneratedHookedCode& regenerated,
                                                        const std::vector<UncarriedHook>& hooks,
                                                        const SectionMap& section_map,
                                                        const PatchedBaseFunctions& patched,
                                                        std::span<const uint8_t> code_image) {
    RegenerationContext game;
    std::vector<ModLoadFailure> failures = collect_hooked_game_functions(hooks, section_map, patched, game);
    if (!failures.empty()) {
        return failures;
    }
    // When every hooked game function is replaced by a patch there is nothing to translate here,
    // and game code from an earlier call stays in place.
    if (!game.functions.empty()) {
        // The earlier redirects go first, so the new ones keep the host functions' own bytes.
        regenerated.game_code.reset();
        regenerated.game_code = build_regenerated_code(game, code_image);
        if (!regenerated.game_code) {
            return {code_failure(CodeModLoadError::InternalError)};
        }
    }
    if (game.hooked_patch_functions.empty()) {
        return {};
    }
    // Each hook is restated in the patch's terms, with the patch section's ROM address and the
    // function's guest address there, but keeps its slot and its place at entry or return.
    std::vector<UncarriedHook> patch_hooks;
    for (const HookedPatchFunction& hooked : game.hooked_patch_functions) {
        const auto section = static_cast<uint16_t>(hooked.patch.patch_section);
        const FuncEntry* entry = overlays::get_patch_func_entry(section, hooked.patch.function);
        patch_hooks.push_back({overlays::get_patch_section_rom_addr(section),
                               overlays::get_patch_section_ram_addr(section) + entry->offset,
                               hooked.hook.at_return, hooked.hook.hook_slot});
    }
    // The hooks arrive in the order of the game functions, which need not be that of the patches
    // replacing them, and the collection needs them grouped and rising. Entry or return is not
    // compared, since the two go into separate maps.
    std::sort(patch_hooks.begin(), patch_hooks.end(), [](const UncarriedHook& a, const UncarriedHook& b) {
        return std::tie(a.section_rom, a.vram) < std::tie(b.section_rom, b.vram);
    });
    RegenerationContext patch;
    failures = collect_hooked_patch_functions(patch_hooks, overlays::get_patch_section_map(), patch);
    if (!failures.empty()) {
        return failures;
    }
    // As with the game code, the old redirects have to be undone before new ones save the host
    // bytes.
    regenerated.patch_code.reset();
    const overlays::PatchData patch_image = overlays::get_patch_data();
    regenerated.patch_code = build_regenerated_code(patch, {patch_image.data, patch_image.size});
    if (!regenerated.patch_code) {
        // The game code is dropped as well, its destructor undoing its redirects, so that a failed
        // build does not leave only the game half of the hooks active.
        regenerated.game_code.reset();
        return {code_failure(CodeModLoadError::InternalError)};
    }
    return {};
}

} // namespace zorvek::mods
