// The renderer's own commands walked in F3DEX2 lists: the marker's sub-operations, the extended
// commands only while enabled, their effects on the RSP, RDP and state, the push/pop pairs, the
// vertex depth-test run, extended vertices and extended addressing, and the malformed forms
// (unknown ids, calls past the nesting cap, addresses outside guest memory).
#include "support/draw_scene.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace Lumarc {
namespace {

using namespace testing;

// The scratch areas sit at fixed distances above records: the sub-list at 0x2000, the detection
// word at 0x3000. A new area has to stay clear of these and of the small records the tests write
// near the start, such as the viewport at 0x10 and the matrix at 0x100.
constexpr uint32_t sub_list = records + 0x2000;
constexpr uint32_t detection_word = records + 0x3000;
constexpr uint32_t far_vertices = 0x400000;
// Chosen so that one vertex address leads to two places: 0x400000 read directly, or 0x400000 +
// 0x1C0000 = 0x5C0000 when segment 0 is added. Different vertices stored at each show which path
// the interpreter took.
constexpr uint32_t segment_base = 0x1C0000;
constexpr uint32_t segment_vertices = far_vertices + segment_base;

// Encodes commands into a list separate from the scene's own, so that its words can be placed in
// guest memory as a call or branch target. No terminator is appended: a list that should return
// must end with its own G_ENDDL.
DisplayListAssembler listOf(std::initializer_list<std::pair<std::string_view, FieldValues>> commands) {
    DisplayListAssembler list(GBIFamily::F3DEX2);
    for (const auto& [name, fields] : commands) {
        list.command(name, fields);
    }
    return list;
}

// Each attempt carries a different rate, so the final value tells which of them was honoured.
TEST(ExtendedCommands, RecognisedOnlyBetweenEnableAndDisable) {
    DrawScene scene;
    scene.extended("SetRefreshRate", {{"rate", 20}});
    // A no-op without the marker is only a no-op.
    scene("G_SPNOOP", {{"marker", 0x4C4D65}, {"operation", 1}, {"argument", patches_extended_opcode}})
        .extended("SetRefreshRate", {{"rate", 21}});
    // 0xFFFF is the reading while no rate has been accepted.
    EXPECT_EQ(scene.state().extendedRefreshRate, 0xFFFF);
    // Only rate 30 falls between enable and disable. The unknown id 48 (0x30 in the low bits) sits
    // just before it, so if that id took more than its own slot, the rate after it would be lost.
    // Rate 50 follows an undefined sub-operation that carries the same argument as an enable,
    // which shows that the argument alone does not switch the commands on.
    scene.enableExtended()
        .raw(0x64000030, 0x0000FFFF) // id 48: ignored, one slot
        .extended("SetRefreshRate", {{"rate", 30}})
        .marker(MarkerOperation::Disable, 0)
        .extended("SetRefreshRate", {{"rate", 40}})
        .marker(static_cast<MarkerOperation>(9), patches_extended_opcode) // no such sub-operation
        .extended("SetRefreshRate", {{"rate", 50}})
        .run();
    EXPECT_EQ(scene.state().extendedRefreshRate, 30);
    // Zero is the disabled state: Disable cleared the opcode and sub-operation 9 did not put it
    // back.
    EXPECT_EQ(scene.harness().interpreter.extendedOpcode, 0);
}

// Each list sets a different colour register to a different number, so the registers left at the
// end record which lists ran and whether control came back from them.
TEST(ExtendedCommands, MarkerWritesTheDetectionWordCallsAndBranches) {
    DrawScene scene;
    // Three words are written starting one word early, so the detection word is the middle one and
    // its neighbours act as guards against a write that is too wide or misplaced.
    scene.harness().writeWords(detection_word - 4, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC});
    scene.harness().writeWords(sub_list,
                               listOf({{"G_SETFILLCOLOR", {{"color", 2}}}, {"G_ENDDL", {}}}).words());
    // Placed 0x100 bytes on so that it does not overwrite the list that is called.
    scene.harness().writeWords(sub_list + 0x100,
                               listOf({{"G_SETENVCOLOR", {{"color", 3}}}, {"G_ENDDL", {}}}).words());
    // The detection word through segment 6.
    scene("G_MOVEWORD", {{"index", 6}, {"offset", 6 * 4}, {"value", records}})
        .marker(MarkerOperation::WriteDetection, 6u << 24 | (detection_word - records))
        .marker(MarkerOperation::Call, sub_list)("G_SETBLENDCOLOR", {{"color", 4}})
        .marker(MarkerOperation::Branch, sub_list + 0x100)("G_SETPRIMCOLOR", {{"color", 5}})
        .run();
    // Segment 6 was pointed at records, so the operand 6 << 24 | 0x3000 resolves to records +
    // 0x3000, the detection word itself.
    EXPECT_EQ(scene.harness().readWord(detection_word), 1u);
    EXPECT_EQ(scene.harness().readWord(detection_word - 4), 0xAAAAAAAAu);
    EXPECT_EQ(scene.harness().readWord(detection_word + 4), 0xCCCCCCCCu);
    EXPECT_EQ(scene.rdp().fillColor(), 2u);
    // The colour word 4 has only its lowest byte set, which is the alpha component, hence index 3
    // and 4 / 255.
    EXPECT_EQ(scene.rdp().blendColor()[3], 4 / 255.0f); // after the call returned
    EXPECT_EQ(scene.rdp().envColor()[3], 3 / 255.0f);
    // G_SETPRIMCOLOR comes after the branch in the main list. The G_ENDDL of the branched-to list
    // ends the walk, so the register keeps its initial zero.
    EXPECT_EQ(scene.rdp().primColor()[3], 0.0f); // the branch does not return
}

