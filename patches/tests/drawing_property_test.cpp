// Every drawing routine of the play view over random guest states drawn from the values the game
// gives them (stages 0 to 20, modes, player states, flags, counts, phases): the list it writes walks
// with every group closed and every command whole, and both matrix stacks are as deep after it as
// before, but for the one routine known to leave the calculation stack a level deeper.
#include "play_view.hpp"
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

} // namespace
} // namespace zorvek::patches::testing
