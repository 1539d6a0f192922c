// The inspector's two loops over a frame's worth of data, each beside its plain reference in one run:
// picking the draw calls under a point among 100,000 triangles (1,000 calls of 100) against a bare
// barycentric loop over the same vertices (goal: within 1.3x), and ending a debug-draw frame of
// 100,000 sorted primitives of three kinds against std::sort of {depth, pointer} pairs (goal:
// within 1.5x); and a debugger panel frame with a draw call of 100,000 vertices shown in "Vertex
// contents" against ImGui drawing only the visible lines of as many (goal: within 1.5x).
#include "debug_draw_testing.hpp"
#include "debugger_panel_testing.hpp"
#include "lumarc/debugger_inspector.hpp"
#include "lumarc/inspector/debug_draw.hpp"
#include "lumarc/inspector/debugger_panel.hpp"
#include "lumarc/inspector/inspector.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace Lumarc;

// 1,000 calls of 100 triangles make the same 100,000 items as the debug-draw primitives below.
// Both picking benchmarks report this product as items, so their rates per triangle compare
// directly.
constexpr uint32_t calls = 1000;
constexpr uint32_t trianglesPerCall = 100;
constexpr uint32_t primitives = 100000;

// A workload of one framebuffer pair holding one perspective projection, for the calls to go in.
Workload onePerspectivePair() {
    Workload workload;
    // The number of pairs is held twice, as the vector's size and in fbPairCount, so both are set
    // together.
    workload.fbPairs.resize(1);
    workload.fbPairCount = 1;
    workload.fbPairs[0].addProjection(0, ProjectionKind::Perspective);
    return workload;
}

// 1,000 perspective calls of 100 small triangles spread over a 320 x 240 framebuffer; the point
// (160, 120) lies in few of them.
Workload pickingWorkload() {
    // The fixed seed gives both picking benchmarks the same triangles. Each covers 32 square
    // pixels and the corners spread over 310 x 232.5, so about 100,000 * 32 / 72,075 = 44
    // triangles contain the picked point.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(0.0f, 310.0f);
    std::uniform_real_distribution<float> depth(0.0f, 1.0f);
    Workload workload = onePerspectivePair();
    FramebufferPair& pair = workload.fbPairs[0];
    DrawData& data = workload.drawData;
    for (uint32_t c = 0; c < calls; c++) {
        DrawCall call = makeDrawCall();
        call.triangleCount = trianglesPerCall;
        // Taken before the call's own indices are appended, so it points at the first of them:
        // call 2 starts at 2 * 300 = 600.
        call.faceIndicesStart = static_cast<uint32_t>(data.faceIndices.size());
        for (uint32_t t = 0; t < trianglesPerCall; t++) {
            // Scaling y by 0.75 fits the 4:3 framebuffer: corners reach x = 310 and y = 232.5, and
            // the 8-pixel legs extend that to 318 and 240.5. The one z serves all three vertices,
            // which keeps the triangle's depth constant.
            const float x = place(random), y = place(random) * 0.75f, z = depth(random);
            for (const auto& [dx, dy] :
                 {std::pair{0.0f, 0.0f}, std::pair{8.0f, 0.0f}, std::pair{0.0f, 8.0f}}) {
                // The index must be computed before the insert: four floats per vertex make size /
                // 4 the number of the vertex about to be added. The second triangle starts with 12
                // floats stored, hence index 3. No vertex is shared between triangles.
                data.faceIndices.push_back(static_cast<uint32_t>(data.screenPositions.size() / 4));
                data.screenPositions.insert(data.screenPositions.end(), {x + dx, y + dy, z, 1.0f});
            }
        }
        pair.addDrawCall(call);
        workload.drawCallCount++;
    }
    return workload;
}

void BM_PickDrawCalls(benchmark::State& state) {
    // Built once outside the loop, so that only the picking is timed.
    const Workload workload = pickingWorkload();
    DebuggerInspector debugger;
    for (auto _ : state) {
        benchmark::DoNotOptimize(debugger.pickDrawCalls(workload, 160.0f, 120.0f));
    }
    state.SetItemsProcessed(state.iterations() * calls * trianglesPerCall);
}
BENCHMARK(BM_PickDrawCalls);

