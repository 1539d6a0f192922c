// A scripted scene driven frame by frame as the game drives it: before each call the game's player
// update counts the two countdown words down while they are not 0 and the dispatcher advances the
// scene counter; every call the scene makes is kept with the counter of its frame.
#pragma once

#include "harness/harness.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace zorvek::patches::testing {

inline constexpr uint32_t scene_counter = 0x80177A80;
inline constexpr uint32_t scene_floats = 0x80177A48;
inline constexpr uint32_t object_table = 0x80163FE0, object_size = 0x2F4;
inline constexpr uint32_t escort_words = 0x801778B4;
inline constexpr uint32_t fill_level = 0x80178340, fill_target = 0x80178358, fill_step = 0x8017835C;
inline constexpr uint32_t scene_step = 0x1D0, scene_timer = 0x1F8, scene_second_timer = 0x1FC;

inline constexpr uint32_t object_slot(uint32_t slot) {
    return object_table + object_size * slot;
}

struct SceneCall {
    int32_t counter; // as the scene found it

    uint32_t frame;
    Call call;
};

struct SceneRun {
    struct Section {
        uint32_t rom, size;
    };
    Harness h;
    uint32_t player = 0x80200000;
    uint32_t routine;
    uint32_t frames = 0;
    std::vector<SceneCall> calls;
    // Runs before each call, after the countdowns and the counter: what the game sets every frame.
    std::function<void()> before_call;

    SceneRun(Section section, uint32_t routine_vram) : routine(routine_vram) {
        overlays::load_overlays(section.rom, 0x80187520, section.size);
        h.store_u32(0x80178280, player);
        // The scratch matrix's transform, as an unturned matrix gives it.
        h.script(1, 0x80006A20, [](Harness& g, zorvek_context& ctx) {
            for (uint32_t axis = 0; axis < 3; axis++) {
                g.store_u32(static_cast<uint32_t>(ctx.r6) + 4 * axis,
                            g.load_u32(static_cast<uint32_t>(ctx.r5) + 4 * axis));
            }
        });
    }
    // The game's fade, once a frame before the scene: the fill level moved toward its target by the
    // step; the level it leaves.
    int32_t move_fill() {
        const int32_t level = static_cast<int32_t>(h.load_u32(fill_level));
        const int32_t target = static_cast<int32_t>(h.load_u32(fill_target));
        const int32_t step = static_cast<int32_t>(h.load_u32(fill_step));
        const int32_t moved =
            level < target ? std::min(level + step, target) : std::max(level - step, target);
        h.store_u32(fill_level, static_cast<uint32_t>(moved));
        return moved;
    }
    int32_t counter() const { return static_cast<int32_t>(h.load_u32(scene_counter)); }
    uint32_t step() const { return h.load_u32(player + scene_step); }

    void frame() {
        for (uint32_t timer : {scene_timer, scene_second_timer}) {
            if (uint32_t left = h.load_u32(player + timer); left != 0) {
                h.store_u32(player + timer, left - 1);
            }
        }
        h.store_u32(scene_counter, h.load_u32(scene_counter) + 1);
        if (before_call) {
            before_call();
        }
        const int32_t seen = counter();
        h.forget_calls();
        h.call(routine, {player});
        for (const Call& call : h.calls()) {
            calls.push_back({seen, frames, call});
        }
        frames++;
    }
    // Frames until `done` holds after one, at most `limit`; whether it came to hold.
    bool run_until(const std::function<bool()>& done, uint32_t limit) {
        for (uint32_t i = 0; i < limit; i++) {
            frame();
            if (done()) {
                return true;
            }
        }
        return false;
    }
    std::vector<SceneCall> of(uint32_t section, uint32_t address) const {
        std::vector<SceneCall> found;
        for (const SceneCall& c : calls) {
            if (c.call.section == section && c.call.address == address) {
                found.push_back(c);
            }
        }
        return found;
    }
    std::vector<int32_t> counters_of(uint32_t section, uint32_t address) const {
        std::vector<int32_t> found;
        for (const SceneCall& c : of(section, address)) {
            found.push_back(c.counter);
        }
        return found;
    }
    // Each call of the routine as its counter and its first two words.
    using Row = std::array<uint32_t, 3>;
    std::vector<Row> rows_of(uint32_t section, uint32_t address) const {
        std::vector<Row> found;
        for (const SceneCall& c : of(section, address)) {
            found.push_back({static_cast<uint32_t>(c.counter), c.call.a[0], c.call.a[1]});
        }
        return found;
    }
    float scene_float(uint32_t n) const { return h.load_f32(scene_floats + 4 * n); }
};

inline float word_float(uint32_t word) {
    return std::bit_cast<float>(word);
}

} // namespace zorvek::patches::testing
