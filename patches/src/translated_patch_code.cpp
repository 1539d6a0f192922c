/*
 * Hands one patch set to the runtime and, when the game's code is present, leaves a callback that
 * binds the set's calls into the game later. The callback takes no arguments, so registration
 * first keeps the set's address in a function-local static for it to read. Only the address is
 * kept. A call that cannot be bound is printed by name and ends the process.
 */
#include "zorvek/patches/translated_patch_code.hpp"

#include "kavrin/error_handling.hpp"

#include <cstdio>
#include <string>

extern const zorvek::TranslatedPatchCode zorvek_patches_patch_code;

namespace zorvek {
namespace {

// Null until register_patch_code runs with game code; bind_patch_calls dereferences it, so it has
// to be set before the callback can run.
const TranslatedPatchCode*& registered_patch_code() {
    static const TranslatedPatchCode* patches = nullptr;
    return patches;
}

// The patch code's calls into the game, once its replacements are in the game's tables.
void bind_patch_calls() {
    std::string missing;
    if (!N64Zorvek::bind_translated_reference_symbols(*registered_patch_code()->program, missing)) {
        std::fprintf(stderr, "The patch image calls %s, which the game's code does not hold\n",
                     missing.c_str());
        KAVRIN_QUICK_EXIT(1);
    }
}

} // namespace

const TranslatedPatchCode* translated_patch_code() {
    return &zorvek_patches_patch_code;
}

void register_patch_code(const TranslatedPatchCode& patches, const char* const* base_events,
                         const ManualPatchSymbol* manual_patch_symbols, bool with_game_code) {
    overlays::register_patches(patches.image.data(), patches.image.size(), patches.sections.data(),
                               patches.sections.size());
    overlays::PatchLinks links;
    links.bss_size = patches.bss_size;
    if (with_game_code) {
        registered_patch_code() = &patches;
        links.replacements = patches.replacements;
        links.bind_calls = bind_patch_calls;
    }
    overlays::register_patch_links(links);
    overlays::register_base_exports(patches.exports);
    overlays::register_base_events(base_events);
    overlays::register_manual_patch_symbols(manual_patch_symbols);
}

} // namespace zorvek
