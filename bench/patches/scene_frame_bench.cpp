// The scripted scenes' frames, translated and run against the harness's fake game: the state-7
// dispatcher with section 6's scene over its whole run from step 0 to the hand-over (about 2,500
// frames), and the section-3 boss's update over 1,000 frames, each timed per frame; against the
// renderer's interpreter walking the play-view frame's list once, in one run. Goal: a scripted frame
// at most a tenth of that walk.
#include "boss_fixture.hpp"
#include "play_view_frame.hpp"
#include "scenes.hpp"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

using namespace zorvek::patches::testing;

// Each run starts from a fresh scene, made while the clock is stopped; `frames` counts the frames run,
// so that the per_frame counter is the time of one.
template <typename Fixture, typename Frames>
void time_frames(benchmark::State& loop, Frames run) {
    int64_t frames = 0;
    for (auto _ : loop) {
        loop.PauseTiming();
        auto fixture = std::make_unique<Fixture>();
        loop.ResumeTiming();
        frames += run(*fixture);
        benchmark::ClobberMemory();
        loop.PauseTiming();
        fixture.reset();
        loop.ResumeTiming();
    }
    loop.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    loop.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

void BM_Overlay6SceneThroughTheDispatcher(benchmark::State& loop) {
    time_frames<Overlay6Scene>(loop, [](Overlay6Scene& scene) {
        int64_t frames = 0;
        while (scene.h.load_u32(scene.player + player_state) == 7 && frames < 3000) {
            scene.frame(0x8004C930);
            scene.h.forget_calls();
            after_scene_frame(scene.h);
            frames++;
        }
        return frames;
    });
}
BENCHMARK(BM_Overlay6SceneThroughTheDispatcher)->Unit(benchmark::kMillisecond);

void BM_BossUpdate(benchmark::State& loop) {
    time_frames<BossFixture>(loop, [](BossFixture& fixture) {
        for (int frame = 0; frame < 1000; frame++) {
            fixture.frame();
            fixture.h.forget_calls();
        }
        return int64_t{1000};
    });
}
BENCHMARK(BM_BossUpdate)->Unit(benchmark::kMillisecond);

void BM_RendererWalksThePlayViewFrame(benchmark::State& loop) {
    walk_frame_in_renderer<PlayViewFrame>(loop, play_view_preamble);
}
BENCHMARK(BM_RendererWalksThePlayViewFrame)->Unit(benchmark::kMicrosecond);

} // namespace
