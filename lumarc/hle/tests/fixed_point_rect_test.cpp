#include "lumarc/fixed_point_rect.hpp"
#include "lumarc/rdp.hpp"
#include "triangle_bounds.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace Lumarc {
namespace {

constexpr int32_t lowest = INT32_MIN;
constexpr int32_t highest = INT32_MAX;

// Values at the edges of the bounds' conversions: the plain range's, 2^23, the int32 range's,
// infinities and NaN (as at w = 0).
constexpr float conversion_edges[] = {
    0.0f,           -0.0f,         0.25f,          -0.75f,         1.5f,
    -1.5f,          4194303.5f,    -4194304.0f,    4194305.0f,     8388607.5f,
    -8388607.5f,    8388608.0f,    -8388609.0f,    536870911.0f,   536870912.0f,
    2147483520.0f,  2147483648.0f, -2147483648.0f, -2147483904.0f, 3.4028235e38f,
    -3.4028235e38f, 1e-45f,        INFINITY,       -INFINITY,      NAN};

// A vertex's span for the batch tests: mostly on a screen, sometimes an edge value or any bits.
PointSpan randomSpan(std::mt19937& random) {
    std::uniform_real_distribution<float> screen(-300.0f, 300.0f);
    const auto value = [&](int kind) {
        switch (kind) {
        case 0:
            return std::bit_cast<float>(static_cast<uint32_t>(random()));
        case 1:
            return conversion_edges[random() % (sizeof(conversion_edges) / sizeof(conversion_edges[0]))];
        default:
            return screen(random);
        }
    };
    const auto kind = [&]() { return random() % 8 == 0 ? static_cast<int>(random() % 2) : 2; };
    return pointSpan(value(kind()), value(kind()), value(kind()), value(kind()));
}

int32_t plainTrunc(double value) {
    return static_cast<int32_t>(std::trunc(std::clamp(value, double{lowest}, double{highest})));
}

// Whole and quarter units of finite floats without the rounding calls, against the calls
// themselves, on edge values and on random bit patterns of every magnitude.
TEST(FixedPointRect, SaturatedTruncationAndCeilingMatchTheRoundingCalls) {
    const auto check = [&](float value) {
        for (const int32_t scale : {1, 4}) {
            const double scaled = static_cast<double>(value) * scale;
            ASSERT_EQ(saturatedTrunc(scaled), plainTrunc(scaled)) << value << " x " << scale;
            ASSERT_EQ(saturatedCeil(value, scale), plainTrunc(static_cast<double>(std::ceil(value)) * scale))
                << value << " x " << scale;
        }
    };
    const float edges[] = {0.0f,           -0.0f,          0.25f,         -0.25f,         1.0f,
                           -1.5f,          10.25f,         8388607.5f,    -8388607.5f,    8388608.0f,
                           -8388609.0f,    536870911.0f,   536870912.0f,  2147483520.0f,  2147483648.0f,
                           -2147483648.0f, -2147483904.0f, 3.4028235e38f, -3.4028235e38f, 1e-45f};
    for (const float value : edges) {
        check(value);
    }
    std::mt19937 random(103);
    std::uniform_real_distribution<float> screen(-1e4f, 1e4f), wide(-3e9f, 3e9f);
    for (int i = 0; i < 100000; i++) {
        const float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        if (std::isfinite(value)) {
            check(value);
        }
        check(screen(random));
        check(wide(random));
    }
}

// The bounds of a point, whose plain conversions below 2^22 skip the saturation, against the
// rounding calls: at the edge of the plain range, at w = 0 (not finite) and on random values.
TEST(FixedPointRect, PointBoundsMatchTheRoundingCalls) {
    const auto check = [](float x, float y) {
        for (const int32_t scale : {1, 4}) {
            FixedPointRect expected;
            if (std::isfinite(x) && std::isfinite(y)) {
                expected = {plainTrunc(static_cast<double>(x) * scale),
                            plainTrunc(static_cast<double>(y) * scale),
                            plainTrunc(static_cast<double>(std::ceil(x)) * scale),
                            plainTrunc(static_cast<double>(std::ceil(y)) * scale)};
            }
            ASSERT_EQ(pointBounds(x, y, scale), expected) << x << ", " << y << " x " << scale;
        }
    };
    const float edges[] = {0.0f,        -0.0f,      0.75f,       -0.75f,     4194303.5f,
                           -4194303.5f, 4194304.0f, -4194304.0f, 4194305.0f, 1073741824.0f,
                           -3e9f,       1e-45f,     INFINITY,    -INFINITY,  NAN};
    for (const float x : edges) {
        for (const float y : edges) {
            check(x, y);
        }
    }
    std::mt19937 random(107);
    std::uniform_real_distribution<float> screen(-2e3f, 2e3f), edge(-4194310.0f, 4194310.0f);
    for (int i = 0; i < 100000; i++) {
        check(std::bit_cast<float>(static_cast<uint32_t>(random())), screen(random));
        check(screen(random), edge(random));
    }
}

// The unchecked overlap draws what the intersection draws: empty whenever it is (null inputs
// included), the same rectangle otherwise.
TEST(FixedPointRect, OverlapAgreesWithIntersection) {
    std::mt19937 random(109);
    const auto rect = [&random]() {
        const auto edge = [&random]() { return std::uniform_int_distribution<int32_t>(-40, 40)(random); };
        return random() % 8 == 0 ? FixedPointRect{} : FixedPointRect{edge(), edge(), edge(), edge()};
    };
    for (int i = 0; i < 20000; i++) {
        const FixedPointRect a = rect(), b = rect();
        const FixedPointRect checked = a.intersection(b), unchecked = a.overlap(b);
        ASSERT_EQ(unchecked.isEmpty(), checked.isEmpty());
        if (!checked.isEmpty()) {
            ASSERT_EQ(unchecked, checked);
        }
    }
}

// A triangle's bounds taken once over its three point spans are the union of the vertices' own
// point bounds (screen in quarter units, texels in whole units): on edge values (the plain range's
// edge, 2^23, the int32 range, infinities and NaN, as at w = 0) in every lane and on random values.
TEST(FixedPointRect, SpanBoundsAreTheUnionOfThePointBounds) {
    struct Point {
        float x, y, s, t;
    };
    const auto check = [](const Point(&points)[3]) {
        PointSpan spans[3];
        FixedPointRect screen[3], texels[3];
        for (int i = 0; i < 3; i++) {
            const Point& p = points[i];
            spans[i] = pointSpan(p.x, p.y, p.s, p.t);
            screen[i] = pointBounds(p.x, p.y, 4);
            texels[i] = pointBounds(p.s, p.t, 1);
        }
        const SpanBounds bounds = spanBounds(spans[0], spans[1], spans[2]);
        const auto where = [&points]() {
            std::string text;
            for (const Point& p : points) {
                text += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.s) +
                        ", " + std::to_string(p.t) + ") ";
            }
            return text;
        };
        for (int i = 1; i < 3; i++) {
            screen[0].merge(screen[i]);
            texels[0].merge(texels[i]);
        }
        ASSERT_EQ(bounds.screen, screen[0]) << where();
        ASSERT_EQ(bounds.texels, texels[0]) << where();
    };
    const auto& edges = conversion_edges;
    constexpr int count = sizeof(conversion_edges) / sizeof(conversion_edges[0]);
    // Every edge value in every lane of the first point, beside two plain points.
    for (const float a : edges) {
        for (const float b : edges) {
            check({{a, b, b, a}, {1.0f, -2.0f, 3.5f, 0.5f}, {-7.25f, 9.0f, -1.0f, 12.75f}});
            check({{a, 3.0f, a, 3.0f}, {b, b, b, b}, {NAN, 0.5f, 0.5f, INFINITY}});
        }
    }
    std::mt19937 random(113);
    std::uniform_real_distribution<float> screen(-2e3f, 2e3f);
    std::uniform_int_distribution<int> pick(0, count - 1);
    const auto value = [&](int kind) {
        switch (kind) {
        case 0:
            return std::bit_cast<float>(static_cast<uint32_t>(random()));
        case 1:
            return edges[pick(random)];
        default:
            return screen(random);
        }
    };
    for (int i = 0; i < 100000; i++) {
        Point points[3];
        for (Point& p : points) {
            const int kind = static_cast<int>(random() % 4);
            p = {value(kind), value(kind), value(kind), value(kind)};
        }
        check(points);
    }
}

