// Full synchronisation on lists walked by the interpreter, with frame services that record what the
// state asks of them: the render-flag word of each draw call, the blender's approximations, the
// warnings of developer mode, the per-frame extended settings, render to RAM's order of pairs and
// textures, the early present, and the rule that each workload is committed once and the next one
// is begun in the slot after it.
#include "support/draw_scene.hpp"
#include "support/recording_frame_services.hpp"
#include "support/textured_scene.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace Lumarc {
namespace {

using namespace testing;

constexpr uint32_t shade_smooth = 0x200000;
// The cycle type is a two-bit field at bits 20 and 21 of the high other-mode word, with 0 meaning
// one cycle, so these values and texture_lod can be ORed into "high", while force_blend belongs in
// "low".
constexpr uint32_t cycle_two = 1u << 20, cycle_copy = 2u << 20, cycle_fill = 3u << 20;
constexpr uint32_t texture_lod = 1u << 16;
constexpr uint32_t force_blend = 0x4000;

// A recorder, the settings, and a state linked to them.
struct Road {
    // connect() hands out the addresses of these members, so a Road has to stay where it is, and
    // alive, for as long as the connected state is used.
    RecordingFrameServices services;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    bool highPrecision = false;

    // Render to RAM is switched off here so that the log stays free of its "begin" and "render"
    // entries; a test about it turns it on again before connecting.
    Road() { emulator.renderToRAM = false; }
    void connect(State& state) {
        // The three configurations go in by address, so later changes to them can still reach the
        // state, but highPrecision is passed by value and must be set before this call. The last
        // number is the largest texture size of the device.
        state.setup({&services, &user, &emulator, &enhancement, highPrecision, 8192});
        // The recorder also stands in as the upload queue, which puts uploads in the same log as
        // renders and commits and lets a test compare their order.
        state.textureUploadQueue = &services;
    }
    // The entries of the log that start with one of the prefixes.
    std::vector<std::string> logOf(std::initializer_list<std::string> prefixes) const {
        // Entries keep the order of the log, which is what the ordering tests rely on. An entry
        // that matches two prefixes is still taken once, because the inner loop stops at the first
        // match.
        std::vector<std::string> lines;
        for (const std::string& line : services.log) {
            for (const std::string& prefix : prefixes) {
                // Searching backwards from position 0 can match nowhere but at the start of the
                // line, so this is a plain prefix test.
                if (line.rfind(prefix, 0) == 0) {
                    lines.push_back(line);
                    break;
                }
            }
        }
        return lines;
    }
    // at() throws when too few workloads were committed, so a missing commit fails the test
    // instead of reading past the end.
    const Workload& committed(size_t index = 0) const { return services.committedWorkloads.at(index); }
};

// Flattens pairs, projections and draw calls into one list in frame order. The loops go by the
// workload's counts and not by the containers' sizes, so entries beyond a count are not taken for
// part of the frame. The calls are copies and stay as they were if the workload changes later.
std::vector<DrawCall> drawCallsOf(const Workload& workload) {
    std::vector<DrawCall> calls;
    for (uint32_t f = 0; f < workload.fbPairCount; f++) {
        const FramebufferPair& pair = workload.fbPairs[f];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            const Projection& projection = pair.projections[p];
            calls.insert(calls.end(), projection.drawCalls.begin(),
                         projection.drawCalls.begin() + projection.drawCallCount);
        }
    }
    return calls;
}

// Loads three vertices and draws them as one triangle. It returns the scene so that further
// commands can be chained; the caller still has to run the list.
DrawScene& triangle(DrawScene& scene) {
    return scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2);
}