// The same triangles through the face indices, with the weights and the depth test alone.
void BM_BareBarycentricLoop(benchmark::State& state) {
    const Workload workload = pickingWorkload();
    const DrawData& data = workload.drawData;
    const float px = 160.0f, py = 120.0f;
    for (auto _ : state) {
        uint32_t hits = 0;
        // Writing the bound as f + 3 <= size avoids size - 3, which would wrap around for an empty
        // unsigned size.
        for (size_t f = 0; f + 3 <= data.faceIndices.size(); f += 3) {
            const float* a = &data.screenPositions[4 * data.faceIndices[f]];
            const float* b = &data.screenPositions[4 * data.faceIndices[f + 1]];
            const float* c = &data.screenPositions[4 * data.faceIndices[f + 2]];
            // d is twice the signed area, s the weight of b and t the weight of c. For a = (0, 0),
            // b = (8, 0), c = (0, 8) and the point (2, 4): d = 64, s = 16 / 64 = 0.25, t = 32 / 64
            // = 0.5. Dividing by the signed d makes the test independent of winding, and the
            // 8-pixel legs keep d away from zero.
            const float d = (c[0] - b[0]) * a[1] - c[0] * b[1] + (b[1] - c[1]) * a[0] + b[0] * c[1];
            const float s = (c[0] * a[1] - c[1] * a[0] + (c[1] - a[1]) * px + (a[0] - c[0]) * py) / d;
            const float t = (b[1] * a[0] - b[0] * a[1] + (a[1] - b[1]) * px + (b[0] - a[0]) * py) / d;
            const float u = a[2] + (b[2] - a[2]) * s + (c[2] - a[2]) * t;
            // Points on an edge count as hits. The sum runs over every triangle without an early
            // exit, and handing it to DoNotOptimize keeps the loop from being removed.
            hits += (s >= 0.0f && t >= 0.0f && s + t <= 1.0f && u >= 0.0f && u <= 1.0f) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * calls * trianglesPerCall);
}
BENCHMARK(BM_BareBarycentricLoop);

// A third each of triangles, lines and points at random distances.
std::vector<std::pair<DebugPrimitive, std::vector<DebugDrawVertex>>> debugPrimitives() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::vector<std::pair<DebugPrimitive, std::vector<DebugDrawVertex>>> result;
    for (uint32_t i = 0; i < primitives; i++) {
        // Cycling through the kinds interleaves them in submission order, and the random positions
        // mix them in depth too.
        const auto kind = static_cast<DebugPrimitive>(i % debug_primitive_kinds);
        std::vector<DebugDrawVertex> vertices(verticesPerPrimitive(kind));
        for (DebugDrawVertex& v : vertices) {
            v = {coordinate(random), coordinate(random), coordinate(random), {i, 0}};
        }
        result.emplace_back(kind, std::move(vertices));
    }
    return result;
}

void BM_DebugDrawSortedFrame(benchmark::State& state) {
    // Generated once and submitted again in each iteration, so every frame holds identical
    // primitives.
    const auto submitted = debugPrimitives();
    DebugDrawContext context;
    for (auto _ : state) {
        // Beginning and filling the frame is left out of the timing; only endFrame is measured,
        // each time on a full frame.
        state.PauseTiming();
        context.beginFrame();
        for (const auto& [kind, vertices] : submitted) {
            DebugDrawTesting::add(context, true, kind, vertices);
        }
        state.ResumeTiming();
        context.endFrame();
        benchmark::DoNotOptimize(context.drawLists().data());
    }
    state.SetItemsProcessed(state.iterations() * primitives);
}
BENCHMARK(BM_DebugDrawSortedFrame);

// A small record to sort in place of the vertices. The pointer refers into the vectors of
// debugPrimitives' result, which must therefore outlive the pairs and stay unchanged.
struct DepthPointer {
    float depth;
    const DebugDrawVertex* first;
};

void BM_StdSortOfDepthPointerPairs(benchmark::State& state) {
    const auto submitted = debugPrimitives();
    std::vector<DepthPointer> pairs;
    for (auto _ : state) {
        // The pairs are rebuilt untimed each round, because the previous sort left them in order
        // and sorting ordered input would be a different load.
        state.PauseTiming();
        pairs.clear();
        for (const auto& [kind, vertices] : submitted) {
            const DebugDrawVertex& v = vertices[0];
            // The squared distance of the first vertex from the origin orders like the distance
            // itself, so no square root is needed: (3, 4, 0) gives 25 and (6, 8, 0) gives 100,
            // which the descending sort puts first.
            pairs.push_back({v.x * v.x + v.y * v.y + v.z * v.z, vertices.data()});
        }
        state.ResumeTiming();
        std::sort(pairs.begin(), pairs.end(),
                  [](const DepthPointer& a, const DepthPointer& b) { return a.depth > b.depth; });
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * primitives);
}
BENCHMARK(BM_StdSortOfDepthPointerPairs);

constexpr uint32_t panel_vertices = 100000;

