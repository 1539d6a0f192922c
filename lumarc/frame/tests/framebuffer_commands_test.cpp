/*
 * Checks how one framebuffer pair's draw calls become render commands for a target that may be
 * larger and wider than the console's picture. Scene holds a hand-made workload, and its build()
 * runs the command builder on it, so a test adds projections, then their draw calls, builds, and
 * reads commands by position. FakePipelines stands in for the pipeline chooser so that the choice
 * can be read from an address. The rectangle scaling and the inspector limits are also called
 * directly with plain numbers.
 */
#include "lumarc/frame/color_conversions.hpp"
#include "lumarc/frame/framebuffer_commands.hpp"

#include <gtest/gtest.h>
#include <set>

namespace Lumarc {
namespace {

// The origin that means "not anchored". The real anchors used below run from 0 (left edge) through
// 512 (centre) to 1024 (right edge).
constexpr uint16_t none = 2048;

// Stand-ins for the pipelines: their addresses tell which one was chosen.
struct FakePipelines : RenderPipelineChooser {
    quarn::RenderPipeline* specializedPipeline = nullptr;
    std::set<uint64_t> built; // description hashes with a specialised shader
    // One slot for each combination of the three uber flags. Only the addresses are used; what the
    // slots hold is not read here.
    char uberPipelines[8] = {};
    // Every built description gets the same address, that of the set itself, so a test can tell
    // specialised from uber but not one specialised shader from another. Null means the shader is
    // not built yet.
    const quarn::RenderPipeline* specialized(const ShaderDescription& description) override {
        return built.count(description.hash()) != 0 ? reinterpret_cast<const quarn::RenderPipeline*>(&built)
                                                    : nullptr;
    }
    const quarn::RenderPipeline* uber(bool depthTest, bool depthWrite, bool coverageWrap) override {
        // The flags form a three-bit index: depth test and write without wrap give 1 + 2 = 3, and
        // coverage wrap alone gives 4. Tests name the expected pipeline by this number through
        // uberAt().
        return reinterpret_cast<const quarn::RenderPipeline*>(
            &uberPipelines[depthTest + 2 * depthWrite + 4 * coverageWrap]);
    }
    const quarn::RenderPipeline* uberAt(int index) const {
        return reinterpret_cast<const quarn::RenderPipeline*>(&uberPipelines[index]);
    }
};

// Rectangles are kept in quarter pixels, so 320 pixels are stored as 1280. Tests write whole
// pixels and convert here.
FixedPointRect pixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left * 4, top * 4, right * 4, bottom * 4};
}

// A call that covers the whole 320 x 240 picture, with no anchors. Everything not set here stays
// zero, which the shader hash in the pipeline test depends on. The two mode words go into
// description words 2 and 3.
DrawCall drawCall(uint32_t otherModeL = 0, uint32_t otherModeH = 0) {
    DrawCall call{};
    call.rect = pixels(0, 0, 320, 240);
    call.scissorRect = pixels(0, 0, 320, 240);
    call.rectLeftOrigin = call.rectRightOrigin = none;
    call.scissorLeftOrigin = call.scissorRightOrigin = none;
    call.shaderDescription[2] = otherModeL;
    call.shaderDescription[3] = otherModeH;
    call.triangleCount = 2;
    return call;
}

DrawCall fill(FixedPointRect rect, uint32_t color) {
    // With both of these mode bits set the builder emits a Clear command instead of drawing;
    // 0x200000 alone is copy mode, as used in the pipeline test.
    DrawCall call = drawCall(0, 0x300000);
    call.rect = rect;
    call.fillColor = color;
    return call;
}

// A 320 x 240 workload drawn at scale (sx, sy) into a target widened to 16:9 when sx > sy.
struct Scene {
    Workload workload;
    FakePipelines pipelines;
    // Points at this scene's own workload and pipelines once constructed, so a copied Scene would
    // still refer to the original's members.
    FramebufferCommandArgs args;
    std::vector<RenderCommand> commands;
    std::vector<RenderIndices> renderIndices;
    std::vector<uint32_t> indexList;
    quarn::RenderViewport viewport;

