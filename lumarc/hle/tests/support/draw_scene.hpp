// An F3DEX2 list with images, scissor, viewport and identity matrices set up, walked into a workload
// of its own, to which a test adds vertices, triangles and any other commands; and the guest records
// the tests place around it.
#pragma once

#include "hle_harness.hpp"
#include "lumarc/extended_commands.hpp"

#include <memory>
#include <vector>

namespace Lumarc::testing {

inline constexpr TestMicrocode draw_build{11, 0x1390, 0x420};
inline constexpr uint32_t records = 0x540000;
inline constexpr uint32_t viewport_record = records;
inline constexpr uint32_t projection_record = records + 0x40;
inline constexpr uint32_t model_view_record = records + 0x80;
inline constexpr uint32_t light_records = records + 0xC0; // three 16-byte lights
inline constexpr uint32_t vertex_records = records + 0x200;
inline constexpr uint32_t branch_list = records + 0x1000;

inline constexpr double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline constexpr uint32_t lighting = 0x20000;
inline constexpr uint32_t texture_gen = 0x40000;
inline constexpr uint32_t fog = 0x10000;
inline constexpr uint32_t cull_front = 0x200;
inline constexpr uint32_t cull_back = 0x400;
inline constexpr uint32_t depth_update = 0x20;

struct Vertex {
    int16_t x, y, z;
    int16_t s = 0, t = 0;
    uint8_t color[4] = {0x10, 0x20, 0x30, 0x40};
};

// The console's 16-byte vertex records, big-endian.
std::vector<uint8_t> vertexBytes(const std::vector<Vertex>& vertices);

// One frame for a whole application to draw: the draw-call tests' microcode and records in the
// guest, and at list_address a list that fills the 320 x 240 16-bit colour image at colorImage
// with the colour 0x00010001, draws the three vertices over it undithered and ends with a full
// synchronisation.
void placeFilledTriangleFrame(Harness& guest, uint32_t colorImage, const std::vector<Vertex>& corners);

// Viewport scale and translate (160, 120, 0.5); colour image 320 wide at 0x600000.
class DrawScene {
public:
    DrawScene();

    DrawScene& operator()(std::string_view name, FieldValues fields = {});
    DrawScene& raw(uint32_t w0, uint32_t w1);
    DrawScene& mode(uint32_t set) { return (*this)("G_GEOMETRYMODE", {{"keep", 0}, {"set", set}}); }
    // Loads the vertices into slots first .. first + n - 1 from a record area of their own.
    DrawScene& vertices(const std::vector<Vertex>& vertices, uint32_t first = 0);
    DrawScene& triangle(uint32_t a, uint32_t b, uint32_t c) {
        return (*this)("G_TRI1", {{"v0", a}, {"v1", b}, {"v2", c}});
    }
    // Screen x, y of a slot in quarter pixels, by vertex edit.
    DrawScene& screen(uint32_t slot, int16_t x4, int16_t y4);
    // The marker command, and an extended command at the patches' opcode.
    DrawScene& marker(MarkerOperation operation, uint32_t argument);
    DrawScene& extended(std::string_view name, FieldValues fields = {});
    DrawScene& enableExtended() { return marker(MarkerOperation::Enable, patches_extended_opcode); }

    // Walks the list and closes the last draw call, as the frame's end would.
    void run();

    Harness& harness() { return *harness_; }
    State& state() { return harness_->state; }
    RSP& rsp() { return *harness_->state.rsp; }
    RDP& rdp() { return *harness_->state.rdp; }
    DisplayListAssembler& list() { return list_; }
    const DrawData& data() const { return workload.drawData; }
    const FramebufferPair& pair() const { return workload.fbPairs[workload.currentFramebufferPairIndex()]; }
    // Every draw call of the current pair, in order.
    std::vector<DrawCall> drawCalls() const;

    Workload workload;

private:
    std::unique_ptr<Harness> harness_;
    DisplayListAssembler list_;
    uint32_t loads_ = 0;
};

} // namespace Lumarc::testing