// Each case must end in exactly one draw call, whose flag word is shaderDescription[4]. The same
// word has to arrive in the frame's renderParams, so the description and the parameters cannot
// drift apart.
TEST(FullSync, RenderFlagsOfDrawCalls) {
    struct Case {
        const char* name;
        // Sets the scene up before its one primitive, which it draws; a case without its own primitive
        // draws a triangle after it.
        std::function<void(DrawScene&, Road&)> prepare;
        // Picks the bits a case is about; the others go unchecked. A bit set in value but missing
        // from mask would make the case fail whatever the state does.
        uint32_t mask;
        uint32_t value;
        bool drawsOwnPrimitive = false; // after the list, on a connected state
    };
    // The bits that tell the plain cases apart: a plain triangle sets 27 alone, a culled smooth
    // one adds 2 and 3, and a fill rectangle sets 0, 3 and 27. Bit 1 is added to the mask by the
    // fill case.
    const uint32_t geometry = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 27;
    // 0x07FFFF80 covers bits 7 to 26, and bits 17 and 18 are then taken out. The wrapping case
    // puts those two back because it expects bit 17 to be set; the other tile cases leave them
    // unchecked.
    const uint32_t tileBits = 0x07FFFF80u & ~(3u << 17);
    // Builds a prepare function for a 64 by 64 rectangle. The step is captured by value because
    // the inner lambda is called after this one has returned. Steps have ten fraction bits: 0x400
    // is one texel per pixel and 0x200 is half a texel, so the latter magnifies its texture.
    const auto rectangle = [](uint16_t step) {
        return [step](DrawScene& scene, Road&) {
            // Commands already in the list must be walked before the direct calls on the RDP, or
            // they would come after the rectangle they should precede.
            scene.run();
            scene.rdp().setOtherMode(0, 0);
            scene.rdp().texRect(0, 0, 64, 64, 0, 0, 0, step, step, false);
        };
    };
    const Case cases[] = {
        {"plain triangle: upscaled only", {}, geometry, 1u << 27},
        {"culled smooth triangle", [](DrawScene& s, Road&) { s.mode(cull_back | shade_smooth); }, geometry,
         1u << 2 | 1u << 3 | 1u << 27},
        {"three-point filtering off", [](DrawScene&, Road& r) { r.user.threePointFiltering = false; },
         1u << 4, 1u << 4},
        {"forced true bilinear with a bilinear filter",
         [](DrawScene& s, Road&) {
             // Forcing true bilinear needs a filter to act on: with 0x2000 in the high word bit 4
             // is set, while the next case leaves the word alone and expects the bit clear.
             s("G_RDPSETOTHERMODE", {{"high", 0x2000}, {"low", 0}});
             s.rdp().forceTrueBilerp(1);
         },
         1u << 4, 1u << 4},
        {"forced true bilinear with a point filter", [](DrawScene& s, Road&) { s.rdp().forceTrueBilerp(1); },
         1u << 4, 0},
        {"high-precision targets with 4x samples",
         [](DrawScene&, Road& r) {
             // This has effect because a case without its own primitive is prepared before
             // connect(), which copies the value. The expected word has bit 29 for precision and
             // the value 2 in bits 30 and 31 for four samples.
             r.highPrecision = true;
             r.user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
         },
         0xE0000000u, 1u << 29 | 2u << 30},
        {"scaled texture LOD",
         [](DrawScene& s, Road& r) {
             // The enhancement is paired with texture LOD in the other-mode word, and the case
             // expects bit 28 with both in place.
             r.enhancement.texturesScaleLOD = true;
             s("G_RDPSETOTHERMODE", {{"high", texture_lod}, {"low", 0}});
         },
         1u << 28, 1u << 28},
        {"fill rectangle",
         [](DrawScene& s, Road&) {
             s.run();
             s.rdp().setOtherMode(cycle_fill, 0);
             s.rdp().fillRect(0, 0, 64, 64);
         },
         geometry | 1u << 1, 1u << 0 | 1u << 1 | 1u << 3 | 1u << 27, true},
        {"rectangle with unit steps is not upscaled", rectangle(0x400), 1u << 27, 0, true},
        {"rectangle with half steps is upscaled", rectangle(0x200), 1u << 27, 1u << 27, true},
        {"rectangle with unit steps, upscale all",
         [&](DrawScene& s, Road& r) {
             // Changed after connect(), since this case draws its own primitive. The state still
             // sees it because it was given the address of the user configuration. The rectangle
             // is the same as in the unit-step case that expects bit 27 clear, so the setting
             // alone makes the difference.
             r.user.upscale2D = UserConfiguration::Upscale2D::All;
             rectangle(0x400)(s, r);
         },
         1u << 27, 1u << 27, true},
        {"rectangle with unit steps, forced upscale",
         [&](DrawScene& s, Road& r) {
             // Must come before the rectangle, which is drawn at once by the direct call. The user
             // setting keeps its default, so bit 27 comes from the forced flag.
             s.rdp().forceUpscale2D(1);
             rectangle(0x400)(s, r);
         },
         1u << 27, 1u << 27, true},
        {"one wrapping tile of its mask's size",
         [](DrawScene& s, Road&) {
             // Tile sizes have two fraction bits, so 31 * 4 is texel 31 and the tile is 32 texels
             // wide and high. A mask of 5 also repeats after 2^5 = 32 texels, so size and mask
             // agree and the tile can wrap without clamping.
             s("G_SETCOMBINE", {{"mux0", 1u << 20 | 1u << 5}, {"mux1", 0}})(
                 "G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0xFFFF}, {"scaleT", 0xFFFF}})(
                 "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 5}})(
                 "G_SETTILESIZE", {{"tile", 0}, {"lrs", 31 * 4}, {"lrt", 31 * 4}});
         },
         tileBits | 3u << 17, 1u << 17 | 1u << 19 | 1u << 23},
        {"one tile without masks clamps",
         [](DrawScene& s, Road&) {
             // Here the size is 16 by 16 texels and the masks are 0, which leaves nothing to
             // repeat. Against the wrapping case the four two-bit fields from bit 9 up become 2,
             // and the groups at bits 19 and 23 go from 1 to 9.
             s("G_SETCOMBINE", {{"mux0", 1u << 20 | 1u << 5}, {"mux1", 0}})(
                 "G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0xFFFF}, {"scaleT", 0xFFFF}})(
                 "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}})(
                 "G_SETTILESIZE", {{"tile", 0}, {"lrs", 15 * 4}, {"lrt", 15 * 4}});
         },
         tileBits, 2u << 9 | 2u << 11 | 2u << 13 | 2u << 15 | 9u << 19 | 9u << 23},
        {"two levels of different formats are dynamic",
         [](DrawScene& s, Road&) {
             // Level 1 makes the draw call use tiles 0 and 1, which differ in format and texel
             // size. One set of per-tile bits cannot describe both, so bit 7 is set and the rest
             // of tileBits must stay clear.
             s("G_RDPSETOTHERMODE", {{"high", texture_lod | cycle_two}, {"low", 0}})(
                 "G_TEXTURE", {{"level", 1}, {"tile", 0}, {"on", 1}, {"scaleS", 0xFFFF}, {"scaleT", 0xFFFF}})(
                 "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 5}})(
                 "G_SETTILE", {{"fmt", 3}, {"siz", 1}, {"line", 4}, {"tile", 1}, {"masks", 5}, {"maskt", 5}});
         },
         tileBits, 1u << 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawScene scene;
        Road road;
        // The order differs by kind of case: one that queues commands or changes settings runs
        // before connect(), while one that draws directly needs the services to be linked already.
        if (c.prepare && !c.drawsOwnPrimitive) {
            c.prepare(scene, road);
        }
        road.connect(scene.state());
        if (c.drawsOwnPrimitive) {
            c.prepare(scene, road);
        } else {
            triangle(scene).run();
        }
        scene.state().fullSync();
        ASSERT_EQ(road.services.committedWorkloads.size(), 1u);
        const std::vector<DrawCall> calls = drawCallsOf(road.committed());
        ASSERT_EQ(calls.size(), 1u);
        // Compares just the masked bits, and prints the whole word in hexadecimal on failure so
        // that the other flags can be read as well.
        EXPECT_EQ(calls[0].shaderDescription[4] & c.mask, c.value)
            << std::hex << calls[0].shaderDescription[4];
        ASSERT_EQ(road.committed().drawData.renderParams.size(), 1u);
        EXPECT_EQ(road.committed().drawData.renderParams[0].flags, calls[0].shaderDescription[4]);
    }
}

// Checks the analysis of the blender word on its own first, then that its result travels through a
// real frame into the flag word.
TEST(FullSync, BlenderApproximations) {
    // Per computed cycle: passthrough, numerator can overflow, uses framebuffer colour.
    using Flags = std::array<bool, 3>;
    constexpr Flags none{false, false, false};
    struct Case {
        const char* name;
        uint32_t otherModeL;
        uint32_t cycleType;
        // How many cycles the cycle type runs, against how many the blender does arithmetic for.
        // Without force blend the last cycle is not computed: one cycle gives 1 and 0, two cycles
        // give 2 and 1. Copy and fill give 0 for both.
        uint32_t used, computed;
        Flags cycle0, cycle1;
        bool simple;
        uint32_t approximation;
    };
    // Cycle 0's inputs P, A, M, B at bits 30, 26, 22, 18; cycle 1's at 28, 24, 20, 16.
    const auto c0 = [](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        // Each input is two bits wide, so c0(0, 0, 1, 1) is 1u << 22 | 1u << 18. Values above 3
        // would spill into a neighbouring field.
        return p << 30 | a << 26 | m << 22 | b << 18;
    };
    const auto c1 = [](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        // Each field lies two bits below its counterpart in cycle 0, so the two words interleave
        // and can be ORed: c1(0, 0, 1, 0) is 1u << 20.
        return p << 28 | a << 24 | m << 20 | b << 16;
    };
    // In these rows simple is lost in two ways: a numerator that can overflow, or framebuffer
    // colour used in both cycles while cycle 0 does not pass through. An approximation is chosen
    // in two rows, both with P = 0 and M = 1 in the two cycles: 1 when cycle 0's A is 0, and 2
    // when it is 2.
    const Case cases[] = {
        {"one cycle without force blend computes nothing", c0(0, 0, 1, 1), 0, 1, 0, none, none, true, 0},
        {"copy mode", c0(0, 0, 1, 1) | force_blend, cycle_copy, 0, 0, none, none, true, 0},
        {"fill mode", c0(0, 0, 1, 1) | force_blend, cycle_fill, 0, 0, none, none, true, 0},
        {"one cycle: memory colour times memory alpha",
         c0(0, 0, 1, 1) | force_blend,
         0,
         1,
         1,
         {false, true, true},
         none,
         false,
         0},
        {"one cycle: memory colour over pixel",
         c0(1, 0, 0, 0) | force_blend,
         0,
         1,
         1,
         {false, false, true},
         none,
         true,
         0},
        {"one cycle: pass-through",
         c0(0, 3, 1, 1) | force_blend,
         0,
         1,
         1,
         {true, false, true},
         none,
         true,
         0},
        // Cycle 1's zero inputs would pass through; it computes nothing, so its flags stay clear.
        {"two cycles without force blend use cycle 0",
         c0(0, 0, 1, 1),
         cycle_two,
         2,
         1,
         {false, true, true},
         none,
         false,
         0},
        {"two cycles, memory in both M, plain inputs",
         c0(0, 0, 1, 0) | c1(0, 0, 1, 0) | force_blend,
         cycle_two,
         2,
         2,
         {false, false, true},
         {false, false, true},
         false,
         1},
        {"two cycles, shade alpha in cycle 0",
         c0(0, 2, 1, 0) | c1(0, 0, 1, 0) | force_blend,
         cycle_two,
         2,
         2,
         {false, false, true},
         {false, false, true},
         false,
         2},
        {"two cycles, memory P over pixel in cycle 0",
         c0(1, 2, 0, 0) | c1(0, 0, 1, 0) | force_blend,
         cycle_two,
         2,
         2,
         {false, false, true},
         {false, false, true},
         false,
         0},
        {"two cycles, memory colour of cycle 0 over memory alpha",
         c0(1, 0, 1, 1) | c1(0, 0, 1, 0) | force_blend,
         cycle_two,
         2,
         2,
         {false, true, true},
         {false, false, true},
         false,
         0},
        {"two cycles, memory in cycle 0 passed through",
         c0(1, 2, 1, 0) | c1(0, 0, 1, 0) | force_blend,
         cycle_two,
         2,
         2,
         {true, false, true},
         {false, false, true},
         true,
         0},
        {"two cycles, cycle 1 reads nothing of memory", c0(2, 0, 0, 0) | c1(0, 0, 2, 0) | force_blend,
         cycle_two, 2, 2, none, none, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlenderAnalysis analysis = analyzeBlender(c.otherModeL, c.cycleType);
        EXPECT_EQ(analysis.cyclesUsed, c.used);
        EXPECT_EQ(analysis.cyclesComputed, c.computed);
        // Both cycles are compared even when fewer are computed, because an uncomputed cycle has
        // to keep its three flags clear.
        for (int k = 0; k < 2; k++) {
            const BlenderAnalysis::Cycle& cycle = analysis.cycles[k];
            const Flags flags{cycle.passthrough, cycle.numeratorCanOverflow, cycle.usesFramebufferColor};
            EXPECT_EQ(flags, k == 0 ? c.cycle0 : c.cycle1) << "cycle " << k;
        }
        EXPECT_EQ(analysis.simple, c.simple);
        EXPECT_EQ(analysis.approximation, c.approximation);
    }

    // The approximation reaches bits 5-6 of the flag word.
    DrawScene scene;
    Road road;
    // The inputs of the "shade alpha in cycle 0" row, whose approximation is 2, so bit 6 of the
    // flag word must be set and bit 5 clear.
    scene("G_RDPSETOTHERMODE", {{"high", cycle_two}, {"low", c0(0, 2, 1, 0) | c1(0, 0, 1, 0) | force_blend}});
    road.connect(scene.state());
    triangle(scene).run();
    scene.state().fullSync();
    EXPECT_EQ((drawCallsOf(road.committed())[0].shaderDescription[4] >> 5) & 3, 2u);
}

// Follows one preset chain: the draw-call preset names a material preset, which in turn names a
// light preset. Of four preset lights two are enabled, and the frame must hold just those.
TEST(FullSync, PresetsGiveDrawCallsTheirMaterialsAndLights) {
    DrawScene scene;
    Road road;
    State& state = scene.state();
    // The position of 1 and radius of 10 are easy to follow: the scene light keeps them, and the
    // light attached to the draw call has them doubled by the material's light scale.
    PresetLight lamp;
    lamp.enabled = true;
    lamp.description.position[0] = 1.0f;
    lamp.description.attenuationRadius = 10.0f;
    PresetLight off = lamp;
    off.enabled = false;
    // Placed on matched calls although the preset is off; scene lights come from enabled presets.
    PresetLights lamps;
    lamps.lights = {{"lamp", lamp}, {"off", off}};
    PresetLights scenery;
    scenery.enabled = true;
    scenery.lights = {{"sun", lamp}, {"unlit", off}};
    state.lightPresets = {{"lamps", lamps}, {"scenery", scenery}};
    PresetMaterial glossy;
    glossy.description.roughnessFactor = 0.25f;
    glossy.description.uvDetailScale = 7.0f; // not enabled
    // One attribute bit is enabled for two values that are set, so the roughness of 0.25 reaches
    // the draw call while the detail scale of 7 is ignored and stays at 1.
    glossy.description.enabledAttributes = 0x10;
    glossy.lightPresetName = "lamps";
    glossy.lightScale = 2.0f;
    glossy.interpolationEnabled = false;
    state.materialPresets["glossy"] = glossy;
    PresetDrawCall everything; // no tests: every call
    everything.materialPresetName = "glossy";
    state.presetLibrary.drawCalls["everything"] = everything;
    // The mix is a setting of the state and not of the preset, yet it has to end up in the
    // material of the call. The scene without presets below leaves it off and expects 0.
    state.rspLightDiffuseMixEnabled = true;
    state.rspLightDiffuseMix = 0.5f;
    road.connect(state);
    triangle(scene).run();
    state.fullSync();

    const Workload& frame = road.committed();
    const std::vector<DrawCall> calls = drawCallsOf(frame);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].material.roughnessFactor, 0.25f);
    EXPECT_EQ(calls[0].material.uvDetailScale, 1.0f);
    EXPECT_EQ(calls[0].material.rspLightDiffuseMix, 0.5f);
    EXPECT_EQ(calls[0].interpolationEnabled, 0);
    ASSERT_EQ(frame.materials.size(), 1u);
    // A byte comparison covers the fields not checked one by one: the material in the frame's list
    // must be an exact copy of the draw call's.
    EXPECT_EQ(std::memcmp(&frame.materials[0], &calls[0].material, sizeof(MaterialProperties)), 0);
    // The order matters as well as the number: scene lights come first and the lights of draw
    // calls follow. "off" and "unlit" are missing because they are disabled.
    ASSERT_EQ(frame.lights.size(), 2u) << "the scene's sun, then the call's lamp";
    EXPECT_EQ(frame.lights[0].position[0], 1.0f);
    EXPECT_EQ(frame.lights[0].attenuationRadius, 10.0f);
    EXPECT_EQ(frame.lights[1].position[0], 2.0f) << "scaled, at the identity's translation";
    EXPECT_EQ(frame.lights[1].attenuationRadius, 20.0f);
    EXPECT_EQ(state.presetLibrary.evaluatedCount(), 1u);

    // Without presets every call keeps its default material and its interpolation.
    DrawScene plain;
    Road plainRoad;
    plainRoad.connect(plain.state());
    triangle(plain).run();
    plain.state().fullSync();
    // Copied and not bound by reference, because the vector it comes from is a temporary that is
    // gone after this statement.
    const DrawCall call = drawCallsOf(plainRoad.committed())[0];
    EXPECT_EQ(call.interpolationEnabled, 1);
    EXPECT_EQ(call.material.rspLightDiffuseMix, 0.0f);
    EXPECT_EQ(std::memcmp(&call.material, &plainRoad.committed().materials.at(0), sizeof(MaterialProperties)),
              0);
    EXPECT_TRUE(plainRoad.committed().lights.empty());
}

