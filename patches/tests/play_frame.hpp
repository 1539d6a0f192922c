// The play-view frame the drawing patches are measured by, in guest memory: one viewing player whose
// record holds the camera, stars, the sky and its points, the ground, particles and an effect record;
// and its largest form, every star on screen, stage 13's ground under the sky and all 100 particles.
// The models' segmented addresses land in low memory, which holds ends of lists, so that the
// renderer's interpreter walks the frame through its calls.
#pragma once

#include "harness/harness.hpp"

namespace zorvek::patches::testing {

inline constexpr uint32_t star_xs = 0x80400000, star_ys = 0x80404000, star_colours = 0x80408000;
inline constexpr uint32_t model_memory = 0x80000000, model_memory_size = 0x40000;

inline void end_lists_at(Harness& h, uint32_t from, uint32_t size) {
    for (uint32_t at = from; at < from + size; at += 8) {
        h.store_u32(at, 0xB8000000);
        h.store_u32(at + 4, 0);
    }
}

inline void set_up_play_view(Harness& h) {
    h.store_u32(0x801778A8, 1);
    h.store_u32(0x80177880, 1);  // the record's eye and look-at point are the camera
    h.store_u32(0x80178234, 10); // the sky, whatever the mode, and stage 10's ground plane
    h.store_u8(0x80177AB0, 1);
    h.store_u8(0x80177A98, 1);
    h.store_u32(0x80178410, 200);
    h.store_u32(0x80178288, star_xs);
    h.store_u32(0x80178290, star_ys);
    h.store_u32(0x80178298, star_colours);
    for (uint32_t i = 0; i < 3000; i++) {
        h.store_f32(star_xs + 4 * i, static_cast<float>((i * 37) % 960));
        h.store_f32(star_ys + 4 * i, static_cast<float>((i * 53) % 720));
        h.store_u32(star_colours + 4 * i, i & 0xFFFF);
    }
    h.store_f32(0x80178414, 1.0f); // the sky's points
    h.store_u32(0x801783D8, 500);
    h.store_u32(0x801783DC, 1000);
    for (uint32_t i = 0; i < 5; i++) {
        h.store_u8(0x80174750 + 0x30 * i, 1); // five particles
    }
    h.store_u8(0x80176438, 3); // an effect record
    end_lists_at(h, model_memory, model_memory_size);
    end_lists_at(h, 0x800CFD80, 8);
}

inline void make_largest_play_view(Harness& h) {
    h.store_u32(0x80178234, 13);
    h.store_u8(0x80177C98, 1); // the sky
    h.store_u8(0x80177AC8, 2); // stage 13's late ground pass
    for (uint32_t i = 0; i < 3000; i++) {
        h.store_f32(star_xs + 4 * i, 480.0f); // every star on screen
        h.store_f32(star_ys + 4 * i, 360.0f);
    }
    for (uint32_t i = 0; i < 100; i++) {
        h.store_u8(0x80174750 + 0x30 * i, 1);
    }
}

} // namespace zorvek::patches::testing
