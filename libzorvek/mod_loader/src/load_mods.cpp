/*
 * Loads the selected mods of one game in stages: selection, ROM patch, dependency check, placement
 * in memory, code loading, linking, and new code for hooked functions that no replacement took
 * over. A stage gathers the failures of its mods before the load stops, so the user sees more than
 * the first one. Apart from the ROM patch's own failures, a failed stage is undone through
 * unload_mods. The results live in one process-wide state, so a second load does nothing until the
 * first is unloaded.
 */
#include "zorvek/mod_loader/load_mods.hpp"

#include "zorvek/exports.hpp"
#include "zorvek/mod_loader/hooked_functions.hpp"
#include "zorvek/mod_loader/registry_access.hpp"
#include "zorvek/mods/bps_patch.hpp"
#include "zorvek/mods/mod_events.hpp"
#include "zorvek/mods/mod_hooks.hpp"
#include "zorvek/mods/mod_system.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/rom.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

namespace zorvek::mods {

namespace {

constexpr const char* rom_patch_file = "patch.bps";

// Everything the loads of the process leave behind: host code and tables point into it.
struct ProcessLoadState {
    ModLoadState state;
    RegeneratedHookedCode regenerated;
};

ProcessLoadState& process_load_state() {
    // Built on first use and kept until the process ends, because the Loader that fills it is gone
    // as soon as load_mods returns.
    static ProcessLoadState loaded;
    return loaded;
}

// The code the game's host functions were translated from: the stored image itself, or its
// decompressed form. A ROM patch replaces the stored image, so the view is copied first.
class CodeImage {
public:
    explicit CodeImage(const GameEntry& entry) {
        if (entry.has_compressed_code) {
            // Compressed code without a decompression routine leaves the image empty, which
            // place() passes on as has_code_image being false.
            if (entry.decompression_routine != nullptr) {
                const std::span<const uint8_t> rom = get_rom();
                owned_ = entry.decompression_routine(rom.data(), rom.size());
            }
            view_ = owned_;
        } else {
            view_ = get_rom();
        }
    }
    void keep_before_rom_patch() {
        // Decompressed code is already viewed in owned_, out of the ROM patch's reach, so only a
        // view of the stored image is copied.
        if (view_.data() != owned_.data()) {
            owned_.assign(view_.begin(), view_.end());
            view_ = owned_;
        }
    }
    std::span<const uint8_t> bytes() const { return view_; }

private:
    std::vector<uint8_t> owned_;
    // Looks either into owned_ or into the stored ROM; a copied CodeImage would therefore still
    // view the bytes of the one it was copied from.
    std::span<const uint8_t> view_;
};

std::string code_failure_text(CodeModLoadError error, const std::string& detail) {
    std::string text = code_load_error_to_string(error);
    // The detail follows a colon; without one the error's text stands alone, with no colon left at
    // its end.
    if (!detail.empty()) {
        text += ":" + detail;
    }
    return text;
}

// Serves a single run: load_list_ is only ever added to, so each load needs a new Loader. It holds
// references to the context, the game entry and the process-wide state, and those have to outlive
// it.
class Loader {
public:
    Loader(ModContext& context, const GameEntry& entry, uint8_t* rdram)
        : context_(context), entry_(entry), rdram_(rdram), state_(process_load_state().state),
          opened_(ModLoaderAccess::opened_mods(context)), image_(entry) {}

    std::vector<ModLoadFailure> run(uint32_t load_address, uint32_t& ram_used);

private:
    void fail(const std::string& mod_id, ModLoadError error, std::string detail = {}) {
        failures_.push_back({mod_id, error, std::move(detail)});
    }
    void fail_code(size_t mod_index, CodeModLoadError error, const std::string& detail) {
        fail(opened_[mod_index].manifest.mod_id, ModLoadError::FailedToLoadCode,
             code_failure_text(error, detail));
    }
    // The stage failed: the load ends, undone.
    bool failed_and_undone() {
        if (failures_.empty()) {
            return false;
        }
        // The undo does not touch failures_, so run can still return the reasons afterwards.
        unload_mods(context_);
        return true;
    }
    void select(size_t game_index);
    // False when the load ends here; the ROM patch's own failures are not undone.
    bool apply_rom_patch();
    void check_dependencies();
    void place(uint32_t load_address, uint32_t& ram_used);
    void load_code();
    void link();
    void regenerate_uncarried_hooks();

