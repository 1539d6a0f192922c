// One display frame of a synthetic workload through the workload pass (3 framebuffer pairs of 320 x
// 240 colour images, 500 fill rectangles, at resolution scale 4) against one empty full-screen pass
// of that size with its submit and fence wait (goal: within 3x). On lavapipe.
#include "lumarc/frame/render_target.hpp"
#include "lumarc/frame/workload_pass.hpp"
#include "lumarc/shared_resources.hpp"
#include "support/bench_gpu.hpp"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

using namespace Lumarc;

// Builds one GPU fixture on first use and times two loops on it: the workload pass processing a
// prepared workload, and a clear of a single target. The fixture's constructor starts the GPU,
// configures the shared state, creates the pass, fills the workload and sizes the target, in that
// order. Both benchmarks check its ready flag first and skip when setup stopped early. The
// workload is built once and handed to the pass again in each iteration, so building it is not
// timed.
constexpr uint32_t width = 320;
constexpr uint32_t height = 240;
constexpr uint32_t scale = 4;
constexpr uint32_t pairCount = 3;
constexpr uint32_t drawCalls = 500;

struct Device : bench::BenchGpu {
    SharedResources shared;
    WorkloadQueue queue;
    std::unique_ptr<WorkloadPass> pass;
    Workload workload;
    std::unique_ptr<RenderTarget> emptyTarget;
    bool ready = false;

    // An early return leaves ready false and pass null, so callers must test ready before using
    // either.
    Device() {
        if (!startGpu()) {
            return;
        }
        // 320 x 240 at scale 4 gives 1280 x 960, the size the empty target gets below.
        shared.setSwapChainSize(width * scale, height * scale);
        shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
        shared.userConfig.resolutionMultiplier = scale;
        shared.userConfig.idleWorkActive = false;
        WorkloadPass::Setup passSetup{device.get(), &queue, &shared, worker.get(), nullptr};
        passSetup.library = library.get();
        pass = std::make_unique<WorkloadPass>(passSetup);
        buildWorkload();
        emptyTarget =
            std::make_unique<RenderTarget>(0, RenderTargetKind::Color, quarn::RenderMultisampling{}, false);
        emptyTarget->resize(worker.get(), width * scale, height * scale);
        ready = !emptyTarget->isEmpty();
    }
    // The pass was given pointers to shared and queue, so it goes first. The render targets follow
    // while the worker and device, owned by the base class, still exist.
    ~Device() {
        pass.reset();
        shared.renderTargetManager.destroyAll();
        emptyTarget.reset();
    }

    // Mostly small fills spread over the three images, and one clear of each whole image.
    void buildWorkload() {
        workload.begin(1);
        // Rectangles are in quarter pixels, so this 4 is the coordinate unit and not the
        // resolution scale.
        const FixedPointRect whole = {0, 0, width * 4, height * 4};
        for (uint32_t p = 0; p < pairCount; p++) {
            // The pairs get separate addresses: 0x100000, 0x140000 and 0x180000.
            workload.addFramebufferPair(0x100000 + p * 0x40000, 0, 2, width, 0);
            FramebufferPair& pair = workload.fbPairs[p];
            pair.addProjection(0, ProjectionKind::Rectangle);
            pair.projections[0].scissorRect = whole;
            pair.scissorRect = whole;
            pair.drawColorRect = whole;
            // The remainder goes to the first pairs: 500 calls over 3 pairs become 167, 167 and
            // 166.
            const uint32_t count = drawCalls / pairCount + (p < drawCalls % pairCount ? 1 : 0);
            for (uint32_t d = 0; d < count; d++) {
                DrawCall fill = makeDrawCall();
                // The modulus keeps a 16-pixel square inside the image: x is at most 303 pixels,
                // and 303 + 16 = 319. For d = 10, 370 % 304 = 66 pixels, stored as 264.
                const int32_t x = static_cast<int32_t>((d * 37) % (width - 16)) * 4;
                const int32_t y = static_cast<int32_t>((d * 23) % (height - 16)) * 4;
                fill.rect = d == 0 ? whole : FixedPointRect{x, y, x + 64, y + 64};
                fill.scissorRect = whole;
                fill.rectLeftOrigin = fill.rectRightOrigin = 2048;
                fill.scissorLeftOrigin = fill.scissorRightOrigin = 2048;
                fill.shaderDescription[3] = 0x300000;
                fill.fillColor = 0xF801F801u + d;
                fill.highlightColor = 0;
                pair.addDrawCall(fill);
            }
        }
        workload.viWidth = width;
        workload.viHeight = height;
    }
};

Device& device() {
    // Constructed on the first call and kept until exit, so repeated runs of either benchmark
    // share one device.
    static Device instance;
    return instance;
}

void BM_WorkloadDisplayFrame(benchmark::State& state) {
    Device& d = device();
    if (!d.ready) {
        state.SkipWithError("no lavapipe device");
        return;
    }
    for (auto _ : state) {
        d.pass->processWorkload(0, d.workload);
    }
}
BENCHMARK(BM_WorkloadDisplayFrame)->Unit(benchmark::kMicrosecond);

void BM_EmptyFullScreenPass(benchmark::State& state) {
    Device& d = device();
    if (!d.ready) {
        state.SkipWithError("no lavapipe device");
        return;
    }
    for (auto _ : state) {
        // Lives until the end of the iteration, so the work of its destructor is timed along with
        // the clear.
        RenderWorkerExecution execution(d.worker.get());
        d.emptyTarget->clearColor(d.worker.get());
    }
}
BENCHMARK(BM_EmptyFullScreenPass)->Unit(benchmark::kMicrosecond);

} // namespace
