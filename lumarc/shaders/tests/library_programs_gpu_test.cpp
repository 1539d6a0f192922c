// The shader library's exactly specified programs on lavapipe under validation, against CPU
// references: the depth-word conversions (to RDRAM, depth to colour and back), the texel copy over
// the shared full-screen vertex program, the box filter, framebuffer change detection and the vertex
// depth test.
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "shader_gpu_test.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace Lumarc {
namespace {

using quarn::RenderFormat;

// The console's depth word: the 18-bit depth's leading ones from bit 17 down (at most seven) are the
// exponent, the next 11 bits the mantissa, in bits 15-2.
uint32_t referenceCompressDepth(float depth) {
    // Clamping comes before scaling, so -0.5 becomes 0 and 2.0 becomes 262143 (0x3FFFF), the
    // largest 18-bit depth. Rounding matters at the steps between exponents: 0.5 scales to
    // 131071.5 and rounds up to 0x20000, which has one leading one, where truncation would give
    // 0x1FFFF with none.
    const uint32_t z = uint32_t(std::lround(std::clamp(depth, 0.0f, 1.0f) * 262143.0f));
    uint32_t exponent = 0;
    // Tests bits 17, 16 and so on down to 11, and stops at the first zero. The bound of 7 keeps
    // the exponent within its three bits.
    while (exponent < 7 && (z & (0x20000u >> exponent)) != 0) {
        ++exponent;
    }
    // The shift brings the 11 bits after the leading ones and their closing zero down to bit 0,
    // and the mask removes what is above them. Depth 0.75 scales to 0x2FFFF: exponent 1, shift 5,
    // mantissa 0x7FF, word 0x3FFC. At exponent 7 there is no closing zero, so 6 and 7 both use a
    // shift of 0.
    const uint32_t mantissa = (z >> (exponent < 6 ? 6 - exponent : 0)) & 0x7FFu;
    return exponent << 13 | mantissa << 2;
}

// Puts the leading ones back as a base and adds the mantissa shifted to its old place. The base is
// the top exponent bits of an 18-bit value: 0x20000 for exponent 1, 0x3F800 for exponent 7. Bits
// dropped by the compression return as zeros, so 0x2FFFF, stored as 0x3FFC, comes back as 0x2FFE0.
uint32_t referenceDecompressDepth(uint32_t word) {
    const uint32_t exponent = word >> 13 & 7;
    const uint32_t mantissa = word >> 2 & 0x7FF;
    return (mantissa << (exponent < 6 ? 6 - exponent : 0)) + (0x40000u - (0x40000u >> exponent));
}

// An RGBA5551 word as the R8G8B8A8 colour a target stores: each 5-bit channel widened.
std::array<uint8_t, 4> referenceRgba5551(uint32_t word) {
    // Repeats the top three bits below the five, so 0 stays 0, 31 becomes 255 and 16 becomes 132.
    // The original five bits stay on top, so a shift right by 3 recovers them; the round trip
    // through a colour target depends on that.
    const auto widen = [](uint32_t channel) { return uint8_t(channel << 3 | channel >> 2); };
    return {widen(word >> 11 & 31), widen(word >> 6 & 31), widen(word >> 1 & 31),
            uint8_t(word & 1 ? 255 : 0)};
}

// The helpers record into the shared command list and nothing runs until submitAndWait, so
// whatever a recorded command uses has to live until then. The fixture's vectors hold what the
// helpers create along the way, while the textures and readback buffers they return belong to the
// test.
class LibraryProgramsGpuTest : public ShaderGpuTest {
protected:
    LibraryProgramsGpuTest() : ShaderGpuTest(Library::BothTables) {}

    // Goes from user to used: descriptor sets refer to views and buffers, and views are made from
    // the buffers in keep. The dither test also calls this between its submissions, so it has to
    // leave the vectors ready for reuse.
    void releaseResources() override {
        sets.clear();
        framebuffers.clear();
        views.clear();
        keep.clear();
    }

    // Records the upload of tightly packed texels into a new texture, left ready for shaders to read.
    std::unique_ptr<quarn::RenderTexture> recordTextureUpload(uint32_t width, uint32_t height,
                                                              RenderFormat format, const void* texels,
                                                              uint32_t texelSize) {
        auto texture = makeTexture(width, height, format);
        // The copy reads this buffer when the list runs, after the function has returned, so it
        // goes into keep and not into a local.
        keep.push_back(uploadBuffer(texels, uint64_t(width) * height * texelSize, 0));
        quarn::RenderTextureBarrier toCopy = {texture.get(), quarn::RenderTextureLayout::COPY_DEST};
        quarn::RenderBufferBarrier source = {keep.back().get(), quarn::RenderBufferAccess::READ};
        list->barriers(quarn::RenderBarrierStage::COPY, &source, 1, &toCopy, 1);
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(texture.get(), 0),
                                quarn::RenderTextureCopyLocation::PlacedFootprint(keep.back().get(), format,
                                                                                  width, height, 1, width));
        // Both stages are named because the helper cannot know whether a draw or a dispatch will
        // read the texture; the tests use it for either.
        const quarn::RenderTextureBarrier toRead = {texture.get(), quarn::RenderTextureLayout::SHADER_READ};
        list->barriers(quarn::RenderBarrierStage::GRAPHICS | quarn::RenderBarrierStage::COMPUTE, nullptr, 0,
                       &toRead, 1);
        return texture;
    }

