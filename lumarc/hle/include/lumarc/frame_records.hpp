// The records that carry one game frame from the display-list interpreter to frame processing:
// the workload with its draw data, framebuffer pairs and projections, copies of guest memory, and
// the small framebuffer and video-interface records that travel inside them. They hold no GPU
// objects, so the interpreter fills them without a device.
#pragma once

#include "lumarc/draw_call.hpp"
#include "lumarc/fixed_point_rect.hpp"
#include "lumarc/load_operation.hpp"
#include "lumarc/matrix.hpp"
#include "lumarc/scene_light.hpp"
#include "lumarc/video_interface.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lumarc {

// How frame interpolation treats a group of matrices.
struct TransformGroup {
    uint32_t id = 0xFFFFFFFF; // 0xFFFFFFFF: the default group
    uint8_t decompose = 1;
    uint8_t position = 2;
    uint8_t rotation = 2;
    uint8_t scale = 2;
    uint8_t skew = 2;
    uint8_t perspective = 2;
    uint8_t vertex = 0;
    uint8_t texcoord = 0;
    uint8_t tile = 2;
    uint8_t lookAt = 2;
    uint8_t ordering = 1;
    uint8_t aspect = 0;
    uint8_t editable = 0;
    uint8_t unused[3] = {};

    bool operator==(const TransformGroup&) const = default;
};
static_assert(sizeof(TransformGroup) == 20);
static_assert(offsetof(TransformGroup, decompose) == 4 && offsetof(TransformGroup, editable) == 16);

// A framebuffer area a texture load reads. Hashed as raw bytes: value-initialise it before
// setting fields so the padding is zero.
struct FramebufferTile {
    uint32_t address;
    uint8_t siz;
    uint8_t fmt; // 0-4 image formats, 5 depth
    uint32_t left;
    uint32_t top;
    uint32_t right;
    uint32_t bottom;
    uint32_t lineWidth;
    uint32_t ditherMode;

    uint64_t hash() const;
};
static_assert(sizeof(FramebufferTile) == 32 && offsetof(FramebufferTile, left) == 8);

enum class FramebufferOperationKind : uint32_t { WriteChanges = 1, CreateTileCopy = 2, ReinterpretTile = 3 };

struct FramebufferOperation {
    FramebufferOperationKind kind;
    struct {
        uint32_t address;
        uint64_t storageId;
    } writeChanges;
    struct {
        uint32_t address;
        uint64_t tileCopyId;
        FramebufferTile tile;
    } createTileCopy;
    struct {
        uint64_t sourceTileCopyId;
        uint8_t sourceSiz;
        uint8_t sourceFmt;
        uint64_t destinationTileCopyId;
        uint8_t destinationSiz;
        uint8_t destinationFmt;
        uint8_t reinterpretFlag;
        uint8_t always1;
        uint64_t tileParameters[2];
        uint64_t tlutHash;
        uint32_t palette;
    } reinterpretTile;
};

// GPU records of the vertex processing, filled by the RSP.
struct RSPViewport {
    float scale[3];
    float translate[3];
};
static_assert(sizeof(RSPViewport) == 24);
struct RSPFog {
    float mul;
    float offset;
};
static_assert(sizeof(RSPFog) == 8);
struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint32_t kc;
    uint32_t kl;
    uint32_t kq;
};
static_assert(sizeof(RSPLight) == 48);
struct RSPLookAt {
    float x[3];
    float y[3];
};
static_assert(sizeof(RSPLookAt) == 24);
struct RenderIndices {
    uint32_t instanceIndex;
    uint32_t faceIndicesStart;
    uint32_t rdpTileIndex;
    uint32_t rdpTileCount;
    uint32_t highlightColor;
};
static_assert(sizeof(RenderIndices) == 20);

enum class ProjectionKind : uint32_t { Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };

// Draw calls that share one transform.
struct Projection {
    ProjectionKind kind{};
    uint32_t transformIndex = 0;
    std::vector<DrawCall> drawCalls; // elements beyond drawCallCount are kept for reuse
    uint32_t drawCallCount = 0;
    FixedPointRect scissorRect;
    // The lights its lit draw calls used, and the scene lights estimated from them.
    ProjectionLists lists;
    std::vector<SceneLight> sceneLights;

    void reset() {
        kind = {};
        transformIndex = 0;
        drawCallCount = 0;
        scissorRect.reset();
        lists.reset();
        sceneLights.clear();
    }
    bool usesTransformedVertices() const {
        return kind == ProjectionKind::Perspective || kind == ProjectionKind::Orthographic;
    }
};

// Why a framebuffer pair ended.
enum class FlushReason : uint32_t {
    None = 0,
    SamplesColorImage = 1,
    SamplesDepthImage = 2,
    ColorImageChanged = 3,
    DepthImageChanged = 4,
    FullSync = 5,
};
const char* flushReasonText(FlushReason reason);

