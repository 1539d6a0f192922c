// The per-frame graphics loop, translated, against the harness: the lists of the first and the
// following frames, the task each submits behind its preamble, the frame rate it tells the
// renderer and the retraces it waits for, film grain, the swap, and the pool check.
#include "harness/harness.hpp"
#include "kavrin/testing/process_end.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1;
constexpr uint32_t recv = 0x8F000010, send = 0x8F000014, swap = 0x8F0000B4, film_grain = 0x8F0000E4;
constexpr uint32_t task_queue = 0x800E21E0, retrace_queue = 0x800E2278;
constexpr uint32_t main_cursor = 0x80137E64, frame_draw = 0x800A26C0;

struct Stop {};

using Words = std::vector<uint32_t>;

// The loop for `frames` frames: every blocking receive is answered at once, and the run stops at the
// first receive of the frame after them. `draw` runs as the game's frame draw.
struct LoopRun {
    Harness harness;
    std::vector<uint32_t> submitted; // the pools sent to the scheduler
    Words first_main_list, last_main_list;
    int frames_begun = 0;

    LoopRun(int frames, const std::function<void(Harness&, int frame)>& draw = {}) {
        harness.script(native_section, recv, [this, frames](Harness&, zorvek_context& ctx) {
            if (static_cast<uint32_t>(ctx.r4) == 0x800E22F8 && ++frames_begun >= frames) {
                throw Stop{};
            }
            ctx.r2 = 0;
        });
        harness.script(native_section, send, [this](Harness& h, zorvek_context& ctx) {
            if (static_cast<uint32_t>(ctx.r4) == task_queue) {
                const auto pool = static_cast<uint32_t>(ctx.r5);
                submitted.push_back(pool);
                (submitted.size() == 1 ? first_main_list : last_main_list) = main_list(h, pool);
            }
            ctx.r2 = 0;
        });
        int drawn = 0;
        harness.script(main_section, frame_draw, [draw, drawn](Harness& h, zorvek_context&) mutable {
            if (draw) {
                draw(h, drawn);
            }
            drawn++;
        });
    }
    // The main list as the task gives it: the preamble branches to it, its size is the task's.
    static Words main_list(const Harness& h, uint32_t pool) {
        const uint32_t preamble = h.load_u32(pool + 0x30);
        const uint32_t list = h.load_u32(preamble + 20);
        Words words;
        for (uint32_t at = list; at < list + h.load_u32(pool + 0x34); at += 4) {
            words.push_back(h.load_u32(at));
        }
        return words;
    }
    // The process end status, if the loop ended it before `frames` frames.
    std::optional<int> run() {
        kavrin::testing::CatchProcessEnd catcher;
        try {
            harness.call(0x80004144);
        } catch (const Stop&) {
        } catch (const kavrin::testing::ProcessEnded& ended) {
            return ended.status;
        }
        return std::nullopt;
    }
};

TEST(FrameLoop, TheFirstFramesTaskBranchesFromItsPreambleToAPlainList) {
    LoopRun loop(1);
    ASSERT_EQ(loop.run(), std::nullopt);
    ASSERT_EQ(loop.submitted.size(), 1u);
    Harness& h = loop.harness;
    const uint32_t pool = loop.submitted[0];
    const uint32_t preamble = 0x80800800; // frame 0's
    const Words task = {1,          0,     0x80000450, 0xD0,  0x80001410, 0x1000,
                        0x800C3DD0, 0x800, 0x80281000, 0x400, 0x802A7800, 0x802D7800,
                        preamble,   32,    0x80281400, 0xC00, 0x800E22A0, 2};
    for (uint32_t i = 0; i < task.size(); i++) {
        EXPECT_EQ(h.load_u32(pool + 4 * i), task[i]) << "task word " << i;
    }
    const Words preamble_words = {0x004C4D64, 0x10000064, 0x6400002C, 1, 0x06010000, pool + 0x12D050};
    for (uint32_t i = 0; i < preamble_words.size(); i++) {
        EXPECT_EQ(h.load_u32(preamble + 4 * i), preamble_words[i]) << "preamble word " << i;
    }
    EXPECT_EQ(loop.first_main_list, (Words{0x06000000, pool + 0x121050, 0x06000000, pool + 0x1C9050,
                                           0xE9000000, 0, 0xB8000000, 0}));
    EXPECT_EQ(h.load_u32(pool + 0x121050), 0xBC000006u);
    EXPECT_EQ(h.load_u32(pool + 0x121058), 0xB8000000u);
    EXPECT_EQ(h.load_u32(pool + 0x1C9050), 0xB8000000u);
    EXPECT_EQ(h.calls_of(main_section, 0x800A18B0).size(), 1u);
    EXPECT_EQ(h.calls_of(main_section, 0x8001DECC).size(), 0u);
}