    // Records the copy of a texture into a readback buffer.
    std::unique_ptr<quarn::RenderBuffer> recordReadback(quarn::RenderTexture* texture, uint32_t width,
                                                        uint32_t height, RenderFormat format,
                                                        uint32_t texelSize) {
        // The texture is left in COPY_SOURCE, so a test that goes on using it has to move it to
        // another layout first. The returned buffer holds the texels once the list has been
        // submitted and waited for, in rows of exactly width texels.
        auto readback = makeBuffer(uint64_t(width) * height * texelSize, quarn::RenderHeapType::READBACK);
        const quarn::RenderTextureBarrier toCopy = {texture, quarn::RenderTextureLayout::COPY_SOURCE};
        const quarn::RenderBufferBarrier toWrite = {readback.get(), quarn::RenderBufferAccess::WRITE};
        list->barriers(quarn::RenderBarrierStage::COPY, &toWrite, 1, &toCopy, 1);
        list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(readback.get(), format,
                                                                                  width, height, 1, width),
                                quarn::RenderTextureCopyLocation::Subresource(texture, 0));
        return readback;
    }

    // The push constants of the conversions to RDRAM.
    struct FramebufferCommon {
        // The members are pushed as raw bytes, so their order and their nine 32-bit words have to
        // match the program's block. offset is where the pass starts in the framebuffer and
        // resolution is the size of the pass itself, not of the whole image.
        uint32_t offset[2];
        uint32_t resolution[2];
        uint32_t fmt;
        uint32_t siz;
        // Modes 0 and 1 select an ordered pattern, and 2 and 3 leave the colour as it is in these
        // tests. recordToRam defaults to 3, so depth conversions run without dither.
        uint32_t ditherPattern;
        uint32_t ditherRandomSeed;
        uint32_t usesHDR;
    };

    // Records a conversion program's pass over `height` rows of a texture from row `firstRow`, into
    // a new readback buffer of one word per pixel of rows 0 to firstRow + height.
    std::unique_ptr<quarn::RenderBuffer> recordToRam(const ShaderLibrary::PipelineEntry& entry,
                                                     quarn::RenderTexture* input, uint32_t width,
                                                     uint32_t firstRow, uint32_t height, uint32_t siz,
                                                     uint32_t ditherPattern = 3) {
        // Sized from row 0 although the pass starts at firstRow, so that a word's index is its
        // framebuffer position, y x width + x. With width 8, firstRow 3 and height 8 that is 11
        // rows, 88 words, 352 bytes. The rows above firstRow are not written by the pass, and
        // callers must not check them.
        const uint64_t bytes = uint64_t(width) * (firstRow + height) * 4;
        // The sets live on the heap so that they can be handed to the fixture at the end; moving
        // the owning pointers does not move the sets the list refers to.
        auto output = std::make_unique<FramebufferToRamOutputDescriptorSet>(device.get());
        auto inputSet = std::make_unique<FramebufferToRamInputDescriptorSet>(device.get());
        keep.push_back(makeBuffer(bytes, quarn::RenderHeapType::DEFAULT,
                                  quarn::RenderBufferFlag::FORMATTED | quarn::RenderBufferFlag::STORAGE |
                                      quarn::RenderBufferFlag::UNORDERED_ACCESS));
        quarn::RenderBuffer* words = keep.back().get();
        // A whole 32-bit element is used per pixel even for 16-bit output, so the tests compare
        // plain uint32_t values.
        views.push_back(words->createBufferFormattedView(RenderFormat::R32_UINT));
        output->set->setBuffer(output->gOutput, words, 0, nullptr, views.back().get());
        inputSet->set->setTexture(inputSet->gInput, input, quarn::RenderTextureLayout::SHADER_READ);
        const FramebufferCommon common = {{0, firstRow}, {width, height}, 0, siz, ditherPattern, 0, 0};
        const quarn::RenderBufferBarrier toWrite = {words, quarn::RenderBufferAccess::WRITE};
        list->barriers(quarn::RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list->setPipeline(entry.pipeline.get());
        list->setComputePipelineLayout(entry.pipelineLayout.get());
        list->setComputeDescriptorSet(output->set.get(), 0);
        list->setComputeDescriptorSet(inputSet->set.get(), 1);
        list->setComputePushConstants(0, &common);
        // Rounds up to whole 8 x 8 groups so that a partial block at the edge still runs: a 16 x 1
        // pass becomes 2 x 1 groups.
        list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
        auto readback = makeBuffer(bytes, quarn::RenderHeapType::READBACK);
        // Without this step the copy could start before the dispatch's writes to the word buffer
        // have finished or become visible.
        const quarn::RenderBufferBarrier toCopy[] = {{words, quarn::RenderBufferAccess::READ},
                                                     {readback.get(), quarn::RenderBufferAccess::WRITE}};
        list->barriers(quarn::RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
        list->copyBuffer(readback.get(), words);
        sets.push_back(std::move(output));
        sets.push_back(std::move(inputSet));
        return readback;
    }

    // Valid after submitAndWait, since before that the GPU has not written the buffer. count is in
    // elements, not bytes, and Element has to be trivially copyable because the data arrives by
    // memcpy. If mapping fails, the failure is recorded and the zero-filled vector comes back, so
    // callers can still index it.
    template <class Element>
    std::vector<Element> read(quarn::RenderBuffer* buffer, size_t count) {
        std::vector<Element> values(count);
        const void* data = buffer->map();
        EXPECT_NE(data, nullptr);
        if (data != nullptr) {
            std::memcpy(values.data(), data, count * sizeof(Element));
            buffer->unmap();
        }
        return values;
    }

    // Records one full-screen draw of a library entry into a target (and a depth target).
    void recordFullScreen(const ShaderLibrary::PipelineEntry& entry, RenderDescriptorSetBase& set,
                          quarn::RenderTexture* target, quarn::RenderTexture* depth, uint32_t width,
                          uint32_t height, const void* constants,
                          std::optional<quarn::RenderColor> clear = std::nullopt) {
        framebuffers.push_back(makeFramebuffer(target, depth));
        // A fatal assertion leaves this helper alone and not the calling test, which then goes on
        // without the draw.
        ASSERT_NE(framebuffers.back(), nullptr);
        std::vector<quarn::RenderTextureBarrier> toDraw = {{target, quarn::RenderTextureLayout::COLOR_WRITE}};
        if (depth != nullptr) {
            toDraw.push_back({depth, quarn::RenderTextureLayout::DEPTH_WRITE});
        }
        list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw.data(),
                       uint32_t(toDraw.size()));
        list->setFramebuffer(framebuffers.back().get());
        if (depth != nullptr) {
            // Clears depth but not stencil. The target then starts from a known value, so a texel
            // the draw misses keeps 0.25 and shows up in the comparison with the reference.
            list->clearDepth(true, false, 0.25f);
        }
        // Callers that pass no clear colour rely on the draw covering the whole target, since its
        // contents are undefined before that. The change-drawing test passes one because its draw
        // leaves pixels untouched.
        if (clear.has_value()) {
            list->clearColor(0, *clear);
        }
        list->setPipeline(entry.pipeline.get());
        list->setGraphicsPipelineLayout(entry.pipelineLayout.get());
        list->setGraphicsDescriptorSet(set.set.get(), 0);
        if (constants != nullptr) {
            list->setGraphicsPushConstants(0, constants);
        }
        const quarn::RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const quarn::RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
        list->setScissors(&scissor, 1);
        // One triangle covers the target. This helper binds no vertex buffer, so the vertex
        // program has to work from the vertex index alone.
        list->drawInstanced(3, 1, 0, 0);
    }

    // Buffers that recorded commands or descriptor sets use and no test variable owns.
    std::vector<std::unique_ptr<quarn::RenderBuffer>> keep;
    std::vector<std::unique_ptr<quarn::RenderBufferFormattedView>> views;
    std::vector<std::unique_ptr<quarn::RenderFramebuffer>> framebuffers;
    std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
};