// One colour image and one depth image drawn together.
struct FramebufferPair {
    uint32_t colorAddress = 0;
    uint8_t colorFmt = 0;
    uint8_t colorSiz = 0;
    uint16_t colorWidth = 0;
    uint8_t clearColorFirst = 0;
    uint32_t depthAddress = 0;
    uint8_t clearDepthFirst = 0;
    uint8_t depthAsColor = 0;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections; // elements beyond projectionCount are kept for reuse
    uint32_t projectionCount = 0;
    uint32_t drawCallCount = 0;
    uint8_t depthRead = 0;
    uint8_t depthWrite = 0;
    uint8_t rdramSync = 0;
    uint8_t fillRectanglesOnly = 1;
    uint8_t clearsNextDepth = 0; // its fill rectangles cleared the depth image of the next pair
    bool colorNeedsLoad = false; // the images changed in guest memory since they were drawn
    bool depthNeedsLoad = false;
    bool needsLoad = false;
    std::vector<uint32_t> discardedAddresses;
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    uint32_t ditherCounts[4] = {};
    FixedPointRect scissorRect;
    FixedPointRect drawColorRect;
    FixedPointRect drawDepthRect;
    FlushReason flushReason = FlushReason::None;

    void reset();
    bool isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }
    uint32_t addProjection(uint32_t transformIndex, ProjectionKind kind);
    bool findLastProjection(uint32_t transformIndex, ProjectionKind kind) const {
        if (projectionCount == 0) {
            return false;
        }
        const Projection& last = projections[projectionCount - 1];
        return last.transformIndex == transformIndex && last.kind == kind;
    }
    // Appends a copy of the draw call to the last projection (one is opened when there is none),
    // widens that projection's scissor by the call's and counts the call in the pair's flags.
    void addDrawCall(const DrawCall& drawCall);
    // Whether the pair replaces its colour image without its rectangles blending with the colour
    // already in memory.
    bool rectanglesIgnoreMemoryColor() const;
};

struct RDRAMCopy {
    uint32_t fenceId;
    uint32_t address;
    uint32_t offset;
    uint32_t length;
};

// Copies of guest memory taken while a workload is built.
struct RDRAMCopyBuffer {
    uint32_t usedBytes = 0;
    std::vector<uint8_t> bytes;
    std::vector<RDRAMCopy> copies;

    void add(uint32_t fenceId, uint32_t address, const uint8_t* data, uint32_t length);
    // The last copy of `address` whose fence id is at most `fenceId`.
    std::optional<RDRAMCopy> find(uint32_t fenceId, uint32_t address) const;
    const uint8_t* data(const RDRAMCopy& copy) const { return bytes.data() + copy.offset; }
    void reset();
};

// The per-frame arrays of a workload that the interpreter fills. Per-vertex arrays run in
// parallel; per-view-projection and per-world-transform arrays are indexed by those indices.
struct DrawData {
    std::vector<int16_t> positions; // 3 per vertex
    std::vector<int16_t> positionDeltas;
    std::vector<float> texcoords; // 2 per vertex
    std::vector<float> texcoordDeltas;
    std::vector<uint8_t> normalColors; // 4 per vertex
    std::vector<uint16_t> vertexViewProjIndices;
    std::vector<uint16_t> vertexWorldIndices;
    std::vector<uint16_t> vertexFogIndices;
    std::vector<uint16_t> vertexLightIndices;
    std::vector<uint8_t> vertexLightCounts;
    std::vector<uint16_t> vertexLookAtIndices;
    std::vector<uint32_t> faceIndices;
    std::vector<uint32_t> vertexModifications; // pairs {vertex index << 1 | depth, raw value}
    std::vector<float> transformedPositions;   // 4 per vertex
    std::vector<float> screenPositions;        // 4 per vertex
    std::vector<RDPParams> rdpParams;          // per draw call, in draw order over the pairs
    std::vector<RenderParams> renderParams;    // per draw call, in draw order over the pairs
    std::vector<RenderIndices> renderIndices;
    std::vector<Matrix> viewTransforms;
    std::vector<Matrix> projTransforms;
    std::vector<Matrix> viewProjTransforms;
    std::vector<Matrix> displayViewTransforms;
    std::vector<Matrix> displayProjTransforms;
    std::vector<Matrix> displayViewProjTransforms;
    std::vector<Matrix> prevDisplayViewTransforms;
    std::vector<Matrix> prevDisplayProjTransforms;
    std::vector<Matrix> prevDisplayViewProjTransforms;
    std::vector<Matrix> worldTransforms;
    std::vector<Matrix> prevWorldTransforms;
    std::vector<Matrix> invTWorldTransforms;
    std::vector<Matrix> interpWorldTransforms;
    std::vector<RSPViewport> rspViewports;
    std::vector<int16_t> viewportClipRatios; // 4 per view-projection
    std::vector<uint16_t> viewportOrigins;
    std::vector<RSPFog> rspFogs;
    std::vector<RSPLight> rspLights;
    std::vector<RSPLookAt> lookAts;
    std::vector<RSPLookAt> interpLookAts;
    std::vector<float> rectPositions; // 4 per vertex
    std::vector<float> rectTexcoords; // 2 per vertex
    std::vector<float> rectColors;    // 4 per vertex
    std::vector<TransformGroup> transformGroups;
    std::vector<uint32_t> worldTransformGroups;
    std::vector<uint32_t> viewProjTransformGroups;
    std::vector<uint32_t> worldTransformSegmentedAddresses;
    std::vector<uint32_t> worldTransformPhysicalAddresses;
    std::vector<uint32_t> worldTransformVertexStarts;
    std::vector<RDPTile> rdpTiles;       // the draw calls' tiles, parallel to drawCallTiles
    std::vector<RDPTile> interpRdpTiles; // rdpTiles with scrolling blended, for a display frame
    std::vector<DrawCallTile> drawCallTiles;
    std::vector<GPUTile> gpuTiles; // parallel to drawCallTiles, filled by frame processing
    // Guest matrix address -> index into worldTransformGroups or viewProjTransformGroups.
    std::multimap<uint32_t, uint32_t> transformAddressMap;

