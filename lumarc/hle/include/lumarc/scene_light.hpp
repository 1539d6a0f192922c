// The estimate of one dominant scene light per perspective projection, for the renderer's own
// lighting: each lit draw call that closes adds the game's lights to its projection's lists, and
// the heaviest direction becomes the projection's scene light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lumarc {

class State;

// The light record of the light presets, as frame processing reads it.
struct SceneLight {
    float position[3];
    float direction[3];
    float diffuseColor[3];
    float attenuationRadius;
    float pointRadius;
    float spotFalloffCosine;
    float spotMaxCosine;
    float specularColor[3];
    float shadowOffset;
    float attenuationExponent;
    float flickerIntensity;
    uint32_t groupBits;
};
static_assert(sizeof(SceneLight) == 80);
static_assert(offsetof(SceneLight, attenuationRadius) == 36 && offsetof(SceneLight, specularColor) == 52 &&
              offsetof(SceneLight, groupBits) == 76);

// One direction the projection's lights took, with their colours weighted by their squared length.
struct DirectionalLightEntry {
    alignas(16) float direction[4]; // x, y, z, 0; the light's bytes / 127, not normalised
    float colorSum[4];              // r, g, b, 0
    float weight;
};
static_assert(sizeof(DirectionalLightEntry) == 48);

// What a projection accumulates for its estimate.
struct ProjectionLists {
    std::vector<DirectionalLightEntry> directionalLights; // in order of first appearance
    float ambientSum[4] = {};                             // r, g, b, unused
    int32_t ambientCount = 0;

    void reset() {
        directionalLights.clear();
        ambientSum[0] = ambientSum[1] = ambientSum[2] = ambientSum[3] = 0.0f;
        ambientCount = 0;
    }
};

namespace DirectionalLightAccumulator {
// Adds light `index` of the state's RSP; a positional light (byte 3 set while point lighting is on)
// adds nothing.
void addLight(ProjectionLists& lists, const State& state, uint8_t index, bool pointLighting);
// The entry of the greatest weight (the first of equal ones) as a light of that direction and its
// mean colour times `intensity`, placed `distance` away; without one, or when its direction is
// zero, the default light.
SceneLight estimateSceneLight(const ProjectionLists& lists, float intensity, float distance);
} // namespace DirectionalLightAccumulator

namespace AmbientLightAccumulator {
void addLight(ProjectionLists& lists, const State& state, uint8_t index);
}

} // namespace Lumarc
