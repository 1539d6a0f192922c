// Walks of assembled display lists on test builds of three families: the handlers' decoding, the
// RSP and RDP state they leave, the walk's own rules, and the malformed commands whose ranges,
// indices or counts leave the tables (each case names the command that used to misbehave).
#include "lumarc/gbi_handlers.hpp"
#include "support/hle_harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace Lumarc {
namespace {

using namespace testing;

constexpr TestMicrocode testBuild{7, 0x1390, 0x420};

// The build name decides which family the one shared test microcode is detected as. The microcode
// is only placed in guest memory here; a test that calls processDisplayLists itself has to call
// loadUCode first.
std::unique_ptr<Harness> harnessFor(const char* build) {
    auto harness = std::make_unique<Harness>(databaseFor(testBuild, build));
    harness->placeMicrocode(testBuild);
    return harness;
}

// The descriptor is dereferenced without a check, so the name must be one that findGBIDescriptor
// knows.
GBIFamily familyOf(const char* build) {
    return findGBIDescriptor(build)->family;
}

// A list of one family, ended by its end-of-list command.
class List {
public:
    explicit List(GBIFamily family) : assembler_(family) {}
    // Returning the list itself lets commands be chained as successive pairs of parentheses, which
    // is how the tests below spell whole lists.
    List& operator()(std::string_view name, FieldValues fields = {}) {
        assembler_.command(name, fields);
        return *this;
    }
    List& raw(uint32_t w0, uint32_t w1) {
        assembler_.raw(w0, w1);
        return *this;
    }
    // This appends the end command before handing out the words, so call it once, last; a second
    // call would add another end command.
    std::vector<uint32_t> end() {
        assembler_.command("G_ENDDL");
        return assembler_.words();
    }

private:
    DisplayListAssembler assembler_;
};

const char* const f3dBuild = "2.0D, 04-01-96 (F3D SDK 2.0E)";
const char* const f3dexBuild = "F3DEX 1.21";
const char* const f3dex2Build = "F3DEX2.fifo 2.08";

TEST(Interpreter, SameMicrocodeAddressesDetectOnce) {
    auto harness = harnessFor(f3dex2Build);
    harness->interpreter.loadUCode(text_address, data_address, true);
    ASSERT_NE(harness->interpreter.currentGBI, nullptr);
    // With the segment gone, only a new detection could fail.
    harness->writeBytes(text_address, std::vector<uint8_t>(64, 0));
    // The addresses differ from the first load only in the top byte and the low three bits. They
    // must be taken as the same microcode, because a new detection would read the zeros written
    // above and fail.
    harness->interpreter.loadUCode(text_address | 0x85000005u, data_address | 0x7F000003u, true);
    EXPECT_NE(harness->interpreter.currentGBI, nullptr);
}

TEST(Interpreter, LoadUCodeTakesTheHalfWordAndResetsOnLoad) {
    auto harness = harnessFor(f3dex2Build);
    // The order matters: the clip ratio becomes 9 first, then the half-word command supplies the
    // data address, and the load takes that together with its own text address. A ratio of 2
    // afterwards shows that the load reset it.
    harness->runTask(
        List(GBIFamily::F3DEX2)("G_MOVEWORD", {{"index", 4}, {"offset", 4}, {"value", 9}})
            .raw(0xE1000000, data_address)("G_LOAD_UCODE", {{"length", 0x7FF}, {"text", text_address}})
            .end());
    EXPECT_EQ(harness->state.rsp->clipRatios[0], 2); // the reset on load set all four again
    EXPECT_EQ(harness->state.rsp->clipRatios[2], -2);
    EXPECT_EQ(harness->state.rdpHalf1, data_address);
}

TEST(Interpreter, AnExtendedOpcodeHidesTheFamilyEntry) {
    auto harness = harnessFor(f3dex2Build);
    harness->writeWords(0x300000, List(GBIFamily::F3DEX2)("G_SETFILLCOLOR", {{"color", 0x1234}}).end());
    harness->interpreter.loadUCode(text_address, data_address, true);
    // 0xDE is the call opcode of this family. While it is the extended opcode, the G_DL below is
    // not a call, so the fill colour in the sub-list is never reached, yet the walk goes on to the
    // fog colour.
    harness->state.enableExtendedGBI(0xDE);
    const auto list =
        List(GBIFamily::F3DEX2)("G_DL", {{"address", 0x300000}})("G_SETFOGCOLOR", {{"color", 0xFF}}).end();
    harness->writeWords(list_address, list);
    harness->interpreter.processDisplayLists(list_address, harness->state.fromRDRAM(list_address));
    EXPECT_EQ(harness->state.rdp->fillColor(), 0u);
    EXPECT_EQ(harness->state.rdp->fogColor()[3], 1.0f);
    // With the extended opcode off, the same words are a call again and the sub-list sets the fill
    // colour. The counter ends at 2, one for each walk.
    harness->state.disableExtendedGBI();
    harness->interpreter.processDisplayLists(list_address, harness->state.fromRDRAM(list_address));
    EXPECT_EQ(harness->state.rdp->fillColor(), 0x1234u);
    EXPECT_EQ(harness->state.displayListCounter, 2u);
}

TEST(Interpreter, SubListsReturnToTheCommandAfterTheCall) {
    auto harness = harnessFor(f3dBuild);
    harness->writeWords(0x300000, List(GBIFamily::F3D)("G_SETFILLCOLOR", {{"color", 1}}).end());
    // The first G_DL returns, so the fog colour is set. The second has nopush and leaves no return
    // address, so the sub-list's end command ends the whole walk before the blend colour.
    harness->runTask(List(GBIFamily::F3D)("G_DL", {{"address", 0x300000}})("G_SETFOGCOLOR", {{"color", 2}})(
                         "G_DL", {{"nopush", 1}, {"address", 0x300000}})("G_SETBLENDCOLOR", {{"color", 3}})
                         .end());
    EXPECT_EQ(harness->state.rdp->fillColor(), 1u);
    EXPECT_EQ(harness->state.rdp->fogColor()[3], 2.0f / 255.0f);
    EXPECT_EQ(harness->state.rdp->blendColor()[3], 0.0f); // a branch does not return
    EXPECT_TRUE(harness->state.displayListStack.empty());
}

TEST(Interpreter, RawStreamsCarryACutCommandToTheNextStream) {
    auto harness = harnessFor(f3dex2Build);
    // A 32-byte raw triangle (id 0x08), then a fill colour.
    std::vector<uint32_t> words = {0xC8000000, 0, 0, 0, 0, 0, 0, 0, 0xF7000000, 0xCAFE};
    harness->writeWords(0x300000, words);
    const uint8_t* start = harness->state.fromRDRAM(0x300000);
    // The stream ends 8 bytes into the 32-byte triangle, so 8 bytes are held over and 24 are still
    // missing.
    harness->interpreter.processRDPLists(0x300000, start, start + 8);
    EXPECT_EQ(harness->state.rdp->pendingCommandBytes, 8u);
    EXPECT_EQ(harness->state.rdp->pendingCommandMissing, 24u);
    // These 32 bytes are the 24 that complete the triangle plus the 8 of the fill colour. The fill
    // colour is only decoded correctly if the held bytes are joined first.
    harness->interpreter.processRDPLists(0x300008, start + 8, start + 40);
    EXPECT_EQ(harness->state.rdp->pendingCommandMissing, 0u);
    EXPECT_EQ(harness->state.rdp->fillColor(), 0xCAFEu);
}

TEST(Interpreter, RawStreamsEndWhereGuestMemoryEnds) {
    auto harness = harnessFor(f3dex2Build);
    // Exactly one 8-byte command fits between this address and the end of guest memory.
    const uint32_t last = zorvek::rdram_size - 8;
    harness->writeWords(last, {0xF7000000, 0xBEEF});
    const uint8_t* start = harness->state.fromRDRAM(last);
    // The stream's end lies past guest memory: the walk stops at its end instead of reading on.
    harness->interpreter.processRDPLists(last, start, start + 0x1000);
    EXPECT_EQ(harness->state.rdp->fillColor(), 0xBEEFu);
}

TEST(F3D, MoveMemoryOfAForcedMatrixConsumesFourCommands) {
    auto harness = harnessFor(f3dBuild);
    double elements[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    harness->writeFixedMatrix(0x301000, elements);
    // Index 0x9E begins a forced matrix, which is read through this command's address. The three
    // commands after it count as the rest of the move and are skipped, which is why the fill
    // colours 1 to 3 leave the register at 0.
    harness->runTask(List(GBIFamily::F3D)("G_MOVEMEM", {{"index", 0x9E}, {"address", 0x301000}})(
                         "G_SETFILLCOLOR", {{"color", 1}})("G_SETFILLCOLOR", {{"color", 2}})("G_SETFILLCOLOR",
                                                                                             {{"color", 3}})
                         .end());
    EXPECT_EQ(harness->state.rdp->fillColor(), 0u);
    EXPECT_EQ(harness->state.rsp->modelViewProjection[0][0], 2.0f);
    EXPECT_TRUE(harness->state.rsp->modelViewProjectionForced);
}

TEST(F3D, MatricesPushUpToThirtyTwoLevelsAndPopOnlyTheModelView) {
    auto harness = harnessFor(f3dBuild);
    double elements[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    List list(GBIFamily::F3D);
    for (int i = 0; i < 33; i++) {
        // Element 12 is row 3, column 0, so each matrix carries its own number as its x
        // translation and can be recognised on the stack later.
        elements[12] = i;
        harness->writeFixedMatrix(0x301000 + 64 * i, elements);
        list("G_MTX", {{"params", 0x4 | 0x2}, {"length", 64}, {"address", 0x301000u + 64 * i}}); // push, load
    }
    // Which = 1 names the projection, so this pop must leave the model-view stack at its 32
    // levels.
    list("G_POPMTX", {{"which", 1}});
    harness->runTask(list.end());
    RSP& rsp = *harness->state.rsp;
    EXPECT_EQ(rsp.modelViewStackSize, 32);
    EXPECT_EQ(rsp.modelView()[3][0], 32.0f); // the 33rd push overwrote the top
    // The stack starts with one level, so the push of matrix i fills index i + 1: matrix 29 is at
    // index 30. Matrix 30 fills the last index, 31, and matrices 31 and 32 then replace it there.
    EXPECT_EQ(rsp.modelViewStack[30][3][0], 29.0f);
    EXPECT_EQ(rsp.modelViewAddresses[31], 0x301000u + 64 * 32);
}

TEST(F3D, MoveWordsAndTheTaskReset) {
    auto harness = harnessFor(f3dBuild);
    // This family encodes the light count as 32 bytes per light plus 32 with the top bit set: 4 *
    // 32 + 32 gives 4 lights. Light colours also go in steps of 32, so offset 0x20 reaches
    // lights[1].
    harness->runTask(
        List(GBIFamily::F3D)("G_MOVEWORD", {{"index", 6}, {"offset", 6 * 4}, {"value", 0x100000}})(
            "G_MOVEWORD", {{"index", 2}, {"value", 0x80000000u + 4 * 32 + 32}})(
            "G_MOVEWORD", {{"index", 10}, {"offset", 0x20}, {"value", 0xFF8000FF}})
            .end());
    RSP& rsp = *harness->state.rsp;
    EXPECT_EQ(rsp.segments[6], 0x100000u);
    EXPECT_EQ(rsp.numLights, 4);
    uint32_t color;
    // Light records keep guest words in host byte order, so copying four bytes gives the colour as
    // the list wrote it.
    std::memcpy(&color, rsp.lights[1] + 4, 4);
    EXPECT_EQ(color, 0xFF8000FFu);
    EXPECT_EQ(rsp.lookAt.x[1], 1.0f); // the Fast3D task reset
    EXPECT_EQ(rsp.lookAt.y[0], 1.0f);
    EXPECT_EQ(rsp.fog.mul, 256.0f);
    // Segment 6 translates with its low three bits dropped.
    EXPECT_EQ(rsp.fromSegmented(0x06000010), 0x100010u);
    EXPECT_EQ(rsp.fromSegmented(0x06000013), 0x100010u);
    harness->state.setExtendedRDRAM(true);
    EXPECT_EQ(rsp.fromSegmented(0x80400000), 0x400000u);
}

TEST(F3DEX2, OtherModesSpecialAndTextureFields) {
    auto harness = harnessFor(f3dex2Build);
    // The field is n + 1 bits wide and s counts from the top: 32 - 0x12 - 2 = 12, so the first
    // command replaces bits 12 and 13. In the expected 0x00083CFF those bits are the 0x3000
    // written here; the others were there before the command.
    harness->runTask(
        List(GBIFamily::F3DEX2)("G_SETOTHERMODE_H", {{"s", 0x12}, {"n", 1}, {"data", 0x3000}})(
            "G_SETOTHERMODE_L", {{"s", 0x20}, {"n", 1}, {"data", 0x2}})(
            "G_TEXTURE", {{"level", 1}, {"tile", 2}, {"on", 1}, {"scaleS", 0x8000}, {"scaleT", 0x4000}})(
            "G_GEOMETRYMODE", {{"keep", 0xFFFFFF & ~0x800000u}, {"set", 0x400}})
            .end());
    EXPECT_EQ(harness->state.rdp->otherModeH, 0x00083CFFu);
    EXPECT_EQ(harness->state.rdp->otherModeL, 0x2u);
    const RSP::Texture& texture = harness->state.rsp->texture;
    EXPECT_EQ(texture.tile, 2);
    // The command carries the highest level, the state the number of levels: level 1 is stored as
    // 2.
    EXPECT_EQ(texture.levels, 2);
    EXPECT_EQ(texture.on, 1);
    EXPECT_EQ(texture.scaleS, 0x8000);
    // The keep mask is applied before the set bits are added, so 0x400 alone remains.
    EXPECT_EQ(harness->state.rsp->geometryMode(), 0x400u);
    EXPECT_TRUE(harness->state.drawStatus.isChanged(DrawAttribute::GeometryMode));
}

TEST(F3DEX2, SpecialOneRebuildsTheMatrixOnlyUnderHBuilds) {
    // The same list runs on an H build and on another one. Only the H build multiplies the two
    // matrices on mode 1, giving 3 * 3 = 9; the other leaves the combined matrix at zero.
    for (const char* build : {"F3DEX2.fifo 2.04H", f3dex2Build}) {
        auto harness = harnessFor(build);
        double elements[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
        harness->writeFixedMatrix(0x301000, elements);
        // The parameter bits differ from F3D: here 0x4 selects the projection and 0x1 suppresses
        // the push, whereas F3D uses 0x4 for the push. With no push, the stack must stay at one
        // level.
        harness->runTask(
            List(familyOf(build))("G_MTX", {{"params", 0x2 | 0x1}, {"address", 0x301000}}) // load, no push
            ("G_MTX", {{"params", 0x4 | 0x2 | 0x1}, {"address", 0x301000}})                // projection
            ("G_SPECIAL_1", {{"mode", 1}})
                .end());
        const float expected = std::string_view(build).ends_with("H") ? 9.0f : 0.0f;
        EXPECT_EQ(harness->state.rsp->modelViewProjection[0][0], expected) << build;
        EXPECT_EQ(harness->state.rsp->modelViewStackSize, 1) << build;
    }
}

TEST(F3DEX2, LightsLookAtsAndViewports) {
    auto harness = harnessFor(f3dex2Build);
    // The colour is in bytes 0 to 2 and the direction in bytes 8 to 10. The same record therefore
    // serves both as a light and as a look-at direction.
    harness->writeRecord(0x301000, {0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 0, 0, 0, 5, 0, 0, 0, 0, 0});
    harness->writeRecord(0x301010, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Viewport: scale 640, 480, 511 x 4 ... translate 640, 480, 511.
    harness->writeRecord(
        0x301020, {0x02, 0x80, 0x01, 0xE0, 0x01, 0xFF, 0, 0, 0x02, 0x80, 0x01, 0xE0, 0x01, 0xFF, 0, 0});
    // The offset field counts 8-byte units and a slot is 24 bytes, or 3 units. Units 0 and 3 are
    // the two look-at directions, and unit 6, byte 48, is the first light.
    harness->runTask(List(GBIFamily::F3DEX2)(
                         "G_MOVEMEM", {{"size", 1}, {"offset", 3 * 2}, {"index", 10}, {"address", 0x301000}})(
                         "G_MOVEMEM", {{"size", 1}, {"offset", 0}, {"index", 10}, {"address", 0x301000}})(
                         "G_MOVEMEM", {{"size", 1}, {"offset", 3}, {"index", 10}, {"address", 0x301010}})(
                         "G_MOVEMEM", {{"size", 1}, {"index", 8}, {"address", 0x301020}})(
                         "G_MOVEWORD", {{"index", 2}, {"value", 0x105 * 24}})
                         .end());
    RSP& rsp = *harness->state.rsp;
    // The ^ 3 turns a guest byte index into its place in a host-order word: guest byte 2 is stored
    // at index 1.
    EXPECT_EQ(rsp.lights[0][2 ^ 3], 0x30); // light 1 (offset 48) is the first record
    EXPECT_EQ(rsp.lookAt.x[2], 1.0f);      // (0, 0, 5) has unit length
    EXPECT_EQ(rsp.lookAt.y[2], 0.0f);      // a zero direction stays zero
    EXPECT_EQ(rsp.numLights, 5);           // 0x105 keeps its low byte
    // Viewport x and y are in quarter pixels, so 640 becomes 160, while z is divided by 1024.
    EXPECT_EQ(rsp.viewportStack[0].scale[0], 160.0f);
    EXPECT_EQ(rsp.viewportStack[0].translate[2], 511.0f / 1024.0f);
}

TEST(RSPState, ProjectionEstimatesFollowTheLoadedMatrix) {
    auto harness = harnessFor(f3dex2Build);
    RSP& rsp = *harness->state.rsp;
    harness->interpreter.loadUCode(text_address, data_address, true);
    // The bottom right element is 0, as in a pure perspective matrix, so loading it leaves the
    // view estimate at identity and the whole matrix becomes the projection estimate.
    const double perspective[16] = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -1, 0, 0, -20, 0};
    const double merged[16] = {1, 0, 0.5, -0.5, 0, 1, 0, 0, 0.5, 0, 1, -1, 0, 0, 2, 3};
    const double translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1};
    harness->writeFixedMatrix(0x301000, perspective);
    harness->writeFixedMatrix(0x301040, merged);
    harness->writeFixedMatrix(0x301080, translation);
    rsp.matrix(0x301000, 0x4 | 0x2);
    EXPECT_EQ(rsp.viewStack[0], Matrix::identity());
    EXPECT_EQ(rsp.projectionEstimateStack[0][3][2], -20.0f);
    rsp.matrix(0x301080, 0x4); // an affine multiply changes the view estimate
    EXPECT_EQ(rsp.viewStack[0][3][0], 4.0f);
    // The new matrix is multiplied in front of the loaded one, so the translation of 4 is scaled
    // by 1.5 to give 6. The reverse order would give 4.
    EXPECT_EQ(rsp.projectionStack[0][3][0], 6.0f);
    // A bottom right element other than 0 marks a matrix that already contains a view, so the load
    // has to divide it into a view and a projection estimate.
    rsp.matrix(0x301040, 0x4 | 0x2); // [3][3] = 3: split
    EXPECT_NE(rsp.viewStack[0], Matrix::identity());
    EXPECT_EQ(rsp.projectionAddresses[0], 0x301040u);
}

TEST(RSPState, InsertMatrixOffsets) {
    auto harness = harnessFor(f3dex2Build);
    RSP& rsp = *harness->state.rsp;
    const Matrix before = rsp.projection();
    // These two offsets lie outside the range that can be written: 0x0040 is just past the 64
    // bytes of the combined matrix, and 0xFF7F lies below the other matrices. Neither may change
    // anything.
    rsp.insertMatrix(0x0040, 0x00050006);
    rsp.insertMatrix(0xFF7F, 0x00050006);
    EXPECT_EQ(rsp.projection(), before);
    EXPECT_EQ(rsp.modelView(), Matrix::zero());
    // Offsets are 16-bit and wrap: 0xFFC0 is 64 bytes below the combined matrix and starts the
    // projection. Four bytes in are the integer halves of columns 2 and 3 of row 0, so one word
    // sets both, 5 from its high half and 6 from its low half.
    rsp.insertMatrix(0xFFC4, 0x00050006);
    EXPECT_EQ(rsp.projection()[0][2], 5.0f);
    EXPECT_EQ(rsp.projection()[0][3], 6.0f);
    EXPECT_TRUE(rsp.projectionChanged);
    // Integer halves fill the first 32 bytes of a matrix and fractions the next 32. Offset 0x20 is
    // thus the fraction of element [0][0], and 0x8000 / 65536 is 0.5.
    rsp.insertMatrix(0x0020, 0x80000000); // fraction halves of the combined matrix
    EXPECT_EQ(rsp.modelViewProjection[0][0], 0.5f);
    EXPECT_TRUE(rsp.modelViewProjectionForced);
}

TEST(RSPState, GroupStacksAndTheExtendedReset) {
    auto harness = harnessFor(f3dex2Build);
    RSP& rsp = *harness->state.rsp;
    const uint8_t settings[13] = {0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1};
    rsp.matrixId(42, true, false, settings, false, false);
    EXPECT_EQ(rsp.modelViewGroupStackSize, 2);
    EXPECT_EQ(rsp.modelViewGroupStack[1].id, 42u);
    EXPECT_EQ(rsp.modelViewGroupStack[1].editable, 1);
    // The flag is cleared so that the check below sees the change made by the pop and not the one
    // made by the push.
    rsp.modelViewGroupChanged = false;
    // Three levels are asked for but only one can go: the bottom entry always stays.
    rsp.popMatrixId(3, false);
    EXPECT_EQ(rsp.modelViewGroupStackSize, 1);
    EXPECT_TRUE(rsp.modelViewGroupChanged);
    rsp.setViewportAlign(0x400, 8, 8);
    rsp.resetExtended();
    // The origin at rest is 0x800 and not 0, so a reset that merely zeroed the alignment would
    // fail here.
    EXPECT_EQ(rsp.viewportAlign.origin, 0x800);
    EXPECT_EQ(rsp.modelViewGroupStack[0], TransformGroup{});
}

TEST(RDPState, ImagesAndAddressMasking) {
    auto harness = harnessFor(f3dex2Build);
    RDP& rdp = *harness->state.rdp;
    // Without extended RDRAM the address is cut to its low 24 bits, so 0x81100000 becomes
    // 0x100000. With it, as the depth image below shows, the bit at 0x01000000 survives.
    rdp.setColorImage(0, 2, 320, 0x81100000);
    EXPECT_EQ(rdp.colorImage.address, 0x100000u);
    EXPECT_TRUE(rdp.colorImageChanged);
    rdp.colorImageChanged = false;
    // This is the image already set, spelled with a plain address. Changes are judged on the
    // masked address, so the flag must stay clear.
    rdp.setColorImage(0, 2, 320, 0x100000);
    EXPECT_FALSE(rdp.colorImageChanged);
    harness->state.setExtendedRDRAM(true);
    rdp.setDepthImage(0x81100000);
    EXPECT_EQ(rdp.depthImageAddress, 0x01100000u);
    rdp.setTextureImage(0, 2, 32, 0x00100000);
    EXPECT_EQ(rdp.textureImage.address, 0x100000u);
}

TEST(RDPState, ScissorOriginsAndBounds) {
    auto harness = harnessFor(f3dex2Build);
    RDP& rdp = *harness->state.rdp;
    // The scissor origin is scaled by the colour image's width, so the image has to be set first.
    // An origin of 0x400 moves the left edge by one full width, 320 * 4 = 1280 quarter pixels.
    rdp.setColorImage(0, 2, 320, 0x100000);
    ExtendedAlignment align;
    align.leftOrigin = 0x400;
    rdp.setScissor(0, 0, 0, 1280, 960, align);
    EXPECT_EQ(rdp.scissor().ulx, 1280);
    EXPECT_EQ(rdp.scissorLeftOrigin, 0x400);
    rdp.setScissor(0, 0, 0, 1280, 960);
    EXPECT_EQ(rdp.scissor().ulx, 0);
    align = {};
    // With a minimum above the maximum, the maximum wins. The left edge is raised from 0 to 100
    // and then cut to 50, the right edge is cut from 1280 to 50, and the scissor ends up empty.
    align.minX = 100;
    align.maxX = 50;
    rdp.setScissor(1, 0, 0, 1280, 960, align);
    EXPECT_EQ(rdp.scissor().ulx, 50);
    EXPECT_EQ(rdp.scissor().lrx, 50);
    EXPECT_EQ(rdp.scissorMode(), 1);
}

// Every channel of the four colour registers is its byte over 255, as the division gives it at run
// time (the setters read the fractions from a table).
TEST(RDPState, ColourChannelsAreTheirBytesOver255) {
    auto harness = harnessFor(f3dex2Build);
    RDP& rdp = *harness->state.rdp;
    // Volatile keeps the compiler from folding the division or replacing it with a multiplication,
    // either of which could round differently. The comparison below is exact, with no tolerance.
    volatile float divisor = 255.0f;
    for (uint32_t v = 0; v < 256; v++) {
        // Each formula maps the 256 values of v onto all 256 bytes, so every channel meets every
        // byte, and mostly a different one from its neighbours, so that swapped channels are
        // noticed.
        const uint32_t bytes[4] = {v, 255 - v, v ^ 0x5A, (v * 7) & 0xFF};
        const uint32_t rgba = bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        rdp.setEnvColor(rgba);
        rdp.setPrimColor(0, 0, rgba);
        rdp.setBlendColor(rgba);
        rdp.setFogColor(rgba);
        for (int c = 0; c < 4; c++) {
            const float expected = static_cast<float>(bytes[c]) / divisor;
            for (const float* color : {rdp.envColor(), rdp.primColor(), rdp.blendColor(), rdp.fogColor()}) {
                ASSERT_EQ(color[c], expected) << "byte " << bytes[c] << ", channel " << c;
            }
        }
    }
}

TEST(RDPState, StacksRegistersAndCommandLengths) {
    auto harness = harnessFor(f3dex2Build);
    RDP& rdp = *harness->state.rdp;
    rdp.setEnvColor(0x10203040);
    // The stack starts at depth 1 and holds 16, so the last two of these 17 pushes find it full
    // and the depth stays at 16.
    for (int i = 0; i < 17; i++) {
        rdp.pushEnvColor();
    }
    EXPECT_EQ(rdp.depths[RDP::Env], 16);
    rdp.setEnvColor(0xFFFFFFFF);
    // Fifteen pops reach the bottom and the sixteenth has no effect. The colour there is the one
    // set before the pushes, because the later white only replaced the top.
    for (int i = 0; i < 16; i++) {
        rdp.popEnvColor();
    }
    EXPECT_EQ(rdp.depths[RDP::Env], 1);
    EXPECT_EQ(rdp.envColor()[0], 0x10 / 255.0f);
    harness->state.drawStatus.clearChanges();
    // A pop at the bottom must not mark anything as changed, and neither must the repeated
    // combiner and other mode values below.
    rdp.popEnvColor();
    EXPECT_FALSE(harness->state.drawStatus.anyChanged());

    rdp.setCombine(0x1122334455667788ull);
    harness->state.drawStatus.clearChanges();
    rdp.setCombine(0x1122334455667788ull);
    rdp.setOtherMode(0, 0);
    EXPECT_FALSE(harness->state.drawStatus.anyChanged());

    rdp.setPrimDepth(0xFFFF, 0xFFFF);
    EXPECT_EQ(rdp.primDepth()[0], 1.0f);
    EXPECT_EQ(rdp.primDepth()[1], 1.0f);
    rdp.setKeyR(255, 51, 0);
    // Setting green and blue must leave the red key values alone, which the next two checks
    // confirm.
    rdp.setKeyGB(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(rdp.keyCenter[0], 1.0f);
    EXPECT_EQ(rdp.keyScale[0], 51 / 255.0f);
    rdp.forceTrueBilerp(5);
    EXPECT_EQ(rdp.extendedFlags, 2u);
    // Lengths are in 64-bit words. A plain triangle takes 4, and one with shade, texture and depth
    // takes 4 + 8 + 8 + 2 = 22. Texture rectangles take 2.
    EXPECT_EQ(rdp.commandLengths[0x08], 4);
    EXPECT_EQ(rdp.commandLengths[0x0F], 22);
    EXPECT_EQ(rdp.commandLengths[0x24], 2);
    EXPECT_EQ(rdp.commandLengths[0x25], 2);
    EXPECT_EQ(rdp.commandLengths[0x3F], 1);
}

TEST(RDPState, CombinerInputs) {
    using C = CombinerColorInput;
    using A = CombinerAlphaInput;
    // The third argument picks the input A, B, C or D of (A - B) * C + D, and the last one the
    // second cycle. The same code means different things by slot: 7 is noise in A and K4 in B.
    EXPECT_EQ(RDP::combinerColorInput(7u << 20, 0, 0, false), C::Noise);
    EXPECT_EQ(RDP::combinerColorInput(0, 7u << 28, 1, false), C::K4);
    EXPECT_EQ(RDP::combinerColorInput(0, 6u << 6, 3, true), C::One);
    EXPECT_EQ(RDP::combinerColorInput(15u << 15, 0, 2, false), C::K5);
    // In slot C, codes from 16 upwards read as zero; the next line shows that a slot past D does
    // too.
    EXPECT_EQ(RDP::combinerColorInput(16u, 0, 2, true), C::Zero);
    EXPECT_EQ(RDP::combinerColorInput(0, 0, 4, false), C::Zero);
    // In the alpha multiplier slot, codes 0 and 6 stand for the two LOD fractions, while code 6 in
    // slot A is the constant one.
    EXPECT_EQ(RDP::combinerAlphaInput(0, 0, 2, false), A::LODFraction);
    EXPECT_EQ(RDP::combinerAlphaInput(6u << 9, 0, 2, false), A::PrimLODFraction);
    EXPECT_EQ(RDP::combinerAlphaInput(0, 6u << 21, 0, true), A::One);
}

// Each malformed command below used to read or write outside its table or guest memory, or to
// run for millions of steps; it is now skipped, bounded or ends the walk with one line.
TEST(MalformedCommands, RangesOutsideGuestMemorySkipTheCommandWithOneLine) {
    auto harness = harnessFor(f3dex2Build);
    harness->state.setExtendedRDRAM(true);
    std::string errors = captureOutput(2, [&] {
        harness->runTask(
            List(GBIFamily::F3DEX2)("G_MTX", {{"params", 0x3}, {"address", 0xA0000000}})(
                "G_MOVEMEM", {{"index", 8}, {"address", 0xFFFFFFF8}})("G_SETFILLCOLOR", {{"color", 5}})
                .end());
    });
    // Both the matrix and the viewport address are out of range, yet only one line is printed: the
    // second bad command is skipped silently.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("outside guest memory"), std::string::npos);
    EXPECT_EQ(harness->state.rdp->fillColor(), 5u); // the walk went on
    EXPECT_EQ(harness->state.rsp->modelView(), Matrix::zero());
}

TEST(MalformedCommands, ACallOutsideGuestMemoryEndsTheWalk) {
    auto harness = harnessFor(f3dex2Build);
    harness->state.setExtendedRDRAM(true);
    // A bad data address only costs its own command, but after a bad call address there is no list
    // to read, so the walk stops and the fill colour after the call is not set.
    const std::string errors = captureOutput(2, [&] {
        harness->runTask(
            List(GBIFamily::F3DEX2)("G_DL", {{"address", 0xF0000000}})("G_SETFILLCOLOR", {{"color", 5}})
                .end());
    });
    EXPECT_NE(errors.find("the list ends here"), std::string::npos) << errors;
    EXPECT_EQ(harness->state.rdp->fillColor(), 0u);
}

TEST(MalformedCommands, AListThatBranchesToItselfStopsOnce) {
    auto harness = harnessFor(f3dex2Build);
    const std::string errors = captureOutput(2, [&] {
        // A nopush branch saves no return address, so the nesting limit never applies here. Only
        // the bound of 1048576 commands ends this loop.
        harness->runTask(List(GBIFamily::F3DEX2)("G_DL", {{"nopush", 1}, {"address", list_address}}).end());
    });
    EXPECT_EQ(
        errors,
        "Display list 0x00520000: no end after 1048576 commands; the task ends here and the frame is drawn "
        "as far as it got.\n");
    // As at the list's own full synchronisation, the game learns that the RDP is done.
    EXPECT_EQ(harness->miInterrupt & mi_interrupt_dp, mi_interrupt_dp);
}

TEST(MalformedCommands, CallsNestAtMostSixtyFourDeep) {
    auto harness = harnessFor(f3dex2Build);
    const std::string errors = captureOutput(2, [&] {
        // Here every round saves a return address, so the depth limit ends the walk long before
        // the command limit does. The 64 addresses are still on the stack afterwards, so the next
        // task has to start by dropping them.
        harness->runTask(List(GBIFamily::F3DEX2)("G_DL", {{"address", list_address}}).end());
    });
    EXPECT_EQ(harness->state.displayListStack.size(), max_display_list_depth);
    EXPECT_NE(errors.find("calls nest deeper than 64"), std::string::npos) << errors;
}

// The detection of a microcode a list loads can fail: nothing is left to read the rest of the list
// with, so the walk ends there with one line. The next task's own microcode is detected again.
TEST(MalformedCommands, ALoadOfAnUnknownMicrocodeEndsTheWalk) {
    auto harness = harnessFor(f3dex2Build);
    constexpr uint32_t unknownText = 0x600000;
    const std::string errors = captureOutput(2, [&] {
        // Nothing has been placed at this text address, so detection finds no match. The fill
        // colour behind the load must stay unset, as its opcode can no longer be interpreted.
        harness->runTask(List(GBIFamily::F3DEX2)
                             .raw(0xE1000000, data_address)("G_LOAD_UCODE", {{"text", unknownText}})(
                                 "G_SETFILLCOLOR", {{"color", 5}})
                             .end());
    });
    EXPECT_NE(errors.find("Unable to find a matching GBI"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Display list 0x00520000: the microcode loaded at 0x600000 and 0x510000 is not "
                          "interpreted; the list ends here.\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(harness->state.rdp->fillColor(), 0u);
    // The output is captured here only to keep it off the console; what matters is that the fill
    // colour becomes 6.
    captureOutput(2, [&] {
        harness->runTask(List(GBIFamily::F3DEX2)("G_SETFILLCOLOR", {{"color", 6}}).end());
    });
    EXPECT_EQ(harness->state.rdp->fillColor(), 6u);
}

// A game whose every frame's list loads the same uninterpreted microcode hears of it once, and again
// only for another one.
TEST(MalformedCommands, AnUninterpretedMicrocodeIsReportedOnceForItsAddresses) {
    auto harness = harnessFor(f3dex2Build);
    std::string errors;
    // Five tasks load two different addresses, three times and then twice, so two lines are
    // expected in total: one at the first load of each address.
    for (const uint32_t text : {0x600000u, 0x600000u, 0x600000u, 0x608000u, 0x608000u}) {
        errors += captureOutput(2, [&] {
            harness->runTask(List(GBIFamily::F3DEX2)
                                 .raw(0xE1000000, data_address)("G_LOAD_UCODE", {{"text", text}})
                                 .end());
        });
    }
    const auto count = [&](const std::string& text) {
        size_t found = 0;
        // The search resumes one character after each match, so it moves forward even when matches
        // overlap and ends when find returns npos.
        for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
            found++;
        return found;
    };
    EXPECT_EQ(count("the list ends here"), 2u) << errors;
    EXPECT_EQ(count("loaded at 0x600000 and 0x510000"), 1u) << errors;
    EXPECT_EQ(count("loaded at 0x608000 and 0x510000"), 1u) << errors;
}

// A walk cut off inside a called list leaves nothing behind for the next task: neither a return into
// the old list nor a call depth that refuses the next task's calls.
TEST(MalformedCommands, AWalkCutOffInsideACallLeavesNoReturnToTheNextTask) {
    auto harness = harnessFor(f3dex2Build);
    harness->state.setExtendedRDRAM(true);
    const auto cutOff =
        List(GBIFamily::F3DEX2)("G_DL", {{"address", 0xF0000000}})("G_SETFILLCOLOR", {{"color", 5}}).end();
    captureOutput(2, [&] {
        // One cut-off walk for each level of the limit: if a walk left its return address behind,
        // the stack would be full by the end.
        for (size_t task = 0; task < max_display_list_depth; task++) {
            harness->runTask(cutOff);
        }
    });
    // The empty list goes 0x100 further on, so the old list stays intact at list_address. A
    // leftover return address would lead to its fill colour of 5 and be noticed.
    harness->runTask(List(GBIFamily::F3DEX2).end(), list_address + 0x100);
    EXPECT_EQ(harness->state.rdp->fillColor(), 0u) << "the task returned into an old list";
    harness->writeWords(0x300000, List(GBIFamily::F3DEX2)("G_SETFILLCOLOR", {{"color", 6}}).end());
    const std::string errors = captureOutput(2, [&] {
        // This call is the second half of the check: with a stack still at the limit it would be
        // refused and the fill colour would stay 0.
        harness->runTask(List(GBIFamily::F3DEX2)("G_DL", {{"address", 0x300000}}).end(),
                         list_address + 0x100);
    });
    EXPECT_EQ(harness->state.rdp->fillColor(), 6u) << errors;
    EXPECT_TRUE(harness->state.displayListStack.empty());
}

TEST(MalformedCommands, LightAndClipIndicesOutsideTheirTables) {
    auto harness = harnessFor(f3dex2Build);
    // The bytes are all 0xAB, so a light written past the table would show up in the light count.
    harness->writeRecord(0x301000, std::vector<uint8_t>(16, 0xAB));
    // Each command aims just outside its table. Offset 8 * 24 is the colour of light 8, one past
    // the last. Clip offsets are 4 + 8 * i, so 4 + 4 * 8 is ratio 4 of 0 to 3, and offset 0 lies
    // below the first ratio, where the subtraction of 4 would go negative.
    harness->runTask(
        List(GBIFamily::F3DEX2)("G_MOVEWORD", {{"index", 2}, {"value", 2 * 24}})(
            "G_MOVEMEM", {{"offset", 30}, {"index", 10}, {"address", 0x301000}}) // b = 240: light 8
        ("G_MOVEWORD", {{"index", 10}, {"offset", 8 * 24}, {"value", 0x12345678}})(
            "G_MOVEWORD", {{"index", 4}, {"offset", 4 + 4 * 8}, {"value", 7}})(
            "G_MOVEWORD", {{"index", 4}, {"offset", 0}, {"value", 7}})
            .end());
    RSP& rsp = *harness->state.rsp;
    EXPECT_EQ(rsp.numLights, 2); // the field after the eight lights is untouched
    EXPECT_EQ(rsp.clipRatios[0], 2);
    EXPECT_EQ(rsp.fogRecordIndex, 0);

    auto fast3d = harnessFor(f3dBuild);
    // In this family lights are 32 bytes apart, so 8 << 5 is again the colour of light 8. The
    // count of 3 must survive it.
    fast3d->runTask(List(GBIFamily::F3D)("G_MOVEWORD", {{"index", 2}, {"value", 0x80000000u + 3 * 32 + 32}})(
                        "G_MOVEWORD", {{"index", 10}, {"offset", 8 << 5}, {"value", 0x12345678}})
                        .end());
    EXPECT_EQ(fast3d->state.rsp->numLights, 3);
}

TEST(MalformedCommands, LightCountsKeepTheAmbientLightInTheTable) {
    auto harness = harnessFor(f3dex2Build);
    // The ambient light sits directly after the counted ones. With eight entries, a count of 8
    // would put it at index 8, outside the table, so the count stops at 7.
    harness->runTask(List(GBIFamily::F3DEX2)("G_MOVEWORD", {{"index", 2}, {"value", 8 * 24}}).end());
    EXPECT_EQ(harness->state.rsp->numLights, 7);
}

TEST(MalformedCommands, APopOfMillionsOfLevelsIsOneStep) {
    auto harness = harnessFor(f3dex2Build);
    double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    harness->writeFixedMatrix(0x301000, identity);
    // At 64 bytes per level, 0xFFFFFFC0 asks for 67108863 levels, while the two pushes leave only
    // three on the stack. The pop must go straight to the last level and still mark the combined
    // matrix as out of date.
    harness->runTask(List(GBIFamily::F3DEX2)("G_MTX", {{"params", 0x2}, {"address", 0x301000}}) // push, load
                     ("G_MTX", {{"params", 0x2}, {"address", 0x301000}})("G_POPMTX", {{"bytes", 0xFFFFFFC0}})
                         .end());
    EXPECT_EQ(harness->state.rsp->modelViewStackSize, 1);
    EXPECT_TRUE(harness->state.rsp->modelViewProjectionChanged);
}

TEST(Interrupts, RaiseTheirBitsAndCallTheRuntime) {
    Harness harness;
    int calls = 0;
    // The callback runs once for each raise. The bits accumulate, so raising the second interrupt
    // must not clear the first.
    harness.state.checkInterrupts = [&calls](State&) { calls++; };
    harness.state.raiseSPInterrupt();
    harness.state.raiseDPInterrupt();
    EXPECT_EQ(harness.miInterrupt, mi_interrupt_sp | mi_interrupt_dp);
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace Lumarc
