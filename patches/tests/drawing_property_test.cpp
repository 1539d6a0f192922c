// Every drawing routine of the play view over random guest states drawn from the values the game
// gives them (stages 0 to 20, modes, player states, flags, counts, phases): the list it writes walks
// with every group closed and every command whole, and both matrix stacks are as deep after it as
// before, but for the one routine known to leave the calculation stack a level deeper. The object
// tables' walks, the per-record draws and the field, player and effect records likewise, over random
// tables of random kinds, slots, states, modes and places, in both passes.
#include "play_view.hpp"
#include "skeleton_tree.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <random>

namespace zorvek::patches::testing {
namespace {

struct Routine {
    const char* name;
    uint32_t address;                 // 0: the patch set's function of that name
    uint32_t section;                 // the overlay it lies in, 1 for the main code
    bool with_record;                 // called with a record (a player's or an actor's)
    std::vector<std::string> allowed; // faults the routine is known for
};

struct Overlay {
    uint32_t rom, size;
};
const std::map<uint32_t, Overlay> overlays_by_section = {{3, {0x00E08400, 0xE850}},
                                                         {4, {0x00E16C50, 0x3AD20}},
                                                         {5, {0x00E51970, 0x18EA0}},
                                                         {7, {0x00E9F1D0, 0x20A10}},
                                                         {8, {0x00EBFBE0, 0x30680}}};

constexpr uint32_t actor = 0x80500000;

// The values every combination of which a round takes: the stage, record 0's state, the backdrop mode.
constexpr uint32_t stages = 21;
constexpr uint32_t states[] = {0, 2, 3, 7, 8, 9};
constexpr uint32_t rounds = stages * std::size(states) * 2;

void randomise(Harness& h, std::mt19937& random, uint32_t round) {
    const auto pick = [&random](std::initializer_list<uint32_t> values) {
        return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(random));
    };
    const auto number = [&random](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    const auto real = [&random](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    h.store_u32(0x80178234, round % stages);
    h.store_u32(0x801778A8, number(1, 4));         // players
    h.store_u32(0x801778A0, 0);                    // the viewing one
    h.store_u32(0x80177854, pick({0, 2, 5, 100})); // game state
    h.store_u32(0x80177834, pick({3, 7}));         // game mode
    h.store_u32(0x80177880, pick({0, 1, 2}));      // view mode
    h.store_u32(0x80161A88, pick({0, 1, 2}));      // mirrored passes, stage 0's ground
    h.store_u8(0x80177C98, static_cast<uint8_t>(round / stages / std::size(states))); // backdrop mode
    h.store_u8(0x80177AB0, static_cast<uint8_t>(number(0, 7)));                       // backdrop phase
    h.store_u8(0x80177AC8, static_cast<uint8_t>(pick({0, 1, 2}))); // stage 13's phase, the late pass
    h.store_u8(0x8015F964, static_cast<uint8_t>(number(0, 1)));    // the ground pass
    h.store_u8(0x80177A98, static_cast<uint8_t>(number(0, 1)));    // the ground shown
    h.store_u32(0x800C9C34, number(0, 1) << 16);                   // stage 17's cells
    h.store_u32(0x8017789C, number(0, 2));                         // stage variant
    h.store_u32(0x80177C70, pick({0, 2}));
    h.store_u32(0x80178410, pick({0, 1, 200, 1000, 1500})); // star count
    h.store_f32(0x80178414, real(-1, 2));                   // the sky's points
    h.store_u32(h.data_address_of("camera_cut_flag"), number(0, 1));
    h.store_u32(0x80178288, 0x80400000);
    h.store_u32(0x80178290, 0x80404000);
    h.store_u32(0x80178298, 0x80408000);
    for (uint32_t i = 0; i < 4500; i++) {
        h.store_f32(0x80400000 + 4 * i, real(-100, 1100));
        h.store_f32(0x80404000 + 4 * i, real(-100, 800));
    }
    for (uint32_t p = 0; p < 4; p++) {
        const uint32_t record = player_records + player_record_size * p;
        h.store_u32(record + 0x1C8, pick({0, 2, 2, 3, 5, 7, 8, 9}));
        h.store_u32(record + 0x1D0, number(0, 12));
        h.store_u32(record + 0x1CC, number(0, 3));
        h.store_u32(record + 0x1C4, p);
        h.store_u32(record + 0x234, number(0, 1));
        for (uint32_t offset :
             {0x34u, 0x40u, 0x44u, 0x48u, 0x4Cu, 0x50u, 0x54u, 0x58u, 0x5Cu, 0x74u, 0x7Cu, 0xACu, 0x114u}) {
            h.store_f32(record + offset, real(-3000, 3000));
        }
        h.store_u8(0x800CA224 + p, static_cast<uint8_t>(number(0, 1)));
        h.store_u32(0x800D2860 + 4 * p, number(0, 1));
        h.store_f32(0x80161578 + 12 * p + 8, real(-30000, 100));
    }
    h.store_u32(player_records + 0x1C8, states[round / stages % std::size(states)]);
    for (uint32_t i = 0; i < 100; i++) {
        h.store_u8(0x80174750 + 0x30 * i, static_cast<uint8_t>(number(0, 1)));
    }
    for (uint32_t i = 0; i < 10; i++) {
        h.store_u8(0x80176438 + 0x1C * i, static_cast<uint8_t>(number(0, 3)));
    }
    // An actor of any kind and slot, its parts shown or hidden.
    h.store_u32(actor, number(0, 0xFFFF));
    h.store_u32(actor + 0x40, number(0, 300));
    h.store_u32(actor + 0x4C, pick({0, 9, 10, 21}) << 16);
    h.store_u32(actor + 0x54, number(0, 1) << 16);
    h.store_u32(actor + 0x60, number(0, 1) << 16);
    h.store_u32(actor + 0x88, number(0, 3) << 16 | number(0, 3));
    for (uint32_t offset = 0xE4; offset <= 0x190; offset += 4) {
        h.store_f32(actor + offset, number(0, 2) == 0 ? 0.0f : real(0, 30));
    }
    h.store_f32(0x801C2314, static_cast<float>(pick({0, 100, 255})));
    h.store_u32(0x801B82C4, number(0, 9)); // section 8's screen state
    h.store_u32(h.data_address_of("screen_skip_request"), number(0, 1));
}

TEST(DrawingProperty, EveryRoutineLeavesItsGroupsClosedAndTheStacksAsFound) {
    const std::string chain_fault = "the calculation matrix stack moved by 1 level(s)";
    const Routine routines[] = {
        {"frame", 0x80057D00, 1, false, {}},
        {"section 8's screen", 0x801878D8, 8, false, {}},
        {"stars", 0x8003DAF0, 1, false, {}},
        {"band of stars", 0x8003DE68, 1, false, {}},
        {"backdrop", 0x8003E1E8, 1, false, {}},
        {"ground", 0x80040CE4, 1, false, {}},
        {"ground cells", 0x80192264, 5, false, {}},
        {"particles", 0x80060968, 1, false, {}},
        {"marker", 0x801AA20C, 4, false, {}},
        {"effect records", 0x80077790, 1, false, {}},
        {"player markers", 0x80057504, 1, false, {}},
        {"front markers", 0x80053F7C, 1, true, {}},
        {"boss", 0x8018BACC, 3, true, {}},
        {"glowing actor", 0x801887D0, 3, true, {}},
        {"strands", 0x8018B8C0, 7, true, {}},
        {"skeletal actor", 0x8019E2C4, 7, true, {}},
        {"chain", 0x8018BCD4, 4, false, {chain_fault}},
    };
    std::mt19937 random(51);
    for (const Routine& routine : routines) {
        for (uint32_t round = 0; round < rounds; round++) {
            Harness h;
            PlayView view(h);
            if (routine.section != 1) {
                const Overlay& overlay = overlays_by_section.at(routine.section);
                overlays::load_overlays(overlay.rom, 0x80187520, overlay.size);
            }
            // Section 8's camera set-up pushes the display matrix, which the screen pops after it.
            h.script(8, 0x801918FC, [](Harness& g, zorvek_context&) {
                g.store_u32(display_matrix, g.load_u32(display_matrix) + matrix_size);
            });
            randomise(h, random, round);
            const uint32_t record = routine.address == 0x80053F7C ? player_records : actor;
            h.store_u32(cursor_word, list_start);
            const ListWalk walk = walk_routine(h, [&] {
                if (routine.address == 0x8018BCD4) {
                    h.call(routine.address,
                           {0x80501000, 0x41200000, 0xC1200000, 0x80503000, 1, 0x41200000, 12, 0});
                } else if (routine.address == 0x8003DE68) {
                    h.call(routine.address, {0, 100});
                } else {
                    h.call(routine.address, {routine.with_record ? record : 0});
                }
            });
            std::vector<std::string> faults = walk.faults;
            std::erase_if(faults, [&](const std::string& fault) {
                return std::find(routine.allowed.begin(), routine.allowed.end(), fault) !=
                       routine.allowed.end();
            });
            EXPECT_TRUE(faults.empty()) << routine.name << " round " << round << "\n" << walk.report();
        }
    }
}

struct ObjectTable {
    uint32_t first, count, size;
    std::vector<uint32_t> kinds; // the kinds with draws of their own; any other kind is drawn too
};

constexpr uint32_t wide_scenery_table = 0x80420000;
constexpr uint32_t record_draw = 0x80077404; // a game routine taking the record, standing in for its draw
constexpr uint32_t field_record = 0x80510000, effect_record = 0x80511000;

// Every table full of records of random states, kinds, slots, draw modes, places and angles.
void randomise_tables(Harness& h, std::mt19937& random) {
    const ObjectTable tables[] = {
        {wide_scenery_table, 200, 0x58, {0x83, 0x8F, 0x93, 0x9C}},
        {0x80161B00, 50, 0x80, {5, 8, 9, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x32, 0x37}},
        {0x8016F110, 4, 0x408, {0x135, 0x136, 0x139, 0x13A, 0x13B, 0x13C, 0x13D}},
        {0x80163400, 40, 0x4C, {0xA5, 0xA6}},
        {0x80163FE0, 60, 0x2F4, {0xBD, 0xC3, 0xC5, 0xC6, 0xC8, 0xE5, 0xE6, 0xE7, 0x11E, 0x13C}},
        {0x801737E0, 20, 0x6C, {0x150}},
        {0x80170130, 100, 0x8C, {0x160, 0x175, 0x176}},
    };
    const auto number = [&random](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    const auto real = [&random](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    h.store_u32(0x801782A8, wide_scenery_table);
    for (const ObjectTable& table : tables) {
        for (uint32_t i = 0; i < table.count; i++) {
            const uint32_t record = table.first + table.size * i;
            const uint32_t kind =
                number(0, 3) != 0 ? table.kinds[number(0, table.kinds.size() - 1)] : number(0, 0x1FF);
            h.store_u32(record, number(0, 3) << 24 | kind);
            h.store_u32(record + 0x40, number(0, 300));
            h.store_f32(record + 0x04, real(-3000, 3000));
            h.store_f32(record + 0x08, real(-3000, 3000));
            h.store_f32(record + 0x0C, real(-30000, 2000));
            for (uint32_t angle : {0x10u, 0x14u, 0x18u}) {
                h.store_f32(record + angle, real(0, 360));
            }
            // Bosses and records of draw mode 2 always draw through their callback; others may have none.
            const uint32_t mode = number(0, 2);
            h.store_u8(record + 0x20, static_cast<uint8_t>(mode));
            h.store_u32(record + 0x1C,
                        table.first == 0x8016F110 || mode == 2 || number(0, 1) != 0 ? record_draw : 0);
            h.store_u16(
                record + 0x30,
                static_cast<uint16_t>(std::initializer_list<uint32_t>{0, 1, 0xFFFF}.begin()[number(0, 2)]));
        }
    }
    for (uint32_t i = 0; i < 60; i++) {
        const uint32_t actor_record = 0x80163FE0 + 0x2F4 * i;
        h.store_u8(actor_record + 0xC7, static_cast<uint8_t>(number(0, 1)));
        h.store_u8(actor_record + 0xC9, static_cast<uint8_t>(number(0, 1)));
        h.store_u16(actor_record + 0xE4, static_cast<uint16_t>(number(0, 0xFFFF)));
        for (uint32_t p = 0; p < 4; p++) {
            h.store_u8(actor_record + 0xCA + p, static_cast<uint8_t>(number(0, 1)));
        }
    }
    for (uint32_t i = 0; i < 4; i++) {
        h.store_u8(0x8016F110 + 0x408 * i + 0x35, static_cast<uint8_t>(number(0, 1)));
        h.store_u8(0x8016F110 + 0x408 * i + 0x5D, static_cast<uint8_t>(number(0, 1)));
        h.store_u8(0x8016F110 + 0x408 * i + 0x5E, static_cast<uint8_t>(number(0, 1)));
    }
    h.store_u32(0x801784AC, number(3, 4)); // the shadows' setting
    h.store_u32(0x801783D8, number(0, 1000));
    h.store_u32(0x801783DC, number(0, 1) != 0 ? h.load_u32(0x801783D8) : number(0, 2000));
    // A field record and an effect record of any kind, subtype, form and range.
    h.store_u32(field_record, number(1, 2) << 24 | number(0, 12));
    h.store_u32(field_record + 0x1C, number(0, 300));
    h.store_f32(field_record + 0x0C, real(-12000, 1000));
    h.store_u32(field_record + 0x5C, number(0, 1));
    h.store_u32(field_record + 0x60, number(0, 3));
    h.store_u32(field_record + 0x64, number(0, 12));
    h.store_u32(field_record + 0x68, number(0, 4));
    h.store_f32(field_record + 0x44, real(0, 3));
    h.store_u32(0x80161AA8 + 4 * number(0, 3), number(0, 0x103));
    h.store_u32(effect_record, 0x02000000 | number(0, 0x1FF));
    h.store_u16(effect_record + 0x4E, static_cast<uint16_t>(number(0, 15) == 15 ? 0xFFFF : number(0, 14)));
    h.store_u16(effect_record + 0x46, static_cast<uint16_t>(number(0, 12)));
    h.store_u16(effect_record + 0x48, static_cast<uint16_t>(number(0, 12)));
    h.store_u8(effect_record + 0x4C, static_cast<uint8_t>(number(0, 3)));
    for (uint32_t p = 0; p < 4; p++) {
        h.store_u32(0x801779C8 + 4 * p, number(0, 20));
        h.store_f32(0x80177AA0 + 4 * p, real(0, 1));
        const uint32_t player = player_records + player_record_size * p;
        h.store_u32(player + 0x238, number(0, 1));
        h.store_u32(player + 0x280, number(0, 1) * number(0, 0xFF));
        h.store_f32(player + 0x25C, static_cast<float>(number(0, 1)) * real(0, 3));
        h.store_u8(player + 0x49C, static_cast<uint8_t>(number(1, 2)));
        h.store_u8(player + 0x49D, static_cast<uint8_t>(number(1, 2)));
        h.store_f32(player + 0x4B0, real(-10, 0));
        h.store_f32(player + 0x68, real(0, 40));
    }
}

// A random tree of 1 to 20 limbs, the skinned kinds' skeletons, in a segment of its own: both
// skeleton arrays list the same limbs.
void store_random_skeletons(Harness& h, std::mt19937& random) {
    constexpr uint32_t base = 0x80600000, limbs = 0x06030000, limb_size = 0x20;
    h.store_u32(0x800E1FD0 + 4 * 6, base & 0x7FFFFFFF);
    const uint32_t count = 1 + random() % 20;
    std::vector<int> parents;
    for (uint32_t i = 0; i < count; i++) {
        parents.push_back(i == 0 ? -1 : static_cast<int>(random() % i));
    }
    const std::vector<LimbLinks> links = limb_links(parents);
    const auto limb = [](int i) { return limbs + limb_size * static_cast<uint32_t>(i); };
    const auto guest = [](uint32_t segmented) { return base + (segmented & 0xFFFFFF); };
    for (uint32_t i = 0; i < count; i++) {
        for (uint32_t skeleton : {0x0602D140u, 0x06020C6Cu}) {
            h.store_u32(guest(skeleton) + 4 * i, limb(static_cast<int>(i)));
        }
        const uint32_t at = guest(limb(static_cast<int>(i)));
        h.store_u32(at, random() % 4 == 0 ? 0 : 0x06002000 + 8 * i);
        h.store_u32(at + 0x18, links[i].sibling >= 0 ? limb(links[i].sibling) : 0);
        h.store_u32(at + 0x1C, links[i].child >= 0 ? limb(links[i].child) : 0);
    }
}

// Every object-table walk and record draw over full random tables, and an object drawn by a random
// draw kind, the skinned ones over random skeletons, each from a caller's open matrix level, as the
// game's display code calls them.
TEST(DrawingProperty, ObjectTablesAndRecordsLeaveTheirGroupsClosedAndTheStacksAsFound) {
    struct Draw {
        const char* routine;
        std::vector<uint32_t> words;
    };
    const uint32_t player = player_records + player_record_size;
    const uint32_t forward = 1, mirrored = static_cast<uint32_t>(-1);
    const Draw draws[] = {
        {"patch_draw_object_lists_8005fb70", {forward}},
        {"patch_draw_object_lists_8005fb70", {mirrored}},
        {"patch_draw_effects_8006046c", {forward}},
        {"patch_draw_effects_8006046c", {mirrored}},
        {"patch_draw_field_object_80039a50", {field_record}},
        {"patch_draw_field_billboard_80038f34", {field_record}},
        {"patch_draw_effect_80082f78", {effect_record}},
        {"patch_draw_effect_ring_800780f8", {effect_record}},
        {"patch_draw_player_view_sprites_80054e80", {player}},
        {"patch_draw_player_glow_80054914", {player}},
        {"patch_draw_player_exhausts_80055e98", {player}},
        {"patch_draw_player_shadow_80054300", {player}},
        {"patch_draw_object_by_kind_8004fec0", {actor}},
    };
    const uint16_t skinned_kinds[] = {38, 44};
    std::mt19937 random(52);
    for (uint32_t round = 0; round < rounds; round++) {
        Harness h;
        PlayView view(h);
        randomise(h, random, round);
        randomise_tables(h, random);
        overlays::load_overlays(0x00E16C50, 0x80187520, 0x3AD20); // section 4, for a kind it draws
        store_random_skeletons(h, random);
        h.store_u16(actor + 0xB6, random() % 3 != 0 ? skinned_kinds[random() % 2] : random() % 48);
        // The caller's level, and both stacks' matrices the identity, so that a record's view
        // position is its place.
        for (uint32_t level :
             {display_stack_base, display_stack_base + matrix_size, calculation_stack_base}) {
            for (uint32_t i = 0; i < 16; i++) {
                h.store_f32(level + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
            }
        }
        h.store_u32(display_matrix, display_stack_base + matrix_size);
        for (const Draw& draw : draws) {
            h.store_u32(cursor_word, list_start);
            h.store_u32(matrix_pool_cursor, matrix_pool);
            const ListWalk walk = walk_routine(h, [&] { h.call(h.address_of(draw.routine), draw.words); });
            EXPECT_TRUE(walk.faults.empty()) << draw.routine << " round " << round << "\n" << walk.report();
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