    // The default scale gives a 1280 x 720 target. The scales must give whole sizes, because the
    // casts below cut off any fraction.
    explicit Scene(float sx = 4.0f, float sy = 3.0f) {
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        pair().scissorRect = pixels(0, 0, 320, 240);
        args.workload = &workload;
        args.framebufferWidth = 320;
        args.framebufferHeight = 240;
        args.targetWidth = static_cast<uint32_t>(320 * sx);
        args.targetHeight = static_cast<uint32_t>(240 * sy);
        args.resolutionScale[0] = sx;
        args.resolutionScale[1] = sy;
        args.viAspect = 320.0f / 240.0f;
        // With scales 4 and 3 this is 4/3 * 4/3 = 16/9. The picture keeps its proportions when
        // narrowed by viAspect / targetAspect = 3/4, the factor behind most expected numbers
        // below.
        args.targetAspect = args.viAspect * sx / sy;
        args.pipelines = &pipelines;
    }
    FramebufferPair& pair() { return workload.fbPairs[0]; }
    // A projection with its transform's viewport (scale, translate in quarter pixels as the RSP keeps them).
    Projection& projection(ProjectionKind kind, float scaleX = 640, float scaleY = 480,
                           uint16_t origin = none) {
        // The new transform's index is the array size before the push. The viewports, clip ratios
        // and origins must grow together, by one, four and one entries for each transform, or
        // later indices would point at another transform's data.
        const uint32_t transform = static_cast<uint32_t>(workload.drawData.rspViewports.size());
        // Scale is the half width and translate the centre. The default 640 becomes 160 pixels for
        // both, so the viewport spans 0 to 320; passing 320 gives 80 for both and spans 0 to 160.
        workload.drawData.rspViewports.push_back({{scaleX / 4, scaleY / 4, 1}, {scaleX / 4, scaleY / 4, 0}});
        for (int16_t ratio : {1, 1, -1, -1}) {
            workload.drawData.viewportClipRatios.push_back(ratio);
        }
        workload.drawData.viewportOrigins.push_back(origin);
        // The reference points into the pair's projection list, so use it before adding another
        // projection, which may move the list's elements.
        Projection& added = pair().projections[pair().addProjection(transform, kind)];
        added.scissorRect = pixels(0, 0, 320, 240);
        return added;
    }
    // Takes no projection: the call belongs to the one added last, so projection() must come
    // first.
    void add(const DrawCall& call) { pair().addDrawCall(call); }
    // Empties the outputs first so that a scene can be built again with changed arguments. The
    // result refers to the member, so a reference kept from an earlier build shows the commands of
    // the latest one.
    const std::vector<RenderCommand>& build() {
        commands.clear();
        renderIndices.clear();
        indexList.clear();
        FramebufferCommandBuilder::build(args, commands, renderIndices, indexList, viewport);
        return commands;
    }
};

