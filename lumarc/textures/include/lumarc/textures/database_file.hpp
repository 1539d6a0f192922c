// Writing a pack folder's database so that "lumarc.json" is complete at every moment, even across a
// crash or a failure half-way: the new text goes to "lumarc.json.new", which is flushed to disk; the
// current file gets the second name "lumarc.json.old" (a hard link, so that "lumarc.json" itself never
// goes away); "lumarc.json.new" is renamed over "lumarc.json"; and the folder is flushed, so that the
// new names survive a crash. Whatever step fails, "lumarc.json" holds the old or the new text whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Lumarc {

enum class DatabaseFileResult : uint32_t {
    Saved = 0,
    // "lumarc.json.new" could not be created, written whole or flushed; "lumarc.json" is unchanged.
    WriteFailed = 1,
    // Keeping "lumarc.json.old", the rename or the folder's flush failed, with the system's message;
    // the steps before the failure stay done.
    FileSystemError = 2,
};

// The steps after which writeDatabaseFile calls its observer.
enum class DatabaseFileStep : uint32_t {
    NewWritten = 0, // "lumarc.json.new" holds the text, flushed
    OldKept = 1,    // "lumarc.json.old" names the previous file (only when there was one)
    Replaced = 2,   // "lumarc.json" holds the text
};

DatabaseFileResult writeDatabaseFile(const std::filesystem::path& folder, std::string_view text,
                                     std::string& systemMessage,
                                     const std::function<void(DatabaseFileStep)>& afterStep = {});

} // namespace Lumarc
