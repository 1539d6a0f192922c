// A frame of the HUD patches with Expand on a 16:9 window, walked by the renderer's display-list
// interpreter: every aligned rectangle and viewport it records, recomputed with its origins for a
// colour image of 320 pixels, stands where the game draws it, and for 427 pixels keeps a Left
// element's distance to the left edge and a Right element's to the right edge.
#include "display_list.hpp"
#include "harness/renderer_walk.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace zorvek::patches::testing {
namespace {

constexpr uint32_t main_section = 1;
constexpr uint32_t task = 0x80600000, preamble = 0x80600100, frame_buffer = 0x80400000;
// Clear of where the renderer's harness places its microcode (0x500000 on).
constexpr uint32_t frame_list = 0x80440000;
constexpr uint32_t no_origin = 0x800, left_edge = 0, right_edge = 0x400;

uint32_t stack_word(const Harness& h, const zorvek_context& ctx, uint32_t index) {
    return h.load_u32(static_cast<uint32_t>(ctx.r29) + 16 + 4 * index);
}

// A game 2D routine drawing one 16 x 16 texture rectangle at the pixel it is given.
void draw_at(Harness& h, float x, float y) {
    const uint32_t at = h.load_u32(main_cursor);
    const auto quarter = [](float pixels) { return static_cast<uint32_t>(pixels * 4.0f) & 0xFFF; };
    const uint32_t ulx = quarter(x), uly = quarter(y), lrx = quarter(x + 16.0f), lry = quarter(y + 16.0f);
    const uint32_t words[6] = {
        0xE4000000 | lrx << 12 | lry, ulx << 12 | uly, 0xB4000000, 0, 0xB3000000, 0x04000400};
    for (uint32_t i = 0; i < 6; i++) {
        h.store_u32(at + 4 * i, words[i]);
    }
    h.store_u32(main_cursor, at + 24);
}

void script_2d_routines(Harness& h) {
    const auto floats_on_stack = [](uint32_t x_word) {
        return [x_word](Harness& g, zorvek_context& ctx) {
            draw_at(g, bits_f32(stack_word(g, ctx, x_word)), bits_f32(stack_word(g, ctx, x_word + 1)));
        };
    };
    h.script(main_section, 0x8009C320, floats_on_stack(1)); // paletted image: x, y after the height
    h.script(main_section, 0x8009D994, [](Harness& g, zorvek_context& ctx) {
        draw_at(g, bits_f32(stack_word(g, ctx, 0)), bits_f32(stack_word(g, ctx, 1)));
    });
    h.script(main_section, 0x800869A0, [](Harness& g, zorvek_context& ctx) {
        draw_at(g, bits_f32(static_cast<uint32_t>(fpr_u32(ctx, 12))),
                bits_f32(static_cast<uint32_t>(fpr_u32(ctx, 14))));
    });
    h.script(main_section, 0x8009FC0C, [](Harness& g, zorvek_context& ctx) {
        draw_at(g, static_cast<float>(static_cast<int32_t>(ctx.r4)),
                static_cast<float>(static_cast<int32_t>(ctx.r5)));
    });
    // The radio box's panel and its portrait.
    h.script(main_section, 0x800BAAE8, [](Harness& g, zorvek_context&) { draw_at(g, 20.0f, 150.0f); });
    h.script(main_section, 0x8008BAE4, [](Harness& g, zorvek_context&) { draw_at(g, 24.0f, 160.0f); });
}

// The preamble the frame loop submits: extended commands on, guest addresses plain, the frame's
// colour image, the main list.
void write_task(Harness& h) {
    const Words words = {0x004C4D64,   0x10000064, 0x6400002C, 1,          0xFF10013F,
                         frame_buffer, 0x06000000, frame_list, 0xB8000000, 0};
    for (uint32_t i = 0; i < words.size(); i++) {
        h.store_u32(preamble + 4 * i, words[i]);
    }
    h.store_u32(task + 0x30, preamble);
    const uint32_t end = h.load_u32(main_cursor);
    h.store_u32(end, 0xB8000000);
    h.store_u32(end + 4, 0);
}

// The game's full-screen viewport in the current slot (which 0x800A1F44 would fill).
void full_screen_viewport(Harness& h) {
    const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (uint32_t i = 0; i < 8; i++) {
        h.store_u16(viewport_slot + 2 * i, static_cast<uint16_t>(viewport[i]));
    }
}

// The frame: the tally and its icon count, the stock counter, the radio box and portrait with
// Expand, on a 16:9 window.
void draw_frame(Harness& h) {
    start_lists(h);
    h.store_u32(main_cursor, frame_list);
    full_screen_viewport(h);
    script_2d_routines(h);
    h.script(native_section, 0x8F0000EC, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    h.script(native_section, 0x8F00001C,
             [](Harness&, zorvek_context& ctx) { return_f32(ctx, 16.0f / 9.0f); });
    h.store_u32(0x80178280, 0x80300000);
    h.store_u8(0x80177830, 1); // the tally is shown
    h.store_u32(0x80161A98, 12);
    h.store_u32(0x80177DA0, 3); // three in stock
    h.store_u32(0x800D19F8, 0);
    h.store_u32(0x8017829C, 8); // the radio box open
    h.store_f32(0x80177D68, 10.0f);
    h.call(h.address_of("patch_draw_status_hud_80087b5c"));
    h.call(h.address_of("patch_draw_stock_counter_8008ea14"), {}, {250.0f, 20.0f});
    h.call(h.address_of("patch_draw_stock_counter_8008ea14"), {}, {250.0f, 20.0f});
    h.call(h.address_of("patch_draw_radio_box_800bb5d0"));
    h.call(h.address_of("patch_draw_radio_portrait_8008bc80"));
    write_task(h);
}

int32_t shift(int32_t width, uint32_t origin) {
    return origin < 0x800 ? static_cast<int32_t>((static_cast<uint32_t>(width) * origin) >> 8) : 0;
}
// A coordinate the renderer anchored for its 320-pixel colour image, anchored for `width` instead.
int32_t at_width(int32_t anchored, uint32_t origin, int32_t width) {
    return anchored - shift(320, origin) + shift(width, origin);
}

struct Drawn {
    Lumarc::FixedPointRect rect;
    uint32_t left_origin, right_origin;
};

std::vector<Drawn> drawn_rectangles(const RendererWalk& walk) {
    std::vector<Drawn> drawn;
    const Lumarc::Workload& workload = *walk.workload;
    for (uint32_t p = 0; p < workload.fbPairCount; p++) {
        const auto& pair = workload.fbPairs[p];
        for (uint32_t q = 0; q < pair.projectionCount; q++) {
            const auto& projection = pair.projections[q];
            for (uint32_t c = 0; c < projection.drawCallCount; c++) {
                const Lumarc::DrawCall& call = projection.drawCalls[c];
                drawn.push_back({call.rect, call.rectLeftOrigin, call.rectRightOrigin});
            }
        }
    }
    return drawn;
}

TEST(HudFrame, AlignedElementsStandAtTheir4By3PlacesAndKeepTheirEdgesOnAWideTarget) {
    Harness h;
    // Where the game draws each rectangle, in the order it draws them.
    std::vector<Lumarc::FixedPointRect> game_places;
    draw_frame(h);
    const ListWalk list = walk_list(h, frame_list, h.load_u32(main_cursor));
    EXPECT_TRUE(list.faults.empty()) << list.report();
    for (const ListCommand& command : list.commands) {
        if (command.opcode() == 0xE4) {
            game_places.push_back({static_cast<int32_t>(command.words[1] >> 12 & 0xFFF),
                                   static_cast<int32_t>(command.words[1] & 0xFFF),
                                   static_cast<int32_t>(command.words[0] >> 12 & 0xFFF),
                                   static_cast<int32_t>(command.words[0] & 0xFFF)});
        }
    }
    const RendererWalk walk = walk_in_renderer(h, task);
    const std::vector<Drawn> drawn = drawn_rectangles(walk);
    ASSERT_EQ(drawn.size(), game_places.size());
    std::vector<uint32_t> origins;
    for (size_t i = 0; i < drawn.size(); i++) {
        const Drawn& d = drawn[i];
        const Lumarc::FixedPointRect& game = game_places[i];
        origins.push_back(d.left_origin);
        EXPECT_EQ(d.left_origin, d.right_origin) << i;
        // At 320 pixels: exactly the game's place.
        EXPECT_EQ(at_width(d.rect.ulx, d.left_origin, 320), game.ulx) << i;
        EXPECT_EQ(at_width(d.rect.lrx, d.right_origin, 320), game.lrx) << i;
        EXPECT_EQ(d.rect.uly, game.uly) << i;
        // At 427: Left keeps its left margin, Right its right margin, the rest stays.
        const int32_t wide_left = at_width(d.rect.ulx, d.left_origin, 427);
        const int32_t wide_right = at_width(d.rect.lrx, d.right_origin, 427);
        if (d.left_origin == right_edge) {
            EXPECT_EQ(427 * 4 - wide_right, 320 * 4 - game.lrx) << i;
            EXPECT_EQ(427 * 4 - wide_left, 320 * 4 - game.ulx) << i;
        } else {
            EXPECT_EQ(wide_left, game.ulx) << i;
            EXPECT_EQ(wide_right, game.lrx) << i;
        }
    }
    // The tally's hit count pinned left, its unaligned images and numbers, its icon count and the
    // stock pinned right, the radio box pinned left.
    // stock pinned right, the radio box pinned left; the portrait is a model in its viewport.
    const std::vector<uint32_t> expected = {left_edge,  no_origin,  no_origin,  no_origin,  no_origin,
                                            right_edge, right_edge, right_edge, no_origin,  right_edge,
                                            right_edge, right_edge, right_edge, right_edge, right_edge,
                                            left_edge,  no_origin};
    EXPECT_EQ(origins, expected);
}

// A model's viewport, loaded under the viewport alignment its element opens: the list ends where
// the model would draw, and the renderer's viewport there is recomputed for both widths.
TEST(HudFrame, AlignedViewportsStandAtTheir4By3PlacesAndKeepTheirEdges) {
    struct Case {
        const char* routine;
        uint32_t model; // the game routine that draws the model
        uint32_t origin;
        float wide_translation; // pixels, at 427
    };
    const Case cases[] = {
        {"patch_draw_radio_portrait_8008bc80", 0x8008BAE4, left_edge, 160.0f},
        {"patch_draw_aligned_model_8008e5e8", 0x8008A240, right_edge, 267.0f}, // 107 more: 160 from the right
    };
    for (const Case& c : cases) {
        Harness h;
        start_lists(h);
        h.store_u32(main_cursor, frame_list);
        full_screen_viewport(h);
        h.script(native_section, 0x8F0000EC, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
        h.store_u32(0x80177880, 1); // the map panel is up
        h.script(main_section, c.model, [](Harness& g, zorvek_context&) {
            const uint32_t at = g.load_u32(main_cursor);
            g.store_u32(at, 0xB8000000);
            g.store_u32(at + 4, 0);
            g.store_u32(main_cursor, at + 8);
        });
        h.call(h.address_of(c.routine));
        write_task(h);
        const RendererWalk walk = walk_in_renderer(h, task);
        const Lumarc::RSP& rsp = *walk.renderer->state.rsp;
        EXPECT_EQ(rsp.viewportOrigin, c.origin) << c.routine;
        const float translation = rsp.viewportStack[rsp.viewportStackSize - 1].translate[0];
        const auto at = [&](int32_t width) {
            return static_cast<float>(at_width(static_cast<int32_t>(translation * 4.0f), c.origin, width)) /
                   4.0f;
        };
        EXPECT_EQ(at(320), 160.0f) << c.routine; // the game's 640 quarter pixels
        EXPECT_EQ(at(427), c.wide_translation) << c.routine;
    }
}

// Every HUD routine resets each alignment it sets and closes each group it opens, on its paths;
// the map panel alone leaves its closing offsets for the viewports after it.
TEST(HudFrame, EveryHudRoutineResetsWhatItAligns) {
    struct Case {
        const char* routine;
        std::function<void(Harness&)> prepare;
        std::pair<float, float> floats;
        std::vector<std::string> faults;
    };
    const auto expand = [](Harness& h) {
        h.script(native_section, 0x8F0000EC, [](Harness&, zorvek_context& ctx) { ctx.r2 = 1; });
    };
    const auto tally = [](Harness& h) { h.store_u8(0x80177830, 1); };
    const auto in_view_caller = [](Harness& h) {
        h.store_u32(0x800CA234, 0x80310000);
        h.store_u8(0x80310000, 2);
        h.store_u32(0x80300000 + 0x1C8, 3);
        h.script(main_section, 0x80006970, [](Harness& g, zorvek_context& ctx) {
            g.store_f32(static_cast<uint32_t>(ctx.r6) + 8, -100.0f);
        });
    };
    const auto side_bars = [](Harness& h) { h.store_u32(0x80177834, 8); };
    const Case cases[] = {
        {"patch_draw_bar_gauge_8008b5b0", {}, {20.0f, 18.0f}, {}},
        {"patch_draw_icon_count_80087530", {}, {232.0f, 90.0f}, {}},
        {"patch_draw_charge_gauge_8008d4f0", {}, {30.0f, 40.0f}, {}},
        {"patch_draw_aligned_model_8008e5e8", {}, {}, {"the viewport alignment is left set"}},
        {"patch_draw_counter_801988e0", [](Harness& h) { h.store_u32(0x80177E80, 5); }, {}, {}},
        {"patch_draw_hit_counter_80094d20", {}, {10.0f, 20.0f}, {}},
        {"patch_draw_sliding_gauge_8008de68", {}, {}, {}},
        {"patch_draw_stock_counter_8008ea14", {}, {250.0f, 20.0f}, {}},
        {"patch_draw_status_hud_80087b5c", tally, {}, {}},
        {"patch_draw_hud_80051b30", in_view_caller, {}, {}},
        {"patch_draw_radio_box_800bb5d0", expand, {}, {}},
        {"patch_draw_radio_portrait_8008bc80", expand, {}, {}},
        {"patch_hud_helper_80801ad0", side_bars, {}, {}},
    };
    for (const Case& c : cases) {
        Harness h;
        start_lists(h);
        full_screen_viewport(h);
        h.store_u32(0x80178280, 0x80300000);
        if (c.prepare) {
            c.prepare(h);
        }
        const ListWalk walk = walk_routine(h, [&] { h.call(h.address_of(c.routine), {}, c.floats); });
        EXPECT_EQ(walk.faults, c.faults) << c.routine << "\n" << walk.report();
        EXPECT_FALSE(walk.commands.empty()) << c.routine;
    }
}

// The map panel closes with no origin but offsets of +320 and +240 quarter pixels, kept as the game
// has them: a viewport the frame loads after it, before the next viewport alignment, stands 80
// pixels right and 60 down of where the game put it.
TEST(HudFrame, AViewportLoadedAfterTheMapPanelIsMovedByItsClosingOffsets) {
    Harness h;
    start_lists(h);
    h.store_u32(main_cursor, frame_list);
    full_screen_viewport(h);
    h.call(h.address_of("patch_draw_aligned_model_8008e5e8"));
    const uint32_t at = h.load_u32(main_cursor);
    h.store_u32(at, 0x03800010);
    h.store_u32(at + 4, viewport_slot);
    h.store_u32(main_cursor, at + 8);
    write_task(h);
    const RendererWalk walk = walk_in_renderer(h, task);
    const Lumarc::RSP& rsp = *walk.renderer->state.rsp;
    EXPECT_EQ(rsp.viewportStack[rsp.viewportStackSize - 1].translate[0], 240.0f);
    EXPECT_EQ(rsp.viewportStack[rsp.viewportStackSize - 1].translate[1], 180.0f);
}

} // namespace
} // namespace zorvek::patches::testing