TEST(ScaleRectToTarget, ScalesAnchorsAndSnaps) {
    const float scale[2] = {4.0f, 3.0f};
    EXPECT_EQ(scaleRectToTarget(FixedPointRect{}, scale, 320, 1.0f, 1.0f, 0, none, none).right, 0)
        << "null: nothing";
    // With an aspect factor of 1 the edges are plain products: 10 * 4 = 40 across and 20 * 3 = 60
    // down.
    quarn::RenderRect r = scaleRectToTarget(pixels(10, 20, 30, 40), scale, 320, 1.0f, 0.0f, 0, none, none);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 120);
    // Narrowed about the centre without origins.
    r = scaleRectToTarget(pixels(0, 0, 320, 240), scale, 320, 0.75f, 0.0f, 0, none, none);
    // The centre is at 640, and each half shrinks from 640 to 480 target pixels, giving 160 and
    // 1120.
    EXPECT_EQ(r.left, 160);
    EXPECT_EQ(r.right, 1120);
    // A left origin of 0 fully followed: the edge stays at the left; anchored edges land on
    // multiples of the whole vertical scale, less the misalignment.
    r = scaleRectToTarget(pixels(5, 0, 25, 10), scale, 320, 0.75f, 1.0f, 2, 0, none);
    // The narrowed horizontal scale is 4 * 0.75 = 3, so 5 pixels from the left land on 15, already
    // a multiple of 3, and the misalignment of 2 moves the edge to 13.
    EXPECT_EQ(r.left, 15 - 15 % 3 - 2);
    for (uint16_t origin : {0, 256, 512, 768, 1024}) {
        for (int32_t x : {1, 7, 13, 100, 301}) {
            const quarn::RenderRect anchored =
                scaleRectToTarget(pixels(x, 0, x + 9, 4), scale, 320, 0.75f, 0.5f, 1, origin, origin);
            // Adding 1 undoes the misalignment passed above; what remains must be a multiple of
            // the vertical scale, 3, for either edge at each anchor.
            EXPECT_EQ((anchored.left + 1) % 3, 0) << origin << " " << x;
            EXPECT_EQ((anchored.right + 1) % 3, 0) << origin << " " << x;
        }
    }
    // A vertical scale below one half snaps to 1 (dividing by its rounded value was by 0).
    const float small[2] = {0.3f, 0.3f};
    r = scaleRectToTarget(pixels(10, 10, 20, 20), small, 320, 1.0f, 1.0f, 0, 512, 512);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 6);
    // Rectangles at the int32 bounds saturate.
    const float big[2] = {32.0f, 32.0f};
    r = scaleRectToTarget({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, big, 320, 1.0f, 0.0f, 0, none, none);
    // The bound is divided by 4 for quarter pixels and multiplied by 32, so the exact edge is
    // eight times the int32 bound and cannot be stored.
    EXPECT_EQ(r.left, INT32_MIN);
    EXPECT_EQ(r.right, INT32_MAX);
    EXPECT_EQ(r.bottom, INT32_MAX);
}

TEST(FramebufferCommands, LimitsAndNullProjections) {
    Scene scene;
    // A projection whose draw calls have no scissor keeps a null one: skipped.
    scene.projection(ProjectionKind::Perspective).scissorRect.reset();
    DrawCall unscissored = drawCall();
    unscissored.scissorRect.reset();
    scene.add(unscissored);
    scene.projection(ProjectionKind::Rectangle);
    for (int i = 0; i < 3; i++) {
        scene.add(drawCall());
    }
    scene.add(fill(pixels(0, 0, 320, 240), 0));
    // Three rectangles and one fill. The unscissored call in the skipped projection gives no
    // command.
    EXPECT_EQ(scene.build().size(), 4u);
    EXPECT_EQ(scene.viewport.width, 1280.0f);
    EXPECT_EQ(scene.viewport.height, 720.0f);
    EXPECT_EQ(scene.renderIndices.size(), 4u);
    EXPECT_EQ(scene.renderIndices[0].instanceIndex, 1u) << "the skipped projection's draw call counts";
    // These are positions in renderIndices, which run without gaps, while instanceIndex counts the
    // skipped call too and so starts at 1.
    EXPECT_EQ(scene.indexList, (std::vector<uint32_t>{0, 1, 2, 3}));
    // Each limit yields exactly that many commands, so the skipped projection's call does not use
    // up any of it.
    for (uint32_t limit : {0u, 1u, 3u}) {
        scene.args.maxDrawCalls = limit;
        EXPECT_EQ(scene.build().size(), limit);
    }

    // A viewed index of -1 means no limit. Otherwise the limit is index + 1, held to the count; at
    // INT32_MAX that sum would overflow a signed int.
    EXPECT_EQ(inspectorPairLimit(3, -1), 3u);
    EXPECT_EQ(inspectorPairLimit(3, 0), 1u);
    EXPECT_EQ(inspectorPairLimit(3, 7), 3u) << "a viewed pair past the workload's";
    EXPECT_EQ(inspectorPairLimit(3, INT32_MAX), 3u);
    EXPECT_EQ(inspectorDrawLimit(10, -1, 50), 10u);
    // Viewing call 4 shows five calls; two were already drawn by earlier pairs, so three remain
    // for this one.
    EXPECT_EQ(inspectorDrawLimit(10, 4, 2), 3u);
    EXPECT_EQ(inspectorDrawLimit(10, 4, 9), 0u) << "earlier pairs used the limit up (it went below 0)";
    EXPECT_EQ(inspectorDrawLimit(10, INT32_MAX, 0), 10u);
}

