/*
 * Decodes the header of a DDS file and plans how its mip levels are copied into an upload buffer.
 * decodeHeader reduces the legacy and the extended header to one descriptor whose format is a DXGI
 * number, found through the tables below when the header gives only flags and masks. planUpload
 * decodes the header itself, refuses what it cannot lay out, and computes for each level where its
 * rows lie in the file and in the buffer. copyLevels then follows that plan without checks of its
 * own, so it must get the same bytes and a buffer of at least the planned upload size.
 */
#include "lumarc/textures/dds.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

namespace Lumarc::DDS {

namespace {

constexpr uint32_t LegacyHeaderSize = 128;
constexpr uint32_t ExtendedHeaderSize = 148;
// Both in bytes and both for the upload buffer only: row pitches are multiples of the first, level
// offsets multiples of the second. In the file, rows and levels follow each other without gaps.
constexpr uint64_t PitchAlignment = 256;
constexpr uint64_t MipAlignment = 512;

// The first character lands in the lowest byte, the order in which read32 assembles the header
// field: "DX10" becomes 0x30315844.
constexpr uint32_t fourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// Pixel-format flags of the header, in the order they are tested.
constexpr uint32_t FlagFourCC = 0x4;
constexpr uint32_t FlagRGB = 0x40;
constexpr uint32_t FlagLuminance = 0x20000;
constexpr uint32_t FlagAlpha = 0x2;
constexpr uint32_t FlagBumpDuDv = 0x80000;
// The order matters when a header sets several flags: legacyFormat decides by the first one found
// here and does not fall back to a later one.
constexpr uint32_t FlagsInTestOrder[] = {FlagFourCC, FlagRGB, FlagLuminance, FlagAlpha, FlagBumpDuDv};

constexpr uint32_t HeaderFlagVolume = 0x800000;
constexpr uint32_t Caps2Volume = 0x200000;
constexpr uint32_t Caps2Cubemap = 0x200;
constexpr uint32_t Caps2AllFaces = 0xFE00;
constexpr uint32_t MiscTextureCube = 0x4;

enum ResourceDimension : uint8_t { Dimension1D = 2, Dimension2D = 3, Dimension3D = 4 };

// Pairs a header code with a DXGI format number. The code is either four characters or a small
// plain number stored in the same field.
struct FourCCFormat {
    uint32_t code;
    uint32_t format;
};

constexpr FourCCFormat FourCCFormats[] = {
    {fourCC("DXT1"), 71},
    {fourCC("DXT2"), 74},
    {fourCC("DXT3"), 74},
    {fourCC("DXT4"), 77},
    {fourCC("DXT5"), 77},
    {fourCC("ATI1"), 80},
    {fourCC("BC4U"), 80},
    {fourCC("BC4S"), 81},
    {fourCC("ATI2"), 83},
    {fourCC("BC5U"), 83},
    {fourCC("BC5S"), 84},
    {fourCC("RGBG"), 68},
    {fourCC("GRGB"), 69},
    {fourCC("YUY2"), 107},
    {23, 85},
    {25, 86},
    {26, 115},
    {28, 61},
    {31, 24},
    {36, 11},
    {110, 13},
    {111, 54},
    {112, 34},
    {113, 10},
    {114, 41},
    {115, 16},
    {116, 2},
};

// A legacy pixel format by its flag, bit count and channel masks. Masks left out of `compared`
// (bits 0-3 for red, green, blue, alpha) match any value.
struct MaskFormat {
    uint32_t flag;
    uint32_t bits;
    uint32_t masks[4];
    // For example, ColourMasks (0x7) leaves bit 3 clear, so the 24-bit entry matches whatever the
    // alpha mask holds.
    uint32_t compared;
    uint32_t format;
};

constexpr uint32_t AllMasks = 0xF;
constexpr uint32_t ColourMasks = 0x7;

// The first matching entry wins. Alpha masks tell otherwise equal layouts apart: the 32-bit
// entries for 87 and 88 differ only in 0xFF000000 against 0.
constexpr MaskFormat MaskFormats[] = {
    {FlagRGB, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, AllMasks, 86},
    {FlagRGB, 16, {0xF800, 0x7E0, 0x1F, 0}, AllMasks, 85},
    {FlagRGB, 16, {0xF00, 0xF0, 0xF, 0xF000}, AllMasks, 115},
    {FlagRGB, 24, {0xFF0000, 0xFF00, 0xFF, 0}, ColourMasks, 88},
    {FlagRGB, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, AllMasks, 28},
    {FlagRGB, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, AllMasks, 87},
    {FlagRGB, 32, {0xFF0000, 0xFF00, 0xFF, 0}, AllMasks, 88},
    {FlagRGB, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, AllMasks, 24},
    {FlagRGB, 32, {0xFFFF, 0xFFFF0000, 0, 0}, AllMasks, 35},
    {FlagRGB, 32, {0xFFFFFFFF, 0, 0, 0}, AllMasks, 41},
    {FlagLuminance, 8, {0xFF, 0, 0, 0}, AllMasks, 61},
    {FlagLuminance, 8, {0xFF, 0, 0, 0xFF00}, AllMasks, 49},
    {FlagLuminance, 16, {0xFF, 0, 0, 0xFF00}, AllMasks, 49},
    {FlagLuminance, 16, {0xFFFF, 0, 0, 0}, AllMasks, 56},
    {FlagAlpha, 8, {0, 0, 0, 0}, 0, 65},
    {FlagBumpDuDv, 16, {0xFF, 0xFF00, 0, 0}, AllMasks, 51},
    {FlagBumpDuDv, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, AllMasks, 31},
    {FlagBumpDuDv, 32, {0xFFFF, 0xFFFF0000, 0, 0}, AllMasks, 37},
};

// DXGI formats that have a RenderFormat, as ranges mapped in order.
struct FormatRange {
    uint32_t firstDXGI;
    uint32_t lastDXGI;
    uint32_t firstRenderFormat;
};

// Format 71 falls in {70, 84, 54} and becomes 54 + (71 - 70) = 55. Numbers in the gaps, such as 85
// or 88, become UNKNOWN: their headers still decode, but planUpload refuses them.
constexpr FormatRange RenderFormatRanges[] = {
    {1, 18, 1},   {27, 28, 19}, {30, 32, 21}, {33, 38, 25}, {39, 40, 31},
    {41, 43, 34}, {48, 64, 37}, {70, 84, 54}, {87, 87, 24}, {94, 99, 69},
};

struct BitsRange {
    uint32_t firstDXGI;
    uint32_t lastDXGI;
    uint32_t bits;
};

// Bits per pixel, except for 70 to 84 and 94 to 99, where they count a whole 4x4 block: format 71
// takes 64 bits, or 8 bytes, for 16 pixels. These ranges must agree with blockSize.
constexpr BitsRange BitsRanges[] = {
    {1, 4, 128}, {5, 8, 96},   {9, 18, 64},  {27, 43, 32},  {87, 87, 32},  {48, 59, 16},
    {60, 64, 8}, {70, 72, 64}, {79, 81, 64}, {73, 78, 128}, {82, 84, 128}, {94, 99, 128},
};

// Little-endian whatever the host, and without alignment needs. The caller must have checked that
// four bytes exist at the offset.
uint32_t read32(std::span<const uint8_t> bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// Returns 0 when nothing matches. That does not fail decodeHeader; it leaves a descriptor with 0
// bits, which planUpload turns down.
uint32_t legacyFormat(std::span<const uint8_t> bytes) {
    const uint32_t flags = read32(bytes, 80);
    const uint32_t code = read32(bytes, 84);
    const uint32_t bits = read32(bytes, 88);
    const uint32_t masks[4] = {read32(bytes, 92), read32(bytes, 96), read32(bytes, 100), read32(bytes, 104)};
    for (uint32_t flag : FlagsInTestOrder) {
        if ((flags & flag) == 0) {
            continue;
        }
        if (flag == FlagFourCC) {
            for (const FourCCFormat& entry : FourCCFormats) {
                if (entry.code == code) {
                    return entry.format;
                }
            }
            return 0;
        }
        for (const MaskFormat& entry : MaskFormats) {
            if (entry.flag != flag || entry.bits != bits) {
                continue;
            }
            bool matches = true;
            for (uint32_t channel = 0; channel < 4; ++channel) {
                if ((entry.compared >> channel & 1) && entry.masks[channel] != masks[channel]) {
                    matches = false;
                }
            }
            if (matches) {
                return entry.format;
            }
        }
        return 0;
    }
    return 0;
}

// For example, 130 pixels in blocks of 4 give (130 + 3) / 4 = 33 blocks.
uint64_t divideRoundingUp(uint64_t value, uint64_t divisor) {
    return (value + divisor - 1) / divisor;
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return divideRoundingUp(value, alignment) * alignment;
}

} // namespace

bool decodeHeader(std::span<const uint8_t> bytes, DDSDescriptor& descriptor) {
    // The size test has to come first, as read32 does not check its offsets; the extended fields
    // get their own test below.
    if (bytes.size() < LegacyHeaderSize || read32(bytes, 0) != Magic) {
        return false;
    }
    descriptor = {};
    const uint32_t headerFlags = read32(bytes, 8);
    // A zero in any of these four fields counts as 1, so there is at least one pixel and one mip
    // level to plan.
    descriptor.height = std::max(read32(bytes, 12), 1u);
    descriptor.width = std::max(read32(bytes, 16), 1u);
    descriptor.depth = std::max(read32(bytes, 24), 1u);
    descriptor.mipCount = std::max(read32(bytes, 28), 1u);
    descriptor.arraySize = 1;
    descriptor.type = DDSDescriptor::Texture2D;
    const bool extended = (read32(bytes, 80) & FlagFourCC) && read32(bytes, 84) == fourCC("DX10");
    if (extended) {
        if (bytes.size() < ExtendedHeaderSize) {
            return false;
        }
        descriptor.format = read32(bytes, 128);
        descriptor.arraySize = read32(bytes, 140);
        const uint32_t miscFlags = read32(bytes, 136);
        // Only the lowest byte of the field is examined; a value not listed keeps the Texture2D
        // set above.
        switch (bytes[132]) {
        case Dimension3D:
            descriptor.type = DDSDescriptor::Texture3D;
            descriptor.arraySize = 1;
            break;
        case Dimension2D:
            // The header's depth has a meaning only for volumes, so the flat types override it.
            descriptor.depth = 1;
            descriptor.type =
                (miscFlags & MiscTextureCube) ? DDSDescriptor::Cubemap : DDSDescriptor::Texture2D;
            break;
        case Dimension1D:
            descriptor.depth = 1;
            descriptor.type = DDSDescriptor::Texture1D;
            break;
        default:
            break;
        }
        descriptor.headerSize = ExtendedHeaderSize;
    } else {
        descriptor.headerSize = LegacyHeaderSize;
        descriptor.format = legacyFormat(bytes);
        const uint32_t caps2 = read32(bytes, 112);
        // A volume mark in either field wins over a cubemap mark.
        if ((caps2 & Caps2Volume) || (headerFlags & HeaderFlagVolume)) {
            descriptor.type = DDSDescriptor::Texture3D;
        } else if (caps2 & Caps2Cubemap) {
            // 0xFE00 covers the cubemap bit itself and the six face bits, so a cubemap that lacks
            // a face is refused.
            if ((caps2 & Caps2AllFaces) != Caps2AllFaces) {
                return false;
            }
            descriptor.type = DDSDescriptor::Cubemap;
            descriptor.depth = 1;
            descriptor.arraySize = 1;
        }
    }
    // Derived last, as both header kinds have set the format by now.
    descriptor.bitsPerPixelOrBlock = bitsPerPixelOrBlock(descriptor.format);
    std::tie(descriptor.blockWidth, descriptor.blockHeight) = blockSize(descriptor.format);
    return true;
}

std::pair<uint32_t, uint32_t> blockSize(uint32_t format) {
    const bool blockCompressed = (format >= 70 && format <= 84) || (format >= 94 && format <= 99);
    return blockCompressed ? std::pair{4u, 4u} : std::pair{1u, 1u};
}

uint32_t bitsPerPixelOrBlock(uint32_t format) {
    for (const BitsRange& range : BitsRanges) {
        if (format >= range.firstDXGI && format <= range.lastDXGI) {
            return range.bits;
        }
    }
    return 0;
}

quarn::RenderFormat toRenderFormat(uint32_t format) {
    for (const FormatRange& range : RenderFormatRanges) {
        if (format >= range.firstDXGI && format <= range.lastDXGI) {
            return quarn::RenderFormat(range.firstRenderFormat + (format - range.firstDXGI));
        }
    }
    return quarn::RenderFormat::UNKNOWN;
}

bool planUpload(std::span<const uint8_t> bytes, uint32_t maxTextureSize, DDSUploadPlan& plan) {
    DDSDescriptor descriptor;
    if (!decodeHeader(bytes, descriptor)) {
        return false;
    }
    if (descriptor.type == DDSDescriptor::Texture3D || descriptor.type == DDSDescriptor::Cubemap) {
        return false;
    }
    // Reset only after the header was accepted. A later refusal can leave the plan partly filled,
    // so it counts only when the result is true.
    plan = {};
    plan.format = toRenderFormat(descriptor.format);
    const uint64_t bits = descriptor.bitsPerPixelOrBlock;
    if (plan.format == quarn::RenderFormat::UNKNOWN || bits == 0) {
        return false;
    }
    // A one-dimensional texture is sampled as a two-dimensional one of height 1.
    const uint32_t width = descriptor.width;
    const uint32_t height = descriptor.type == DDSDescriptor::Texture1D ? 1 : descriptor.height;
    const uint64_t blockWidth = descriptor.blockWidth;
    const uint64_t blockHeight = descriptor.blockHeight;
    // Block-compressed textures are created with whole blocks: 130 pixels become 132. The 64-bit
    // arithmetic keeps a header size close to the 32-bit limit from wrapping to a small one that
    // would pass the test below.
    const uint64_t roundedWidth = alignUp(width, blockWidth);
    const uint64_t roundedHeight = alignUp(height, blockHeight);
    if (roundedWidth > maxTextureSize || roundedHeight > maxTextureSize) {
        return false;
    }
    // The length of a full chain down to 1x1, from the size in the file: 130 gives 8 levels (130,
    // 65, 32, 16, 8, 4, 2, 1). The limit also bounds the resize below and keeps the shifts under
    // 32.
    const uint32_t mipLimit = uint32_t(std::bit_width(std::max(width, height)));
    if (descriptor.mipCount > mipLimit) {
        return false;
    }
    plan.width = uint32_t(roundedWidth);
    plan.height = uint32_t(roundedHeight);
    const uint64_t elementSize = quarn::RenderFormatSize(plan.format);
    uint64_t sourceBits = 0;
    uint64_t uploadEnd = 0;
    plan.mips.resize(descriptor.mipCount);
    // With 130x130 pixels in format 71, level 0 has 33 rows of 33 blocks: 264 bytes a row, padded
    // to a pitch of 512. Level 1 is 65 pixels wide: 17 blocks, 136 bytes, pitch 256. It starts at
    // 128 + 33 * 33 * 8 = 8840 in a file with a legacy header, and at 33 * 512 = 16896 in the
    // buffer.
    for (uint32_t level = 0; level < descriptor.mipCount; ++level) {
        DDSMipLayout& mip = plan.mips[level];
        const uint64_t levelWidth = std::max(width >> level, 1u);
        const uint64_t levelHeight = std::max(height >> level, 1u);
        const uint64_t levelRoundedHeight = std::max(roundedHeight >> level, uint64_t(1));
        const uint64_t blocksAcross = divideRoundingUp(levelWidth, blockWidth);
        mip.sourceRows = uint32_t(divideRoundingUp(levelHeight, blockHeight));
        // Can exceed sourceRows, because the rounded height is halved here: a height of 9 rounds
        // to 12, and level 1 then needs two block rows for 6 pixels while the file holds one for
        // 4. copyLevels fills the difference with zeros.
        mip.uploadRows = uint32_t(divideRoundingUp(levelRoundedHeight, blockHeight));
        mip.rowBytes = (blocksAcross * bits + 7) / 8;
        mip.pitch = alignUp(mip.rowBytes, PitchAlignment);
        mip.uploadOffset = alignUp(uploadEnd, MipAlignment);
        uploadEnd = mip.uploadOffset + mip.uploadRows * mip.pitch;
        mip.sourceOffset = descriptor.headerSize + sourceBits / 8;
        sourceBits += blocksAcross * mip.sourceRows * bits;
        // copyLevels relies on this test: each level's rows must end within the file, or the whole
        // plan is refused.
        if (mip.sourceOffset + mip.sourceRows * mip.rowBytes > bytes.size()) {
            return false;
        }
        mip.width = uint32_t(std::max(roundedWidth >> level, uint64_t(1)));
        mip.height = uint32_t(levelRoundedHeight);
        // The pitch expressed in pixels: 512 bytes with 8-byte elements are 64 blocks, or 256
        // pixels for blocks 4 wide.
        mip.rowWidth = uint32_t(divideRoundingUp(mip.pitch, elementSize) * blockWidth);
    }
    plan.uploadSize = uploadEnd;
    return true;
}

void copyLevels(std::span<const uint8_t> bytes, const DDSUploadPlan& plan, uint8_t* upload) {
    for (const DDSMipLayout& mip : plan.mips) {
        const uint8_t* source = bytes.data() + mip.sourceOffset;
        uint8_t* destination = upload + mip.uploadOffset;
        // Without padding the rows are contiguous on both sides, so one copy does; 256 pixels of
        // 32 bits, for example, fill a pitch of 1024 exactly.
        if (mip.rowBytes == mip.pitch) {
            std::memcpy(destination, source, mip.sourceRows * mip.rowBytes);
        } else {
            for (uint32_t row = 0; row < mip.sourceRows; ++row) {
                std::memcpy(destination + row * mip.pitch, source + row * mip.rowBytes, mip.rowBytes);
            }
        }
        // Only the rows the file lacks are copied to the texture besides its own: the padding after a
        // row and between levels is never read, so it is not written either (one pass over the buffer).
        if (mip.uploadRows > mip.sourceRows) {
            std::memset(destination + mip.sourceRows * mip.pitch, 0,
                        (mip.uploadRows - mip.sourceRows) * mip.pitch);
        }
    }
}

} // namespace Lumarc::DDS
