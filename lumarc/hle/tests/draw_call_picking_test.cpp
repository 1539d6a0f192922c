// Picking draw calls under a framebuffer point, the labels of the picking popup and the point under
// the mouse, on workloads built here call by call.
#include "lumarc/debugger_inspector.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Lumarc {
namespace {

// x and y are framebuffer pixels and z is the depth; addTriangles stores them as x, y, z and 1.
struct Corner {
    float x, y, z;
};
using Triangle = std::array<Corner, 3>;

// A workload the test adds projections and calls to, one pair each time it is asked for one.
class PickWorkload {
public:
    Workload workload;

    // The list and its count are raised together, since the other helpers find the current pair
    // through the count.
    void addPair() {
        workload.fbPairs.resize(workload.fbPairCount + 1);
        workload.fbPairCount++;
    }
    // Later calls go into the projection added last, so one must be added before any rectangle or
    // triangle.
    void addProjection(ProjectionKind kind) {
        if (workload.fbPairCount == 0) {
            addPair();
        }
        pair().addProjection(0, kind);
    }
    // A rectangle call over [left, right] x [top, bottom] in quarter pixels.
    void addRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        DrawCall call = makeDrawCall();
        call.rect = {left, top, right, bottom};
        addCall(call);
    }
    // A call of these triangles: transformed vertices through face indices for perspective and
    // orthographic projections, raw vertices otherwise.
    void addTriangles(const std::vector<Triangle>& triangles) {
        // The kind of the last projection picks the list the vertices go to, so both start
        // positions are taken before anything is appended. Positions hold four floats per vertex,
        // hence the division by 4.
        DrawData& data = workload.drawData;
        DrawCall call = makeDrawCall();
        call.triangleCount = static_cast<uint32_t>(triangles.size());
        const bool transformed = pair().projections[pair().projectionCount - 1].usesTransformedVertices();
        call.faceIndicesStart = static_cast<uint32_t>(data.faceIndices.size());
        call.rawTriangleStart = static_cast<uint32_t>(data.rectPositions.size() / 4);
        for (const Triangle& triangle : triangles) {
            for (const Corner& corner : triangle) {
                std::vector<float>& positions = transformed ? data.screenPositions : data.rectPositions;
                if (transformed) {
                    // Taken before the insertion below, size / 4 is the row this corner is about
                    // to get. Raw triangles need no index, as their vertices simply follow one
                    // another.
                    data.faceIndices.push_back(static_cast<uint32_t>(positions.size() / 4));
                }
                positions.insert(positions.end(), {corner.x, corner.y, corner.z, 1.0f});
            }
        }
        addCall(call);
    }
    // The reference points into the projection's list, so it holds only until the next call is
    // added.
    DrawCall& lastCall() {
        Projection& projection = pair().projections[pair().projectionCount - 1];
        return projection.drawCalls[projection.drawCallCount - 1];
    }

private:
    FramebufferPair& pair() { return workload.fbPairs[workload.fbPairCount - 1]; }
    // The workload's own count has to follow, because the depth of a rectangle is derived from it:
    // call 3 of 5 gets (5 - 3) / 5 = 0.4.
    void addCall(const DrawCall& call) {
        pair().addDrawCall(call);
        workload.drawCallCount++;
    }
};

// A triangle around (10, 10) at depth z.
Triangle around10(float z) {
    // The right angle is at the origin and the legs are 40 long. (10, 10) lies inside because 10 +
    // 10 < 40, and with equal corner depths the depth there is z itself.
    return {{{0.0f, 0.0f, z}, {40.0f, 0.0f, z}, {0.0f, 40.0f, z}}};
}

// Seeds the popup list with a marker, so that a pick which hits nothing can be told from one that
// replaced the list. The return value has to agree with that, and a popup that stayed closed is
// returned as an empty list.
std::vector<CallIndices> picked(PickWorkload& scene, float x, float y) {
    DebuggerInspector debugger;
    debugger.popupCalls = {{9, 9, 9}};
    const bool opened = debugger.pickDrawCalls(scene.workload, x, y);
    EXPECT_EQ(opened, !(debugger.popupCalls.size() == 1 && debugger.popupCalls[0] == CallIndices{9, 9, 9}))
        << "the popup opens exactly when the list was replaced";
    return opened ? debugger.popupCalls : std::vector<CallIndices>{};
}

