/*
 * Builds DDS files byte by byte in memory and checks how they are decoded, planned for upload and
 * mapped to render formats. A test fills in a Header, bytesOf turns it into file bytes, and these
 * go to DDS::decodeHeader, which is content with a header alone, or to DDS::planUpload, which also
 * needs the image data behind it. Most expectations are literal numbers, so they do not depend on
 * the arithmetic being tested. Two tests draw on other sources instead: a manifest of image
 * fixtures, and a table of DXGI names indexed by format value.
 */
#include "image_fixtures.hpp"
#include "lumarc/textures/dds.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

// The device limit given to planUpload wherever a test is not about the limit itself. One refused
// case is a single texel wider than this, and another passes UINT32_MAX so that the limit cannot
// be what refuses it.
constexpr uint32_t MaxSize = 16384;

// Packs four characters in the order they stand in a file. bytesOf copies the value back out with
// memcpy as well, so the bytes written are the same on any host; on a little-endian one "DXT1"
// becomes 0x31545844. The text must have at least four characters, and whatever follows the fourth
// is not read.
uint32_t fourCC(const char* text) {
    uint32_t value = 0;
    std::memcpy(&value, text, 4);
    return value;
}

// The fields of a header the tests write by hand; a DX10 extension follows when dxgi is set.
struct Header {
    // The defaults make a valid plain file: 2D, 4 x 4 texels, DXT1, one level, so a single 8-byte
    // block of data completes it. A test changes only the fields it is about. 0x1007 is 0x1 + 0x2
    // + 0x4 + 0x1000, the flags for caps, height, width and pixel format.
    uint32_t flags = 0x1007;
    uint32_t height = 4;
    uint32_t width = 4;
    uint32_t depth = 0;
    uint32_t mips = 1;
    // 0x4 means that the code names the format. With other flags, such as 0x40, the bit count and
    // the masks decide instead.
    uint32_t pixelFlags = 0x4;
    uint32_t code = fourCC("DXT1");
    uint32_t bits = 0;
    std::array<uint32_t, 4> masks = {};
    uint32_t caps2 = 0;
    // Zero stands for "no extension", so this struct cannot describe a file that has an extension
    // with DXGI format 0.
    uint32_t dxgi = 0;
    // The extension's dimension: 2 for 1D, 3 for 2D and 4 for 3D. It is written only when dxgi is
    // set, as are misc and arraySize.
    uint8_t dimension = 3;
    uint32_t misc = 0;
    uint32_t arraySize = 1;
};