TEST(FullSync, WarningsOnlyInDeveloperMode) {
    // The same three faulty draws run in both modes, so the empty list of the first pass shows
    // that the setting silences them, not that nothing was wrong.
    for (const bool developer : {false, true}) {
        SCOPED_TRACE(developer);
        TexturedScene textured;
        Road road;
        road.user.developerMode = developer;
        // Clamped backwards in S; no mask and 128 rows: more than TMEM holds; a blender without a fast
        // path (memory colour times memory alpha in one forced cycle).
        textured.scene("G_SETTILE",
                       {{"siz", 2}, {"line", 8}, {"tile", 0}, {"cms", 2}, {"masks", 5}, {"maskt", 5}})(
            "G_SETTILESIZE", {{"tile", 0}, {"uls", 8 * 4}, {"lrs", 4 * 4}, {"lrt", 31 * 4}});
        // The first draw has its lower S edge at texel 4 and its upper one at texel 8, a clamp
        // range that runs backwards. It yields the warning for tile 0.
        textured.draw(0);
        textured.scene("G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}})(
            "G_SETTILESIZE", {{"tile", 0}, {"lrs", 31 * 4}, {"lrt", 127 * 4}});
        // Lines of eight 64-bit words take 64 bytes, so 128 rows reach over 8192 bytes, twice the
        // 4096 of TMEM. This yields the warning for tile 1.
        textured.draw(1);
        // Puts the tile back to 32 rows of 64 bytes, which fit in TMEM, so that the third draw
        // warns about its blender alone.
        textured.scene("G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 5}})(
            "G_SETTILESIZE", {{"tile", 0}, {"lrs", 31 * 4}, {"lrt", 31 * 4}})(
            "G_RDPSETOTHERMODE", {{"high", 0}, {"low", 1u << 22 | 1u << 18 | force_blend}});
        road.connect(textured.scene.state());
        textured.draw(0).walk();
        textured.scene.state().fullSync();
        const std::vector<Warning>& warnings = road.committed().warnings;
        if (!developer) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        // Tile warnings are expected before the blender's, in draw order, so the positions below
        // are part of what is checked.
        ASSERT_EQ(warnings.size(), 3u);
        EXPECT_EQ(warnings[0].kind, 1u);
        EXPECT_EQ(warnings[0].indices[0], 0u);
        EXPECT_NE(warnings[0].message.find("Texture tile #0: The tile uses horizontal clamp"),
                  std::string::npos);
        EXPECT_EQ(warnings[1].kind, 1u);
        EXPECT_NE(warnings[1].message.find("Texture tile #1: The tile can sample more bytes than what TMEM"),
                  std::string::npos);
        EXPECT_EQ(warnings[2].kind, 2u);
        EXPECT_EQ(warnings[2].message,
                  "Unable to provide a fast rendering path for blender with non-standard "
                  "behavior. The render mode might not be intentional.");
        // The blender warning points at a draw call and needs three indices; the last one, 2, is
        // the third draw. The tile warnings are checked by the single index of their tile.
        EXPECT_EQ((std::vector<uint32_t>{warnings[2].indices, warnings[2].indices + 3}),
                  (std::vector<uint32_t>{0, 0, 2}));
    }
}

