/*
 * Produces the tiles, look-at vectors and matrices for one displayed frame that lies between two
 * game frames. Each function walks the workloads of the context's transform set, takes the matches
 * stored in its per-slot states, and writes blended copies next to the game's data, which stays
 * untouched. A weight of 0 stands for the previous game frame and 1 for the current one; matrices
 * are also computed at previousWeight to give a second position for the same object. The transform
 * set must be prepared beforehand, as its states supply the partners and deltas.
 */
#include "lumarc/interpolation/interpolated_draw_data.hpp"

#include "workload_access.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {

namespace {

// Viewport origins of the extended commands: this value means none.
constexpr uint16_t noViewportOrigin = 2048;

// Matrices are applied to row vectors, view before projection, so the first column yields
// clip-space x. Scaling it squeezes the picture horizontally and leaves y, z and w alone.
void scaleFirstColumn(Matrix& matrix, float factor) {
    for (int row = 0; row < 4; row++) {
        matrix[row][0] *= factor;
    }
}

// 1 / aspectScale when the projection is widened for a wider output, else 1. Automatic mode widens
// a projection that is wider than tall, has no viewport origin and spans the pair's whole width.
float aspectFactor(const DrawDataContext& context, const Workload& workload, const FramebufferPair& pair,
                   const Projection& projection) {
    const uint32_t d = projection.transformIndex;
    const TransformGroup* group = viewProjGroup(workload, d);
    // A transform without a group is treated as automatic. Mode 2 widens unconditionally and any
    // other nonzero mode switches widening off. With an aspectScale of 4/3 the widened factor is
    // 0.75.
    const uint8_t mode = group != nullptr ? group->aspect : 0;
    if (mode == 2) {
        return 1.0f / context.aspectScale;
    }
    if (mode != 0) {
        return 1.0f;
    }
    const DrawData& data = workload.drawData;
    FixedPointRect rect = projection.scissorRect;
    if (projection.usesTransformedVertices()) {
        const RSPViewport* viewport = elementAt(data.rspViewports, d);
        // Each transform owns four clip ratios. If the viewport or the ratios are missing, the
        // covered area is unknown and the projection is left unwidened.
        if (viewport == nullptr || data.viewportClipRatios.size() < 4 * (size_t{d} + 1)) {
            return 1.0f;
        }
        const int16_t* clip = data.viewportClipRatios.data() + 4 * size_t{d};
        // Finds one clip edge and scales it by 4 to the fixed-point units of the scissor
        // rectangle. With translate 160 and scale 160, ratio 1 gives 0 and ratio -1 gives 320,
        // stored as 1280.
        const auto edge = [&](int axis, int16_t ratio) {
            return static_cast<int32_t>(
                std::lround((viewport->translate[axis] - ratio * viewport->scale[axis]) * 4.0f));
        };
        const int32_t xa = edge(0, clip[0]), ya = edge(1, clip[1]), xb = edge(0, clip[2]),
                      yb = edge(1, clip[3]);
        // The sign of a ratio or scale decides which edge is the smaller one, so the edges are
        // ordered before the intersection; otherwise a mirrored viewport would look empty.
        rect = rect.intersection({std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)});
    }
    const uint16_t* origin = elementAt(data.viewportOrigins, d);
    // The width must be strictly greater, so a square area is not widened. Covering the pair from
    // its left to its right edge keeps inset views, such as a small picture in a corner, at their
    // own proportions.
    const bool widened = !rect.isEmpty() && origin != nullptr && *origin == noViewportOrigin &&
                         rect.width(true, true) > rect.height(true, true) &&
                         rect.ulx <= pair.scissorRect.ulx && rect.lrx >= pair.scissorRect.lrx;
    return widened ? 1.0f / context.aspectScale : 1.0f;
}

} // namespace

void interpolateTiles(const DrawDataContext& context) {
    if (context.previousSet == nullptr) {
        return;
    }
    for (const uint32_t slot : context.transformSet->workloads()) {
        if (!context.blended(slot)) {
            continue;
        }
        DrawData& data = (*context.slots)[slot]->drawData;
        // Starting again from the game's tiles on each call lets the function run once per
        // displayed frame with different weights without the results adding up.
        data.interpRdpTiles.assign(data.rdpTiles.begin(), data.rdpTiles.end());
        const std::vector<TileScrollState>& scrolls = context.transformSet->states(slot).tileScroll;
        const size_t count = std::min(scrolls.size(), data.interpRdpTiles.size());
        for (size_t i = 0; i < count; i++) {
            const TileScrollState& scroll = scrolls[i];
            // A tile without a determined scroll keeps the game's coordinates.
            if (scroll.done == 0) {
                continue;
            }
            RDPTile& tile = data.interpRdpTiles[i];
            // All four edges are blended from their base, so the tile moves and resizes
            // consistently. With base 10, coordinate 14 and weight 0.25 the result is 4 * 0.25 +
            // 10 = 11.
            float* coordinates[4] = {&tile.uls, &tile.ult, &tile.lrs, &tile.lrt};
            for (int k = 0; k < 4; k++) {
                *coordinates[k] = (*coordinates[k] - scroll.base[k]) * context.weight + scroll.base[k];
            }
        }
    }
}