// A batch of triangles widens a pair's areas as the plain merges of each triangle's bounds in turn
// do: on random vertices (edge values, infinities and NaN among them), under scissors among which
// are null ones, the int32 edges and edges a float cannot hold, triangles drawn or culled, with
// and without depth, batches of none to four.
TEST(FixedPointRect, DrawnAreasWidenAsThePlainMergesDo) {
    std::mt19937 random(127);
    const auto edge = [&random]() {
        switch (random() % 16) {
        case 0:
            return lowest;
        case 1:
            return highest;
        case 2:
            return static_cast<int32_t>(16777217 + random() % 1000); // no float holds it
        case 3:
            return -static_cast<int32_t>(random() % 0x7FFFFFFF);
        default:
            return std::uniform_int_distribution<int32_t>(-1400, 1400)(random);
        }
    };
    const auto rect = [&]() {
        return random() % 8 == 0 ? FixedPointRect{} : FixedPointRect{edge(), edge(), edge(), edge()};
    };
    for (int i = 0; i < 50000; i++) {
        const FixedPointRect scissor = rect();
        const bool depth = random() % 2 != 0;
        FixedPointRect areas[3] = {rect(), rect(), rect()};
        FixedPointRect expected[3] = {areas[0], areas[1], areas[2]};
        BoundsUnion batch;
        resetBounds(batch, scissor);
        const uint32_t triangles = random() % 5;
        for (uint32_t t = 0; t < triangles; t++) {
            const PointSpan spans[3] = {randomSpan(random), randomSpan(random), randomSpan(random)};
            const bool drawn = random() % 4 != 0;
            addTriangleBounds(batch, spans[0], spans[1], spans[2], drawn);
            if (drawn && !scissor.isNull()) {
                expected[0].merge(scissor);
                const FixedPointRect inside =
                    scissor.overlap(spanBounds(spans[0], spans[1], spans[2]).screen);
                if (!inside.isEmpty()) {
                    expected[1].merge(inside);
                    if (depth) {
                        expected[2].merge(inside);
                    }
                }
            }
        }
        widenDrawnAreas(areas[0], areas[1], areas[2], batch, depth);
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(areas[k], expected[k]) << "area " << k << " at case " << i;
        }
    }
}

