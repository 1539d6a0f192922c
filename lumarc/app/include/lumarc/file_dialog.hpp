// The desktop's folder, open and save dialogs for the developer inspector. Each call blocks the
// calling thread until the user closes the dialog; an empty path means cancelled or failed.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace Lumarc {

// A description and comma-separated extensions without dots ("png,dds").
struct FileFilter {
    std::string description;
    std::string extensionSpec;
};

namespace FileDialog {

// True while a dialog is open: the input filters then leave the inspector alone.
extern std::atomic<bool> isOpen;

std::filesystem::path getDirectoryPath();
std::filesystem::path getOpenFilename(const std::vector<FileFilter>& filters);
std::filesystem::path getSaveFilename(const std::vector<FileFilter>& filters);

} // namespace FileDialog
} // namespace Lumarc
