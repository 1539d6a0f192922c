// The UI core's costs beside what they stand in for: a slot-map lookup beside a hash-map lookup
// (independent lookups, and lookups that wait for each other), an uncontended open and close of a
// context beside a bare mutex lock and unlock, and one frame of the draw hook over a 2,000-element
// code-built document (64 events, 500 queued updates, 50 state changes) split into the engine's
// update and render and the hook's own work.
#include "support/hook_driver.hpp"
#include "zorvek/slot_map.hpp"
#include "zorvek/ui/core/element.hpp"
#include "zorvek/ui/core/ui_context.hpp"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace zorvekui;

constexpr size_t lookup_keys = 10'000;

// Looked up in a shuffled order, so neither container is walked in the order it was filled.
std::vector<uint32_t> shuffled(std::vector<uint32_t> keys) {
    std::mt19937 random(42);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

void BM_SlotMapGet(benchmark::State& state) {
    SlotMap<uint64_t> map;
    std::vector<uint32_t> keys;
    for (uint64_t i = 0; i < lookup_keys; ++i)
        keys.push_back(map.emplace(i));
    keys = shuffled(keys);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t key : keys)
            sum += *map.get(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * lookup_keys));
}
BENCHMARK(BM_SlotMapGet);

void BM_UnorderedMapFind(benchmark::State& state) {
    std::unordered_map<uint32_t, uint64_t> map;
    std::vector<uint32_t> keys;
    for (uint64_t i = 0; i < lookup_keys; ++i) {
        const uint32_t key = uint32_t(0x00100000u + i); // the keys a slot map would issue
        map.emplace(key, i);
        keys.push_back(key);
    }
    keys = shuffled(keys);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint32_t key : keys)
            sum += map.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * lookup_keys));
}
BENCHMARK(BM_UnorderedMapFind);

