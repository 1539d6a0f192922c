// Draw-call assembly. A synthetic heavy F3DEX2 frame (15,000 vertices in loads of 32, 20,000
// triangles in G_TRI2, 2,000 state changes, 300 TMEM loads, 50 rectangles) interpreted into a
// workload, beside a memcpy of the draw data it produces (the per-vertex columns, the face indices
// and the draw calls); and the closing of one draw call beside a memcpy of one DrawCall. The goal:
// the frame within 8x of its copy; both ratios are reported.
#include "support/draw_scene.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Lumarc;
using namespace Lumarc::testing;

// heavyFrame spreads the other counts over the vertex loads. TMEM loads and rectangles must not
// outnumber the loads, as each load emits at most one of either.
constexpr uint32_t vertex_loads = 469; // 15,008 vertices
constexpr uint32_t triangle_pairs = 10000;
constexpr uint32_t state_changes = 2000;
constexpr uint32_t tmem_loads = 300;
constexpr uint32_t rectangles = 50;
constexpr uint32_t vertex_areas = 8;
constexpr uint32_t texture_image = 0x700000;

// The frame's list, after the scene's images, scissor, viewport and matrices.
void heavyFrame(DrawScene& scene) {
    for (uint32_t area = 0; area < vertex_areas; area++) {
        std::vector<Vertex> vertices;
        for (int16_t i = 0; i < 32; i++) {
            // x runs from -128 to 120 in steps of 8 and is shifted by one unit per area, so no two
            // areas hold the same vertices; y cycles through five values from -40 to 40.
            vertices.push_back({static_cast<int16_t>(i * 8 - 128 + area),
                                static_cast<int16_t>((i % 5) * 20 - 40), static_cast<int16_t>(-i),
                                static_cast<int16_t>(i * 32), static_cast<int16_t>(i * 16)});
        }
        // The areas lie 0x400 bytes apart, room for 32 bytes per vertex. G_VTX below must use the
        // same spacing.
        scene.harness().writeBytes(vertex_records + 0x400 * area, vertexBytes(vertices));
    }
    // Tile 7 is the one G_LOADBLOCK loads through, tile 0 the one triangles and rectangles sample.
    // The sizes agree on a 32 by 32 texture: lrs and lrt are 31 in quarter texels, masks and maskt
    // wrap at 2^5, and the later load up to texel 1023 covers 32 * 32 texels.
    scene("G_TEXTURE", {{"level", 0}, {"tile", 0}, {"on", 1}, {"scaleS", 0x8000}, {"scaleT", 0x8000}})(
        "G_SETTIMG", {{"fmt", 0}, {"siz", 2}, {"width", 32}, {"address", texture_image}})(
        "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 7}})(
        "G_SETTILE", {{"siz", 2}, {"line", 8}, {"tile", 0}, {"masks", 5}, {"maskt", 5}})(
        "G_SETTILESIZE", {{"tile", 0}, {"lrs", 31 * 4}, {"lrt", 31 * 4}})("G_SETCOMBINE",
                                                                          {{"mux0", 1u << 20}, {"mux1", 0}});
    uint32_t pairsDone = 0, changesDone = 0, loadsDone = 0, rectanglesDone = 0;
    for (uint32_t load = 0; load < vertex_loads; load++) {
        scene("G_VTX",
              {{"count", 32}, {"end", 32}, {"address", vertex_records + 0x400 * (load % vertex_areas)}});
        // For example, 10000 * 1 / 469 = 21 pairs after the first load and 20000 / 469 = 42 after
        // the second; a load gets 21 or 22. The largest product, 10000 * 469, fits easily in 32
        // bits.
        const uint32_t pairsUntil = triangle_pairs * (load + 1) / vertex_loads;
        const uint32_t changesUntil = state_changes * (load + 1) / vertex_loads;
        for (uint32_t k = 0; pairsDone < pairsUntil; k++, pairsDone++) {
            // The modulo keeps a + 2 at 31 or below, the last of the 32 vertices loaded, should a
            // load ever get more than 30 pairs.
            const uint32_t a = k % 30;
            scene("G_TRI2",
                  {{"a0", a}, {"a1", a + 1}, {"a2", a + 2}, {"b0", a + 2}, {"b1", a + 1}, {"b2", 31 - a}});
            // State changes fall between triangles, after every fourth pair, so they interrupt
            // runs of geometry. The running count is part of the colour, so each one sets a new
            // value.
            if (changesDone < changesUntil && k % 4 == 3) {
                scene("G_SETENVCOLOR", {{"color", 0x10203000u + changesDone++}});
            }
        }
        // Emits whatever the pairs left over. With 21 or 22 pairs there are five places above, at
        // k = 3, 7, 11, 15 and 19, enough for the four or five changes due; this keeps the total
        // exact for other counts.
        while (changesDone < changesUntil) {
            scene("G_SETPRIMCOLOR", {{"color", 0x80808000u + changesDone++}});
        }
        // An if is enough, because 300 / 469 is below one and the target rises by at most one per
        // load: 0 after the first, 1 after the second.
        if (loadsDone < tmem_loads * (load + 1) / vertex_loads) {
            scene("G_LOADBLOCK", {{"tile", 7}, {"lrs", 1023}, {"dxt", 0x100}});
            loadsDone++;
        }
        if (rectanglesDone < rectangles * (load + 1) / vertex_loads) {
            // The two half commands carry the rest of the rectangle's parameters and must follow
            // it directly.
            scene("G_TEXRECT", {{"ulx", 8}, {"uly", 8}, {"lrx", 136}, {"lry", 136}, {"tile", 0}})(
                "G_RDPHALF_1", {{"word", 0}})("G_RDPHALF_2", {{"word", 0x04000400}});
            rectanglesDone++;
        }
    }
}