// Lays the fields out at their fixed offsets in a DDS file and appends dataBytes of filler as
// image data. The header takes 128 bytes, the 4 of the magic included, or 148 with the 20-byte
// extension. Nothing checks that dataBytes suits the size and format, which lets tests make files
// that are too short on purpose.
std::vector<uint8_t> bytesOf(const Header& header, size_t dataBytes = 0) {
    const bool extended = header.dxgi != 0;
    std::vector<uint8_t> bytes((extended ? 148 : 128) + dataBytes, 0xA5);
    // Only the image data keeps the 0xA5 filler. Header fields that are not written below, such as
    // the pitch at offset 20 and the reserved words, therefore read as zero.
    std::fill(bytes.begin(), bytes.begin() + (extended ? 148 : 128), 0);
    auto put = [&](size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
    put(0, DDS::Magic);
    // The size the header records for itself leaves out the magic: 4 + 124 = 128.
    put(4, 124);
    put(8, header.flags);
    put(12, header.height);
    put(16, header.width);
    put(24, header.depth);
    put(28, header.mips);
    // The size of the pixel format block, which starts here at offset 76 and ends with the fourth
    // mask at 104 to 107.
    put(76, 32);
    // A file with the extension announces it through the FourCC "DX10", so pixelFlags and code
    // from the header struct are ignored here. The bit count and masks are still written, but 0x4
    // sends the reader to the code.
    put(80, extended ? 0x4 : header.pixelFlags);
    put(84, extended ? fourCC("DX10") : header.code);
    put(88, header.bits);
    for (int channel = 0; channel < 4; ++channel) {
        put(92 + 4 * channel, header.masks[channel]);
    }
    put(108, 0x1000);
    put(112, header.caps2);
    if (extended) {
        put(128, header.dxgi);
        // One byte is enough for a 32-bit little-endian field, because the three bytes after it
        // were cleared above.
        bytes[132] = header.dimension;
        put(136, header.misc);
        put(140, header.arraySize);
    }
    return bytes;
}

// One legacy pixel format and the DXGI number it should decode to. An expected dxgi of 0 means
// that the header is still accepted but its format is not known.
struct PixelFormatCase {
    const char* name;
    uint32_t pixelFlags;
    uint32_t code;
    uint32_t bits;
    std::array<uint32_t, 4> masks;
    uint32_t dxgi;
};

TEST(DDSHeader, LegacyPixelFormatsGiveTheirDXGIFormat) {
    const uint32_t rgb = 0x40, luminance = 0x20000, alpha = 0x2, bump = 0x80000;
    // Several codes share a result: DXT2 and DXT3 both give 74, and DXT4 and DXT5 both give 77.
    // Small numbers such as 36 or 113 are complete codes, not text. The row with flags 0x44 sets
    // both the FourCC bit and the RGB bit and carries valid RGBA masks, so its 77 shows that the
    // code wins over the masks. In the 24-bit row a stray alpha mask of 0x1234 must not change the
    // answer, 88.
    const PixelFormatCase cases[] = {
        {"DXT1", 0x4, fourCC("DXT1"), 0, {}, 71},
        {"DXT2", 0x4, fourCC("DXT2"), 0, {}, 74},
        {"DXT3", 0x4, fourCC("DXT3"), 0, {}, 74},
        {"DXT4", 0x4, fourCC("DXT4"), 0, {}, 77},
        {"DXT5", 0x4, fourCC("DXT5"), 0, {}, 77},
        {"ATI1", 0x4, fourCC("ATI1"), 0, {}, 80},
        {"BC4U", 0x4, fourCC("BC4U"), 0, {}, 80},
        {"BC4S", 0x4, fourCC("BC4S"), 0, {}, 81},
        {"ATI2", 0x4, fourCC("ATI2"), 0, {}, 83},
        {"BC5U", 0x4, fourCC("BC5U"), 0, {}, 83},
        {"BC5S", 0x4, fourCC("BC5S"), 0, {}, 84},
        {"RGBG", 0x4, fourCC("RGBG"), 0, {}, 68},
        {"GRGB", 0x4, fourCC("GRGB"), 0, {}, 69},
        {"YUY2", 0x4, fourCC("YUY2"), 0, {}, 107},
        {"code 23", 0x4, 23, 0, {}, 85},
        {"code 25", 0x4, 25, 0, {}, 86},
        {"code 26", 0x4, 26, 0, {}, 115},
        {"code 28", 0x4, 28, 0, {}, 61},
        {"code 31", 0x4, 31, 0, {}, 24},
        {"code 36", 0x4, 36, 0, {}, 11},
        {"code 110", 0x4, 110, 0, {}, 13},
        {"code 111", 0x4, 111, 0, {}, 54},
        {"code 112", 0x4, 112, 0, {}, 34},
        {"code 113", 0x4, 113, 0, {}, 10},
        {"code 114", 0x4, 114, 0, {}, 41},
        {"code 115", 0x4, 115, 0, {}, 16},
        {"code 116", 0x4, 116, 0, {}, 2},
        {"unknown FourCC", 0x4, fourCC("ABCD"), 0, {}, 0},
        {"FourCC before the masks", 0x44, fourCC("DXT5"), 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 77},
        {"X1R5G5B5 with alpha", rgb, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 86},
        {"R5G6B5", rgb, 0, 16, {0xF800, 0x7E0, 0x1F, 0}, 85},
        {"A4R4G4B4", rgb, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}, 115},
        {"R8G8B8, alpha mask ignored", rgb, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0x1234}, 88},
        {"A8B8G8R8", rgb, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 28},
        {"A8R8G8B8", rgb, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 87},
        {"X8R8G8B8", rgb, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 88},
        {"A2B10G10R10", rgb, 0, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 24},
        {"G16R16", rgb, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 35},
        {"R32F by mask", rgb, 0, 32, {0xFFFFFFFF, 0, 0, 0}, 41},
        {"unknown 32-bit masks", rgb, 0, 32, {0xFF00, 0xFF, 0xFF0000, 0}, 0},
        {"unknown bit count", rgb, 0, 8, {0xFF, 0, 0, 0}, 0},
        {"L8", luminance, 0, 8, {0xFF, 0, 0, 0}, 61},
        {"A4L4 masks at 8 bits", luminance, 0, 8, {0xFF, 0, 0, 0xFF00}, 49},
        {"A8L8", luminance | 0x1, 0, 16, {0xFF, 0, 0, 0xFF00}, 49},
        {"L16", luminance, 0, 16, {0xFFFF, 0, 0, 0}, 56},
        {"A8", alpha, 0, 8, {0, 0, 0, 0xFF}, 65},
        {"V8U8", bump, 0, 16, {0xFF, 0xFF00, 0, 0}, 51},
        {"Q8W8V8U8", bump, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 31},
        {"V16U16", bump, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 37},
        {"no flag", 0, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0},
    };
    for (const PixelFormatCase& entry : cases) {
        // A fresh header for each row keeps values from leaking between rows. Since dxgi stays 0,
        // no extension is written, hence the header size of 128 expected for each row.
        Header header;
        header.pixelFlags = entry.pixelFlags;
        header.code = entry.code;
        header.bits = entry.bits;
        header.masks = entry.masks;
        DDSDescriptor descriptor;
        // A decode that failed would leave nothing meaningful to compare, so this one is an ASSERT
        // and ends the test. It holds for the unknown formats too: decodeHeader reports them as
        // format 0 rather than failing.
        ASSERT_TRUE(DDS::decodeHeader(bytesOf(header), descriptor)) << entry.name;
        EXPECT_EQ(descriptor.format, entry.dxgi) << entry.name;
        EXPECT_EQ(descriptor.headerSize, 128u) << entry.name;
        EXPECT_EQ(descriptor.type, DDSDescriptor::Texture2D) << entry.name;
    }
}

