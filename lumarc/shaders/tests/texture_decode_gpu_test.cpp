// The TMEM decode program on lavapipe under the validation layers against the CPU decoder, for
// every format, size and palette mode (the invalid ones decode to opaque black) on random TMEM.
#include "lumarc/shaders/descriptor_sets.hpp"
#include "lumarc/shaders/shader_library.hpp"
#include "texture_decode_reference.hpp"
#include "vulkan_gpu_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace Lumarc {
namespace {

using testing::TextureDecodeParameters;

// Each test only builds a list of cases; the fixture records them all into one command list, waits
// once, and then checks texels and validation messages together.
class TextureDecodeGpuTest : public quarn::testing::VulkanGpuTest {
protected:
    // The base class goes first and createDevice second, because the library's setup takes both
    // the render interface and the device. A failed assertion here makes gtest skip the test body,
    // while TearDown still runs.
    void SetUp() override {
        VulkanGpuTest::SetUp();
        createDevice();
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(renderInterface.get(), device.get()));
    }

    void TearDown() override {
        library.reset(); // before the device
        VulkanGpuTest::TearDown();
    }

    // The tests fill this with positional braces, so the order of the fields matters. Leaving out
    // the last two keeps them 0, which decodeAndCompare turns into the decoded size.
    struct Case {
        TextureDecodeParameters parameters;
        // Must hold at least 4096 bytes: that many are copied whatever the vector's size.
        std::vector<uint8_t> tmem;
        // The output texture may be larger than the decoded size; its texels start as 0x5A.
        uint32_t textureWidth = 0, textureHeight = 0;
    };

