/*
 * Turns the platform's callback-based file picker into calls that block and return one path. The
 * three public functions differ only in title, kind and filters, and all go through pick, which
 * raises isOpen while the dialog is up. An empty path means that nothing was chosen.
 */
#include "lumarc/file_dialog.hpp"

#include "zorvek/platform/file_picker.hpp"

#include <future>
#include <memory>
#include <sstream>

namespace Lumarc::FileDialog {
namespace {

using zorvek::platform::FilePickerKind;

// Splits each comma-separated extension list into wildcard patterns, skipping empty entries:
// "png,,dds" gives "*.png" and "*.dds".
std::vector<zorvek::platform::FilePickerFilter> pickerFilters(const std::vector<FileFilter>& filters) {
    std::vector<zorvek::platform::FilePickerFilter> result;
    for (const FileFilter& filter : filters) {
        zorvek::platform::FilePickerFilter converted{filter.description, {}};
        std::stringstream extensions{filter.extensionSpec};
        std::string extension;
        while (std::getline(extensions, extension, ',')) {
            if (!extension.empty()) {
                converted.patterns.push_back("*." + extension);
            }
        }
        result.push_back(std::move(converted));
    }
    return result;
}

// Through the platform's picker (the one tests script), waited for here: the caller blocks until
// the user closes the dialog.
std::filesystem::path pick(const char* title, FilePickerKind kind, const std::vector<FileFilter>& filters) {
    isOpen = true;
    // A promise can only be moved, so it is shared to keep the callback copyable.
    auto picked = std::make_shared<std::promise<zorvek::platform::FilePickerResult>>();
    std::future<zorvek::platform::FilePickerResult> done = picked->get_future();
    zorvek::platform::pick_files(
        {title, false, kind, pickerFilters(filters)},
        [picked](zorvek::platform::FilePickerResult result) { picked->set_value(std::move(result)); });
    // This thread is blocked until the callback has run, so the callback must come from another
    // thread or before pick_files returns.
    const zorvek::platform::FilePickerResult result = done.get();
    isOpen = false;
    return result && !result->empty() ? result->front() : std::filesystem::path{};
}

} // namespace

std::atomic<bool> isOpen{false};

std::filesystem::path getDirectoryPath() {
    return pick("Select a folder", FilePickerKind::folder, {});
}

std::filesystem::path getOpenFilename(const std::vector<FileFilter>& filters) {
    return pick("Open a file", FilePickerKind::open_files, filters);
}

std::filesystem::path getSaveFilename(const std::vector<FileFilter>& filters) {
    return pick("Save a file", FilePickerKind::save_file, filters);
}

} // namespace Lumarc::FileDialog