// Feeds the signs of a texture's type through decodeHeader: caps2 and the header flags in legacy
// files, dimension and misc in extended ones. Fields that have no meaning for a type are filled
// with misleading values, and the result must show 1 for them.
TEST(DDSHeader, CapsAndTheExtensionGiveTheTextureType) {
    struct Case {
        const char* name;
        Header header;
        uint32_t type;
        uint32_t depth;
        uint32_t arraySize;
    };
    Header volumeCaps;
    volumeCaps.caps2 = 0x200000;
    volumeCaps.depth = 4;
    // A volume can be marked in caps2 or by the depth flag 0x800000 among the header flags; either
    // one alone is enough.
    Header volumeFlag;
    volumeFlag.flags |= 0x800000;
    volumeFlag.depth = 4;
    Header cube;
    // 0x200 marks a cube map and the six bits from 0x400 to 0x8000 its faces; together they are
    // 0xFE00, which already contains 0x200. The depth of 6 must not be reported, since the type is
    // not a volume.
    cube.caps2 = 0x200 | 0xFE00;
    cube.depth = 6;
    Header extended1D;
    extended1D.dxgi = 28;
    extended1D.dimension = 2;
    extended1D.depth = 3;
    Header extended2D;
    extended2D.dxgi = 28;
    extended2D.arraySize = 5;
    Header extendedCube = extended2D;
    // The array size of 5 inherited from extended2D stays 5 once the cube bit is set: it counts
    // cubes and is not multiplied by the six faces.
    extendedCube.misc = 0x4;
    Header extended3D;
    extended3D.dxgi = 28;
    extended3D.dimension = 4;
    extended3D.depth = 8;
    // A volume has no array layers, so the expected array size is 1 in spite of this 5, while the
    // depth of 8 is kept.
    extended3D.arraySize = 5;
    const Case cases[] = {
        {"legacy 2D", Header{}, DDSDescriptor::Texture2D, 1, 1},
        {"volume by caps", volumeCaps, DDSDescriptor::Texture3D, 4, 1},
        {"volume by header flag", volumeFlag, DDSDescriptor::Texture3D, 4, 1},
        {"cube with six faces", cube, DDSDescriptor::Cubemap, 1, 1},
        {"DX10 1D", extended1D, DDSDescriptor::Texture1D, 1, 1},
        {"DX10 2D array", extended2D, DDSDescriptor::Texture2D, 1, 5},
        {"DX10 cube", extendedCube, DDSDescriptor::Cubemap, 1, 5},
        {"DX10 3D", extended3D, DDSDescriptor::Texture3D, 8, 1},
    };
    for (const Case& entry : cases) {
        DDSDescriptor descriptor;
        ASSERT_TRUE(DDS::decodeHeader(bytesOf(entry.header), descriptor)) << entry.name;
        EXPECT_EQ(descriptor.type, entry.type) << entry.name;
        EXPECT_EQ(descriptor.depth, entry.depth) << entry.name;
        EXPECT_EQ(descriptor.arraySize, entry.arraySize) << entry.name;
        EXPECT_EQ(descriptor.headerSize, entry.header.dxgi != 0 ? 148u : 128u) << entry.name;
    }
    Header fiveFaces;
    // 0x7E00 lacks 0x8000, the bit of the sixth face. Incomplete cube maps are refused when the
    // header is decoded, before any plan is made.
    fiveFaces.caps2 = 0x200 | 0x7E00;
    DDSDescriptor descriptor;
    EXPECT_FALSE(DDS::decodeHeader(bytesOf(fiveFaces), descriptor));
}

