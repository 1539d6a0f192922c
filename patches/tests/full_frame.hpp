// The fixture frame beyond the play view, in guest memory: every record of the game's seven object
// tables drawn in both passes, four players' shadows, skinned models of 20 limbs drawn through the four
// skeleton pairs with the fake game's limb callbacks, and the scenes of game sections 8 and 9, each overlay
// loaded through load_overlays before its draws. The same state draws the same groups frame after frame.
#pragma once

#include "harness/harness.hpp"
#include "lumarc/display_list.hpp"
#include "zorvek/overlays.hpp"

#include <array>
#include <cstdint>

namespace zorvek::patches::testing {

struct ObjectTableRow {
    uint32_t first, count, size;
    uint16_t kind;
};
// The wide scenery's records lie where the table's word points.
inline constexpr uint32_t wide_scenery_records = 0x80680000;
inline constexpr ObjectTableRow object_tables[] = {
    {wide_scenery_records, 200, 0x58, 0x90},
    {0x80161B00, 50, 0x80, 0x05},
    {0x8016F110, 4, 0x408, 0x139},
    {0x80163400, 40, 0x4C, 0xA5},
    {0x80163FE0, 60, 0x2F4, 0xC4},
    {0x80170130, 100, 0x8C, 0x150},
    {0x801737E0, 20, 0x6C, 0x12},
};
// A game routine taking the record, standing in for each record's own draw.
inline constexpr uint32_t record_draw_callback = 0x80077404;
// The players whose shadows the frame draws, and the shadows' list.
inline constexpr uint32_t shadowed_players = 4, shadow_list = 0x01032780;

// Skinned models: skeleton arrays and limbs in segment 12, each model's joint table and callback
// table (its data argument, so that its limbs' ids are its own) apart; limbs draw lists of low memory.
inline constexpr uint32_t model_segment = 12, model_segment_base = 0x00600000;
inline constexpr uint32_t model_limbs = 20, skeleton_stride = 0x400;
inline constexpr uint32_t model_joints = 0x80620000, model_callbacks = 0x80630000,
                          model_transform = 0x8063F000;
inline constexpr std::array<const char*, 4> skeleton_pairs = {
    "patch_draw_skeleton_8009a72c", "patch_draw_skeleton_vertex_interp", "patch_draw_skeleton_untagged",
    "patch_draw_skeleton_tile_only"};

inline uint32_t model_skeleton(uint32_t model) {
    return model_segment << 24 | skeleton_stride * model;
}

// The list every drawn piece with a model of its own calls: three vertices and their triangle, so
// that the renderer records the piece's transform. Segment 6 lies at 0 for the renderer.
inline constexpr uint32_t model_list = 0x06002000, model_vertices = 0x80001F00;
inline void place_model_list(Harness& h, uint32_t segmented) {
    for (uint32_t v = 0; v < 3; v++) {
        h.store_u32(model_vertices + 16 * v, (10 * v) << 16 | (20 * v));
        h.store_u32(model_vertices + 16 * v + 4, 0xFFFF0000);
    }
    Lumarc::DisplayListAssembler list(Lumarc::GBIFamily::F3DEX);
    list.command("G_VTX", {{"first", 0}, {"count", 3}, {"length", 47}, {"address", model_vertices}});
    list.command("G_TRI1", {{"v0", 0}, {"v1", 1}, {"v2", 2}});
    list.command("G_ENDDL", {});
    const std::vector<uint32_t> words = list.words();
    for (size_t i = 0; i < words.size(); i++) {
        h.store_u32(0x80000000 + (segmented & 0xFFFFFF) + 4 * static_cast<uint32_t>(i), words[i]);
    }
}

inline uint32_t model_limb(uint32_t model, uint32_t i) {
    return model_skeleton(model) + 0x100 + 0x20 * i;
}
// The id of a limb of a model drawn by a pair that keys limbs (its index is i + 1).
inline uint32_t model_limb_id(uint32_t model, uint32_t i) {
    const uint32_t address = 0x80000000 | (model_segment_base + (model_limb(model, i) & 0xFFFFFF));
    return ((address << 16) | ((model_callbacks + 0x200 * model) & 0xFFFF) | 0x80000000) + i + 1;
}

// Model `model`: a chain of limbs with a sibling at every third, all drawn.
inline void place_model(Harness& h, uint32_t model) {
    const uint32_t skeleton = model_skeleton(model), base = 0x80000000 | model_segment_base;
    const auto limb = [&](uint32_t i) { return model_limb(model, i); };
    for (uint32_t i = 0; i < model_limbs; i++) {
        const uint32_t at = base + (limb(i) & 0xFFFFFF);
        h.store_u32(base + (skeleton & 0xFFFFFF) + 4 * i, limb(i));
        h.store_u32(at, model_list);
        h.store_f32(at + 4, 10.0f);
        // Limb i + 1 hangs from limb i, or, at every third, follows it as its sibling.
        if (i + 1 < model_limbs) {
            h.store_u32(at + ((i + 1) % 3 == 0 && i > 0 ? 0x18 : 0x1C), limb(i + 1));
        }
    }
    h.store_u32(base + (skeleton & 0xFFFFFF) + 4 * model_limbs, 0);
    for (uint32_t i = 0; i <= model_limbs; i++) {
        h.store_f32(model_joints + 0x100 * model + 12 * i, static_cast<float>(model + i));
    }
}

inline void draw_models(Harness& h, uint32_t models) {
    const uint32_t override = Harness::fake_game_address_of("fake_limb_override");
    const uint32_t post = Harness::fake_game_address_of("fake_limb_post");
    for (uint32_t model = 0; model < models; model++) {
        h.call(h.address_of(skeleton_pairs[model % skeleton_pairs.size()]),
               {model % 5 == 0 ? 1u : 0u, model_skeleton(model), model_joints + 0x100 * model, override, post,
                model_callbacks + 0x200 * model, model_transform});
    }
}

// Section 8's scene with its items, entries (four of them with extra parts, three with particles)
// and the second screen's records; section 9's timed records, one of a vertex-blended skeleton.
inline constexpr uint32_t timed_records = 0x80640000, timed_record_size = 0x80;
inline constexpr uint32_t blended_skeleton = 0x06032084;

inline void set_up_scenes(Harness& h) {
    h.store_u32(0x80177DB0, 1); // a frame in which nothing blinks out
    // The scenes' pieces whose transforms the renderer records: props, puffs and sprites, the
    // entries' sprites and particles, the strip.
    for (uint32_t list : {0x06041070u, 0x060320E0u, 0x0604D680u, 0x060479D0u, 0x0602E380u}) {
        place_model_list(h, list);
    }
    h.store_u32(0x801CD944, 1); // the scene's state
    h.store_u32(0x801CD974, 1); // its items
    for (uint32_t i = 0; i < 24; i++) {
        h.store_u32(0x80177BD8 + 4 * i, 1);
        h.store_u32(0x801AFD18 + 0x1C * i + 0x18, 1);
        h.store_u32(0x801AFD18 + 0x1C * i + 0x14, 1 + i % 2);
    }
    for (uint32_t e = 0; e < 15; e++) {
        h.store_u32(0x801AF4A0 + 0x38 * e + 0x24, 0x80);
        h.store_u32(0x801AF4A0 + 0x38 * e + 0x28, e >= 10 ? 4 : 0);
        h.store_u32(0x801CD8A0 + 4 * e, 14 - e);
    }
    for (uint32_t slot = 0; slot < 3; slot++) {
        h.store_u32(0x801CEB48 + 4 * slot, 1);
        for (uint32_t k = 0; k < 10; k++) {
            const uint32_t at = 0x28 * slot + 4 * k;
            h.store_u32(0x801CEB58 + at, 7); // a state the cycle leaves alone
            h.store_u32(0x801CEBD0 + at, 0x80);
            h.store_f32(0x801CEC48 + at, 0.5f);
            h.store_f32(0x801CECC0 + at, 0.6f);
        }
    }
    h.store_u32(0x801B7C98, 10); // sparkles
    h.store_u32(0x801B8100, 10); // puffs, none of them moving
    for (uint32_t k = 0; k < 10; k++) {
        h.store_u32(0x801B7CA0 + 4 * k, 0x77);
        h.store_u32(0x801B8108 + 4 * k, 7);
        h.store_f32(0x801B7FC0 + 4 * k, 0.01f);
    }
    h.store_f32(0x801B8688 + 0x10, 1.0f);
    for (uint32_t r = 0; r < 3; r++) {
        const uint32_t record = timed_records + timed_record_size * r;
        h.store_u32(record + 0x04, r == 0 ? blended_skeleton : model_skeleton(0));
        h.store_u16(record + 0x64, 900);
        h.store_u16(record + 0x66, 1000);
        for (uint32_t axis = 0; axis < 3; axis++) {
            h.store_f32(record + 0x30 + 4 * axis, 1.0f);
        }
    }
    // The blended skeleton's array, in low memory where segment 6 resolves, names model 0's limbs.
    for (uint32_t i = 0; i <= model_limbs; i++) {
        h.store_u32(0x80032084 + 4 * i, h.load_u32((0x80000000 | model_segment_base) + 4 * i));
    }
}

inline void draw_scenes(Harness& h, uint32_t time) {
    overlays::load_overlays(0x00EBFBE0, 0x80187520, 0x30680); // section 8
    h.call(0x801A01A8);
    h.call(0x80190950);
    h.call(0x8018E200);
    for (uint32_t n = 0; n < 4; n++) {
        for (uint32_t routine : {0x80190B30u, 0x8018D510u, 0x8018D80Cu, 0x8018DDB8u}) {
            h.call(routine, {n});
        }
    }
    h.call(0x8018F438);
    overlays::load_overlays(0x00EF0260, 0x80187520, 0xF7E0); // section 9
    h.call(0x801876A4);
    for (uint32_t r = 0; r < 3; r++) {
        h.call(r < 2 ? 0x80191C7C : 0x8018EDB8, {time, timed_records + timed_record_size * r});
    }
}

// Every table full of drawn records, the models placed, the scenes' state.
inline void set_up_full_frame(Harness& h, uint32_t models) {
    h.store_u32(0x800E1FD0 + 4 * model_segment, model_segment_base);
    h.store_u32(0x801782A8, wide_scenery_records);
    for (const ObjectTableRow& table : object_tables) {
        for (uint32_t i = 0; i < table.count; i++) {
            const uint32_t record = table.first + table.size * i;
            h.store_u32(record, 2u << 24 | table.kind);
            h.store_u32(record + 0x1C, record_draw_callback);
            h.store_f32(record + 0x0C, -500.0f);
            h.store_u32(record + 0x40, i);
        }
    }
    for (uint32_t model = 0; model < models; model++) {
        place_model(h, model);
    }
    for (uint32_t i = 0; i < 16; i++) {
        h.store_f32(model_transform + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    }
    place_model_list(h, model_list);
    place_model_list(h, shadow_list);
    set_up_scenes(h);
}

// Four players' shadows, under the one id of the viewing player's.
inline void draw_player_shadows(Harness& h) {
    for (uint32_t p = 0; p < shadowed_players; p++) {
        h.call(0x80054300, {h.load_u32(0x80178280) + 0x4E0 * p});
    }
}

// What the frame draws after the play view: the tables in the normal and the mirrored pass, the
// players' shadows, the models, the scenes (which section 9's clear of the star count makes a frame
// without stars).
inline void draw_full_frame_extras(Harness& h, uint32_t models, uint32_t time, bool scenes = true) {
    for (uint32_t pass : {1u, 0xFFFFFFFFu}) {
        h.call(0x8005FB70, {pass});
        h.call(0x8006046C, {pass});
    }
    draw_player_shadows(h);
    draw_models(h, models);
    if (scenes) {
        draw_scenes(h, time);
    }
}

} // namespace zorvek::patches::testing
