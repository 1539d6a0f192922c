// Raster pipelines: the one routine that turns a raster program pair and a few switches into a
// graphics pipeline, and the specialised pipeline of one shader description, whose programs have the
// description's render parameters written into them as constants by the SPIR-V specializer.
#pragma once

#include "lumarc/shaders/shader_description.hpp"
#include "lumarc/shaders/spirv_specializer.hpp"

#include <array>
#include <memory>
#include <quarn/render_interface.hpp>
#include <string>
#include <utility>
#include <vector>

namespace Lumarc {

struct RasterPipelineDescription {
    quarn::RenderDevice* device = nullptr;
    const quarn::RenderPipelineLayout* pipelineLayout = nullptr;
    const quarn::RenderShader* vertexShader = nullptr;
    const quarn::RenderShader* pixelShader = nullptr;
    bool blendWithMemory = false;
    bool cullFront = false;
    bool noDepthClip = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool coverageWrap = false;
    bool highPrecisionColor = false;
    std::vector<quarn::RenderSpecConstant> specConstants;
    quarn::RenderMultisampling multisampling;
};

extern const std::array<quarn::RenderInputSlot, 3> RasterInputSlots;
extern const std::array<quarn::RenderInputElement, 3> RasterInputElements;

// The specialization constant that sizes the raster programs' texture arrays (sets 1 and 2).
inline constexpr uint32_t RasterTextureArraySizeSpecId = 5;
// The specialization constant that lets replacement textures go through the hardware samplers (1) or
// keeps them to texel fetches (0).
inline constexpr uint32_t RasterReplacementSamplersSpecId = 6;

// The raster programs' specialization constants for this device: the texture-array size from the
// device's boundless range limit, and the hardware samplers for replacements unless the device samples
// a texture picked from an array with the wrong sampler.
std::vector<quarn::RenderSpecConstant> rasterSpecConstants(const quarn::RenderDevice& device);

// The six SPIR-V modules that specialisation patches, in this order.
enum class RasterModule : uint32_t {
    Vertex,
    VertexFlatColor,
    Pixel,
    PixelMultisampled,
    PixelFlatColor,
    PixelFlatColorMultisampled,
    Count
};
using RasterModules = std::array<SpirvSpecializer, size_t(RasterModule::Count)>;

// The embedded words of one of the six modules.
std::pair<const uint32_t*, size_t> rasterModuleWords(RasterModule module);

// The pipeline of a description's specialised programs: the description's switches, the device's
// specialization constants and the multisampling.
RasterPipelineDescription specialisedPipelineDescription(quarn::RenderDevice* device,
                                                         const ShaderDescription& description,
                                                         const quarn::RenderPipelineLayout* pipelineLayout,
                                                         const quarn::RenderShader* vertexShader,
                                                         const quarn::RenderShader* pixelShader,
                                                         const quarn::RenderMultisampling& multisampling);

class RasterShader {
public:
    ShaderDescription description;
    quarn::RenderDevice* device = nullptr;
    std::unique_ptr<quarn::RenderPipeline> pipeline; // null when building failed

    // Builds the pipeline on the calling thread; a failure prints one line and leaves it empty.
    RasterShader(quarn::RenderDevice* device, const ShaderDescription& description,
                 const quarn::RenderPipelineLayout* pipelineLayout, quarn::RenderShaderFormat shaderFormat,
                 const quarn::RenderMultisampling& multisampling, const RasterModules* spirvModules);
    // A shader around a pipeline made elsewhere (the shader cache's tests).
    RasterShader(const ShaderDescription& description, std::unique_ptr<quarn::RenderPipeline> pipeline);
    ~RasterShader();

    static std::unique_ptr<quarn::RenderPipeline>
    createPipeline(const RasterPipelineDescription& description);

    // The vertex and pixel texts of the description's programs as the shader-compiler path writes them.
    static std::pair<std::string, std::string> generateShaderText(const ShaderDescription& description);
};

} // namespace Lumarc
