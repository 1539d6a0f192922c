// Fuzz target: low-mip cache files. Every level of a file that reads lies inside it.
#include "lumarc/textures/low_mip_cache.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Lumarc::LowMipRecord> records;
    std::string error;
    if (!Lumarc::LowMipCache::parse({data, size}, records, error)) {
        return 0;
    }
    for (const Lumarc::LowMipRecord& record : records) {
        for (const Lumarc::LowMipLevel& level : record.levels) {
            if (level.offset % Lumarc::LowMipCache::LevelAlignment != 0 || level.offset > size ||
                level.size > size - level.offset) {
                std::abort();
            }
        }
    }
    return 0;
}
