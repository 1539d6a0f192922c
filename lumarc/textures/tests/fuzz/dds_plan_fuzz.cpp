// Fuzz target: the DDS header and the upload plan made from it. A plan that is accepted must keep
// every read inside the file and every row inside the upload buffer; the rows are then copied as the
// loader copies them, so AddressSanitizer sees any byte outside either.
#include "lumarc/textures/dds.hpp"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Lumarc::DDSDescriptor descriptor;
    Lumarc::DDS::decodeHeader(bytes, descriptor);
    Lumarc::DDSUploadPlan plan;
    if (!Lumarc::DDS::planUpload(bytes, 16384, plan)) {
        return 0;
    }
    for (const Lumarc::DDSMipLayout& mip : plan.mips) {
        if (mip.sourceOffset + mip.sourceRows * mip.rowBytes > size || mip.rowBytes > mip.pitch ||
            mip.sourceRows > mip.uploadRows ||
            mip.uploadOffset + mip.uploadRows * mip.pitch > plan.uploadSize) {
            std::abort();
        }
    }
    if (plan.uploadSize <= (uint64_t(64) << 20)) {
        std::vector<uint8_t> upload(plan.uploadSize);
        Lumarc::DDS::copyLevels(bytes, plan, upload.data());
    }
    return 0;
}