// The marker's call has to count against the same limit as any other display list call, otherwise
// a list that calls itself would never stop.
TEST(ExtendedCommands, MarkerCallsShareTheNestingCap) {
    DrawScene scene;
    // A list that calls itself.
    scene.harness().writeWords(sub_list,
                               listOf({{"G_SPNOOP",
                                        {{"marker", extended_marker},
                                         {"operation", static_cast<uint32_t>(MarkerOperation::Call)},
                                         {"argument", sub_list}}}})
                                   .words());
    scene.marker(MarkerOperation::Call, sub_list);
    // Descriptor 2 is standard error, where the interpreter reports the refused call. The walk
    // happens inside the lambda so that its message is captured.
    const std::string errors = captureOutput(2, [&] { scene.run(); });
    EXPECT_NE(errors.find("calls nest deeper than 64"), std::string::npos) << errors;
    // The stack is left at its cap: the refused call adds no level, and the list has no G_ENDDL
    // that would take levels off again.
    EXPECT_EQ(scene.state().displayListStack.size(), max_display_list_depth);
}

// Each row runs in a fresh scene, so a setting left by one row cannot satisfy the check of
// another.
TEST(ExtendedCommands, SettingsOfTheFrame) {
    struct Case {
        const char* command;
        const char* field;
        uint32_t value;
        // Takes the whole state because the settings land in different places: the RDP, the RSP or
        // the state itself.
        std::function<bool(State&)> holds;
    };
    // The extendedFlags rows compare the whole word, so they also prove that no other bit was set.
    // The bilerp mode is stored one bit up, so mode 2 reads as 2 << 1 = 4, beside bit 0 for the 2D
    // upscale and bit 3 for the LOD scale. Noise strength is in 1024ths: 512 gives 0.5. Near
    // clipping is stored inverted, so "on" 0 sets noN.
    const Case cases[] = {
        {"ForceUpscale2D", "on", 1, [](State& s) { return s.rdp->extendedFlags == 1; }},
        {"ForceTrueBilerp", "mode", 2, [](State& s) { return s.rdp->extendedFlags == 4; }},
        {"ForceScaleLOD", "on", 1, [](State& s) { return s.rdp->extendedFlags == 8; }},
        {"ForceBranch", "on", 1, [](State& s) { return s.rsp->forceBranchFlag == 1; }},
        {"SetRenderToRAM", "on", 1, [](State& s) { return s.renderToRAM == 1; }},
        {"SetRenderToRAM", "on", 0, [](State& s) { return s.renderToRAM == 0; }},
        {"SetDitherNoiseStrength", "value", 512, [](State& s) { return s.ditherNoiseStrength == 0.5f; }},
        {"SetRDRAMExtended", "on", 1, [](State& s) { return s.rdramExtended; }},
        {"SetNearClipping", "on", 0, [](State& s) { return s.rsp->noN; }},
        {"SetNearClipping", "on", 1, [](State& s) { return !s.rsp->noN; }},
    };
    for (const Case& c : cases) {
        DrawScene scene;
        scene.enableExtended().extended(c.command, {{c.field, c.value}}).run();
        EXPECT_TRUE(c.holds(scene.state())) << c.command << " " << c.value;
    }
}