struct Frame {
    std::unique_ptr<DrawScene> scene = std::make_unique<DrawScene>();
    std::vector<uint32_t> words;

    Frame() {
        heavyFrame(*scene);
        scene->run(); // places the list and fills the workload once
        words = scene->list().words();
    }

    // Replays the list that the constructor's run placed in RDRAM. The workload and the RSP start
    // afresh each time, so that draw data does not pile up over the iterations. The final flush
    // closes the draw call still open when the list ends, which would otherwise be missing from
    // the workload.
    void interpret() {
        State& state = scene->state();
        scene->workload.begin(0);
        state.rsp->reset();
        state.rdp->colorImageChanged = true;
        state.interpreter->loadUCode(text_address, data_address, true);
        state.interpreter->processDisplayLists(list_address, state.fromRDRAM(list_address));
        state.flushDrawCall();
    }

    // The bytes of what the frame produced.
    size_t drawDataBytes() const {
        const DrawData& data = scene->data();
        const auto bytes = [](const auto& column) { return column.size() * sizeof(column[0]); };
        return bytes(data.positions) + bytes(data.positionDeltas) + bytes(data.texcoords) +
               bytes(data.texcoordDeltas) + bytes(data.normalColors) + bytes(data.vertexViewProjIndices) +
               bytes(data.vertexWorldIndices) + bytes(data.vertexFogIndices) +
               bytes(data.vertexLightIndices) + bytes(data.vertexLightCounts) +
               bytes(data.vertexLookAtIndices) + bytes(data.transformedPositions) +
               bytes(data.screenPositions) + bytes(data.faceIndices) +
               scene->workload.drawCallCount * sizeof(DrawCall);
    }
};

// The benchmark's own state is called loop here, since State alone means the renderer's.
void BM_HeavyFrameInterpreted(benchmark::State& loop) {
    Frame frame;
    for (auto _ : loop) {
        frame.interpret();
        benchmark::ClobberMemory();
    }
    // Read after the loop, these describe one frame, the last, because interpret begins the
    // workload anew each time. Three face indices make a triangle.
    loop.counters["vertices"] = static_cast<double>(frame.scene->data().vertexWorldIndices.size());
    loop.counters["triangles"] = static_cast<double>(frame.scene->data().faceIndices.size() / 3);
    loop.counters["drawCalls"] = frame.scene->workload.drawCallCount;
    loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) *
                           static_cast<int64_t>(frame.drawDataBytes()));
}
BENCHMARK(BM_HeavyFrameInterpreted)->Unit(benchmark::kMicrosecond);

void BM_HeavyFrameDrawDataMemcpy(benchmark::State& loop) {
    // Builds a frame only for its size, then lets it go. Both benchmarks thus process the same
    // bytes per iteration, and their times can be divided directly.
    const size_t bytes = Frame().drawDataBytes();
    std::vector<uint8_t> source(bytes, 0x5A), target(bytes);
    for (auto _ : loop) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HeavyFrameDrawDataMemcpy)->Unit(benchmark::kMicrosecond);

// Closing a draw call of one triangle into the workload; the workload begins again every 4,096
// closings, outside the timing.
void BM_FlushDrawCall(benchmark::State& loop) {
    DrawScene scene;
    scene.vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}).triangle(0, 1, 2).run();
    State& state = scene.state();
    uint32_t closed = 0;
    for (auto _ : loop) {
        // Set before every closing, so that each has a triangle to close whatever the one before
        // left in the count.
        state.drawCall.triangleCount = 1;
        state.flushDrawCall();
        // Keeps the workload from growing without end. Pausing the timer has a cost of its own,
        // which one pause in 4,096 closings spreads thin.
        if (++closed % 4096 == 0) {
            loop.PauseTiming();
            scene.workload.begin(0);
            loop.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FlushDrawCall);

void BM_DrawCallMemcpy(benchmark::State& loop) {
    const DrawCall source = makeDrawCall();
    // The copies walk through 4,096 separate targets, as many as the closings between two restarts
    // above, rather than rewriting one that stays in the nearest cache.
    std::vector<DrawCall> targets(4096);
    size_t next = 0;
    for (auto _ : loop) {
        std::memcpy(&targets[next], &source, sizeof(DrawCall));
        next = (next + 1) % targets.size();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawCallMemcpy);

} // namespace
