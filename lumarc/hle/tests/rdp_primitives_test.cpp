// The RDP's own primitives: fill and texture rectangles with their modes, alignments, texture
// coordinates and tile bounds; raw triangles; and the RDP triangle commands of raw streams, encoded
// here by the console's edge-coefficient format from three vertices and decoded back.
#include "support/hle_harness.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <span>

namespace Lumarc {
namespace {

using namespace testing;

constexpr uint32_t cycle_fill = 3u << 20, cycle_copy = 2u << 20, texture_lod = 1u << 16;
constexpr uint32_t perspective = 1u << 19;
constexpr uint32_t depth_update = 0x20;
constexpr uint32_t stream_address = 0x530000;

// A state with a 320 x 240 16-bit colour image, a depth image and a full scissor.
class Canvas {
public:
    Canvas() : harness_(std::make_unique<Harness>()) {
        workload.begin(0);
        state().workload = &workload;
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setDepthImage(0x200000);
        rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
    }

    Harness& harness() { return *harness_; }
    State& state() { return harness_->state; }
    RDP& rdp() { return *harness_->state.rdp; }
    const DrawData& data() const { return workload.drawData; }
    const FramebufferPair& pair() const { return workload.fbPairs[workload.currentFramebufferPairIndex()]; }
    // The pair's draw calls, after closing the one being assembled.
    std::vector<DrawCall> drawCalls() {
        state().flushDrawCall();
        std::vector<DrawCall> calls;
        for (uint32_t i = 0; i < pair().projectionCount; i++) {
            const Projection& projection = pair().projections[i];
            calls.insert(calls.end(), projection.drawCalls.begin(),
                         projection.drawCalls.begin() + projection.drawCallCount);
        }
        return calls;
    }
    // One valid tile sampled (texture LOD on, one level) so that rectangles widen its bounds.
    void sampleOneTile() {
        rdp().setOtherMode(texture_lod, 0);
        rdp().setTile(0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    const DrawCallTile& lastTile() const { return data().drawCallTiles.back(); }

    // Walks a raw RDP stream of these words.
    void stream(const std::vector<uint32_t>& words) {
        harness_->writeWords(stream_address, words);
        uint8_t* first = state().fromRDRAM(stream_address);
        harness_->interpreter.processRDPLists(stream_address, first, first + 4 * words.size());
    }

    Workload workload;

private:
    std::unique_ptr<Harness> harness_;
};

TEST(RDPRectangles, FillRectanglesByCycleType) {
    struct Case {
        uint32_t otherModeH;
        int32_t ulx, lrx;
        bool drawn;
        int32_t drawnLrx;
    };
    const Case cases[] = {
        {cycle_fill, 40, 40, true, 43}, // lrx becomes ulx OR 3
        {0, 40, 40, false, 0},          // empty
        {0, 40, 44, true, 44},
        {cycle_fill, 41, 44, true, 47}, // the upper-left corner loses its fraction
    };
    for (const Case& c : cases) {
        Canvas canvas;
        canvas.rdp().setOtherMode(c.otherModeH, 0);
        canvas.rdp().fillRect(c.ulx, 8, c.lrx, 16);
        const std::vector<DrawCall> calls = canvas.drawCalls();
        ASSERT_EQ(calls.size(), c.drawn ? 1u : 0u) << c.otherModeH << " " << c.ulx << " " << c.lrx;
        if (c.drawn) {
            EXPECT_EQ(calls[0].rect.lrx, c.drawnLrx);
            EXPECT_EQ(calls[0].rect.ulx, c.ulx & ~((c.otherModeH & (1u << 21)) ? 3 : 0));
            EXPECT_EQ(calls[0].triangleCount, 2u);
        }
    }
    // A rectangle whose lower-right lies left of its upper-left does nothing, not even a pair start.
    Canvas canvas;
    canvas.rdp().fillRect(40, 8, 36, 16);
    EXPECT_TRUE(canvas.rdp().colorImageChanged);
    EXPECT_EQ(canvas.workload.fbPairCount, 0u);
}

TEST(RDPRectangles, RectanglesAreDrawCallsOfTheirOwn) {
    Canvas canvas;
    canvas.rdp().setOtherMode(cycle_copy, depth_update);
    canvas.rdp().texRect(0, 0, 32 << 2, 32 << 2, 0, 0, 0, 0x1000, 0x400, false);
    canvas.rdp().texRect(0, 0, 32 << 2, 32 << 2, 0, 0, 0, 0xF000, 0x400, false);
    const std::vector<DrawCall> calls = canvas.drawCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rectDsdx, 0x0400); // copy mode samples one texel per pixel: 4.0 -> 1.0
    EXPECT_EQ(static_cast<uint16_t>(calls[1].rectDsdx), 0xFC00);
    EXPECT_EQ(calls[0].rect, (FixedPointRect{0, 0, (32 << 2) | 3, (32 << 2) | 3}));
    for (const DrawCall& call : calls) {
        EXPECT_EQ(call.triangleCount, 2u);
        EXPECT_EQ(call.minModelMatrix, 0);
        EXPECT_EQ(call.textureOn, 1);
        EXPECT_EQ(call.textureLevels, 1);
    }
    ASSERT_EQ(canvas.pair().projectionCount, 1u);
    EXPECT_EQ(canvas.pair().projections[0].kind, ProjectionKind::Rectangle);
    EXPECT_EQ(canvas.pair().projections[0].transformIndex, 0u);
    EXPECT_EQ(canvas.data().rectPositions.size(), 2u * 6 * 4);
    EXPECT_EQ(canvas.pair().drawColorRect, (FixedPointRect{0, 0, (32 << 2) | 3, (32 << 2) | 3}));
    EXPECT_EQ(canvas.pair().drawDepthRect, canvas.pair().drawColorRect);
    EXPECT_EQ(canvas.pair().scissorRect, (FixedPointRect{0, 0, 320 << 2, 240 << 2}));
    EXPECT_EQ(canvas.pair().projections[0].scissorRect, canvas.pair().scissorRect);
    EXPECT_EQ(canvas.pair().depthWrite, 1);
}

TEST(RDPRectangles, TextureCoordinatesOfPlainAndFlippedRectangles) {
    Canvas canvas;
    // 16 x 8 pixels from (2, 3) texels at 1.0 and 0.5 texels per pixel.
    const uint16_t s = 2 << 5, t = 3 << 5, dsdx = 0x400, dtdy = 0x200;
    canvas.rdp().texRect(0, 0, 16 << 2, 8 << 2, 0, s, t, dsdx, dtdy, false);
    canvas.rdp().texRect(0, 0, 16 << 2, 8 << 2, 0, s, t, dsdx, dtdy, true);
    const std::vector<float>& tc = canvas.data().rectTexcoords;
    ASSERT_EQ(tc.size(), 24u);
    const std::vector<float> plain = {2, 3, 18, 3, 2, 7, 18, 7, 18, 3, 2, 7};
    // Flipped, s runs down the rows (8 pixels) and t across (16).
    const std::vector<float> flipped = {2, 3, 2, 11, 10, 3, 10, 11, 2, 11, 10, 3};
    EXPECT_EQ(std::vector<float>(tc.begin(), tc.begin() + 12), plain);
    EXPECT_EQ(std::vector<float>(tc.begin() + 12, tc.end()), flipped);
    EXPECT_EQ(
        std::vector<float>(canvas.data().rectPositions.begin(), canvas.data().rectPositions.begin() + 8),
        (std::vector<float>{-1, 1, 0, 1, 1, 1, 0, 1}));

    // A rectangle that starts inside a pixel row samples a step further down: 1.0 at dtdy 1.0.
    canvas.rdp().texRect(0, 0x21, 16 << 2, 16 << 2, 0, 0, 0, 0x400, 0x400, false);
    ASSERT_EQ(tc.size(), 36u);
    EXPECT_EQ(tc[25], 1.0f);
    EXPECT_EQ(tc[29], 7.0f + 1.0f); // pixel rows 9-15
}

TEST(RDPRectangles, TileBoundsFollowTheVisiblePart) {
    struct Case {
        int32_t scissorLrx;
        uint16_t s, t;
        int32_t lrx, lry;
        std::vector<int32_t> bounds; // min s, min t, max s, max t
    };
    const Case cases[] = {
        {320 << 2, 0, 0, 32 << 2, 32 << 2, {0, 0, 32, 32}},
        {16 << 2, 0, 0, 32 << 2, 32 << 2, {0, 0, 16, 32}}, // half outside: the visible columns only
        // -0.5 truncates toward zero for the minimum and rounds up to 0 for the maximum.
        {320 << 2, static_cast<uint16_t>(-16), static_cast<uint16_t>(-16), 1 << 2, 1 << 2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Canvas canvas;
        canvas.sampleOneTile();
        canvas.rdp().setScissor(0, 0, 0, c.scissorLrx, 240 << 2);
        const uint16_t step = c.s == 0 ? 0x400 : 0;
        canvas.rdp().texRect(0, 0, c.lrx, c.lry, 0, c.s, c.t, step, step, false);
        const DrawCallTile& tile = canvas.lastTile();
        EXPECT_EQ((std::vector<int32_t>{tile.minS, tile.minT, tile.maxS, tile.maxT}), c.bounds)
            << c.scissorLrx;
    }
}

TEST(RDPRectangles, AlignedRectanglesAnchorToTheColorImage) {
    Canvas canvas;
    ExtendedAlignment align;
    align.leftOrigin = align.rightOrigin = 0x400;
    align.offsetTop = 4;
    canvas.rdp().fillRect(0, 0, 8 << 2, 8 << 2, align);
    const std::vector<DrawCall> calls = canvas.drawCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect, (FixedPointRect{1280, 4, 1280 + 32, 32}));
    EXPECT_EQ(calls[0].rectLeftOrigin, 0x400);
    // Right of the scissor: drawn, but the pair's drawn area gains no pixel.
    EXPECT_TRUE(canvas.pair().drawColorRect.isEmpty());
}

TEST(RDPRectangles, DrawCallsCountTheLoadsBeforeThem) {
    Canvas canvas;
    canvas.sampleOneTile();
    canvas.rdp().setTextureImage(0, 2, 64, 0x300000);
    canvas.rdp().loadTile(0, 0, 0, 4, 4);
    canvas.rdp().loadBlock(0, 0, 0, 15, 0x800);
    canvas.rdp().texRect(0, 0, 8, 8, 0, 0, 0, 0x400, 0x400, false);
    canvas.rdp().loadTLUT(0, 0, 0, 4, 0);
    canvas.rdp().texRect(0, 0, 8, 8, 0, 0, 0, 0x400, 0x400, false);
    canvas.rdp().texRect(0, 0, 8, 8, 0, 0, 0, 0x400, 0x400, false);
    const std::vector<DrawCall> calls = canvas.drawCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ((std::pair{calls[0].loadIndex, calls[0].loadCount}), (std::pair{0u, 2u}));
    EXPECT_EQ((std::pair{calls[1].loadIndex, calls[1].loadCount}), (std::pair{2u, 1u}));
    EXPECT_EQ(calls[2].loadCount, 0u);
}

TEST(RDPTriangles, RawTrianglesWidenTheDrawnAreaOnly) {
    Canvas canvas;
    canvas.rdp().setOtherMode(0, depth_update);
    canvas.rdp().drawTris(0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_TRUE(canvas.data().rectPositions.empty());
    EXPECT_TRUE(canvas.pair().drawColorRect.isNull());
    EXPECT_TRUE(canvas.pair().drawDepthRect.isNull());
    EXPECT_EQ(canvas.pair().scissorRect, (FixedPointRect{0, 0, 320 << 2, 240 << 2}));

    const float positions[] = {10.5f, 20.25f, 0, 1, 30, 20, 0, 1, 20, 40.75f, 0, 1};
    const float texcoords[6] = {};
    const float colors[12] = {};
    canvas.rdp().drawTris(1, positions, texcoords, colors, 3, 1);
    const std::vector<DrawCall> calls = canvas.drawCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].triangleCount, 1u);
    EXPECT_EQ(calls[0].textureTile, 3);
    EXPECT_EQ(calls[0].textureLevels, 2);
    EXPECT_EQ(canvas.pair().projections[canvas.pair().projectionCount - 1].kind, ProjectionKind::Triangle);
    EXPECT_EQ(canvas.pair().drawColorRect, (FixedPointRect{42, 80, 120, 164}));
    EXPECT_EQ(canvas.pair().drawDepthRect, canvas.pair().drawColorRect);
}

// Closing a draw call without a changed attribute: a microcode loaded by a list, and a change of
// near clipping; a task's own microcode and an unchanged switch leave the call open.
TEST(RDPRectangles, MicrocodeLoadsAndNearClippingCloseTheDrawCall) {
    const std::function<void(Canvas&)> closers[] = {
        [](Canvas& c) {
            captureOutput(2, [&c] { c.harness().interpreter.loadUCode(0x1000, 0x2000, false); });
        },
        [](Canvas& c) { c.state().rsp->setNoN(!c.state().rsp->noN); },
    };
    const std::function<void(Canvas&)> keepers[] = {
        [](Canvas& c) {
            captureOutput(2, [&c] { c.harness().interpreter.loadUCode(0x1000, 0x2000, true); });
        },
        [](Canvas& c) { c.state().rsp->setNoN(c.state().rsp->noN); },
    };
    for (int closes = 0; closes < 2; closes++) {
        for (const auto& act : closes ? std::span(closers) : std::span(keepers)) {
            Canvas canvas;
            canvas.rdp().fillRect(0, 0, 8, 8);
            act(canvas);
            EXPECT_EQ(canvas.pair().drawCallCount, closes ? 1u : 0u);
        }
    }
}

// The size of what each pair drew, and the framebuffers it drew into.
TEST(RDPRectangles, FramebufferPairExtents) {
    struct Case {
        FixedPointRect color, depth;
        uint8_t depthWrite;
        std::vector<uint32_t> sizes; // height, width, depth width, top, bottom, depth top, depth bottom
    };
    const Case cases[] = {
        {{0, 8, 100 << 2, 41}, {4, 4, 50 << 2, 20 << 2}, 1, {11, 320, 320, 2, 11, 1, 20}},
        {{0, 0, (99 << 2) + 1, 4}, {0, 0, 30 << 2, 4}, 1, {1, 100, 30, 0, 1, 0, 1}}, // one row
        {{0, 0, 8, 8}, {}, 1, {2, 320, 0, 0, 2, 0, 0}},                              // no depth drawn
    };
    for (const Case& c : cases) {
        Canvas canvas;
        canvas.rdp().fillRect(0, 0, 8, 8); // opens the pair
        FramebufferPair& pair = canvas.workload.fbPairs[0];
        pair.drawColorRect = c.color;
        pair.drawDepthRect = c.depth;
        pair.depthWrite = c.depthWrite;
        FramebufferPairExtents e{};
        ASSERT_TRUE(canvas.rdp().framebufferPairExtents(0, e));
        EXPECT_EQ((std::vector<uint32_t>{e.height, e.width, e.depthWidth, static_cast<uint32_t>(e.top),
                                         static_cast<uint32_t>(e.bottom), static_cast<uint32_t>(e.depthTop),
                                         static_cast<uint32_t>(e.depthBottom)}),
                  c.sizes);
        FramebufferManager& manager = canvas.state().framebufferManager;
        EXPECT_EQ(e.color, manager.find(0x100000));
        ASSERT_EQ(e.depth, manager.find(0x200000));
        ASSERT_NE(e.depth, nullptr);
        EXPECT_EQ(
            (std::vector<uint32_t>{e.color->siz, e.color->width, e.color->height, e.color->usedAsDepth}),
            (std::vector<uint32_t>{2, 320, e.height, 0}));
        EXPECT_EQ(
            (std::vector<uint32_t>{e.depth->siz, e.depth->width, e.depth->height, e.depth->usedAsDepth}),
            (std::vector<uint32_t>{2, 320, e.height, 1}));
    }
    Canvas canvas;
    FramebufferPairExtents untouched{};
    untouched.height = 7;
    EXPECT_FALSE(canvas.rdp().framebufferPairExtents(0, untouched));
    EXPECT_EQ(untouched.height, 7u);
}

// Closing a pair tells the framebuffer manager what it drew: the rows of both images under one
// draw id, and whether the images changed in guest memory since; a pair of fill rectangles into the
// next pair's depth image is marked as its clear.
TEST(RDPRectangles, ClosingAPairRecordsItsFramebuffers) {
    Canvas canvas;
    RDP& rdp = canvas.rdp();
    FramebufferManager& manager = canvas.state().framebufferManager;
    rdp.setColorImage(0, 2, 320, 0x200000); // the depth image, cleared as a colour image
    rdp.setOtherMode(cycle_fill, 0);
    rdp.fillRect(0, 0, 319 << 2, 239 << 2);
    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.setOtherMode(0, depth_update);
    rdp.fillRect(0, 0, 100 << 2, 10 << 2);
    canvas.state().flushDrawCall();
    canvas.state().submitFramebufferPair(FlushReason::FullSync);
    ASSERT_EQ(canvas.workload.fbPairCount, 2u);
    EXPECT_EQ(canvas.workload.fbPairs[0].clearsNextDepth, 1);
    EXPECT_EQ(canvas.workload.fbPairs[1].clearsNextDepth, 0);
    const Framebuffer* color = manager.find(0x100000);
    const Framebuffer* depth = manager.find(0x200000);
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(color->trackedBytes, 640u * 10);
    EXPECT_EQ(color->drawId, depth->drawId);
    EXPECT_EQ(depth->fmt, depth_image_fmt);
    EXPECT_EQ(depth->height, 10u);
    // The colour image is new to the manager: its width changed.
    EXPECT_TRUE(canvas.workload.fbPairs[1].colorNeedsLoad);
    EXPECT_TRUE(canvas.workload.fbPairs[1].needsLoad);

    // Drawing the same images again changes nothing in guest memory.
    rdp.fillRect(0, 0, 100 << 2, 10 << 2);
    canvas.state().flushDrawCall();
    canvas.state().submitFramebufferPair(FlushReason::FullSync);
    ASSERT_EQ(canvas.workload.fbPairCount, 3u);
    EXPECT_FALSE(canvas.workload.fbPairs[2].colorNeedsLoad);
    EXPECT_FALSE(canvas.workload.fbPairs[2].depthNeedsLoad);
}

// A triangle command written from three vertices by the console's format: y in quarter pixels,
// the major edge (top to bottom) as x at the top scanline and a slope, the middle vertex's x, and
// every attribute as its value where the major edge meets the top scanline with its x and edge
// gradients, all in 16.16 halves (depth in 1.31 words).
struct RawVertex {
    double x, y;
    double r, g, b, a; // 0-255
    double s, t, w;
    double z; // 0-1
};

class TriangleEncoder {
public:
    // Vertices in the order top, bottom, middle.
    TriangleEncoder(uint8_t id, const RawVertex (&v)[3], uint8_t tile, uint8_t levels) : id_(id), v_(v) {
        const double yh = v[0].y, yl = v[1].y, ym = v[2].y;
        slope_ = (v[1].x - v[0].x) / (yl - yh);
        base_ = std::floor(yh);
        xh_ = v[0].x - slope_ * (yh - base_);
        words_.assign(4 * rdpTriangleLength(id), 0);
        words_[0] = uint32_t{id} << 24 | uint32_t{levels} << 19 | uint32_t{tile} << 16 | quarter(yl);
        words_[1] = quarter(ym) << 16 | quarter(yh);
        words_[2] = fixed(v[2].x);
        words_[4] = fixed(xh_);
        words_[5] = fixed(slope_);
        size_t at = 8;
        if (id & 4) {
            put(at, 0, true, [](const RawVertex& x) { return x.r; });
            put(at, 0, false, [](const RawVertex& x) { return x.g; });
            put(at, 1, true, [](const RawVertex& x) { return x.b; });
            put(at, 1, false, [](const RawVertex& x) { return x.a; });
            at += 16;
        }
        if (id & 2) {
            put(at, 0, true, [](const RawVertex& x) { return x.s; });
            put(at, 0, false, [](const RawVertex& x) { return x.t; });
            put(at, 1, true, [](const RawVertex& x) { return x.w; });
            at += 16;
        }
        if (id & 1) {
            const Plane z = plane([](const RawVertex& x) { return x.z; });
            words_[at] = static_cast<uint32_t>(std::lround(z.at(xh_, base_) * 2147483648.0));
            words_[at + 1] = static_cast<uint32_t>(std::lround(z.dx * 2147483648.0));
            words_[at + 2] = static_cast<uint32_t>(std::lround((z.dy + z.dx * slope_) * 2147483648.0));
        }
    }

