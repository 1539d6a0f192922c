/*
 * Reads whole pack files into memory under a size limit. The size is asked for first, so a file
 * over the limit is refused before any memory is reserved for it.
 */
#include "lumarc/textures/file_system.hpp"

#include <cstdio>
#include <string>

namespace Lumarc {

PackReadResult FileSystem::read(std::string_view path, uint64_t maxSize, std::vector<uint8_t>& buffer) const {
    const uint64_t size = getSize(path);
    // An empty file therefore counts as Missing too.
    if (size == 0) {
        return PackReadResult::Missing;
    }
    if (size > maxSize) {
        return PackReadResult::TooLarge;
    }
    // The buffer is resized before the load, so after Failed its contents mean nothing.
    buffer.resize(static_cast<size_t>(size));
    return load(path, buffer.data(), size) ? PackReadResult::Good : PackReadResult::Failed;
}

PackReadResult readPackFile(const FileSystem& fileSystem, std::string_view path, uint64_t maxSize,
                            std::vector<uint8_t>& out) {
    // Reading into a local buffer leaves `out` untouched unless the result is Good.
    std::vector<uint8_t> bytes;
    const PackReadResult result = fileSystem.read(path, maxSize, bytes);
    if (result == PackReadResult::Good) {
        out = std::move(bytes);
    }
    return result;
}

bool readPackImage(const FileSystem& fileSystem, std::string_view path, std::vector<uint8_t>& buffer) {
    // Only an oversized file is reported; a missing or failed one just gives false.
    const PackReadResult result = fileSystem.read(path, MaxPackImageSize, buffer);
    if (result == PackReadResult::TooLarge) {
        fprintf(stderr, "Texture Cache: %s is larger than a pack image may be\n", std::string(path).c_str());
    }
    return result == PackReadResult::Good;
}

} // namespace Lumarc