// A tile sampling past TMEM's end with a sample size beyond 4096 takes the range its coordinates
// reach instead, held to the device's largest texture.
TEST(FullSync, OversizedSamplesShrinkToTheSampledRange) {
    struct Case {
        const char* name;
        uint32_t maxTextureSize;
        uint16_t sampleHeight;
    };
    const Case cases[] = {{"6000 rows reached", 8192, 6000}, {"held to the device", 4096, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TexturedScene textured;
        Road road;
        // A wrapping mask of 32768 rows.
        textured.scene("G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 15}});
        // Calls setup() directly because connect() fixes the texture limit at 8192, and the second
        // case needs 4096.
        textured.scene.state().setup(
            {&road.services, &road.user, &road.emulator, &road.enhancement, false, c.maxTextureSize});
        textured.draw(0).walk();
        // Slot 0 is still being built at this point, so the tile can be edited in place before
        // fullSync() checks it.
        DrawCallTile& tile = road.services.workloads[0].drawData.drawCallTiles.at(0);
        ASSERT_EQ(tile.tmemOverflow, 1);
        // Guards the premise: a mask of 15 gives 2^15 = 32768 rows, far past TMEM and past the
        // limit of 4096, so the shrinking has to take place.
        ASSERT_EQ(tile.sampleHeight, 32768u);
        tile.minS = tile.minT = 0; // the coordinates the vertices reached
        tile.maxS = 32;
        tile.maxT = 6000;
        textured.scene.state().fullSync();
        const DrawCallTile& checked = road.committed().drawData.drawCallTiles[0];
        EXPECT_EQ(checked.sampleWidth, 32u);
        // The range from 0 to 6000 gives 6000 rows, which fits under 8192 but is cut to 4096 by
        // the smaller device. The overflow flag stays set, since shrinking the sample does not
        // make the tile fit in TMEM.
        EXPECT_EQ(checked.sampleHeight, c.sampleHeight);
        EXPECT_EQ(checked.tmemOverflow, 1);
    }
}

// Each full synchronisation commits its workload once, raises the DP interrupt and begins the next
// slot; an empty frame commits a workload with a pair only when framebuffer operations were pending.
TEST(FullSync, CommitsOnceAndBeginsTheNextSlot) {
    DrawScene scene;
    Road road;
    road.connect(scene.state());
    scene.run();
    scene.state().fullSync();
    ASSERT_EQ(road.services.committedWorkloads.size(), 1u);
    // Nothing was drawn and no operation was waiting, so the workload is committed without a pair
    // but still takes an id.
    EXPECT_EQ(road.committed().fbPairCount, 0u);
    EXPECT_EQ(road.committed().workloadId, 1u);
    // Compares addresses: the state must have moved on to the next slot itself, not to a copy of
    // it.
    EXPECT_EQ(scene.state().workload, &road.services.workloads[1]);

    FramebufferOperation operation{};
    operation.kind = FramebufferOperationKind::CreateTileCopy;
    // An arbitrary number that is looked for again in the committed pair, to prove that this very
    // operation was carried over.
    operation.createTileCopy.tileCopyId = 77;
    scene.state().pendingOperations.push_back(operation);
    scene.state().fullSync();
    ASSERT_EQ(road.services.committedWorkloads.size(), 2u);
    const Workload& withOperations = road.committed(1);
    ASSERT_EQ(withOperations.fbPairCount, 1u);
    // With no draw call to create a pair, one is made from the images currently set, and the
    // waiting operation is attached to its start. The pending list must be empty afterwards, or
    // the next frame would perform the operation again.
    EXPECT_EQ(withOperations.fbPairs[0].colorAddress, 0x600000u);
    EXPECT_EQ(withOperations.fbPairs[0].depthAddress, 0x640000u);
    ASSERT_EQ(withOperations.fbPairs[0].startOperations.size(), 1u);
    EXPECT_EQ(withOperations.fbPairs[0].startOperations[0].createTileCopy.tileCopyId, 77u);
    EXPECT_TRUE(scene.state().pendingOperations.empty());
    EXPECT_EQ(withOperations.workloadId, 2u);
    EXPECT_EQ(road.logOf({"commit"}), (std::vector<std::string>{"commit workload 1", "commit workload 2"}));
}

// The command itself: the workload goes, then the DP interrupt; a textured draw call of the next
// frame that changed nothing refreshes its tiles into the new workload's lists.
TEST(FullSync, TheCommandCommitsAndRaisesTheDPInterrupt) {
    TexturedScene textured;
    Road road;
    road.connect(textured.scene.state());
    // The synchronisation sits in the middle of the list, so the triangle after it falls into the
    // next frame without any texture command of its own.
    textured.draw(0).scene("G_RDPFULLSYNC");
    triangle(textured.scene).run();
    EXPECT_EQ(textured.scene.harness().miInterrupt & mi_interrupt_dp, mi_interrupt_dp);
    ASSERT_EQ(road.services.committedWorkloads.size(), 1u);
    const Workload& first = road.committed();
    ASSERT_EQ(first.fbPairCount, 1u);
    EXPECT_EQ(first.fbPairs[0].flushReason, FlushReason::FullSync);
    EXPECT_EQ(drawCallsOf(first).size(), 1u);

    // The second frame is never synchronised here, so it is read from its slot and not from the
    // committed workloads.
    const Workload& next = road.services.workloads[1];
    const std::vector<DrawCall> calls = drawCallsOf(next);
    ASSERT_EQ(calls.size(), 1u);
    // Tile lists belong to one workload. An index carried over from the first frame would point
    // into an empty list, so the unchanged texture must be entered again, at index 0.
    EXPECT_EQ(calls[0].tileIndex, 0u);
    EXPECT_EQ(calls[0].tileCount, 1u);
    EXPECT_EQ(next.drawData.drawCallTiles.size(), 1u);
}

// Fill draw calls get their description but compile no shader; draw calls' face-index and raw-vertex
// starts run over the frame in order.
TEST(FullSync, FillDrawsAreDescribedNotSubmitted) {
    DrawScene scene;
    Road road;
    road.connect(scene.state());
    // The first two triangles share their state and merge into one draw call, although vertices
    // are loaded between them. The change of other mode splits off the third.
    triangle(scene)
        .vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}})
        .triangle(0, 1, 2)("G_RDPSETOTHERMODE", {{"high", 0x2000}, {"low", 0}})
        .triangle(1, 2, 3)
        .run();
    scene.rdp().setOtherMode(cycle_fill, 0);
    scene.rdp().fillRect(0, 0, 64, 64);
    scene.rdp().setOtherMode(cycle_copy, 0);
    scene.rdp().texRect(0, 0, 64, 64, 0, 0, 0, 0x400, 0x400, false);
    scene.state().fullSync();
    const Workload& frame = road.committed();
    const std::vector<DrawCall> calls = drawCallsOf(frame);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].triangleCount, 2u);
    EXPECT_EQ(calls[0].faceIndicesStart, 0u);
    // Two triangles with three indices each come before it, so the second call starts at 6.
    // Rectangles count in raw vertices instead, from 0, three per triangle.
    EXPECT_EQ(calls[1].faceIndicesStart, 6u);
    EXPECT_EQ(calls[2].rawTriangleStart, 0u);
    EXPECT_EQ(calls[3].rawTriangleStart, 3 * calls[2].triangleCount);
    ASSERT_EQ(frame.drawData.renderParams.size(), 4u);
    EXPECT_EQ(frame.drawData.rdpParams.size(), 4u);
    ASSERT_EQ(road.services.submitted.size(), 3u); // the fill rectangle compiles nothing
    // Four calls are described and three submitted, so the indices part after the fill:
    // submitted[2] is the copy rectangle, while renderParams[2] is the fill rectangle.
    EXPECT_EQ(road.services.submitted[2].omH, cycle_copy);
    EXPECT_EQ(frame.drawData.renderParams[2].omH, cycle_fill);
    for (const DrawCall& call : calls) {
        EXPECT_EQ(call.interpolationEnabled, 1);
    }
}

