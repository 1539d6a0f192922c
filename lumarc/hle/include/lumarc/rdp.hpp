// The RDP half of the display-list state: the rasteriser's registers (colours, other modes,
// combiner, tiles, images, scissor, conversion and chroma key), a TMEM image, and the renderer's
// own push/pop stacks, alignment records and extended flags. Operations store the new value and
// mark the matching draw attribute on the owning state.
#pragma once

#include "lumarc/frame_records.hpp"
#include "lumarc/load_operation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace Lumarc {

class State;
struct GBI;

// Anchors rectangle and scissor edges to the colour image.
struct ExtendedAlignment {
    uint16_t leftOrigin = 0x800;
    uint16_t rightOrigin = 0x800;
    int32_t offsetLeft = 0;
    int32_t offsetTop = 0;
    int32_t offsetRight = 0;
    int32_t offsetBottom = 0;
    int32_t minX = INT32_MIN;
    int32_t minY = INT32_MIN;
    int32_t maxX = INT32_MAX;
    int32_t maxY = INT32_MAX;
};

enum class CombinerColorInput : uint32_t {
    Combined,
    Texel0,
    Texel1,
    Primitive,
    Shade,
    Environment,
    KeyCenter,
    KeyScale,
    CombinedAlpha,
    Texel0Alpha,
    Texel1Alpha,
    PrimitiveAlpha,
    ShadeAlpha,
    EnvAlpha,
    LODFraction,
    PrimLODFraction,
    Noise,
    K4,
    K5,
    One,
    Zero,
};
enum class CombinerAlphaInput : uint32_t {
    Combined,
    Texel0,
    Texel1,
    Primitive,
    Shade,
    Environment,
    LODFraction,
    PrimLODFraction,
    One,
    Zero,
};

// A texture load of guest bytes [start, end) into TMEM words [tmemWord, tmemWord + tmemWords),
// wrapping at mask + 1; split loads fill both halves of TMEM.
struct FramebufferLoad {
    uint32_t tmemWord;
    uint32_t tmemWords;
    uint32_t mask;
    uint32_t start;
    uint32_t end;
    uint32_t lineTexels;
    uint32_t rows;
    bool split;
    bool makeTile; // false for palette loads, which never sample through a tile copy
};

struct Framebuffer;

// The rows and framebuffers a framebuffer pair drew into, in pixels.
struct FramebufferPairExtents {
    uint32_t height;     // the drawn area's bottom, rounded up
    uint32_t width;      // the colour width, or the drawn area's right edge for a pair of one row
    uint32_t depthWidth; // 0 when the pair wrote no depth area
    Framebuffer* color;
    Framebuffer* depth; // none when the pair neither reads nor writes depth
    int32_t top, bottom;
    int32_t depthTop, depthBottom;
};

class RDP {
public:
    static constexpr int stack_size = 16;

    explicit RDP(State* state);

    void setGBI(const GBI* gbi) { rdpGBI = gbi; }
    void reset();
    void resetExtended();

    // Starts a new framebuffer pair of the workload when the colour or depth image changed since
    // the last primitive (closing the draw call and the previous pair).
    void checkFramebufferPair() {
        if (colorImageChanged || depthImageChanged) {
            startFramebufferPair();
        }
    }
    // The texel bounds the point (s, t) gives a tile: truncated below, rounded up above, saturated
    // to 32 bits; empty when either coordinate is not finite.
    static FixedPointRect texelBounds(float s, float t) { return pointBounds(s, t, 1); }
    // Widens the texture-coordinate bounds of the current draw call's tiles by the point (s, t), or
    // by texel bounds (ulx, uly the lowest s and t, lrx, lry the highest).
    void extendTileBounds(float s, float t) { extendTileBounds(texelBounds(s, t)); }
    void extendTileBounds(const FixedPointRect& texels);
    // The same for the tiles of `call` among `tiles`.
    static void widenTileBounds(std::vector<DrawCallTile>& tiles, const DrawCall& call,
                                const FixedPointRect& texels) {
        const size_t end = std::min<size_t>(size_t{call.tileIndex} + call.tileCount, tiles.size());
        for (size_t i = call.tileIndex; i < end; i++) {
            DrawCallTile& tile = tiles[i];
            tile.minS = std::min(tile.minS, texels.ulx);
            tile.minT = std::min(tile.minT, texels.uly);
            tile.maxS = std::max(tile.maxS, texels.lrx);
            tile.maxT = std::max(tile.maxT, texels.lry);
        }
    }

