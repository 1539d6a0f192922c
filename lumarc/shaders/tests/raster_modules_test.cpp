// The six specialisable raster modules through the specializer: every result over a corpus of
// descriptions is valid SPIR-V, and reaches the blocks spirv-opt reaches with the same values.
#include "lumarc/shaders/raster_shader.hpp"
#include "lumarc/shaders/spirv_specializer.hpp"
#include "spirv_tools.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <lumarc_raster_spirv/raster_spec_flat_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_flat_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_flat_vert.hpp>
#include <lumarc_raster_spirv/raster_spec_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_ms_frag.hpp>
#include <lumarc_raster_spirv/raster_spec_vert.hpp>
#include <random>

namespace Lumarc {
namespace {

// A view of one embedded module; it owns nothing, as the bytes are arrays from the generated
// headers. The size is in bytes, and the name labels failures.
struct Module {
    const char* name;
    const unsigned char* bytes;
    unsigned long size;
};

const Module Modules[] = {
    {"vertex", lumarc_raster_spirv::raster_spec_vert_spirv, lumarc_raster_spirv::raster_spec_vert_spirv_size},
    {"vertex, flat colour", lumarc_raster_spirv::raster_spec_flat_vert_spirv,
     lumarc_raster_spirv::raster_spec_flat_vert_spirv_size},
    {"pixel", lumarc_raster_spirv::raster_spec_frag_spirv, lumarc_raster_spirv::raster_spec_frag_spirv_size},
    {"pixel, multisampled", lumarc_raster_spirv::raster_spec_ms_frag_spirv,
     lumarc_raster_spirv::raster_spec_ms_frag_spirv_size},
    {"pixel, flat colour", lumarc_raster_spirv::raster_spec_flat_frag_spirv,
     lumarc_raster_spirv::raster_spec_flat_frag_spirv_size},
    {"pixel, flat colour, multisampled", lumarc_raster_spirv::raster_spec_flat_ms_frag_spirv,
     lumarc_raster_spirv::raster_spec_flat_ms_frag_spirv_size},
};

// Render parameters in SpecId order: other mode low and high, combiner low and high, flags.
using Description = std::array<uint32_t, 5>;

// Twenty descriptions: six chosen by hand, then fourteen random ones that reach field combinations
// nobody would pick. The first is the GPU tests' first description with its words reordered, other
// mode before combiner.
std::vector<Description> descriptionCorpus() {
    std::vector<Description> corpus = {
        {0xC8112078u, 0x00182C00u, 0xFC272C04u, 0x1F0C93FFu, 0x488E000Eu}, // two-cycle, textured, fogged
        {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x0F0A4000u, 0x00200000u, 0xFC121824u, 0xFF33FFFFu, 0x0002000Bu}, // copy mode
        {0x00000C30u, 0x00300000u, 0xFCFFFFFFu, 0xFFFE793Cu, 0x00000009u}, // fill mode, decal depth
        {0x00552D58u, 0x00102C00u, 0xFC127E24u, 0xFFFFF9FCu, 0xC0060008u}, // 8 samples, decal
    };
    // The seed is fixed and the generator's sequence is set by the standard, so each call returns
    // the same corpus and a failing index can be reproduced.
    std::mt19937 random(20261219);
    const auto next = [&] { return uint32_t(random()); };
    for (int index = 0; index < 14; ++index) {
        // Values in braces are evaluated left to right, so the five draws land in the same words
        // with any compiler.
        corpus.push_back({next(), next(), next(), next(), next()});
    }
    return corpus;
}

// A word's position is its SpecId, 0 to 4. The hardware-sampler constant is not among them;
// callers append it when they want it folded.
std::vector<SpecConstant> constantsOf(const Description& description) {
    std::vector<SpecConstant> constants;
    for (uint32_t specId = 0; specId < description.size(); ++specId) {
        constants.push_back({specId, {description[specId]}});
    }
    return constants;
}

// Copied rather than cast, because a byte array need not be aligned for 32-bit reads.
std::vector<uint32_t> wordsOf(const Module& module) {
    std::vector<uint32_t> words(module.size / 4);
    memcpy(words.data(), module.bytes, words.size() * 4);
    return words;
}

// The hardware-sampler constant is left to the pipeline, as the renderer does, or folded as well to
// either value.
TEST(RasterModules, EverySpecialisationIsValid) {
    // Six modules, twenty descriptions and three sampler choices make 360 results. Each module is
    // parsed once and specialised sixty times, so specialize must not use up or alter the parsed
    // form.
    for (const Module& module : Modules) {
        const std::vector<uint32_t> words = wordsOf(module);
        SpirvSpecializer specializer;
        ASSERT_TRUE(specializer.parse(words.data(), words.size() * 4)) << module.name;
        for (const Description& description : descriptionCorpus()) {
            // ~0u is not a value for the constant but marks the case where it is left out of the
            // list.
            for (const uint32_t replacementSamplers : {~0u, 0u, 1u}) {
                std::vector<SpecConstant> constants = constantsOf(description);
                if (replacementSamplers != ~0u) {
                    constants.push_back({RasterReplacementSamplersSpecId, {replacementSamplers}});
                }
                std::vector<uint8_t> output;
                ASSERT_TRUE(
                    specializer.specialize(constants.data(), uint32_t(constants.size()), output, true))
                    << module.name;
                // Folding must shrink the module strictly, even with the sampler constant still
                // open: output as large as the input would mean that no dead code went.
                EXPECT_LT(output.size(), module.size) << module.name;
                const test::ToolResult validation = test::validate(output, "vulkan1.2");
                EXPECT_TRUE(validation.succeeded) << module.name << ", hardware samplers "
                                                  << replacementSamplers << ": " << validation.output;
            }
        }
    }
}

// Compares by block label ids, not whole modules. This relies on both tools keeping the original
// ids of the blocks that survive, so a block kept by one side alone shows up as an extra id.
TEST(RasterModules, ReachTheBlocksThePeerReaches) {
    for (const Module& module : Modules) {
        const std::vector<uint32_t> words = wordsOf(module);
        SpirvSpecializer specializer;
        ASSERT_TRUE(specializer.parse(words.data(), words.size() * 4));
        const std::vector<Description> corpus = descriptionCorpus();
        // The first eight entries are the six chosen descriptions and two random ones; the peer
        // runs once for each, 48 times over the six modules.
        for (size_t index = 0; index < 8; ++index) {
            // The peer freezes every constant, so both are given the device's hardware-sampler choice
            // as well, which the pipeline sets otherwise: each value on half the descriptions.
            const uint32_t replacementSamplers = uint32_t(index % 2);
            std::vector<SpecConstant> constants = constantsOf(corpus[index]);
            constants.push_back({RasterReplacementSamplersSpecId, {replacementSamplers}});
            std::vector<uint8_t> output;
            ASSERT_TRUE(specializer.specialize(constants.data(), uint32_t(constants.size()), output, true));
            // The peer takes id and value pairs. They must match the constants given to the
            // specializer, or the two would fold different branches and the comparison would mean
            // nothing.
            std::vector<std::pair<uint32_t, uint32_t>> values;
            for (uint32_t specId = 0; specId < 5; ++specId) {
                values.emplace_back(specId, corpus[index][specId]);
            }
            values.emplace_back(RasterReplacementSamplersSpecId, replacementSamplers);
            const std::vector<uint32_t> peer = test::peerSpecialize(words, values);
            // This is the helper for output bytes in the test namespace, not the wordsOf above,
            // which takes a Module.
            const std::vector<uint32_t> ours = test::wordsOf(output);
            // The peer may order the surviving blocks differently.
            std::vector<uint32_t> ourLabels = test::labelIds(ours);
            std::vector<uint32_t> peerLabels = test::labelIds(peer);
            std::sort(ourLabels.begin(), ourLabels.end());
            std::sort(peerLabels.begin(), peerLabels.end());
            EXPECT_EQ(ourLabels, peerLabels) << module.name << ", description " << index;
            // Equal labels are not enough: a block could survive on both sides yet end in a
            // conditional branch on one and a plain branch on the other. The terminator counts
            // tell these apart.
            EXPECT_EQ(test::terminatorCounts(ours), test::terminatorCounts(peer))
                << module.name << ", description " << index;
        }
    }
}

} // namespace
} // namespace Lumarc