TEST(ExtendedCommands, MatrixGroupsPushPopAndEditByAddress) {
    DrawScene scene;
    // The first group is pushed and the second is not, so the model-view stack grows from one
    // level to two while the projection group replaces the single level already there.
    scene.enableExtended()
        .extended("MatrixGroup",
                  {{"groupId", 7}, {"push", 1}, {"position", 1}, {"editable", 1}, {"aspect", 2}})
        .extended("MatrixGroup", {{"groupId", 8}, {"projection", 1}, {"lookAt", 1}})
        .run();
    const RSP& rsp = scene.rsp();
    ASSERT_EQ(rsp.modelViewGroupStackSize, 2);
    const TransformGroup& top = rsp.modelViewGroupStack[1];
    EXPECT_EQ(top.id, 7u);
    EXPECT_EQ(top.position, 1);
    // A field the command leaves out reads as zero.
    EXPECT_EQ(top.rotation, 0);
    EXPECT_EQ(top.editable, 1);
    EXPECT_EQ(top.aspect, 2);
    EXPECT_EQ(rsp.projectionGroupStackSize, 1);
    EXPECT_EQ(rsp.projectionGroupStack[0].id, 8u);
    EXPECT_EQ(rsp.projectionGroupStack[0].lookAt, 1);

    // Pops stop at one level.
    DrawScene pops;
    // Extended command 13 pops a matrix group, here with operand 1. Two pops against a single push
    // would take the stack to zero levels if the lower bound did not hold, and the current group
    // would then have no entry.
    pops.enableExtended()
        .extended("MatrixGroup", {{"groupId", 7}, {"push", 1}})
        .raw(0x64000000 | 13, 1)
        .raw(0x64000000 | 13, 1)
        .run();
    EXPECT_EQ(pops.rsp().modelViewGroupStackSize, 1);

    // An editable group recorded from the model-view matrix's address takes new settings; an
    // address without a recorded group changes nothing.
    for (const uint32_t address : {model_view_record + 0x800, model_view_record}) {
        // The two addresses differ only in whether G_MTX loaded a matrix from them:
        // model_view_record was loaded under group 9, model_view_record + 0x800 never was.
        DrawScene edits;
        // The order matters. The group must be current when G_MTX loads the matrix, so that the
        // address is tied to it, and the vertex makes the transform part of the workload before
        // the edit looks it up.
        edits.enableExtended()
            .extended("MatrixGroup", {{"groupId", 9}, {"position", 1}, {"editable", 1}})(
                "G_MTX", {{"size", 7}, {"params", 0x2}, {"address", model_view_record}})
            .vertices({{0, 0, 0}})
            .extended("EditGroupByAddress", {{"address", address}, {"position", 2}, {"scale", 1}})
            .run();
        // Guards the back() below, which is undefined on an empty vector.
        ASSERT_FALSE(edits.data().worldTransformGroups.empty());
        const TransformGroup& group =
            edits.data().transformGroups.at(edits.data().worldTransformGroups.back());
        // When the address matches, position goes from 1 to 2 and scale from 0 to 1. The id stays
        // 9 in both cases, since an edit changes the settings and not the group's identity.
        const bool edited = address == model_view_record;
        EXPECT_EQ(group.id, 9u);
        EXPECT_EQ(group.position, edited ? 2 : 1) << std::hex << address;
        EXPECT_EQ(group.scale, edited ? 1 : 0) << std::hex << address;
    }
}

