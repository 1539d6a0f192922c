// The debug camera's copies of a projection and its drags, with Eigen's inverses as the reference.
#include "lumarc/debugger_inspector.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Lumarc {
namespace {

// Copies by row and column index, so the result doesn't depend on how either library stores its
// elements. The row-vector layout is kept, with translations in row 3, which is why expected
// products are written view * step and not step * view.
Eigen::Matrix4f toEigen(const Matrix& m) {
    Eigen::Matrix4f result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            result(row, column) = m[row][column];
        }
    }
    return result;
}

// The tolerance is absolute, so callers pick it by the size of the elements. The row and column in
// the message name the element that differs.
void expectNear(const Matrix& actual, const Eigen::Matrix4f& expected, float tolerance) {
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            EXPECT_NEAR(actual[row][column], expected(row, column), tolerance) << row << "," << column;
        }
    }
}

// The console's perspective for row vectors (w' = -z).
Matrix perspective(float fovy, float nearPlane, float farPlane) {
    Matrix m = Matrix::zero();
    const float cot = 1.0f / std::tan(fovy / 2.0f);
    m[0][0] = cot / (4.0f / 3.0f);
    m[1][1] = cot;
    // Depth over w runs from -1 at the near plane to 1 at the far plane. Near 1 and far 1000 give
    // m[2][2] = -1.002 and m[3][2] = -2.002, so z = -1 yields 1.002 - 2.002 = -1 with w = 1.
    m[2][2] = (nearPlane + farPlane) / (nearPlane - farPlane);
    m[2][3] = -1.0f;
    m[3][2] = 2.0f * nearPlane * farPlane / (nearPlane - farPlane);
    return m;
}

// A view that turns about two axes and moves the world.
Matrix someView(float yaw, float pitch, float x, float y, float z) {
    // A pure rotation, so the view stays invertible whatever the translation; the tests that
    // compare against its inverse rely on that.
    Eigen::Matrix3f turn = (Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) *
                            Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitX()))
                               .toRotationMatrix();
    Matrix view = Matrix::identity();
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 3; column++) {
            view[row][column] = turn(row, column);
        }
    }
    view[3][0] = x;
    view[3][1] = y;
    view[3][2] = z;
    return view;
}

// A workload of one pair whose single projection uses view-projection `transform` (index 1; 0 is
// the frame's default identity).
Workload workloadWith(const Matrix& view, const Matrix& projection) {
    Workload workload;
    workload.drawData.viewTransforms.push_back(view);
    workload.drawData.projTransforms.push_back(projection);
    workload.fbPairs.resize(1);
    workload.fbPairCount = 1;
    // One index names both matrices, so the view and projection lists must grow together; the size
    // is read after the push to get the new entry.
    workload.fbPairs[0].addProjection(static_cast<uint32_t>(workload.drawData.viewTransforms.size() - 1),
                                      ProjectionKind::Perspective);
    return workload;
}

// The camera defaults checked here carry weight in later tests: planes 1 and 1000 and field of
// view 0.75 are also the fallbacks for unusable projections, and the expected drag distances are
// worked out from those planes.
TEST(DebugCamera, AFreshRecordSelectsNothingAndLooksThroughTheIdentity) {
    const DebuggerInspector debugger;
    EXPECT_EQ(debugger.selectedLoadIndex, -1);
    EXPECT_EQ(debugger.selectedTileIndex, -1);
    EXPECT_EQ(debugger.view.viewFramebuffer, -1);
    EXPECT_EQ(debugger.view.viewDrawCall, -1);
    EXPECT_EQ(debugger.view.interpolationWeight, 1.0f);
    EXPECT_FALSE(debugger.camera.enabled);
    EXPECT_EQ(debugger.camera.view, Matrix::identity());
    EXPECT_EQ(debugger.camera.inverseView, Matrix::identity()) << "the identity view's inverse";
    EXPECT_EQ(debugger.camera.nearPlane, 1.0f);
    EXPECT_EQ(debugger.camera.farPlane, 1000.0f);
    EXPECT_EQ(debugger.camera.fieldOfView, 0.75f);
}