    // TMEM loads (tile 7 for the background commands). Each stores its coordinates in the
    // descriptor and records the load in the workload; TMEM itself is filled by the replay.
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // The console's load arithmetic: with `track` the framebuffer bookkeeping of a recorded load,
    // without it the copy into `tmem`.
    void loadTileOperation(const TileDescriptor& tile, const TextureImage& image, bool track);
    void loadBlockOperation(const TileDescriptor& tile, const TextureImage& image, bool track);
    void loadTLUTOperation(const TileDescriptor& tile, const TextureImage& image, bool track);
    // Copies a recorded load into `tmem` and remembers it at every TMEM word it writes.
    void replayLoad(const LoadOperation& load);
    // Ends the current framebuffer pair when guest bytes [start, end) meet what it has drawn.
    void checkFramebufferSampling(uint32_t start, uint32_t end);
    void trackFramebufferLoad(const FramebufferLoad& load);
    // Whether the image area of a load could be copied from a framebuffer.
    bool checkImageCopy(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // Hashes the image area of a load in guest memory with a, b, c and d (its pixel size, format,
    // load mode and palette); true when a loaded texture pack replaces that hash. The hash is left
    // unwritten when no pack is loaded, or the area is empty or leaves guest memory.
    bool checkImageReplacement(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt,
                               uint8_t a, uint8_t b, uint16_t c, uint16_t d, uint64_t& hash);

    // The palette area of TMEM a tile of this pixel size and palette reads.
    struct TMEMRange {
        uint32_t offset;
        uint32_t size;
    };
    static TMEMRange paletteRange(uint8_t siz, uint8_t palette);

    // Rectangles (ulx, uly, lrx, lry in 10.2; s, t in s10.5; steps in s5.10), each a draw call of
    // its own, by the rectangle alignment in force or the given one.
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& align);
    void texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, uint16_t s, uint16_t t,
                 uint16_t dsdx, uint16_t dtdy, bool flip);
    void texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, uint16_t s, uint16_t t,
                 uint16_t dsdx, uint16_t dtdy, bool flip, const ExtendedAlignment& align);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint16_t s, uint16_t t, uint16_t dsdx,
                  uint16_t dtdy, bool flip, const ExtendedAlignment& align);
    // `count` triangles in screen space: 3 x count positions {x, y, z, w} (x and y in pixels),
    // texture coordinates {s, t} in texels and colours {r, g, b, a}.
    void drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors,
                  uint8_t tile, uint8_t levels);

    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette,
                 uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setTileReplacementHash(uint8_t tile, uint64_t hash);
    void clearTileReplacementHash(uint8_t tile);
    void setOtherMode(uint32_t high, uint32_t low);
    void setCombine(uint64_t bits);
    void setEnvColor(uint32_t rgba);
    void setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t rgba);
    void setBlendColor(uint32_t rgba);
    void setFogColor(uint32_t rgba);
    void setFillColor(uint32_t value);
    void setPrimDepth(uint16_t z, uint16_t dz);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t centerR, uint32_t scaleR, uint32_t widthR);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB,
                  uint32_t widthB);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                    const ExtendedAlignment& align);
    void setRectAlign(const ExtendedAlignment& align) { rectAlign = align; }
    void setScissorAlign(const ExtendedAlignment& align) { scissorAlign = align; }
    void forceUpscale2D(uint8_t on);
    void forceTrueBilerp(uint8_t mode);
    void forceScaleLOD(uint8_t on);

    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();

    // The extents of the workload's pair `pairIndex`; false, with nothing written, when it drew
    // nothing.
    bool framebufferPairExtents(uint32_t pairIndex, FramebufferPairExtents& extents);

    // x anchored at origin/1024 of the colour image's width, for origins up to 0x7FF.
    int32_t applyOrigin(int32_t x, uint16_t origin) const;

    static CombinerColorInput combinerColorInput(uint32_t w0, uint32_t w1, uint32_t input, bool secondCycle);
    static CombinerAlphaInput combinerAlphaInput(uint32_t w0, uint32_t w1, uint32_t input, bool secondCycle);

    // The entries in force.
    const uint32_t* combine() const { return combineStack[depths[Combine] - 1]; }
    const float* envColor() const { return envColorStack[depths[Env] - 1]; }
    const float* primColor() const { return primColorStack[depths[Prim] - 1]; }
    const float* primLOD() const { return primLODStack[depths[Prim] - 1]; }
    const float* primDepth() const { return primDepthStack[0]; }
    const float* blendColor() const { return blendColorStack[depths[Blend] - 1]; }
    const float* fogColor() const { return fogColorStack[depths[Fog] - 1]; }
    uint32_t fillColor() const { return fillColorStack[depths[Fill] - 1]; }
    const FixedPointRect& scissor() const { return scissorStack[depths[Scissor] - 1].rect; }
    uint8_t scissorMode() const { return scissorStack[depths[Scissor] - 1].mode; }

    // The stack depths, in this order.
    enum StackIndex { Combine, Env, Prim, PrimDepth, Blend, Fog, Fill, Scissor, StackCount };

    struct ScissorEntry {
        FixedPointRect rect;
        uint8_t mode;
    };

    uint8_t tmem[4096] = {};
    TextureImage textureImage{};
    TileDescriptor tiles[8]{};
    uint64_t tileReplacementHashes[8] = {};
    ColorImage colorImage{};
    bool colorImageChanged = false;
    uint32_t depthImageAddress = 0;
    bool depthImageChanged = false;
    ExtendedAlignment rectAlign;
    ExtendedAlignment scissorAlign;
    uint16_t scissorLeftOrigin = 0x800;
    uint16_t scissorRightOrigin = 0x800;
    uint32_t extendedFlags = 0;
    const GBI* rdpGBI = nullptr;
    uint8_t commandLengths[256];
    State* state;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t combineStack[stack_size][2] = {};
    float envColorStack[stack_size][4] = {};
    float primColorStack[stack_size][4] = {};
    float primLODStack[stack_size][2] = {};
    float primDepthStack[stack_size][2] = {};
    float blendColorStack[stack_size][4] = {};
    float fogColorStack[stack_size][4] = {};
    uint32_t fillColorStack[stack_size] = {};
    ScissorEntry scissorStack[stack_size]{};
    int32_t depths[StackCount];
    int32_t convertK[6] = {};
    float keyCenter[3] = {};
    float keyScale[3] = {};
    uint32_t pendingCommandBytes = 0;
    uint32_t pendingCommandMissing = 0;
    alignas(8) uint8_t pendingCommand[256] = {};
    // Per TMEM word, the replayed load that last wrote it.
    LoadOperation loadsByTMEM[512] = {};
    std::vector<float> triangleScratch[3]; // the raw triangle decoder's positions, coordinates, colours