void interpolateLookAts(const DrawDataContext& context) {
    if (context.previousSet == nullptr) {
        return;
    }
    // The deltas lead up to the current vectors, so blending steps back from there by the
    // remaining share. With a component of 0.8, a delta of 0.4 and weight 0.25, it is 0.8 - 0.75 *
    // 0.4 = 0.5.
    const float back = 1.0f - context.weight;
    for (const uint32_t slot : context.transformSet->workloads()) {
        if (!context.blended(slot)) {
            continue;
        }
        DrawData& data = (*context.slots)[slot]->drawData;
        data.interpLookAts.assign(data.lookAts.begin(), data.lookAts.end());
        const std::vector<LookAtDelta>& deltas = context.transformSet->states(slot).lookAtDeltas;
        const size_t count = std::min(deltas.size(), data.interpLookAts.size());
        for (size_t i = 0; i < count; i++) {
            const LookAtDelta& delta = deltas[i];
            if (delta.done == 0) {
                continue;
            }
            RSPLookAt& lookAt = data.interpLookAts[i];
            const float dx[3] = {delta.x.x, delta.x.y, delta.x.z};
            const float dy[3] = {delta.y.x, delta.y.y, delta.y.z};
            for (int k = 0; k < 3; k++) {
                lookAt.x[k] -= back * dx[k];
                lookAt.y[k] -= back * dy[k];
            }
        }
    }
}

// Builds the world matrices at both weights, plus the inverse transpose of the one displayed. In a
// blended workload all three lists get one entry per world transform, so the game's transform
// indices stay valid for them.
void interpolateWorldTransforms(const DrawDataContext& context) {
    for (const uint32_t slot : context.transformSet->workloads()) {
        DrawData& data = (*context.slots)[slot]->drawData;
        data.prevWorldTransforms.clear();
        data.invTWorldTransforms.clear();
        data.interpWorldTransforms.clear();
        // Without blending, the interpolated and previous lists stay empty and only the inverse
        // transposes are made, from the game's own matrices.
        if (!context.blended(slot)) {
            for (const Matrix& world : data.worldTransforms) {
                data.invTWorldTransforms.push_back(inverseTranspose(world));
            }
            continue;
        }
        const WorkloadTransformStates& states = context.transformSet->states(slot);
        const DrawData& previous = (*context.slots)[states.previousWorkload]->drawData;
        for (size_t i = 0; i < data.worldTransforms.size(); i++) {
            const Matrix& current = data.worldTransforms[i];
            const TransformInterpolationState* state = elementAt(states.worldStates, i);
            const Matrix* partner = state != nullptr && state->matched != 0
                                        ? elementAt(previous.worldTransforms, state->previousIndex)
                                        : nullptr;
            // An unmatched transform has no start position. Using the current matrix for both
            // lists shows it in place and without motion, and keeps the lists aligned.
            if (partner == nullptr) {
                data.interpWorldTransforms.push_back(current);
                data.prevWorldTransforms.push_back(current);
            } else {
                data.interpWorldTransforms.push_back(
                    interpolateMatrix(*state, context.weight, *partner, current, true));
                data.prevWorldTransforms.push_back(
                    interpolateMatrix(*state, context.previousWeight, *partner, current, true));
            }
            // Taken from the matrix just appended, so it belongs to the blended orientation and
            // not to the game's.
            data.invTWorldTransforms.push_back(inverseTranspose(data.interpWorldTransforms.back()));
        }
    }
}

// Sets up the display matrices of each workload and then lets the camera groups overwrite the ones
// they cover.
void interpolateViewProjections(const DrawDataContext& context) {
    for (const uint32_t slot : context.transformSet->workloads()) {
        DrawData& data = (*context.slots)[slot]->drawData;
        // These copies also fix the list sizes that interpolateCameraGroup indexes into, and they
        // are the final values for any projection it skips or that belongs to no group.
        data.displayViewTransforms.assign(data.viewTransforms.begin(), data.viewTransforms.end());
        data.prevDisplayViewTransforms.assign(data.viewTransforms.begin(), data.viewTransforms.end());
        data.displayProjTransforms.assign(data.projTransforms.begin(), data.projTransforms.end());
        data.prevDisplayProjTransforms.assign(data.projTransforms.begin(), data.projTransforms.end());
        data.displayViewProjTransforms.assign(data.viewProjTransforms.begin(), data.viewProjTransforms.end());
        data.prevDisplayViewProjTransforms.assign(data.viewProjTransforms.begin(),
                                                  data.viewProjTransforms.end());
    }
    const std::vector<CameraGroup>& kind1 = context.transformSet->kind1Groups();
    for (size_t i = 0; i < kind1.size(); i++) {
        interpolateCameraGroup(context, kind1[i], i);
    }
    // Numbering restarts at 0 here. This cannot confuse the free camera, whose group number is
    // only compared for perspective projections.
    const std::vector<CameraGroup>& kind2 = context.transformSet->kind2Groups();
    for (size_t i = 0; i < kind2.size(); i++) {
        interpolateCameraGroup(context, kind2[i], i);
    }
}

