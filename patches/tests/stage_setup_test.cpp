// Stage set-up and the object tests, translated, against the harness and the fake game's pool and
// matrices: the widened meshes of stages 7 and 8 (once only, never outside guest memory), each
// stage's own set-up, the large object's, and the visibility, cull and facing tests at their bounds;
// the section-5 object's draw with its fog word.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {
namespace {

// Drives the translated routines for stage set-up, object culling, facing, visibility and the
// section-5 draw, one call at a time, against emulated guest memory. A test builds a fresh Stage,
// writes the input words a routine reads, calls it by its patch symbol, then compares the memory
// it left and the calls the harness recorded. Inputs have to be in place before the call, since
// the routines take most of their input from guest memory and not from arguments. Output words are
// often seeded with an odd value first, so that a write of 0 can be told from no write at all.
constexpr uint32_t stage_word = 0x80178234, sub_stage = 0x8017827C;
// The segment table holds a physical base, without the 0x80000000 of a guest address. At
// 0x00400000 the meshes lie well below the pool at physical 0x00600000, so clearing pool blocks
// cannot disturb them.
constexpr uint32_t segment_table = 0x800E1FD0, segment_6_base = 0x00400000;
// pool_next is the word that holds the next free address, and pool is the value the tests start it
// from. Blocks are handed out upwards from there.
constexpr uint32_t pool_next = 0x80144BD0, pool = 0x80600000;
// At 16 bytes a vertex, a mesh takes 289 x 16 = 4624 bytes (0x1210).
constexpr uint32_t mesh_vertices = 289;
constexpr uint32_t player = player_records;

// The members are initialised in the order they are declared, so h has to stay above view, which
// is built from it.
struct Stage {
    Harness h;
    PlayView view{h};

