// Files the program rewrites (settings, saves, the mod list and mod configuration files) are
// never written in place: the new contents go to "<path>.temp", which is flushed to disk, the
// previous file is kept as "<path>.bak", and the ".temp" file is then renamed over the path. At
// every moment a complete version exists under the path or, failing that, under ".bak", and
// readers fall back to ".bak" when the main file is missing or unusable.
//
// Any thread; two writers of one path at once are the caller's fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvek {

// The step at which a durable write failed; callers that report failures tell the kinds apart.
enum class FileWriteFailure : uint8_t {
    none,
    create,      // the ".temp" file could not be created
    write,       // writing or closing it failed (a full disk, say)
    sync,        // it could not be flushed to disk
    backup,      // the previous version could not be kept as ".bak"
    replace,     // the ".temp" file could not be renamed over the path
    sync_folder, // the rename could not be flushed to disk: a crash may still undo it
};
// Words for a log line, as in "could not <text>".
const char* file_write_failure_text(FileWriteFailure failure);

struct FileWriteResult {
    FileWriteFailure failure = FileWriteFailure::none;
    explicit operator bool() const { return failure == FileWriteFailure::none; }
};

// An output stream on "<path>.temp".
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios::openmode mode = std::ios::out);
// After the ".temp" file was written completely and closed: flushes it to disk, keeps the
// current file as ".bak", renames ".temp" over the path and flushes the folder. False when a
// step fails; the files are then as that step left them, the previous version still complete (a
// failed flush of the folder leaves the new version in place, but not yet safe from a crash).
bool finalize_output_file_with_backup(const std::filesystem::path& path);
// An input stream on the path, or on "<path>.bak" when the path cannot be opened.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios::openmode mode = std::ios::in);
// An input stream on "<path>.bak".
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios::openmode mode = std::ios::in);

// The whole scheme for one write of `contents`.
FileWriteResult write_file_with_backup(const std::filesystem::path& path, std::string_view contents);
// The same without keeping the previous version: ".temp", flushed, renamed over the path, the folder
// flushed. For files that are only ever replaced whole and never read back from a ".bak".
FileWriteResult write_file_replacing(const std::filesystem::path& path, std::string_view contents);
// The contents of the path when they can be read and `accept` takes them, else those of
// "<path>.bak" under the same condition, else nothing.
std::optional<std::string> read_file_with_backup(const std::filesystem::path& path,
                                                 const std::function<bool(const std::string&)>& accept);

} // namespace zorvek