// Depths across every exponent, at and past both ends, through the three conversions: to RDRAM words
// (bytes swapped), to an RGBA5551 colour, and from that colour back to a depth.
TEST_F(LibraryProgramsGpuTest, DepthWordsAgreeWithTheReferenceInEveryConversion) {
    // 0.25 and 0.4999 have exponent 0, 0.5 and 0.75 exponent 1, then 0.875 to 0.9921875 step
    // through 2 to 6, and 0.99609375 upwards gives 7. The first and last entries lie outside the
    // range to show that the programs clamp, and 1 / 262143 is the smallest nonzero depth.
    const std::vector<float> depths = {
        -0.5f,   0.0f,     1.0f / 262143.0f, 0.25f,      0.4999f,     0.5f,   0.75f, 0.875f,
        0.9375f, 0.96875f, 0.984375f,        0.9921875f, 0.99609375f, 0.999f, 1.0f,  2.0f};
    const uint32_t width = uint32_t(depths.size());
    // Pins the reference itself to known words before the GPU results are judged by it.
    EXPECT_EQ(referenceCompressDepth(1.0f), 0xFFFCu);
    EXPECT_EQ(referenceCompressDepth(0.0f), 0u);
    EXPECT_EQ(referenceCompressDepth(0.5f), 0x2000u); // 0x20000: one leading one, mantissa 0

    list->begin();
    auto depthTexture = recordTextureUpload(width, 1, RenderFormat::R32_FLOAT, depths.data(), 4);

    auto wordsReadback = recordToRam(library->fbToRamDepth, depthTexture.get(), width, 0, 1, 2);

    // Depth to colour, then that colour back to depth.
    TextureCopyDescriptorSet toColorSet(device.get());
    toColorSet.set->setTexture(toColorSet.gInput, depthTexture.get(),
                               quarn::RenderTextureLayout::SHADER_READ);
    auto colorTarget =
        makeTexture(width, 1, RenderFormat::R8G8B8A8_UNORM, quarn::RenderTextureFlag::RENDER_TARGET);
    const uint32_t noHDR = 0;
    recordFullScreen(library->renderTargetCopyColor, toColorSet, colorTarget.get(), nullptr, width, 1,
                     &noHDR);
    // The draw leaves the target in COLOR_WRITE, and the next pass samples it, so the barrier has
    // to sit between the two draws.
    const quarn::RenderTextureBarrier colorToRead = {colorTarget.get(),
                                                     quarn::RenderTextureLayout::SHADER_READ};
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &colorToRead, 1);
    TextureCopyDescriptorSet toDepthSet(device.get());
    toDepthSet.set->setTexture(toDepthSet.gInput, colorTarget.get(), quarn::RenderTextureLayout::SHADER_READ);
    // The framebuffer helper takes a colour target along with the depth one. The result of this
    // pass is its depth, and the colour written here is not checked.
    auto scratchTarget =
        makeTexture(width, 1, RenderFormat::R8G8B8A8_UNORM, quarn::RenderTextureFlag::RENDER_TARGET);
    auto depthTarget = makeTexture(width, 1, RenderFormat::D32_FLOAT, quarn::RenderTextureFlag::DEPTH_TARGET);
    recordFullScreen(library->renderTargetCopyDepth, toDepthSet, scratchTarget.get(), depthTarget.get(),
                     width, 1, &noHDR);
    // Recorded after the second draw because the readback moves the colour target out of the
    // layout that draw samples it in.
    auto colorReadback = recordReadback(colorTarget.get(), width, 1, RenderFormat::R8G8B8A8_UNORM, 4);
    auto depthReadback = recordReadback(depthTarget.get(), width, 1, RenderFormat::R32_FLOAT, 4);
    submitAndWait();

    const std::vector<uint32_t> gotWords = read<uint32_t>(wordsReadback.get(), width);
    const std::vector<uint8_t> gotColors = read<uint8_t>(colorReadback.get(), width * 4);
    const std::vector<float> gotDepths = read<float>(depthReadback.get(), width);
    for (uint32_t index = 0; index < width; ++index) {
        SCOPED_TRACE(testing::Message() << "depth " << depths[index]);
        const uint32_t word = referenceCompressDepth(depths[index]);
        // The word is stored high byte first, so 0x2000 is expected as 0x0020.
        EXPECT_EQ(gotWords[index], (word >> 8 & 0xFF) | (word & 0xFF) << 8);
        // The colour carries the word with its bytes unswapped. Bits 1 and 0 of a depth word are
        // zero, so alpha is 0 for every depth here, as is the lowest bit of the five that make
        // blue.
        const std::array<uint8_t, 4> color = referenceRgba5551(word);
        EXPECT_EQ(std::memcmp(&gotColors[index * 4], color.data(), 4), 0)
            << int(gotColors[index * 4]) << " " << int(gotColors[index * 4 + 1]) << " "
            << int(gotColors[index * 4 + 2]) << " " << int(gotColors[index * 4 + 3]);
        // Scaled back as it was scaled in; the GPU's division may be a few units in the last place off.
        EXPECT_FLOAT_EQ(gotDepths[index], float(referenceDecompressDepth(word)) / 262143.0f);
    }
}

