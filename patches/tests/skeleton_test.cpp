// The skeleton draws, translated, against the harness and the fake game's matrices: one group per
// limb with ids stable per model instance, the callbacks' effects, the modes, the four pairs walked
// alike (a differential over random trees), and the object tag with its held rotation.
#include "harness/harness.hpp"
#include "harness/walker.hpp"
#include "skeleton_tree.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zorvek::patches::testing {
namespace {

// Checks translated skeleton drawing by running routines against guest memory and reading back the
// display list and the calls they leave. Model lays out a limb tree, joint table, matrix and two
// scripted callbacks, and draw runs one routine over them and returns the parsed commands. The
// tests then compare group ids with limb_id, matrices through matrix_of and calls through
// call_words. The stage object test works on a bare Harness instead and carries its state from
// frame to frame. Memory has to be laid out before the draw, and a matrix read while its Model
// still lives.
constexpr uint32_t main_section = 1, section_7 = 7;
constexpr uint32_t list_start = 0x80300000;
constexpr uint32_t segment_table = 0x800E1FD0;
// Segment 6 holds the skeleton array, then the limb records; the joint table and matrix lie apart.
constexpr uint32_t skeleton = 0x06000000, limbs = 0x06000400, limb_size = 0x20;
// Both are direct addresses inside the area segment 6 maps to, so the limb records must end before
// them: 32 limbs of 0x20 bytes from 0x80400400 end at 0x80400800.
constexpr uint32_t joints = 0x80410000, transform = 0x80411000;
// Both addresses must fall inside the overlay the Model constructor loads, which spans 0x80187520
// up to 0x801A7F30.
constexpr uint32_t override_routine = 0x801935B4, post_routine = 0x8019E014;
constexpr uint32_t post_marker = 0xE7000000; // the post callback's command, its index in word 1

// Drops the segment byte and adds the base that segment 6 is given in the segment table, so
// 0x06000420 becomes 0x80400420. It fits segment 6 words alone, since the segment number is not
// looked at.
uint32_t guest(uint32_t segmented) {
    return 0x80400000 + (segmented & 0xFFFFFF);
}

// The tests fill rows with designated initializers, which must name the fields in the order
// declared here. A second row left with parent -1 is linked to no limb, so the walk from the root
// does not reach it.
struct LimbRow {
    uint32_t list = 0;
    float translation[3] = {0, 0, 0};
    float rotation[3] = {0, 0, 0};
    int parent = -1;      // -1 for the root
    bool skipped = false; // the override's answer
};

// The override script captures this and reads rows during a draw, so a Model must stay where it
// was built: a copy or a move would leave the script pointing at the old object.
struct Model {
    Harness h;
    std::vector<LimbRow> rows;