    explicit Stage(uint32_t stage = 0) {
        h.store_u32(stage_word, stage);
        h.store_u32(segment_table + 4 * 6, segment_6_base);
        h.store_u32(pool_next, pool);
        // The pool as a frame leaves it: anything but zeros.
        for (uint32_t at = pool; at < pool + 0x4000; at += 4) {
            // The 0x4000 bytes filled cover the largest demand here, stage 8's 4800 + 5 x 1168 =
            // 10640 bytes, so a byte the set-up forgets to clear shows up as 0xA5.
            h.store_u32(at, 0xA5A5A5A5);
        }
    }
    void run_setup() { h.call(h.address_of("patch_stage_setup_800ab334")); }
    // Turns an offset within segment 6 into a guest address: vertex(0x1C50, 2) is 0x80000000 +
    // 0x00400000 + 0x1C50 + 32 = 0x80401C70.
    static uint32_t vertex(uint32_t segmented, uint32_t i) {
        return 0x80000000 + segment_6_base + segmented + 16 * i;
    }
    // Writes the first 6 of a vertex's 16 bytes and leaves the rest. Negative values go in as
    // two's complement, so -1600 is stored as 0xF9C0.
    void put_vertex(uint32_t at, int16_t x, int16_t y, int16_t z) {
        h.store_u16(at, static_cast<uint16_t>(x));
        h.store_u16(at + 2, static_cast<uint16_t>(y));
        h.store_u16(at + 4, static_cast<uint16_t>(z));
    }
    // The halfwords are read back as signed, so 0xF9C0 compares as -1600 and not as 63936.
    std::vector<int16_t> xyz(uint32_t at) const {
        return {static_cast<int16_t>(h.load_u16(at)), static_cast<int16_t>(h.load_u16(at + 2)),
                static_cast<int16_t>(h.load_u16(at + 4))};
    }
};

TEST(StageSetup, TheSurfaceMeshesEdgesAt1600MoveTo2800OnceAndNothingElseMoves) {
    struct Vertex {
        int16_t x, y, z;
        std::vector<int16_t> widened;
    };
    // The samples pin the rule down: x and z move when they are exactly 1600 or -1600, each
    // independently of the other. A y of 1600 stays, and so do the near misses 1601 and -1599.
    const Vertex vertices[] = {
        {1600, 7, -1600, {2800, 7, -2800}},   {-1600, 1600, 0, {-2800, 1600, 0}},
        {1601, 0, -1601, {1601, 0, -1601}},   {0, -1600, 1600, {0, -1600, 1600}},
        {-1599, 0, -1600, {-1599, 0, -2800}},
    };
    struct Meshes {
        uint32_t number, first_mesh, second_mesh;
    };
    // The mesh offsets are within segment 6. Each pair lies further apart than the 290 vertices
    // (0x1220 bytes) written per mesh, so the extra vertex of the first does not run into the
    // second.
    for (const Meshes& stage : {Meshes{7, 0x1C50, 0x4500}, Meshes{8, 0x9ED0, 0xC780}}) {
        Stage s(stage.number);
        for (uint32_t mesh : {stage.first_mesh, stage.second_mesh}) {
            // One vertex more than the mesh holds is written, as a guard against a loop that runs
            // too far.
            for (uint32_t i = 0; i < mesh_vertices + 1; i++) {
                const Vertex& v = vertices[i % std::size(vertices)];
                s.put_vertex(Stage::vertex(mesh, i), v.x, v.y, v.z);
            }
        }
        s.run_setup();
        // A copy of the first 8 MB, taken after the first set-up, serves as the reference for the
        // second.
        std::vector<uint8_t> once(s.h.rdram(), s.h.rdram() + 0x00800000);
        for (uint32_t mesh : {stage.first_mesh, stage.second_mesh}) {
            for (uint32_t i = 0; i < mesh_vertices; i++) {
                EXPECT_EQ(s.xyz(Stage::vertex(mesh, i)), vertices[i % std::size(vertices)].widened)
                    << stage.number << " vertex " << i;
            }
            // 289 % 5 is 4, so the guard is the sample (-1599, 0, -1600). Its z would become -2800
            // if the loop went one vertex too far; a sample without an edge value in x or z would
            // hide that.
            const Vertex& past = vertices[mesh_vertices % std::size(vertices)];
            EXPECT_EQ(s.xyz(Stage::vertex(mesh, mesh_vertices)),
                      (std::vector<int16_t>{past.x, past.y, past.z}))
                << "the vertex after the mesh";
        }
        // A second set-up finds nothing more to widen (the pool hands out new blocks, so only the
        // meshes are compared).
        s.h.store_u32(pool_next, pool);
        // Repeating the set-up is harmless because an edge already moved to 2800 no longer matches
        // 1600.
        s.run_setup();
        for (uint32_t mesh : {stage.first_mesh, stage.second_mesh}) {
            // rdram() is indexed by physical address, so the 0x80000000 that vertex() adds is left
            // out here.
            const uint32_t offset = segment_6_base + mesh;
            EXPECT_TRUE(std::equal(once.begin() + offset, once.begin() + offset + 16 * mesh_vertices,
                                   s.h.rdram() + offset))
                << stage.number;
        }
    }
}

// A segment base the game never filled, or one that puts the mesh's end past guest memory, widens
// nothing and writes nowhere.
TEST(StageSetup, AMeshOutsideGuestMemoryIsLeftAlone) {
    // The bases fail in different ways. 0x7FFFF000 plus 0x80000000 and 0x1C50 wraps past 32 bits
    // to 0xC50. 0x20000000 starts beyond the 512 MB direct-mapped range. With 0x1FFFE000 the first
    // mesh starts inside it, at 0x1FFFFC50, but ends at 0x20000E60, so testing the start alone
    // would not be enough.
    for (uint32_t base : {0x7FFFF000u, 0x20000000u, 0x1FFFE000u}) {
        Stage s(7);
        s.h.store_u32(segment_table + 4 * 6, base);
        s.run_setup();
        EXPECT_EQ(s.h.load_u32(0x80178294), 1u) << "the rest of the set-up still runs";
    }
}

TEST(StageSetup, EachStageSetsItsOwnWordsAndCallsItsOwnRoutines) {
    struct Case {
        uint32_t stage, sub;
        std::vector<std::pair<uint32_t, uint32_t>> banks; // 0x8001DC6C's arguments
        size_t resets;                                    // calls of 0x8001D400 with 0
        uint32_t section, routine;                        // an overlay routine called, 0 for none
        // Expected words are compared as raw bits. An expected 0xA5 means that the set-up must
        // leave the seeded word alone.
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    const Case cases[] = {
        {6, 0, {{0, 6}}, 0, 0, 0, {}},
        {19, 0, {{0, 6}}, 0, 0, 0, {}},
        {9, 0, {{0, 15}}, 1, 0, 0, {{0x8017796C, 0xFFFFFFFF}, {0x801A7F58, 0}, {0x801A7F78, 0}}},
        {10, 0, {{0, 0x1C}}, 0, 0, 0, {{0x8017796C, 0xFFFFFFFF}}},
        {1,
         1,
         {},
         0,
         0,
         0,
         {{0x80178328, 190}, {0x80178320, 178}, {0x80178330, 90}, {0x8017855C, 100}, {0x80178554, 0}}},
        {2, 1, {}, 0, 0, 0, {{0x80178548, 200}, {0x80178550, 120}, {0x80178558, 50}}},
        {2, 0, {}, 0, 0, 0, {{0x80178328, 0xA5}}}, // another sub-stage keeps its lights
        {11, 0, {}, 0, 6, 0x80199920, {}},
        {12, 0, {}, 0, 6, 0x80188F30, {{0x801778B8, 0xFFFFFFFE}}},
        {13, 0, {}, 0, 4, 0x801A9824, {{0x8015F970, 0x44C80000}, {0x801C4188, 0x43000000}}},
        {7, 0, {}, 0, 0, 0, {{0x80178294, 1}, {0x80177940, 0xC69C4000}, {0x801784A4, 0xA5}}},
        {8, 0, {}, 0, 0, 0, {{0x80178294, 1}, {0x801784A4, 0}}},
        {3, 0, {}, 0, 0, 0, {{0x80178294, 0}}},
    };
    for (const Case& c : cases) {
        Stage s(c.stage);
        s.h.store_u32(sub_stage, c.sub);
        // Seeding makes both outcomes visible: stage 8 must turn 0x801784A4 into 0, while stage 7
        // must leave it at 0xA5.
        for (uint32_t word : {0x80178328u, 0x801784A4u, 0x801A7F58u, 0x801A7F78u}) {
            s.h.store_u32(word, 0xA5);
        }
        s.h.store_u32(0x80178294, 0xA5);
        // Starting from 2 shows both that stage 13 raises the byte to 3 and that the other stages
        // do not touch it.
        s.h.store_u8(0x80137E78, 2);
        s.run_setup();
        std::vector<std::pair<uint32_t, uint32_t>> banks;
        for (const Call& call : s.h.calls_of(main_section, 0x8001DC6C)) {
            banks.emplace_back(call.a[0], call.a[1]);
        }
        // The whole list is compared in call order, so a stage with an empty list must not call
        // the routine at all.
        EXPECT_EQ(banks, c.banks) << c.stage;
        EXPECT_EQ(s.h.calls_of(main_section, 0x8001D400).size(), c.resets) << c.stage;
        // Each of the three overlay routines is checked for every stage, expecting one call where
        // section and address both match the case and none otherwise. A stage that ran another
        // stage's routine would fail here.
        for (const auto& [section, routine] :
             {std::pair{6u, 0x80199920u}, std::pair{6u, 0x80188F30u}, std::pair{4u, 0x801A9824u}}) {
            EXPECT_EQ(s.h.calls_of(section, routine).size(), c.section == section && c.routine == routine)
                << c.stage << " " << std::hex << routine;
        }
        for (const auto& [address, value] : c.words) {
            EXPECT_EQ(s.h.load_u32(address), value) << c.stage << " " << std::hex << address;
        }
        EXPECT_EQ(s.h.load_u8(0x80137E78), c.stage == 13 ? 3 : 2) << "the frame divisor";
    }
}

// Stage 8 takes a 4800-byte block cleared byte by byte before the five 1156-byte blocks of both
// surface stages, each cleared word by word; stage 7 takes only the five.
TEST(StageSetup, TheSurfaceStagesBlocksComeClearedFromThePool) {
    for (uint32_t stage : {7u, 8u}) {
        Stage s(stage);
        s.h.store_u32(0x801782C4, 0xA5);
        s.run_setup();
        // Follows the pool pointer as the set-up should move it. Stage 8's 4800 bytes are already
        // a multiple of 16 and need no rounding, so its first small block starts at pool + 4800.
        uint32_t expected = pool;
        if (stage == 8) {
            EXPECT_EQ(s.h.load_u32(0x801782C4), pool);
            expected += 4800;
        } else {
            EXPECT_EQ(s.h.load_u32(0x801782C4), 0xA5u);
        }
        for (uint32_t i = 0; i < 5; i++) {
            // The block pointers are stored 8 bytes apart, so the word between two of them is not
            // looked at.
            EXPECT_EQ(s.h.load_u32(0x801782CC + 8 * i), expected) << stage << " block " << i;
            // Blocks start on 16-byte bounds: 1156 + 15 = 1171, cut down to 1168, which leaves 12
            // bytes of padding.
            expected += (1156 + 15) & ~15u;
        }
        std::vector<std::pair<uint32_t, uint32_t>> blocks; // start, size
        if (stage == 8) {
            blocks.emplace_back(s.h.load_u32(0x801782C4), 4800);
        }
        for (uint32_t i = 0; i < 5; i++) {
            blocks.emplace_back(s.h.load_u32(0x801782CC + 8 * i), 1156);
        }
        for (const auto& [start, size] : blocks) {
            // Only the bytes asked for are checked, not the padding, which may keep the fill
            // pattern. The assertion ends the test at the first bad byte instead of reporting
            // thousands.
            for (uint32_t at = start; at < start + size; at++) {
                ASSERT_EQ(s.h.load_u8(at), 0)
                    << stage << " block at " << std::hex << start << " byte " << at - start;
            }
        }
        // The final pointer, pool + 5840 for stage 7 and pool + 10640 for stage 8, shows that
        // nothing else was taken from the pool.
        EXPECT_EQ(s.h.load_u32(pool_next), expected);
    }
}

TEST(StageSetup, TheLargeObjectRestartsThePacingCountAndTheStageCounter) {
    Stage s;
    // The routine called below belongs to this overlay, so the load has to come before the call.
    overlays::load_overlays(0x00E16C50, 0x80187520, 0x3AD20); // section 4
    constexpr uint32_t record = 0x8016F110 + 2 * 0x408, lights = 0x80610000;
    // The routine writes its light values through this pointer in the record, so the test has to
    // supply the memory behind it.
    s.h.store_u32(record + 0x28, lights);
    // This counter belongs to the patches and is found by symbol, unlike the game's words at fixed
    // addresses. Starting at 77 proves that the 1 expected below was written.
    s.h.store_u32(s.h.data_address_of("pacing_counter_b"), 77);
    s.h.store_u32(0x801613A0, 500);
    s.h.store_u32(0x801C2250 + 4 * 39, 9);
    s.h.call(s.h.address_of("patch_setup_large_object_80187754"), {record});
    EXPECT_EQ(s.h.load_u32(s.h.data_address_of("pacing_counter_b")), 1u);
    EXPECT_EQ(s.h.load_u32(0x801613A0), 0u);
    EXPECT_EQ(s.h.load_u32(0x80178284), 1u);
    EXPECT_EQ(s.h.load_u32(0x801C2250 + 4 * 39), 0u);
    EXPECT_FLOAT_EQ(s.h.load_f32(0x801C2320), 255.0f);
    EXPECT_EQ(s.h.load_u16(record + 0x60), 780);
    EXPECT_EQ(s.h.load_u16(record + 0xB8), 255);
    EXPECT_EQ(s.h.load_u16(record + 0x50), 500);
    EXPECT_FLOAT_EQ(s.h.load_f32(record + 0xE4), -1700.0f);
    // The lights are 0x18 bytes apart with their three values 8 bytes apart, so light 1 has them
    // at 0x38, 0x40 and 0x48.
    for (uint32_t light = 0; light < 3; light++) {
        EXPECT_FLOAT_EQ(s.h.load_f32(lights + 0x20 + 0x18 * light), 195.0f);
        EXPECT_FLOAT_EQ(s.h.load_f32(lights + 0x28 + 0x18 * light), 147.0f);
        EXPECT_FLOAT_EQ(s.h.load_f32(lights + 0x30 + 0x18 * light), 153.0f);
    }
    std::vector<uint32_t> commands;
    for (const Call& call : s.h.calls_of(main_section, 0x800182F4)) {
        commands.push_back(call.a[0]);
    }
    EXPECT_EQ(commands, (std::vector<uint32_t>{0x102800FF, 0x112800FF}));
    const std::vector<Call> sounds = s.h.calls_of(main_section, 0x80019218);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].a[0], 0x11002050u);
    EXPECT_EQ(sounds[0].a[1], record + 0x3FC);
    EXPECT_EQ(sounds[0].a[2], 4u);
}

