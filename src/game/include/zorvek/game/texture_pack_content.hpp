// The texture-pack kind of mod content: mods holding "lumarc.json", and ".lmz" archives that hold
// nothing else. The shell registers both with the mod system; the mod system's calls for such mods
// go on to the renderer, which registers its three functions before the program starts.
#pragma once

namespace zorvek::mods {
class ModContext;
class ModHandle;
} // namespace zorvek::mods

namespace zorvek {

struct TexturePackCallbacks {
    void (*enable)(mods::ModContext& context, const mods::ModHandle& mod) = nullptr;
    void (*disable)(const mods::ModHandle& mod) = nullptr;
    void (*update)() = nullptr;
};

// Main thread, before the program starts; without them the packs' mods change nothing.
void set_texture_pack_callbacks(const TexturePackCallbacks& callbacks);

// The content type's callbacks: the mod system calls them, inside its locks, when a pack's mod is
// enabled or disabled and when the order of such mods changes.
void on_texture_pack_enabled(mods::ModContext& context, mods::ModHandle& mod);
void on_texture_pack_disabled(mods::ModContext& context, mods::ModHandle& mod);
void on_texture_pack_reordered(mods::ModContext& context);

// Registers the content type and the ".lmz" container with the process's mod registry. Main
// thread, before the mods are scanned.
void register_texture_pack_content();

} // namespace zorvek
