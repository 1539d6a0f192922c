/*
 * Backs an interactive view of a recorded workload: it moves a free camera, labels pairs,
 * projections and calls, and finds the draw calls under a point. A mouse position is first turned
 * into framebuffer coordinates, which picking then tests against each call's rectangle or
 * triangles to fill the popup list, nearest first. Indices may name things the workload does not
 * hold, so lookups are bounded by both the recorded counts and the list sizes. Results that are
 * not finite are refused or replaced, so that they do not stay in the camera.
 */
#include "lumarc/debugger_inspector.hpp"

#include "lumarc/matrix_decomposition.hpp"

#include <algorithm>
#include <cmath>

namespace Lumarc {
namespace {

// The value, or the fallback when the value is not finite (a projection whose quotient divides by
// zero would otherwise carry NaN into every later frame).
float finiteOr(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

const Projection* findProjection(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    // Both limits matter: entries past the count are treated as absent even if the vector still
    // holds them, and a count larger than the vector cannot lead outside it.
    if (pairIndex >= std::min<size_t>(workload.fbPairCount, workload.fbPairs.size())) {
        return nullptr;
    }
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    if (projectionIndex >= std::min<size_t>(pair.projectionCount, pair.projections.size())) {
        return nullptr;
    }
    return &pair.projections[projectionIndex];
}

struct PickHit {
    CallIndices call;
    float depth;
};

struct Vertex3 {
    float x, y, z;
};

// The three corners of triangle `triangle` of a call, or false when its face indices or vertices
// lie outside the workload's lists.
bool triangleCorners(const DrawData& data, const Projection& projection, const DrawCall& call,
                     uint32_t triangle, Vertex3 (&corners)[3]) {
    const bool transformed = projection.usesTransformedVertices();
    const std::vector<float>& positions = transformed ? data.screenPositions : data.rectPositions;
    // Computed in 64 bits so that a large start or triangle number cannot wrap round and pass the
    // bounds checks below. Transformed calls go through the face indices; the others use
    // consecutive vertices, so a start of 6 and triangle 2 give vertices 12, 13 and 14.
    const uint64_t first =
        uint64_t{transformed ? call.faceIndicesStart : call.rawTriangleStart} + 3 * uint64_t{triangle};
    if (transformed && first + 3 > data.faceIndices.size()) {
        return false;
    }
    for (uint32_t corner = 0; corner < 3; corner++) {
        const uint64_t vertex = transformed ? data.faceIndices[first + corner] : first + corner;
        // Positions take four floats each, of which only the first three are read. Vertex 2 uses
        // elements 8 to 10, so the list must hold at least 11.
        if (4 * vertex + 3 > positions.size()) {
            return false;
        }
        const float* position = positions.data() + 4 * vertex;
        corners[corner] = {position[0], position[1], position[2]};
    }
    return true;
}

// The depth at (x, y) of the first of the call's triangles that covers it with a depth in 0..1.
bool triangleDepthAt(const DrawData& data, const Projection& projection, const DrawCall& call, float x,
                     float y, float& depth) {
    for (uint32_t triangle = 0; triangle < call.triangleCount; triangle++) {
        Vertex3 v[3];
        if (!triangleCorners(data, projection, call, triangle, v)) {
            continue;
        }
        const Vertex3& a = v[0];
        const Vertex3& b = v[1];
        const Vertex3& c = v[2];
        // Here d is twice the signed area, and s and t are the weights of b and c. Dividing by d
        // cancels its sign, so both windings are hit. With a = (0, 0), b = (4, 0), c = (0, 4) and
        // the point (1, 2), d is 16, s is 0.25 and t is 0.5.
        const float d = (c.x - b.x) * a.y - c.x * b.y + (b.y - c.y) * a.x + b.x * c.y;
        const float s = (c.x * a.y - c.y * a.x + (c.y - a.y) * x + (a.x - c.x) * y) / d;
        const float t = (b.y * a.x - b.x * a.y + (a.y - b.y) * x + (b.x - a.x) * y) / d;
        // A degenerate triangle (d = 0) gives weights that are infinite or NaN and fails here.
        if (!(s >= 0.0f && t >= 0.0f && s + t <= 1.0f)) {
            continue;
        }
        const float u = a.z + (b.z - a.z) * s + (c.z - a.z) * t;
        // A covering triangle whose depth is out of range or NaN does not end the search; a later
        // triangle of the same call may still count.
        if (u >= 0.0f && u <= 1.0f) {
            depth = u;
            return true;
        }
    }
    return false;
}

} // namespace

void dragDebugCamera(DebugCamera& camera, CameraDrag drag, int32_t deltaX, int32_t deltaY,
                     int32_t displayWidth, int32_t displayHeight) {
    if (displayWidth == 0 || displayHeight == 0) {
        return;
    }
    // Dragging across the whole display moves the camera a fifth of its depth range: with planes
    // at 1 and 1001 that is 200 units, and half the width gives 100.
    const float speed = (camera.farPlane - camera.nearPlane) / 5.0f;
    const float dx = static_cast<float>(deltaX) / static_cast<float>(displayWidth);
    const float dy = static_cast<float>(deltaY) / static_cast<float>(displayHeight);
    Matrix view;
    Matrix inverseView;
    if (drag == CameraDrag::Turn) {
        const Matrix3 rotation = matrix3x3(camera.inverseView);
        Matrix embedded = Matrix::identity();
        for (int row = 0; row < 3; row++) {
            std::copy_n(rotation.m[row], 3, embedded[row]);
        }
        // The two rotations stand on opposite sides of the current one, so one turns about the
        // camera's own axis and the other about the world's.
        const Matrix turned =
            multiply(multiply(rotationMatrixX(5.0f * dy), embedded), rotationMatrixY(5.0f * dx));
        // Starting from the old inverse view and replacing only its upper 3x3 part keeps the
        // camera's position, so it turns on the spot.
        inverseView = camera.inverseView;
        for (int row = 0; row < 3; row++) {
            std::copy_n(turned[row], 3, inverseView[row]);
        }
        view = inverse(inverseView);
    } else {
        const Float4 step = drag == CameraDrag::Dolly ? Float4{0.0f, 0.0f, speed * (dx + dy), 0.0f}
                                                      : Float4{speed * dx, -speed * dy, 0.0f, 0.0f};
        // A move edits the view and derives the inverse from it, the reverse of a turn.
        // Multiplying the step in after the view makes it follow the camera's axes whichever way
        // the camera faces.
        view = multiply(camera.view, translationMatrix(step));
        inverseView = inverse(view);
    }
    // The two matrices are replaced together or not at all, so a drag that yields an infinite or
    // NaN element leaves the camera as it was.
    if (isFiniteMatrix(view) && isFiniteMatrix(inverseView)) {
        camera.view = view;
        camera.inverseView = inverseView;
    }
}

HighlightColors::Color transformGroupColor(uint32_t groupId, uint32_t matrixIndex) {
    constexpr uint32_t no_group = 0xFFFFFFFF;
    if (groupId == 0) {
        return HighlightColors::neutral;
    }
    // Seeding by group id gives all matrices of a group the same colour, while ungrouped matrices
    // are told apart by their index.
    uint32_t seed = groupId == no_group ? matrixIndex : groupId;
    const float r1 = nextRandom(seed);
    const float r2 = nextRandom(seed);
    HighlightColors::Color color =
        groupId == no_group ? HighlightColors::ungroupedBase : HighlightColors::groupBase;
    if (groupId == no_group) {
        color.y += 0.25f * r2;
        color.z += 0.75f * r1;
    } else {
        color.x += 0.75f * r2;
        color.y += 0.25f * r1;
    }
    return color;
}

std::string framebufferPairLabel(uint32_t pairIndex) {
    return "Framebuffers #" + std::to_string(pairIndex);
}

const char* projectionKindName(ProjectionKind kind) {
    switch (kind) {
    case ProjectionKind::Perspective:
        return "Perspective";
    case ProjectionKind::Orthographic:
        return "Orthographic";
    case ProjectionKind::Rectangle:
        return "Rectangle";
    case ProjectionKind::Triangle:
        return "Triangle";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return "Unknown";
}

std::string projectionLabel(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    const Projection* projection = findProjection(workload, pairIndex, projectionIndex);
    return std::string(projection != nullptr ? projectionKindName(projection->kind) : "Unknown") + " #" +
           std::to_string(projectionIndex);
}

std::string callLabel(const Workload& workload, const CallIndices& call) {
    return framebufferPairLabel(call.pairIndex) + " - " +
           projectionLabel(workload, call.pairIndex, call.projectionIndex) + " - Call #" +
           std::to_string(call.callIndex);
}

bool workloadHasCall(const Workload& workload, const CallIndices& call) {
    const Projection* projection = findProjection(workload, call.pairIndex, call.projectionIndex);
    return projection != nullptr &&
           call.callIndex < std::min<size_t>(projection->drawCallCount, projection->drawCalls.size());
}

bool framebufferPointUnderMouse(float mouseX, float mouseY, const OutputViewport& viewport, float aspectRatio,
                                uint32_t framebufferWidth, uint32_t framebufferHeight,
                                FramebufferPoint& point) {
    // Written as a negated test so that a NaN viewport size is refused as well as zero or negative
    // ones.
    if (!(viewport.width > 0.0f && viewport.height > 0.0f) || framebufferWidth == 0 ||
        framebufferHeight == 0) {
        return false;
    }
    const float halfWidth = viewport.width / 2.0f;
    const float halfHeight = viewport.height / 2.0f;
    // The offset from the viewport's centre runs from -1 to 1 across it, then is stretched by the
    // aspect ratio. For a viewport 640 wide at 0, a mouse at 480 gives 0.5; with a ratio of 1.5
    // that becomes 0.75, which is 280 in a framebuffer 320 wide. Nothing is clamped, so the point
    // may lie outside the framebuffer.
    const float nx = (mouseX - (viewport.x + halfWidth)) / halfWidth * aspectRatio;
    const float ny = (mouseY - (viewport.y + halfHeight)) / halfHeight;
    const float w = static_cast<float>(framebufferWidth);
    const float h = static_cast<float>(framebufferHeight);
    const FramebufferPoint result{nx * w / 2.0f + w / 2.0f, ny * h / 2.0f + h / 2.0f};
    if (!std::isfinite(result.x) || !std::isfinite(result.y)) {
        return false;
    }
    point = result;
    return true;
}

void DebuggerInspector::setCameraFromProjection(const Workload& workload, uint32_t pairIndex,
                                                uint32_t projectionIndex) {
    const Projection* projection = findProjection(workload, pairIndex, projectionIndex);
    const DrawData& data = workload.drawData;
    if (projection == nullptr || projection->transformIndex >= data.viewTransforms.size() ||
        projection->transformIndex >= data.projTransforms.size()) {
        return;
    }
    camera.enabled = 1;
    camera.group = 0;
    camera.view = data.viewTransforms[projection->transformIndex];
    const Matrix inverseView = inverse(camera.view);
    if (isFiniteMatrix(inverseView)) {
        camera.inverseView = inverseView;
    }
    const Matrix& m = data.projTransforms[projection->transformIndex];
    camera.projection = m;
    // The planes are the view distances at which clip z equals -w and +w. With m[2][2] = -2,
    // m[2][3] = -1, m[3][2] = -3 and m[3][3] = 0, near is -3 / -3 = 1 and far is -3 / -1 = 3. The
    // fallback must be applied before std::max, which would return a NaN first argument unchanged.
    camera.nearPlane = std::max(finiteOr((m[3][2] + m[3][3]) / (m[2][2] + m[2][3]), 1.0f), 0.00001f);
    camera.farPlane = std::max(finiteOr((m[3][2] - m[3][3]) / (m[2][2] - m[2][3]), 1000.0f), 0.0001f);
    // A perspective matrix with m[2][3] = -1 and m[1][1] = 1 gives 2 * atan(1), a right angle. An
    // orthographic one has m[2][3] = 0, so the angle comes out as 0 and is raised to 0.01.
    camera.fieldOfView = std::max(finiteOr(2.0f * std::atan(-m[2][3] / m[1][1]), 0.75f), 0.01f);
}

bool DebuggerInspector::pickDrawCalls(const Workload& workload, float x, float y) {
    // In quarter pixels, saturated: a point far outside (or not a number) lies beyond every rectangle.
    const auto quarters = [](float value) {
        const double scaled = std::round(4.0 * static_cast<double>(value));
        return std::isnan(scaled) ? INT32_MIN : saturatedTrunc(scaled);
    };
    const int32_t qx = quarters(x);
    const int32_t qy = quarters(y);
    const auto total = static_cast<float>(std::max<uint32_t>(workload.drawCallCount, 1));
    std::vector<PickHit> hits;
    uint32_t counter = 0;
    for (uint32_t p = 0; p < std::min<size_t>(workload.fbPairCount, workload.fbPairs.size()); p++) {
        const FramebufferPair& pair = workload.fbPairs[p];
        for (uint32_t j = 0; j < std::min<size_t>(pair.projectionCount, pair.projections.size()); j++) {
            const Projection& projection = pair.projections[j];
            for (uint32_t c = 0; c < std::min<size_t>(projection.drawCallCount, projection.drawCalls.size());
                 c++) {
                const DrawCall& call = projection.drawCalls[c];
                float depth = 0.0f;
                bool hit;
                if (projection.kind == ProjectionKind::Rectangle) {
                    hit = call.rect.containsPoint(qx, qy);
                    // Rectangles are ranked by draw order instead of a real depth: of four calls
                    // the first gets 1.0 and the last 0.25, so later rectangles sort in front of
                    // earlier ones.
                    depth = 1.0f - static_cast<float>(counter) / total;
                } else {
                    hit = triangleDepthAt(workload.drawData, projection, call, x, y, depth);
                }
                if (hit) {
                    hits.push_back({{p, j, c}, depth});
                }
                // Counts missed calls too, so the rank above reflects a call's place in the whole
                // workload.
                counter++;
            }
        }
    }
    // A miss returns before the popup list is cleared, so the previous picks remain.
    if (hits.empty()) {
        return false;
    }
    // Stable, so calls of equal depth stay in draw order. The comparison needs depths that are not
    // NaN, which the range check on triangles and the divisor of at least 1 for rectangles ensure.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const PickHit& a, const PickHit& b) { return a.depth < b.depth; });
    popupCalls.clear();
    for (const PickHit& hit : hits) {
        if (std::find(popupCalls.begin(), popupCalls.end(), hit.call) == popupCalls.end()) {
            popupCalls.push_back(hit.call);
        }
    }
    return true;
}

} // namespace Lumarc
