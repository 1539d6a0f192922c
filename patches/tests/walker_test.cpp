// The walker of the patch set's display lists against lists with one fault each, and a frame of the
// translated frame loop whose draw opens nested groups, walked by the walker and by the renderer's
// interpreter: both see the same groups with the same settings, and every group closed.
#include "harness/harness.hpp"
#include "harness/renderer_walk.hpp"
#include "harness/walker.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zorvek::patches::testing {
namespace {

using Lumarc::ExtendedCommand;
using Words = std::vector<uint32_t>;

// Feeds display lists to the walker and checks the commands, groups and faults it reports. Small
// lists are written as raw words at a scratch address and walked up to the address after their
// last word. The frame test instead lets the translated frame loop build a list, adds commands at
// the game's cursor from a scripted draw, and hands the resulting task to the walker and to the
// renderer's interpreter. What the two report is then compared group by group.
constexpr uint32_t scratch_list = 0x80600000;
// The top byte 0x64 marks an extended command and the low bits carry its id: group is 12, pop 13.
// In the lists below a group or an alignment takes four words and a pop two.
constexpr uint32_t group = 0x6400000C, pop = 0x6400000D, rect_align = 0x64000006, viewport_align = 0x64000007;
constexpr uint32_t object_flags = 0x88AAD;

// Writes the words from the scratch address on and returns the address after the last one, which
// the walk takes as the end of the list.
uint32_t place(Harness& harness, const Words& words) {
    for (size_t i = 0; i < words.size(); i++) {
        harness.store_u32(scratch_list + 4 * static_cast<uint32_t>(i), words[i]);
    }
    return scratch_list + 4 * static_cast<uint32_t>(words.size());
}

// Joins the faults with a line break after each, so a test can search for part of a message or
// compare the whole set at once.
std::string faults_of(const ListWalk& walk) {
    std::string text;
    for (const std::string& fault : walk.faults) {
        text += fault + "\n";
    }
    return text;
}

TEST(Walker, ABalancedListIsReadCommandByCommand) {
    Harness harness;
    const Words list = {0xE7000000,
                        0, // pipe sync
                        group,
                        0x10010100,
                        object_flags,
                        0, // open the object
                        group,
                        0x10010101,
                        0x88A8D,
                        0, // its part, nested
                        0x01000040,
                        0x80300000, // a matrix
                        pop,
                        1,
                        pop,
                        1, // both closed
                        rect_align,
                        0x00000000,
                        0x00100020,
                        0, // a left-anchored rectangle
                        rect_align,
                        0x00800800,
                        0,
                        0, // and the reset
                        viewport_align,
                        0x400,
                        0x00040000,
                        0, // right-anchored views
                        viewport_align,
                        0x800,
                        0,
                        0};
    const ListWalk walk = walk_list(harness, scratch_list, place(harness, list));
    EXPECT_TRUE(walk.faults.empty()) << walk.report();
    // Ten commands in 32 words. Stops on a wrong count because the lines below index into the
    // commands.
    ASSERT_EQ(walk.commands.size(), 10u) << walk.report();
    EXPECT_EQ(walk.commands[0].extended, nullptr);
    // The pipe sync takes 2 words and the two groups 4 each, so the matrix is at word 10, byte 40.
    EXPECT_EQ(walk.commands[3].address, scratch_list + 40);
    EXPECT_EQ(walk.commands[3].opcode(), 0x01u);
    EXPECT_EQ(walk.deepest, 2u);
    ASSERT_EQ(walk.groups.size(), 2u);
    EXPECT_EQ(walk.groups[1].id, 0x10010101u);
    EXPECT_EQ(walk.groups[1].flags, 0x88A8Du);
    EXPECT_EQ(walk.groups[1].depth, 2u);
    // The index of the command that opened the group, counted from 0: pipe sync, outer group,
    // inner group.
    EXPECT_EQ(walk.groups[1].command, 2u);
    const auto decoded = walk.commands[1].operands<Lumarc::ExtendedOperands::MatrixGroup>();
    EXPECT_EQ(decoded.groupId, 0x10010100u);
    EXPECT_EQ(decoded.push, 1u);
    EXPECT_EQ(decoded.editable, 1u);
    EXPECT_EQ(walk.all(ExtendedCommand::SetRectAlign).size(), 2u);
}

TEST(Walker, EachFaultOfAListIsNamed) {
    struct Case {
        const char* name;
        Words list;
        // Cutting 8 bytes off a 16-byte group leaves its first two words inside the walk and the
        // rest beyond the end.
        size_t cut; // bytes of the list's end left out of the walk
        const char* fault;
    };
    // The fault is searched for within the report, so a list may give others as well. The pushed
    // projection and the unknown flags use the same word, since 0x88AAF already has the bit that
    // is or-ed in; each row looks for a different message.
    const Case cases[] = {
        {"an open group", {group, 0x10010100, object_flags, 0}, 0, "1 matrix group(s) left open"},
        {"a pop with nothing open", {pop, 1}, 0, "a pop of 1 with 0 group(s) open"},
        {"a pop of two levels",
         {group, 7, object_flags, 0, group, 8, object_flags, 0, pop, 2},
         0,
         "a pop of 2"},
        {"a group across the cursor", {group, 7, object_flags, 0}, 8, "MatrixGroup runs past the list's end"},
        {"an id beyond the renderer's",
         {0x64000030, 0},
         0,
         "extended command id 48 is none of the renderer's"},
        {"group id 0", {group, 0, object_flags, 0, pop, 1}, 0, "group id 0x00000000 is reserved"},
        {"group id -1", {group, 0xFFFFFFFF, object_flags, 0, pop, 1}, 0, "group id 0xFFFFFFFF is reserved"},
        {"a flags word not the patch set's",
         {group, 7, 0x88AAF, 0, pop, 1},
         0,
         "group flags 0x00088AAF are none"},
        {"a pushed projection", {group, 7, 0x88AAF | 2, 0, pop, 1}, 0, "a projection group is pushed"},
        {"a rectangle alignment left set",
         {rect_align, 0x00400400, 0, 0},
         0,
         "rectangle alignment is left set"},
        {"offsets left on the rectangle alignment", {rect_align, 0x00800800, 0, 4}, 0, "rectangle alignment"},
        {"a viewport alignment left set",
         {viewport_align, 0x800, 0x00100000, 0},
         0,
         "viewport alignment is left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        // The words are all written to memory and just the end address is moved back by the cut.
        const ListWalk walk =
            walk_list(harness, scratch_list, place(harness, c.list) - static_cast<uint32_t>(c.cut));
        EXPECT_NE(faults_of(walk).find(c.fault), std::string::npos) << walk.report();
    }

    // One level past the renderer's 256.
    Harness harness;
    Words deep;
    for (int i = 0; i < 257; i++) {
        // Ids count up from 0x100 and so stay clear of the reserved 0 and 0xFFFFFFFF, which would
        // add faults of their own.
        deep.insert(deep.end(), {group, 0x100u + i, object_flags, 0});
    }
    // Closes the 257 groups again, leaving depth as the one fault to report.
    for (int i = 0; i < 257; i++) {
        deep.insert(deep.end(), {pop, 1});
    }
    const ListWalk walk = walk_list(harness, scratch_list, place(harness, deep));
    // The walker goes on counting past the limit, and it reports the excess once.
    EXPECT_EQ(walk.deepest, 257u);
    ASSERT_EQ(walk.faults.size(), 1u) << faults_of(walk);
    EXPECT_NE(walk.faults[0].find("deeper than the renderer's 256"), std::string::npos);
}

TEST(Walker, ARoutineLeavesTheGamesMatrixStacksAsDeepAsItFoundThem) {
    Harness harness;
    // The cursor and both stack tops need values before the walk, because the routine is judged by
    // how far it moves them.
    harness.store_u32(display_list_cursor, scratch_list);
    harness.store_u32(display_matrix_top, 0x8013B3C8);
    harness.store_u32(calculation_matrix_top, 0x8013BBD0);
    const ListWalk balanced = walk_routine(harness, [&] {
        place(harness, {group, 7, object_flags, 0, pop, 1});
        // The routine has to move the cursor itself, past 4 + 2 words = 24 bytes; the walk covers
        // what lies between the old cursor and the new.
        harness.store_u32(display_list_cursor, scratch_list + 24);
    });
    EXPECT_TRUE(balanced.faults.empty()) << balanced.report();
    EXPECT_EQ(balanced.commands.size(), 2u);

    // Leaves the cursor alone, so there are no commands to walk and the stacks are all that can be
    // at fault. A matrix is 64 bytes: +64 is one level up and -128 two levels down.
    const ListWalk pushed = walk_routine(harness, [&] {
        harness.store_u32(display_matrix_top, 0x8013B3C8 + 64);
        harness.store_u32(calculation_matrix_top, 0x8013BBD0 - 128);
    });
    // Compared as a whole, which also rules out further faults.
    EXPECT_EQ(faults_of(pushed), "the display matrix stack moved by 1 level(s)\n"
                                 "the calculation matrix stack moved by -2 level(s)\n");
}

// The frame loop's second frame, whose draw (the game's frame draw, scripted) re-tags the projection
// and draws a triangle in each of two nested groups and one after them.
constexpr uint32_t matrix_records = 0x80610000, vertex_records = 0x80611000;
constexpr uint32_t outer_id = 0x40020300, inner_id = 0x40020301, later_id = 0x70050100;

// Thrown out of a scripted routine to leave the frame loop; it carries nothing.
struct Stop {};

// Writes at the game's own cursor and moves it on, so the words land between the commands that the
// frame loop writes before and after the draw.
void append(Harness& harness, const Words& words) {
    uint32_t at = harness.load_u32(display_list_cursor);
    for (uint32_t word : words) {
        harness.store_u32(at, word);
        at += 4;
    }
    harness.store_u32(display_list_cursor, at);
}

// Encodes commands given by name and fields for the F3DEX family, and returns their words without
// writing them to guest memory.
Words assembled(std::initializer_list<std::pair<std::string_view, Lumarc::FieldValues>> commands) {
    Lumarc::DisplayListAssembler list(Lumarc::GBIFamily::F3DEX);
    for (const auto& [name, fields] : commands) {
        list.command(name, fields);
    }
    return list.words();
}

// Fills the matrices and vertices first, then appends the commands. A group comes before the
// matrix it tags. Of the four groups, three are pushed and have their pops here, while the
// projection's is not pushed and stays in force to the end of the frame.
void draw_fixture(Harness& harness) {
    // Identity matrices in the console's fixed-point form (integer halves, then fractions), three
    // vertices.
    for (uint32_t m = matrix_records; m < matrix_records + 128; m += 64) {
        for (uint32_t word = 0; word < 16; word++) {
            harness.store_u32(m + 4 * word, 0);
        }
        // A word holds two elements, so words 0 and 5 set the integer halves of elements 0 and 10
        // to 1.
        for (const uint32_t word : {0u, 5u}) {
            harness.store_u32(m + 4 * word, 0x00010000);
        }
        // The low halves of words 2 and 7 are elements 5 and 15, which completes the diagonal. The
        // fractions in words 8 to 15 stay 0.
        for (const uint32_t word : {2u, 7u}) {
            harness.store_u32(m + 4 * word, 0x00000001);
        }
    }
    for (uint32_t v = 0; v < 3; v++) {
        // Gives x and y as (0, 0), (10, 20) and (20, 40). The next word has 0xFFFF in its upper
        // half, a z of -1.
        harness.store_u32(vertex_records + 16 * v, (10 * v) << 16 | (20 * v));
        harness.store_u32(vertex_records + 16 * v + 4, 0xFFFF0000);
    }
    // The length field is the byte count less one: 3 * 16 - 1 = 47.
    const auto triangle =
        assembled({{"G_VTX", {{"first", 0}, {"count", 3}, {"length", 47}, {"address", vertex_records}}},
                   {"G_TRI1", {{"v0", 0}, {"v1", 1}, {"v2", 2}}}});
    // Params 0x02 loads a model-view matrix without pushing; 0x03, used below, loads the
    // projection.
    const auto model_view =
        assembled({{"G_MTX", {{"params", 0x02}, {"length", 64}, {"address", matrix_records + 64}}}});
    append(harness,
           assembled({{"G_SETCIMG", {{"fmt", 0}, {"siz", 2}, {"width", 320}, {"address", 0x80400000}}}}));
    append(harness, {group, 0xFFFF1992, 0xA82A, 0});
    append(harness, assembled({{"G_MTX", {{"params", 0x03}, {"length", 64}, {"address", matrix_records}}}}));
    append(harness, {group, outer_id, object_flags, 0});
    append(harness, model_view);
    append(harness, triangle);
    // Opened while the outer group is still open, which gives the nesting of two levels that the
    // walk is checked for.
    append(harness, {group, inner_id, 0xA829, 0});
    append(harness, model_view);
    append(harness, triangle);
    append(harness, {pop, 1, pop, 1});
    append(harness, {group, later_id, 0x8005, 0});
    append(harness, model_view);
    append(harness, triangle);
    append(harness, {pop, 1});
}

// The task of the frame loop's second frame.
uint32_t second_frame(Harness& harness) {
    int received = 0;
    uint32_t task = 0;
    harness.script(native_section, 0x8F000010, [&](Harness&, zorvek_context& ctx) {
        // Counts receives on this one queue and leaves the loop at the second; the test of the
        // queue comes first, so receives on other queues do not count.
        if (static_cast<uint32_t>(ctx.r4) == 0x800E22F8 && ++received > 1) {
            throw Stop{};
        }
    });
    harness.script(native_section, 0x8F000014, [&](Harness&, zorvek_context& ctx) {
        if (static_cast<uint32_t>(ctx.r4) == 0x800E21E0) {
            // Keeps the latest task sent to this queue. The result stays 0 if none was sent, which
            // the caller checks.
            task = static_cast<uint32_t>(ctx.r5);
        }
    });
    int draws = 0;
    harness.script(1, 0x800A26C0, [&](Harness& h, zorvek_context&) {
        // Draws count from 0, so the fixture goes into the second frame and the first stays
        // without it.
        if (draws++ == 1) {
            draw_fixture(h);
        }
    });
    try {
        harness.call(0x80004144);
    } catch (const Stop&) {
    }
    return task;
}

TEST(Walker, AFramesGroupsAreTheOnesTheRenderersInterpreterRecords) {
    Harness harness;
    const uint32_t task = second_frame(harness);
    ASSERT_NE(task, 0u);
    const ListWalk walk = walk_frame(harness, task);
    EXPECT_TRUE(walk.faults.empty()) << walk.report();
    // The preamble, then the main list and the lists it calls.
    ASSERT_GE(walk.commands.size(), 3u);
    EXPECT_EQ(walk.commands[0].words, (Words{0x004C4D64, 0x10000064}));
    EXPECT_TRUE(walk.commands[1].is(ExtendedCommand::SetRDRAMExtended));
    // 0xB8 is the F3DEX command that ends a display list.
    EXPECT_EQ(walk.commands.back().opcode(), 0xB8u);
    ASSERT_EQ(walk.all(ExtendedCommand::SetRefreshRate).size(), 1u);
    EXPECT_EQ(walk.all(ExtendedCommand::SetRefreshRate)[0]
                  ->operands<Lumarc::ExtendedOperands::SetRefreshRate>()
                  .rate,
              60u);
    std::vector<uint32_t> ids;
    for (const OpenedGroup& opened : walk.groups) {
        ids.push_back(opened.id);
    }
    // In the order in which the groups were opened, before any sorting.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFF1992, outer_id, inner_id, later_id}));
    EXPECT_EQ(walk.deepest, 2u);

    const RendererWalk renderer = walk_in_renderer(harness, task);
    // The renderer records a draw's model-view group before its projection's: both in id order.
    std::vector<Lumarc::TransformGroup> expected, recorded = renderer.groups();
    // Turns the walker's groups into the renderer's own type, so that whole groups are compared
    // and not just their ids.
    for (const OpenedGroup& opened : walk.groups) {
        expected.push_back(renderer_group(opened));
    }
    // The four ids differ, so sorting by id alone gives both lists one fixed order.
    const auto by_id = [](const Lumarc::TransformGroup& a, const Lumarc::TransformGroup& b) {
        return a.id < b.id;
    };
    std::sort(expected.begin(), expected.end(), by_id);
    std::sort(recorded.begin(), recorded.end(), by_id);
    EXPECT_EQ(recorded, expected);
    const Lumarc::RSP& rsp = *renderer.renderer->state.rsp;
    // Only the base entry is left, so the renderer too saw a pop for each pushed group.
    EXPECT_EQ(rsp.modelViewGroupStackSize, 1);
    // The projection group was never pushed and therefore still tags the base entry after the
    // frame.
    EXPECT_EQ(rsp.projectionGroupStack[0].id, 0xFFFF1992u);
    EXPECT_TRUE(renderer.renderer->state.displayListStack.empty());
    EXPECT_EQ(renderer.renderer->state.extendedRefreshRate, 60);
    EXPECT_TRUE(renderer.renderer->state.rdramExtended);
}

} // namespace
} // namespace zorvek::patches::testing
