// Section 8's screen display routine, translated, against the harness: the projection group first,
// one camera cut per request, and the screen's draws of each state in order.
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <gtest/gtest.h>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t overlay_section = 8, screen_routine = 0x801878D8;
constexpr uint32_t screen_state = 0x801B82C4, closing = 0x801B8284;
constexpr uint32_t pop = 0; // a display matrix pop, in the expected calls

// The harness must be declared before the view, since members are built in declaration order and
// the view writes its matrix and cursor words into guest memory through it. Each test or case
// takes a new Screen, so its words and recorded calls start afresh.
struct Screen {
    Harness h;
    PlayView view{h};

    Screen() {
        // The range loaded runs from 0x80187520 to 0x801B7BA0 and holds the screen routine; the
        // state words the tests write, from 0x801B8284 on, lie past its end.
        overlays::load_overlays(0x00EBFBE0, 0x80187520, 0x30680);
        // The screen's camera set-up pushes the display matrix, which its caller pops.
        h.script(overlay_section, 0x801918FC, [](Harness& g, zorvek_context&) {
            // Moves the pointer up by one matrix, so that the caller's pop brings it back to where
            // it stood and not below the stack's base.
            g.store_u32(display_matrix, g.load_u32(display_matrix) + matrix_size);
        });
    }

    ListWalk draw(uint32_t state) {
        h.store_u32(screen_state, state);
        return walk_from_start(h, [this] { h.call(screen_routine); });
    }
    void request_cut() { h.store_u32(h.data_address_of("screen_skip_request"), 1); }
    uint32_t cut_flag() const { return h.load_u32(h.data_address_of("camera_cut_flag")); }
    // The screen's routines called and the display matrix pops (`pop`), in order.
    std::vector<uint32_t> drawn() const {
        std::vector<uint32_t> found;
        for (const Call& call : h.calls()) {
            // Other main-section calls are left out. The marker 0 cannot be mistaken for an
            // overlay routine's address, so one list keeps the order of both.
            if (call.section == main_section && call.address == 0x80005740) {
                found.push_back(pop);
            } else if (call.section == overlay_section) {
                found.push_back(call.address);
            }
        }
        return found;
    }
};

TEST(OverlayScreen, EachStateDrawsItsRoutinesInOrderUnderTheScreensCamera) {
    struct Case {
        uint32_t state;
        uint32_t message_box, second_draw;
        std::vector<uint32_t> calls;
    };
    const uint32_t camera = 0x801918FC;
    // State 1 makes its first four entries only with the message box word set, and state 2 its
    // last only with the second. States 6, 8 and 0xFFFFFFFF set both words and still expect
    // nothing.
    const Case cases[] = {
        {0,
         0,
         0,
         {camera, 0x80189208, pop, 0x8018F680, 0x8018F85C, 0x8018FC14, 0x8018F8E4, camera, 0x8018F77C, pop}},
        {1, 1, 0, {camera, 0x8018A2F8, pop, 0x80190C9C, 0x8018FF74, 0x801906A0}}, // the radio box between
        {1, 0, 0, {0x8018FF74, 0x801906A0}},
        {2, 0, 1, {camera, 0x8018A990, pop, 0x8018FD08}},
        {2, 0, 0, {camera, 0x8018A990, pop}},
        {3, 0, 0, {camera, 0x8018B038, pop}},
        {4, 0, 0, {camera, 0x8018C114, pop, 0x80190C9C}},
        {5, 0, 0, {camera, 0x8018CB90, pop}},
        {6, 1, 1, {}},
        {7, 0, 0, {0x80187CA8}},
        {8, 1, 1, {}},
        {0xFFFFFFFF, 1, 1, {}},
    };
    for (const Case& c : cases) {
        Screen screen;
        screen.h.store_u32(0x801B8348, c.message_box);
        screen.h.store_u32(0x801B8344, c.second_draw);
        const ListWalk list = screen.draw(c.state);
        EXPECT_EQ(screen.drawn(), c.calls) << "state " << c.state;
        ASSERT_FALSE(list.commands.empty());
        EXPECT_EQ(list.commands[0].words, (std::vector<uint32_t>{0x6400000C, 0xFFFF1992, 0xA82A, 0}));
        // Comparing the two truths checks both directions: the radio box's case must add commands,
        // and every other case must leave exactly one.
        EXPECT_EQ(list.commands.size() == 1, c.state != 1 || c.message_box == 0)
            << "the projection group alone but for the radio box's draw";
        EXPECT_EQ(screen.cut_flag(), 0u);
    }
}

// Two requests before a draw store the same 1, so they make one cut: flags 0x8002, then 0xA82A
// again on the next draw. The third request makes the second cut, so the lines print 0 and 1 and
// the count ends at 2.
TEST(OverlayScreen, ARequestCutsOneFrameHoweverOftenItWasMade) {
    Screen screen;
    screen.request_cut();
    screen.request_cut();
    EXPECT_EQ(groups(screen.draw(6)), (std::vector<Group>{{0xFFFF1992, 0x8002}}));
    EXPECT_EQ(screen.cut_flag(), 1u);
    EXPECT_EQ(groups(screen.draw(6)), (std::vector<Group>{{0xFFFF1992, 0xA82A}}));
    EXPECT_EQ(screen.cut_flag(), 0u);
    screen.request_cut();
    screen.draw(6);
    EXPECT_EQ(screen.view.printed, "CAMERA 1 SKIPED: 0\nCAMERA 1 SKIPED: 1\n");
    EXPECT_EQ(screen.h.load_u32(screen.h.data_address_of("screen_skip_count")), 2u);
    EXPECT_EQ(screen.h.load_u32(screen.h.data_address_of("screen_skip_request")), 0u);
}

TEST(OverlayScreen, TheClosingStepClearsItsWordsAndCallsTheGame) {
    Screen screen;
    for (uint32_t word : {0x80178340u, 0x80178348u, 0x80178350u, 0x80178354u}) {
        // A nonzero start, so that the zeros read afterwards can only come from the draw.
        screen.h.store_u32(word, 9);
    }
    screen.h.store_u32(closing, 1);
    screen.draw(6);
    for (uint32_t word : {0x80178340u, 0x80178348u, 0x80178350u, 0x80178354u}) {
        EXPECT_EQ(screen.h.load_u32(word), 0u) << std::hex << word;
    }
    const std::vector<Call> closed = screen.h.calls_of(main_section, 0x80084688);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].a[0], 2u);
}

} // namespace
} // namespace zorvek::patches::testing