TEST(ExtendedCommands, ScissorsWithOriginsAndAlignment) {
    DrawScene scene;
    // Left edge at the centre of the 320-pixel image, right edge 10 pixels left of its right edge.
    scene.enableExtended()
        .extended("SetScissor", {{"mode", 2},
                                 {"leftOrigin", 512},
                                 {"rightOrigin", 1024},
                                 {"ulx", 0},
                                 {"uly", 8},
                                 {"lrx", static_cast<uint16_t>(-40)},
                                 {"lry", 960}})
        .run();
    // Coordinates are in quarter pixels and origins in 1024ths of the image width, which is 320 *
    // 4 = 1280. The left edge is 1280 * 512 / 1024 + 0 = 640 and the right edge 1280 - 40 = 1240.
    // The offset -40 travels as a 16-bit field and must be read back as signed. The vertical edges
    // have no origin and pass through.
    EXPECT_EQ(scene.rdp().scissor(), (FixedPointRect{640, 8, 1240, 960}));
    EXPECT_EQ(scene.rdp().scissorMode(), 2);
    EXPECT_EQ(scene.rdp().scissorLeftOrigin, 512);

    // Later ordinary scissors are clamped between the bounds.
    DrawScene aligned;
    // The ordinary scissor exceeds the bounds on the top, right and bottom, so those edges become
    // 8, 1280 and 900. The left edge ends on its bound of 0 even with the offset of -40.
    aligned.enableExtended()
        .extended("SetScissorAlign", {{"leftOrigin", 2048},
                                      {"rightOrigin", 2048},
                                      {"offsetLeft", static_cast<uint16_t>(-40)},
                                      {"boundLeft", 0},
                                      {"boundTop", 8},
                                      {"boundRight", 1280},
                                      {"boundBottom", 900}})(
            "G_SETSCISSOR", {{"mode", 0}, {"ulx", 0}, {"uly", 0}, {"lrx", 1600}, {"lry", 960}})
        .run();
    // Origin 2048 anchors to neither edge of the image, so the bounds are plain quarter-pixel
    // coordinates.
    EXPECT_EQ(aligned.rdp().scissor(), (FixedPointRect{0, 8, 1280, 900}));
}

TEST(ExtendedCommands, RectanglesAnchoredByTheirOrigins) {
    DrawScene scene;
    // From the centre of the 320-pixel image to 10 pixels left of its right edge; then one whose
    // corners cross, which draws nothing.
    scene.enableExtended()
        .extended("FillRect", {{"leftOrigin", 512},
                               {"rightOrigin", 1024},
                               {"ulx", 0},
                               {"uly", 8},
                               {"lrx", static_cast<uint16_t>(-40)},
                               {"lry", 40}})
        .extended("FillRect",
                  {{"leftOrigin", 2048}, {"rightOrigin", 2048}, {"ulx", 80}, {"lrx", 40}, {"lry", 40}})
        .extended("TexRect", {{"tile", 0},
                              {"leftOrigin", 0},
                              {"rightOrigin", 2048},
                              {"lrx", 64},
                              {"lry", 32},
                              {"s", 0},
                              {"t", 32 << 5},
                              {"dsdx", 0x400},
                              {"dtdy", 0x400}})
        // Left origin 16 is also the flip bit: the same rectangle, 5 pixels on, flipped.
        .extended("TexRect", {{"tile", 0},
                              {"leftOrigin", 16},
                              {"rightOrigin", 16},
                              {"lrx", 64},
                              {"lry", 32},
                              {"s", 0},
                              {"t", 32 << 5},
                              {"dsdx", 0x400},
                              {"dtdy", 0x400}})
        .run();
    // Four rectangles were issued and three recorded: the one running from x 80 back to 40 leaves
    // no draw call behind, not even an empty one.
    const std::vector<DrawCall> calls = scene.drawCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].rect, (FixedPointRect{640, 8, 1240, 40}));
    EXPECT_EQ(calls[0].rectLeftOrigin, 512);
    EXPECT_EQ(calls[0].rectRightOrigin, 1024);
    EXPECT_EQ(calls[1].rect, (FixedPointRect{0, 0, 64, 32}));
    EXPECT_EQ(calls[1].textureOn, 1);
    // Origin 16 shifts both edges by 1280 * 16 / 1024 = 20 quarter pixels, which is 5 pixels, so 0
    // and 64 become 20 and 84.
    EXPECT_EQ(calls[2].rect, (FixedPointRect{20, 0, 84, 32}));
    // Six corners per rectangle, two texture coordinates each: the second corner's s and t trade
    // places when the rectangle is flipped.
    const std::vector<float>& texcoords = scene.data().rectTexcoords;
    // The fill rectangle also takes its 12 floats, so the textured ones start at 12 and 24.
    // Indexing by draw call depends on this.
    ASSERT_EQ(texcoords.size(), 3u * 12);
    const float* plain = &texcoords[12];
    const float* flipped = &texcoords[24];
    // The rectangle is 64 / 4 = 16 pixels wide and the step 0x400 is one texel per pixel, so s
    // runs from 0 to 16 while t stays at its start of 32.
    EXPECT_EQ(plain[2], 16.0f); // (s1, t0)
    EXPECT_EQ(plain[3], 32.0f);
    // Flipped, the same 16 pixels of width advance t instead of s, giving s 0 and t 32 + 16 = 48.
    EXPECT_EQ(flipped[2], 0.0f); // (s0, t1)
    EXPECT_EQ(flipped[3], 32.0f + 16.0f);
}