TEST(FramebufferCommands, WideViewportsAreSqueezedUnlessTheyFillThePair) {
    Scene scene; // scale 4 x 3: widened by 4/3
    scene.projection(ProjectionKind::Perspective);
    scene.add(drawCall());
    // The same full-width viewport as the first, but anchored at the centre: having an origin is
    // enough to lose the stretch to the full target.
    scene.projection(ProjectionKind::Perspective, 640, 480, 512);
    scene.add(drawCall());
    scene.projection(ProjectionKind::Perspective, 320, 480); // half width: not full width
    scene.add(drawCall());
    const std::vector<RenderCommand>& commands = scene.build();
    ASSERT_EQ(commands.size(), 3u);
    // Clip space is 2 wide, so one pixel of 1280 is 2/1280 and this offset is half a pixel. The
    // vertical one, 1/720, is half a pixel as well.
    const float inverseWidth = 1.0f / 1280.0f;
    EXPECT_EQ(commands[0].screenScale[0], 1.0f) << "full width, no origin, wider than tall";
    EXPECT_EQ(commands[0].screenOffset[0], inverseWidth);
    EXPECT_FLOAT_EQ(commands[1].screenScale[0], 3.0f / 4.0f);
    EXPECT_FLOAT_EQ(commands[1].screenOffset[0], inverseWidth) << "origin 512 stays centred";
    EXPECT_FLOAT_EQ(commands[2].screenScale[0], 3.0f / 4.0f);
    EXPECT_EQ(commands[0].type, RenderCommandType::RSPTriangles);
    EXPECT_EQ(commands[0].screenScale[1], 1.0f);
    EXPECT_EQ(commands[0].screenOffset[1], -1.0f / 720.0f);
    // The scissor keeps to the projection's pixels: the left 160, narrowed about the centre.
    EXPECT_EQ(commands[2].scissor.left, 160);
    // Pixel 160 is the picture's centre, so it maps to the target's centre, 640, whatever the
    // narrowing.
    EXPECT_EQ(commands[2].scissor.right, 640);
}

