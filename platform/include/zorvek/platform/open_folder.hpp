// Opening a folder in the desktop's file browser: `xdg-open <folder>`, started without a shell (the
// path is one argument, whatever it holds) and not waited for. Tests replace the opener.
#pragma once

#include <filesystem>
#include <functional>

namespace zorvek::platform {

// False when xdg-open could not be started.
bool open_folder(const std::filesystem::path& folder);

using FolderOpener = std::function<bool(const std::filesystem::path&)>;
// Replaces what open_folder runs; an empty function restores xdg-open.
void set_folder_opener(FolderOpener opener);

} // namespace zorvek::platform