// Every depth word, as the colour a copy carries it in, through a depth target and written back to
// RDRAM, comes back unchanged: the depth it becomes is scaled as the write-back scales.
TEST_F(LibraryProgramsGpuTest, EveryDepthWordSurvivesATripThroughADepthTarget) {
    constexpr uint32_t side = 128; // 16384 words: bits 15-2
    std::vector<std::array<uint8_t, 4>> colors(side * side);
    for (uint32_t index = 0; index < colors.size(); ++index) {
        // Shifting by 2 counts through the 14 bits in use and keeps the two low bits zero, as a
        // compressed depth has them. The index of a texel therefore gives its word directly, which
        // the check at the end relies on.
        colors[index] = referenceRgba5551(index << 2);
    }
    list->begin();
    auto colorTexture = recordTextureUpload(side, side, RenderFormat::R8G8B8A8_UNORM, colors.data(), 4);
    TextureCopyDescriptorSet toDepthSet(device.get());
    toDepthSet.set->setTexture(toDepthSet.gInput, colorTexture.get(),
                               quarn::RenderTextureLayout::SHADER_READ);
    auto scratchTarget =
        makeTexture(side, side, RenderFormat::R8G8B8A8_UNORM, quarn::RenderTextureFlag::RENDER_TARGET);
    auto depthTarget =
        makeTexture(side, side, RenderFormat::D32_FLOAT, quarn::RenderTextureFlag::DEPTH_TARGET);
    const uint32_t noHDR = 0;
    recordFullScreen(library->renderTargetCopyDepth, toDepthSet, scratchTarget.get(), depthTarget.get(), side,
                     side, &noHDR);
    // The draw leaves the texture as a depth attachment; the conversion reads it from a compute
    // program, so both the layout and the stage change.
    const quarn::RenderTextureBarrier depthToRead = {depthTarget.get(),
                                                     quarn::RenderTextureLayout::SHADER_READ};
    list->barriers(quarn::RenderBarrierStage::COMPUTE, nullptr, 0, &depthToRead, 1);
    auto wordsReadback = recordToRam(library->fbToRamDepth, depthTarget.get(), side, 0, side, 2);
    submitAndWait();

    const std::vector<uint32_t> gotWords = read<uint32_t>(wordsReadback.get(), side * side);
    // The trip is exact because decompression puts zeros in the dropped bits, which leaves the
    // leading ones and the mantissa alone. Word 0x3FFC becomes depth 0x2FFE0, which again has one
    // leading one and mantissa 0x7FF, and so compresses to 0x3FFC.
    for (uint32_t index = 0; index < gotWords.size(); ++index) {
        const uint32_t word = index << 2;
        ASSERT_EQ(gotWords[index], (word >> 8 & 0xFF) | (word & 0xFF) << 8) << std::hex << "word 0x" << word;
    }
}

// A 16-bit write-back adds the console's ordered pattern (0-7) at each framebuffer pixel to every
// eight-bit channel before it keeps five bits: magic square in mode 0, Bayer in mode 1; noise (2)
// and none (3) add nothing here. Red is a flat 100 (12 or 13 by the pattern), blue lies near the top
// (the sum saturates), green is random, alpha alternates. The rows written start at row 3, so the
// pattern must follow the framebuffer's rows, not the pass's.
TEST_F(LibraryProgramsGpuTest, SixteenBitWriteBackDithersByTheFramebuffersPattern) {
    // Each pattern is 4 x 4, row by row, and repeats over the framebuffer. The first row written
    // is row 3, so magic square starts with 7, 1, 6, 0; counting rows from the pass would start
    // with 0, 6, 1, 7 and fail.
    const uint32_t patterns[2][16] = {
        {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0}, // magic square
        {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2}, // Bayer
    };
    constexpr uint32_t width = 8, firstRow = 3, height = 8;
    std::vector<std::array<uint8_t, 4>> texels(width * (firstRow + height));
    // The fixed seed, with a generator whose sequence the standard defines, gives the same green
    // values on each run.
    std::mt19937 random(40);
    for (uint32_t index = 0; index < texels.size(); ++index) {
        // Red goes from 12 to 13 when the pattern adds 4 or more, since 104 >> 3 is 13. Blue runs
        // from 248 to 255, so adding up to 7 can reach 262 and has to stop at 255.
        texels[index] = {100, uint8_t(random()), uint8_t(248 + index % 8), uint8_t(index % 2 != 0 ? 255 : 0)};
    }
    for (uint32_t mode = 0; mode < 4; ++mode) {
        list->begin();
        auto input =
            recordTextureUpload(width, firstRow + height, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
        auto readback = recordToRam(library->fbToRamColor, input.get(), width, firstRow, height, 2, mode);
        submitAndWait();
        const std::vector<uint32_t> words = read<uint32_t>(readback.get(), width * (firstRow + height));
        for (uint32_t y = firstRow; y < firstRow + height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // x and y are framebuffer coordinates, and the masks wrap them into the 4 x 4
                // pattern.
                const uint32_t dither = mode < 2 ? patterns[mode][(y & 3) * 4 + (x & 3)] : 0;
                const std::array<uint8_t, 4>& texel = texels[y * width + x];
                // The sum is formed in 32 bits before the clamp. In eight bits 255 + 7 would wrap
                // to 6 and turn a full channel dark, where the expected five bits are 31.
                const auto channel = [&](int index) {
                    return std::min<uint32_t>(texel[index] + dither, 255) >> 3;
                };
                // Alpha takes no dither: a nonzero value sets bit 0, whatever the pattern adds to
                // the colour channels.
                const uint32_t word =
                    channel(0) << 11 | channel(1) << 6 | channel(2) << 1 | (texel[3] != 0 ? 1 : 0);
                ASSERT_EQ(words[y * width + x], (word >> 8 & 0xFF) | (word & 0xFF) << 8)
                    << "mode " << mode << " at " << x << ", " << y;
            }
        }
        // The wait above means the GPU has finished with these objects, so they can go before the
        // next mode records its own.
        releaseResources();
    }
}

