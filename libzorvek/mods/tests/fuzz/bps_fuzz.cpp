// Fuzz target: the BPS applier. The first byte picks the source size; when its low bit is set the
// footer's source and patch CRCs are made to match, so the actions get exercised too.
#include "zorvek/mods/bps_patch.hpp"

#include <cstring>
#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<uint8_t> source(static_cast<size_t>(data[0]) * 16);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    std::vector<uint8_t> patch(data + 1, data + size);
    if ((data[0] & 1) && patch.size() >= 16) {
        auto put = [&](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                patch[at + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        };
        put(patch.size() - 12,
            static_cast<uint32_t>(crc32(0, source.data(), static_cast<uInt>(source.size()))));
        put(patch.size() - 4,
            static_cast<uint32_t>(crc32(0, patch.data(), static_cast<uInt>(patch.size() - 4))));
    }
    std::vector<uint8_t> output;
    zorvek::mods::apply_bps_patch(source, patch, output);
    return 0;
}