// Follows zeros through both stages. Decoding turns each into 1; planning then widens the 1 x 1
// texture to 4 x 4, because a BC1 texture is made of whole blocks. The 8 data bytes are exactly
// that one block.
TEST(DDSHeader, ZeroSizesAndMipCountCountAsOne) {
    Header header;
    header.width = 0;
    header.height = 0;
    header.mips = 0;
    DDSDescriptor descriptor;
    ASSERT_TRUE(DDS::decodeHeader(bytesOf(header), descriptor));
    EXPECT_EQ(descriptor.width, 1u);
    EXPECT_EQ(descriptor.height, 1u);
    EXPECT_EQ(descriptor.depth, 1u);
    EXPECT_EQ(descriptor.mipCount, 1u);
    DDSUploadPlan plan;
    ASSERT_TRUE(DDS::planUpload(bytesOf(header, 8), MaxSize, plan));
    EXPECT_EQ(plan.mips.size(), 1u);
    EXPECT_EQ(plan.width, 4u);
    EXPECT_EQ(plan.height, 4u);
}

// Checks two layouts that must be kept apart: the file packs its levels tightly, while the upload
// buffer pads rows to 256 bytes and starts levels at multiples of 512. Mixing up the two would
// read from the wrong place in the file or break the alignment of the upload.
TEST(DDSPlan, LaysOutTheMipChainAtAlignedPitchesAndOffsets) {
    Header bc1;
    bc1.width = 100;
    bc1.height = 100;
    bc1.mips = 7;
    // Levels of 25, 13, 7, 3, 2, 1, 1 blocks square at 8 bytes.
    DDSUploadPlan plan;
    ASSERT_TRUE(DDS::planUpload(bytesOf(bc1, 8 * (625 + 169 + 49 + 9 + 4 + 1 + 1)), MaxSize, plan));
    EXPECT_EQ(plan.format, quarn::RenderFormat::BC1_UNORM);
    EXPECT_EQ(plan.width, 100u);
    EXPECT_EQ(plan.height, 100u);
    ASSERT_EQ(plan.mips.size(), 7u);
    // 25 blocks of 8 bytes make 200 bytes to copy for each row, and the pitch rounds this up to
    // 256. The remaining 56 bytes are padding that does not exist in the file.
    EXPECT_EQ(plan.mips[0].rowBytes, 200u);
    EXPECT_EQ(plan.mips[0].pitch, 256u);
    EXPECT_EQ(plan.mips[0].uploadRows, 25u);
    EXPECT_EQ(plan.mips[0].rowWidth, 128u); // 256 bytes of 8-byte blocks, 4 texels each
    // Level 0 fills 25 rows x 256 = 6400 bytes, and the next multiple of 512 is 6656. The source
    // offset below has no such gaps: 625 blocks x 8 = 5000 bytes after the 128-byte header.
    EXPECT_EQ(plan.mips[1].uploadOffset, 6656u);
    EXPECT_EQ(plan.mips[1].rowBytes, 104u);
    EXPECT_EQ(plan.mips[1].pitch, 256u);
    EXPECT_EQ(plan.mips[1].uploadRows, 13u);
    EXPECT_EQ(plan.mips[1].sourceOffset, 128u + 5000u);
    EXPECT_EQ(plan.mips[1].width, 50u);
    EXPECT_EQ(plan.mips[6].width, 1u);
    EXPECT_EQ(plan.mips[6].uploadOffset % 512, 0u);
    // The last level is one row of 256 bytes, and the total ends with it: only level starts are
    // rounded to 512, not the end of the buffer.
    EXPECT_EQ(plan.uploadSize, plan.mips[6].uploadOffset + 256u);

    Header bc3;
    bc3.code = fourCC("DXT5");
    bc3.width = 6;
    bc3.height = 6;
    // 6 x 6 texels take 2 x 2 blocks of 16 bytes, which are the 64 bytes supplied. The texture is
    // then created with the full block size, 8 x 8.
    ASSERT_TRUE(DDS::planUpload(bytesOf(bc3, 64), MaxSize, plan));
    EXPECT_EQ(plan.format, quarn::RenderFormat::BC3_UNORM);
    EXPECT_EQ(plan.width, 8u);
    EXPECT_EQ(plan.height, 8u);

    // 12 x 9 rounds up to 12 x 12: level 1 (6 x 4 in the file) has two block rows, the second not in
    // the file.
    Header odd;
    odd.width = 12;
    odd.height = 9;
    odd.mips = 2;
    // Level 0 has 3 x 3 blocks, or 72 bytes. Level 1 has 2 x 1 blocks, or 16 bytes, because the
    // file halves its own height, 9 to 4. The texture halves the rounded height instead, 12 to 6,
    // hence two rows to upload but only one to read from the file.
    ASSERT_TRUE(DDS::planUpload(bytesOf(odd, 72 + 16), MaxSize, plan));
    EXPECT_EQ(plan.width, 12u);
    EXPECT_EQ(plan.height, 12u);
    EXPECT_EQ(plan.mips[0].sourceRows, 3u);
    EXPECT_EQ(plan.mips[1].sourceOffset, 128u + 72u);
    EXPECT_EQ(plan.mips[1].sourceRows, 1u);
    EXPECT_EQ(plan.mips[1].uploadRows, 2u);
    EXPECT_EQ(plan.mips[1].rowBytes, 16u);
    EXPECT_EQ(plan.mips[1].width, 6u);
    EXPECT_EQ(plan.mips[1].height, 6u);
}