    const std::vector<uint32_t>& words() const { return words_; }

private:
    struct Plane {
        double x0, y0, value, dx, dy;
        double at(double x, double y) const { return value + dx * (x - x0) + dy * (y - y0); }
    };

    static uint32_t quarter(double y) { return static_cast<uint16_t>(std::lround(y * 4)); }
    static uint32_t fixed(double value) {
        return static_cast<uint32_t>(static_cast<int32_t>(std::lround(value * 65536)));
    }

    template <typename Get>
    Plane plane(Get get) const {
        const double dx1 = v_[1].x - v_[0].x, dy1 = v_[1].y - v_[0].y, da1 = get(v_[1]) - get(v_[0]);
        const double dx2 = v_[2].x - v_[0].x, dy2 = v_[2].y - v_[0].y, da2 = get(v_[2]) - get(v_[0]);
        const double det = dx1 * dy2 - dx2 * dy1;
        return {v_[0].x, v_[0].y, get(v_[0]), (da1 * dy2 - da2 * dy1) / det, (dx1 * da2 - dx2 * da1) / det};
    }

    // An attribute's value, x gradient and edge gradient into the block at `at`, words `word`,
    // `word` + 2 and `word` + 8 (integers) and 4 later (fractions), in the high or low halves.
    template <typename Get>
    void put(size_t at, size_t word, bool high, Get get) {
        const Plane p = plane(get);
        const double values[3] = {p.at(xh_, base_), p.dx, p.dy + p.dx * slope_};
        const size_t offsets[3] = {0, 2, 8};
        for (int i = 0; i < 3; i++) {
            const uint32_t bits = fixed(values[i]);
            const uint32_t integer = bits >> 16, fraction = bits & 0xFFFF;
            words_[at + word + offsets[i]] |= high ? integer << 16 : integer;
            words_[at + word + offsets[i] + 4] |= high ? fraction << 16 : fraction;
        }
    }

