#include "lumarc/textures/file_system.hpp"

#include <cstdio>
#include <string>

namespace Lumarc {

PackReadResult readPackFile(const FileSystem& fileSystem, std::string_view path, uint64_t maxSize,
                            std::vector<uint8_t>& out) {
    const uint64_t size = fileSystem.getSize(path);
    if (size == 0) {
        return PackReadResult::Missing;
    }
    if (size > maxSize) {
        return PackReadResult::TooLarge;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!fileSystem.load(path, bytes.data(), size)) {
        return PackReadResult::Failed;
    }
    out = std::move(bytes);
    return PackReadResult::Good;
}

bool readPackImage(const FileSystem& fileSystem, std::string_view path, std::vector<uint8_t>& buffer) {
    const uint64_t size = fileSystem.getSize(path);
    if (size == 0) {
        return false;
    }
    if (size > MaxPackImageSize) {
        fprintf(stderr, "Texture Cache: %s is larger than a pack image may be\n", std::string(path).c_str());
        return false;
    }
    buffer.resize(static_cast<size_t>(size));
    return fileSystem.load(path, buffer.data(), size);
}

} // namespace Lumarc
