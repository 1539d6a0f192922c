// What the console's geometry microcode keeps while it walks a display list: segments, matrix
// stacks, viewports, lights, look-at vectors, fog, texture settings, modes and vertex slots, plus
// the renderer's own extensions (transform groups, float matrices, push/pop stacks).
#pragma once

#include "lumarc/frame_records.hpp"
#include "lumarc/matrix.hpp"

#include <cmath>
#include <cstdint>

namespace Lumarc {

class State;
struct GBI;

class RSP {
public:
    explicit RSP(State* state);

    void reset();
    void resetExtended();
    void setGBI(const GBI& gbi);
    void setNoN(bool on);

    // Addresses.
    void setSegment(uint32_t index, uint32_t base);
    uint32_t fromSegmentedUnmasked(uint32_t address) const;
    uint32_t fromSegmented(uint32_t address) const;
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);

    // Matrices.
    void matrix(uint32_t address, uint8_t parameters);
    void popMatrix(uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void insertMatrix(uint16_t offset, uint32_t value);
    void forceMatrix(uint32_t address);
    void computeModelViewProjection();
    void setModelViewProjectionChanged(bool changed) { modelViewProjectionChanged = changed; }
    void setFloatMatrixA(uint32_t address);
    void setFloatMatrixB(uint32_t address);

    // Viewports and clip ratios.
    void setViewport(uint32_t address);
    void setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    void setClipRatio(uint32_t index, int16_t value);
    void setAllClipRatios(int16_t ratio);

    // Lights, look-at, fog, texture.
    void setLight(uint32_t index, uint32_t address);
    void setLightColor(uint32_t index, uint32_t value);
    void setLightCount(uint32_t count);
    void setLookAt(uint32_t which, uint32_t address);
    void setLookAtVectors(const float x[3], const float y[3]);
    void setFog(int16_t mul, int16_t offset);
    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    void setVertexColorBase(uint32_t address);

    // Modes.
    void setGeometryMode(uint32_t bits);
    void clearGeometryMode(uint32_t bits);
    void modifyGeometryMode(uint32_t keep, uint32_t set);
    void pushGeometryMode();
    void popGeometryMode();
    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setObjRenderMode(uint32_t mode);

    // Vertices. Loads whose slots leave the 256 slots are refused and change nothing.
    void setVertex(uint32_t address, uint8_t count, uint32_t firstSlot);
    void setVertexWithColorBase(uint32_t address, uint8_t count, uint32_t firstSlot);
    // 24-byte records: a vertex, then where it was in the previous frame (x, y, z); the difference
    // is the vertex's velocity.
    void setVertexEXT(uint32_t address, uint8_t count, uint32_t firstSlot);
    // Records slots start .. end - 1 in the workload's draw data with the transforms, lights,
    // fog and look-at in force, and their clip-space and screen positions; with no velocity
    // (the EXT form leaves the velocity columns to its caller).
    void processVertices(uint32_t start, uint32_t end);
    void processVerticesEXT(uint32_t start, uint32_t end);
    // Opens a projection of this kind in the current framebuffer pair, recording a transform set
    // first when the projection or viewport changed.
    void addCurrentProjection(ProjectionKind kind);
    // Perspective or orthographic, from the estimated projection in force.
    ProjectionKind projectionKind() const {
        const Matrix& estimate = projectionEstimateStack[projectionStackSize - 1];
        return estimate[3][3] == 0.0f && std::fabs(estimate[1][1]) > 1e-6f ? ProjectionKind::Perspective
                                                                           : ProjectionKind::Orthographic;
    }

    // Triangles: slots of the vertex slots (raw: draw-data vertex indices). A triangle with a slot
    // above 255 or a vertex index that is not in the workload's columns (left from an earlier
    // workload) is dropped.
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c) { addTriangle(a, b, c, false); }
    void addTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw);
    // Triangles widen the framebuffer pair's scissor and drawn areas and the draw call's tile
    // bounds together, with the unions of those drawn while the state their checks found stays
    // current: this merges what is gathered. Whatever reads those areas or bounds, or closes the
    // draw call, calls it first.
    void boundPendingTriangles();
    // Edits a loaded vertex; a slot a triangle used is copied first, so earlier triangles keep it.
    void modifyVertex(uint32_t slot, uint32_t offset, uint32_t value);
    // Conditional branches on a vertex's screen depth or w; `command` moves when they branch.
    void branchZ(uint32_t target, uint32_t slot, uint32_t value, const uint8_t*& command);
    void branchW(uint32_t target, uint32_t slot, uint32_t value, const uint8_t*& command);
    // Opens a run of draw calls drawn only where the slot's vertex passes the depth test (a draw call
    // of its own holding the vertex); the end closes it with a second one. A slot that is not in
    // the workload opens nothing.
    void vertexTestZ(uint32_t slot);
    void endVertexTestZ();

    // Transform groups and branches.
    void matrixId(uint32_t id, bool push, bool projection, const uint8_t settings[13], bool edit, bool edit2);
    void popMatrixId(uint8_t count, bool projection);
    void forceBranch(bool on) { forceBranchFlag = on ? 1 : 0; }

    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    const Matrix& modelView() const { return modelViewStack[modelViewStackSize - 1]; }
    const Matrix& projection() const { return projectionStack[projectionStackSize - 1]; }

    struct OtherMode {
        uint32_t low;
        uint32_t high;
    };
    struct Texture {
        uint8_t tile;
        uint8_t levels;
        uint8_t on;
        uint16_t scaleS;
        uint16_t scaleT;
    };
    struct ViewportAlign {
        uint16_t origin;
        int16_t offsetX;
        int16_t offsetY;
    };

    State* state;
    Matrix modelViewStack[32];
    uint32_t modelViewSegmentedAddresses[32];
    uint32_t modelViewAddresses[32];
    int32_t modelViewStackSize;
    Matrix viewStack[16];
    Matrix projectionEstimateStack[16];
    Matrix projectionStack[16];
    Matrix invProjectionStack[16];
    uint32_t projectionSegmentedAddresses[16];
    uint32_t projectionAddresses[16];
    int32_t projectionStackSize;
    uint16_t viewProjIndex;
    uint16_t worldIndex;
    uint16_t fogIndex;
    uint16_t lightIndex;
    uint16_t lookAtIndex;
    uint8_t lightCount;
    bool projectionChanged;
    bool invProjectionValid;
    bool viewportChanged;
    Matrix modelViewProjection;
    bool modelViewProjectionChanged;
    bool modelViewProjectionForced;
    int32_t projectionIndex;
    RSPViewport viewportStack[16];
    int32_t viewportStackSize;
    int16_t clipRatios[4];
    uint8_t vertexSlots[256][16];
    uint32_t vertexIndices[256];
    uint64_t usedVertexSlots[4];
    uint8_t lights[8][16];
    int32_t numLights;
    int32_t fogRecordIndex;
    int32_t lightRecordIndex;
    int32_t lightRecordCount;
    int32_t lookAtRecordIndex;
    uint32_t vertexColorBase;
    bool fogChanged;
    bool lightsChanged;
    bool lookAtChanged;
    RSPLookAt lookAt;
    OtherMode otherModeStack[16];
    int32_t otherModeStackSize;
    uint32_t geometryModeStack[16];
    int32_t geometryModeStackSize;
    Texture texture;
    uint32_t objRenderMode = 0;
    RSPFog fog;
    bool noN;
    uint32_t cullBothMask;
    uint32_t cullFrontMask;
    uint32_t projectionFlag;
    uint32_t loadFlag;
    uint32_t pushFlag;
    uint32_t shadingSmoothMask;
    bool pointLighting = false;
    uint32_t segments[16];
    uint8_t objectScratch[256] = {};
    uint32_t objectTextureStatus[4] = {};
    uint8_t objectLoadMarker = 0;
    ViewportAlign viewportAlign;
    uint8_t vertexTestZMode;
    uint32_t vertexTestZIndex;
    uint16_t viewportOrigin;
    TransformGroup modelViewGroupStack[256];
    int32_t modelViewGroupStackSize;
    bool modelViewGroupChanged;
    uint32_t modelViewGroupIndex;
    TransformGroup projectionGroupStack[256];
    int32_t projectionGroupStackSize;
    bool projectionGroupChanged;
    uint32_t projectionGroupIndex;
    Matrix floatMatrixB;
    Matrix floatMatrixA;
    Matrix floatMatrixBA;
    Matrix invFloatMatrixB;
    Matrix invFloatMatrixA;
    Matrix invFloatMatrixBA;
    uint8_t forceBranchFlag;