TEST(DDSPlan, OneDimensionalTexturesBecomeTwoDimensionalOfHeightOne) {
    Header header;
    header.dxgi = 28;
    header.dimension = 2;
    header.width = 64;
    header.height = 8; // what a 1D file's header says of its height is not its data
    header.mips = 7;
    DDSUploadPlan plan;
    // 64 + 32 + ... + 1 = 127 texels of 4 bytes supply all seven levels at height 1. If the
    // header's height of 8 counted, level 0 alone would need 2048 bytes and the 508 given here
    // would be too few.
    ASSERT_TRUE(DDS::planUpload(bytesOf(header, 4 * 127), MaxSize, plan));
    EXPECT_EQ(plan.width, 64u);
    EXPECT_EQ(plan.height, 1u);
    for (const DDSMipLayout& mip : plan.mips) {
        EXPECT_EQ(mip.height, 1u);
        EXPECT_EQ(mip.sourceRows, 1u);
    }
    // The six levels before the last hold 126 texels, which puts its single texel at 148 + 504 =
    // 652.
    EXPECT_EQ(plan.mips[6].sourceOffset, 148u + 4 * 126);
}

// Each case is meant to fail for the one reason its name gives. Where the reason is not missing
// data, the file carries at least as many bytes as its levels need, so that the length check
// cannot hide a missing check of another kind.
TEST(DDSPlan, RefusesWhatCannotBeReadOrSampled) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Rows of the table that leave this out get the usual limit.
        uint32_t maxTextureSize = MaxSize;
    };
    Header plain;
    std::vector<uint8_t> shortHeader = bytesOf(plain, 8);
    // One byte less than the 128 of a complete header; the extension below is likewise cut to 147
    // of 148.
    shortHeader.resize(127);
    Header extended;
    extended.dxgi = 28;
    std::vector<uint8_t> shortExtension = bytesOf(extended);
    shortExtension.resize(147);
    Header big;
    big.width = 100;
    big.height = 100;
    big.mips = 7;
    Header tooManyMips = big;
    // 100 halves through 50, 25, 12, 6, 3 and 1, which makes seven levels; an eighth has no size
    // to stand for. The 65536 bytes given in the table far exceed the 6864 that the seven levels
    // use.
    tooManyMips.mips = 8;
    Header wide;
    // 16385 texels need 4097 blocks, and the table supplies data for all of them, so only the
    // width is at fault.
    wide.width = MaxSize + 1;
    wide.height = 1;
    Header srgb;
    srgb.dxgi = 29;
    Header withoutRenderFormat;
    withoutRenderFormat.pixelFlags = 0x40;
    withoutRenderFormat.bits = 16;
    // These masks decode to DXGI format 85, as the table of legacy formats above expects. The
    // header is therefore readable, and the refusal comes from the step that looks for a
    // RenderFormat.
    withoutRenderFormat.masks = {0xF800, 0x7E0, 0x1F, 0};
    Header volume;
    volume.caps2 = 0x200000;
    Header cube;
    cube.caps2 = 0xFE00 | 0x200;
    Header extendedCube = extended;
    extendedCube.misc = 0x4;
    Header extendedVolume = extended;
    extendedVolume.dimension = 4;
    // 65536 x 65536 RGBA32F with its full chain: 64 GiB of data that 32-bit offsets would wrap.
    Header huge;
    // Level 0 alone is 2^32 texels x 16 bytes = 2^36 bytes, which is 0 when cut to 32 bits. The
    // sizes have to be added up in 64 bits for the comparison with the 4096 bytes given to mean
    // anything.
    huge.dxgi = 2;
    huge.width = 65536;
    huge.height = 65536;
    huge.mips = 17;
    Header wrongMagic;
    std::vector<uint8_t> notDDS = bytesOf(wrongMagic, 8);
    // Everything else in the file stays valid, so only the first byte of the magic can cause the
    // refusal.
    notDDS[0] = 'X';
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {'D', 'D', 'S'}},
        {"wrong magic", notDDS},
        {"shorter than its header", shortHeader},
        {"shorter than its DX10 extension", shortExtension},
        {"one byte short of its first level", bytesOf(plain, 7)},
        {"one byte short of its last level", bytesOf(big, 8 * (625 + 169 + 49 + 9 + 4 + 1 + 1) - 1)},
        {"more levels than its size has", bytesOf(tooManyMips, 1 << 16)},
        {"wider than the device allows", bytesOf(wide, 8 * 4097)},
        {"DXGI format without a RenderFormat", bytesOf(srgb, 64)},
        {"legacy format without a RenderFormat", bytesOf(withoutRenderFormat, 32)},
        {"legacy volume", bytesOf(volume, 64)},
        {"legacy cube map", bytesOf(cube, 64)},
        {"DX10 cube map", bytesOf(extendedCube, 64 * 6)},
        {"DX10 volume", bytesOf(extendedVolume, 64)},
        {"64 GiB promised, no size limit", bytesOf(huge, 4096), UINT32_MAX},
    };
    for (const Case& entry : cases) {
        DDSUploadPlan plan;
        EXPECT_FALSE(DDS::planUpload(entry.bytes, entry.maxTextureSize, plan)) << entry.name;
    }
}

