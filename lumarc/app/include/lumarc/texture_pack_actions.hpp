// Texture packs reach the renderer as mod content. The mod system (on whichever thread changes the
// mods) and the mod menu post small actions into one process-wide lock-free queue; the renderer
// context drains it on the Gfx Thread before each graphics task, keeps the ids of the enabled packs
// and of the packs their mod switched off, and hands the texture cache the ordered list of packs
// whenever anything arrived.
#pragma once

#include "lumarc/textures/replacement_directory.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zorvek::mods {
class ModContext;
class ModHandle;
struct ConfigOption;
} // namespace zorvek::mods

namespace merva64::renderer {

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
struct TexturePackUpdateAction {};

using TexturePackAction =
    std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                 TexturePackSecondaryDisableAction, TexturePackUpdateAction>;

// The id of the two-valued enumeration option through which a mod switches its own pack off
// without being disabled: its second value is on, its first off.
extern const std::string texture_pack_enabled_option_id;

// Producers, any thread. The first three are the texture-pack content type's callbacks (they run
// inside the mod system's locks and only read the mod's own configuration); the secondary ones also
// serve the mod menu when the user changes the switch option.
void enable_texture_pack(zorvek::mods::ModContext& context, const zorvek::mods::ModHandle& mod);
void disable_texture_pack(const zorvek::mods::ModHandle& mod);
void trigger_texture_pack_update();
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);

// Whether the option is a mod's pack switch: the special id on an enumeration of exactly two values.
// With report, an option that has the id but not that shape is shown to the user as an error.
bool is_texture_pack_enable_option(const zorvek::mods::ConfigOption& option, bool report);

// The consumer's side, on the Gfx Thread only. Applies every queued action to the two sets and
// returns the packs to load, later ones taking priority: each enabled id not switched off, in the
// order of their mod-order positions from the largest down (an id not in the order first), leaving
// out ids the mod system knows no file for. Nothing when the queue was empty.
std::optional<std::vector<Lumarc::ReplacementDirectory>>
take_texture_pack_actions(std::unordered_set<std::string>& enabledTexturePacks,
                          std::unordered_set<std::string>& secondaryDisabledTexturePacks);

} // namespace merva64::renderer