TEST(DrawCallPicking, RectanglesAreHitOnTheirEdgesAndNeverWhenInverted) {
    struct Case {
        const char* what;
        FixedPointRect rect;
        float x, y;
        bool hit;
    };
    // The point 5.0 is 20 quarter pixels, and all four edges belong to the rectangle: 20 hits a
    // rectangle that begins or ends at 20, but not one that ends at 19. 5.1 gives 20.4, rounded to
    // 20. An inverted rectangle has no value between its edges.
    const Case cases[] = {
        {"inside", {0, 0, 40, 40}, 5.0f, 5.0f, true},
        {"on the top-left corner", {20, 20, 40, 40}, 5.0f, 5.0f, true},
        {"on the bottom-right corner", {0, 0, 20, 20}, 5.0f, 5.0f, true},
        {"a quarter pixel right of it", {0, 0, 19, 40}, 5.0f, 5.0f, false},
        {"rounded to the nearest quarter", {0, 0, 21, 21}, 5.1f, 5.1f, true},
        {"inverted across", {40, 0, 0, 40}, 5.0f, 5.0f, false},
        {"inverted down", {0, 40, 40, 0}, 5.0f, 5.0f, false},
        {"a point", {20, 20, 20, 20}, 5.0f, 5.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PickWorkload scene;
        scene.addProjection(ProjectionKind::Rectangle);
        scene.addRectangle(c.rect.ulx, c.rect.uly, c.rect.lrx, c.rect.lry);
        EXPECT_EQ(picked(scene, c.x, c.y).size(), c.hit ? 1u : 0u);
    }
}

// A point beyond the quarter pixels' range, or not a number, lies outside every rectangle: the mouse
// of no window (ImGui's -FLT_MAX) once picked the rectangle at the origin.
TEST(DrawCallPicking, PointsFarOutsideOrNotANumberHitNoRectangle) {
    // Neither infinity nor a NaN has an integer counterpart, so these values must be dealt with
    // before the conversion to quarter pixels.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [x, y] :
         {std::pair{-3.4e38f, -3.4e38f}, std::pair{nan, nan}, std::pair{-inf, 0.0f}, std::pair{0.0f, 6e8f}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        PickWorkload scene;
        scene.addProjection(ProjectionKind::Rectangle);
        // This rectangle contains the origin, so a point wrongly converted to 0 would be reported
        // as a hit. 6e8 pixels are 2.4e9 quarter pixels, just past the 32-bit range.
        scene.addRectangle(-40, -40, 40, 40);
        EXPECT_TRUE(picked(scene, x, y).empty());
    }
    PickWorkload wide;
    wide.addProjection(ProjectionKind::Rectangle);
    // The same saturation must not lose a hit: 3e9 becomes INT32_MAX and -3e9 becomes INT32_MIN,
    // and both still lie on the inclusive edges.
    wide.addRectangle(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    EXPECT_EQ(picked(wide, 3e9f, -3e9f).size(), 1u) << "saturated onto the widest rectangle's edge";
}

TEST(DrawCallPicking, TrianglesAreHitInsideWithADepthInZeroToOne) {
    struct Case {
        const char* what;
        ProjectionKind kind;
        Triangle triangle;
        bool hit;
    };
    // Depths 0 and 1 themselves count as hits. In the mixed case the point weighs the corners 0.5,
    // 0.25 and 0.25, so its depth is -0.5 + 0.5 + 0.5 = 0.5 although every corner is out of range.
    // The degenerate triangle runs through the point but has no area to interpolate over, and a
    // NaN corner leaves no depth that passes the range test.
    const Case cases[] = {
        {"perspective", ProjectionKind::Perspective, around10(0.5f), true},
        {"orthographic", ProjectionKind::Orthographic, around10(0.0f), true},
        {"raw RDP vertices", ProjectionKind::Triangle, around10(1.0f), true},
        {"the other winding",
         ProjectionKind::Perspective,
         {{{0, 0, 0.5f}, {0, 40, 0.5f}, {40, 0, 0.5f}}},
         true},
        {"behind the far plane", ProjectionKind::Perspective, around10(1.01f), false},
        {"in front of the near plane", ProjectionKind::Perspective, around10(-0.01f), false},
        {"depth in range at the point only",
         ProjectionKind::Perspective,
         {{{0, 0, -1.0f}, {40, 0, 2.0f}, {0, 40, 2.0f}}},
         true},
        {"degenerate (d = 0)",
         ProjectionKind::Perspective,
         {{{0, 0, 0.5f}, {20, 20, 0.5f}, {40, 40, 0.5f}}},
         false},
        {"a point outside",
         ProjectionKind::Perspective,
         {{{30, 30, 0.5f}, {40, 30, 0.5f}, {30, 40, 0.5f}}},
         false},
        {"not finite",
         ProjectionKind::Perspective,
         {{{0, 0, std::numeric_limits<float>::quiet_NaN()}, {40, 0, 0.5f}, {0, 40, 0.5f}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PickWorkload scene;
        scene.addProjection(c.kind);
        scene.addTriangles({c.triangle});
        EXPECT_EQ(picked(scene, 10.0f, 10.0f).size(), c.hit ? 1u : 0u);
    }
}

TEST(DrawCallPicking, HitsAreListedNearestFirstOnOneScaleAndEachCallOnce) {
    // Rectangles carry no depth, so they get one from their position among all calls of the
    // workload, counted across pairs. That puts them on the 0 to 1 scale of the triangles.
    PickWorkload scene;
    scene.addProjection(ProjectionKind::Rectangle);
    scene.addRectangle(0, 0, 400, 400); // call 0 of 5: depth 1
    scene.addProjection(ProjectionKind::Perspective);
    scene.addTriangles({around10(0.9f), around10(0.2f)}); // both triangles cover the point: 0.9
    scene.addTriangles({around10(0.3f)});
    scene.addPair();
    scene.addProjection(ProjectionKind::Rectangle);
    scene.addRectangle(0, 0, 100, 100);     // call 3 of 5: depth 0.4
    scene.addRectangle(200, 200, 400, 400); // misses
    // The entries are pair, projection and call, at depths 0.3, 0.4, 0.9 and 1. The call with two
    // covering triangles appears once.
    EXPECT_EQ(picked(scene, 10.0f, 10.0f),
              (std::vector<CallIndices>{{0, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
}

TEST(DrawCallPicking, ACallTakesTheDepthOfItsFirstCoveringTriangle) {
    PickWorkload scene;
    scene.addProjection(ProjectionKind::Perspective);
    scene.addTriangles({around10(0.5f)});
    // The first triangle misses the point and the third is nearer than the second. Taking the
    // nearest would give this call 0.1 and move it ahead of the call at 0.5.
    scene.addTriangles({{{{30, 30, 0.5f}, {40, 30, 0.5f}, {30, 40, 0.5f}}}, around10(0.6f), around10(0.1f)});
    EXPECT_EQ(picked(scene, 10.0f, 10.0f), (std::vector<CallIndices>{{0, 0, 0}, {0, 0, 1}}))
        << "the second call at 0.6, its first covering triangle";
}

TEST(DrawCallPicking, TrianglesReachingOutsideTheWorkloadsListsAreSkipped) {
    struct Case {
        const char* what;
        ProjectionKind kind;
        // A plain function pointer is enough, as the lambdas below capture nothing. It receives
        // the workload and the call just added, after valid lists were built.
        void (*spoil)(Workload&, DrawCall&);
        bool stillHit = false; // by the triangle that lies inside the lists
    };
    // The starts near 2^32 check that the sums don't wrap: 0xFFFFFFFE + 2 is 0 in 32 bits and
    // would look like an index inside the list. The last case keeps its one valid triangle, which
    // must still be hit before the walk runs out of indices.
    const Case cases[] = {
        {"face indices past the list", ProjectionKind::Perspective,
         [](Workload& w, DrawCall& call) {
             call.faceIndicesStart = static_cast<uint32_t>(w.drawData.faceIndices.size());
         }},
        {"face index start near 2^32", ProjectionKind::Perspective,
         [](Workload&, DrawCall& call) { call.faceIndicesStart = 0xFFFFFFFE; }},
        {"a vertex number past the positions", ProjectionKind::Orthographic,
         [](Workload& w, DrawCall& call) { w.drawData.faceIndices[call.faceIndicesStart + 1] = 1000; }},
        {"a vertex number near 2^32", ProjectionKind::Orthographic,
         [](Workload& w, DrawCall& call) { w.drawData.faceIndices[call.faceIndicesStart + 2] = 0xFFFFFFFF; }},
        {"raw vertices past the positions", ProjectionKind::Triangle,
         [](Workload& w, DrawCall& call) {
             // The list holds three vertices, so the start becomes 3 - 2 = 1 and the triangle
             // would need vertices 1, 2 and 3. Only the last one is outside.
             call.rawTriangleStart = static_cast<uint32_t>(w.drawData.rectPositions.size() / 4 - 2);
         }},
        {"raw start near 2^32", ProjectionKind::Triangle,
         [](Workload&, DrawCall& call) { call.rawTriangleStart = 0xFFFFFFFF; }},
        {"more triangles than the lists hold", ProjectionKind::Perspective,
         [](Workload&, DrawCall& call) { call.triangleCount = 1000; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PickWorkload scene;
        scene.addProjection(c.kind);
        scene.addTriangles({around10(0.5f)});
        c.spoil(scene.workload, scene.lastCall());
        EXPECT_EQ(picked(scene, 10.0f, 10.0f).size(), c.stillHit ? 1u : 0u);
    }
}

TEST(DrawCallPicking, AWorkloadWithoutACountOrWithShorterListsThanItsCountsStaysInside) {
    PickWorkload scene;
    scene.addProjection(ProjectionKind::Rectangle);
    scene.addRectangle(0, 0, 400, 400);
    scene.addRectangle(0, 0, 400, 400);
    // The count divides the rectangle depths. Infinite or NaN depths would leave the sort without
    // a valid order, while the expected result still has the later call in front.
    scene.workload.drawCallCount = 0; // the depths must still be ordered numbers
    EXPECT_EQ(picked(scene, 10.0f, 10.0f), (std::vector<CallIndices>{{0, 0, 1}, {0, 0, 0}}));

    Workload& workload = scene.workload;
    // The counts now promise more pairs, projections and calls than were added. The two real calls
    // must still be found and nothing beyond them read.
    workload.fbPairCount = 3;
    workload.fbPairs[0].projectionCount = 5;
    workload.fbPairs[0].projections[0].drawCallCount = 7;
    EXPECT_EQ(picked(scene, 10.0f, 10.0f).size(), 2u);
}

TEST(DrawCallPicking, LabelsNameThePairTheProjectionAndTheCall) {
    PickWorkload scene;
    for (ProjectionKind kind : {ProjectionKind::Perspective, ProjectionKind::Orthographic,
                                ProjectionKind::Rectangle, ProjectionKind::Triangle, ProjectionKind{9}}) {
        scene.addProjection(kind);
    }
    // The calls all land in the last projection, the one of kind 9, so that its call number 15
    // exists.
    for (int call = 0; call < 16; call++) {
        scene.addRectangle(0, 0, 4, 4);
    }
    const Workload& workload = scene.workload;
    EXPECT_EQ(framebufferPairLabel(0), "Framebuffers #0");
    EXPECT_EQ(framebufferPairLabel(4294967295u), "Framebuffers #4294967295");
    const char* expected[] = {"Perspective #0", "Orthographic #1", "Rectangle #2",
                              "Triangle #3",    "Unknown #4",      "Unknown #5"};
    // Index 5 lies past the five projections and gets the same "Unknown" as a kind without a name.
    for (uint32_t j = 0; j < 6; j++) {
        EXPECT_EQ(projectionLabel(workload, 0, j), expected[j]);
    }
    EXPECT_EQ(callLabel(workload, {0, 4, 15}), "Framebuffers #0 - Unknown #4 - Call #15");
    // Projection 1 has no calls at all, so a label needs no existing call.
    EXPECT_EQ(callLabel(workload, {0, 1, 2}), "Framebuffers #0 - Orthographic #1 - Call #2");
}

TEST(DrawCallPicking, CallsOfAShrunkWorkloadAreGone) {
    PickWorkload scene;
    scene.addProjection(ProjectionKind::Rectangle);
    scene.addRectangle(0, 0, 4, 4);
    scene.addRectangle(0, 0, 4, 4);
    scene.addPair();
    scene.addProjection(ProjectionKind::Rectangle);
    scene.addRectangle(0, 0, 4, 4);
    Workload& workload = scene.workload;
    EXPECT_TRUE(workloadHasCall(workload, {0, 0, 1}));
    EXPECT_TRUE(workloadHasCall(workload, {1, 0, 0}));
    EXPECT_FALSE(workloadHasCall(workload, {0, 1, 0}));
    // Only the counts shrink and the lists keep their entries, so the answer has to come from the
    // counts. With one call left, index 1 is gone and index 0 stays.
    workload.fbPairCount = 1;
    workload.fbPairs[0].projections[0].drawCallCount = 1;
    EXPECT_FALSE(workloadHasCall(workload, {1, 0, 0}));
    EXPECT_FALSE(workloadHasCall(workload, {0, 0, 1}));
    EXPECT_TRUE(workloadHasCall(workload, {0, 0, 0}));
}

TEST(DrawCallPicking, TheMouseMapsOntoTheDisplayedFramebuffer) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float mx, my;
        OutputViewport viewport;
        float aspect;
        uint32_t width, height;
        bool found;
        FramebufferPoint point;
    };
    // The viewport is x, y, width and height. The centre gives (960 - 240) / 1440 = 0.5 of 320,
    // which is 160. The aspect scales x about the middle: at the right edge with 0.5 it is 0.5 +
    // 0.5 x 0.5 = 0.75 of 320, so 240, while y keeps its 120. The right and bottom edges still
    // count as found.
    const Case cases[] = {
        {"the centre", 960, 540, {240, 0, 1440, 1080}, 1.0f, 320, 240, true, {160, 120}},
        {"the top-left corner", 240, 0, {240, 0, 1440, 1080}, 1.0f, 320, 240, true, {0, 0}},
        {"the bottom-right corner", 1680, 1080, {240, 0, 1440, 1080}, 1.0f, 320, 240, true, {320, 240}},
        {"a wider scale", 1680, 540, {240, 0, 1440, 1080}, 0.5f, 320, 240, true, {240, 120}},
        {"no viewport width", 10, 10, {0, 0, 0, 1080}, 1.0f, 320, 240, false, {}},
        {"no viewport height", 10, 10, {0, 0, 1440, 0}, 1.0f, 320, 240, false, {}},
        {"no framebuffer width", 10, 10, {0, 0, 1440, 1080}, 1.0f, 0, 240, false, {}},
        {"no framebuffer height", 10, 10, {0, 0, 1440, 1080}, 1.0f, 320, 0, false, {}},
        {"an infinite scale", 10, 10, {0, 0, 1440, 1080}, inf, 320, 240, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker outside the framebuffer: when no point is found, the output must be left as it
        // was.
        FramebufferPoint point{-1.0f, -1.0f};
        EXPECT_EQ(framebufferPointUnderMouse(c.mx, c.my, c.viewport, c.aspect, c.width, c.height, point),
                  c.found);
        if (c.found) {
            EXPECT_FLOAT_EQ(point.x, c.point.x);
            EXPECT_FLOAT_EQ(point.y, c.point.y);
        } else {
            EXPECT_EQ(point.x, -1.0f);
        }
    }
}

} // namespace
} // namespace Lumarc