TEST(DDSPlan, ToolMadeFilesArePlannedAsTheyStoreTheirLevels) {
    const testing::ImageFixtures& fixtures = testing::imageFixtures();
    // Without this check an empty manifest would let the test pass without planning a single file.
    ASSERT_FALSE(fixtures.manifest["dds"].empty());
    for (const auto& file : fixtures.manifest["dds"]) {
        const std::string name = file["file"];
        DDSUploadPlan plan;
        ASSERT_TRUE(DDS::planUpload(fixtures.read(name), MaxSize, plan)) << name;
        EXPECT_EQ(plan.format, DDS::toRenderFormat(file["dxgi"])) << name;
        // Has to stop the test on a mismatch, because the loop below uses the plan's level count
        // to index the manifest's list.
        ASSERT_EQ(plan.mips.size(), file["levels"].size()) << name;
        for (size_t level = 0; level < plan.mips.size(); ++level) {
            const auto& expected = file["levels"][level];
            // The manifest describes levels as they lie in the file, so it is compared with the
            // source offset and source rows, not with the padded upload layout.
            EXPECT_EQ(plan.mips[level].sourceOffset, expected["offset"]) << name << " level " << level;
            EXPECT_EQ(plan.mips[level].rowBytes, expected["rowBytes"]) << name << " level " << level;
            EXPECT_EQ(plan.mips[level].sourceRows, expected["rows"]) << name << " level " << level;
        }
    }
}