TEST(DebugCamera, APerspectiveProjectionGivesItsPlanesAndFieldOfView) {
    struct Case {
        float fovy, nearPlane, farPlane;
    };
    for (const Case& c : {Case{0.75f, 1.0f, 1000.0f}, Case{1.2f, 10.0f, 12800.0f}, Case{0.3f, 0.5f, 64.0f},
                          Case{2.5f, 100.0f, 6000.0f}}) {
        SCOPED_TRACE(testing::Message() << c.fovy << " " << c.nearPlane << " " << c.farPlane);
        const Matrix view = someView(0.4f, -0.2f, 10.0f, -300.0f, 55.5f);
        const Workload workload = workloadWith(view, perspective(c.fovy, c.nearPlane, c.farPlane));
        DebuggerInspector debugger;
        // Starts away from the expected 0, so the check below proves that the call writes the
        // group.
        debugger.camera.group = 7;
        debugger.setCameraFromProjection(workload, 0, 0);
        EXPECT_TRUE(debugger.camera.enabled);
        EXPECT_EQ(debugger.camera.group, 0u);
        EXPECT_EQ(debugger.camera.view, view);
        expectNear(debugger.camera.inverseView, toEigen(view).inverse(), 1e-3f);
        EXPECT_NEAR(debugger.camera.nearPlane, c.nearPlane, c.nearPlane * 1e-3f);
        // The tolerance is relative, 12.8 for a far plane of 12800. There m[2][2] is about
        // -1.0016, and far depends on its small distance from -1, so float rounding is magnified
        // on the way back.
        EXPECT_NEAR(debugger.camera.farPlane, c.farPlane, c.farPlane * 1e-3f);
        EXPECT_NEAR(debugger.camera.fieldOfView, c.fovy, 1e-4f);
    }
}

// Each of the three values is judged on its own. In the infinite case both planes fall back to
// their defaults while the field of view is finite but too small, so it lands on its floor of
// 0.01.
TEST(DebugCamera, QuotientsThatAreNotFiniteGiveTheDefaultsAndSmallOnesTheFloors) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Matrix projection;
        float nearPlane, farPlane, fieldOfView;
    };
    Matrix tiny = perspective(0.75f, 1.0f, 1000.0f);
    tiny[3][2] = 1e-12f; // near and far both tiny
    // m[1][1] still holds the cotangent for 0.75, yet 0.01 is expected: the field of view has to
    // be taken relative to m[2][3], not from m[1][1] alone.
    tiny[2][3] = -1e-12f;
    Matrix infinite = Matrix::identity();
    infinite[3][2] = inf;
    const Case cases[] = {
        {"all zero: 0 / 0", Matrix::zero(), 1.0f, 1000.0f, 0.75f},
        {"an infinite element", infinite, 1.0f, 1000.0f, 0.01f},
        {"planes near zero", tiny, 0.00001f, 0.0001f, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebuggerInspector debugger;
        debugger.setCameraFromProjection(workloadWith(Matrix::identity(), c.projection), 0, 0);
        EXPECT_EQ(debugger.camera.nearPlane, c.nearPlane);
        EXPECT_EQ(debugger.camera.farPlane, c.farPlane);
        EXPECT_FLOAT_EQ(debugger.camera.fieldOfView, c.fieldOfView);
    }
}

// A zero view has no inverse. The view is copied all the same, and inverseView keeps its earlier
// value, here the identity of a fresh camera, so the two need not match afterwards.
TEST(DebugCamera, ASingularViewKeepsTheLastInverseAndIndicesOutsideChangeNothing) {
    DebuggerInspector debugger;
    debugger.setCameraFromProjection(workloadWith(Matrix::zero(), perspective(0.75f, 1.0f, 1000.0f)), 0, 0);
    EXPECT_EQ(debugger.camera.view, Matrix::zero());
    EXPECT_EQ(debugger.camera.inverseView, Matrix::identity());

    DebuggerInspector untouched;
    const Workload workload = workloadWith(someView(1.0f, 0.0f, 1.0f, 2.0f, 3.0f), Matrix::zero());
    // The workload has one pair with one projection, so index 1 is just past the end, first for
    // the pair and then for the projection. The camera must stay disabled, not merely keep its
    // view.
    untouched.setCameraFromProjection(workload, 1, 0);
    untouched.setCameraFromProjection(workload, 0, 1);
    EXPECT_FALSE(untouched.camera.enabled);
    EXPECT_EQ(untouched.camera.view, Matrix::identity());
}