// TEXCOORD0 runs 0-1 over the target from the shared vertex program; the copy fetches the texel at
// TEXCOORD0 x uvScale + uvScroll, truncated, with no filtering.
TEST_F(LibraryProgramsGpuTest, TextureCopyFetchesTruncatedTexelsOverTheWholeTarget) {
    constexpr uint32_t inputSize = 8;
    constexpr uint32_t targetSize = 16;
    std::vector<uint32_t> texels(inputSize * inputSize);
    for (uint32_t index = 0; index < texels.size(); ++index) {
        // Gives each texel its own opaque colour, so a fetch from the wrong place cannot match by
        // chance. The largest product, 63 x 0x030507, stays below 24 bits and does not carry into
        // alpha.
        texels[index] = 0xFF000000u | index * 0x030507u;
    }
    list->begin();
    auto input = recordTextureUpload(inputSize, inputSize, RenderFormat::R8G8B8A8_UNORM, texels.data(), 4);
    TextureCopyDescriptorSet set(device.get());
    set.set->setTexture(set.gInput, input.get(), quarn::RenderTextureLayout::SHADER_READ);
    auto target = makeTexture(targetSize, targetSize, RenderFormat::R8G8B8A8_UNORM,
                              quarn::RenderTextureFlag::RENDER_TARGET);
    // With these values s runs from 1.6875 to 7.3125 and t from 0.4375 to 6.0625 over the pixel
    // centres, so the fetches stay inside the 8 x 8 input and no clamping or wrapping comes into
    // play.
    const float constants[4] = {1.5f, 0.25f, 6.0f, 6.0f}; // uvScroll, uvScale
    recordFullScreen(library->textureCopy, set, target.get(), nullptr, targetSize, targetSize, constants);
    auto readback = recordReadback(target.get(), targetSize, targetSize, RenderFormat::R8G8B8A8_UNORM, 4);
    submitAndWait();

    const std::vector<uint32_t> pixels = read<uint32_t>(readback.get(), targetSize * targetSize);
    for (uint32_t y = 0; y < targetSize; ++y) {
        for (uint32_t x = 0; x < targetSize; ++x) {
            // The half moves to the pixel's centre, and the conversion to an integer truncates.
            // Pixel 1 gives 1.5 / 16 x 6 + 1.5 = 2.0625, texel 2. The results stay at least 1/16
            // away from a texel edge, so small rounding differences on the GPU cannot change the
            // texel.
            const uint32_t s = uint32_t((x + 0.5f) / targetSize * 6.0f + 1.5f);
            const uint32_t t = uint32_t((y + 0.5f) / targetSize * 6.0f + 0.25f);
            ASSERT_EQ(pixels[y * targetSize + x], texels[t * inputSize + s]) << "pixel " << x << ", " << y;
        }
    }
}