// The DXGI enumeration, value by value, for the formats at 0 to 99.
constexpr const char* DXGINames[] = {"UNKNOWN",
                                     "R32G32B32A32_TYPELESS",
                                     "R32G32B32A32_FLOAT",
                                     "R32G32B32A32_UINT",
                                     "R32G32B32A32_SINT",
                                     "R32G32B32_TYPELESS",
                                     "R32G32B32_FLOAT",
                                     "R32G32B32_UINT",
                                     "R32G32B32_SINT",
                                     "R16G16B16A16_TYPELESS",
                                     "R16G16B16A16_FLOAT",
                                     "R16G16B16A16_UNORM",
                                     "R16G16B16A16_UINT",
                                     "R16G16B16A16_SNORM",
                                     "R16G16B16A16_SINT",
                                     "R32G32_TYPELESS",
                                     "R32G32_FLOAT",
                                     "R32G32_UINT",
                                     "R32G32_SINT",
                                     "R32G8X24_TYPELESS",
                                     "D32_FLOAT_S8X24_UINT",
                                     "R32_FLOAT_X8X24_TYPELESS",
                                     "X32_TYPELESS_G8X24_UINT",
                                     "R10G10B10A2_TYPELESS",
                                     "R10G10B10A2_UNORM",
                                     "R10G10B10A2_UINT",
                                     "R11G11B10_FLOAT",
                                     "R8G8B8A8_TYPELESS",
                                     "R8G8B8A8_UNORM",
                                     "R8G8B8A8_UNORM_SRGB",
                                     "R8G8B8A8_UINT",
                                     "R8G8B8A8_SNORM",
                                     "R8G8B8A8_SINT",
                                     "R16G16_TYPELESS",
                                     "R16G16_FLOAT",
                                     "R16G16_UNORM",
                                     "R16G16_UINT",
                                     "R16G16_SNORM",
                                     "R16G16_SINT",
                                     "R32_TYPELESS",
                                     "D32_FLOAT",
                                     "R32_FLOAT",
                                     "R32_UINT",
                                     "R32_SINT",
                                     "R24G8_TYPELESS",
                                     "D24_UNORM_S8_UINT",
                                     "R24_UNORM_X8_TYPELESS",
                                     "X24_TYPELESS_G8_UINT",
                                     "R8G8_TYPELESS",
                                     "R8G8_UNORM",
                                     "R8G8_UINT",
                                     "R8G8_SNORM",
                                     "R8G8_SINT",
                                     "R16_TYPELESS",
                                     "R16_FLOAT",
                                     "D16_UNORM",
                                     "R16_UNORM",
                                     "R16_UINT",
                                     "R16_SNORM",
                                     "R16_SINT",
                                     "R8_TYPELESS",
                                     "R8_UNORM",
                                     "R8_UINT",
                                     "R8_SNORM",
                                     "R8_SINT",
                                     "A8_UNORM",
                                     "R1_UNORM",
                                     "R9G9B9E5_SHAREDEXP",
                                     "R8G8_B8G8_UNORM",
                                     "G8R8_G8B8_UNORM",
                                     "BC1_TYPELESS",
                                     "BC1_UNORM",
                                     "BC1_UNORM_SRGB",
                                     "BC2_TYPELESS",
                                     "BC2_UNORM",
                                     "BC2_UNORM_SRGB",
                                     "BC3_TYPELESS",
                                     "BC3_UNORM",
                                     "BC3_UNORM_SRGB",
                                     "BC4_TYPELESS",
                                     "BC4_UNORM",
                                     "BC4_SNORM",
                                     "BC5_TYPELESS",
                                     "BC5_UNORM",
                                     "BC5_SNORM",
                                     "B5G6R5_UNORM",
                                     "B5G5R5A1_UNORM",
                                     "B8G8R8A8_UNORM",
                                     "B8G8R8X8_UNORM",
                                     "R10G10B10_XR_BIAS_A2_UNORM",
                                     "B8G8R8A8_TYPELESS",
                                     "B8G8R8A8_UNORM_SRGB",
                                     "B8G8R8X8_TYPELESS",
                                     "B8G8R8X8_UNORM_SRGB",
                                     "BC6H_TYPELESS",
                                     "BC6H_UF16",
                                     "BC6H_SF16",
                                     "BC7_TYPELESS",
                                     "BC7_UNORM",
                                     "BC7_UNORM_SRGB"};
