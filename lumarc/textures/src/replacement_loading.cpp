// Loading and dropping the list of texture packs, and finding which pack replaces a texture.
//
// A load opens every entry first (any that fails fails the whole list), then reads the databases
// and low-mip caches from the last pack to the first, so that the low-mip image of the pack with the
// highest priority wins for a path, copies the low-mip levels in one command list, installs the packs,
// has the stream workers read the preloaded images while it waits, and finally looks every cached
// texture up again. It holds textureMapMutex throughout: the stream workers never take it.
#include "lumarc/textures/low_mip_cache.hpp"
#include "lumarc/textures/texture_cache.hpp"

#include <chrono>
#include <cstdio>
#include <set>

namespace Lumarc {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t NewestHashVersion = 5;
// A wait for the stream workers looks again at least this often, and at once when a worker goes
// idle with no request left.
constexpr std::chrono::milliseconds StreamWorkerCheckInterval{1};

// One pack opened by a load, kept aside until every entry has opened.
struct OpenedPack {
    std::shared_ptr<const FileSystem> fileSystem;
    ReplacementResolvedPathMap resolvedPaths;
    uint32_t hashVersion = 0; // 0: no usable database
    std::unordered_set<std::string> requestedPaths;
    bool databaseUnread = false; // it has a "lumarc.json", and it was not taken
};

// Nothing when the entry cannot be opened (the reason printed).
std::shared_ptr<const FileSystem> openPack(const ReplacementDirectory& directory, bool& folder) {
    folder = false;
    // A path that cannot be examined (a link loop, a name too long) fails like one of no known
    // type, with its reason first; a missing path needs none.
    std::error_code error;
    const fs::file_status status = fs::status(directory.path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        fprintf(stderr, "%s: %s\n", directory.path.string().c_str(), error.message().c_str());
    }
    if (fs::is_regular_file(status)) {
        std::shared_ptr<const FileSystem> archive =
            FileSystemZip::create(directory.path, directory.archiveBasePath);
        if (archive == nullptr) {
            fputs("Failed to load file system as a pack for replacements.\n", stderr);
        }
        return archive;
    }
    if (fs::is_directory(status)) {
        // It may have gone since it was looked at.
        if (!fs::is_directory(directory.path, error)) {
            fputs("Failed to load file system as a directory for replacements.\n", stderr);
            return nullptr;
        }
        folder = true;
        return std::make_shared<FileSystemDirectory>(directory.path);
    }
    fputs("Failed to identify what type of filesystem the path is.\n", stderr);
    return nullptr;
}

// The pack's database matched against its files; the database itself when `database` is given.
// A pack without a database, with an unreadable one or with one of a newer hash version has no
// replacements; the last two are noted, so that no save replaces them.
void resolvePack(uint32_t directoryIndex, OpenedPack& pack, ReplacementDatabase* database) {
    std::vector<uint8_t> bytes;
    switch (readPackFile(*pack.fileSystem, "lumarc.json", MaxPackDatabaseSize, bytes)) {
    case PackReadResult::Good:
        break;
    case PackReadResult::TooLarge:
        fprintf(stderr, "Texture pack: lumarc.json is larger than %llu bytes and is skipped.\n",
                static_cast<unsigned long long>(MaxPackDatabaseSize));
        pack.databaseUnread = true;
        return;
    case PackReadResult::Failed:
        pack.databaseUnread = true;
        return;
    case PackReadResult::Missing:
        return;
    }
    pack.databaseUnread = true;
    try {
        ReplacementDatabase read;
        std::string error;
        if (!ReplacementDatabase::fromText({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, read,
                                           error)) {
            fprintf(stderr, "JSON parsing error: %s\n", error.c_str());
            return;
        }
        const uint32_t hashVersion = read.configuration.hashVersion;
        if (hashVersion == 0 || hashVersion > NewestHashVersion) {
            return;
        }
        read.resolvePaths(*pack.fileSystem, directoryIndex, pack.resolvedPaths, &pack.requestedPaths);
        pack.hashVersion = hashVersion;
        pack.databaseUnread = false;
        if (database != nullptr) {
            *database = std::move(read);
        }
    } catch (const std::exception& exception) {
        // A pack that could not be listed whole.
        fprintf(stderr, "JSON parsing error: %s\n", exception.what());
        pack.resolvedPaths.clear();
        pack.requestedPaths.clear();
    }
}

} // namespace

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacementDirectories({directory});
}

bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
    clearReplacementDirectories();
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;

    std::vector<OpenedPack> packs(directories.size());
    bool singleDirectory = false;
    for (size_t d = 0; d < directories.size(); ++d) {
        bool folder;
        packs[d].fileSystem = openPack(directories[d], folder);
        if (packs[d].fileSystem == nullptr) {
            return false; // the packs opened so far go with `packs`
        }
        singleDirectory = directories.size() == 1 && folder;
    }

    std::set<uint32_t> hashVersions;
    std::vector<std::unique_ptr<quarn::RenderBuffer>> lowMipUploads;
    uint64_t lowMipBytes = 0;
    copyCommandList->begin();
    for (size_t d = packs.size(); d-- > 0;) {
        OpenedPack& pack = packs[d];
        resolvePack(uint32_t(d), pack, singleDirectory ? &map.database : nullptr);
        if (pack.hashVersion != 0) {
            hashVersions.insert(pack.hashVersion);
        }
        std::vector<uint8_t> lowMip;
        const PackReadResult read =
            readPackFile(*pack.fileSystem, "lumarc-low-mip-cache.bin", MaxPackLowMipCacheSize, lowMip);
        if (read == PackReadResult::TooLarge) {
            fprintf(stderr,
                    "Texture pack: lumarc-low-mip-cache.bin is larger than %llu bytes and is skipped.\n",
                    static_cast<unsigned long long>(MaxPackLowMipCacheSize));
        }
        if (read == PackReadResult::Good &&
            !loadLowMipCache(copyWorker->device, copyCommandList.get(), lowMip, lowMipUploads.emplace_back(),
                             map.lowMipTextures, lowMipBytes)) {
            fputs("Failed to load low mip cache.\n", stderr);
        }
    }
    copyCommandList->end();
    if (!map.lowMipTextures.empty()) {
        const quarn::RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyFence.get());
        copyWorker->commandQueue->waitForCommandFence(copyFence.get());
        map.usedBytes += lowMipBytes;
        map.cachedBytes += lowMipBytes;
    }
    lowMipUploads.clear();

    map.hashVersions.assign(hashVersions.begin(), hashVersions.end());
    map.directories = directories;
    map.singleDirectory = singleDirectory;
    map.databaseUnread = singleDirectory && packs[0].databaseUnread;
    for (OpenedPack& pack : packs) {
        map.fileSystems.push_back(std::move(pack.fileSystem));
        map.resolvedPaths.push_back(std::move(pack.resolvedPaths));
        map.directoryHashVersions.push_back(pack.hashVersion);
        map.requestedPaths.push_back(std::move(pack.requestedPaths));
    }
    map.pendingStreams.resize(packs.size());

    // Preloads reach the cache as stream results, which the upload thread takes over. Without stream
    // workers nobody would read them: the upload thread then reads each when it is first needed.
    if (!streamWorkers.empty()) {
        std::unique_lock streamLock(streamMutex);
        size_t queued = 0;
        for (uint32_t d = 0; d < map.requestedPaths.size(); ++d) {
            for (const std::string& path : map.requestedPaths[d]) {
                streamRequests.push_back({d, path, true, map.generation, map.fileSystems[d]});
                ++queued;
            }
        }
        if (queued > 0) {
            streamCondition.notify_all();
            while (!streamRequests.empty() || busyStreamWorkers != 0) {
                streamIdleCondition.wait_for(streamLock, StreamWorkerCheckInterval);
            }
        }
    }

    reloadReplacements(true, 0);
    return true;
}

void TextureCache::clearReplacementDirectories() {
    std::lock_guard batchLock(uploadBatchMutex);
    waitForStreamWorkers(true);
    {
        std::lock_guard lock(statsMutex);
        streamLoadTimeTotal = 0;
        streamLoadCount = 0;
    }
    {
        // Their copies are complete: the workers wait for them before handing a result over.
        std::lock_guard lock(uploadMutex);
        streamResults.clear();
    }
    std::lock_guard lock(textureMapMutex);
    textureMap.dropAllReplacements();
    textureMap.replacementMap.clear(textureMap.evictedTextures);
}

void TextureCache::waitForStreamWorkers(bool clearRequests) {
    std::unique_lock lock(streamMutex);
    if (clearRequests) {
        streamRequests.clear();
    }
    while (busyStreamWorkers != 0) {
        streamIdleCondition.wait_for(lock, StreamWorkerCheckInterval);
    }
}

bool TextureCache::hasReplacementHash(uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& map = textureMap.replacementMap;
    for (size_t d = map.resolvedPaths.size(); d-- > 0;) {
        if (map.resolvedPaths[d].contains(hash)) {
            return true;
        }
    }
    return false;
}

void TextureCache::reloadReplacements(bool clearMatches, uint64_t onlyHash) {
    {
        std::lock_guard lock(uploadMutex);
        if (clearMatches) {
            replacementMatches.clear();
        }
        for (uint32_t slot = 0; slot < textureMap.slotCount(); ++slot) {
            const Texture* texture = textureMap.cachedTextures[slot].get();
            if (texture != nullptr) {
                findReplacement(textureMap.slotHashes[slot], texture->width, texture->height, texture->tlut,
                                texture->loadTile, texture->bytesTMEM, texture->decodeTMEM,
                                replacementMatches, onlyHash);
            }
        }
    }
    uploadCondition.notify_all();
}

} // namespace Lumarc