private:
    // What a triangle reads of a vertex's row: its world index, its screen x and y (the facing
    // test) and the span its screen and texel bounds are taken from (the screen part widens
    // nothing at w = 0). Worked out once when the row is recorded or edited, and kept per slot for
    // the rows of `extentData`.
    static constexpr uint32_t no_row = UINT32_MAX;
    struct VertexExtent {
        uint32_t row = no_row; // the slot's row it describes
        uint16_t worldIndex = 0;
        float screenX = 0.0f;
        float screenY = 0.0f;
        PointSpan span;
    };
    static void describeVertex(VertexExtent& extent, uint32_t row, uint16_t worldIndex, float screenX,
                               float screenY, float s, float t);
    // The plain form: the extent read back from the row's columns.
    static void describeRow(VertexExtent& extent, const DrawData& data, uint32_t row);
    // The slot extents describe the rows of this draw data only while every row it gained since
    // they were worked out came from this RSP (a new workload, or a frame begun again, drops them).
    bool extentsCurrent(const DrawData& data) const {
        return &data == extentData && data.vertexWorldIndices.size() == extentRows;
    }
    // Drops every slot extent; the ones worked out from now on describe rows of `data`.
    void forgetExtents(const DrawData* data);
    // The extents of a triangle's vertices (slots, or rows when raw) read from the columns into
    // plainExtents; false when the triangle must be dropped.
    bool triangleExtents(const DrawData& data, const uint32_t (&vertices)[3], bool raw);
    // What a triangle adds to the draw call's tile bounds and, unless culled, to the framebuffer
    // pair's scissor and drawn colour and depth areas: gathered in the pending bounds.
    void widenTriangleBounds(const VertexExtent& v0, const VertexExtent& v1, const VertexExtent& v2,
                             uint32_t mode);
    // What a triangle checks before its geometry: a new framebuffer pair when the images changed, a
    // projection of the transform and kind in force, the texture, and the draw call closed and
    // refreshed when an attribute changed. Marks the state current, and takes what the bounds of
    // the triangles drawn while it stays so go into.
    void checkTriangleState();
    // Whether those checks would find nothing to do.
    bool triangleStateHolds() const;
    // After the other-mode stack's top changed: the RDP takes it.
    void otherModeChanged();
    void recordVertexTables(DrawData& data);
    void recordVertices(uint32_t start, uint32_t end, bool stillVelocity);
    // The draw-data row of a slot, or -1 when the slot or its row is not in the workload.
    int64_t vertexRow(uint32_t slot) const;
    void branchTo(uint32_t target, const uint8_t*& command);
    // Whether a depth branch holds for a draw-data row and the command's value.
    using VertexTest = bool (*)(const DrawData& data, size_t row, uint32_t value);
    // Branches when forced or when the test holds for the slot's row; never for a slot past the
    // table or one whose row is not in the workload.
    void branchOnVertex(uint32_t target, uint32_t slot, uint32_t value, VertexTest test,
                        const uint8_t*& command);
    // Host bytes of a guest record after translation, or null (reported) when it leaves guest
    // memory.
    const uint8_t* guestRecord(uint32_t segmentedAddress, uint32_t size, const char* what,
                               uint32_t* translated);
    void loadFloatMatrix(uint32_t address, Matrix& slot, Matrix& inverseSlot);

    VertexExtent slotExtents[256];
    VertexExtent plainExtents[3]; // those read from the columns for the triangle being added
    const DrawData* extentData = nullptr;
    size_t extentRows = 0;
    // The bounds gathered of the triangles drawn since the last checks, and where they go: the
    // workload (with the begin count it had: begun again, it dropped them), its pair and the draw
    // call's tiles; with whether they widen the depth area.
    struct PendingTriangles {
        BoundsUnion bounds;
        uint32_t count = 0;
        Workload* workload = nullptr;
        uint64_t begins = 0;
        uint32_t pairIndex = 0;
        uint32_t firstTile = 0;
        uint32_t tileCount = 0;
        bool depth = false;
    } pendingTriangles;
};

} // namespace Lumarc