    Model(std::initializer_list<LimbRow> limb_rows) : Model(std::vector<LimbRow>(limb_rows)) {}
    explicit Model(std::vector<LimbRow> limb_rows) : rows(std::move(limb_rows)) {
        overlays::load_overlays(0x00E9F1D0, 0x80187520, 0x20A10); // section 7, the callbacks' home
        // Entry 6 of the segment table takes a physical address: 0x00400000 here is the memory
        // that guest reaches at 0x80400000.
        h.store_u32(segment_table + 4 * 6, 0x00400000);
        h.store_u32(display_list_cursor, list_start);
        // The transform: a translation, so that every matrix command differs from the identity.
        for (uint32_t i = 0; i < 16; i++) {
            // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, which makes this the
            // identity until the next store.
            h.store_f32(transform + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
        }
        // Byte 48 is element 12, the first of the fourth row, where the x translation sits.
        h.store_f32(transform + 48, 7.0f);
        h.store_f32(joints, 1.0f); // the root translation of the joint table: (1, 2, 3)
        h.store_f32(joints + 4, 2.0f);
        h.store_f32(joints + 8, 3.0f);
        std::vector<int> parents;
        for (const LimbRow& row : rows) {
            parents.push_back(row.parent);
        }
        // For parents {-1, 0, 0, 0} the root gets child 1, and the siblings run 1 to 2 to 3, so
        // limbs of one parent are drawn in index order.
        const std::vector<LimbLinks> links = limb_links(parents);
        for (size_t i = 0; i < rows.size(); i++) {
            const LimbRow& row = rows[i];
            const uint32_t at = guest(limb(i));
            h.store_u32(guest(skeleton) + 4 * i, limb(i));
            h.store_u32(at, row.list);
            for (uint32_t axis = 0; axis < 3; axis++) {
                h.store_f32(at + 4 + 4 * axis, row.translation[axis]);
                // Joint entries are 12 bytes and entry 0 is the root translation, so the rotation
                // of limb i sits in entry i + 1: limb 0 reads from byte 12.
                h.store_f32(joints + 12 * (i + 1) + 4 * axis, row.rotation[axis]);
            }
            if (links[i].child >= 0) {
                h.store_u32(at + 0x1C, limb(static_cast<size_t>(links[i].child)));
            }
            if (links[i].sibling >= 0) {
                h.store_u32(at + 0x18, limb(static_cast<size_t>(links[i].sibling)));
            }
        }
        // The callbacks get the zero-based limb index, and -1 for a limb that is not in the array.
        // The range check answers 0 for that index instead of reading outside rows.
        h.script(section_7, override_routine, [this](Harness&, zorvek_context& ctx) {
            const auto index = static_cast<int32_t>(ctx.r4);
            ctx.r2 = index >= 0 && static_cast<size_t>(index) < rows.size() && rows[index].skipped;
        });
        // Writes one eight-byte command at the cursor and moves the cursor past it, as a real
        // callback would. The marker's place in the list then shows when the callback ran, and its
        // second word for which limb.
        h.script(section_7, post_routine, [](Harness& g, zorvek_context& ctx) {
            const uint32_t at = g.load_u32(display_list_cursor);
            g.store_u32(at, post_marker);
            g.store_u32(at + 4, static_cast<uint32_t>(ctx.r4));
            g.store_u32(display_list_cursor, at + 8);
        });
    }
    static uint32_t limb(size_t i) { return limbs + limb_size * static_cast<uint32_t>(i); }

    // Passes seven arguments: the first four, up to the override, go in registers and the rest on
    // the stack. Without callbacks both addresses are 0, so no limb can be skipped and no post
    // marker appears.
    ListWalk draw(const char* routine, int32_t mode, uint32_t data, bool callbacks = true) {
        ListWalk walk = walk_routine(h, [&] {
            h.call(h.address_of(routine),
                   std::vector<uint32_t>{static_cast<uint32_t>(mode), skeleton, joints,
                                         callbacks ? override_routine : 0, callbacks ? post_routine : 0, data,
                                         transform});
        });
        // This has to be an EXPECT, because a fatal ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        return walk;
    }
    // The fixed-point matrix a matrix command loads.
    std::vector<uint32_t> matrix_of(const ListCommand& command) const {
        // The command's second word is used as a direct guest address, not a segmented one. The 16
        // words are read from memory at the time of the call, so a later draw that reuses that
        // memory would change the answer.
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < 16; i++) {
            words.push_back(h.load_u32(command.words[1] + 4 * i));
        }
        return words;
    }
};

// The shift keeps the low 16 bits of the limb's address as the upper half. Limb 0 with data
// 0x80123456 and index 1 gives 0x04000000 | 0x3456 | 0x80000000, plus 1, which is 0x84003457. The
// index is added after the ORs so that it can carry: data ending in 0xFFFF turns 0x8400FFFF into
// 0x84010000.
uint32_t limb_id(uint32_t limb_address, uint32_t data, uint32_t index) {
    return ((guest(limb_address) << 16) | (data & 0xFFFF) | 0x80000000) + index;
}

bool is_matrix(const ListCommand& c) {
    return c.extended == nullptr && c.words[0] >> 24 == 0x01;
}

// The argument kinds of each game routine, from the table.
const std::map<uint32_t, std::string>& argument_kinds() {
    // Built once, on first use. The included table expands to one emplace per routine, keyed by
    // address alone, so the first row of an address stays if another section has the same one.
    static const std::map<uint32_t, std::string> kinds = [] {
        std::map<uint32_t, std::string> found;
#define GAME_SECTION(...)
#define GAME_ROUTINE(section, name, vram, result, ...) found.emplace(vram, #__VA_ARGS__);
#include "game_routines.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
        for (auto& [vram, text] : found) {
            // Leaves one character per argument, so the position in the string is the argument
            // number. Dropping V makes a list that holds nothing else an empty string, meaning no
            // arguments.
            std::erase_if(text, [](char c) { return c == ',' || c == ' ' || c == 'V'; });
        }
        return found;
    }();
    return kinds;
}

// A call as its routine sees it: the registers it takes arguments in, an address in the patch's own
// frames (which differ between functions) as one word.
std::vector<uint32_t> call_words(const Call& call) {
    // Any word inside the stack range becomes the same constant, so two functions passing a local
    // buffer compare equal even where their frames place it differently.
    const auto in_frame = [](uint32_t word) {
        return word >= Harness::stack_top - Harness::stack_size && word < Harness::stack_top ? 0xF4A3E : word;
    };
    std::vector<uint32_t> words = {call.section, call.address};
    const auto found = argument_kinds().find(call.address);
    const std::string kinds = found != argument_kinds().end() ? found->second : "";
    for (size_t i = 0; i < kinds.size() && i < 4; i++) {
        // Floats travel in f12 and f14 only while the leading arguments are floats. For kinds FF
        // both are read from there, but if the first is not a float, a float in second place is
        // read from its integer register.
        const bool in_fpr = kinds[0] == 'F' && i < 2 && kinds[i] == 'F';
        words.push_back(in_fpr ? std::bit_cast<uint32_t>(i == 0 ? call.f12 : call.f14) : in_frame(call.a[i]));
    }
    // Arguments from the fifth on are on the stack, with argument 4 at stack word 0. The limit of
    // 10 means at most six stack words are compared.
    for (size_t i = 4; i < kinds.size() && i < 10; i++) {
        words.push_back(in_frame(call.stack[i - 4]));
    }
    return words;
}

TEST(Skeleton, OneLimbWritesGroupMatrixListPostAndPopInThatOrder) {
    Model model{{.list = 0x06001000}};
    const ListWalk walk = model.draw("patch_draw_skeleton_8009a72c", 0, 0x80123456);
    ASSERT_EQ(walk.commands.size(), 5u) << walk.report();
    EXPECT_TRUE(walk.commands[0].is(Lumarc::ExtendedCommand::MatrixGroup));
    EXPECT_EQ(walk.commands[0].words[1], limb_id(Model::limb(0), 0x3456, 1));
    EXPECT_EQ(walk.commands[0].words[2], 0x88AADu);
    EXPECT_TRUE(is_matrix(walk.commands[1]));
    EXPECT_EQ(walk.commands[2].words, (std::vector<uint32_t>{0x06000000, 0x06001000}));
    EXPECT_EQ(walk.commands[3].words, (std::vector<uint32_t>{post_marker, 0})); // the root's post inside
    EXPECT_TRUE(walk.commands[4].is(Lumarc::ExtendedCommand::PopMatrixGroup));
}

// A child's post lands after its group; an override's nonzero answer and a list word of 0 both
// leave the group empty.
TEST(Skeleton, SkippedAndEmptyLimbsKeepTheirGroupsAndPostsFollowTheirGroups) {
    Model model{{.list = 0x06001000},
                {.list = 0x06001100, .parent = 0, .skipped = true},
                {.list = 0, .parent = 0},
                {.list = 0x06001300, .parent = 0}};
    const ListWalk walk = model.draw("patch_draw_skeleton_8009a72c", 0, 0);
    ASSERT_EQ(walk.groups.size(), 4u) << walk.report();
    // Limbs 1 and 2 reach an empty group by different ways, one by the override's answer and one
    // by its zero list word. In both, the pop comes right after the opening command and the post
    // right after the pop.
    for (size_t limb = 1; limb < 3; limb++) {
        const size_t at = walk.groups[limb].command;
        EXPECT_TRUE(walk.commands[at + 1].is(Lumarc::ExtendedCommand::PopMatrixGroup))
            << limb << walk.report();
        EXPECT_EQ(walk.commands[at + 2].words,
                  (std::vector<uint32_t>{post_marker, static_cast<uint32_t>(limb)}));
    }
    // A drawn limb has its matrix at +1 and its list at +2, which pushes the pop to +3 and the
    // post to +4.
    const size_t last = walk.groups[3].command;
    EXPECT_TRUE(is_matrix(walk.commands[last + 1]));
    EXPECT_TRUE(walk.commands[last + 3].is(Lumarc::ExtendedCommand::PopMatrixGroup));
    EXPECT_EQ(walk.commands[last + 4].words, (std::vector<uint32_t>{post_marker, 3}));
}

// A skipped limb's children are placed from its parent: the same matrix as the child's hung from
// the parent directly.
TEST(Skeleton, ASkippedLimbsChildrenArePlacedFromTheParent) {
    const LimbRow root{.list = 0x06001000, .rotation = {10, 20, 30}};
    const LimbRow child{.list = 0x06001200, .translation = {4, 5, 6}, .rotation = {40, 0, 0}, .parent = 1};
    // Builds a separate Model for each tree and reads the matrix before it is destroyed. The child
    // is the last limb the walk reaches, so its group is the last one, and the command after the
    // opening is its matrix.
    const auto last_matrix = [](std::vector<LimbRow> rows) {
        Model model(std::move(rows));
        const ListWalk walk = model.draw("patch_draw_skeleton_8009a72c", 0, 0);
        return model.matrix_of(walk.commands[walk.groups.back().command + 1]);
    };
    const LimbRow middle{.list = 0x06001100, .translation = {50, 0, 0}, .rotation = {0, 50, 0}, .parent = 0};
    LimbRow skipped = middle, direct_child = child;
    skipped.skipped = true;
    direct_child.parent = 0;
    EXPECT_EQ(last_matrix({root, skipped, child}), last_matrix({root, direct_child}));
    // Guards the equality above: if the middle limb's rotation and translation had no effect on
    // the child, that check would pass whether or not skipping worked.
    EXPECT_NE(last_matrix({root, middle, child}), last_matrix({root, direct_child}));
}

TEST(Skeleton, IdsFollowLimbDataIndexFigureAndFlagsTheCut) {
    struct Case {
        const char* what;
        uint32_t data;
        bool figure, cut;
    };
    const Case cases[] = {
        {"plain data", 0x80201234, false, false},
        {"other low bits", 0x80205678, false, false},
        {"index carries into bit 16", 0x8020FFFF, false, false},
        {"cut frame", 0x80201234, false, true},
        {"figure record", 0, true, false},
    };
    for (const Case& c : cases) {
        Model model{
            {.list = 0x06001000}, {.list = 0x06001100, .parent = 0}, {.list = 0x06001200, .parent = 1}};
        const uint32_t figure = model.h.data_address_of("patch_figure_record");
        const uint32_t data = c.figure ? figure : c.data;
        // The word is stored in each case, so the plain data cases also show that it stays out of
        // the ids unless the data argument is the record's own address.
        model.h.store_u32(figure + 0x3C, 0x00ABC000);
        model.h.store_u32(model.h.data_address_of("camera_cut_flag"), c.cut);
        const ListWalk walk = model.draw("patch_draw_skeleton_8009a72c", 0, data);
        ASSERT_EQ(walk.groups.size(), 3u) << c.what;
        for (uint32_t i = 0; i < 3; i++) {
            // Ids count limbs from 1. With data 0x8020FFFF limb 1 expects 0x8420FFFF + 2 =
            // 0x84210001. The figure's word is ORed in after that sum. A cut changes the flags and
            // leaves the id as it is.
            const uint32_t expected = limb_id(Model::limb(i), data, i + 1) | (c.figure ? 0x00ABC000 : 0);
            EXPECT_EQ(walk.groups[i].id, expected) << c.what << " limb " << i;
            EXPECT_EQ(walk.groups[i].flags, c.cut ? 0x8005u : 0x88AADu) << c.what;
        }
    }
}

TEST(Skeleton, TheModeChoosesTheRootTranslationLightingAndTheFinalFold) {
    struct Case {
        int32_t mode;
        float root_x; // the first translation's x: the joint table's 1 or the root's own 9
        size_t lighting, folds;
    };
    // Two limbs drawn besides the root, one with no list: lighting for one, folds for the drawn three
    // and, from mode 2 on, the final one.
    for (const Case& c : {Case{0, 1.0f, 0, 3}, Case{1, 9.0f, 0, 3}, Case{2, 1.0f, 2, 4}, Case{3, 9.0f, 2, 4},
                          Case{5, 9.0f, 0, 4}, Case{-1, 9.0f, 0, 3}}) {
        Model model{{.list = 0x06001000, .translation = {9, 9, 9}},
                    {.list = 0x06001100, .parent = 0},
                    {.list = 0x06001200, .parent = 0},
                    {.list = 0, .parent = 1}};
        model.draw("patch_draw_skeleton_8009a72c", c.mode, 0, false);
        const std::vector<Call> translations = model.h.calls_of(main_section, 0x80005B00);
        ASSERT_FALSE(translations.empty());
        // The x is the second argument, after one that is not a float, so it arrives as raw bits
        // in an integer register and has to be cast back.
        EXPECT_EQ(std::bit_cast<float>(translations[0].a[1]), c.root_x) << c.mode;
        EXPECT_EQ(model.h.calls_of(main_section, 0x8005F670).size(), c.lighting) << c.mode;
        EXPECT_EQ(model.h.calls_of(main_section, 0x80005754).size(), c.folds) << c.mode;
    }
}

// A limb missing from the skeleton array has index 0: joint entry 0 and -1 to the callbacks.
TEST(Skeleton, ALimbMissingFromTheArrayTakesIndexZero) {
    Model model{{.list = 0x06001000}, {.list = 0x06001100, .parent = 0}};
    // The limb stays linked as the root's child, so the walk still reaches it. The search of the
    // array stops at this zero word and finds no index for it.
    model.h.store_u32(guest(skeleton) + 4, 0); // the array ends after the root
    const ListWalk walk = model.draw("patch_draw_skeleton_8009a72c", 0, 0);
    ASSERT_EQ(walk.groups.size(), 2u);
    EXPECT_EQ(walk.groups[1].id, limb_id(Model::limb(1), 0, 0));
    EXPECT_EQ(model.h.calls_of(section_7, post_routine).back().a[0], 0xFFFFFFFFu);
}

// Random trees through the four pairs: the same matrices, lists, calls and callbacks; the groups
// alone differ, as each pair's row says.
TEST(Skeleton, TheFourPairsDrawRandomTreesAlikeButForTheirGroups) {
    struct Pair {
        const char* routine;
        bool grouped, figure_in_id;
        uint32_t flags, cut_flags;
    };
    // The first row is the reference for the others, so it has to be a pair that opens groups and
    // puts the figure's object in its ids.
    const Pair pairs[] = {{"patch_draw_skeleton_8009a72c", true, true, 0x88AAD, 0x8005},
                          {"patch_draw_skeleton_vertex_interp", true, true, 0xA829, 0x8005},
                          {"patch_draw_skeleton_untagged", false, false, 0, 0},
                          {"patch_draw_skeleton_tile_only", true, false, 0x88005, 0x88005}};
    constexpr uint32_t figure_object = 0x08000000;
    // The seed is fixed and the draws use plain remainders, because this engine's sequence is set
    // by the standard while the library's distributions may differ between platforms.
    std::mt19937 engine(0x51CE);
    for (uint32_t tree = 0; tree < 12; tree++) {
        std::vector<LimbRow> rows(1 + engine() % 32);
        for (size_t i = 0; i < rows.size(); i++) {
            LimbRow& row = rows[i];
            row.list = engine() % 4 == 0 ? 0 : 0x06002000 + 8 * static_cast<uint32_t>(i);
            for (uint32_t axis = 0; axis < 3; axis++) {
                row.translation[axis] = static_cast<float>(engine() % 200) - 100.0f;
                row.rotation[axis] = static_cast<float>(engine() % 360);
            }
            // A parent is picked among earlier limbs, which rules out cycles and keeps each limb
            // reachable from limb 0.
            row.parent = i == 0 ? -1 : static_cast<int>(engine() % i);
            row.skipped = engine() % 5 == 0;
        }
        const int32_t mode = std::array<int32_t, 4>{0, 1, 2, 5}[engine() % 4];
        const bool cut = engine() % 3 == 0, figure = engine() % 2 == 0;
        std::vector<std::vector<uint32_t>> reference_other;
        std::vector<uint32_t> reference_ids;
        for (const Pair& pair : pairs) {
            // Each pair gets a new Model, so the recorded calls and the memory of one run cannot
            // leak into the next.
            Model model(rows);
            const uint32_t figure_record = model.h.data_address_of("patch_figure_record");
            model.h.store_u32(figure_record + 0x3C, figure_object);
            model.h.store_u32(model.h.data_address_of("camera_cut_flag"), cut);
            const ListWalk walk = model.draw(pair.routine, mode, figure ? figure_record : 0x8022ABCD);
            std::vector<std::vector<uint32_t>> other;
            for (const ListCommand& command : walk.commands) {
                if (command.extended == nullptr) {
                    // Matrices are compared by content, since pairs may keep them at different
                    // addresses. Other plain commands are compared word for word, and extended
                    // ones are left out because the groups are meant to differ.
                    other.push_back(is_matrix(command) ? model.matrix_of(command) : command.words);
                }
            }
            for (const Call& call : model.h.calls()) {
                other.push_back(call_words(call));
            }
            const std::string what = std::string(pair.routine) + " tree " + std::to_string(tree);
            // True for the first pair only: the post markers leave its record non-empty, so later
            // pairs are compared with it and do not replace it.
            if (reference_other.empty()) {
                reference_other = other;
                for (const OpenedGroup& group : walk.groups) {
                    reference_ids.push_back(group.id);
                }
            }
            EXPECT_TRUE(other == reference_other) << what;
            if (!pair.grouped) {
                EXPECT_TRUE(std::none_of(walk.commands.begin(), walk.commands.end(),
                                         [](const ListCommand& c) { return c.extended != nullptr; }))
                    << what;
                continue;
            }
            // One group a limb, in the same order; bit 27, which no limb's id sets here, is the
            // figure's object.
            ASSERT_EQ(walk.groups.size(), rows.size()) << what;
            for (size_t i = 0; i < rows.size(); i++) {
                // Limb 31, the highest possible, has address bits 0x07E0, giving 0x07E00000 in the
                // id. That lies below bit 27, so clearing the bit removes the figure's object and
                // nothing of the limb.
                const uint32_t figure_bit = figure && !pair.figure_in_id ? figure_object : 0;
                EXPECT_EQ(walk.groups[i].id, reference_ids[i] & ~figure_bit) << what;
                EXPECT_EQ(walk.groups[i].flags, cut ? pair.cut_flags : pair.flags) << what;
            }
        }
        if (figure) {
            // Makes sure the reference ids do hold the bit. Without this, the masking above would
            // hide a reference that had lost it.
            EXPECT_EQ(reference_ids[0] & figure_object, figure_object);
        }
    }
}

TEST(Skeleton, TheSkinnedSectionSevenModelIsDrawnWithoutGroups) {
    for (uint32_t flag : {0u, 1u}) {
        Model model{{.list = 0x06001000}, {.list = 0x06001100, .parent = 0}};
        // Three words for two limbs: the third is the array's end, which the limb search needs as
        // well.
        for (uint32_t i = 0; i < 3; i++) { // the model's skeleton at 0x06014844
            model.h.store_u32(guest(0x06014844) + 4 * i, model.h.load_u32(guest(skeleton) + 4 * i));
        }
        model.h.store_u32(0x80177880, flag);
        constexpr uint32_t object = 0x80500000;
        model.h.store_u32(object + 0x44, 17);
        model.h.store_u32(display_list_cursor, list_start);
        const ListWalk walk = walk_routine(model.h, [&] {
            model.h.call(model.h.address_of("patch_draw_skinned_object_801935d4"), {object});
        });
        EXPECT_TRUE(walk.faults.empty()) << walk.report();
        EXPECT_TRUE(walk.groups.empty());
        const std::vector<Call> animation = model.h.calls_of(main_section, 0x8009AA20);
        ASSERT_EQ(animation.size(), 1u);
        EXPECT_EQ(animation[0].a[0], 0x06014658u);
        EXPECT_EQ(animation[0].a[1], 17u);
        ASSERT_FALSE(walk.commands.empty());
        // Compares two truth values, so the test fails both when the command is absent with flag 1
        // and when it is present with flag 0.
        EXPECT_EQ(walk.commands[0].words == (std::vector<uint32_t>{0xB6000000, 0x2000}), flag == 1);
        EXPECT_EQ(model.h.calls_of(section_7, override_routine).size(), 2u);
    }
}

TEST(Skeleton, TheStageObjectTagDrawsItsKindsModelAndHoldsTheFrameAfterATurn) {
    constexpr uint32_t object = 0x80500000, player = 0x80600000;
    struct Case {
        uint16_t kind;
        uint32_t model; // 0: no call
    };
    // Kinds 13 and 18 lie just outside the range that has models. They still expect the group's
    // opening and closing commands, without the list call between them.
    for (const Case& c : {Case{13, 0}, Case{14, 0x0601B560}, Case{15, 0x060361F0}, Case{16, 0x06018E80},
                          Case{17, 0x06035F10}, Case{18, 0}}) {
        // One harness serves the four frames of a kind, because the rotation held from the
        // previous frame lives in its memory. A new one for the next kind starts without it.
        Harness h;
        h.store_u32(0x80178280, player);
        h.store_u32(object, c.kind);
        h.store_u32(object + 0x40, 0x1234);
        // x against the player's +0x40, frame by frame: below, above, above, above; a NaN rotation
        // before the first counts as unchanged.
        h.store_f32(object + 0x14, std::nanf(""));
        const float xs[] = {0.0f, 20.0f, 20.0f, 20.0f};
        // The rotation goes from 0 to 271 in frame 1, but the flags change in frame 2, the frame
        // after the turn, where bit 0x20 is clear. Frame 3 finds the rotation steady and has the
        // usual flags again.
        const uint32_t flags[] = {0x88AAD, 0x88AAD, 0x88A8D, 0x88AAD};
        h.store_f32(player + 0x40, 10.0f);
        for (size_t frame = 0; frame < 4; frame++) {
            h.store_f32(object + 0x04, xs[frame]);
            // Puts the cursor back to the start so that the walk sees this frame's commands alone.
            h.store_u32(display_list_cursor, list_start);
            const ListWalk walk =
                walk_routine(h, [&] { h.call(h.address_of("patch_tag_stage_object"), {object}); });
            EXPECT_TRUE(walk.faults.empty()) << walk.report();
            // The kind sits in the upper half of the id: kind 14 gives 0x40000000 | 0x000E0000 |
            // 0x3400 = 0x400E3400.
            std::vector<std::vector<uint32_t>> expected = {
                {0x6400000C, 0x40000000u | uint32_t{c.kind} << 16 | 0x3400, flags[frame], 0}};
            if (c.model != 0) {
                expected.push_back({0x06000000, c.model});
            }
            expected.push_back({0x6400000D, 1});
            expected.push_back({0xB6000000, 0x00040000});
            std::vector<std::vector<uint32_t>> written;
            for (const ListCommand& command : walk.commands) {
                written.push_back(command.words);
            }
            EXPECT_EQ(written, expected) << c.kind << " frame " << frame;
            EXPECT_EQ(h.load_f32(object + 0x14), xs[frame] > 10.0f ? 271.0f : 0.0f);
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
