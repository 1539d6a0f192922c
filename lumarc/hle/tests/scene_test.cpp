// The tests' F3DEX2 scene three ways: the test cartridge's C code built for the console's CPU and
// run under qemu-mips writes the same words and records as the assembler and the record writers; the walk
// leaves the state the records and commands describe; and the developer tool prints the walk from a dumped
// image exactly as the assembler lists the lists.
#include "lumarc/workload_description.hpp"
#include "support/scene.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace Lumarc {
namespace {

using namespace testing;

// The encoder's output is one byte stream: first the command words of the main list, then the
// contents of the scene's segment. The first part is checked against the assembler's words, the
// second against guest memory filled by the record writers, so neither side is compared with its
// own output.
TEST(Scene, TheCartridgesEncoderWritesTheAssemblersWordsAndRecords) {
    ASSERT_TRUE(std::filesystem::exists(LUMARC_SCENE_ENCODER))
        << "build the encoder with mips-linux-gnu-gcc (package gcc-mips-linux-gnu) and run it with qemu-mips "
           "(package qemu-user)";
    int status = -1;
    const std::string bytes = runCommand(std::string(LUMARC_QEMU_MIPS) + " " + LUMARC_SCENE_ENCODER, &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint32_t> expected = sceneList().words();
    // The segment is compared from its start to 0x100 bytes past the start of the sub list, which
    // takes in the records before that list. The size check below must come first and be fatal,
    // because byte() indexes the output without a check of its own.
    constexpr uint32_t segmentSize = scene_sub_list + 0x100;
    ASSERT_EQ(bytes.size(), expected.size() * 4 + segmentSize);
    // The inner cast is needed where char is signed: without it a byte of 0x80 would widen to
    // 0xFFFFFF80 and overwrite the higher bytes of the word it is ORed into.
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
    for (size_t i = 0; i < expected.size(); i++) {
        // The console's CPU is big-endian, so the bytes 12 34 56 78 make the word 0x12345678.
        const uint32_t word =
            byte(4 * i) << 24 | byte(4 * i + 1) << 16 | byte(4 * i + 2) << 8 | byte(4 * i + 3);
        EXPECT_EQ(word, expected[i]) << "word " << i;
    }
    Harness harness;
    placeSceneRecords(harness);
    // Guest memory is kept as 32-bit words in the host's order, so guest byte 0 of a word is at
    // index 3 and byte 1 at index 2, hence the ^ 3. The check is fatal, so a shifted record
    // reports its first wrong byte and not thousands.
    for (uint32_t i = 0; i < segmentSize; i++) {
        ASSERT_EQ(byte(expected.size() * 4 + i), harness.rdram()[(scene_segment_base + i) ^ 3])
            << "byte " << i;
    }
}

TEST(Scene, TheWalkLeavesTheStateOfTheRecords) {
    Harness harness(databaseFor(scene_build, "F3DEX2.fifo 2.08"));
    harness.placeMicrocode(scene_build);
    placeSceneRecords(harness);
    harness.runTask(sceneList().words());
    const RSP& rsp = *harness.state.rsp;
    const RDP& rdp = *harness.state.rdp;
    EXPECT_EQ(rsp.segments[6], scene_segment_base);
    // The console's matrices have 16 fractional bits, so a value may differ from its
    // floating-point source by up to one step of 1/65536.
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(rsp.projection().m[i / 4][i % 4], sceneProjection()[i], 1.0 / 65536) << i;
        EXPECT_NEAR(rsp.modelView().m[i / 4][i % 4], sceneModelView()[i], 1.0 / 65536) << i;
    }
    // The size counts the matrix at the bottom of the stack, so after one push the top is entry 1,
    // and its address is the guest address the matrix was loaded from.
    EXPECT_EQ(rsp.modelViewStackSize, 2);
    EXPECT_EQ(rsp.modelViewAddresses[1], scene_segment_base + scene_model_view);
    EXPECT_EQ(rsp.numLights, 1);
    EXPECT_EQ(rsp.lights[0][0 ^ 3], 0xFF);
    EXPECT_EQ(rsp.lights[1][0 ^ 3], 0x20); // the ambient light follows the last light
    EXPECT_EQ(rsp.viewportStack[0].scale[0], 160.0f);
    EXPECT_EQ(rsp.geometryMode(), 0x220405u);
    EXPECT_EQ(rsp.fog.mul, 3200.0f);
    // The fog command packs two signed halves. The offset -2304 is 0xF700 there; read as unsigned
    // it would come out as 63232.
    EXPECT_EQ(rsp.fog.offset, -2304.0f);
    EXPECT_EQ(rsp.texture.on, 1);
    // The mask covers bits 20 and 21, the cycle type; zero there is one-cycle mode.
    EXPECT_EQ(rdp.otherModeH, 0x00080CFFu & ~0x300000u);
    EXPECT_EQ(rdp.otherModeL, 0x00552078u);
    EXPECT_EQ(rdp.colorImage.address, scene_color_image);
    EXPECT_EQ(rdp.colorImage.width, 320);
    EXPECT_EQ(rdp.depthImageAddress, scene_depth_image);
    EXPECT_EQ(rdp.textureImage.address, scene_texture_image);
    // Scissor edges are in quarter pixels: 320 * 4 = 1280 and 240 * 4 = 960.
    EXPECT_EQ(rdp.scissor(), (FixedPointRect{0, 0, 1280, 960}));
    EXPECT_EQ(rdp.combine()[0], 0xFC127E24u);
    EXPECT_EQ(rdp.combine()[1], 0xFFFFF9FCu);
    // Colour bytes are divided by 255, so that 0xFF is exactly 1. The LOD fraction below has
    // another scale: no byte divided by 255 gives 0.5.
    EXPECT_EQ(rdp.primColor()[1], 0x80 / 255.0f);
    EXPECT_EQ(rdp.primLOD()[0], 0.5f);
    EXPECT_EQ(rdp.envColor()[2], 0x30 / 255.0f);
    EXPECT_EQ(rdp.fillColor(), 0xFFFEFFFEu);
    EXPECT_EQ(rdp.blendColor()[3], 1.0f);
    EXPECT_EQ(rdp.tiles[0].line, 8);
    EXPECT_EQ(rdp.tiles[0].masks, 5);
    // Tile edges are in quarter texels: 124 / 4 = 31, the last of 32 texels, which agrees with the
    // mask of 5 bits (2^5 = 32).
    EXPECT_EQ(rdp.tiles[0].lrs, 124);
    // The walk pushes a return address for a called list; an empty stack shows that the sub list's
    // call was matched by its return.
    EXPECT_TRUE(harness.state.displayListStack.empty());
}

// The process id keeps test processes that run at the same time out of each other's files. Tests
// in one process share the directory, so each removes it when done and the next call creates it
// again.
std::filesystem::path scratchDir() {
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("lumarc_tool_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The scene's workload: one framebuffer pair; a perspective projection with five draw calls (the
// quadrangle, the vertex depth test's opening, the triangle inside it, its end, the triangle of the
// extended vertices), each with the scene's texture tile; and a rectangle projection with the
// textured rectangle, after the palette and texture loads.
TEST(Scene, TheWalkFillsTheWorkload) {
    // This pointer owns the workload that the references below look into, so it has to live to the
    // end of the test.
    const std::unique_ptr<WalkedScene> walked = walkScene();
    const Workload& workload = walked->workload;
    ASSERT_EQ(workload.fbPairCount, 1u);
    const FramebufferPair& pair = workload.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, scene_color_image);
    EXPECT_EQ(pair.depthAddress, scene_depth_image);
    ASSERT_EQ(pair.projectionCount, 2u);
    const Projection& projection = pair.projections[0];
    EXPECT_EQ(projection.kind, ProjectionKind::Perspective);
    ASSERT_EQ(projection.drawCallCount, 5u);
    const uint32_t triangles[] = {2, 1, 1, 1, 1};
    // 1 marks the call that opens the vertex depth test and 2 the one that ends it; the triangle
    // drawn between them is an ordinary call with 0.
    const uint8_t depthTest[] = {0, 1, 0, 2, 0};
    for (uint32_t i = 0; i < 5; i++) {
        const DrawCall& call = projection.drawCalls[i];
        EXPECT_EQ(call.triangleCount, triangles[i]) << i;
        EXPECT_EQ(call.vertexTestZMode, depthTest[i]) << i;
        EXPECT_EQ(call.tileCount, 1u) << i;
        // The loads come after these triangles in the list, so they are counted for the rectangle
        // that follows them, although these calls have a tile too.
        EXPECT_EQ(call.loadCount, 0u) << i;
    }
    EXPECT_EQ(workload.testZIndexCount, 3u);
    const DrawData& data = workload.drawData;
    EXPECT_EQ(data.vertexWorldIndices.size(), 6u);
    // The five calls add up to 2 + 1 + 1 + 1 + 1 = 6 triangles, and 6 * 3 = 18 indices.
    EXPECT_EQ(data.faceIndices.size(), 18u);
    // The extended vertices moved by (1, 0, 0) and (0, -1, 0) since the frame before.
    EXPECT_EQ(std::vector<int16_t>(data.positionDeltas.end() - 6, data.positionDeltas.end()),
              (std::vector<int16_t>{1, 0, 0, 0, -1, 0}));
    ASSERT_GE(data.transformGroups.size(), 2u);
    EXPECT_EQ(data.transformGroups.back().id, 5u);
    EXPECT_EQ(data.transformGroups.back().position, 1);
    const DrawCallTile& tile = data.drawCallTiles.at(projection.drawCalls[0].tileIndex);
    EXPECT_EQ(tile.valid, 1u);
    EXPECT_EQ(tile.descriptor.line, 8u);
    EXPECT_EQ(tile.descriptor.lrs, 124u);
    const Projection& rectangles = pair.projections[1];
    EXPECT_EQ(rectangles.kind, ProjectionKind::Rectangle);
    ASSERT_EQ(rectangles.drawCallCount, 1u);
    const DrawCall& rectangle = rectangles.drawCalls[0];
    EXPECT_EQ(rectangle.triangleCount, 2u);
    // In quarter pixels: from pixel 4 to pixel 20 both ways, which is the 16 pixels behind the
    // texel range checked below.
    EXPECT_EQ(rectangle.rect, (FixedPointRect{16, 16, 80, 80}));
    EXPECT_EQ(rectangle.loadIndex, 0u);
    EXPECT_EQ(rectangle.loadCount, 2u); // the palette and the block
    EXPECT_EQ(rectangle.tileCount, 1u);
    // 16 pixels at one texel each from s, t = 0.
    const DrawCallTile& sampled = data.drawCallTiles.at(rectangle.tileIndex);
    EXPECT_EQ(std::vector<int32_t>({sampled.minS, sampled.minT, sampled.maxS, sampled.maxT}),
              (std::vector<int32_t>{0, 0, 16, 16}));
    // The quadrangle faces the viewer: its screen area and the rectangle's are inside the scissor.
    EXPECT_TRUE(pair.scissorRect.contains(pair.drawColorRect));
    // The pair's area grows with its draw calls. It has to hold the rectangle, and reaching
    // further right than it shows that the triangles were added as well.
    EXPECT_TRUE(pair.drawColorRect.contains(rectangle.rect));
    EXPECT_GT(pair.drawColorRect.lrx, rectangle.rect.lrx);
}

// The harness only builds the memory image here; the tool does the walk in its own process. Its
// output is checked in three parts: the listing at the start, single lines of the final state, and
// the workload's description at the very end.
TEST(RunDisplayListTool, PrintsTheWalkAsTheAssemblerListsIt) {
    Harness harness;
    harness.placeMicrocode(scene_build);
    placeSceneRecords(harness);
    const DisplayListAssembler list = sceneList();
    harness.writeWords(list_address, list.words());
    // The image in the console's byte order.
    const std::filesystem::path image = scratchDir() / "image.bin";
    {
        std::ofstream out(image, std::ios::binary);
        // The file starts at guest address 0, so an offset in it is a guest address. It must reach
        // past the segment's records and sub list, and the ^ 3 puts each word's bytes back in the
        // console's order.
        for (uint32_t address = 0; address < scene_segment_base + 0x2000; address++) {
            out.put(static_cast<char>(harness.rdram()[address ^ 3]));
        }
    }
    int status = -1;
    // The addresses are passed as the CPU sees them, with the top bit set, while the expected
    // listing uses physical ones.
    const std::string output =
        runCommand(std::string(LUMARC_RUN_DISPLAY_LIST) + " --image " + image.string() + " --ucode " +
                       std::to_string(0x80000000 | text_address) + " --ucode-data " +
                       std::to_string(0x80000000 | data_address) + " --list " +
                       std::to_string(0x80000000 | list_address) +
                       " "
                       "--family F3DEX2 2>&1",
                   &status);
    // Removed before the status is checked, since a fatal failure would leave the directory
    // behind.
    std::filesystem::remove_all(image.parent_path());
    ASSERT_EQ(status, 0) << output;

    std::string expected = "Microcode family F3DEX2\n";
    const std::vector<std::string> main = list.listing(list_address);
    // The sub list is called through a segment address, but the listing shows the resolved one:
    // the segment's base plus the offset.
    const std::vector<std::string> sub = sceneSubList().listing(scene_segment_base + scene_sub_list);
    for (size_t i = 0; i < main.size(); i++) {
        expected += main[i] + "\n";
        if (main[i].find(" G_DL ") != std::string::npos) {
            for (const std::string& inner : sub) {
                expected += "  " + inner + "\n";
            }
        }
        // A texture rectangle takes its coordinates from the two commands after it.
        if (main[i].find(" G_TEXRECT ") != std::string::npos) {
            // With the loop's own step, a rectangle at line i is followed by line i + 3.
            i += 2;
        }
    }
    EXPECT_EQ(output.substr(0, expected.size()), expected);
    EXPECT_NE(output.find("  segment 6: 0x00530000\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  color image: 0x00600000 fmt 0 siz 2 width 320\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  fill color: 0xFFFEFFFE\n"), std::string::npos) << output;

    // Then the workload, as the same walk fills it here.
    std::string described;
    // The walked scene is a temporary that can be gone before the loop's body runs, so the
    // described lines must own their text.
    for (const std::string& line : describeWorkload(walkScene()->workload)) {
        described += line + "\n";
    }
    // Five calls of the perspective projection and the rectangle. This also rules out an empty
    // description, which would match the end of any output.
    EXPECT_NE(described.find("draw calls 6"), std::string::npos) << described;
    // Fatal because the subtraction below is unsigned: a shorter output would wrap it to a huge
    // position, and substr would throw.
    ASSERT_GE(output.size(), described.size());
    EXPECT_EQ(output.substr(output.size() - described.size()), described);
}

// A raw stream has no command that ends it, so the tool is given the end address: two commands of
// 8 bytes each, hence list_address + 16. No scene records are placed, as the stream refers to
// none.
TEST(RunDisplayListTool, WalksARawRDPStream) {
    Harness harness;
    harness.placeMicrocode(scene_build);
    const DisplayListAssembler stream = DisplayListAssembler(GBIFamily::RDP)
                                            .command("G_SETFILLCOLOR", {{"color", 0xCAFE}})
                                            .command("G_SETSCISSOR", {{"lrx", 1280}, {"lry", 960}});
    harness.writeWords(list_address, stream.words());
    const std::filesystem::path image = scratchDir() / "stream.bin";
    {
        std::ofstream out(image, std::ios::binary);
        for (uint32_t address = 0; address < list_address + 0x100; address++) {
            out.put(static_cast<char>(harness.rdram()[address ^ 3]));
        }
    }
    int status = -1;
    const std::string output =
        runCommand(std::string(LUMARC_RUN_DISPLAY_LIST) + " --image " + image.string() + " --ucode " +
                       std::to_string(text_address) + " --ucode-data " + std::to_string(data_address) +
                       " --list " + std::to_string(list_address) + " --rdp-end " +
                       std::to_string(list_address + 16) + " --family F3DEX2 2>&1",
                   &status);
    std::filesystem::remove_all(image.parent_path());
    ASSERT_EQ(status, 0) << output;
    std::string expected = "Microcode family F3DEX2\n";
    for (const std::string& line : stream.listing(list_address)) {
        expected += line + "\n";
    }
    EXPECT_EQ(output.substr(0, expected.size()), expected);
    // The listing alone would pass if commands were printed but not run; these state lines show
    // that both took effect. The scissor fields the stream leaves out are 0.
    EXPECT_NE(output.find("  fill color: 0x0000CAFE\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  scissor: 0 0 1280 960 mode 0\n"), std::string::npos) << output;
}

// Asking for help succeeds without the options a walk needs, while input that cannot be used ends
// with status 1.
TEST(RunDisplayListTool, HelpAndBadInput) {
    int status = -1;
    const std::string help = runCommand(std::string(LUMARC_RUN_DISPLAY_LIST) + " --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find("--rdp-end"), std::string::npos);
    runCommand(std::string(LUMARC_RUN_DISPLAY_LIST) +
                   " --image /nonexistent --ucode 0 --ucode-data 0 --list 0 2>&1",
               &status);
    EXPECT_EQ(status, 1);
    runCommand(std::string(LUMARC_RUN_DISPLAY_LIST) +
                   " --image x --ucode 0 --ucode-data 0 --list 0 --family F9 2>&1",
               &status);
    EXPECT_EQ(status, 1);
}

} // namespace
} // namespace Lumarc
