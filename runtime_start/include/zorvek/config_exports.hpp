// The exports that give mod code its configuration values, its version, its dependencies' state,
// the paths of the mods folder, of its own file and of the save file, and a save file of its own.
//
// Guest strings they read end at a NUL inside guest memory; a string that runs out of guest memory
// or an out-address that is not a word of guest memory is a fatal mod error. Strings they return
// are guest heap blocks the mod gives back with zorvek_free_config_string; v0 is 0 when the heap
// has no block or a path cannot be made absolute.
#pragma once

namespace zorvek {

// Registers the ten exports (once, at start-up, after guest memory exists).
void register_config_exports();

} // namespace zorvek