// r = the larger of the frames' retraces (at most 4) and one more than those waiting, within 1..255:
// the renderer is told 60 / r frames a second and the loop then waits for r retraces.
TEST(FrameLoop, TheRefreshRateAndTheRetracesFollowTheRetracesAskedAndWaiting) {
    struct Case {
        uint8_t asked;
        uint32_t waiting;
        uint32_t rate, waits;
    };
    const Case cases[] = {{2, 0, 30, 2}, {2, 3, 15, 4},    {9, 0, 15, 4},
                          {0, 0, 60, 1}, {1, 255, 0, 255}, {1, 300, 0, 255}};
    for (const Case& c : cases) {
        LoopRun loop(3);
        loop.harness.store_u8(0x80137E78, c.asked);
        loop.harness.store_u32(retrace_queue + 8, c.waiting);
        ASSERT_EQ(loop.run(), std::nullopt) << unsigned{c.asked};
        ASSERT_EQ(loop.submitted.size(), 3u);
        const Words& list = loop.last_main_list;
        ASSERT_GE(list.size(), 6u);
        EXPECT_EQ(Words(list.end() - 6, list.end()),
                  (Words{0x64000009, c.rate, 0xE9000000, 0, 0xB8000000, 0}))
            << unsigned{c.asked} << " asked, " << c.waiting << " waiting";
        size_t waits = 0;
        for (const Call& call : loop.harness.calls_of(native_section, recv)) {
            waits += call.a[0] == retrace_queue;
        }
        EXPECT_EQ(waits, 2 * c.waits) << unsigned{c.asked} << " asked, " << c.waiting << " waiting";
    }
}

// The deepest the loop's own calls go on the guest stack over three frames, against the build's
// check of the compiler's frame sizes: within 2 KiB of thread 6's 4 KiB.
TEST(FrameLoop, TheLoopStaysWithinHalfItsThreadsStack) {
    LoopRun loop(3);
    loop.harness.script(native_section, film_grain, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    ASSERT_EQ(loop.run(), std::nullopt);
    EXPECT_GT(loop.harness.stack_used(), 0u);
    EXPECT_LE(loop.harness.stack_used(), 2048u);
}

TEST(FrameLoop, LaterFramesCarryTheMarkerFilmGrainTheSwapAndTheUpdate) {
    for (bool grain : {false, true}) {
        for (bool swap_suppressed : {false, true}) {
            LoopRun loop(2);
            Harness& h = loop.harness;
            h.script(native_section, film_grain, [grain](Harness&, zorvek_context& ctx) { ctx.r2 = grain; });
            h.store_u32(0x80137E88, swap_suppressed ? 1 : 0); // the halfword at 0x80137E8A
            ASSERT_EQ(loop.run(), std::nullopt);
            ASSERT_EQ(loop.submitted.size(), 2u);
            const uint32_t pool = loop.submitted[1];
            Words expected = {0x004C4D64, 0x10000064,      0x06000000, pool + 0x121050,
                              0x06000000, pool + 0x1C9050, 0x64000009, 60};
            if (grain) {
                const Words film = {0xE7000000, 0,          0xFA000000, 0xAFAFAF02, 0xBA000602, 0x80,
                                    0xBA000402, 0x20,       0xBA001402, 0,          0xFCFFFFFF, 0xFFFDF6FB,
                                    0xB900031D, 0x00504340, 0xF65003C0, 0};
                expected.insert(expected.end(), film.begin(), film.end());
            }
            expected.insert(expected.end(), {0xE9000000, 0, 0xB8000000, 0});
            EXPECT_EQ(loop.last_main_list, expected) << grain << swap_suppressed;
            const uint32_t frame = h.load_u32(0x80137E7C) - 1; // the last frame the loop finished
            const uint32_t shown = 0x8038F800 + ((frame - 1) % 3) * 0x25800;
            const std::vector<Call> swaps = h.calls_of(native_section, swap);
            EXPECT_EQ(swaps.size(), swap_suppressed ? 0u : 1u);
            if (!swaps.empty()) {
                EXPECT_EQ(swaps[0].a[0], shown);
            }
            const Call record = h.calls_of(main_section, 0x80007FE4).at(0);
            EXPECT_EQ(Words(record.a, record.a + 3), (Words{shown, 320, 16}));
        }
    }
}

// The frame's draw may fill an area to its end; one command more, or a write past the pool, stops
// the game with the message before the frame is submitted.
TEST(FrameLoop, AnOverfilledPoolStopsTheGameBeforeTheFrameIsSubmitted) {
    struct Case {
        const char* what;
        uint32_t cursor_past_end; // bytes past the main list's end the draw leaves the cursor
        bool write_past_pool;
        bool stops;
    };
    const Case cases[] = {{"the main list full to its end", 0, false, false},
                          {"one command past the main list", 8, false, true},
                          {"a write past the pool", 0, true, true}};
    for (const Case& c : cases) {
        LoopRun loop(2, [c](Harness& h, int drawn) {
            if (drawn != 1) {
                return;
            }
            const uint32_t pool = h.load_u32(0x80137E54);
            // Room for the four commands the loop appends after the draw.
            h.store_u32(main_cursor, pool + 0x1C9050 - 8 * 4 + c.cursor_past_end);
            if (c.write_past_pool) {
                h.store_u32(pool + 0x2AD050 + 8, 0);
            }
        });
        loop.harness.script(main_section, 0x800246D0, [](Harness&, zorvek_context& ctx) { ctx.r2 = 0; });
        const std::optional<int> status = loop.run();
        EXPECT_EQ(status.has_value(), c.stops) << c.what;
        EXPECT_EQ(loop.submitted.size(), c.stops ? 1u : 2u) << c.what;
        const std::vector<Call> printed = loop.harness.calls_of(main_section, 0x800246D0);
        ASSERT_EQ(printed.size(), c.stops ? 1u : 0u) << c.what;
        if (c.stops) {
            std::string text;
            for (uint32_t at = printed[0].a[2]; loop.harness.load_u8(at) != 0; at++) {
                text += static_cast<char>(loop.harness.load_u8(at));
            }
            EXPECT_EQ(text, "GfxPool out of bounds!\n");
        }
    }
}

} // namespace
} // namespace zorvek::patches::testing
