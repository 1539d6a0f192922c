// Whole play-view frames through the frame loop, the play view's frame routine as the game's frame
// draw (and whatever a test adds after it), each submitted task walked as submitted.
#pragma once

#include "play_frame.hpp"
#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <functional>
#include <vector>

namespace zorvek::patches::testing {

// Thrown to leave the frame loop after the frames asked for.
struct StopFrameLoop {};

struct PlayFrames {
    Harness h;
    PlayView view{h};
    std::vector<ListWalk> frames;
    std::vector<uint32_t> tasks;
    std::function<void(int frame)> before_frame;
    std::function<void()> after_frame_draw; // more drawing in the frame, after the play view's
    std::function<void(uint32_t task)> on_submit;

    PlayFrames() { set_up_play_view(h); }
    void place(float eye_x) {
        h.store_f32(view.player(0) + 0x40, eye_x);
        h.store_f32(view.player(0) + 0x4C, eye_x);
        h.store_f32(view.player(0) + 0x54, -100.0f);
    }
    // Runs the frame loop's first frame and `count` more, each walked as submitted.
    void run(int count) {
        // The sky's points are drawn where the game's arrays point: they are rewritten each frame.
        h.script(main_section, 0x80004FE8, [](Harness&, zorvek_context& ctx) { return_f32(ctx, 0.25f); });
        h.store_u32(0x80178288, star_xs);
        int begun = 0;
        h.script(native_section, 0x8F000010, [&begun, count](Harness&, zorvek_context& ctx) {
            if (static_cast<uint32_t>(ctx.r4) == 0x800E22F8 && ++begun > count) {
                throw StopFrameLoop{};
            }
            ctx.r2 = 0;
        });
        h.script(native_section, 0x8F000014, [this](Harness& g, zorvek_context& ctx) {
            if (static_cast<uint32_t>(ctx.r4) == 0x800E21E0) {
                tasks.push_back(static_cast<uint32_t>(ctx.r5));
                frames.push_back(walk_frame(g, tasks.back()));
                if (on_submit) {
                    on_submit(tasks.back());
                }
            }
            ctx.r2 = 0;
        });
        int drawn = 0;
        h.script(main_section, 0x800A26C0, [this, &drawn](Harness& g, zorvek_context& ctx) {
            if (before_frame) {
                before_frame(drawn);
            }
            drawn++;
            zorvek_context frame = ctx;
            ::get_function(0x80057D00)(g.rdram(), &frame);
            if (after_frame_draw) {
                after_frame_draw();
            }
        });
        try {
            h.call(0x80004144);
        } catch (const StopFrameLoop&) {
        }
    }
};

} // namespace zorvek::patches::testing
