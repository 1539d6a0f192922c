// Frame interpolation against outside references doing the same work.
//
// Display frame: interpolateWorldTransforms + interpolateViewProjections over 5,000 matched world
// matrices and 20 cameras (each blended at the frame's weight and the previous frame's weight from
// decompositions made when the game frame was paired, rebuilt, and the world matrices'
// inverse-transposes) against GLM doing the same slerp, component blends, recomposition and
// inverse-transpose from glm::decompose's parts. Goal: no slower. A second GLM run also decomposes
// both matrices every frame (what a blend without kept decompositions pays).
//
// Pairing: prepareInterpolation of a game frame of 10,000 draw calls in 20 camera groups (world
// matrices of the automatic group, one or four draws per matrix, two look-alike draws per key)
// against XXH3 over the bytes it hashes (the 28-byte key of every draw of both frames) plus one
// std::sort of those 20,000 keys. Goal: at most 4x.
#include "lumarc/interpolation/interpolated_draw_data.hpp"
#include "support/workload_builder.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <memory>
#include <random>
#include <vector>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

using namespace Lumarc;
using testing::DrawSpec;
using testing::makeGroup;
using testing::WorkloadBuilder;

constexpr uint32_t worldCount = 5000;
constexpr uint32_t cameraCount = 20;

// The k-th model or camera matrix of game frame `frame`: turning and moving a little each frame.
Matrix movingMatrix(uint32_t k, uint32_t frame, float scale) {
    const float angle = 0.01f * k + 0.05f * frame;
    Matrix m = multiply(rotationMatrixY(angle), rotationMatrixX(0.3f * angle));
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 3; column++) {
            m[row][column] *= scale;
        }
    }
    m[3][0] = static_cast<float>(k % 100) + 0.5f * frame;
    m[3][1] = static_cast<float>(k / 100);
    m[3][2] = -20.0f - 0.25f * frame;
    return m;
}

Matrix perspective() {
    Matrix p;
    std::memcpy(&p, glm::value_ptr(glm::perspectiveRH_NO(0.9f, 4.0f / 3.0f, 2.0f, 500.0f)), sizeof(p));
    return p;
}

// Three game frames in ring slots 0, 1, 2, each paired against the one before, so that every
// state of the last holds two decompositions.
struct PairedFrames {
    std::unique_ptr<Workload> workloads[4];
    WorkloadSlots slots{};
    FrameTransformSet sets[3];

    template <typename Fill>
    explicit PairedFrames(Fill fill) {
        for (uint32_t i = 0; i < 4; i++) {
            workloads[i] = std::make_unique<Workload>();
            slots[i] = workloads[i].get();
        }
        FrameTransformSet none;
        InterpolationFlags flags;
        for (uint32_t frame = 0; frame < 3; frame++) {
            WorkloadBuilder builder(*workloads[frame]);
            fill(builder, frame);
            sets[frame].build(slots, &frame, 1);
            sets[frame].prepareInterpolation(slots, frame == 0 ? none : sets[frame - 1], flags);
        }
    }
};

// 5,000 world matrices each in its own id group (paired by id, every component blended through
// decomposition) and 20 cameras of id groups.
void fillIdFrame(WorkloadBuilder& builder, uint32_t frame) {
    for (uint32_t k = 0; k < worldCount; k++) {
        builder.world(movingMatrix(k, frame, 1.5f), builder.group(makeGroup(k + 1, 1)));
    }
    builder.pair();
    for (uint32_t c = 0; c < cameraCount; c++) {
        const uint32_t group = builder.group(makeGroup(100000 + c, 1));
        builder.projection(ProjectionKind::Perspective,
                           builder.viewProj(movingMatrix(c * 37, frame, 1.0f), perspective(), group));
    }
}