TEST(DebugCamera, DragsAcrossTheDisplayMoveByAFifthOfTheDepthRangeAndTurnByFiveRadians) {
    const int32_t width = 1600, height = 900;
    struct Case {
        const char* what;
        CameraDrag drag;
        int32_t dx, dy;
        // With row vectors, a step multiplied on the right acts after the view, so pans and
        // dollies move along the camera's own axes, not the world's.
        Eigen::Matrix4f step; // what the view is multiplied by (turns: what the inverse's 3x3 is turned by)
    };
    const auto translation = [](float x, float y, float z) {
        Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
        t(3, 0) = x;
        t(3, 1) = y;
        t(3, 2) = z;
        return t;
    };
    const auto yaw = [](float angle) {
        Eigen::Matrix4f r = Eigen::Matrix4f::Identity();
        r.block<3, 3>(0, 0) = Eigen::AngleAxisf(angle, Eigen::Vector3f::UnitY()).toRotationMatrix();
        return r;
    };
    // The default planes span 999, and a fifth of that is 199.8. Panning down is negative because
    // display y grows downwards while view y grows upwards. The dolly adds both directions: half
    // the width plus half the height make one whole drag.
    const Case cases[] = {
        {"pan right", CameraDrag::Pan, width, 0, translation(199.8f, 0.0f, 0.0f)},
        {"pan down", CameraDrag::Pan, 0, height, translation(0.0f, -199.8f, 0.0f)},
        {"dolly", CameraDrag::Dolly, width / 2, height / 2, translation(0.0f, 0.0f, 199.8f)},
        {"turn", CameraDrag::Turn, width, 0, yaw(5.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugCamera camera;
        camera.view = someView(0.3f, 0.1f, 5.0f, 6.0f, -7.0f);
        // The two matrices must agree before the drag, because the expected results are derived
        // from the view alone.
        camera.inverseView = inverse(camera.view);
        const Eigen::Matrix4f view = toEigen(camera.view);
        dragDebugCamera(camera, c.drag, c.dx, c.dy, width, height);
        if (c.drag == CameraDrag::Turn) {
            Eigen::Matrix4f turned = view.inverse();
            // Only the 3x3 part of the inverse is replaced. Its row 3, the camera's position in
            // the world, stays, so the camera turns on the spot instead of circling the origin;
            // the expected view is then the inverse of this matrix.
            turned.block<3, 3>(0, 0) = (turned.block<4, 4>(0, 0) * c.step).block<3, 3>(0, 0);
            expectNear(camera.inverseView, turned, 1e-4f);
            expectNear(camera.view, turned.inverse(), 1e-4f);
        } else {
            expectNear(camera.view, view * c.step, 1e-3f);
            expectNear(camera.inverseView, (view * c.step).inverse(), 1e-4f);
        }
    }
}

TEST(DebugCamera, AZeroDisplayOrASingularResultMovesNothing) {
    DebugCamera camera;
    camera.view = someView(0.3f, 0.1f, 5.0f, 6.0f, -7.0f);
    camera.inverseView = inverse(camera.view);
    const DebugCamera before = camera;
    // Drags are measured as a share of the display, so a zero side would divide by zero. One call
    // has no width and the other no height, and each must leave both matrices exactly as they
    // were.
    dragDebugCamera(camera, CameraDrag::Pan, 100, 100, 0, 900);
    dragDebugCamera(camera, CameraDrag::Turn, 100, 100, 1600, 0);
    EXPECT_EQ(camera.view, before.view);
    EXPECT_EQ(camera.inverseView, before.inverseView);

    DebugCamera flat;
    // Zero times any step is still zero, so both the panned view and the turned inverse are
    // singular. The drag has to notice this and keep the old pair rather than store infinities or
    // NaNs.
    flat.view = Matrix::zero();
    flat.inverseView = Matrix::zero();
    dragDebugCamera(flat, CameraDrag::Pan, 10, 0, 100, 100);
    dragDebugCamera(flat, CameraDrag::Turn, 10, 0, 100, 100);
    EXPECT_EQ(flat.view, Matrix::zero()) << "the view's inverse is not finite";
    EXPECT_EQ(flat.inverseView, Matrix::zero());
}

} // namespace
} // namespace Lumarc