// Settings of the extended commands last one frame.
TEST(FullSync, ExtendedSettingsApplyToOneWorkload) {
    DrawScene scene;
    Road road;
    road.emulator.renderToRAM = true;
    road.connect(scene.state());
    scene.enableExtended()
        .extended("SetRefreshRate", {{"rate", 30}})
        .extended("SetRenderToRAM", {{"on", 0}})
        .extended("SetDitherNoiseStrength", {{"value", 0x8000}})("G_RDPFULLSYNC")
        .run();
    // A second, empty frame that sends no settings, so whatever it holds shows whether the first
    // frame's values were dropped.
    scene.state().fullSync();
    ASSERT_EQ(road.services.committedWorkloads.size(), 2u);
    EXPECT_EQ(road.committed(0).gameFrameRate, 30u);
    EXPECT_NE(road.committed(0).ditherNoiseStrength, 1.0f);
    EXPECT_EQ(road.committed(1).gameFrameRate, 0u); // from the VI history, which knows no rate yet
    EXPECT_EQ(road.committed(1).ditherNoiseStrength, 1.0f);
    // The extended opcode is dropped too, so a later frame has to enable extended commands again
    // before using them.
    EXPECT_EQ(scene.harness().interpreter.extendedOpcode, 0);
    // Render to RAM was off for the first frame only.
    EXPECT_EQ(road.logOf({"begin", "render", "commit"}),
              (std::vector<std::string>{"commit workload 1", "begin", "render 0-0", "commit workload 2"}));
}

