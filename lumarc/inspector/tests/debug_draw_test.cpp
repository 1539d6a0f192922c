// The debug-draw context's frame protocol: layers, the planes and keys it takes at frame start, and
// how sorted primitives of three kinds interleave back to front.
#include "debug_draw_testing.hpp"
#include "lumarc/inspector/debug_draw.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Lumarc {
namespace {

// A vertex at distance sqrt(depth) from the origin along x, tagged.
DebugDrawVertex at(float depth, uint32_t tag = 0) {
    // The square root makes the squared distance come out as the depth asked for: depth 9 puts the
    // vertex at x = 3.
    return {std::sqrt(depth), 0.0f, 0.0f, {tag, 0}};
}

// All the vertices share one position, so their mean squared distance is the depth itself,
// whatever the kind.
std::vector<DebugDrawVertex> primitive(DebugPrimitive kind, float depth, uint32_t tag = 0) {
    return std::vector<DebugDrawVertex>(verticesPerPrimitive(kind), at(depth, tag));
}

// What a draw list is compared by. The vertex pointer is left out, as it differs from one context
// to the next.
struct Summary {
    uint32_t layerId;
    DebugPrimitive kind;
    uint32_t vertexCount;
    bool operator==(const Summary&) const = default;
};

std::vector<Summary> summary(const DebugDrawContext& context) {
    std::vector<Summary> lists;
    for (const DebugDrawList& list : context.drawLists()) {
        lists.push_back({list.layerId, list.kind, list.vertexCount});
    }
    return lists;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Summary's namespace.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Summary& s, std::ostream* out) {
    *out << "{" << s.layerId << ", " << static_cast<uint32_t>(s.kind) << ", " << s.vertexCount << "}";
}

TEST(DebugDraw, AFrameWithNothingSubmittedEndsWithoutDrawLists) {
    DebugDrawContext context;
    context.beginFrame();
    context.endFrame();
    EXPECT_TRUE(context.ended());
    EXPECT_TRUE(context.drawLists().empty());
    EXPECT_TRUE(context.textDrawLists().empty());
}

// Each kind is sorted by depth and the kinds are then merged. Neighbours of one kind share a draw
// list, and a change of kind starts a new one, so the expected vertex counts show where the runs
// break.
TEST(DebugDraw, SortedKindsInterleaveFarthestFirstAndARunGoesOnAtEqualDepth) {
    using P = DebugPrimitive;
    struct Submitted {
        P kind;
        float depth;
    };
    struct Case {
        const char* what;
        std::vector<Submitted> submitted;
        std::vector<Summary> lists;
    };
    // In the second case the triangles at 9 and 8 form one list of 6 vertices, because the line,
    // also at 8, is not farther and does not break the run. In the third, where all depths are 5,
    // the order is triangles, lines, points, though they were submitted the other way round.
    const Case cases[] = {
        {"9 triangle, 8 line, 7 triangle",
         {{P::Triangles, 9}, {P::Lines, 8}, {P::Triangles, 7}},
         {{0, P::Triangles, 3}, {0, P::Lines, 2}, {0, P::Triangles, 3}}},
        {"9 and 8 triangles, 8 line",
         {{P::Triangles, 9}, {P::Lines, 8}, {P::Triangles, 8}},
         {{0, P::Triangles, 6}, {0, P::Lines, 2}}},
        {"a later kind wins only when strictly farther",
         {{P::Points, 5}, {P::Lines, 5}, {P::Triangles, 5}},
         {{0, P::Triangles, 3}, {0, P::Lines, 2}, {0, P::Points, 1}}},
        {"points between lines",
         {{P::Lines, 1}, {P::Points, 2}, {P::Lines, 3}, {P::Points, 0.5f}},
         {{0, P::Lines, 2}, {0, P::Points, 1}, {0, P::Lines, 2}, {0, P::Points, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each case, so no primitives or layers carry over.
        DebugDrawContext context;
        context.beginFrame();
        for (const Submitted& s : c.submitted) {
            DebugDrawTesting::add(context, true, s.kind, primitive(s.kind, s.depth));
        }
        context.endFrame();
        EXPECT_EQ(summary(context), c.lists);
        // The lists run through the rebuilt storage farthest first.
        float last = std::numeric_limits<float>::infinity();
        // Steps a primitive at a time and reads its first vertex, which is enough because
        // primitive() gives them all one position. Squaring x gives the depth back; the small
        // factor allows for rounding, and starting from infinity lets the first one pass.
        for (const DebugDrawList& list : context.drawLists()) {
            for (uint32_t v = 0; v < list.vertexCount; v += verticesPerPrimitive(list.kind)) {
                const float depth = list.vertices[v].x * list.vertices[v].x;
                EXPECT_LE(depth, last * 1.0001f);
                last = depth;
            }
        }
    }
}

// The numbers tell the mean from other measures. Sums would be 20, 17 and 9 and reverse the order,
// and distances from the world origin instead of viewOrigin would give means of 11.67, 8.5 and 16,
// putting the triangle before the line.
TEST(DebugDraw, APrimitivesDepthIsTheMeanOfItsVerticesSquaredDistances) {
    DebugDrawContext context;
    context.inputs.viewOrigin = {1.0f, 0.0f, 0.0f};
    context.beginFrame();
    // Squared distances 0, 4, 16: mean 6.67; the line's 1 and 16: 8.5; the point's 9.
    DebugDrawTesting::add(context, true, DebugPrimitive::Triangles,
                          {{1, 0, 0, {1, 0}}, {3, 0, 0, {}}, {5, 0, 0, {}}});
    DebugDrawTesting::add(context, true, DebugPrimitive::Lines, {{0, 0, 0, {2, 0}}, {1, 4, 0, {}}});
    DebugDrawTesting::add(context, true, DebugPrimitive::Points, {{4, 0, 0, {3, 0}}});
    context.endFrame();
    ASSERT_EQ(context.drawLists().size(), 3u);
    // The tag sits on the first vertex of each primitive, so this also checks that sorting keeps
    // the vertices' order within it.
    EXPECT_EQ(context.drawLists()[0].vertices[0].words[0], 3u);
    EXPECT_EQ(context.drawLists()[1].vertices[0].words[0], 2u);
    EXPECT_EQ(context.drawLists()[2].vertices[0].words[0], 1u);
}

TEST(DebugDraw, UnsortedListsComeFirstInLayerAndKindOrderAndTextsPerLayer) {
    DebugDrawContext context;
    // Layer 0 exists from the start, so 70 becomes the second layer, at index 1. currentLayer()
    // gives that index, while the draw lists carry the identifier.
    context.pushLayer(70);
    context.pushLayer(0); // an existing identifier selects its layer without new lists
    EXPECT_EQ(context.layerCount(), 2u);
    EXPECT_EQ(context.currentLayer(), 0u);
    context.beginFrame();
    // Submitted first and yet expected last: sorted primitives follow the unsorted lists of every
    // layer.
    DebugDrawTesting::add(context, true, DebugPrimitive::Lines, primitive(DebugPrimitive::Lines, 4.0f));
    DebugDrawTesting::add(context, false, DebugPrimitive::Points, primitive(DebugPrimitive::Points, 1.0f));
    context.pushLayer(70);
    EXPECT_EQ(context.currentLayer(), 1u);
    DebugDrawTesting::add(context, false, DebugPrimitive::Triangles,
                          primitive(DebugPrimitive::Triangles, 1.0f));
    DebugDrawTesting::add(context, false, DebugPrimitive::Triangles,
                          primitive(DebugPrimitive::Triangles, 2.0f));
    DebugDrawTesting::addText(context, "seventy");
    context.endFrame();
    // The two unsorted triangles of layer 70 share one list of 6 vertices. Kinds and layers
    // without vertices yield no list.
    EXPECT_EQ(summary(context), (std::vector<Summary>{{0, DebugPrimitive::Points, 1},
                                                      {70, DebugPrimitive::Triangles, 6},
                                                      {0, DebugPrimitive::Lines, 2}}));
    // Layer 0 has no text and so gets no list. The item finds its characters by offset and length
    // in the text buffer.
    ASSERT_EQ(context.textDrawLists().size(), 1u);
    const DebugTextDrawList& text = context.textDrawLists()[0];
    EXPECT_EQ(text.layerId, 70u);
    EXPECT_EQ(std::string(text.textBuffer + text.items[0].textOffset, text.items[0].textLength), "seventy");

    context.beginFrame(); // empties every list, keeping the layers
    context.endFrame();
    EXPECT_TRUE(context.drawLists().empty());
    EXPECT_TRUE(context.textDrawLists().empty());
    EXPECT_EQ(context.layerCount(), 2u);
}

// A plane is four floats, and a w of minus infinity marks it absent. The active planes are packed
// in slot order, so slots 0 and 5 come out as neighbours.
TEST(DebugDraw, PlanesWithAFiniteWAreActiveUnlessTheFirstIsExcluded) {
    const float inf = std::numeric_limits<float>::infinity();
    DebugDrawContext context;
    context.beginFrame();
    EXPECT_TRUE(context.activePlanes().empty()) << "every plane starts absent";
    context.inputs.planes[0] = {0, 1, 0, 2};
    context.inputs.planes[2] = {1, 0, 0, -inf};
    context.inputs.planes[5] = {0, 0, 1, 3};
    // The inputs are taken at frame start, so each change needs another beginFrame before it is
    // checked.
    context.beginFrame();
    EXPECT_EQ(context.activePlanes(), (std::vector<std::array<float, 4>>{{0, 1, 0, 2}, {0, 0, 1, 3}}));
    // Plane 0 still has its finite w of 2; the flag alone drops it.
    context.inputs.excludeFirstPlane = true;
    context.beginFrame();
    EXPECT_EQ(context.activePlanes(), (std::vector<std::array<float, 4>>{{0, 0, 1, 3}}));
}

// A zero vector has no length to divide by and must not turn into NaN. The other one, {3, 0, 4},
// has length 5, which gives 0.6 and 0.8.
TEST(DebugDraw, TheDirectionIsNormalisedAndAZeroOneStaysZero) {
    DebugDrawContext context;
    context.beginFrame();
    EXPECT_EQ(context.direction(), (std::array<float, 3>{0, 0, 0}));
    context.inputs.direction = {3, 0, 4};
    context.beginFrame();
    EXPECT_FLOAT_EQ(context.direction()[0], 0.6f);
    EXPECT_FLOAT_EQ(context.direction()[2], 0.8f);
}

TEST(DebugDraw, KeysActOnThePressOnly) {
    DebugDrawContext context;
    // One frame with these keys down. A press is a key that is down now and was up in the frame
    // before, so the order of the calls matters.
    const auto frameWith = [&](std::array<uint8_t, 5> keys) {
        context.inputs.keys = keys;
        context.beginFrame();
    };
    frameWith({0, 0, 1, 0, 0});
    EXPECT_EQ(context.handleMode(), 1);
    frameWith({0, 0, 1, 1, 0}); // key 2 held, key 3 pressed
    EXPECT_EQ(context.handleMode(), 2);
    // Key 4 sets the mode back to 0, while keys 2 and 3 set modes 1 and 2.
    frameWith({0, 0, 0, 0, 1});
    EXPECT_EQ(context.handleMode(), 0);
    frameWith({0, 1, 0, 0, 0});
    EXPECT_TRUE(context.handleFlag());
    frameWith({0, 1, 0, 0, 0}); // held: no second toggle
    EXPECT_TRUE(context.handleFlag());
    // The release: without this frame key 1 would still count as held, and the next call would not
    // toggle the flag.
    frameWith({0, 0, 0, 0, 0});
    frameWith({1, 1, 0, 0, 0});
    EXPECT_FALSE(context.handleFlag());
    EXPECT_EQ(context.handleMode(), 0) << "key 0 does nothing";
}

// The result has the sign qsort expects: 1 puts the first argument after the second, so depth 1
// goes behind depth 2.
TEST(DebugDraw, TheComparisonPutsLargerDepthsFirst) {
    EXPECT_EQ(compareDepthDescending({1.0f, nullptr}, {2.0f, nullptr}), 1);
    EXPECT_EQ(compareDepthDescending({2.0f, nullptr}, {1.0f, nullptr}), -1);
    EXPECT_EQ(compareDepthDescending({2.0f, nullptr}, {2.0f, nullptr}), 0);
}

} // namespace
} // namespace Lumarc
