/*
 * Builds small F3DEX2 scenes out of guest records and a display list. placeFilledTriangleFrame
 * leaves a complete frame in guest memory without starting it. DrawScene keeps its own list
 * instead: its constructor and chained calls write records to the guest at once but only append
 * commands, and nothing is walked until run() ends the list and hands it to the harness. The walk
 * fills the scene's own workload, which drawCalls() reads, so that call belongs after run().
 */
#include "draw_scene.hpp"

namespace Lumarc::testing {

std::vector<uint8_t> vertexBytes(const std::vector<Vertex>& vertices) {
    std::vector<uint8_t> bytes;
    // Going through uint16_t keeps the bit pattern of negative values: -2 is 0xFFFE and gives FF,
    // FE. Six halves and four colour bytes make the 16 bytes of a record.
    const auto half = [&bytes](int16_t value) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    };
    for (const Vertex& v : vertices) {
        half(v.x);
        half(v.y);
        half(v.z);
        half(0);
        half(v.s);
        half(v.t);
        bytes.insert(bytes.end(), v.color, v.color + 4);
    }
    return bytes;
}

void placeFilledTriangleFrame(Harness& guest, uint32_t colorImage, const std::vector<Vertex>& corners) {
    guest.placeMicrocode(draw_build);
    guest.writeRecord(viewport_record,
                      {0x02, 0x80, 0x01, 0xE0, 0x02, 0x00, 0, 0, 0x02, 0x80, 0x01, 0xE0, 0x02, 0x00, 0, 0});
    guest.writeFixedMatrix(projection_record, identity);
    guest.writeFixedMatrix(model_view_record, identity);
    guest.writeBytes(vertex_records, vertexBytes(corners));
    DisplayListAssembler list(GBIFamily::F3DEX2);
    // The fill needs its own other mode, so the mode is set again before the triangle. Three
    // records are loaded whatever the size of corners, which must therefore hold at least three.
    list.command("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", colorImage}})
        .command("G_SETZIMG", {{"address", 0x640000}})
        .command("G_SETSCISSOR", {{"mode", 0}, {"ulx", 0}, {"uly", 0}, {"lrx", 320 * 4}, {"lry", 240 * 4}})
        .command("G_RDPSETOTHERMODE", {{"high", 3u << 20}, {"low", 0}})
        .command("G_SETFILLCOLOR", {{"color", 0x00010001}})
        .command("G_FILLRECT", {{"ulx", 0}, {"uly", 0}, {"lrx", 319 * 4}, {"lry", 239 * 4}})
        .command("G_RDPSETOTHERMODE", {{"high", 0xC0}, {"low", 0}}) // no dithering
        .command("G_SETCOMBINE", {{"mux0", 0xFFFFFF}, {"mux1", 0xFFFE793C}})
        .command("G_MOVEMEM", {{"size", 1}, {"index", 8}, {"address", viewport_record}})
        .command("G_MTX", {{"size", 7}, {"params", 0x4 | 0x2 | 0x1}, {"address", projection_record}})
        .command("G_MTX", {{"size", 7}, {"params", 0x2}, {"address", model_view_record}})
        .command("G_VTX", {{"count", 3}, {"end", 3}, {"address", vertex_records}})
        .command("G_TRI1", {{"v0", 0}, {"v1", 1}, {"v2", 2}})
        .command("G_RDPFULLSYNC")
        .command("G_ENDDL");
    guest.writeWords(list_address, list.words());
}

DrawScene::DrawScene()
    : harness_(std::make_unique<Harness>(databaseFor(draw_build, "F3DEX2.fifo 2.08"))),
      list_(GBIFamily::F3DEX2) {
    harness_->placeMicrocode(draw_build);
    harness_->writeRecord(viewport_record, {0x02, 0x80, 0x01, 0xE0, 0x02, 0x00, 0, 0, 0x02, 0x80, 0x01, 0xE0,
                                            0x02, 0x00, 0, 0});
    harness_->writeFixedMatrix(projection_record, identity);
    harness_->writeFixedMatrix(model_view_record, identity);
    // The state keeps a plain pointer to this member, so the scene must stay where it was
    // constructed. The workload is declared before harness_ and so is destroyed after it.
    workload.begin(0);
    harness_->state.workload = &workload;
    (*this)("G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x600000}})(
        "G_SETZIMG", {{"address", 0x640000}})(
        "G_SETSCISSOR", {{"mode", 0}, {"ulx", 0}, {"uly", 0}, {"lrx", 320 * 4}, {"lry", 240 * 4}})(
        "G_MOVEMEM", {{"size", 1}, {"index", 8}, {"address", viewport_record}})(
        "G_MTX", {{"size", 7}, {"params", 0x4 | 0x2 | 0x1}, {"address", projection_record}})(
        "G_MTX", {{"size", 7}, {"params", 0x2}, {"address", model_view_record}});
}

DrawScene& DrawScene::operator()(std::string_view name, FieldValues fields) {
    list_.command(name, fields);
    return *this;
}

DrawScene& DrawScene::raw(uint32_t w0, uint32_t w1) {
    list_.raw(w0, w1);
    return *this;
}

DrawScene& DrawScene::vertices(const std::vector<Vertex>& vertices, uint32_t first) {
    // Records are written now but read only in run(), so reusing an area would change the vertices
    // of an earlier load. Each area holds 64 records; the fourth starts at 0x540E00 and reaches
    // branch_list after 32.
    const uint32_t address = vertex_records + 0x400 * loads_++;
    harness_->writeBytes(address, vertexBytes(vertices));
    const auto count = static_cast<uint32_t>(vertices.size());
    return (*this)("G_VTX", {{"count", count}, {"end", first + count}, {"address", address}});
}

DrawScene& DrawScene::screen(uint32_t slot, int16_t x4, int16_t y4) {
    // Without the cast to 16 bits a negative y would spill its sign into x. For x4 = 40 and y4 =
    // -4 the value is 0x0028FFFC.
    const uint32_t value = uint32_t{static_cast<uint16_t>(x4)} << 16 | static_cast<uint16_t>(y4);
    return (*this)("G_MODIFYVTX", {{"offset", 0x18}, {"slot", slot}, {"value", value}});
}

DrawScene& DrawScene::marker(MarkerOperation operation, uint32_t argument) {
    return (*this)("G_SPNOOP", {{"marker", extended_marker},
                                {"operation", static_cast<uint32_t>(operation)},
                                {"argument", argument}});
}

// Uses the same opcode that enableExtended() passes in its marker, so the two agree.
DrawScene& DrawScene::extended(std::string_view name, FieldValues fields) {
    list_.extended(patches_extended_opcode, name, fields);
    return *this;
}

void DrawScene::run() {
    // The list is not cleared, so commands added after a run would stand behind this end command
    // and not be reached by a second one.
    list_.command("G_ENDDL");
    harness_->runTask(list_.words());
    harness_->state.flushDrawCall();
}

std::vector<DrawCall> DrawScene::drawCalls() const {
    std::vector<DrawCall> calls;
    const FramebufferPair& p = pair();
    // The counts, not the vectors' sizes, bound what is copied.
    for (uint32_t i = 0; i < p.projectionCount; i++) {
        const Projection& projection = p.projections[i];
        calls.insert(calls.end(), projection.drawCalls.begin(),
                     projection.drawCalls.begin() + projection.drawCallCount);
    }
    return calls;
}

} // namespace Lumarc::testing
