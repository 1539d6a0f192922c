// Installing files that the user drops on the window or picks with "Install Mods".
//
// Installation is staged: every installable file is first copied or extracted into the mods
// folder under its name with ".new" appended, and only a commit renames the staged files into
// place (keeping the file each replaces as ".old" until the rename has worked); a cancel deletes
// them. Staging never touches an installed file. Inputs are mod packages (".nzm"), texture packs
// (".lmz"), and any other zip archive, whose ".nzm" and ".lmz" entries are installed and whose
// native libraries go beside the archive's first ".nzm" mod.
//
// Archive entry names are outside input: names that would leave the mods folder (".." parts,
// absolute names, '\' counted as a separator too, a folder that resolves elsewhere) are ignored,
// over-long names are skipped, staged files are created fresh without following links, and
// extraction is capped per entry and per batch.
//
// Runs synchronously on the calling thread; takes no lock. The caller closes the opened mods
// before a commit that replaces files.
#pragma once

#include "zorvek/version.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvekui {

struct PendingModInstall {
    std::string mod_id;
    std::string display_name;
    zorvek::Version version{-1, -1, -1, ""};
    std::filesystem::path destination_path;
    std::vector<std::filesystem::path> extra_paths; // native libraries installed with the mod
    bool replaces_existing = false;
};

struct ModInstallLimits {
    uint64_t max_entry_size = uint64_t{8} << 30;
    uint64_t max_batch_size = uint64_t{32} << 30;
};

struct ModInstallBatch {
    std::vector<std::string> errors; // any message forbids a commit
    std::vector<PendingModInstall> pending_installs;

    // Puts every staged file in place; one message per file that could not be.
    void commit(std::vector<std::string>& messages);
    // Deletes the staged files.
    void cancel();
};

// The extension of native libraries beside a mod.
inline constexpr const char* native_library_extension = ".so";

// Stages `paths` for installation into `mods_folder`, which must exist.
void prepare_mod_install(const std::vector<std::filesystem::path>& paths,
                         const std::filesystem::path& mods_folder, ModInstallBatch& batch,
                         const ModInstallLimits& limits = {});
// The same into the program's mods folder.
void prepare_mod_install(const std::vector<std::filesystem::path>& paths, ModInstallBatch& batch);

// A final path's staged name ("<name>.new") and kept name during a commit ("<name>.old").
std::filesystem::path staged_path(const std::filesystem::path& path);
std::filesystem::path kept_path(const std::filesystem::path& path);

} // namespace zorvekui
