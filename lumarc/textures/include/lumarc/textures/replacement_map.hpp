// The replacement textures of the loaded packs and the pool that keeps their memory under a limit.
// Streamed and synchronously loaded images are tracked: each slot of the texture map that shows one
// holds a reference on it, and an image without references waits in unreferencedTextures, most
// recently released first, until the pool evicts it. Preloaded and low-mip images are never evicted.
//
// Every load of packs, and every clear, starts a new generation: what was found or requested for an
// earlier one (matches, stream requests and results) is dropped when it comes back.
//
// Threads: every member is guarded by the texture cache's textureMapMutex.
#pragma once

#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"
#include "lumarc/textures/replacement_directory.hpp"
#include "lumarc/textures/texture.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Lumarc {

struct LowMipEntry {
    std::unique_ptr<Texture> texture;
    bool used = false; // set by the upload thread at the texture's first use
};

struct LoadedReplacement {
    uint32_t directoryIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    uint32_t references = 0;
    // The entry in unreferencedTextures while a tracked texture has no references.
    std::list<Texture*>::iterator unreferencedPosition;
    bool unreferenced = false;
};

// A replacement image a stream worker is asked to read. The request holds its pack's file system,
// so that the worker reads it without the texture map's lock.
struct StreamRequest {
    uint32_t directoryIndex = 0;
    std::string relativePath;
    bool preload = false;
    uint64_t generation = 0;
    std::shared_ptr<const FileSystem> fileSystem;
};

// An image a stream worker has read, for the upload thread.
struct StreamResult {
    std::unique_ptr<Texture> texture;
    uint32_t directoryIndex = 0;
    std::string relativePath;
    bool preload = false;
    uint64_t generation = 0;
};

struct ReplacementMap {
    std::unordered_map<uint64_t, LoadedReplacement> loadedTextures;
    // Exactly the tracked textures.
    std::unordered_map<const Texture*, LoadedReplacement*> loadedByTexture;
    std::list<Texture*> unreferencedTextures;
    // The distinct hash versions of the loaded packs' databases, ascending.
    std::vector<uint32_t> hashVersions;
    std::unordered_map<std::string, LowMipEntry> lowMipTextures;
    // Per pack, in load order (a later pack wins): its files, the paths its database resolves for each
    // texture hash, and its database's hash version (0 when it has none usable).
    std::vector<std::shared_ptr<const FileSystem>> fileSystems;
    std::vector<ReplacementResolvedPathMap> resolvedPaths;
    std::vector<uint32_t> directoryHashVersions;
    // Per pack: the paths already asked for; a path leaves when its texture is evicted.
    std::vector<std::unordered_set<std::string>> requestedPaths;
    // Per pack: the matches waiting for their path's image from the stream workers.
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> pendingStreams;
    // The list last loaded; a pack's directory index is its position here.
    std::vector<ReplacementDirectory> directories;
    uint64_t usedBytes = 0;   // preloaded and low-mip textures, and tracked ones with references
    uint64_t cachedBytes = 0; // every loaded replacement and low-mip texture
    uint64_t maxBytes = 0;
    // The database of the one loaded folder in single-directory mode (the one the editing calls
    // change and save); a default database otherwise.
    ReplacementDatabase database;
    // The list held exactly one entry, and it was a folder.
    bool singleDirectory = false;
    // In single-directory mode: the folder has a "lumarc.json" that did not become `database` (it
    // could not be read, or names no hash version from 1 to 5). Saving would replace it with what
    // editing made of a default database, so the folder's file is never saved over.
    bool databaseUnread = false;
    uint64_t generation = 0;

    // The key of loadedTextures: XXH3-64 of the little-endian directory index followed by the path.
    static uint64_t loadedKey(uint32_t directoryIndex, const std::string& relativePath);

    // The key must not be loaded yet. A tracked texture starts unreferenced and counts as cached; an
    // untracked (preloaded) one is counted by the caller.
    void addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t directoryIndex,
                          const std::string& relativePath, bool tracked);
    Texture* getLoadedTexture(uint32_t directoryIndex, const std::string& relativePath) const;
    // Only for tracked textures.
    void addReference(const Texture* texture);
    void removeReference(const Texture* texture);
    // Hands the unreferenced textures released longest ago to evicted until the cached bytes fit the limit.
    void evictToPoolLimit(std::vector<std::unique_ptr<Texture>>& evicted);
    // Hands every texture to evicted and empties the map, starting a new generation; the limit stays.
    void clear(std::vector<std::unique_ptr<Texture>>& evicted);
};

} // namespace Lumarc
