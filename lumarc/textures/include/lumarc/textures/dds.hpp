// DDS files as replacement images: what the header says, and the plan that lays out their mip chain in
// an upload buffer the way the GPU copy needs it (rows at 256-byte pitches, levels at 512-byte
// offsets). The plan is made and checked before anything is created, so a file whose header promises
// more than it holds, or a texture the cache cannot sample, is refused without reading past its end.
// Every function here is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <quarn/render_interface_types.hpp>
#include <span>
#include <utility>
#include <vector>

namespace Lumarc {

struct DDSDescriptor {
    enum Type : uint32_t { Texture1D = 0, Texture2D = 1, Texture3D = 2, Cubemap = 3 };

    uint32_t format = 0; // DXGI format number, 0 unknown
    uint32_t type = Texture2D;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipCount = 0;
    uint32_t arraySize = 0;
    uint32_t bitsPerPixelOrBlock = 0;
    uint32_t blockWidth = 0;
    uint32_t blockHeight = 0;
    uint32_t headerSize = 0; // bytes before the pixel data: 128, or 148 with the DX10 extension
};

// Where one mip level comes from in the file and where it goes in the upload buffer.
struct DDSMipLayout {
    uint64_t sourceOffset = 0;
    uint64_t rowBytes = 0;   // bytes of one row of texels or blocks, in the file
    uint32_t sourceRows = 0; // rows the file stores
    uint64_t uploadOffset = 0;
    uint64_t pitch = 0;      // rowBytes rounded up to 256
    uint32_t uploadRows = 0; // rows of the level in the texture; those past sourceRows stay zero
    // The copy's footprint.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowWidth = 0; // texels
};

struct DDSUploadPlan {
    quarn::RenderFormat format = quarn::RenderFormat::UNKNOWN;
    // The first level's size rounded up to whole blocks; a one-dimensional file has height 1.
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t uploadSize = 0;
    std::vector<DDSMipLayout> mips;
};

namespace DDS {

inline constexpr uint32_t Magic = 0x20534444; // "DDS "

// False for a wrong magic, bytes shorter than the header, or a cube map without all six faces.
bool decodeHeader(std::span<const uint8_t> bytes, DDSDescriptor& descriptor);
// Width and height of one block: 4 x 4 for BC1 to BC7, 1 x 1 otherwise.
std::pair<uint32_t, uint32_t> blockSize(uint32_t format);
// Bits of one texel, or of one 4 x 4 block, for the formats that have a RenderFormat (and a few
// neighbours that do not); 0 for the others.
uint32_t bitsPerPixelOrBlock(uint32_t format);
quarn::RenderFormat toRenderFormat(uint32_t format);

// False, leaving the plan unusable, for a header that fails, a format without a RenderFormat, volume
// textures and cube maps, sides outside 1..maxTextureSize, more mip levels than the size allows, and
// files that end before the mip chain their header describes. Array slices past the first are ignored.
bool planUpload(std::span<const uint8_t> bytes, uint32_t maxTextureSize, DDSUploadPlan& plan);
// Fills the plan's uploadSize bytes at upload: every level's rows at their pitch, and zero rows where
// the file stores fewer rows than the level has; the padding after rows and between levels, which no
// copy reads, is left as it was. The bytes are the ones the plan was made from.
void copyLevels(std::span<const uint8_t> bytes, const DDSUploadPlan& plan, uint8_t* upload);

} // namespace DDS

} // namespace Lumarc