// The index of a name is its DXGI value, so one line lost or added would shift all names after it.
// The count catches that; two swapped names show up only in the comparison below, and only for
// mapped formats.
static_assert(std::size(DXGINames) == 100);

// Walks the DXGI values, skips those without a RenderFormat, and compares the rest with the render
// interface by name, size and block shape. This ties two separate numberings together: an entry
// mapped to a neighbouring format differs in name even when its size is the same.
TEST(DDSFormats, EveryMappedDXGIFormatIsTheRenderFormatOfItsName) {
    uint32_t mapped = 0;
    // Goes well past the 100 names, so that a mapping for a value from 100 to 199 is noticed as
    // well.
    for (uint32_t dxgi = 0; dxgi < 200; ++dxgi) {
        const quarn::RenderFormat format = DDS::toRenderFormat(dxgi);
        if (format == quarn::RenderFormat::UNKNOWN) {
            continue;
        }
        ++mapped;
        // Must come before the lookup in the next line, which would otherwise read beyond the
        // table.
        ASSERT_LT(dxgi, std::size(DXGINames));
        EXPECT_STREQ(quarn::RenderFormatName(format), DXGINames[dxgi]) << dxgi;
        // Bits per texel or block agree with the render interface's element size.
        EXPECT_EQ(DDS::bitsPerPixelOrBlock(dxgi), quarn::RenderFormatSize(format) * 8) << dxgi;
        const auto [blockWidth, blockHeight] = DDS::blockSize(dxgi);
        const uint32_t side = quarn::RenderFormatIsBlockCompressed(format) ? 4 : 1;
        EXPECT_EQ(blockWidth, side) << dxgi;
        EXPECT_EQ(blockHeight, side) << dxgi;
    }
    // Unmapped values are skipped silently above, so a mapping that disappears is caught only by
    // this count. It has to change whenever a format is added or removed.
    EXPECT_EQ(mapped, 73u); // every RenderFormat but UNKNOWN and D32_FLOAT_S8_UINT
    // Values without a size of their own, here 0 and 75, give 1 rather than 0, so a division by
    // the element size stays defined.
    EXPECT_EQ(quarn::RenderFormatSize(quarn::RenderFormat(0)), 1u);
    EXPECT_EQ(quarn::RenderFormatSize(quarn::RenderFormat(75)), 1u);
}

} // namespace
} // namespace Lumarc
