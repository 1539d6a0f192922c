/*
 * Assembles a fixed display list and the records it reads, and can walk the whole into a workload.
 * The matrices, lights, vertices and sub-list sit in one segment, and the list reaches them by
 * segmented address, while the images are given by physical address. `placeSceneRecords` writes
 * everything but the main list, which `runTask` writes just before walking it. Offsets, counts and
 * vertex slots in the list must agree with the bytes placed here.
 */
#include "scene.hpp"

#include "lumarc/extended_commands.hpp"

namespace Lumarc::testing {

namespace {

// The segment number goes in the top byte: offset 0x40 gives 0x06000040, which the segment base
// turns into 0x530040. Offsets must stay below 0x1000000 to leave that byte alone.
constexpr uint32_t segmented(uint32_t offset) {
    return scene_segment << 24 | offset;
}

// Both matrices multiply row vectors, so translation sits in the last row. The model's origin
// moves to (10, -5, -100), and the projection takes it to x 15, y -10 and w 100, which is 0.15 and
// -0.1 after the divide.
constexpr double projection[16] = {1.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.0101, -1, 0, 0, -20.101, 0};
constexpr double modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -5, -100, 1};

} // namespace

const double* sceneProjection() {
    return projection;
}

const double* sceneModelView() {
    return modelView;
}

