// One pack of the list the texture cache loads: a folder or an archive (".lmz" mods too).
#pragma once

#include <filesystem>
#include <string>

namespace Lumarc {

struct ReplacementDirectory {
    ReplacementDirectory() = default;
    ReplacementDirectory(std::filesystem::path path, std::string archiveBasePath)
        : path(std::move(path)), archiveBasePath(std::move(archiveBasePath)) {}

    std::filesystem::path path;
    // The folder inside an archive that holds the pack; empty for the archive's root and for folders.
    std::string archiveBasePath;

    bool operator==(const ReplacementDirectory&) const = default;
};

} // namespace Lumarc