// One perspective call of 100,000 vertices, a third of a triangle each.
Workload vertexWorkload() {
    Workload workload = onePerspectivePair();
    FramebufferPair& pair = workload.fbPairs[0];
    DrawData& data = workload.drawData;
    // The arrays run in parallel, so each vertex must append its full share to every one: readers
    // find vertex v at 3 * v in positions and 2 * v in texcoords.
    for (uint32_t v = 0; v < panel_vertices; v++) {
        data.faceIndices.push_back(v);
        // Narrowing to 16 bits wraps for large v: 40,000 is stored as -25,536. The values only
        // need to vary.
        data.positions.insert(data.positions.end(), {int16_t(v), int16_t(v * 3), int16_t(v * 7)});
        data.texcoords.insert(data.texcoords.end(), {0.5f * v, 0.25f * v});
        data.normalColors.insert(data.normalColors.end(), {1, 2, 3, 4});
        data.vertexViewProjIndices.push_back(1);
        data.vertexWorldIndices.push_back(1);
        data.vertexFogIndices.push_back(0);
        data.vertexLightIndices.push_back(0);
        data.vertexLightCounts.push_back(0);
        data.vertexLookAtIndices.push_back(0);
        data.transformedPositions.insert(data.transformedPositions.end(), {1.0f * v, 2.0f, 3.0f, 1.0f});
        data.screenPositions.insert(data.screenPositions.end(), {160.0f, 120.0f, 0.5f, 1.0f});
    }
    DrawCall call = makeDrawCall();
    // The division rounds down to 33,333 triangles, which use 99,999 vertices; the last one is
    // stored but belongs to no triangle.
    call.triangleCount = panel_vertices / 3;
    call.faceIndicesStart = 0;
    call.tileCount = 0;
    call.loadCount = 0;
    call.status = {};
    pair.addDrawCall(call);
    workload.drawCallCount = 1;
    return workload;
}

// Shared by both panel benchmarks, since the display's size bears on how many lines are visible
// and so on the work per frame.
const ImVec2 display(1920.0f, 1080.0f);

void BM_DebuggerPanelVertexContents(benchmark::State& state) {
    Inspector inspector(nullptr, nullptr, 2, nullptr);
    // GetIO acts on the current context, so the inspector's must be made current first. The null
    // IniFilename stops ImGui from loading or saving window settings, which could change the
    // layout between runs.
    ImGui::SetCurrentContext(inspector.imguiContext());
    ImGui::GetIO().IniFilename = nullptr;
    Workload workload = vertexWorkload();
    DebuggerInspector debugger;
    debugger.selectRequest = true; // opens the call's path
    const DebuggerPanelTarget target{nullptr, &workload, nullptr, nullptr, {}};
    // These live outside the lambda, which captures them by reference, so the panel's state
    // carries over from frame to frame.
    DebuggerDumpStatus status;
    DrawCallKey key;
    bool created = false;
    const auto draw = [&] { drawDebuggerPanel(debugger, target, status, key, created); };
    // An untimed frame has to come first: it creates the panel's window, whose state storage is
    // written next. The 1 stored there marks the tree node as open, as a click would, so the timed
    // frames show its contents.
    testing::panelFrame(inspector, display, {}, draw);
    // "Vertex contents", under pair, projection and call 0.
    testing::debuggerPanelWindow()->StateStorage.SetInt(
        ImHashStr("Vertex contents", 0, testing::debuggerPanelSeed({0, 0, 0})), 1);
    for (auto _ : state) {
        testing::panelFrame(inspector, display, {}, draw);
    }
    state.SetItemsProcessed(state.iterations() * panel_vertices);
}
BENCHMARK(BM_DebuggerPanelVertexContents);

void BM_ClippedLinesReference(benchmark::State& state) {
    Inspector inspector(nullptr, nullptr, 2, nullptr);
    ImGui::SetCurrentContext(inspector.imguiContext());
    ImGui::GetIO().IniFilename = nullptr;
    const Workload workload = vertexWorkload();
    const DrawData& data = workload.drawData;
    const auto draw = [&] {
        // The clipper measures the first line, then yields just the index ranges in view and moves
        // the cursor past the rest, so the cost follows the visible lines and not the 100,000
        // vertices.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(panel_vertices));
        while (clipper.Step()) {
            for (int v = clipper.DisplayStart; v < clipper.DisplayEnd; v++) {
                ImGui::Text("#%d: POS %d %d %d TC %0.2f %0.2f", v, data.positions[3 * v],
                            data.positions[3 * v + 1], data.positions[3 * v + 2], data.texcoords[2 * v],
                            data.texcoords[2 * v + 1]);
            }
        }
    };
    for (auto _ : state) {
        testing::panelFrame(inspector, display, {}, draw);
    }
    // Counts all vertices held, not the lines drawn, to match the panel benchmark's item count.
    state.SetItemsProcessed(state.iterations() * panel_vertices);
}
BENCHMARK(BM_ClippedLinesReference);

} // namespace