// Order matters here. The segment base is set before any segmented address is used, and the
// G_SPNOOP carrying the marker comes before the first extended command, because it names the
// opcode they use. G_VTX fills slots 0 to 3 and the extended vertices slots 4 and 5, so the
// triangle 4, 5, 0 mixes both loads. The two G_RDPHALF commands must directly follow G_TEXRECT, as
// they carry its texture start and steps.
DisplayListAssembler sceneList() {
    DisplayListAssembler list(GBIFamily::F3DEX2);
    // A segment's table entry is 4 bytes, so segment 6 is at offset 24. Light offsets count 8-byte
    // units: the ambient at 9 lies 24 bytes after the light at 6, and the light count of one is
    // written as 24. In the other-mode commands, n is the field's length less one and s is 32 -
    // shift - length: 2 bits at shift 20 give s 10 and n 1.
    list.command("G_MOVEWORD", {{"index", 6}, {"offset", scene_segment * 4}, {"value", scene_segment_base}})
        .command("G_RDPPIPESYNC")
        .command("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", scene_color_image}})
        .command("G_SETZIMG", {{"address", scene_depth_image}})
        .command("G_SETSCISSOR", {{"mode", 0}, {"ulx", 0}, {"uly", 0}, {"lrx", 320 * 4}, {"lry", 240 * 4}})
        .command("G_MOVEMEM", {{"size", 1}, {"index", 8}, {"address", segmented(scene_viewport)}})
        .command("G_MTX",
                 {{"size", 7}, {"params", 0x4 | 0x2 | 0x1}, {"address", segmented(scene_projection)}})
        .command("G_MTX", {{"size", 7}, {"params", 0x2}, {"address", segmented(scene_model_view)}})
        .command("G_MOVEMEM",
                 {{"size", 1}, {"offset", 6}, {"index", 10}, {"address", segmented(scene_light)}})
        .command("G_MOVEMEM",
                 {{"size", 1}, {"offset", 9}, {"index", 10}, {"address", segmented(scene_ambient)}})
        .command("G_MOVEWORD", {{"index", 2}, {"value", 24}})
        .command("G_GEOMETRYMODE", {{"keep", 0}, {"set", 0x220405}})
        .command("G_SETOTHERMODE_H", {{"s", 32 - 20 - 2}, {"n", 1}, {"data", 0}})
        .command("G_SETOTHERMODE_L", {{"s", 32 - 3 - 29}, {"n", 28}, {"data", 0x00552078}})
        .command("G_SETCOMBINE", {{"mux0", 0x127E24}, {"mux1", 0xFFFFF9FC}})
        .command("G_SETPRIMCOLOR", {{"minLevel", 0}, {"lodFrac", 0x80}, {"color", 0xFF8040FF}})
        .command("G_SETENVCOLOR", {{"color", 0x102030FF}})
        .command("G_SETFOGCOLOR", {{"color", 0x80808000}})
        .command("G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0x8000}, {"scaleT", 0x8000}})
        .command("G_SETTIMG", {{"fmt", 0}, {"siz", 2}, {"width", 32}, {"address", scene_texture_image}})
        .command("G_SETTILE", {{"fmt", 0},
                               {"siz", 2},
                               {"line", 8},
                               {"tmem", 0},
                               {"tile", 0},
                               {"palette", 0},
                               {"cmt", 0},
                               {"maskt", 5},
                               {"shiftt", 0},
                               {"cms", 0},
                               {"masks", 5},
                               {"shifts", 0}})
        .command("G_SETTILESIZE", {{"uls", 0}, {"ult", 0}, {"tile", 0}, {"lrs", 31 * 4}, {"lrt", 31 * 4}})
        .command("G_DL", {{"nopush", 0}, {"address", segmented(scene_sub_list)}})
        .command("G_SETBLENDCOLOR", {{"color", 0x000000FF}})
        .command("G_SPNOOP",
                 {{"marker", extended_marker}, {"operation", 1}, {"argument", patches_extended_opcode}})
        .extended(patches_extended_opcode, "MatrixGroup",
                  {{"groupId", 5}, {"push", 1}, {"position", 1}, {"editable", 1}})
        .command("G_VTX", {{"count", 4}, {"end", 4}, {"address", segmented(scene_vertices)}})
        .command("G_TRI2", {{"a0", 0}, {"a1", 1}, {"a2", 2}, {"b0", 0}, {"b1", 2}, {"b2", 3}})
        .extended(patches_extended_opcode, "VertexZTest", {{"slot", 0}})
        .command("G_TRI1", {{"v0", 1}, {"v1", 2}, {"v2", 3}})
        .extended(patches_extended_opcode, "EndVertexZTest")
        .extended(patches_extended_opcode, "Vertex",
                  {{"count", 2}, {"first", 4}, {"address", segmented(scene_extended_vertices)}})
        .command("G_TRI1", {{"v0", 4}, {"v1", 5}, {"v2", 0}})
        .extended(patches_extended_opcode, "PopMatrixGroup", {{"count", 1}})
        .command("G_SETTIMG", {{"fmt", 0}, {"siz", 2}, {"width", 1}, {"address", scene_palette_image}})
        .command("G_SETTILE", {{"fmt", 0}, {"siz", 2}, {"tmem", 256}, {"tile", 7}})
        .command("G_LOADTLUT", {{"tile", 7}, {"lrs", 15 * 4}})
        .command("G_SETTIMG", {{"fmt", 0}, {"siz", 2}, {"width", 32}, {"address", scene_texture_image}})
        .command("G_LOADBLOCK", {{"tile", 7}, {"lrs", 1023}, {"dxt", 0x100}})
        .command("G_TEXRECT", {{"lrx", 80}, {"lry", 80}, {"tile", 0}, {"ulx", 16}, {"uly", 16}})
        .command("G_RDPHALF_1", {{"word", 0}})
        .command("G_RDPHALF_2", {{"word", 0x04000400}})
        .command("G_ENDDL");
    return list;
}

// The main list calls this with a return address pushed, so G_ENDDL here resumes it after its
// G_DL.
DisplayListAssembler sceneSubList() {
    DisplayListAssembler list(GBIFamily::F3DEX2);
    list.command("G_SETFILLCOLOR", {{"color", 0xFFFEFFFE}})
        .command("G_MOVEWORD", {{"index", 8}, {"offset", 0}, {"value", 0x0C80F700}})
        .command("G_ENDDL");
    return list;
}