// Each member is handled on its own, because members can lie in different workloads with different
// partners. groupIndex serves only to recognise the group that the free camera replaces.
void interpolateCameraGroup(const DrawDataContext& context, const CameraGroup& group, uint64_t groupIndex) {
    for (const ProjectionRef& ref : group) {
        Workload& workload = *(*context.slots)[ref.workload];
        DrawData& data = workload.drawData;
        const FramebufferPair& pair = workload.fbPairs[ref.pair];
        const Projection& projection = pair.projections[ref.projection];
        const uint32_t d = projection.transformIndex;
        if (projection.scissorRect.isNull() || d >= data.viewTransforms.size() ||
            d >= data.projTransforms.size() || d >= data.viewProjTransforms.size() ||
            d >= data.displayViewTransforms.size()) {
            continue;
        }
        const TransformInterpolationState* state = nullptr;
        const Matrix* previousView = nullptr;
        const Matrix* previousProjection = nullptr;
        // An enabled free camera turns off blending for every projection of its workload, since
        // the previous matrices belong to the game's camera and not to the free one.
        if (context.blended(ref.workload) && workload.freeCamera.enabled == 0) {
            const WorkloadTransformStates& states = context.transformSet->states(ref.workload);
            state = elementAt(states.viewStates, d);
            if (state != nullptr && state->matched != 0) {
                const DrawData& previous = (*context.slots)[states.previousWorkload]->drawData;
                previousView = elementAt(previous.viewTransforms, state->previousIndex);
                previousProjection = elementAt(previous.projTransforms, state->previousIndex);
            }
        }
        // View and projection are blended together or not at all, so one missing partner matrix
        // makes the projection count as unmatched.
        const bool matched = previousView != nullptr && previousProjection != nullptr;
        const float factor = aspectFactor(context, workload, pair, projection);

        Matrix view = data.viewTransforms[d];
        Matrix projectionMatrix = data.projTransforms[d];
        data.displayViewProjTransforms[d] = data.viewProjTransforms[d];
        if (workload.freeCamera.enabled != 0 && projection.kind == ProjectionKind::Perspective &&
            workload.freeCamera.group == groupIndex) {
            view = workload.freeCamera.view;
            projectionMatrix = workload.freeCamera.projection;
        }
        // Applied after the free camera has replaced the matrix, so that camera is widened like
        // the game's.
        scaleFirstColumn(projectionMatrix, factor);
        if (matched) {
            data.displayViewTransforms[d] =
                interpolateMatrix(*state, context.weight, *previousView, view, true);
            data.prevDisplayViewTransforms[d] =
                interpolateMatrix(*state, context.previousWeight, *previousView, view, true);
            // The projection follows the decisions made for the view: if neither translation nor
            // this kind of rotation is interpolated, the current projection is used at both
            // weights.
            if (state->interpolateTranslation != 0 || state->interpolateRotation == 1) {
                Matrix start = *previousProjection;
                // The start needs the same factor as the end, or the picture width would change
                // with the weight. With factor 0.75, weight 0.5 and first elements 1.0 and 1.2,
                // the blend is between 0.75 and 0.9, which gives 0.825.
                scaleFirstColumn(start, factor);
                data.displayProjTransforms[d] = lerpMatrix(start, projectionMatrix, context.weight);
                data.prevDisplayProjTransforms[d] =
                    lerpMatrix(start, projectionMatrix, context.previousWeight);
            } else {
                data.displayProjTransforms[d] = projectionMatrix;
                data.prevDisplayProjTransforms[d] = projectionMatrix;
            }
        } else {
            // Equal matrices at both weights mean that an unmatched camera shows no motion of its
            // own.
            data.displayViewTransforms[d] = view;
            data.prevDisplayViewTransforms[d] = view;
            data.displayProjTransforms[d] = projectionMatrix;
            data.prevDisplayProjTransforms[d] = projectionMatrix;
        }
        // The product is rebuilt from the final parts, also for unmatched cameras, because the
        // aspect factor or the free camera may have changed them since the game's combined matrix
        // was made.
        data.displayViewProjTransforms[d] =
            multiply(data.displayViewTransforms[d], data.displayProjTransforms[d]);
        data.prevDisplayViewProjTransforms[d] =
            multiply(data.prevDisplayViewTransforms[d], data.prevDisplayProjTransforms[d]);
    }
}

} // namespace Lumarc
