// What the scripted-scene tests share: a player in a play view with a section's overlay loaded, the
// game's per-frame countdowns before each scene call, the routines a call reached in order, and a
// pacing table's bytes read back from the image.
#pragma once

#include "play_view.hpp"
#include "zorvek/overlays.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

namespace zorvek::patches::testing {

inline constexpr uint32_t scene_frame_counter = 0x80177A80, video_frames = 0x80137E78;
inline constexpr uint32_t stage_word = 0x80178234, sub_stage_word = 0x8017827C, mode_word = 0x80177880;
inline constexpr uint32_t scene_kind = 0x1CC, scene_step = 0x1D0, player_state = 0x1C8;

// Makes the functions of a game section (an overlay, or the main segment) the ones its vrams reach.
inline void load_section(uint32_t number) {
    struct Row {
        uint32_t number, rom, vram, size;
    };
    static const Row rows[] = {
#define GAME_SECTION(number, rom, vram, size) {number, rom, vram, size},
#define GAME_ROUTINE(...)
#include "game_routines.inc"
#undef GAME_SECTION
#undef GAME_ROUTINE
    };
    for (const Row& row : rows) {
        if (row.number == number) {
            overlays::load_overlays(row.rom, row.vram, row.size);
        }
    }
}

struct Routine {
    uint32_t section, vram;
    bool operator==(const Routine&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Routine& r) {
    return out << r.section << ":0x" << std::hex << r.vram << std::dec;
}

struct Scene {
    Harness h;
    PlayView view{h};
    const uint32_t player = view.player(0);

    explicit Scene(uint32_t section = main_section) {
        load_section(section);
        h.store_u32(0x80144BD0, 0x80600000); // the game's bump allocator hands out from here
        h.store_u32(0x801782A8, 0x805F0000); // and the effect entries it allocated at the stage's start
    }

    // The game's update counts the player's two countdowns down before the scene routine runs.
    void count_down() {
        for (uint32_t offset : {0x1F8u, 0x1FCu}) {
            if (h.load_u32(player + offset) != 0) {
                h.store_u32(player + offset, h.load_u32(player + offset) - 1);
            }
        }
    }
    void frame(uint32_t routine) {
        count_down();
        h.call(routine, {player});
    }
    // The game routines reached since the calls were last dropped, in order (natives left out).
    std::vector<Routine> reached() const {
        std::vector<Routine> found;
        for (const Call& call : h.calls()) {
            if (call.section != native_section && call.section != event_section) {
                found.push_back({call.section, call.address});
            }
        }
        return found;
    }
    int32_t counter() const { return static_cast<int32_t>(h.load_u32(scene_frame_counter)); }
};

// Section 6's scene of state 7 as the state-7 dispatcher reaches it: scene kind 1 with its selector,
// on stage 3; P is slot 1, Q slot 2 and R slot 4.
struct Overlay6Scene : Scene {
    Overlay6Scene() : Scene(6) {
        h.store_u32(stage_word, 3);
        h.store_u32(player + player_state, 7);
        h.store_u32(player + scene_kind, 1);
        h.store_u8(0x80177930, 1); // the selector of this scene
        h.store_u32(0x80177974, 0x800DD898);
        h.store_u32(0x8017797C, 0x800DD8A0);
        h.store_u32(0x801BE314, 0x0001'0002); // P is slot 1, Q slot 2
        h.store_u32(0x801BE318, 0x0004'0000); // R slot 4
        h.store_u32(scene_frame_counter, 0x4321);
    }
    void escorts(std::array<int32_t, 3> words) {
        for (uint32_t i = 0; i < 3; i++) {
            h.store_u32(0x801778B4 + 4 * i, static_cast<uint32_t>(words[i]));
        }
    }
    int32_t step() const { return static_cast<int32_t>(h.load_u32(player + scene_step)); }
};

// What the game does around a scene after each frame: the screen fill moves toward its target by
// its step, and the global frame count advances.
inline void after_scene_frame(Harness& h) {
    constexpr uint32_t fill_level = 0x80178340, fill_target = 0x80178358, fill_step = 0x8017835C;
    const int32_t level = static_cast<int32_t>(h.load_u32(fill_level));
    const int32_t target = static_cast<int32_t>(h.load_u32(fill_target));
    const int32_t by = static_cast<int32_t>(h.load_u32(fill_step));
    h.store_u32(fill_level, static_cast<uint32_t>(level < target ? std::min(level + by, target)
                                                                 : std::max(level - by, target)));
    h.store_u32(0x80177DB0, h.load_u32(0x80177DB0) + 1);
}

// A pacing table's entries as frame -> video frames, read from the image; every zero byte checked.
inline std::vector<std::pair<uint32_t, uint32_t>> pacing_entries(const Harness& h, const char* table,
                                                                 size_t count) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    const uint32_t at = h.data_address_of(table);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(h.load_u8(at + 4 * i + 1), 0u) << table << " entry " << i;
        entries.emplace_back(h.load_u16(at + 4 * i + 2), h.load_u8(at + 4 * i));
    }
    return entries;
}

// Runs a scene's dispatcher once from each old counter of -1 to the table's last frame + 2 and checks
// that the video frames are written exactly at the table's frames: the frame-0 entry only from -1,
// nothing once the old counter reached the last frame.
// `set_up` puts the scene back as the case has it before each call, since a scene moves on by itself.
inline void expect_paced_by(Scene& scene, uint32_t dispatcher,
                            const std::vector<std::pair<uint32_t, uint32_t>>& table, const char* name,
                            const std::function<void()>& set_up) {
    std::map<int32_t, uint32_t> at_frame;
    for (const auto& [frame, divisor] : table) {
        at_frame[static_cast<int32_t>(frame)] = divisor;
    }
    const int32_t last = static_cast<int32_t>(table.back().first);
    for (int32_t old = -1; old <= last + 2; old++) {
        constexpr uint8_t untouched = 0x55;
        set_up();
        scene.h.store_u8(video_frames, untouched);
        scene.h.store_u32(scene_frame_counter, static_cast<uint32_t>(old));
        scene.h.call(dispatcher, {scene.player});
        const auto found = at_frame.find(old + 1);
        const uint32_t expected = old < last && found != at_frame.end() ? found->second : untouched;
        ASSERT_EQ(scene.h.load_u8(video_frames), expected) << name << " from counter " << old;
        scene.h.forget_calls();
    }
}

} // namespace zorvek::patches::testing