// List sizes are measured by assembling the lists again, so they follow changes to the commands.
// The last region runs from the segment's base to the sub-list's end: 6 words end it at offset
// 0x1018. The images are not included.
std::vector<std::pair<uint32_t, uint32_t>> sceneRegions(const TestMicrocode& microcode) {
    return {{text_address, microcode.textSize},
            {data_address, microcode.dataSize},
            {list_address, static_cast<uint32_t>(sceneList().words().size() * 4)},
            {scene_segment_base, scene_sub_list + static_cast<uint32_t>(sceneSubList().words().size() * 4)}};
}

void placeSceneRecords(Harness& harness) {
    // Viewport: scale and translate (160, 120, 511) in quarter pixels and 1/1024.
    harness.writeRecord(scene_segment_base + scene_viewport,
                        {0x02, 0x80, 0x01, 0xE0, 0x01, 0xFF, 0, 0, 0x02, 0x80, 0x01, 0xE0, 0x01, 0xFF, 0, 0});
    harness.writeFixedMatrix(scene_segment_base + scene_projection, projection);
    harness.writeFixedMatrix(scene_segment_base + scene_model_view, modelView);
    // The colour is given twice, then the direction: 0x7F along z, the same way the vertices'
    // normals point.
    harness.writeRecord(scene_segment_base + scene_light,
                        {0xFF, 0x80, 0x40, 0, 0xFF, 0x80, 0x40, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0});
    harness.writeRecord(scene_segment_base + scene_ambient,
                        {0x20, 0x20, 0x20, 0, 0x20, 0x20, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A quadrangle facing the viewer, lit from the front, and two extended vertices (each followed
    // by where it was the frame before).
    const std::vector<uint8_t> normal = {0, 0, 0x7F, 0xFF};
    // The high bytes of x and y are fixed at 0, so positions span 0 to 255. Texture coordinates
    // have 5 fraction bits: 992 is texel 31, which the list's G_TEXTURE scale of 0x8000 halves to
    // 15.5.
    const auto vertex = [&](uint8_t x, uint8_t y, uint16_t s, uint16_t t) {
        std::vector<uint8_t> bytes = {0,
                                      x,
                                      0,
                                      y,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<uint8_t>(s >> 8),
                                      static_cast<uint8_t>(s),
                                      static_cast<uint8_t>(t >> 8),
                                      static_cast<uint8_t>(t)};
        bytes.insert(bytes.end(), normal.begin(), normal.end());
        return bytes;
    };
    std::vector<uint8_t> quadrangle;
    for (const auto& bytes :
         {vertex(0, 0, 0, 0), vertex(20, 0, 992, 0), vertex(20, 20, 992, 992), vertex(0, 20, 0, 992)}) {
        quadrangle.insert(quadrangle.end(), bytes.begin(), bytes.end());
    }
    harness.writeBytes(scene_segment_base + scene_vertices, quadrangle);
    // An extended vertex takes 24 bytes: the ordinary 16, then 8 for the earlier position. The
    // first moved from (4, 5) to (5, 5), the second from (15, 6) to (15, 5).
    std::vector<uint8_t> moving = vertex(5, 5, 0, 0);
    for (const auto& bytes : {std::vector<uint8_t>{0, 4, 0, 5, 0, 0, 0, 0}, vertex(15, 5, 992, 0),
                              std::vector<uint8_t>{0, 15, 0, 6, 0, 0, 0, 0}}) {
        moving.insert(moving.end(), bytes.begin(), bytes.end());
    }
    harness.writeBytes(scene_segment_base + scene_extended_vertices, moving);
    harness.writeWords(scene_segment_base + scene_sub_list, sceneSubList().words());
}

// The scene stays on the heap because its harness points into itself. Segments, records and the
// workload must be in place before `runTask` reads or fills them.
std::unique_ptr<WalkedScene> walkScene() {
    auto walked = std::make_unique<WalkedScene>();
    walked->harness.placeMicrocode(scene_build);
    placeSceneRecords(walked->harness);
    walked->harness.state.workload = &walked->workload;
    walked->harness.runTask(sceneList().words());
    // The last triangles stay in an open draw call until this closes it.
    walked->harness.state.flushDrawCall();
    return walked;
}

} // namespace Lumarc::testing
