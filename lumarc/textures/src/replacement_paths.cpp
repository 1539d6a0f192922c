// Matching a pack's database against the files the pack holds: the pack is listed once to find the
// files its entries without a path name by the pack's naming scheme, then every entry finds its
// explicit or automatic file.
#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "pack_paths.hpp"

#include <algorithm>

namespace Lumarc {

namespace {

// The part of a file's name under which the scheme finds the file (compared in lower case), or
// nothing when the file does not fit the scheme.
std::optional<std::string_view> automaticPathKey(ReplacementAutoPath scheme, std::string_view fileName) {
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
        return fileName.substr(0, fileName.find('.'));
    case ReplacementAutoPath::Rice: {
        const size_t hash = fileName.find('#');
        const size_t underscore = fileName.rfind('_');
        if (hash == std::string_view::npos || underscore == std::string_view::npos || hash > underscore) {
            return std::nullopt;
        }
        return fileName.substr(hash + 1, underscore - hash - 1);
    }
    }
    return std::nullopt;
}

// The text an entry without a path is found by.
const std::string& automaticKey(ReplacementAutoPath scheme, const ReplacementTexture& texture) {
    return scheme == ReplacementAutoPath::Rice ? texture.hashes.rice : texture.hashes.lumarc;
}

// The key of each entry without a path -> the last listed file whose scheme key it is ("/"
// separators; empty when there is none). Only the keys the entries ask for are kept, as views of
// the entries' own texts.
std::unordered_map<std::string_view, std::string> findAutomaticPaths(const ReplacementDatabase& database,
                                                                     const FileSystem& fileSystem) {
    const ReplacementAutoPath scheme = database.configuration.autoPath;
    std::unordered_map<std::string_view, std::string> paths;
    paths.reserve(database.textures.size());
    for (const ReplacementTexture& texture : database.textures) {
        if (texture.path.empty()) {
            paths.try_emplace(automaticKey(scheme, texture));
        }
    }
    // The pack is listed whatever the entries are, so that a listing that fails always fails the
    // match.
    std::string key;
    forEachFile(fileSystem, [&](const std::string& relativePath) {
        const size_t separator = relativePath.find_last_of("/\\");
        const std::string_view fileName =
            std::string_view(relativePath).substr(separator == std::string::npos ? 0 : separator + 1);
        const std::optional<std::string_view> fileKey = automaticPathKey(scheme, fileName);
        if (!fileKey) {
            return;
        }
        key.assign(*fileKey);
        for (char& c : key) {
            c = asciiLower(c);
        }
        if (const auto it = paths.find(key); it != paths.end()) {
            it->second = withForwardSlashes(relativePath);
        }
    });
    return paths;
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
    const std::unordered_map<std::string_view, std::string> automaticPaths =
        findAutomaticPaths(*this, fileSystem);
    resolvedPaths.reserve(resolvedPaths.size() + textures.size());
    for (const ReplacementTexture& texture : textures) {
        std::optional<std::string> relativePath;
        if (!texture.path.empty()) {
            relativePath = findExplicitFile(fileSystem, texture.path);
        } else if (const auto it = automaticPaths.find(automaticKey(configuration.autoPath, texture));
                   it != automaticPaths.end() && !it->second.empty()) {
            relativePath = it->second;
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