// Every pair goes through the same sequence of pushes, a change and pops, and is judged by one
// reading of the state it guards.
TEST(ExtendedCommands, PushPopPairsRestoreWhatTheyKept) {
    using Reading = std::vector<float>;
    struct Pair {
        const char* push;
        const char* pop;
        // Must alter what read returns, or the pair would prove nothing.
        std::function<void(DrawScene&)> change;
        std::function<Reading(State&)> read;
    };
    // Both helpers return a copy as a vector of floats, so colours, matrices and single words can
    // all be compared the same way, and a reading outlives the scene it came from.
    const auto floats = [](const float* first, size_t count) { return Reading(first, first + count); };
    const auto value = [](uint32_t word) { return Reading{static_cast<float>(word)}; };
    const Pair pairs[] = {
        {"PushEnvColor", "PopEnvColor",
         [](DrawScene& s) {
             s("G_SETENVCOLOR", {{"color", 0x11223344}});
         },
         [&](State& s) { return floats(s.rdp->envColor(), 4); }},
        {"PushFillColor", "PopFillColor",
         [](DrawScene& s) {
             s("G_SETFILLCOLOR", {{"color", 7}});
         },
         [&](State& s) { return value(s.rdp->fillColor()); }},
        {"PushScissor", "PopScissor",
         [](DrawScene& s) {
             s("G_SETSCISSOR", {{"ulx", 4}, {"uly", 4}, {"lrx", 8}, {"lry", 8}});
         },
         [&](State& s) { return value(static_cast<uint32_t>(s.rdp->scissor().lrx)); }},
        {"PushGeometryMode", "PopGeometryMode", [](DrawScene& s) { s.mode(0x1234); },
         [&](State& s) { return value(s.rsp->geometryMode()); }},
        {"PushOtherMode", "PopOtherMode",
         [](DrawScene& s) {
             s("G_RDPSETOTHERMODE", {{"high", 0x100000}, {"low", 0x30}});
         },
         [&](State& s) { return value(s.rdp->otherModeL); }},
        {"PushCombine", "PopCombine",
         [](DrawScene& s) {
             s("G_SETCOMBINE", {{"mux0", 0x123456}, {"mux1", 0x789}});
         },
         [&](State& s) { return value(s.rdp->combine()[0]); }},
        {"PushViewport", "PopViewport",
         [](DrawScene& s) {
             s("G_MOVEMEM", {{"size", 1}, {"index", 8}, {"address", records + 0x10}});
         },
         [&](State& s) { return floats(s.rsp->viewportStack[s.rsp->viewportStackSize - 1].scale, 3); }},
        {"PushProjectionMatrix", "PopProjectionMatrix",
         [](DrawScene& s) {
             // Loads, rather than multiplies, the doubling matrix that the scene builder places at
             // records + 0x100.
             s("G_MTX", {{"size", 7}, {"params", 0x4 | 0x2}, {"address", records + 0x100}});
         },
         [&](State& s) { return floats(&s.rsp->projection().m[0][0], 16); }},
    };
    // Builds and runs one scene with the given number of pushes, an optional change and the given
    // number of pops. With all three left out it yields the untouched starting state.
    const auto scene = [](const Pair& pair, int pushes, bool change, int pops) {
        auto made = std::make_unique<DrawScene>();
        const double doubled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
        // The matrix and the viewport record are written for every pair, though only two of them
        // load one, so that the builder needs no special cases. Both must be in guest memory
        // before run() walks the commands that read them.
        made->harness().writeFixedMatrix(records + 0x100, doubled);
        made->harness().writeRecord(records + 0x10, {1, 0, 1, 0, 2, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0});
        made->enableExtended();
        for (int i = 0; i < pushes; i++) {
            made->extended(pair.push);
        }
        if (change) {
            pair.change(*made);
        }
        for (int i = 0; i < pops; i++) {
            made->extended(pair.pop);
        }
        made->run();
        return made;
    };
    for (const Pair& pair : pairs) {
        // The baseline: no push, change or pop. The temporary scene lives until the end of the
        // statement, which is long enough for read to copy its values out.
        const Reading kept = pair.read(scene(pair, 0, false, 0)->state());
        // Pushes past 16 levels are ignored, so as many pops end at the first level again.
        for (int depth : {1, 20}) {
            // Without this check a change that had no effect would let the restore check below
            // pass for nothing.
            EXPECT_NE(pair.read(scene(pair, depth, true, 0)->state()), kept) << pair.push;
            EXPECT_EQ(pair.read(scene(pair, depth, true, depth)->state()), kept)
                << pair.pop << " after " << depth;
        }
    }
}