// A batch of triangles widens the draw call's tiles as the plain field-by-field widening of each
// triangle's texel bounds does: only the call's tiles within the list, whatever its first tile and
// count.
TEST(FixedPointRect, TileEdgesWidenAsThePlainTileBounds) {
    std::mt19937 random(131);
    const auto edge = [&random]() {
        return random() % 16 == 0 ? (random() % 2 == 0 ? lowest : highest)
                                  : std::uniform_int_distribution<int32_t>(-40, 40)(random);
    };
    for (int i = 0; i < 5000; i++) {
        std::vector<DrawCallTile> tiles(random() % 6);
        for (DrawCallTile& tile : tiles) {
            tile.hash = random();
            tile.minS = edge();
            tile.minT = edge();
            tile.maxS = edge();
            tile.maxT = edge();
        }
        DrawCall call = makeDrawCall();
        call.tileIndex = random() % 7;
        call.tileCount = random() % 4;
        std::vector<DrawCallTile> expected = tiles;
        BoundsUnion batch;
        resetBounds(batch, FixedPointRect{0, 0, 1280, 960});
        const uint32_t triangles = random() % 4;
        for (uint32_t t = 0; t < triangles; t++) {
            const PointSpan spans[3] = {randomSpan(random), randomSpan(random), randomSpan(random)};
            RDP::widenTileBounds(expected, call, spanBounds(spans[0], spans[1], spans[2]).texels);
            addTriangleBounds(batch, spans[0], spans[1], spans[2], random() % 2 == 0);
        }
        widenTileEdges(tiles, call.tileIndex, call.tileCount, batch);
        ASSERT_TRUE(tiles.empty() ||
                    std::memcmp(tiles.data(), expected.data(), tiles.size() * sizeof(DrawCallTile)) == 0)
            << i;
    }
}

TEST(FixedPointRect, EdgesAtTheInt32BoundsRoundInSixtyFourBits) {
    const FixedPointRect widest{lowest, lowest, highest, highest};
    EXPECT_FALSE(widest.isNull());
    EXPECT_EQ(widest.left(false), -536870912);
    EXPECT_EQ(widest.left(true), -536870912);
    EXPECT_EQ(widest.right(true), 536870912);
    EXPECT_EQ(widest.right(false), 536870911);
    EXPECT_EQ(widest.width(false, true), 1073741824);
    EXPECT_EQ(widest.height(true, false), 1073741823);
}

TEST(FixedPointRect, ScalingSaturatesAtTheBoundsAndKeepsNullRectsNull) {
    struct Case {
        FixedPointRect rect;
        float scale;
        FixedPointRect expected;
    };
    constexpr int32_t top = (highest >> 2) * 4; // the largest whole pixel in 10.2
    const Case cases[] = {
        {{lowest, lowest, highest, highest}, 1.0f, {lowest, lowest, top, top}},
        {{lowest, 0, highest, 4}, 4.0f, {lowest, 0, top, 16}},
        {{0, 0, highest - 2, 8}, 0.5f, {0, 0, 1073741824, 4}},
        {{-4, -4, 5, 5}, 2.0f, {-8, -8, 16, 16}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.scaled(c.scale, c.scale), c.expected) << c.rect.lrx << " x " << c.scale;
    }
    // The reset value and rects that did not meet stay null whatever the scale.
    EXPECT_EQ(FixedPointRect{}.scaled(3.0f, 3.0f), FixedPointRect{});
    EXPECT_TRUE((FixedPointRect{40, 40, 4, 4}).scaled(0.5f, 2.0f).isNull());
}

} // namespace
} // namespace Lumarc
