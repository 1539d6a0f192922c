/*
 * Keeps loaded replacement textures, found by a hash of directory index and path, and counts the
 * references to each tracked one. A tracked texture sits in the unreferenced list while its count
 * is zero, the latest at the front, and eviction takes from the back until cachedBytes fits
 * maxBytes. cachedBytes covers tracked textures with or without references, usedBytes just the
 * referenced ones. loadedByTexture points into the entries of loadedTextures, so an entry must
 * keep its address while it is listed there. No lock is taken here, so callers must serialise
 * access.
 */
#include "lumarc/textures/replacement_map.hpp"

#include "kavrin/invariant.hpp"

#include <xxhash.h>

namespace Lumarc {

// The index goes in as four bytes, lowest first, ahead of the path: 258 gives 2, 1, 0, 0. The
// fixed width keeps the index from running into the path.
uint64_t ReplacementMap::loadedKey(uint32_t directoryIndex, const std::string& relativePath) {
    std::string key(4 + relativePath.size(), '\0');
    for (int i = 0; i < 4; ++i) {
        key[i] = char(uint8_t(directoryIndex >> (8 * i)));
    }
    key.replace(4, relativePath.size(), relativePath);
    return XXH3_64bits(key.data(), key.size());
}

void ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t directoryIndex,
                                      const std::string& relativePath, bool tracked) {
    Texture* added = texture.get();
    auto [entry, inserted] = loadedTextures.try_emplace(loadedKey(directoryIndex, relativePath));
    KAVRIN_ASSERT(inserted);
    LoadedReplacement& loaded = entry->second;
    loaded.directoryIndex = directoryIndex;
    loaded.relativePath = relativePath;
    loaded.texture = std::move(texture);
    // An untracked texture stays out of the list and the byte counts, so evictToPoolLimit cannot
    // pick it, and addReference on it fails in at().
    if (tracked) {
        unreferencedTextures.push_front(added);
        loaded.unreferencedPosition = unreferencedTextures.begin();
        loaded.unreferenced = true;
        loadedByTexture[added] = &loaded;
        cachedBytes += added->memorySize;
    }
}

Texture* ReplacementMap::getLoadedTexture(uint32_t directoryIndex, const std::string& relativePath) const {
    auto entry = loadedTextures.find(loadedKey(directoryIndex, relativePath));
    return entry != loadedTextures.end() ? entry->second.texture.get() : nullptr;
}

void ReplacementMap::addReference(const Texture* texture) {
    LoadedReplacement& loaded = *loadedByTexture.at(texture);
    // Just the change from zero to one touches the list and usedBytes: three references to a
    // 4096-byte texture add 4096 once.
    if (loaded.references == 0) {
        unreferencedTextures.erase(loaded.unreferencedPosition);
        loaded.unreferenced = false;
        usedBytes += texture->memorySize;
    }
    ++loaded.references;
}

void ReplacementMap::removeReference(const Texture* texture) {
    LoadedReplacement& loaded = *loadedByTexture.at(texture);
    KAVRIN_ASSERT(loaded.references > 0);
    if (--loaded.references == 0) {
        unreferencedTextures.push_front(loaded.texture.get());
        loaded.unreferencedPosition = unreferencedTextures.begin();
        loaded.unreferenced = true;
        usedBytes -= texture->memorySize;
    }
}

void ReplacementMap::evictToPoolLimit(std::vector<std::unique_ptr<Texture>>& evicted) {
    // Referenced textures are not in the list, so the loop can end with cachedBytes still above
    // maxBytes.
    while (cachedBytes > maxBytes && !unreferencedTextures.empty()) {
        Texture* oldest = unreferencedTextures.back();
        unreferencedTextures.pop_back();
        LoadedReplacement* loaded = loadedByTexture.at(oldest);
        if (loaded->directoryIndex < requestedPaths.size()) {
            requestedPaths[loaded->directoryIndex].erase(loaded->relativePath);
        }
        cachedBytes -= oldest->memorySize;
        evicted.push_back(std::move(loaded->texture));
        loadedByTexture.erase(oldest);
        // Erased last, since loaded points into this entry and its path is needed for the key.
        loadedTextures.erase(loadedKey(loaded->directoryIndex, loaded->relativePath));
    }
}

void ReplacementMap::clear(std::vector<std::unique_ptr<Texture>>& evicted) {
    // The textures are moved out first, because clearing the maps would destroy them instead of
    // handing them to the caller.
    for (auto& [key, loaded] : loadedTextures) {
        evicted.push_back(std::move(loaded.texture));
    }
    for (auto& [path, lowMip] : lowMipTextures) {
        evicted.push_back(std::move(lowMip.texture));
    }
    loadedTextures.clear();
    loadedByTexture.clear();
    unreferencedTextures.clear();
    lowMipTextures.clear();
    hashVersions.clear();
    fileSystems.clear();
    resolvedPaths.clear();
    directoryHashVersions.clear();
    requestedPaths.clear();
    pendingStreams.clear();
    directories.clear();
    usedBytes = 0;
    cachedBytes = 0;
    database = {};
    singleDirectory = false;
    databaseUnread = false;
    ++generation;
}

} // namespace Lumarc