TEST(ExtendedCommands, VertexDepthTestRunsAroundDrawCalls) {
    DrawScene scene;
    scene.enableExtended()
        .vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}})
        .extended("VertexZTest", {{"slot", 1}})
        .triangle(0, 1, 2)
        .triangle(0, 2, 1)
        .extended("EndVertexZTest")
        .triangle(0, 1, 2)
        .run();
    const std::vector<DrawCall> calls = scene.drawCalls();
    // The four calls are the opening marker, the two tested triangles merged into one, the closing
    // marker and the triangle after the run. Markers must split the batches, because the renderer
    // could not otherwise tell which triangles the test covers.
    ASSERT_EQ(calls.size(), 4u);
    // Mode 1 opens the run and mode 2 closes it. The calls between and after keep mode 0.
    EXPECT_EQ(calls[0].vertexTestZMode, 1);
    EXPECT_EQ(calls[0].vertexTestZIndex, 1u);
    EXPECT_EQ(calls[0].triangleCount, 1u);
    EXPECT_EQ(calls[1].vertexTestZMode, 0);
    EXPECT_EQ(calls[1].triangleCount, 2u);
    EXPECT_EQ(calls[2].vertexTestZMode, 2);
    EXPECT_EQ(calls[3].vertexTestZMode, 0);
    // Both markers are degenerate triangles on the tested vertex's row.
    const std::vector<uint32_t>& faces = scene.data().faceIndices;
    // Five triangles of three indices: a marker, two tested, a marker, one untested. The closing
    // marker therefore starts at 3 + 6 = 9.
    ASSERT_EQ(faces.size(), 15u);
    EXPECT_EQ(std::vector<uint32_t>(faces.begin(), faces.begin() + 3), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(std::vector<uint32_t>(faces.begin() + 9, faces.begin() + 12), (std::vector<uint32_t>{1, 1, 1}));
    // Counts the indices of the two markers only, 3 + 3.
    EXPECT_EQ(scene.workload.testZIndexCount, 6u);

    // A slot whose row belongs to an earlier workload opens nothing.
    scene.workload.begin(1);
    // Slot 1 still holds the row it got in the previous workload, and that row means nothing in
    // the new one. Slot 300, which was never loaded, is refused as well.
    scene.rsp().vertexTestZ(1);
    scene.rsp().vertexTestZ(300);
    // Flushed first, so that a marker still waiting to be recorded would show up in the count.
    scene.state().flushDrawCall();
    EXPECT_EQ(scene.workload.drawCallCount, 0u);
    EXPECT_EQ(scene.rsp().vertexTestZMode, 0);
}