    ModContext& context_;
    const GameEntry& entry_;
    uint8_t* rdram_;
    ModLoadState& state_;
    std::vector<ModHandle>& opened_;
    CodeImage image_;
    const PatchedBaseFunctions patched_ = overlays::get_patched_base_functions();
    // Positions in opened_ of the mods chosen for this load, in the order in which they were
    // opened.
    std::vector<size_t> load_list_;
    // Has one entry for each opened mod, not for each chosen one, so that it can be indexed with
    // the same numbers as opened_.
    std::vector<uint32_t> base_event_indices_;
    std::vector<ModLoadFailure> failures_;
};

std::vector<ModLoadFailure> Loader::run(uint32_t load_address, uint32_t& ram_used) {
    // Cleared first, so that the exits before placement report no memory used.
    ram_used = 0;
    const auto& games = ModLoaderAccess::mod_game_ids(context_);
    const auto game = games.find(entry_.mod_game_id);
    if (game == games.end()) {
        // No mod is to blame here, so the game's id takes the place of the mod id.
        fail(entry_.mod_game_id, ModLoadError::InvalidGame);
        return failures_;
    }
    // A load that succeeded may have replaced nothing (only hooks, or no mod at all): the game
    // index it set tells it, where the replacements would not. Its records stay as they are.
    if (ModLoaderAccess::loaded_game_index(context_) != -1) {
        std::printf("Mods already loaded!\n");
        return {};
    }
    // Mod events are numbered after the game's own, so the first code mod gets the number of base
    // events as its base.
    state_.num_events = overlays::num_base_events();
    // A load that failed before it could be undone (a ROM patch's own failure) leaves its selection:
    // mods disabled since must not satisfy a dependency now.
    ModLoaderAccess::code_mod_indices(context_).clear();
    ModLoaderAccess::loaded_mods_by_id(context_).clear();
    select(game->second);
    if (failed_and_undone() || !apply_rom_patch()) {
        return failures_;
    }
    check_dependencies();
    if (failed_and_undone()) {
        return failures_;
    }
    place(load_address, ram_used);
    if (failed_and_undone()) {
        return failures_;
    }
    // Waits for placement, because base event indices are handed out from the event count while
    // the mods are placed.
    reserve_events(state_.num_events);
    reserve_hook_slots(state_.hook_slot_keys.size());
    // One mark for each hook slot, all unset. load_code sets those whose function a mod replaces,
    // and regenerate_uncarried_hooks deals with the slots still unmarked.
    state_.carried_hook_slots.assign(state_.hook_slot_keys.size(), false);
    load_code();
    if (failed_and_undone()) {
        return failures_;
    }
    // Kept apart from load_code so that every code mod has its code by now, whatever the order of
    // the list.
    link();
    if (failed_and_undone()) {
        return failures_;
    }
    regenerate_uncarried_hooks();
    if (failed_and_undone()) {
        return failures_;
    }
    sort_event_callbacks(context_);
    sort_hooks(context_);
    // Set last, so that only a load that passed all stages makes the next one stop with "already
    // loaded".
    ModLoaderAccess::loaded_game_index(context_) = static_cast<int64_t>(game->second);
    return {};
}

void Loader::select(size_t game_index) {
    auto& loaded_by_id = ModLoaderAccess::loaded_mods_by_id(context_);
    for (size_t index = 0; index < opened_.size(); index++) {
        ModHandle& mod = opened_[index];
        const std::string& id = mod.manifest.mod_id;
        // A mod takes part only if it lists this game and is selected. With three opened mods of
        // which the second is switched off, load_list_ becomes 0, 2.
        if (std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index) ==
                mod.game_indices.end() ||
            !ModLoaderAccess::is_selected(context_, id)) {
            continue;
        }
        // Recorded before load_mod is tried; if that fails, the whole load is undone after the
        // loop, so no half-loaded mod has to be taken out here.
        load_list_.push_back(index);
        loaded_by_id[id] = index;
        std::printf("Loading mod %s\n", id.c_str());
        std::string detail;
        const ModLoadError error = context_.load_mod(mod, detail);
        if (error != ModLoadError::Good) {
            fail(id, error, std::move(detail));
        }
    }
}

bool Loader::apply_rom_patch() {
    const ContentTypeId patch_type = context_.rom_patch_content_type();
    auto holds_patch = [&](size_t index) {
        const auto& types = opened_[index].content_types;
        return std::find(types.begin(), types.end(), patch_type) != types.end();
    };
    const auto patch_mod = std::find_if(load_list_.begin(), load_list_.end(), holds_patch);
    if (patch_mod == load_list_.end()) {
        return true;
    }
    const ModManifest& patcher = opened_[*patch_mod].manifest;
    // Only one ROM patch can apply, and the first in load order is taken. If A, B and C each hold
    // one, B and C are reported as conflicting with A, and no patch is applied.
    for (auto other = std::find_if(patch_mod + 1, load_list_.end(), holds_patch); other != load_list_.end();
         other = std::find_if(other + 1, load_list_.end(), holds_patch)) {
        fail(opened_[*other].manifest.mod_id, ModLoadError::RomPatchConflict,
             "conflicts with " + patcher.display_name);
    }
    if (failed_and_undone()) {
        return false;
    }
    // Stays false when the mod has no file handle, so a missing handle and a missing patch file
    // end in the same failure.
    bool exists = false;
    const std::vector<uint8_t> patch =
        patcher.file_handle ? patcher.file_handle->read_file(rom_patch_file, exists) : std::vector<uint8_t>{};
    if (!exists) {
        fail(patcher.mod_id, ModLoadError::InvalidRomPatch, "Internal error");
        return false;
    }
    // The patch is applied into a separate buffer, so a bad patch leaves the ROM as it was.
    std::vector<uint8_t> patched;
    if (apply_bps_patch(get_rom(), patch, patched) != BpsPatchResult::Good) {
        fail(patcher.mod_id, ModLoadError::InvalidRomPatch);
        return false;
    }
    // Hooked game functions are translated again from the code their host functions came from.
    image_.keep_before_rom_patch();
    set_rom_contents(std::move(patched));
    return true;
}

void Loader::check_dependencies() {
    std::vector<std::pair<ModLoadError, std::string>> findings;
    for (size_t index : load_list_) {
        context_.check_dependencies(opened_[index], findings);
        for (auto& [error, detail] : findings) {
            fail(opened_[index].manifest.mod_id, error, std::move(detail));
        }
    }
}

void Loader::place(uint32_t load_address, uint32_t& ram_used) {
    const SectionMap& sections = overlays::get_vrom_to_section_map();
    const bool has_code_image = !image_.bytes().empty();
    base_event_indices_.assign(opened_.size(), 0);
    uint32_t cursor = load_address;
    for (size_t index : ModLoaderAccess::code_mod_indices(context_)) {
        // Taken before the mod is placed; the mod's own event numbers are later counted from this
        // base.
        base_event_indices_[index] = static_cast<uint32_t>(state_.num_events);
        uint32_t size = 0;
        const CodeModLoadError error =
            place_mod_sections(state_, rdram_, sections, opened_[index], cursor, has_code_image, size);
        // A mod that fails here takes no room: the cursor stays, and the mods after it are still
        // tried so that their failures are reported too.
        if (error != CodeModLoadError::Good) {
            fail_code(index, error, {});
            continue;
        }
        ram_used += size;
        // Mods lie back to back: if the first starts at 0x80800000 and takes 0x1000 bytes, the
        // second starts at 0x80801000.
        cursor += size;
    }
}

void Loader::load_code() {
    for (size_t index : ModLoaderAccess::code_mod_indices(context_)) {
        std::string detail;
        const CodeModLoadError error =
            load_mod_code(state_, opened_[index], base_event_indices_[index], detail);
        if (error != CodeModLoadError::Good) {
            fail_code(index, error, detail);
        }
    }
}

void Loader::link() {
    for (size_t index : ModLoaderAccess::code_mod_indices(context_)) {
        std::string detail;
        const CodeModLoadError error = link_mod_code(state_, context_, index, patched_, detail);
        if (error != CodeModLoadError::Good) {
            fail_code(index, error, detail);
        }
    }
}

void Loader::regenerate_uncarried_hooks() {
    std::vector<UncarriedHook> uncarried;
    for (const auto& [key, slot] : state_.hook_slot_keys) {
        // Done for carried slots as well, since a hook's kind has to be known whoever runs it.
        set_hook_at_return(slot, key.at_return);
        if (!state_.carried_hook_slots[slot]) {
            uncarried.push_back({key.section_rom, key.vram, key.at_return, slot});
        }
    }
    if (uncarried.empty()) {
        return;
    }
    // Puts the entry and return hooks of one function next to each other. Which of the two comes
    // first is left open, because at_return is not compared.
    std::sort(uncarried.begin(), uncarried.end(), [](const UncarriedHook& a, const UncarriedHook& b) {
        return std::tie(a.section_rom, a.vram) < std::tie(b.section_rom, b.vram);
    });
    // Replacing the list loses nothing, as failures of an earlier stage would have ended the load
    // before this point.
    failures_ = regenerate_hooked_functions(process_load_state().regenerated, uncarried,
                                            overlays::get_vrom_to_section_map(), patched_, image_.bytes());
}

} // namespace

