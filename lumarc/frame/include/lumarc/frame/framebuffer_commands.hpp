// The commands of one framebuffer pair: for every draw call, which pipeline draws it and how the
// console's scissors, fills and rectangles map onto the scaled and possibly widened render target.
// 3D viewports are squeezed back to the game's proportions and anchored to their screen origins;
// fill-mode draws become clears and the vertex depth-test markers become tests. Building needs no
// GPU; the framebuffer renderer records the commands. One thread at a time.
#pragma once

#include "lumarc/frame_records.hpp"
#include "lumarc/shaders/shader_description.hpp"

#include <cstdint>
#include <quarn/render_interface.hpp>
#include <vector>

namespace Lumarc {

class RasterShaderUber;
class ShaderCache;

enum class RenderCommandType : uint32_t {
    None = 0,
    RSPTriangles = 2, // indexed triangles of a transformed projection
    RDPTriangles = 3, // raw RDP triangles
    Rectangles = 4,
    Clear = 5,
    VertexTestZ = 6, // start of a vertex depth test
};

// The push constants of the vertex depth test.
struct RSPVertexTestZCB {
    float resolutionScale[2];
    uint32_t vertexIndex;
    uint32_t srcIndexStart;
    uint32_t dstIndexStart;
    uint32_t indexCount;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);

namespace RenderCommandFlag {
inline constexpr uint8_t VertexTestIndices = 0x1; // draw from the vertex test's destination indices
inline constexpr uint8_t PostBlendNoise = 0x2;
inline constexpr uint8_t NegativeNoise = 0x4;
} // namespace RenderCommandFlag

// One command; its index in the renderer's list is its render index.
struct RenderCommand {
    RenderCommandType type = RenderCommandType::None;
    ShaderDescription description{};                 // draws
    const quarn::RenderPipeline* pipeline = nullptr; // draws
    quarn::RenderRect clearRect{};                   // Clear, in target pixels
    float clearValue[4] = {};                        // Clear: colour, or the depth in [0]
    RSPVertexTestZCB vertexTest{};                   // VertexTestZ
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {0.0f, 0.0f};
    quarn::RenderRect scissor{}; // target pixels; an empty one is not drawn
    uint32_t first = 0;          // first index (RSPTriangles) or vertex
    uint32_t triangleCount = 0;
    uint8_t flags = 0;
};

// Where the pipelines of draws come from: the shader cache's specialised shaders, else the
// ubershader's.
class RenderPipelineChooser {
public:
    virtual ~RenderPipelineChooser() = default;
    // Null while the description's shader is not built.
    virtual const quarn::RenderPipeline* specialized(const ShaderDescription& description) = 0;
    virtual const quarn::RenderPipeline* uber(bool depthTest, bool depthWrite, bool coverageWrap) = 0;
};

class ShaderCachePipelines final : public RenderPipelineChooser {
public:
    ShaderCachePipelines(ShaderCache& cache, const RasterShaderUber& ubershader)
        : cache(cache), ubershader(ubershader) {}
    const quarn::RenderPipeline* specialized(const ShaderDescription& description) override;
    const quarn::RenderPipeline* uber(bool depthTest, bool depthWrite, bool coverageWrap) override;

private:
    ShaderCache& cache;
    const RasterShaderUber& ubershader;
};

struct FramebufferCommandArgs {
    const Workload* workload = nullptr;
    uint32_t pairIndex = 0;
    uint32_t framebufferWidth = 0; // N64 pixels of the colour image
    uint32_t framebufferHeight = 0;
    uint32_t targetWidth = 0; // render-target pixels
    uint32_t targetHeight = 0;
    float resolutionScale[2] = {1.0f, 1.0f}; // target pixels per N64 pixel; x exceeds y when widened
    float viAspect = 1.0f;
    float targetAspect = 1.0f;
    float extAspectBlend = 0.0f;
    float horizontalMisalignment = 0.0f;
    bool hasColorTarget = true;
    bool ubershadersOnly = false;
    bool fixLRWithScissor = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    uint32_t maxDrawCalls = UINT32_MAX; // draw calls of the pair that may still become commands
    RenderPipelineChooser* pipelines = nullptr;
};

class FramebufferCommandBuilder {
public:
    // Appends the pair's commands to `commands` (with their render indices), their indices to
    // `indexList`, and sets the pass's viewport.
    static void build(const FramebufferCommandArgs& args, std::vector<RenderCommand>& commands,
                      std::vector<RenderIndices>& renderIndices, std::vector<uint32_t>& indexList,
                      quarn::RenderViewport& viewport);
};

// A console rectangle in target pixels: scaled, narrowed by `narrowing` about its anchors (the
// screen origins, 0 to 1024 of the framebuffer width, weighted by `originWeight`; above 2047 none);
// anchored edges land on multiples of the whole vertical scale (at least 1), less the misalignment.
quarn::RenderRect scaleRectToTarget(const FixedPointRect& rect, const float resolutionScale[2],
                                    uint32_t framebufferWidth, float narrowing, float originWeight,
                                    int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin);

// The inspector's limits, held to what the workload has: the pairs drawn when it views pair
// `viewFramebuffer` (-1 none), and the draw calls a pair may still draw when it views draw call
// `viewDrawCall` (-1 none) and `drawsBefore` were drawn in the pairs before it.
uint32_t inspectorPairLimit(uint32_t pairCount, int32_t viewFramebuffer);
uint32_t inspectorDrawLimit(uint32_t pairDrawCalls, int32_t viewDrawCall, uint64_t drawsBefore);

} // namespace Lumarc