// Each output pixel averages its block of input pixels, the block moved by the misalignment and its
// coordinates clamped to the input.
TEST_F(LibraryProgramsGpuTest, BoxFilterAveragesClampedBlocks) {
    // Blocks of 3 x 3 for a 4 x 3 output span 12 x 9 texels, more than the 10 x 7 input, so the
    // right and bottom blocks run past the edge. The misalignment of -1 in x pushes the first
    // block past the left edge as well.
    constexpr int inputWidth = 10, inputHeight = 7, outputWidth = 4, outputHeight = 3;
    const int scale[2] = {3, 3};
    const int misalignment[2] = {-1, 1};
    std::vector<std::array<float, 4>> texels(inputWidth * inputHeight);
    for (size_t index = 0; index < texels.size(); ++index) {
        // The channels follow different sequences, so swapped channels or shifted blocks show. The
        // constant alpha of 1 must come out as 1, which checks that the weights of a block add up
        // to one even where it is clamped.
        texels[index] = {float(index), float(index % 7) * 0.5f, float(index * index % 13), 1.0f};
    }
    list->begin();
    auto input =
        recordTextureUpload(inputWidth, inputHeight, RenderFormat::R32G32B32A32_FLOAT, texels.data(), 16);
    auto output = makeTexture(outputWidth, outputHeight, RenderFormat::R32G32B32A32_FLOAT,
                              quarn::RenderTextureFlag::STORAGE | quarn::RenderTextureFlag::UNORDERED_ACCESS);
    TextureInOutDescriptorSet set(device.get());
    set.set->setTexture(set.gInput, input.get(), quarn::RenderTextureLayout::SHADER_READ);
    set.set->setTexture(set.gOutput, output.get(), quarn::RenderTextureLayout::GENERAL);
    const quarn::RenderTextureBarrier toWrite = {output.get(), quarn::RenderTextureLayout::GENERAL};
    list->barriers(quarn::RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
    // The program's order is input size, scale, misalignment, two integers each.
    const int32_t constants[6] = {inputWidth, inputHeight,     scale[0],
                                  scale[1],   misalignment[0], misalignment[1]};
    list->setPipeline(library->boxFilter.pipeline.get());
    list->setComputePipelineLayout(library->boxFilter.pipelineLayout.get());
    list->setComputeDescriptorSet(set.set.get(), 0);
    list->setComputePushConstants(0, constants);
    // The single group has to cover the whole 4 x 3 output.
    list->dispatch(1, 1, 1);
    auto readback =
        recordReadback(output.get(), outputWidth, outputHeight, RenderFormat::R32G32B32A32_FLOAT, 16);
    submitAndWait();

    const std::vector<std::array<float, 4>> pixels =
        read<std::array<float, 4>>(readback.get(), outputWidth * outputHeight);
    for (int y = 0; y < outputHeight; ++y) {
        for (int x = 0; x < outputWidth; ++x) {
            std::array<float, 4> sum = {};
            // Clamping applies to each texel and the divisor stays 9, so an edge texel counts as
            // often as it is hit. Output pixel (3, 2) takes columns 8, 9, 9 and row 6 three times.
            for (int j = 0; j < scale[1]; ++j) {
                for (int i = 0; i < scale[0]; ++i) {
                    const int s = std::clamp(x * scale[0] + i + misalignment[0], 0, inputWidth - 1);
                    const int t = std::clamp(y * scale[1] + j + misalignment[1], 0, inputHeight - 1);
                    for (int channel = 0; channel < 4; ++channel) {
                        sum[channel] += texels[t * inputWidth + s][channel];
                    }
                }
            }
            for (int channel = 0; channel < 4; ++channel) {
                // A tolerance is needed because the program may add and divide in another order
                // than this loop.
                EXPECT_NEAR(pixels[y * outputWidth + x][channel], sum[channel] / 9.0f, 1e-5f)
                    << "pixel " << x << ", " << y << ", channel " << channel;
            }
        }
    }
}

// The comparison flags, counts and decodes only the words that changed, after the counter reset; the
// colour draw then keeps the target where nothing changed. The plain decode flags every pixel, here
// as depth words.
TEST_F(LibraryProgramsGpuTest, FramebufferChangesAreFoundDecodedAndDrawn) {
    constexpr uint32_t width = 8, height = 4, count = width * height;
    // Swapping twice gives the value back, so the same function writes words in memory order and
    // recovers them in the checks below.
    const auto swap16 = [](uint32_t value) { return (value >> 8 & 0xFF) | (value & 0xFF) << 8; };
    std::vector<uint32_t> current(count), changed(count), depthWords(count);
    uint32_t expectedChanges = 0;
    for (uint32_t index = 0; index < count; ++index) {
        const uint32_t pixel = (index * 0x9E37u + 0x1234u) & 0xFFFFu; // RGBA5551, as the game wrote it
        current[index] = swap16(pixel);
        // The mask 0x0842 flips bits 11, 6 and 1, the lowest bit of red, green and blue, so a
        // changed word differs by the smallest step in each colour and keeps its alpha. Indices 0,
        // 3 and so on to 30 change, 11 of the 32.
        changed[index] = index % 3 == 0 ? swap16(pixel ^ 0x0842u) : current[index];
        expectedChanges += index % 3 == 0 ? 1 : 0;
        depthWords[index] = swap16(referenceCompressDepth(float(index) / float(count)));
    }
    // Returns plain pointers while keep and views own the objects. Later calls may make those
    // vectors grow, which moves the owning pointers but not the buffers and views, so the earlier
    // results stay valid.
    const auto formatted = [&](const std::vector<uint32_t>& words) {
        keep.push_back(uploadBuffer(words.data(), words.size() * 4, quarn::RenderBufferFlag::FORMATTED));
        views.push_back(keep.back()->createBufferFormattedView(RenderFormat::R32_UINT));
        return std::pair(keep.back().get(), views.back().get());
    };
    const auto [newBuffer, newView] = formatted(changed);
    const auto [curBuffer, curView] = formatted(current);
    const auto [depthBuffer, depthView] = formatted(depthWords);
    auto counter = makeBuffer(4, quarn::RenderHeapType::DEFAULT,
                              quarn::RenderBufferFlag::STORAGE | quarn::RenderBufferFlag::UNORDERED_ACCESS);
    // A nonzero start makes the reset testable: if it did nothing, the count would come out as 77
    // + 11 = 88.
    const uint32_t stale = 77;
    auto staleCount = uploadBuffer(&stale, 4, 0);
    const auto storageImage = [&](RenderFormat format) {
        return makeTexture(width, height, format,
                           quarn::RenderTextureFlag::STORAGE | quarn::RenderTextureFlag::UNORDERED_ACCESS);
    };
    auto colors = storageImage(RenderFormat::R32G32B32A32_FLOAT);
    auto depths = storageImage(RenderFormat::R32_FLOAT);
    auto flags = storageImage(RenderFormat::R32_UINT);

    FramebufferChangesCountDescriptorSet countSet(device.get());
    FramebufferChangesInputDescriptorSet compareInput(device.get());
    // The compare and the decode are recorded into one list and run after it is submitted, so each
    // has its own input set; rewriting a shared one in between would also affect the earlier
    // dispatch.
    FramebufferChangesInputDescriptorSet decodeInput(device.get());
    FramebufferChangesOutputDescriptorSet outputSet(device.get());
    const quarn::RenderBufferStructuredView uintView = {4, 0};
    countSet.set->setBuffer(countSet.gOutputCount, counter.get(), 0, &uintView);
    compareInput.set->setBuffer(compareInput.gNewInput, newBuffer, 0, nullptr, newView);
    compareInput.set->setBuffer(compareInput.gCurInput, curBuffer, 0, nullptr, curView);
    compareInput.set->setBuffer(compareInput.gOutputCount, counter.get(), 0, &uintView);
    decodeInput.set->setBuffer(decodeInput.gNewInput, depthBuffer, 0, nullptr, depthView);
    decodeInput.set->setBuffer(decodeInput.gCurInput, curBuffer, 0, nullptr, curView);
    // The decode uses the same input layout as the compare, so the counter and the current words
    // are bound here too.
    decodeInput.set->setBuffer(decodeInput.gOutputCount, counter.get(), 0, &uintView);
    outputSet.set->setTexture(outputSet.gOutputChangeColor, colors.get(),
                              quarn::RenderTextureLayout::GENERAL);
    outputSet.set->setTexture(outputSet.gOutputChangeDepth, depths.get(),
                              quarn::RenderTextureLayout::GENERAL);
    outputSet.set->setTexture(outputSet.gOutputChangeBoolean, flags.get(),
                              quarn::RenderTextureLayout::GENERAL);

    list->begin();
    const quarn::RenderBufferBarrier staleBarriers[] = {{counter.get(), quarn::RenderBufferAccess::WRITE},
                                                        {staleCount.get(), quarn::RenderBufferAccess::READ}};
    list->barriers(quarn::RenderBarrierStage::COPY, staleBarriers, 2, nullptr, 0);
    list->copyBufferRegion(counter.get(), staleCount.get(), 4);
    std::vector<quarn::RenderBufferBarrier> computeBuffers = {
        {counter.get(), quarn::RenderBufferAccess::WRITE}};
    for (quarn::RenderBuffer* buffer : {newBuffer, curBuffer, depthBuffer}) {
        computeBuffers.push_back({buffer, quarn::RenderBufferAccess::READ});
    }
    const quarn::RenderTextureBarrier toGeneral[] = {{colors.get(), quarn::RenderTextureLayout::GENERAL},
                                                     {depths.get(), quarn::RenderTextureLayout::GENERAL},
                                                     {flags.get(), quarn::RenderTextureLayout::GENERAL}};
    list->barriers(quarn::RenderBarrierStage::COMPUTE, computeBuffers.data(), uint32_t(computeBuffers.size()),
                   toGeneral, 3);
    list->setPipeline(library->fbChangesReset.pipeline.get());
    list->setComputePipelineLayout(library->fbChangesReset.pipelineLayout.get());
    list->setComputeDescriptorSet(countSet.set.get(), 0);
    list->dispatch(1, 1, 1);
    // Both sides of this barrier write in the compute stage. It makes the reset's zero land before
    // the comparison starts adding to the counter.
    const quarn::RenderBufferBarrier afterReset = {counter.get(), quarn::RenderBufferAccess::WRITE};
    list->barriers(quarn::RenderBarrierStage::COMPUTE, &afterReset, 1, nullptr, 0);
    // The constants for the decode further down differ from these in the fifth value alone, 0 for
    // the RGBA5551 words here and 5 for depth words.
    const uint32_t colorConstants[9] = {0, 0, width, height, 0, 2, 0, 0, 0};
    list->setPipeline(library->fbChangesCompare.pipeline.get());
    list->setComputePipelineLayout(library->fbChangesCompare.pipelineLayout.get());
    list->setComputeDescriptorSet(compareInput.set.get(), 0);
    list->setComputeDescriptorSet(outputSet.set.get(), 1);
    list->setComputePushConstants(0, colorConstants);
    list->dispatch(1, 1, 1);

    // Draw the changes over a target cleared to one colour.
    const quarn::RenderTextureBarrier toRead[] = {{colors.get(), quarn::RenderTextureLayout::SHADER_READ},
                                                  {depths.get(), quarn::RenderTextureLayout::SHADER_READ},
                                                  {flags.get(), quarn::RenderTextureLayout::SHADER_READ}};
    // The comparison wrote these as storage images; the draw samples them, so its writes have to
    // be finished and the layouts changed first.
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 3);
    FramebufferChangesDrawDescriptorSet drawSet(device.get());
    drawSet.set->setTexture(drawSet.gColor, colors.get(), quarn::RenderTextureLayout::SHADER_READ);
    drawSet.set->setTexture(drawSet.gDepth, depths.get(), quarn::RenderTextureLayout::SHADER_READ);
    drawSet.set->setTexture(drawSet.gBoolean, flags.get(), quarn::RenderTextureLayout::SHADER_READ);
    auto target =
        makeTexture(width, height, RenderFormat::R8G8B8A8_UNORM, quarn::RenderTextureFlag::RENDER_TARGET);
    const quarn::RenderTextureBarrier toClear = {target.get(), quarn::RenderTextureLayout::COLOR_WRITE};
    list->barriers(quarn::RenderBarrierStage::GRAPHICS, nullptr, 0, &toClear, 1);
    const uint32_t resolution[2] = {width, height};
    // Green shows through wherever the draw leaves a pixel alone, which tells untouched pixels
    // from ones redrawn with their old colour.
    recordFullScreen(library->fbChangesDrawColor, drawSet, target.get(), nullptr, width, height, resolution,
                     quarn::RenderColor{0.0f, 1.0f, 0.0f, 1.0f});
    // These copies have to be recorded before the decode, which writes the same images and would
    // replace the comparison's flags. The counter is copied here too, so its readback shows the
    // comparison's count.
    auto targetReadback = recordReadback(target.get(), width, height, RenderFormat::R8G8B8A8_UNORM, 4);
    auto colorReadback = recordReadback(colors.get(), width, height, RenderFormat::R32G32B32A32_FLOAT, 16);
    auto flagReadback = recordReadback(flags.get(), width, height, RenderFormat::R32_UINT, 4);
    auto counterReadback = makeBuffer(4, quarn::RenderHeapType::READBACK);
    const quarn::RenderBufferBarrier counterToCopy[] = {
        {counter.get(), quarn::RenderBufferAccess::READ},
        {counterReadback.get(), quarn::RenderBufferAccess::WRITE}};
    list->barriers(quarn::RenderBarrierStage::COPY, counterToCopy, 2, nullptr, 0);
    list->copyBuffer(counterReadback.get(), counter.get());

    // The plain decode of depth words: every pixel flagged, nothing counted.
    const quarn::RenderTextureBarrier backToGeneral[] = {{colors.get(), quarn::RenderTextureLayout::GENERAL},
                                                         {depths.get(), quarn::RenderTextureLayout::GENERAL},
                                                         {flags.get(), quarn::RenderTextureLayout::GENERAL}};
    const quarn::RenderBufferBarrier counterForDecode = {counter.get(), quarn::RenderBufferAccess::WRITE};
    // The readbacks left colors and flags in COPY_SOURCE, and the draw left depths in SHADER_READ;
    // all three must return to GENERAL before a compute program writes them again.
    list->barriers(quarn::RenderBarrierStage::COMPUTE, &counterForDecode, 1, backToGeneral, 3);
    const uint32_t depthConstants[9] = {0, 0, width, height, 5, 2, 0, 0, 0};
    list->setPipeline(library->fbChangesDecode.pipeline.get());
    list->setComputePipelineLayout(library->fbChangesDecode.pipelineLayout.get());
    list->setComputeDescriptorSet(decodeInput.set.get(), 0);
    list->setComputeDescriptorSet(outputSet.set.get(), 1);
    list->setComputePushConstants(0, depthConstants);
    list->dispatch(1, 1, 1);
    auto depthReadback = recordReadback(depths.get(), width, height, RenderFormat::R32_FLOAT, 4);
    // A second buffer for the same image, since the first holds the comparison's flags and both
    // are checked.
    auto decodedFlagReadback = recordReadback(flags.get(), width, height, RenderFormat::R32_UINT, 4);
    submitAndWait();

    EXPECT_EQ(read<uint32_t>(counterReadback.get(), 1)[0], expectedChanges);
    const std::vector<uint32_t> drawn = read<uint32_t>(targetReadback.get(), count);
    const std::vector<std::array<float, 4>> decoded = read<std::array<float, 4>>(colorReadback.get(), count);
    const std::vector<uint32_t> changeFlags = read<uint32_t>(flagReadback.get(), count);
    const std::vector<float> decodedDepths = read<float>(depthReadback.get(), count);
    const std::vector<uint32_t> decodedFlags = read<uint32_t>(decodedFlagReadback.get(), count);
    for (uint32_t index = 0; index < count; ++index) {
        SCOPED_TRACE(testing::Message() << "pixel " << index);
        const bool isChanged = index % 3 == 0;
        EXPECT_EQ(changeFlags[index], isChanged ? 1u : 0u);
        EXPECT_EQ(decodedFlags[index], 1u);
        // Over 0x3FFFF, so that writing the depth back gives the same word.
        EXPECT_EQ(decodedDepths[index],
                  float(referenceDecompressDepth(swap16(depthWords[index]))) / 262143.0f);
        if (!isChanged) {
            EXPECT_EQ(drawn[index], 0xFF00FF00u); // the clear colour: opaque green
            continue;
        }
        // The expected colour comes from the changed word, not the current one, so drawing the old
        // contents fails.
        const std::array<uint8_t, 4> expected = referenceRgba5551(swap16(changed[index]));
        for (int channel = 0; channel < 4; ++channel) {
            // The float image is compared exactly against the channel over 255, and the drawn
            // target against the eight-bit value itself; red is the lowest byte of a pixel.
            EXPECT_EQ(decoded[index][channel], float(expected[channel]) / 255.0f);
            EXPECT_EQ(drawn[index] >> (8 * channel) & 0xFF, expected[channel]);
        }
    }
}