    // Empties every array and appends the defaults of a new frame.
    void reset();
};

// printf-style formatting into a new string.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The draw calls of one whole-image texture (a 2D background drawn in bands), which the inspector
// offers as one replaceable texture: from draw call drawCallIndex of that projection on.
struct TileReplacement {
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t drawCallIndex = 0;
    uint32_t drawCallCount = 0;
    uint64_t replacementHash = 0; // 0: none open
};

struct Warning {
    uint32_t kind;
    std::string message;
    uint32_t indices[3];
};

// The inspector's free camera, copied into every workload it sends.
struct FreeCamera {
    uint8_t enabled = 0;
    uint32_t group = 0; // the perspective camera group whose projections take these matrices
    Matrix view = Matrix::identity();
    Matrix projection = Matrix::identity();
};

// The inspector's view settings at the time a workload was sent.
struct DebuggerView {
    bool viewDepthBuffer = false; // the viewed pair's depth image is shown instead of its colour image
    int32_t viewFramebuffer = -1; // the last pair drawn, whose image the present is given; -1: all
    uint32_t viewedAddress = 0;   // guest address of that image
    int32_t viewDrawCall = -1;    // the last draw call drawn, counted over the workload; -1: all
    // The display-frame weight a paused workload is drawn at (1: the game frame itself).
    float interpolationWeight = 1.0f;
};
static_assert(sizeof(DebuggerView) == 20);

// One game frame's work, from one full synchronisation to the next.
struct Workload {
    uint64_t submissionFrame = 0;
    DrawData drawData;
    std::vector<FramebufferPair> fbPairs; // elements beyond fbPairCount are kept for reuse
    std::vector<Warning> warnings;
    uint32_t fbPairCount = 0;
    uint32_t closedPairCount = 0;
    uint32_t drawCallCount = 0;
    RDRAMCopyBuffer rdramCopies;
    std::vector<LoadOperation> loadOperations; // in recording order
    uint32_t loadsAtLastRefresh = 0;           // the list's length at the last draw-call refresh
    uint32_t gameFrameRate = 0;
    uint32_t viWidth = 0;
    uint32_t viHeight = 0;
    std::multimap<uint32_t, uint32_t> groupTransforms;
    std::vector<uint32_t> ungroupedTransforms;
    uint64_t workloadId = 0;
    uint64_t presentId = 0;
    uint8_t paused = 0;
    uint32_t testZIndexCount = 0;
    float ditherNoiseStrength = 1.0f;
    std::vector<TileReplacement> tileReplacements;
    // What the presets brought: the lights of the enabled light presets and those placed on matched
    // draw calls, and every draw call's material in draw order over the pairs.
    std::vector<SceneLight> lights;
    std::vector<MaterialProperties> materials;
    DebuggerView debuggerView;
    FreeCamera freeCamera;
    // Times begun: what the interpreter worked out about the workload's records (its triangle
    // checks) holds only within one beginning.
    uint64_t beginCount = 0;

    Workload() { reset(); }
    void reset();
    void begin(uint64_t frame) {
        reset();
        submissionFrame = frame;
        beginCount++;
    }
    // Starts a pair for these images, reusing the last pair while it is empty; true when a pair
    // was appended.
    bool addFramebufferPair(uint32_t colorAddress, uint8_t fmt, uint8_t siz, uint16_t width,
                            uint32_t depthAddress);
    uint32_t currentFramebufferPairIndex() const { return fbPairCount == 0 ? 0 : fbPairCount - 1; }
};

// One screen update, from the front to the present thread.
struct Present {
    VI vi{};
    // The displayed image copied from guest memory when the VI shows 16- or 32-bit pixels.
    std::vector<uint8_t> displayedBytes;
    // At most one WriteChanges of CPU changes to the displayed framebuffer; the present thread gives
    // its storage back.
    std::vector<FramebufferOperation> operations;
    uint32_t viewedAddress = 0;
    uint8_t viewedValid = 0;
    // A repeat of the previous present for the paused inspector; its slot is not released.
    uint8_t repeat = 0;
    uint64_t presentId = 0;
    uint64_t workloadId = 0;
};

} // namespace Lumarc
