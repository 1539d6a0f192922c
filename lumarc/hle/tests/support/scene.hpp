// A small F3DEX2 scene of the tests' own: segments, matrices, lights, modes, colours, tiles,
// images and a sub-list. The same list and records are written by the test cartridge's code
// (N64Zorvek/tests/cartridge/scene.c), which the console's compiler builds.
#pragma once

#include "hle_harness.hpp"

namespace Lumarc::testing {

inline constexpr uint32_t scene_segment = 6;
inline constexpr uint32_t scene_segment_base = 0x530000;
// Offsets inside the scene's segment.
inline constexpr uint32_t scene_viewport = 0x0000;
inline constexpr uint32_t scene_projection = 0x0040;
inline constexpr uint32_t scene_model_view = 0x0080;
inline constexpr uint32_t scene_light = 0x00C0;
inline constexpr uint32_t scene_ambient = 0x00D0;
inline constexpr uint32_t scene_sub_list = 0x1000;
inline constexpr uint32_t scene_color_image = 0x600000;
inline constexpr uint32_t scene_depth_image = 0x640000;
inline constexpr uint32_t scene_texture_image = 0x680000;

DisplayListAssembler sceneList();
DisplayListAssembler sceneSubList();
// The records the lists read: viewport, matrices and lights in the segment, and the sub-list.
void placeSceneRecords(Harness& harness);
// The guest memory the scene occupies (segments, lists, records), as (physical address, size).
std::vector<std::pair<uint32_t, uint32_t>> sceneRegions(const TestMicrocode& microcode);
// The projection and model-view matrices the scene loads.
const double* sceneProjection();
const double* sceneModelView();

} // namespace Lumarc::testing