// A vertex at or behind the background depth collapses its faces onto itself; one in front keeps
// them. The screen position is scaled to the background's texels.
TEST_F(LibraryProgramsGpuTest, VertexDepthTestCollapsesFacesBehindTheBackground) {
    constexpr uint32_t size = 8;
    std::vector<float> background(size * size);
    for (uint32_t index = 0; index < background.size(); ++index) {
        // Multiples of 1/64 are exact in binary, which lets the second vertex test the case of
        // equal depths without rounding trouble. Depth rises with the texel's index, so reading
        // the wrong texel changes the value compared.
        background[index] = float(index) / 64.0f;
    }
    // Screen positions in half texels (resolution scale 2): texel (2x, 2y) holds (2y x 8 + 2x) / 64.
    const std::vector<std::array<float, 4>> screen = {
        {1.25f, 1.5f, 0.5f, 1.0f},         // texel (2, 3): 26 / 64 <= 0.5, behind
        {1.0f, 1.0f, 18.0f / 64.0f, 1.0f}, // texel (2, 2): 18 / 64, equal counts as behind
        {3.0f, 3.0f, 0.1f, 1.0f},          // texel (6, 6): 54 / 64 > 0.1, in front
    };
    // Values from 10 up cannot be confused with the vertex indices 0 to 2 that a collapsed face is
    // filled with.
    const std::vector<uint32_t> sourceFaces = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    list->begin();
    auto backgroundTexture = recordTextureUpload(size, size, RenderFormat::R32_FLOAT, background.data(), 4);
    RSPVertexTestZDescriptorSet set(device.get());
    FramebufferRendererDescriptorFramebufferSet framebufferSet(device.get());
    auto screenBuffer = uploadBuffer(screen.data(), screen.size() * 16, quarn::RenderBufferFlag::STORAGE);
    auto sourceBuffer =
        uploadBuffer(sourceFaces.data(), sourceFaces.size() * 4, quarn::RenderBufferFlag::STORAGE);
    auto faces = makeBuffer(sourceFaces.size() * 4, quarn::RenderHeapType::DEFAULT,
                            quarn::RenderBufferFlag::STORAGE | quarn::RenderBufferFlag::UNORDERED_ACCESS);
    const quarn::RenderBufferStructuredView vec4View = {16, 0};
    const quarn::RenderBufferStructuredView uintView = {4, 0};
    set.set->setBuffer(set.screenPos, screenBuffer.get(), 0, &vec4View);
    set.set->setBuffer(set.srcFaceIndices, sourceBuffer.get(), 0, &uintView);
    set.set->setBuffer(set.dstFaceIndices, faces.get(), 0, &uintView);
    framebufferSet.set->setTexture(framebufferSet.gBackgroundDepth, backgroundTexture.get(),
                                   quarn::RenderTextureLayout::SHADER_READ);
    const quarn::RenderBufferBarrier toWrite[] = {{screenBuffer.get(), quarn::RenderBufferAccess::READ},
                                                  {sourceBuffer.get(), quarn::RenderBufferAccess::READ},
                                                  {faces.get(), quarn::RenderBufferAccess::WRITE}};
    list->barriers(quarn::RenderBarrierStage::COMPUTE, toWrite, 3, nullptr, 0);
    list->setPipeline(library->rspVertexTestZ.pipeline.get());
    list->setComputePipelineLayout(library->rspVertexTestZ.pipelineLayout.get());
    list->setComputeDescriptorSet(set.set.get(), 0);
    list->setComputeDescriptorSet(framebufferSet.set.get(), 1);
    // The three dispatches write separate parts of the destination, 0 to 2, 3 to 5 and 6 to 8, so
    // they need no barrier between them. Push constants are recorded with each dispatch, so the
    // local can be reused on the next turn.
    for (uint32_t vertex = 0; vertex < 3; ++vertex) {
        // Each test moves three faces: from source entry 3 x vertex to the same destination entries.
        struct {
            // Two floats and four integers, 24 bytes without padding, in the order the program
            // reads them.
            float resolutionScale[2];
            uint32_t vertexIndex, srcIndexStart, dstIndexStart, indexCount;
        } constants = {{2.0f, 2.0f}, vertex, 3 * vertex, 3 * vertex, 3};
        list->setComputePushConstants(0, &constants);
        list->dispatch(1, 1, 1);
    }
    auto readback = makeBuffer(sourceFaces.size() * 4, quarn::RenderHeapType::READBACK);
    const quarn::RenderBufferBarrier toCopy[] = {{faces.get(), quarn::RenderBufferAccess::READ},
                                                 {readback.get(), quarn::RenderBufferAccess::WRITE}};
    list->barriers(quarn::RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
    list->copyBuffer(readback.get(), faces.get());
    submitAndWait();

    // Vertices 0 and 1 fail the test, so their three entries become the vertex's own index. Equal
    // indices make a triangle without area, which draws nothing. Vertex 2 passes and its entries
    // 16, 17, 18 are copied unchanged.
    EXPECT_EQ(read<uint32_t>(readback.get(), sourceFaces.size()),
              (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 16, 17, 18}));
}

} // namespace
} // namespace Lumarc
