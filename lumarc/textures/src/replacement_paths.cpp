// Matching a pack's database against the files the pack holds: the pack is listed once to index the
// automatic paths of its naming scheme, then every entry finds its explicit or automatic file.
#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "pack_paths.hpp"

#include <algorithm>

namespace Lumarc {

namespace {

// The key under which the scheme indexes a file, or nothing when the file does not fit it.
std::optional<std::string> automaticPathKey(ReplacementAutoPath scheme, std::string_view fileName) {
    const size_t lastDot = fileName.rfind('.');
    // A name whose only "." comes first (".dds") has no extension.
    if (lastDot == std::string_view::npos || lastDot == 0) {
        return std::nullopt;
    }
    const std::string extension = asciiLowerCase(fileName.substr(lastDot));
    if (extension != ".dds" && extension != ".png") {
        return std::nullopt;
    }
    switch (scheme) {
    case ReplacementAutoPath::Lumarc:
        return asciiLowerCase(fileName.substr(0, fileName.find('.')));
    case ReplacementAutoPath::Rice: {
        const size_t hash = fileName.find('#');
        const size_t underscore = fileName.rfind('_');
        if (hash == std::string_view::npos || underscore == std::string_view::npos || hash > underscore) {
            return std::nullopt;
        }
        return asciiLowerCase(fileName.substr(hash + 1, underscore - hash - 1));
    }
    }
    return std::nullopt;
}

std::unordered_map<std::string, std::string> indexAutomaticPaths(const FileSystem& fileSystem,
                                                                 ReplacementAutoPath scheme) {
    std::unordered_map<std::string, std::string> index;
    index.reserve(1024);
    forEachFile(fileSystem, [&](const std::string& relativePath) {
        const size_t separator = relativePath.find_last_of("/\\");
        const std::string_view fileName =
            std::string_view(relativePath).substr(separator == std::string::npos ? 0 : separator + 1);
        if (std::optional<std::string> key = automaticPathKey(scheme, fileName)) {
            index.insert_or_assign(std::move(*key), withForwardSlashes(relativePath));
        }
    });
    return index;
}

// The file an explicit path names, trying the DDS image before the PNG image whatever extension
// the database wrote.
std::optional<std::string> findExplicitFile(const FileSystem& fileSystem, std::string_view path) {
    std::string candidate = ReplacementDatabase::removeKnownExtension(withForwardSlashes(path));
    const size_t stem = candidate.size();
    for (const char* extension : {".dds", ".png"}) {
        candidate.resize(stem);
        candidate += extension;
        std::string canonical = fileSystem.makeCanonical(candidate);
        if (!canonical.empty() && fileSystem.exists(canonical)) {
            std::replace(canonical.begin(), canonical.end(), '\\', '/');
            return canonical;
        }
    }
    return std::nullopt;
}

} // namespace

void ReplacementDatabase::resolvePaths(const FileSystem& fileSystem, uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& resolvedPaths,
                                       std::unordered_set<std::string>* preloadPaths) const {
    const std::unordered_map<std::string, std::string> automaticPaths =
        indexAutomaticPaths(fileSystem, configuration.autoPath);
    resolvedPaths.reserve(resolvedPaths.size() + textures.size());
    for (const ReplacementTexture& texture : textures) {
        std::optional<std::string> relativePath;
        if (!texture.path.empty()) {
            relativePath = findExplicitFile(fileSystem, texture.path);
        } else {
            const std::string& key = configuration.autoPath == ReplacementAutoPath::Rice
                                         ? texture.hashes.rice
                                         : texture.hashes.lumarc;
            if (const auto it = automaticPaths.find(key); it != automaticPaths.end()) {
                relativePath = it->second;
            }
        }
        if (!relativePath) {
            continue;
        }
        const uint64_t hash = stringToHash(texture.hashes.lumarc);
        // Within one pack the first entry that finds a file for a hash wins.
        if (resolvedPaths.count(hash) != 0) {
            continue;
        }
        ReplacementResolvedPath resolved;
        resolved.directoryIndex = directoryIndex;
        resolved.hash = hash;
        resolved.relativePath = std::move(*relativePath);
        resolved.operation = resolveOperation(resolved.relativePath, texture.operation);
        resolved.databaseOperation = texture.operation;
        resolved.shift = resolveShift(resolved.relativePath, texture.shift);
        resolved.databaseShift = texture.shift;
        if (resolved.operation == ReplacementOperation::Preload && preloadPaths != nullptr) {
            preloadPaths->insert(resolved.relativePath);
        }
        resolvedPaths.emplace(hash, std::move(resolved));
    }
}

} // namespace Lumarc
