// Editing the one loaded folder from the inspector: replacing single textures by images of the
// folder, changing operations and shifts, pruning the database and saving it. Every change reaches the
// cached textures through the upload thread, as matches of the current load's generation.
#include "lumarc/textures/database_file.hpp"
#include "lumarc/textures/texture_cache.hpp"
#include "pack_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace Lumarc {

bool TextureCache::addReplacement(uint64_t hash, const std::string& path, ReplacementShift shift) {
    // Nothing in flight may name the texture while its replacement changes.
    waitForStreamWorkers(false);
    waitForGPUUploads();

    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory) {
        return false;
    }
    // The path as the folder holds it: "\" read as "/", "." and ".." folded. One that leaves the
    // folder (or is absolute) names nothing of the pack.
    const std::optional<std::string> normalized = confinedRelativePath(path);
    std::vector<uint8_t> bytes;
    if (!normalized || !readPackImage(*map.fileSystems[0], *normalized, bytes)) {
        return false;
    }

    Texture* loaded = map.getLoadedTexture(0, *normalized);
    std::unique_ptr<Texture> created;
    if (loaded == nullptr) {
        std::unique_ptr<quarn::RenderBuffer> uploadBuffer;
        copyCommandList->begin();
        created = loadTextureFromBytes(copyWorker->device, copyCommandList.get(), bytes, uploadBuffer);
        copyCommandList->end();
        if (created == nullptr) {
            return false;
        }
        const quarn::RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyFence.get());
        copyWorker->commandQueue->waitForCommandFence(copyFence.get());
    }

    ReplacementTexture entry;
    entry.path = ReplacementDatabase::removeKnownExtension(*normalized);
    entry.hashes.lumarc = ReplacementDatabase::hashToString(hash);
    entry.shift = shift;
    map.database.addReplacement(entry);
    // The filters see the path without its extension here, as the database names it.
    const ReplacementResolvedPath record{
        0,
        hash,
        *normalized,
        map.database.resolveOperation(entry.path, ReplacementOperation::Auto),
        ReplacementOperation::Auto,
        map.database.resolveShift(entry.path, shift),
        shift,
        map.generation};
    map.resolvedPaths[0][hash] = record;
    // A folder loaded without a usable database is asked for its textures from now on, under the
    // hash version of the database it now has.
    if (map.directoryHashVersions[0] == 0) {
        const uint32_t version = map.database.configuration.hashVersion;
        map.directoryHashVersions[0] = version;
        if (std::find(map.hashVersions.begin(), map.hashVersions.end(), version) == map.hashVersions.end()) {
            map.hashVersions.insert(
                std::upper_bound(map.hashVersions.begin(), map.hashVersions.end(), version), version);
        }
    }

    {
        std::lock_guard uploadLock(uploadMutex);
        if (loaded != nullptr) {
            replacementMatches.push_back(record);
        } else {
            // The upload thread takes the image over as a streamed one and applies the match then.
            map.requestedPaths[0].insert(*normalized);
            map.pendingStreams[0].emplace(*normalized, record);
            streamResults.push_back({std::move(created), 0, *normalized, false, map.generation});
        }
    }
    uploadCondition.notify_all();
    return true;
}

bool TextureCache::saveReplacementDatabase() {
    std::string text;
    std::filesystem::path folder;
    {
        std::lock_guard lock(textureMapMutex);
        const ReplacementMap& map = textureMap.replacementMap;
        if (!map.singleDirectory) {
            return false;
        }
        if (map.databaseUnread) {
            fputs("Texture pack: lumarc.json could not be read when the folder was loaded and is not saved "
                  "over.\n",
                  stderr);
            return false;
        }
        std::string error;
        if (!map.database.toText(text, error)) {
            fprintf(stderr, "JSON writing error: %s\n", error.c_str());
            return false;
        }
        folder = map.directories[0].path;
    }
    // Written outside the lock: flushing to disk must not hold up the upload thread.
    std::string message;
    switch (writeDatabaseFile(folder, text, message)) {
    case DatabaseFileResult::Saved:
        return true;
    case DatabaseFileResult::WriteFailed:
        return false;
    case DatabaseFileResult::FileSystemError:
        fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    return false;
}

namespace {

// The loaded folder's defaults, changed by `edit` and re-resolved, then applied to the cached
// textures; nothing outside single-directory mode.
template <typename Edit>
void editDefaults(TextureCache& cache, Edit edit) {
    std::lock_guard lock(cache.textureMapMutex);
    ReplacementMap& map = cache.textureMap.replacementMap;
    if (!map.singleDirectory) {
        return;
    }
    edit(map.database, map.resolvedPaths[0]);
    cache.reloadReplacements(false, 0);
}

// One entry of the loaded folder, changed by `edit`; nothing outside single-directory mode or for a
// hash without an entry.
template <typename Edit>
void editEntry(TextureCache& cache, uint64_t hash, Edit edit) {
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    if (!map.singleDirectory) {
        return;
    }
    ReplacementTexture entry = map.database.getReplacement(hash);
    if (entry.hashes.lumarc.empty()) {
        return;
    }
    edit(entry);
    cache.updateReplacement(hash, entry);
}

} // namespace

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    editDefaults(*this, [shift](ReplacementDatabase& database, ReplacementResolvedPathMap& paths) {
        database.configuration.defaultShift = shift;
        database.resolveShifts(paths);
    });
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    editDefaults(*this, [operation](ReplacementDatabase& database, ReplacementResolvedPathMap& paths) {
        database.configuration.defaultOperation = operation;
        database.resolveOperations(paths);
    });
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    editEntry(*this, hash, [shift](ReplacementTexture& entry) { entry.shift = shift; });
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    editEntry(*this, hash, [operation](ReplacementTexture& entry) { entry.operation = operation; });
}

void TextureCache::updateReplacement(uint64_t hash, const ReplacementTexture& entry) {
    ReplacementMap& map = textureMap.replacementMap;
    map.database.addReplacement(entry);
    const auto found = map.resolvedPaths[0].find(hash);
    if (found == map.resolvedPaths[0].end()) {
        return;
    }
    ReplacementResolvedPath& resolved = found->second;
    resolved.databaseOperation = entry.operation;
    resolved.databaseShift = entry.shift;
    resolved.operation = map.database.resolveOperation(resolved.relativePath, entry.operation);
    resolved.shift = map.database.resolveShift(resolved.relativePath, entry.shift);
    reloadReplacements(false, hash);
}

void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory) {
        return;
    }
    const ReplacementResolvedPathMap& resolved = map.resolvedPaths[0];
    std::erase_if(map.database.textures, [&](const ReplacementTexture& entry) {
        if (!entry.path.empty()) {
            return false;
        }
        const auto found = resolved.find(ReplacementDatabase::stringToHash(entry.hashes.lumarc));
        return found == resolved.end() || found->second.relativePath.empty();
    });
    map.database.buildHashMap();
}

} // namespace Lumarc