private:
    const LoadOperation* replaying = nullptr; // the load replayLoad is copying, noted at its words

    // Closes the draw call and the pair, and opens a pair for the current images.
    void startFramebufferPair();
    void setTileCoordinates(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void recordLoad(LoadOperationType type, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs,
                    uint16_t lrt);
    void warnAboutLoad(LoadOperationType type, uint8_t tile);
    // The framebuffer bookkeeping of a recorded load.
    void trackLoad(const FramebufferLoad& load);
    // The guest bytes, rows and TMEM layout of an image area given in 10.2 coordinates; none when
    // it is empty (lower-right edge above or left of the upper-left one) or past 32-bit addresses.
    std::optional<FramebufferLoad> imageArea(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs,
                                             uint16_t lrt) const;
    // Selects the draw call's texture tile and level count, marking Texture when they change.
    void selectTexture(uint8_t tile, uint8_t levels);
    // Starts a new framebuffer pair when an image changed and opens a projection of this kind in
    // the current one; the draw call closes first when the primitive needs one of its own or the
    // projection is new. None without a workload.
    FramebufferPair* primitivePair(ProjectionKind kind, bool ownDrawCall);
    // The pair's drawn areas grow by what of `area` lies inside the scissor.
    void widenDrawnAreas(FramebufferPair& pair, const FixedPointRect& scissor,
                         const FixedPointRect& area) const;
    uint32_t maskAddress(uint32_t address) const;
    bool push(StackIndex stack);
    bool pop(StackIndex stack);
};

