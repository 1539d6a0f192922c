// File pickers: the desktop's own dialog, run as a zenity or kdialog subprocess (no shell), on a
// thread of its own so that the caller never waits for the user. Results are UTF-8 paths.
//
// Tests replace the subprocess with a scripted backend.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvek::platform {

enum class FilePickerKind { open_files, folder, save_file };

// One entry of the picker's type list: a description and glob patterns ("*.png").
struct FilePickerFilter {
    std::string description;
    std::vector<std::string> patterns;
};

struct FilePickerRequest {
    std::string title;
    bool multiple = false; // open_files only
    FilePickerKind kind = FilePickerKind::open_files;
    std::vector<FilePickerFilter> filters = {}; // not for folders
};

// The chosen files, or nothing when the user cancelled or no picker could run.
using FilePickerResult = std::optional<std::vector<std::filesystem::path>>;
using FilePickerBackend = std::function<FilePickerResult(const FilePickerRequest&)>;

// Replaces the backend; an empty function restores the desktop's picker. Call while no picker runs.
void set_file_picker_backend(FilePickerBackend backend);

// Runs the first of `programs` found on PATH ("zenity", then "kdialog" by default) and waits for it.
FilePickerResult run_desktop_file_picker(const FilePickerRequest& request,
                                         const std::vector<std::string>& programs = {"zenity", "kdialog"});

// Starts the picker and returns at once; `done` runs on the picker's thread with the result, after
// the picker closed (so `done` may open the next one). While a picker is open a further request gets
// nothing at once, on the caller's thread. `done` never runs under the picker's own lock.
void pick_files(FilePickerRequest request, std::function<void(FilePickerResult)> done);

// Waits until no picker thread is running, callbacks included (for shutdown and tests).
void wait_for_file_pickers();

} // namespace zorvek::platform

namespace zorvek {

// One file: (true, path) when one was chosen, else (false, empty path).
void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback);
// Several files: (true, paths in order) on success, (false, empty list) when cancelled or failed.
void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback);

} // namespace zorvek