// Each value names the next key: lookups wait for each other, so each costs its whole latency.
template <typename Map, typename Find>
void chase(benchmark::State& state, Map& map, const std::vector<uint32_t>& order, Find find) {
    for (size_t i = 0; i < order.size(); ++i)
        *find(map, order[i]) = order[(i + 1) % order.size()];
    for (auto _ : state) {
        uint32_t key = order[0];
        for (size_t i = 0; i < order.size(); ++i)
            key = uint32_t(*find(map, key));
        benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
}

void BM_SlotMapGetChain(benchmark::State& state) {
    SlotMap<uint64_t> map;
    std::vector<uint32_t> keys;
    for (uint64_t i = 0; i < lookup_keys; ++i)
        keys.push_back(map.emplace(0));
    chase(state, map, shuffled(keys), [](SlotMap<uint64_t>& m, uint32_t key) { return m.get(key); });
}
BENCHMARK(BM_SlotMapGetChain);

void BM_UnorderedMapFindChain(benchmark::State& state) {
    std::unordered_map<uint32_t, uint64_t> map;
    std::vector<uint32_t> keys;
    for (uint64_t i = 0; i < lookup_keys; ++i)
        keys.push_back(map.emplace(uint32_t(0x00100000u + i), 0).first->first);
    chase(state, map, shuffled(keys),
          [](std::unordered_map<uint32_t, uint64_t>& m, uint32_t key) { return &m.find(key)->second; });
}
BENCHMARK(BM_UnorderedMapFindChain);

void BM_OpenCloseContext(benchmark::State& state) {
    testing::HookDriver ui;
    ContextId id = create_context();
    for (auto _ : state) {
        id.open();
        id.close();
    }
}
BENCHMARK(BM_OpenCloseContext);

void BM_BareMutexPair(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_BareMutexPair);

constexpr int menu_rows = 40;
constexpr int cells_per_row = 49; // with the rows: 2,000 elements under the root

// A shown code-built context of hoverable cells; each cell has a "hover" state style.
struct FrameScene {
    // As in the program, SDL's video is up (the dummy driver: no window), so the event conversion
    // finds no window quickly instead of failing on an uninitialised subsystem.
    struct Video {
        Video() {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
            SDL_InitSubSystem(SDL_INIT_VIDEO);
        }
        ~Video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    } video;
    testing::HookDriver ui;
    ContextId id = create_context();
    std::vector<Element*> cells;
    int round = 0;

    FrameScene() {
        id.open();
        Element* root = id.get_root_element();
        root->set_flex_direction(1);
        Style* hover = id.create_style();
        hover->set_background_color({68, 136, 204, 255});
        for (int r = 0; r < menu_rows; ++r) {
            auto* row = id.add_resource(std::make_unique<Element>(root, 0, "div", false));
            row->set_display(5);
            row->set_height(14, Unit::Px);
            for (int c = 0; c < cells_per_row; ++c) {
                auto* cell = id.add_resource(
                    std::make_unique<Element>(row, event_bit(EventType::Click), "div", false));
                cell->set_width(20, Unit::Px);
                cell->set_height(12, Unit::Px);
                cell->set_margin(1, Unit::Px);
                cell->set_background_color({34, 68, 102, 255});
                cell->add_style(hover, "hover");
                cells.push_back(cell);
            }
        }
        id.close();
        show_context(id);
        ui.frame();
    }

    // State changes from a game thread's open: 50 cells restyled.
    void change_states() {
        ++round;
        id.open();
        for (int i = 0; i < 50; ++i) {
            Element* cell = cells[size_t((round * 37 + i * 41) % int(cells.size()))];
            cell->set_style_enabled("hover", !cell->is_style_enabled("hover"));
        }
        id.close();
    }
    // The mouse moves of one frame, within the mode-switch distance.
    int mouse_x(int i) const { return 10 + (i + round) % 60; }
    int mouse_y(int i) const { return 10 + i % 40; }
    // 500 Update events and 64 mouse moves for the draw hook.
    void queue_updates_and_events() {
        id.open();
        for (int i = 0; i < 500; ++i)
            cells[size_t((round * 500 + i) % int(cells.size()))]->queue_update();
        id.close();
        for (int i = 0; i < 64; ++i)
            queue_event(testing::mouse_motion(mouse_x(i), mouse_y(i)));
    }
};

// The frame's time and, as counters, the part of it between the renderer's start and end (the
// engine's update and render) and the draw hook's own work around it, per frame.
void BM_DrawHookFrame(benchmark::State& state) {
    FrameScene scene;
    auto& renderer = scene.ui.renderer();
    renderer.between_start_and_end = {};
    std::chrono::steady_clock::duration frames{};
    for (auto _ : state) {
        state.PauseTiming();
        scene.change_states();
        scene.queue_updates_and_events();
        state.ResumeTiming();
        const auto before = std::chrono::steady_clock::now();
        scene.ui.frame();
        frames += std::chrono::steady_clock::now() - before;
    }
    const double count = double(state.iterations());
    const double engine_us =
        std::chrono::duration<double, std::micro>(renderer.between_start_and_end).count() / count;
    const double frame_us = std::chrono::duration<double, std::micro>(frames).count() / count;
    state.counters["engine_us"] = engine_us;
    state.counters["own_us"] = frame_us - engine_us;
    state.counters["own_share"] = (frame_us - engine_us) / engine_us;
}
BENCHMARK(BM_DrawHookFrame)->Unit(benchmark::kMicrosecond);

// The engine's handling of the frame's 64 mouse moves (hover changes and their restyles), which the
// draw hook's routing passes on: part of the frame outside the renderer's start and end that is
// the engine's, not the hook's.
void BM_EngineMouseMoves(benchmark::State& state) {
    FrameScene scene;
    for (auto _ : state) {
        state.PauseTiming();
        scene.change_states();
        scene.ui.frame(); // the states' restyle belongs to the frame's update, not to the moves
        ++scene.round;
        state.ResumeTiming();
        std::lock_guard lock(ui_mutex());
        for (int i = 0; i < 64; ++i)
            scene.ui.engine().process_mouse_move(scene.mouse_x(i), scene.mouse_y(i), 0);
    }
}
BENCHMARK(BM_EngineMouseMoves)->Unit(benchmark::kMicrosecond);

} // namespace