    // Decodes every case in one submission and compares each texel with the reference.
    void decodeAndCompare(std::vector<Case>& cases) {
        const size_t count = cases.size();
        auto upload = makeBuffer(count * 4096, quarn::RenderHeapType::UPLOAD);
        auto* tmemBytes = static_cast<uint8_t*>(upload->map());
        std::vector<uint64_t> outputOffsets;
        uint64_t outputBytes = 0;
        for (size_t i = 0; i < count; i++) {
            Case& c = cases[i];
            // Written back into the case, since the copies, the footprints and the comparison
            // below must all use the same enlarged size.
            c.textureWidth = std::max(c.textureWidth, c.parameters.width);
            c.textureHeight = std::max(c.textureHeight, c.parameters.height);
            memcpy(tmemBytes + i * 4096, c.tmem.data(), 4096);
            outputOffsets.push_back(outputBytes);
            // Each image starts at a multiple of 512 bytes. A 16 x 17 output takes 1088 bytes and
            // so reserves 1536, while 7 x 5 takes 140 and reserves 512. The prefill and readback
            // buffers share these offsets.
            outputBytes += (uint64_t{c.textureWidth} * c.textureHeight * 4 + 511) / 512 * 512;
        }
        upload->unmap();
        auto prefill = makeBuffer(outputBytes, quarn::RenderHeapType::UPLOAD);
        memset(prefill->map(), 0x5A, outputBytes);
        prefill->unmap();
        auto readback = makeBuffer(outputBytes, quarn::RenderHeapType::READBACK);

        // These own the textures and descriptor sets until submitAndWait has returned. The
        // barriers hold plain pointers, which stay valid when the vectors grow because only the
        // unique_ptrs move.
        std::vector<std::unique_ptr<quarn::RenderTexture>> tmemTextures, outputs;
        std::vector<std::unique_ptr<TextureInOutDescriptorSet>> sets;
        std::vector<quarn::RenderTextureBarrier> toCopy, toShader, toReadback;
        for (const Case& c : cases) {
            quarn::RenderTextureDesc desc;
            desc.dimension = quarn::RenderTextureDimension::TEXTURE_1D;
            desc.width = 4096;
            desc.height = 1;
            desc.format = quarn::RenderFormat::R8_UINT;
            tmemTextures.push_back(device->createTexture(desc));
            desc.dimension = quarn::RenderTextureDimension::TEXTURE_2D;
            desc.width = c.textureWidth;
            desc.height = c.textureHeight;
            desc.format = quarn::RenderFormat::R8G8B8A8_UNORM;
            // The description is reused for the second texture, so these flags are set only after
            // the TMEM texture has been created without them.
            desc.flags = quarn::RenderTextureFlag::STORAGE | quarn::RenderTextureFlag::UNORDERED_ACCESS;
            outputs.push_back(device->createTexture(desc));
            // Both checks come before the pointers are used and before the list is begun, so a
            // failed creation returns with nothing recorded.
            ASSERT_NE(tmemTextures.back(), nullptr);
            ASSERT_NE(outputs.back(), nullptr);
            sets.push_back(std::make_unique<TextureInOutDescriptorSet>(device.get()));
            // The layouts named in the set are the ones that the toShader barriers establish
            // before the dispatches; change them together.
            sets.back()->set->setTexture(sets.back()->gInput, tmemTextures.back().get(),
                                         quarn::RenderTextureLayout::SHADER_READ);
            sets.back()->set->setTexture(sets.back()->gOutput, outputs.back().get(),
                                         quarn::RenderTextureLayout::GENERAL);
            toCopy.push_back({tmemTextures.back().get(), quarn::RenderTextureLayout::COPY_DEST});
            toCopy.push_back({outputs.back().get(), quarn::RenderTextureLayout::COPY_DEST});
            toShader.push_back({tmemTextures.back().get(), quarn::RenderTextureLayout::SHADER_READ});
            toShader.push_back({outputs.back().get(), quarn::RenderTextureLayout::GENERAL});
            // Only the outputs get a third transition, as the TMEM textures are not read back.
            toReadback.push_back({outputs.back().get(), quarn::RenderTextureLayout::COPY_SOURCE});
        }

        list->begin();
        list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, toCopy.data(), toCopy.size());
        for (size_t i = 0; i < count; i++) {
            list->copyTextureRegion(
                quarn::RenderTextureCopyLocation::Subresource(tmemTextures[i].get()),
                quarn::RenderTextureCopyLocation::PlacedFootprint(upload.get(), quarn::RenderFormat::R8_UINT,
                                                                  4096, 1, 1, 4096, i * 4096));
            // Every texel gets a known value before the dispatch, so one that the shader leaves
            // alone can be told from one it wrote.
            list->copyTextureRegion(quarn::RenderTextureCopyLocation::Subresource(outputs[i].get()),
                                    quarn::RenderTextureCopyLocation::PlacedFootprint(
                                        prefill.get(), quarn::RenderFormat::R8G8B8A8_UNORM,
                                        cases[i].textureWidth, cases[i].textureHeight, 1,
                                        cases[i].textureWidth, outputOffsets[i]));
        }
        // One batch of barriers separates each phase from the next: copies in, dispatches, copies
        // out. The dispatches need none between them because each writes its own output.
        list->barriers(quarn::RenderBarrierStage::COMPUTE, nullptr, 0, toShader.data(), toShader.size());
        list->setPipeline(library->textureDecode.pipeline.get());
        list->setComputePipelineLayout(library->textureDecode.pipelineLayout.get());
        for (size_t i = 0; i < count; i++) {
            const TextureDecodeParameters& p = cases[i].parameters;
            // TextureDecodeCB: Resolution, fmt, siz, address, stride, tlut, palette.
            const uint32_t constants[8] = {p.width,   p.height, p.fmt,  p.siz,
                                           p.address, p.stride, p.tlut, p.palette};
            list->setComputePushConstants(0, constants);
            list->setComputeDescriptorSet(sets[i]->set.get(), 0);
            // Rounds up to whole groups of 8 x 8. A 13 x 9 decode runs 2 x 2 groups, that is 16 x
            // 16 invocations, and the shader itself must drop those past the size.
            list->dispatch((p.width + 7) / 8, (p.height + 7) / 8, 1);
        }
        list->barriers(quarn::RenderBarrierStage::COPY, nullptr, 0, toReadback.data(), toReadback.size());
        for (size_t i = 0; i < count; i++) {
            list->copyTextureRegion(quarn::RenderTextureCopyLocation::PlacedFootprint(
                                        readback.get(), quarn::RenderFormat::R8G8B8A8_UNORM,
                                        cases[i].textureWidth, cases[i].textureHeight, 1,
                                        cases[i].textureWidth, outputOffsets[i]),
                                    quarn::RenderTextureCopyLocation::Subresource(outputs[i].get()));
        }
        // The readback buffer holds the results only once the GPU has finished, so it is mapped
        // after this.
        submitAndWait();