// With render to RAM each pair that needs earlier pairs in guest memory (every pair after the first
// without GPU copies; with them, a pair whose images are new) renders them before its textures are
// read. The second frame draws into the images the first made.
TEST(FullSync, RenderToRAMRendersEarlierPairsBeforeTextures) {
    struct Case {
        bool copyWithGPU;
        std::vector<std::string> firstFrame;
        std::vector<std::string> order;
    };
    // Ranges exclude their end: "render 0-1" is pair 0 and "render 0-2" is both pairs. With GPU
    // copies the first frame's images are new, so it renders before each pair's textures, starting
    // with the empty 0-0; by the second frame they are known and one render at the end is enough.
    const Case cases[] = {
        {true, {"render 0-0", "render 0-1", "render 1-2"}, {"begin", "upload", "upload", "render 0-2"}},
        {false, {"render 0-1", "render 1-2"}, {"begin", "upload", "render 0-1", "upload", "render 1-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copyWithGPU);
        TexturedScene textured;
        Road road;
        road.emulator.renderToRAM = true;
        road.emulator.copyWithGPU = c.copyWithGPU;
        road.connect(textured.scene.state());
        // Draws one textured triangle into each of two colour images, which makes two pairs. It is
        // called once per frame with the same addresses, so the second frame meets images that
        // already exist.
        const auto drawBoth = [&textured] {
            textured.scene("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x600000}})
                .vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
            textured.draw(0).scene("G_SETCIMG",
                                   {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x680000}});
            textured.draw(1);
        };
        drawBoth();
        textured.scene("G_RDPFULLSYNC");
        drawBoth();
        textured.walk();
        // The second frame has been walked but not synchronised, so the render entries so far
        // belong to the first.
        EXPECT_EQ(road.logOf({"render"}), c.firstFrame);
        road.services.log.clear();
        // The second frame uses the same textures as the first. Forgetting their hashes makes them
        // upload again; otherwise the log would have no uploads to order the renders against.
        textured.scene.state().textureUploadTracker.uploadedHashes.clear();
        textured.scene.state().fullSync();
        ASSERT_EQ(road.committed(1).fbPairCount, 2u);
        std::vector<std::string> order = road.logOf({"begin", "upload", "render"});
        for (std::string& line : order) {
            // Cuts upload entries down to the bare word, since the order is compared and not which
            // texture was uploaded.
            line = line.rfind("upload", 0) == 0 ? "upload" : line;
        }
        EXPECT_EQ(order, c.order);
    }
}

// Present early: after the commit, the latest pair whose image the VI showed lately is presented at
// once, unless the developer pause holds or another presentation mode is chosen.
TEST(FullSync, PresentEarlyWalksThePairsFromTheLast) {
    // NTSC, 16-bit lines of `width` pixels at `address`.
    const auto viAt = [](uint32_t address, uint32_t width) {
        // The origin lies one line into the image, for example 0x600280 for 0x600000 at 320 pixels
        // of two bytes. Finding the pair therefore takes more than comparing the origin with its
        // colour address.
        return VI{0x311E, address + width * 2, width,      2,          0,       0x03E52239, 0x20D,
                  0xC15,  0x0C150C15,          0x006C02EC, 0x002501FF, 0xE0204, 0x200,      0x400};
    };
    struct Case {
        const char* name;
        VI shown;
        bool pause;
        EnhancementConfiguration::PresentationMode mode;
        bool presented;
    };
    using Mode = EnhancementConfiguration::PresentationMode;
    const Case cases[] = {
        {"the first pair's image", viAt(0x600000, 320), false, Mode::PresentEarly, true},
        {"the last pair's image", viAt(0x680000, 320), false, Mode::PresentEarly, true},
        {"another width", viAt(0x600000, 640), false, Mode::PresentEarly, false},
        {"no pair's image", viAt(0x700000, 320), false, Mode::PresentEarly, false},
        {"developer pause", viAt(0x600000, 320), true, Mode::PresentEarly, false},
        {"skip buffering", viAt(0x600000, 320), false, Mode::SkipBuffering, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawScene scene;
        Road road;
        road.enhancement.presentationMode = c.mode;
        road.services.pause = c.pause;
        road.connect(scene.state());
        // The screen must be shown before the frame is synchronised, because the search compares
        // pairs with images the VI has already displayed.
        scene.state().updateScreen(c.shown, false);
        // Showing the screen may commit presents of its own, so just those added from here on are
        // counted.
        const size_t before = road.services.committedPresents.size();
        // Switches the colour image between two triangles, giving a first pair at 0x600000 and a
        // last one at 0x680000; the cases choose which of them the VI showed.
        triangle(scene)("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x680000}});
        triangle(scene).run();
        scene.state().fullSync();
        const size_t presents = road.services.committedPresents.size() - before;
        ASSERT_EQ(presents, c.presented ? 1u : 0u);
        if (c.presented) {
            const Present& present = road.services.committedPresents.back();
            EXPECT_EQ(present.vi, c.shown);
            EXPECT_EQ(present.workloadId, 1u);
            // Filtering by "commit" covers workloads and presents alike, so the present being last
            // proves that it came after its workload.
            EXPECT_EQ(road.logOf({"commit"}).back(), "commit present " + std::to_string(present.presentId));
        }
    }
}

} // namespace
} // namespace Lumarc