std::vector<ModLoadFailure> load_mods(ModContext& context, const GameEntry& entry, uint8_t* rdram,
                                      uint32_t load_address, uint32_t& ram_used) {
    return Loader(context, entry, rdram).run(load_address, ram_used);
}

std::vector<ModLoadFailure> load_game_mods(const GameEntry& entry, uint8_t* rdram, uint32_t load_address,
                                           uint32_t& ram_used) {
    return load_mods(mod_context(), entry, rdram, load_address, ram_used);
}

void unload_mods(ModContext& context) {
    ModLoadState& state = process_load_state().state;
    // Restoring comes before the clear below, because the saved bytes live in this map. A function
    // that cannot be restored is reported and the others still get their code back. With nothing
    // loaded the loop is empty, so unloading then does no harm.
    for (const auto& [function, replaced] : state.replaced_functions) {
        if (!restore_host_function(function, replaced.saved_bytes)) {
            std::fprintf(stderr, "The function that mod %s replaced could not be given its code back\n",
                         replaced.mod_id.c_str());
        }
    }
    state.replaced_functions.clear();
    ModLoaderAccess::loaded_mods_by_id(context).clear();
    state.hook_slot_keys.clear();
    state.carried_hook_slots.clear();
    state.shims.clear();
    reset_events();
    reset_hooks();
    state.num_events = overlays::num_base_events();
    // Lets the next run start, which refuses to load while this holds a game's index.
    ModLoaderAccess::loaded_game_index(context) = -1;
}

const ModLoadState& mod_load_state() {
    return process_load_state().state;
}

void reset_load_state_for_tests(ModContext& context) {
    unload_mods(context);
    // unload_mods leaves the regenerated code in place, so tests drop it separately to start from
    // nothing.
    process_load_state().regenerated = {};
}

} // namespace zorvek::mods