// Length in 64-bit words of the RDP triangle command with this id: the edges, and the shade,
// texture and depth coefficients that bits 2, 1 and 0 add.
uint32_t rdpTriangleLength(uint8_t id);
// Decodes the triangle command at `command` (when its length fits in `wordsAvailable` 64-bit
// words) into three vertices (top, bottom, middle) and draws them as a raw triangle.
void RDPTriangleDecoder(State& state, const uint8_t* command, uint32_t wordsAvailable);

// Inline: the draw-call refresh decodes every input of a combine with constant arguments.
inline CombinerColorInput RDP::combinerColorInput(uint32_t w0, uint32_t w1, uint32_t input,
                                                  bool secondCycle) {
    using C = CombinerColorInput;
    uint32_t field;
    switch (input) {
    case 0:
        field = secondCycle ? (w0 >> 5) & 0xF : (w0 >> 20) & 0xF;
        return field <= 5 ? C(field) : field == 6 ? C::One : field == 7 ? C::Noise : C::Zero;
    case 1:
        field = secondCycle ? (w1 >> 24) & 0xF : (w1 >> 28) & 0xF;
        return field <= 5 ? C(field) : field == 6 ? C::KeyCenter : field == 7 ? C::K4 : C::Zero;
    case 2: {
        field = secondCycle ? w0 & 0x1F : (w0 >> 15) & 0x1F;
        static constexpr C high[] = {
            C::KeyScale,   C::CombinedAlpha, C::Texel0Alpha, C::Texel1Alpha,     C::PrimitiveAlpha,
            C::ShadeAlpha, C::EnvAlpha,      C::LODFraction, C::PrimLODFraction, C::K5};
        return field <= 5 ? C(field) : field <= 15 ? high[field - 6] : C::Zero;
    }
    case 3:
        field = secondCycle ? (w1 >> 6) & 0x7 : (w1 >> 15) & 0x7;
        return field <= 5 ? C(field) : field == 6 ? C::One : C::Zero;
    default:
        return C::Zero;
    }
}

inline CombinerAlphaInput RDP::combinerAlphaInput(uint32_t w0, uint32_t w1, uint32_t input,
                                                  bool secondCycle) {
    using A = CombinerAlphaInput;
    static constexpr A sums[] = {A::Combined, A::Texel0,      A::Texel1, A::Primitive,
                                 A::Shade,    A::Environment, A::One,    A::Zero};
    static constexpr A products[] = {A::LODFraction, A::Texel0,      A::Texel1,          A::Primitive,
                                     A::Shade,       A::Environment, A::PrimLODFraction, A::Zero};
    switch (input) {
    case 0:
        return sums[secondCycle ? (w1 >> 21) & 7 : (w0 >> 12) & 7];
    case 1:
        return sums[secondCycle ? (w1 >> 3) & 7 : (w1 >> 12) & 7];
    case 2:
        return products[secondCycle ? (w1 >> 18) & 7 : (w0 >> 9) & 7];
    case 3:
        return sums[secondCycle ? w1 & 7 : (w1 >> 9) & 7];
    default:
        return A::Zero;
    }
}

} // namespace Lumarc