// The view-space position of the current matrix's origin, against the bounds: depth in (-12000,
// 200), sideways |z| x 1.5 + 500, up and down |z| x 0.5 + 500.
TEST(StageSetup, TheVisibilityTestReachesThreeTimesAsFarSidewaysAsUpAndDown) {
    struct Case {
        float x, y, z;
        uint32_t visible;
    };
    // At a depth of -1000 the sideways bound is 1000 x 1.5 + 500 = 2000 and the vertical one 1000
    // x 0.5 + 500 = 1000. Both are strict: 1999 and 999 are visible, 2000 and -1000 are not. At
    // depth 0 only the 500 remains, so 499 still passes on both axes.
    const Case cases[] = {
        {1999.0f, 0, -1000, 1},  {-1999.0f, 0, -1000, 1}, {2000.0f, 0, -1000, 0}, {0, 999.0f, -1000, 1},
        {0, -1000.0f, -1000, 0}, {0, 0, 199.0f, 1},       {0, 0, 200.0f, 0},      {0, 0, -11999.0f, 1},
        {0, 0, -12000.0f, 0},    {499.0f, 499.0f, 0, 1},
    };
    constexpr uint32_t matrix = 0x80620000;
    for (const Case& c : cases) {
        // The second argument only suppresses the stored byte; the result is returned either way.
        for (uint32_t no_store : {0u, 1u}) {
            Stage s;
            for (uint32_t i = 0; i < 16; i++) {
                // Elements 0, 5, 10 and 15 are the diagonal, which makes an identity matrix. The
                // position then goes into elements 12 to 14, at byte offsets 48 to 56.
                s.h.store_f32(matrix + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
            }
            s.h.store_f32(matrix + 48, c.x);
            s.h.store_f32(matrix + 52, c.y);
            s.h.store_f32(matrix + 56, c.z);
            s.h.store_u32(display_matrix, matrix);
            // 0xEE is neither 0 nor 1, so it survives only if nothing was stored. The first
            // argument, 7, picks the byte.
            s.h.store_u8(0x800CA224 + 7, 0xEE);
            const uint32_t result = static_cast<uint32_t>(
                s.h.call(s.h.address_of("patch_visibility_test_800563b4"), {7, no_store}).r2);
            EXPECT_EQ(result, c.visible) << c.x << " " << c.y << " " << c.z;
            EXPECT_EQ(s.h.load_u8(0x800CA224 + 7), no_store ? 0xEE : c.visible);
        }
    }
}

TEST(StageSetup, StageObjectsBeyondTheDepthAllowanceAreRemoved) {
    // For kind 5 the margin is 500: (900 - 500) x 1.7 = 680, which puts the limit at 1500 - 680 =
    // 820, so 821 is removed and 819 kept. Kinds 6 and 7 have a margin of 1000: at 1100 sideways,
    // 100 x 1.7 = 170 lowers the limit to 1330.
    struct Case {
        uint16_t kind;
        float lateral, z;
        uint32_t stage;
        float roll;
        bool removed;
    };
    // Size 1000 and reach 1.5 give 1500 less the lateral allowance: (lateral - margin) x 1.7.
    const Case cases[] = {
        {5, 900, 821, 0, 0, true},     {5, 900, 819, 0, 0, false},  // 680 off for kind 5
        {6, 900, 1499, 0, 0, false},   {6, 900, 1501, 0, 0, true},  // none for kind 6 within 1000
        {7, 1100, 1329, 0, 0, false},  {7, 1100, 1331, 0, 0, true}, // 170 off past 1000
        {5, 900, 821, 11, 0, false},                                // stage 11 allows nothing sideways
        {5, 900, 821, 0, 1.5f, false},                              // nor a rolling player
        {5, 0, 999, 12, 0, false},     {5, 0, 1001, 12, 0, true},   // stage 12 reaches 1.0
    };
    constexpr uint32_t object = 0x80161B00 + 3 * 0x80;
    for (const Case& c : cases) {
        Stage s(c.stage);
        // State 3 leaves z where the test puts it; in state 2 the routine would first add the
        // object's speed, as the next test shows.
        s.h.store_u32(player + 0x1C8, 3);
        s.h.store_f32(player + 0x40, 100.0f);
        s.h.store_f32(player + 0x114, c.roll);
        s.h.store_u16(object + 0x02, c.kind);
        // The object sits on the negative side of the player, at x = -800 for a lateral distance
        // of 900, so the routine has to use the size of the difference and not its sign.
        s.h.store_f32(object + 0x04, 100.0f - c.lateral);
        s.h.store_f32(object + 0x0C, c.z);
        s.h.store_f32(object + 0x2C, 1000.0f);
        s.h.call(s.h.address_of("patch_object_cull_800696f8"), {object});
        const std::vector<Call> removals = s.h.calls_of(main_section, 0x80060FBC);
        EXPECT_EQ(removals.size(), c.removed ? 1u : 0u)
            << c.kind << " " << c.lateral << " " << c.z << " " << c.stage;
        if (!removals.empty()) {
            EXPECT_EQ(removals[0].a[0], object);
            EXPECT_EQ(removals[0].a[1], object + 0x70);
        }
    }
}

TEST(StageSetup, TheCullMovesObjectsInPlayerState2AndWaitsInScriptedModes) {
    constexpr uint32_t object = 0x80161B00;
    struct Case {
        uint32_t state, mode, large_object;
        float z, speed, z_after;
        bool removed;
    };
    // With size 1000 the limit is 1500. The step comes before the test: 1490 + 5 is kept, but 1490
    // + 20 = 1510 is removed in the same call. The last three cases lie far past the limit, and
    // either a mode of 1 or a large-object word of 2 holds the removal back, while a word of 1
    // does not.
    for (const Case& c : {Case{2, 0, 0, 1490, 5, 1495, false}, Case{2, 0, 0, 1490, 20, 1510, true},
                          Case{3, 1, 0, 5000, 5, 5000, false}, Case{3, 0, 2, 5000, 5, 5000, false},
                          Case{3, 0, 1, 5000, 5, 5000, true}}) {
        Stage s;
        s.h.store_u32(player + 0x1C8, c.state);
        s.h.store_u32(0x80177880, c.mode);
        s.h.store_u32(0x80178284, c.large_object);
        s.h.store_f32(object + 0x0C, c.z);
        s.h.store_f32(object + 0x60, c.speed);
        s.h.store_f32(object + 0x2C, 1000.0f);
        s.h.call(s.h.address_of("patch_object_cull_800696f8"), {object});
        EXPECT_FLOAT_EQ(s.h.load_f32(object + 0x0C), c.z_after);
        EXPECT_EQ(s.h.calls_of(main_section, 0x80060FBC).size(), c.removed ? 1u : 0u)
            << c.state << " " << c.z;
    }
}

TEST(StageSetup, StageObjectsFace271DegreesPastThePlayerSaveFiveKinds) {
    constexpr uint32_t object = 0x80161B00;
    // The list takes in the neighbours of the exempt kinds, 18 above the run of 14 to 17 and 40
    // and 42 around 41, to catch a range that is off by one.
    for (uint16_t kind : {3, 14, 15, 16, 17, 18, 40, 41, 42}) {
        const bool kept = (kind >= 14 && kind <= 17) || kind == 41;
        // The player is at x = 100, so these are past it, short of it and level with it. Level
        // counts as not past and gives 0.
        for (float x : {150.0f, 50.0f, 100.0f}) {
            Stage s;
            s.h.store_f32(player + 0x40, 100.0f);
            s.h.store_u16(object + 0x02, kind);
            s.h.store_f32(object + 0x04, x);
            // 33 is neither of the two angles the routine writes, so finding it afterwards means
            // the angle was left alone.
            s.h.store_f32(object + 0x14, 33.0f);
            s.h.call(s.h.address_of("patch_object_facing_80066ea8"), {object});
            EXPECT_FLOAT_EQ(s.h.load_f32(object + 0x14), kept ? 33.0f : (x > 100.0f ? 271.0f : 0.0f))
                << kind << " " << x;
        }
    }
}

// The fog word of the section-5 object: the range from the near word to 1005, a near word of 1005
// counting as a range of 1 where it divided by 0.
TEST(StageSetup, TheSection5ObjectsFogWordAndModels) {
    struct Case {
        int32_t near;
        uint8_t flags;
        int16_t model;
        uint32_t fog; // 0: no fog command
        uint32_t list;
    };
    // The high half is 128000 / range and the low half (128000 - 256 x near) / range. Near 0 gives
    // 128000 / 1005 = 127 in both; near 500 gives 253 and 0. At 1005, with a range of 1, both
    // overflow 16 bits and only their low bits survive, which makes the word 0xF4000700. The last
    // case has flag 1, which drops the fog command, and model 2, which draws no list.
    const Case cases[] = {
        {0, 0, 0, (127u << 16) | 127u, 0x06001530},
        {500, 0, 1, (253u << 16) | ((128000u - 128000u) / 505u), 0x0601E050},
        {1005, 0, 0, (128000u << 16) | ((128000u - 257280u) & 0xFFFFu), 0x06001530},
        {1005, 1, 2, 0, 0},
    };
    overlays::load_overlays(0x00E51970, 0x80187520, 0x18EA0); // section 5
    for (const Case& c : cases) {
        Stage s;
        constexpr uint32_t object = 0x80163FE0 + 5 * 0x2F4;
        s.h.store_u32(0x801783D8, static_cast<uint32_t>(c.near));
        s.h.store_u8(object + 0xC7, c.flags);
        s.h.store_u16(object + 0xB6, static_cast<uint16_t>(c.model));
        s.h.store_u32(object + 0xAC, 9);
        // The cursor has to point at the start of the list before the draw, because the commands
        // are written from there and then walked.
        s.h.store_u32(cursor_word, list_start);
        const ListWalk walk =
            walk_routine(s.h, [&] { s.h.call(s.h.address_of("patch_draw_ovl5_object_801995b4"), {object}); });
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        EXPECT_EQ(s.h.load_u32(object + 0xAC), 0u);
        std::vector<uint32_t> fogs, lists;
        for (const ListCommand& command : walk.commands) {
            // Extended commands are skipped, so that their words are not mistaken for a plain fog
            // or list command.
            if (command.extended == nullptr && command.words[0] == 0xBC000008) {
                fogs.push_back(command.words[1]);
            }
            // Only calls to lists in segment 6 are collected, as that is where the models' lists
            // are.
            if (command.extended == nullptr && command.words[0] == 0x06000000 &&
                command.words[1] >> 24 == 6) {
                lists.push_back(command.words[1]);
            }
        }
        EXPECT_EQ(fogs, c.fog ? std::vector<uint32_t>{c.fog} : std::vector<uint32_t>{}) << c.near;
        EXPECT_EQ(lists, c.list ? std::vector<uint32_t>{c.list} : std::vector<uint32_t>{}) << c.model;
        EXPECT_TRUE(s.h.calls_of(main_section, 0x80005E90).empty()) << "no wobble";
    }
}

// A wobbling object turns by sin(v x 400 degrees) x v degrees about y, x and z, in that order, and
// only while its counter is below 100.
TEST(StageSetup, TheSection5ObjectWobblesWhileItsCounterIsBelow100) {
    overlays::load_overlays(0x00E51970, 0x80187520, 0x18EA0);
    // 99 and 100 sit on either side of the limit, so a test for at most 100 would fail.
    for (int16_t counter : {99, 100}) {
        Stage s;
        constexpr uint32_t object = 0x80163FE0;
        s.h.store_u32(object + 0x70, 3);
        s.h.store_u16(object + 0xE4, static_cast<uint16_t>(counter));
        // Flag 1 leaves the fog command out, as in the test above.
        s.h.store_u8(object + 0xC7, 1);
        s.h.store_u32(cursor_word, list_start);
        walk_routine(s.h, [&] { s.h.call(s.h.address_of("patch_draw_ovl5_object_801995b4"), {object}); });
        // For v = 3 the sine is taken of 1200 degrees, the same as 120, which is 0.866. Times 3
        // that is about 2.6 degrees, or 0.0453 radians.
        const float angle = std::sin(3.0f * 400.0f * 0.01745329f) * 3.0f * 0.01745329f;
        for (uint32_t rotation : {0x80005E90u, 0x80005D44u, 0x80005FE0u}) {
            const std::vector<Call> calls = s.h.calls_of(main_section, rotation);
            ASSERT_EQ(calls.size(), counter < 100 ? 1u : 0u) << std::hex << rotation;
            if (!calls.empty()) {
                // The recorded arguments are raw 32-bit words, so the angle's bits have to be
                // reinterpreted as a float; a plain conversion would give a huge number.
                EXPECT_NEAR(std::bit_cast<float>(calls[0].a[1]), angle, 1e-5f);
                EXPECT_EQ(calls[0].a[2], 1u);
            }
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
