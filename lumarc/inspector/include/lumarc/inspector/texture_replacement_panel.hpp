// The texture-replacement controls of the inspector: the panel that the debugger embeds wherever it
// shows a texture (its hash, and replacing it with an image of the loaded pack), the "Textures" tab
// (the loaded packs, their defaults, loading and dumping) and the pool statistics of "Render".
#pragma once

#include "lumarc/textures/replacement_database.hpp"
#include "lumarc/textures/replacement_directory.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace Lumarc {

class TextureCache;
class State;

// What the panel works on: the texture cache and the names of its three message popups.
struct TextureReplacementContext {
    TextureCache* textureCache = nullptr;
    const char* directoryOnlyPopup = "Replace directory only";
    const char* outdatedPopup = "Replace outdated";
    const char* errorPopup = "Replace error";
};

// The path of `chosen` relative to `directory`, both made canonical as far as they exist; empty
// when there is none (another root).
std::filesystem::path packRelativePath(const std::filesystem::path& chosen,
                                       const std::filesystem::path& directory);

// The panel for one texture hash; a texture added by "Replace" gets newShift.
void drawTextureReplacementPanel(TextureReplacementContext& context, uint64_t hash,
                                 ReplacementShift newShift);

// What the "Textures" tab edits besides the cache: the state's dump folder and its record of dumped
// textures, and who loads packs (the application, so that the state learns of them).
struct TexturesTabTarget {
    TextureCache* textureCache = nullptr;
    State* state = nullptr;
    std::function<void(const std::vector<ReplacementDirectory>&)> loadPacks;
};
void drawTexturesTab(TexturesTabTarget& target);

void drawTexturePoolStatistics(TextureCache& cache);

} // namespace Lumarc
