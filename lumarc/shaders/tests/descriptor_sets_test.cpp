// The descriptor-set classes' layouts, and the raster programs' resources as spirv-cross reflects
// them against those layouts and the record offsets the framebuffer renderer writes.
#include "lumarc/shaders/descriptor_sets.hpp"
#include "spirv_tools.hpp"

#include <gtest/gtest.h>
#include <lumarc_raster_spirv/raster_spec_flat_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_flat_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_flat_vert.hpp>
#include <lumarc_raster_spirv/raster_spec_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_vert.hpp>
#include <lumarc_raster_spirv/raster_uber_frag.hpp>
#include <lumarc_raster_spirv/raster_uber_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_uber_vert.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace Lumarc {
namespace {

using Type = quarn::RenderDescriptorRangeType;

// The defaulted equality lets EXPECT_EQ compare a whole range, or a vector of them, in one step.
struct Range {
    uint32_t binding;
    Type type;
    uint32_t count;
    bool operator==(const Range&) const = default;
};

// Copies the ranges out in declaration order, so a position in the result is a range index and not
// a binding number; the two differ wherever bindings start at 1 or skip a number. Immutable
// samplers and the boundless flag are left out, and tests that need them go to description()
// directly.
std::vector<Range> rangesOf(const RenderDescriptorSetBase& set) {
    std::vector<Range> ranges;
    const quarn::RenderDescriptorSetDesc& desc = set.description();
    for (uint32_t index = 0; index < desc.descriptorRangesCount; ++index) {
        const quarn::RenderDescriptorRange& range = desc.descriptorRanges[index];
        ranges.push_back({range.binding, range.type, range.count});
    }
    return ranges;
}

// Built without a device, the set is a layout with no descriptor set behind it, which is enough
// here. The members are zero-based descriptor indices while the bindings start at 1, so srcPos is
// index 0 at binding 1 and dstCol is index 20 at binding 21.
TEST(DescriptorSets, RspProcessIndicesFollowItsBindings) {
    const RSPProcessDescriptorSet set;
    EXPECT_EQ(set.set, nullptr);
    // The loop compares each entry with its position, so a member added to the class has to be
    // added at the same place here, with the counts of 21 and the type boundaries at 12 and 18
    // moved to match.
    const uint32_t indices[] = {set.srcPos,
                                set.srcVel,
                                set.srcTc,
                                set.srcTcVel,
                                set.srcCol,
                                set.srcNorm,
                                set.srcViewProjIndices,
                                set.srcWorldIndices,
                                set.srcFogIndices,
                                set.srcLightIndices,
                                set.srcLightCounts,
                                set.srcLookAtIndices,
                                set.rspViewportVector,
                                set.rspFogVector,
                                set.rspLightVector,
                                set.rspLookAtVector,
                                set.viewProjTransforms,
                                set.worldTransforms,
                                set.dstPos,
                                set.dstTc,
                                set.dstCol};
    const std::vector<Range> ranges = rangesOf(set);
    ASSERT_EQ(ranges.size(), 21u);
    for (uint32_t index = 0; index < 21; ++index) {
        EXPECT_EQ(indices[index], index);
        const Type expected = index < 12   ? Type::FORMATTED_BUFFER
                              : index < 18 ? Type::STRUCTURED_BUFFER
                                           : Type::READ_WRITE_STRUCTURED_BUFFER;
        EXPECT_EQ(ranges[index], (Range{index + 1, expected, 1})) << "binding " << index + 1;
    }
}

// Leaving out ray tracing drops the range at binding 26 without renumbering the bindings after it.
// Descriptor indices are dense, though, so those after the BVH slide down by one:
// byteAddressBuffers[0] is index 26 with ray tracing and 25 without, at binding 27 in both cases.
TEST(DescriptorSets, CommonSetWithAndWithoutRayTracing) {
    const ShaderLibrary library(false, false);
    for (bool raytracing : {true, false}) {
        const FramebufferRendererDescriptorCommonSet set(&library, raytracing);
        const std::vector<Range> ranges = rangesOf(set);
        ASSERT_EQ(ranges.size(), raytracing ? 67u : 66u);
        EXPECT_EQ(set.FrParams, 0u);
        EXPECT_EQ(set.DynamicRenderParams, 5u);
        EXPECT_EQ(set.gLinearSamplers[0], 6u);
        EXPECT_EQ(set.gNearestSamplers[8], 23u);
        EXPECT_EQ(set.RtParams, 24u);
        // Without ray tracing the member is 0, which is also the index of FrParams, so the index
        // alone cannot tell whether the set has a BVH.
        EXPECT_EQ(set.SceneBVH, raytracing ? 25u : 0u);
        EXPECT_EQ(set.byteAddressBuffers[0], raytracing ? 26u : 25u);
        EXPECT_EQ(set.sampledImage, raytracing ? 66u : 65u);
        EXPECT_EQ(ranges.back(), (Range{67, Type::TEXTURE, 1}));
        for (const Range& range : ranges) {
            // The conditions are tried from the top, so bindings 1 and 25 have to come before the
            // wider bounds: 25 would otherwise run on to the <= 35 arm and be expected as a byte
            // address buffer.
            const Type expected = range.binding == 1 || range.binding == 25 ? Type::CONSTANT_BUFFER
                                  : range.binding <= 6                      ? Type::STRUCTURED_BUFFER
                                  : range.binding <= 24                     ? Type::SAMPLER
                                  : range.binding == 26                     ? Type::ACCELERATION_STRUCTURE
                                  : range.binding <= 35                     ? Type::BYTE_ADDRESS_BUFFER
                                  : range.binding <= 40                     ? Type::STRUCTURED_BUFFER
                                  : range.binding <= 44 ? Type::READ_WRITE_FORMATTED_BUFFER
                                  : range.binding <= 66 ? Type::READ_WRITE_TEXTURE
                                                        : Type::TEXTURE;
            EXPECT_EQ(range.type, expected) << "binding " << range.binding;
        }
    }
}

TEST(DescriptorSets, TextureSetIsBoundlessAndImmutableSamplersAreTheLibrarys) {
    // A null device and a count of 0 give the layout alone. The range still declares its upper
    // bound of 8192, while boundlessRangeSize carries the size asked for.
    const FramebufferRendererDescriptorTextureSet textures(nullptr, 0);
    EXPECT_EQ(rangesOf(textures), (std::vector<Range>{{0, Type::TEXTURE, 8192}}));
    EXPECT_TRUE(textures.description().lastRangeIsBoundless);
    EXPECT_EQ(textures.description().boundlessRangeSize, 0u);
    EXPECT_EQ(textures.textures, 0u);

    // Two texture sets beside the raster layout's other resources must fit the device's stage limit.
    quarn::RenderDeviceCapabilities capabilities;
    const auto countFor = [&](uint32_t limit) {
        capabilities.boundlessRangeLimits[uint32_t(Type::TEXTURE)] = limit;
        return FramebufferRendererDescriptorTextureSet::textureCountFor(capabilities);
    };
    // A limit of 128 gives 32 textures a set, so the two sets take 64 and leave the rest to other
    // resources. A huge limit is capped at the 8192 the layout declares, and one as small as 16
    // still gives a texture rather than none.
    EXPECT_EQ(countFor(128), 32u);
    EXPECT_EQ(countFor(1u << 20), 8192u);
    EXPECT_EQ(countFor(16), 1u);

    // Stand-in sampler objects: the classes keep the pointers, nothing else.
    struct FakeSampler : quarn::RenderSampler {};
    // The samplers are put in place before the sets are built, because the sets take the raw
    // pointers from the library. The library keeps ownership.
    ShaderLibrary library(false, false);
    library.nearestSamplers.clampClamp = std::make_unique<FakeSampler>();
    library.linearSamplers.clampClamp = std::make_unique<FakeSampler>();
    library.linearSamplers.borderBorder = std::make_unique<FakeSampler>();
    const TextureInOutSamplerDescriptorSet inOut(&library);
    // The subscript is the range's position in the layout, so a range inserted ahead of the
    // sampler in the class shifts the 2 here, and likewise the 4 and the 1 below.
    EXPECT_EQ(inOut.description().descriptorRanges[2].immutableSampler[0],
              library.nearestSamplers.clampClamp.get());
    const PostProcessDescriptorSet postProcess(&library);
    EXPECT_EQ(postProcess.description().descriptorRanges[4].immutableSampler[0],
              library.linearSamplers.clampClamp.get());
    const VideoInterfaceDescriptorSet video(library.linearSamplers.borderBorder.get());
    EXPECT_EQ(video.gSampler, 1u);
    EXPECT_EQ(video.description().descriptorRanges[1].immutableSampler[0],
              library.linearSamplers.borderBorder.get());
}

// Points at SPIR-V arrays compiled in from the generated headers and owns nothing; size is in
// bytes.
struct Module {
    const char* name;
    const unsigned char* bytes;
    unsigned long size;
};

// Stringizing gives the name and token pasting the matching array and size, so the three cannot
// get out of step. The name also serves as the scratch file's name and, by containing "frag",
// marks the pixel programs.
#define LUMARC_RASTER_MODULE(symbol)                                                                         \
    Module {                                                                                                 \
#symbol, lumarc_raster_spirv::symbol##_spirv, lumarc_raster_spirv::symbol##_spirv_size               \
    }

// The order matters in one place: RasterRecordOffsets takes entry 1 as the uber pixel program.
const Module RasterModules[] = {
    LUMARC_RASTER_MODULE(raster_uber_vert),         LUMARC_RASTER_MODULE(raster_uber_frag),
    LUMARC_RASTER_MODULE(raster_uber_ms_frag),      LUMARC_RASTER_MODULE(raster_spec_vert),
    LUMARC_RASTER_MODULE(raster_spec_flat_vert),    LUMARC_RASTER_MODULE(raster_spec_frag),
    LUMARC_RASTER_MODULE(raster_spec_ms_frag),      LUMARC_RASTER_MODULE(raster_spec_flat_frag),
    LUMARC_RASTER_MODULE(raster_spec_flat_ms_frag),
};

// Writes the module to a scratch file, runs spirv-cross on it and parses the JSON it prints. A
// failed run is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; output that is not JSON then makes the parser throw, which ends the test as a failure.
nlohmann::json reflect(const Module& module) {
    const std::string path = test::scratchFolder() + "/" + module.name + ".spv";
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(module.bytes, 1, module.size, file);
    // Closing flushes the buffered bytes, so it has to come before the tool opens the file.
    fclose(file);
    const test::ToolResult result = test::runTool("spirv-cross " + path + " --reflect");
    EXPECT_TRUE(result.succeeded) << result.output;
    return nlohmann::json::parse(result.output);
}

// Every resource a raster program declares sits at a binding of the matching kind in the
// ubershader's four set layouts.
TEST(DescriptorSets, RasterProgramsMatchTheRasterLayouts) {
    const ShaderLibrary library(false, false);
    const FramebufferRendererDescriptorCommonSet common(&library, false);
    const FramebufferRendererDescriptorTextureSet textures(nullptr, 0);
    const FramebufferRendererDescriptorFramebufferSet framebuffer;
    // The subscript is the shader's set number; the one texture layout stands for both set 1 and
    // set 2.
    const RenderDescriptorSetBase* sets[] = {&common, &textures, &textures, &framebuffer};
    // The keys are section names in the reflection. Read-only and writable storage buffers share
    // the ssbos section, so either type is accepted there.
    const std::map<std::string, std::vector<Type>> kinds = {
        {"separate_images", {Type::TEXTURE}},
        {"separate_samplers", {Type::SAMPLER}},
        {"ssbos", {Type::STRUCTURED_BUFFER, Type::READ_WRITE_STRUCTURED_BUFFER}},
        {"ubos", {Type::CONSTANT_BUFFER}},
    };
    for (const Module& module : RasterModules) {
        const nlohmann::json reflection = reflect(module);
        // Counted so that a reflection listing no resources fails below instead of passing with
        // nothing checked.
        uint32_t resources = 0;
        for (const auto& [kind, types] : kinds) {
            // A program need not use every kind, and a const JSON object must not be indexed by a
            // key it lacks.
            if (!reflection.contains(kind)) {
                continue;
            }
            for (const nlohmann::json& resource : reflection[kind]) {
                ++resources;
                const uint32_t set = resource["set"];
                const uint32_t binding = resource["binding"];
                // This has to stop the test, since the number is the subscript into the four-entry
                // array next.
                ASSERT_LT(set, 4u) << module.name;
                // Stays false both when the layout lacks the binding and when its type is of
                // another kind, so one expectation covers both.
                bool found = false;
                for (const Range& range : rangesOf(*sets[set])) {
                    if (range.binding == binding) {
                        found = std::find(types.begin(), types.end(), range.type) != types.end();
                    }
                }
                EXPECT_TRUE(found) << module.name << ": " << resource["name"] << " at set " << set
                                   << " binding " << binding;
            }
        }
        EXPECT_GT(resources, 0u) << module.name;
        ASSERT_TRUE(reflection.contains("push_constants")) << module.name;
    }
}

// The two texture sets share one layout but not their images: the framebuffer renderer binds decoded
// textures into set 1 and TMEM images into set 2, which the pixel programs read as such.
TEST(DescriptorSets, RasterPixelProgramsReadTexturesFromSetOneAndTMEMFromSetTwo) {
    for (const Module& module : RasterModules) {
        if (std::string(module.name).find("frag") == std::string::npos) {
            continue;
        }
        const nlohmann::json reflection = reflect(module);
        std::map<uint32_t, std::string> imageTypes;
        for (const nlohmann::json& image : reflection["separate_images"]) {
            if (image["set"] == 1 || image["set"] == 2) {
                imageTypes[image["set"]] = image["type"];
            }
        }
        // Subscripting the map creates an empty string for a set that had no image, so an absent
        // texture shows up as a failed comparison.
        EXPECT_EQ(imageTypes[1], "texture2D") << module.name;
        EXPECT_EQ(imageTypes[2], "utexture1D") << module.name;
    }
}

// The record layouts the framebuffer renderer fills, as the programs lay them out.
TEST(DescriptorSets, RasterRecordOffsets) {
    const nlohmann::json reflection = reflect(RasterModules[1]);
    std::map<std::string, std::map<std::string, uint32_t>> offsets;
    // Types are keyed by an internal id, so a record is found by the name stored inside its type.
    // Members without an offset, such as those of structures not laid out in a buffer, are
    // skipped.
    for (const auto& [id, type] : reflection["types"].items()) {
        for (const nlohmann::json& member : type["members"]) {
            if (member.contains("offset")) {
                offsets[type["name"]][member["name"]] = member["offset"];
            }
        }
    }
    // Offsets are bytes from the start of the record. keyCenter at 80, keyScale at 92 and convertK
    // at 104 lie 12 bytes apart, so code filling the record must not round those fields up to 16.
    const struct {
        const char* record;
        const char* member;
        uint32_t offset;
    } expected[] = {
        {"RasterParams", "renderIndex", 0},      {"RasterParams", "screenScale", 16},
        {"RasterParams", "screenOffset", 24},    {"FrameParams", "ditherNoiseStrength", 8},
        {"RDPParams", "primDepth", 24},          {"RDPParams", "envColor", 32},
        {"RDPParams", "keyCenter", 80},          {"RDPParams", "keyScale", 92},
        {"RDPParams", "convertK", 104},          {"RDPTile", "cmt", 56},
        {"RDPTile", "nativeSampler", 60},        {"GPUTile", "texelMask", 24},
        {"GPUTile", "textureDimensions", 36},    {"GPUTile", "flags", 48},
        {"RenderIndices", "highlightColor", 16}, {"FramebufferParams", "horizontalMisalignment", 16},
    };
    for (const auto& entry : expected) {
        // Stops before the subscript below would create an unknown record and report its offset as
        // 0.
        ASSERT_TRUE(offsets.count(entry.record)) << entry.record;
        EXPECT_EQ(offsets[entry.record][entry.member], entry.offset) << entry.record << "." << entry.member;
    }
}

} // namespace
} // namespace Lumarc