TEST(FramebufferCommands, ClearsTakeTheirColourFromTheImageSize) {
    struct Case {
        uint8_t colorSiz;
        bool colorTarget;
        uint32_t highlight;
        uint32_t fillColor;
        Float4 expected;
    };
    // A 16-bit fill word holds two pixels, here the same one twice. A highlight colour replaces
    // the fill colour and is read as 32-bit even for a 16-bit image. Without a colour target, the
    // low half of the word is a depth, placed in the first component.
    const Case cases[] = {
        {2, true, 0, 0xF801F801, rgba16ToFloat4(0xF801)},
        {3, true, 0, 0x11223344, rgba32ToFloat4(0x11223344)},
        {2, true, 0xFF00FF80, 0x11223344, rgba32ToFloat4(0xFF00FF80)},
        {2, false, 0, 0x1234FFFC, {depth16ToFloat(0xFFFC), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.pair().colorSiz = c.colorSiz;
        scene.args.hasColorTarget = c.colorTarget;
        scene.projection(ProjectionKind::Rectangle);
        DrawCall call = fill(pixels(0, 0, 320, 240), c.fillColor);
        call.highlightColor = c.highlight;
        scene.add(call);
        ASSERT_EQ(scene.build().size(), 1u);
        const RenderCommand& clear = scene.commands[0];
        EXPECT_EQ(clear.type, RenderCommandType::Clear);
        EXPECT_EQ(
            (Float4{clear.clearValue[0], clear.clearValue[1], clear.clearValue[2], clear.clearValue[3]}),
            c.expected)
            << int(c.colorSiz);
    }
}

TEST(FramebufferCommands, FillRectanglesAndTheLowerRightSnap) {
    Scene scene;
    scene.args.horizontalMisalignment = 2.7f;
    scene.projection(ProjectionKind::Rectangle);
    scene.add(fill(pixels(0, 0, 320, 240), 0)); // the whole pair: no aspect, no misalignment
    scene.add(fill(pixels(0, 0, 319, 240), 0)); // a pixel short of the scissor's right edge
    scene.add(fill(pixels(40, 10, 80, 20), 0)); // inside: narrowed about the centre
    const std::vector<RenderCommand>& commands = scene.build();
    EXPECT_EQ(commands[0].clearRect.left, 0);
    EXPECT_EQ(commands[0].clearRect.right, 1280);
    EXPECT_EQ(commands[0].clearRect.bottom, 720);
    // Pixel 319 is 159 right of the centre, at 3 target pixels each: 640 + 477 = 1117.
    EXPECT_EQ(commands[1].clearRect.right, 1117) << "inside the pair: narrowed, short of the edge";
    scene.args.fixLRWithScissor = true;
    scene.build();
    // Once snapped from 319 to 320 the fill covers the whole pair, so it is no longer narrowed
    // either. The reference from the first build shows the rebuilt command.
    EXPECT_EQ(commands[1].clearRect.right, 1280) << "snapped to the scissor's edge";
    // 120 pixels left of the centre: 640 - 120 * 3 = 280.
    EXPECT_EQ(commands[2].clearRect.left, 160 + 120);
}

// A fill is clipped by its scissor, which maps to the target as a textured rectangle's scissor does
// (origins, narrowing, misalignment): each case is drawn as a fill under the scissor, as the same fill
// under the whole pair's scissor, and as a textured rectangle under the scissor, whose GPU scissor
// clips the unscissored fill to what the scissored one clears.
TEST(FramebufferCommands, FillsClearOnlyWhatTheirScissorShows) {
    struct Case {
        const char* name;
        FixedPointRect rect, scissor;
        uint16_t scissorOrigin;
        quarn::RenderRect expected; // {0, 0, 0, 0}: taken from the textured rectangle alone
    };
    // The first case pins absolute numbers: 40 and 80 times 4 across, 10 and 20 times 3 down. The
    // others could pass if fill and scissor were wrong in the same way.
    const Case cases[] = {
        {"whole fill, small scissor",
         pixels(0, 0, 320, 240),
         pixels(40, 10, 80, 20),
         none,
         {160, 30, 320, 60}},
        {"scissor beside the fill", pixels(0, 0, 100, 240), pixels(200, 0, 320, 240), none, {}},
        {"fill inside, overlapping scissor", pixels(40, 10, 80, 20), pixels(60, 0, 320, 15), none, {}},
        {"anchored scissor", pixels(40, 10, 300, 200), pixels(20, 0, 60, 240), 0, {}},
        {"fill wider than its right-anchored scissor",
         pixels(0, 0, 320, 240),
         pixels(200, 8, 320, 100),
         1024,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.args.extAspectBlend = 1.0f;
        scene.args.horizontalMisalignment = 2.0f;
        scene.projection(ProjectionKind::Rectangle);
        DrawCall scissored = fill(c.rect, 0);
        scissored.scissorRect = c.scissor;
        scissored.scissorLeftOrigin = scissored.scissorRightOrigin = c.scissorOrigin;
        DrawCall textured = drawCall();
        textured.rect = scissored.rect;
        textured.scissorRect = scissored.scissorRect;
        textured.scissorLeftOrigin = textured.scissorRightOrigin = c.scissorOrigin;
        // The order matters: commands 0, 1 and 2 are read below as the scissored fill, the
        // unscissored fill and the textured rectangle.
        scene.add(scissored);
        scene.add(fill(c.rect, 0));
        scene.add(textured);
        const std::vector<RenderCommand>& commands = scene.build();
        ASSERT_EQ(commands.size(), 3u);
        ASSERT_EQ(commands[2].type, RenderCommandType::Rectangles);
        const quarn::RenderRect& whole = commands[1].clearRect;
        const quarn::RenderRect& gpuScissor = commands[2].scissor;
        const quarn::RenderRect& cleared = commands[0].clearRect;
        // Right and bottom edges are exclusive, so rectangles that merely touch count as not
        // overlapping.
        const bool empty = std::max(whole.left, gpuScissor.left) >= std::min(whole.right, gpuScissor.right) ||
                           std::max(whole.top, gpuScissor.top) >= std::min(whole.bottom, gpuScissor.bottom);
        if (empty) {
            // An empty clear may have any coordinates as long as one side is zero or reversed, so
            // the exact edges are not compared.
            EXPECT_TRUE(cleared.left >= cleared.right || cleared.top >= cleared.bottom) << "clears nothing";
            continue;
        }
        EXPECT_EQ(cleared.left, std::max(whole.left, gpuScissor.left));
        EXPECT_EQ(cleared.top, std::max(whole.top, gpuScissor.top));
        EXPECT_EQ(cleared.right, std::min(whole.right, gpuScissor.right));
        EXPECT_EQ(cleared.bottom, std::min(whole.bottom, gpuScissor.bottom));
        if (c.expected.right != 0) {
            EXPECT_EQ(cleared.left, c.expected.left);
            EXPECT_EQ(cleared.top, c.expected.top);
            EXPECT_EQ(cleared.right, c.expected.right);
            EXPECT_EQ(cleared.bottom, c.expected.bottom);
        }
    }
}

TEST(FramebufferCommands, RectanglesAnchorToTheirOrigins) {
    // The target is 1920 x 1080, and the narrowed horizontal scale is 6 * 3/4 = 4.5, the same as
    // the vertical one.
    Scene scene(6.0f, 4.5f); // widened by 4/3 at a fractional scale
    scene.args.extAspectBlend = 1.0f;
    scene.args.horizontalMisalignment = 1.0f;
    scene.projection(ProjectionKind::Rectangle);
    for (uint16_t origin : {0, 512, 1024}) {
        DrawCall call = drawCall();
        call.rect = pixels(20, 30, 60, 50);
        call.scissorRect = pixels(20, 30, 60, 50);
        call.rectLeftOrigin = call.rectRightOrigin = origin;
        call.scissorLeftOrigin = call.scissorRightOrigin = origin;
        scene.add(call);
    }
    const std::vector<RenderCommand>& commands = scene.build();
    ASSERT_EQ(commands.size(), 3u);
    for (const RenderCommand& command : commands) {
        EXPECT_EQ(command.type, RenderCommandType::Rectangles);
        // lroundf(4.5) rounds away from zero to 5, and adding 1 takes the misalignment back out.
        EXPECT_EQ((command.scissor.left + 1) % 5, 0) << "a multiple of lroundf(4.5) less the misalignment";
        EXPECT_EQ((command.scissor.right + 1) % 5, 0);
        // The rectangle keeps the game's proportions: 40 x 20 pixels at the vertical scale.
        EXPECT_NEAR(command.screenScale[0] * scene.viewport.width, 40 * 4.5f, 5.0f);
        // Only the horizontal edges are snapped, so the height is exactly 90, while the width
        // above may be off by up to one step of 5.
        EXPECT_FLOAT_EQ(command.screenScale[1] * scene.viewport.height, 20 * 4.5f);
    }
    // Origin 0 anchors at the target's left edge, 1024 at its right edge.
    EXPECT_LT(commands[0].scissor.left, 20 * 6);
    // Anchored right, the edge lies 260 pixels from the target's right side: about 1920 - 260 *
    // 4.5 = 750, well past the unanchored 360.
    EXPECT_GT(commands[2].scissor.right, 60 * 6);
    // The rectangle's middle, row 40, is 180 target pixels down. From the target's centre at 540
    // that is 360 up, or 2/3 of the half height, less half a pixel.
    EXPECT_FLOAT_EQ(commands[1].screenOffset[1], (540.0f - 40 * 4.5f) / 540.0f - 1.0f / 1080.0f);
}

TEST(FramebufferCommands, PipelinesAndVertexTests) {
    Scene scene;
    scene.projection(ProjectionKind::Perspective);
    const DrawCall compiled = drawCall(0x10 | 0x20, 0); // depth test and write
    // Must match the zeroed description of the call above word for word, or the hash differs and
    // the uber pipeline is chosen.
    scene.pipelines.built.insert(ShaderDescription{0, 0, 0x10 | 0x20, 0, 0}.hash());
    scene.add(compiled);
    scene.add(drawCall(0x10 | 0xC00 | 0x100, 0)); // a decal: no depth test; coverage wrap
    scene.add(drawCall(0x10 | 0x20, 0x200000));   // copy mode: no depth at all
    // Mode 1 opens a vertex test and mode 2 closes it. The calls between them draw from indices
    // that the test writes, so their order in the list matters.
    DrawCall begin = drawCall();
    begin.vertexTestZMode = 1;
    begin.vertexTestZIndex = 17;
    begin.faceIndicesStart = 30;
    scene.add(begin);
    DrawCall tested = drawCall();
    tested.faceIndicesStart = 33;
    tested.triangleCount = 4;
    scene.add(tested);
    scene.add(tested);
    DrawCall end = drawCall();
    end.vertexTestZMode = 2;
    scene.add(end);
    DrawCall after = drawCall();
    after.faceIndicesStart = 60;
    scene.add(after);

    const std::vector<RenderCommand>& commands = scene.build();
    ASSERT_EQ(commands.size(), 8u);
    EXPECT_NE(commands[0].pipeline, nullptr);
    EXPECT_NE(commands[0].pipeline, scene.pipelines.uberAt(3)) << "the specialised shader once built";
    EXPECT_EQ(commands[1].pipeline, scene.pipelines.uberAt(4));
    EXPECT_EQ(commands[2].pipeline, scene.pipelines.uberAt(0));
    scene.args.ubershadersOnly = true;
    scene.build();
    EXPECT_EQ(commands[0].pipeline, scene.pipelines.uberAt(3)) << "still compiling, or ubershaders only";
    EXPECT_EQ(commands[3].type, RenderCommandType::VertexTestZ);
    EXPECT_EQ(commands[3].vertexTest.vertexIndex, 17u);
    // The source starts at the first tested call's 33, not at the opening call's own 30.
    EXPECT_EQ(commands[3].vertexTest.srcIndexStart, 33u);
    EXPECT_EQ(commands[3].vertexTest.dstIndexStart, 0u);
    // Two tested calls of 4 triangles with 3 indices each: 2 * 4 * 3 = 24.
    EXPECT_EQ(commands[3].vertexTest.indexCount, 24u);
    EXPECT_EQ(commands[3].vertexTest.resolutionScale[0], 4.0f);
    EXPECT_EQ(commands[4].first, 0u);
    // The second tested call follows the first one's 12 indices in the test's output, although
    // both name 33 as their source.
    EXPECT_EQ(commands[5].first, 12u);
    EXPECT_EQ(commands[4].flags & RenderCommandFlag::VertexTestIndices, RenderCommandFlag::VertexTestIndices);
    // The closing call still takes a place in the list, which keeps commands lined up with draw
    // calls.
    EXPECT_EQ(commands[6].type, RenderCommandType::None);
    // After the close, calls read their own face indices again and carry no flag.
    EXPECT_EQ(commands[7].first, 60u);
    EXPECT_EQ(commands[7].flags, 0);
}

TEST(FramebufferCommands, PostBlendNoiseOnCoverageRectangles) {
    Scene scene;
    scene.args.postBlendNoise = true;
    scene.projection(ProjectionKind::Rectangle);
    scene.add(drawCall(0x80, 0));        // colour on coverage, no image read, no depth
    scene.add(drawCall(0x80 | 0x10, 0)); // with depth compare
    // Adds bit 0x40, the image read, to the first call's mode; that alone turns the noise off.
    scene.add(drawCall(0xC0, 0));        // reads the image
    // A copy, unlike in the other tests, so it has to be assigned again after the second build.
    std::vector<RenderCommand> commands = scene.build();
    EXPECT_EQ(commands[0].flags, RenderCommandFlag::PostBlendNoise);
    EXPECT_EQ(commands[1].flags, 0);
    EXPECT_EQ(commands[2].flags, 0);
    scene.args.postBlendNoiseNegative = true;
    commands = scene.build();
    EXPECT_EQ(commands[0].flags, RenderCommandFlag::PostBlendNoise | RenderCommandFlag::NegativeNoise);
}

} // namespace
} // namespace Lumarc
