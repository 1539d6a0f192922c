// A small F3DEX2 scene of the tests' own: segments, matrices, lights, modes, colours, tiles,
// images, a sub-list, vertices, triangles, extended commands, texture-memory loads of a palette and
// a texture, and a textured rectangle. The same list and records are written by the test cartridge's code
// (N64Zorvek/tests/cartridge/scene.c), which the console's compiler builds.
#pragma once

#include "hle_harness.hpp"

#include <memory>

namespace Lumarc::testing {

inline constexpr uint32_t scene_segment = 6;
inline constexpr uint32_t scene_segment_base = 0x530000;
// Offsets inside the scene's segment.
inline constexpr uint32_t scene_viewport = 0x0000;
inline constexpr uint32_t scene_projection = 0x0040;
inline constexpr uint32_t scene_model_view = 0x0080;
inline constexpr uint32_t scene_light = 0x00C0;
inline constexpr uint32_t scene_ambient = 0x00D0;
inline constexpr uint32_t scene_vertices = 0x0100;
inline constexpr uint32_t scene_extended_vertices = 0x0200;
inline constexpr uint32_t scene_sub_list = 0x1000;
inline constexpr uint32_t scene_color_image = 0x600000;
inline constexpr uint32_t scene_depth_image = 0x640000;
inline constexpr uint32_t scene_texture_image = 0x680000;
inline constexpr uint32_t scene_palette_image = 0x690000;

// The stand-in microcode build the tests detect the scene's task as.
inline constexpr TestMicrocode scene_build{11, 0x1390, 0x420};

DisplayListAssembler sceneList();
DisplayListAssembler sceneSubList();
// The records the lists read: viewport, matrices and lights in the segment, and the sub-list.
void placeSceneRecords(Harness& harness);
// The guest memory the scene occupies (segments, lists, records), as (physical address, size).
std::vector<std::pair<uint32_t, uint32_t>> sceneRegions(const TestMicrocode& microcode);
// The scene walked by the tests' own interpreter into a workload, its last draw call closed.
struct WalkedScene {
    Harness harness{databaseFor(scene_build, "F3DEX2.fifo 2.08")};
    Workload workload;
};
std::unique_ptr<WalkedScene> walkScene();
// The projection and model-view matrices the scene loads.
const double* sceneProjection();
const double* sceneModelView();

} // namespace Lumarc::testing