    uint8_t id_;
    const RawVertex (&v_)[3];
    double slope_, base_, xh_;
    std::vector<uint32_t> words_;
};

TEST(RDPTriangles, TriangleCommandsDecodeToTheirVertices) {
    std::mt19937 random(114);
    const auto uniform = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    for (int round = 0; round < 64; round++) {
        const auto id = static_cast<uint8_t>(0x08 + round % 8);
        const bool perspectiveOn = round % 16 >= 8;
        Canvas canvas;
        canvas.rdp().setOtherMode(perspectiveOn ? perspective : 0, 0);
        RawVertex v[3];
        const double ys[3] = {std::round(uniform(0, 60) * 4) / 4, std::round(uniform(180, 230) * 4) / 4,
                              std::round(uniform(80, 150) * 4) / 4};
        const double xs[2] = {uniform(10, 300), uniform(10, 300)};
        // The middle vertex well off the major edge, so that no gradient leaves the 16.16 range.
        const double edge = xs[0] + (xs[1] - xs[0]) * (ys[2] - ys[0]) / (ys[1] - ys[0]);
        const double middle = edge + (round % 3 == 0 ? -1 : 1) * uniform(40, 120);
        for (int i = 0; i < 3; i++) {
            v[i] = {i < 2 ? xs[i] : middle, ys[i],           uniform(0, 255), uniform(0, 255),
                    uniform(0, 255),        uniform(0, 255), uniform(0, 200), uniform(0, 200),
                    uniform(800, 1500),     uniform(0, 0.9)};
        }
        canvas.stream(TriangleEncoder(id, v, 5, 2).words());
        const DrawData& d = canvas.data();
        ASSERT_EQ(d.rectPositions.size(), 12u) << int{id};
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(::testing::Message() << "id " << int{id} << " vertex " << i);
            EXPECT_NEAR(d.rectPositions[4 * i], v[i].x, 0.01);
            EXPECT_EQ(d.rectPositions[4 * i + 1], static_cast<float>(v[i].y));
            EXPECT_NEAR(d.rectPositions[4 * i + 2], (id & 1) ? v[i].z : 0.0, 1e-4);
            const bool textured = (id & 2) != 0;
            const double w = textured && perspectiveOn ? 65536000.0 / v[i].w : 1.0;
            EXPECT_NEAR(d.rectPositions[4 * i + 3], w, w * 1e-4);
            const double s = !textured ? 0 : perspectiveOn ? v[i].s / v[i].w * 1024 : v[i].s / 16;
            const double t = !textured ? 0 : perspectiveOn ? v[i].t / v[i].w * 1024 : v[i].t / 16;
            EXPECT_NEAR(d.rectTexcoords[2 * i], s, 0.01);
            EXPECT_NEAR(d.rectTexcoords[2 * i + 1], t, 0.01);
            const double colors[4] = {v[i].r, v[i].g, v[i].b, v[i].a};
            for (int c = 0; c < 4; c++) {
                EXPECT_NEAR(d.rectColors[4 * i + c], (id & 4) ? colors[c] / 255 : 0.0, 1e-3);
            }
        }
        const std::vector<DrawCall> calls = canvas.drawCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].textureTile, 5);
        EXPECT_EQ(calls[0].textureLevels, 3);
    }
}

TEST(RDPTriangles, TriangleIdsIgnoreTheirTopBitsAndTheTopScanline) {
    // YH at 10.5 on a major edge of slope 1.0 from x = 20 at scanline 10: the top vertex lies half
    // a pixel right of XH.
    const std::vector<uint32_t> flat = {
        0x08000000u | (100 << 2), (50u << 2) << 16 | 42u, 30u << 16, 0, 20u << 16, 1u << 16, 0, 0};
    std::vector<uint32_t> high = flat;
    high[0] |= 0xC0000000u;
    std::vector<float> decoded[2];
    for (int i = 0; i < 2; i++) {
        Canvas canvas;
        canvas.stream(i == 0 ? flat : high);
        decoded[i] = canvas.data().rectPositions;
        EXPECT_EQ(canvas.data().rectColors, std::vector<float>(12, 0.0f));
        EXPECT_EQ(canvas.data().rectTexcoords, std::vector<float>(6, 0.0f));
    }
    EXPECT_EQ(decoded[0], decoded[1]);
    EXPECT_EQ(decoded[0], (std::vector<float>{20.5f, 10.5f, 0, 1, 110, 100, 0, 1, 30, 50, 0, 1}));
}

} // namespace
} // namespace Lumarc
