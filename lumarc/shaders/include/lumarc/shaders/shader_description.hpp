// The render state of one draw call that selects and keys its raster programs.
#pragma once

#include <cstdint>
#include <string>

namespace Lumarc {

struct ShaderDescription {
    uint32_t combineL = 0; // first word of the set-combine command, command byte included
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t flags = 0; // RenderFlags

    // XXH3-64 of the 20 bytes, seed 0: the key the shader cache keeps the description under.
    uint64_t hash() const;

    // The body of the generated getRenderParams function.
    void renderParamsText(std::string& text) const;

    bool operator==(const ShaderDescription&) const = default;
};
static_assert(sizeof(ShaderDescription) == 20);

// Bits of ShaderDescription::flags that decide pipeline state or program variants.
namespace RenderFlag {
inline constexpr uint32_t ClipSpacePosition = 1u << 0;
inline constexpr uint32_t NoDepthClip = 1u << 1;
inline constexpr uint32_t CullFront = 1u << 2;
inline constexpr uint32_t SmoothShading = 1u << 3;
inline constexpr uint32_t HighPrecisionColor = 1u << 29;
} // namespace RenderFlag

// The fixed-function switches a description asks of its pipeline.
struct RasterPipelineSwitches {
    bool blendWithMemory = false;
    bool cullFront = false;
    bool noDepthClip = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool coverageWrap = false;
    bool highPrecisionColor = false;

    bool operator==(const RasterPipelineSwitches&) const = default;
};

RasterPipelineSwitches pipelineSwitches(const ShaderDescription& description);

} // namespace Lumarc