void BM_InterpolateDisplayFrame(benchmark::State& state) {
    PairedFrames frames(fillIdFrame);
    DrawDataContext context;
    context.slots = &frames.slots;
    context.transformSet = &frames.sets[2];
    context.previousSet = &frames.sets[1];
    context.previousWeight = 0.25f;
    context.weight = 0.5f;
    for (auto _ : state) {
        interpolateWorldTransforms(context);
        interpolateViewProjections(context);
        benchmark::DoNotOptimize(frames.workloads[2]->drawData.invTWorldTransforms.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (worldCount + cameraCount));
}
BENCHMARK(BM_InterpolateDisplayFrame)->Unit(benchmark::kMicrosecond);

struct GlmParts {
    glm::vec3 scale, translation, skew;
    glm::quat rotation;
    glm::vec4 perspective;
};

glm::mat4 toGlm(const Matrix& m) {
    glm::mat4 g;
    std::memcpy(glm::value_ptr(g), &m, sizeof(m));
    return g;
}

GlmParts glmDecompose(const glm::mat4& m) {
    GlmParts parts;
    glm::decompose(m, parts.scale, parts.rotation, parts.translation, parts.skew, parts.perspective);
    return parts;
}

// The blend of two decompositions at t, recomposed (column-major: perspective, translation,
// rotation, shears, scale).
glm::mat4 glmBlend(const GlmParts& a, const GlmParts& b, float t) {
    const glm::quat rotation = glm::slerp(a.rotation, b.rotation, t);
    const glm::vec3 skew = glm::mix(a.skew, b.skew, t);
    const glm::vec4 perspective = glm::mix(a.perspective, b.perspective, t);
    glm::mat4 m(1.0f);
    m[0][3] = perspective.x;
    m[1][3] = perspective.y;
    m[2][3] = perspective.z;
    m[3][3] = perspective.w;
    m = glm::translate(m, glm::mix(a.translation, b.translation, t));
    m *= glm::mat4_cast(rotation);
    glm::mat4 shear(1.0f);
    shear[2][1] = skew.x;
    m *= shear;
    shear[2][1] = 0.0f;
    shear[2][0] = skew.y;
    m *= shear;
    shear[2][0] = 0.0f;
    shear[1][0] = skew.z;
    m *= shear;
    return glm::scale(m, glm::mix(a.scale, b.scale, t));
}

struct GlmFrame {
    std::vector<glm::mat4> previousWorlds, currentWorlds, previousViews, currentViews, projections;
    std::vector<GlmParts> previousParts, currentParts, previousViewParts, currentViewParts;
    std::vector<glm::mat4> interp, prev, invT, views, prevViews, viewProjs, prevViewProjs;

    GlmFrame() {
        for (uint32_t k = 0; k < worldCount; k++) {
            previousWorlds.push_back(toGlm(movingMatrix(k, 1, 1.5f)));
            currentWorlds.push_back(toGlm(movingMatrix(k, 2, 1.5f)));
            previousParts.push_back(glmDecompose(previousWorlds.back()));
            currentParts.push_back(glmDecompose(currentWorlds.back()));
        }
        for (uint32_t c = 0; c < cameraCount; c++) {
            previousViews.push_back(toGlm(movingMatrix(c * 37, 1, 1.0f)));
            currentViews.push_back(toGlm(movingMatrix(c * 37, 2, 1.0f)));
            previousViewParts.push_back(glmDecompose(previousViews.back()));
            currentViewParts.push_back(glmDecompose(currentViews.back()));
            projections.push_back(toGlm(perspective()));
        }
    }

    // Both weights' blends of every pair of matrices, from the kept decompositions or new ones.
    static void blendAll(const std::vector<glm::mat4>& previous, const std::vector<glm::mat4>& current,
                         const std::vector<GlmParts>& previousKept, const std::vector<GlmParts>& currentKept,
                         bool decomposeEveryFrame, std::vector<glm::mat4>& atWeight,
                         std::vector<glm::mat4>& atPreviousWeight) {
        atWeight.clear();
        atPreviousWeight.clear();
        for (size_t k = 0; k < previous.size(); k++) {
            const GlmParts a = decomposeEveryFrame ? glmDecompose(previous[k]) : previousKept[k];
            const GlmParts b = decomposeEveryFrame ? glmDecompose(current[k]) : currentKept[k];
            atWeight.push_back(glmBlend(a, b, 0.5f));
            atPreviousWeight.push_back(glmBlend(a, b, 0.25f));
        }
    }

    void blend(bool decomposeEveryFrame) {
        blendAll(previousWorlds, currentWorlds, previousParts, currentParts, decomposeEveryFrame, interp,
                 prev);
        invT.clear();
        for (const glm::mat4& world : interp) {
            invT.push_back(glm::transpose(glm::inverse(world)));
        }
        blendAll(previousViews, currentViews, previousViewParts, currentViewParts, decomposeEveryFrame, views,
                 prevViews);
        viewProjs.clear();
        prevViewProjs.clear();
        for (uint32_t c = 0; c < cameraCount; c++) {
            // Column-major products run right to left.
            viewProjs.push_back(projections[c] * views[c]);
            prevViewProjs.push_back(projections[c] * prevViews[c]);
        }
    }
};

void BM_GlmDisplayFrame(benchmark::State& state) {
    GlmFrame frame;
    const bool decompose = state.range(0) != 0;
    for (auto _ : state) {
        frame.blend(decompose);
        benchmark::DoNotOptimize(frame.invT.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (worldCount + cameraCount));
}
BENCHMARK(BM_GlmDisplayFrame)->ArgName("decompose")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr uint32_t drawsPerCamera = 500;

// 20 cameras of 500 draws over world matrices of the automatic group, `drawsPerWorld` consecutive
// draws of a camera on one matrix (a model drawn in several materials, each material its own
// key); every key is drawn twice per camera (two look-alike models).
void fillDrawFrame(WorkloadBuilder& builder, uint32_t frame, uint32_t drawsPerWorld) {
    const uint32_t worlds = cameraCount * drawsPerCamera / drawsPerWorld;
    for (uint32_t k = 0; k < worlds; k++) {
        builder.world(movingMatrix(k, frame, 1.0f), 0);
    }
    builder.pair();
    for (uint32_t c = 0; c < cameraCount; c++) {
        builder.projection(ProjectionKind::Perspective,
                           builder.viewProj(movingMatrix(c * 37, frame, 1.0f), perspective()));
        for (uint32_t d = 0; d < drawsPerCamera; d++) {
            const auto world = static_cast<uint16_t>(1 + (c * drawsPerCamera + d) / drawsPerWorld);
            const uint32_t material = d % drawsPerWorld;
            const uint32_t model = d / drawsPerWorld;
            builder.draw({.minWorld = world,
                          .maxWorld = world,
                          .combine = 0x1000 + (model / 2) * drawsPerWorld + material,
                          .triangles = 12});
        }
    }
}

// Argument: draws per world matrix.
void BM_PrepareInterpolation(benchmark::State& state) {
    const auto drawsPerWorld = static_cast<uint32_t>(state.range(0));
    PairedFrames frames(
        [&](WorkloadBuilder& builder, uint32_t frame) { fillDrawFrame(builder, frame, drawsPerWorld); });
    InterpolationFlags flags;
    const uint32_t slot = 2;
    for (auto _ : state) {
        frames.sets[2].build(frames.slots, &slot, 1);
        frames.sets[2].prepareInterpolation(frames.slots, frames.sets[1], flags);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * cameraCount * drawsPerCamera);
}
BENCHMARK(BM_PrepareInterpolation)->ArgName("drawsPerWorld")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_HashAndSortReference(benchmark::State& state) {
    std::mt19937 random(5);
    const uint32_t draws = 2 * cameraCount * drawsPerCamera;
    std::vector<uint8_t> bytes(28 * size_t{draws});
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    std::vector<uint64_t> keys(draws);
    for (auto _ : state) {
        for (uint32_t i = 0; i < draws; i++) {
            keys[i] = XXH3_64bits(bytes.data() + 28 * size_t{i}, 28);
        }
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * cameraCount * drawsPerCamera);
}
BENCHMARK(BM_HashAndSortReference)->Unit(benchmark::kMicrosecond);

} // namespace