TEST(ExtendedCommands, ExtendedVerticesCarryTheirVelocity) {
    DrawScene scene;
    // Two 24-byte records: now (10, 20, 30) before (4, 25, -32768); now equal to before.
    scene.harness().writeBytes(
        vertex_records, {0, 10, 0, 20, 0, 30, 0, 0, 0, 32, 0, 64, 1, 2, 3, 4, 0, 4, 0, 25, 0x80, 0, 0, 0, //
                         0, 1,  0, 2,  0, 3,  0, 0, 0, 0,  0, 0,  5, 6, 7, 8, 0, 1, 0, 2,  0,    3, 0, 0});
    // Only the first command loads anything. A count of zero adds no rows, and ten vertices from
    // slot 250 would run to slot 259, so that load is dropped whole instead of being cut short.
    scene.enableExtended()
        .extended("Vertex", {{"count", 2}, {"first", 4}, {"address", vertex_records}})
        .extended("Vertex", {{"count", 0}, {"first", 0}, {"address", vertex_records}})
        .extended("Vertex", {{"count", 10}, {"first", 250}, {"address", vertex_records}})
        .run();
    const DrawData& data = scene.data();
    ASSERT_EQ(data.vertexWorldIndices.size(), 2u);
    // Each delta is the current position minus the earlier one: 10 - 4 = 6 and 20 - 25 = -5. The
    // third, 30 + 32768 = 32798, does not fit in 16 bits and wraps to -32738 instead of
    // saturating.
    EXPECT_EQ(data.positionDeltas, (std::vector<int16_t>{6, -5, static_cast<int16_t>(30 + 32768), 0, 0, 0}));
    EXPECT_EQ(data.texcoordDeltas, std::vector<float>(4, 0.0f));
    EXPECT_EQ(data.positions, (std::vector<int16_t>{10, 20, 30, 1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(data.normalColors.begin(), data.normalColors.begin() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    // Loading starts at slot 4, so slot 5 refers to the second row, index 1.
    EXPECT_EQ(scene.rsp().vertexIndices[5], 1u);
}

TEST(ExtendedCommands, ExtendedAddressesReachPastTheSegmentsInsideGuestMemory) {
    struct Case {
        bool extended;
        uint32_t address;
        // Zero doubles as "no vertex", so the vertices placed in memory must have a nonzero x.
        int16_t x; // of the vertex read, 0 when none
    };
    const Case cases[] = {
        {true, 0x80000000 | far_vertices, 1},  // physical, no segment
        {false, 0x80000000 | far_vertices, 2}, // segment 0 and the 24-bit mask
        {true, 0xA0000000, 0},                 // 512 MiB: past guest memory
    };
    for (const Case& c : cases) {
        DrawScene scene;
        scene.harness().writeBytes(far_vertices, vertexBytes({{1, 0, 0}}));
        scene.harness().writeBytes(segment_vertices, vertexBytes({{2, 0, 0}}));
        // Extended commands are enabled in every case, so SetRDRAMExtended alone decides how the
        // address is read.
        scene("G_MOVEWORD", {{"index", 6}, {"offset", 0}, {"value", segment_base}}).enableExtended();
        if (c.extended) {
            scene.extended("SetRDRAMExtended", {{"on", 1}});
        }
        // With count 1 and end 1 the vertex goes to slot 0.
        scene("G_VTX", {{"count", 1}, {"end", 1}, {"address", c.address}});
        const std::string errors = captureOutput(2, [&] { scene.run(); });
        SCOPED_TRACE(errors);
        const std::vector<int16_t>& positions = scene.data().positions;
        // An address past guest memory must add no vertex at all, not one filled with zeros. Here
        // 0xA0000000 - 0x80000000 = 0x20000000, which is 512 MiB.
        if (c.x == 0) {
            EXPECT_TRUE(positions.empty()) << std::hex << c.address;
        } else {
            ASSERT_EQ(positions.size(), 3u) << std::hex << c.address;
            EXPECT_EQ(positions[0], c.x) << std::hex << c.address;
        }
    }
}

} // namespace
} // namespace Lumarc