        const auto* results = static_cast<const uint8_t*>(readback->map());
        for (size_t i = 0; i < count; i++) {
            const Case& c = cases[i];
            const TextureDecodeParameters& p = c.parameters;
            const std::vector<uint32_t> expected = testing::decodeTMEMReference(c.tmem.data(), p);
            size_t mismatches = 0;
            for (uint32_t y = 0; y < c.textureHeight; y++) {
                for (uint32_t x = 0; x < c.textureWidth; x++) {
                    uint32_t texel;
                    // Rows in the readback are textureWidth texels long, while the reference packs
                    // its rows at p.width; the two indices differ whenever the texture is larger.
                    // Loaded on a little-endian host, red is the lowest byte, as in the reference.
                    memcpy(&texel, results + outputOffsets[i] + (size_t{y} * c.textureWidth + x) * 4, 4);
                    const bool inside = x < p.width && y < p.height;
                    const uint32_t want = inside ? expected[size_t{y} * p.width + x] : 0x5A5A5A5Au;
                    // The count rises only on a mismatch and starts again for each case, so a
                    // broken format reports its first four texels instead of flooding the log.
                    if (texel != want && mismatches++ < 4) {
                        ADD_FAILURE()
                            << "fmt " << p.fmt << " siz " << p.siz << " tlut " << std::hex << p.tlut
                            << " address " << p.address << std::dec << " stride " << p.stride << " size "
                            << p.width << "x" << p.height << " palette " << p.palette << ": texel (" << x
                            << ", " << y << ") is " << std::hex << texel << ", expected " << want;
                    }
                }
            }
        }
        readback->unmap();
        // Checked after all the work, so a validation message fails the test even when every texel
        // matches.
        EXPECT_TRUE(validationMessages().empty());
    }

    // Takes the generator by reference, so successive calls continue one sequence and give
    // different contents.
    static std::vector<uint8_t> randomTMEM(std::mt19937& random) {
        std::vector<uint8_t> tmem(4096);
        for (uint8_t& byte : tmem) {
            byte = static_cast<uint8_t>(random());
        }
        return tmem;
    }

    std::unique_ptr<ShaderLibrary> library;
};

// Runs 8 x 4 x 4 = 128 cases. The tlut value 0x4000 and the formats 5 to 7 are there for the
// invalid paths.
TEST_F(TextureDecodeGpuTest, EveryFormatSizeAndPaletteModeMatchesTheReference) {
    // A fixed seed makes every run build the same cases, so a reported failure can be repeated.
    std::mt19937 random(29);
    const uint32_t sizes[][2] = {{1, 1}, {7, 5}, {8, 8}, {13, 9}, {33, 3}, {16, 17}};
    std::vector<Case> cases;
    size_t n = 0;
    for (uint32_t fmt = 0; fmt < 8; fmt++) {
        for (uint32_t siz = 0; siz < 4; siz++) {
            for (const uint32_t tlut : {0u, 0x8000u, 0xC000u, 0x4000u}) {
                const uint32_t* size = sizes[n++ % std::size(sizes)];
                const uint32_t line = random() % 12; // 0 puts every row at the tile's start
                // A multiple of 8 from 0 to 4088, so texels also start in the upper half and near
                // the end of TMEM.
                const uint32_t address = static_cast<uint32_t>(random() % 512) * 8;
                const uint32_t palette = random() % 16;
                cases.push_back(
                    {{size[0], size[1], fmt, siz, address, line * 8, tlut, palette}, randomTMEM(random)});
            }
        }
    }
    decodeAndCompare(cases);
}

TEST_F(TextureDecodeGpuTest, AddressesWrapInsideTheirHalf) {
    std::mt19937 random(7);
    std::vector<Case> cases;
    // These lie just below the ends of the two areas. With a palette, 0x7F8 + 8 wraps to 0;
    // without one, 16-bit texels at 0x7F8 run on into the upper half, and those at 0xFF8 wrap to
    // 0.
    for (const uint32_t address : {0x7F8u, 0x7FCu, 0xFF8u, 0xFF0u}) {
        for (const uint32_t fmt : {0u, 2u, 4u}) {
            // Size 3 with format 0 and no palette reads both halves at once, so it wraps at 0x800
            // even though it has no palette.
            for (const uint32_t siz : {1u, 2u, 3u}) {
                for (const uint32_t tlut : {0u, 0x8000u}) {
                    cases.push_back({{20, 6, fmt, siz, address, 48, tlut, 3}, randomTMEM(random)});
                }
            }
        }
    }
    decodeAndCompare(cases);
}

// The last, partial thread groups write nothing outside the decoded size.
TEST_F(TextureDecodeGpuTest, InvocationsOutsideTheSizeWriteNothing) {
    std::mt19937 random(3);
    std::vector<Case> cases;
    // The texture covers all 16 x 16 invocations, which makes stray writes visible: 117 texels are
    // decoded and the other 139 must keep the prefill.
    cases.push_back({{13, 9, 0, 2, 0, 32, 0, 0}, randomTMEM(random), 16, 16});
    // One group runs 64 invocations for 5 texels. Palette 15 also reaches the last entries,
    // indices 240 to 255.
    cases.push_back({{5, 1, 2, 0, 64, 8, 0xC000, 15}, randomTMEM(random), 8, 8});
    decodeAndCompare(cases);
}

} // namespace
} // namespace Lumarc
