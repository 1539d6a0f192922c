/*
 * Collects the lights of a projection into running sums and derives one scene light from the
 * directional ones. Directional lights merge by exact direction, and each entry keeps a colour sum
 * weighted by brightness beside the sum of the weights, so that estimateSceneLight can turn them
 * into a mean later. Ambient light is kept as a plain sum and a count. The accumulators hold no
 * state of their own: it lives in the ProjectionLists passed in, which State::flushDrawCall fills
 * for each draw call it records.
 */
#include "lumarc/scene_light.hpp"

#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"

#include <cmath>

namespace Lumarc {
namespace {

// The light's colour (bytes 0-2) in 0-1.
void colorOf(const uint8_t* light, float out[3]) {
    // Guest words are stored byte-swapped, so byte i of a word sits at i ^ 3: byte 0 is read from
    // offset 3.
    for (int i = 0; i < 3; i++) {
        out[i] = static_cast<float>(light[i ^ 3]) / 255.0f;
    }
}

constexpr float default_direction[3] = {0.5f, 1.0f, 0.0f};
constexpr float default_color[3] = {0.8f, 0.7f, 0.6f};

} // namespace

void DirectionalLightAccumulator::addLight(ProjectionLists& lists, const State& state, uint8_t index,
                                           bool pointLighting) {
    const uint8_t* light = state.rsp->lights[index % 8];
    if (pointLighting && light[3 ^ 3] != 0) {
        return;
    }
    float color[3];
    colorOf(light, color);
    // The squared length of the colour: white weighs 3, mid grey about 0.75 and black 0, so a
    // black light can never be chosen by estimateSceneLight.
    const float weight = color[0] * color[0] + color[1] * color[1] + color[2] * color[2];
    float direction[3];
    for (int i = 0; i < 3; i++) {
        direction[i] = static_cast<float>(static_cast<int8_t>(light[(8 + i) ^ 3])) / 127.0f;
    }
    for (DirectionalLightEntry& entry : lists.directionalLights) {
        // Exact comparison is enough, as equal direction bytes give equal floats.
        if (entry.direction[0] == direction[0] && entry.direction[1] == direction[1] &&
            entry.direction[2] == direction[2]) {
            for (int i = 0; i < 3; i++) {
                entry.colorSum[i] += color[i] * weight;
            }
            entry.weight += weight;
            return;
        }
    }
    lists.directionalLights.push_back({{direction[0], direction[1], direction[2], 0.0f},
                                       {color[0] * weight, color[1] * weight, color[2] * weight, 0.0f},
                                       weight});
}

SceneLight DirectionalLightAccumulator::estimateSceneLight(const ProjectionLists& lists, float intensity,
                                                           float distance) {
    const DirectionalLightEntry* chosen = nullptr;
    float heaviest = 0.0f;
    for (const DirectionalLightEntry& entry : lists.directionalLights) {
        if (entry.weight > heaviest) {
            heaviest = entry.weight;
            chosen = &entry;
        }
    }
    // A light whose direction bytes are all zero points nowhere and cannot be placed.
    const bool placeable =
        chosen != nullptr &&
        (chosen->direction[0] != 0.0f || chosen->direction[1] != 0.0f || chosen->direction[2] != 0.0f);
    float direction[3], color[3];
    for (int i = 0; i < 3; i++) {
        direction[i] = placeable ? chosen->direction[i] : default_direction[i];
        // Dividing by the weights gives the mean: reds of 1.0 (weight 1) and 0.5 (weight 0.25)
        // give 1.125 / 1.25 = 0.9.
        color[i] = placeable ? chosen->colorSum[i] / chosen->weight : default_color[i];
    }
    // Never zero, since an all-zero direction was replaced by the default above.
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    SceneLight light{};
    for (int i = 0; i < 3; i++) {
        light.position[i] = direction[i] / length * distance;
        light.direction[i] = direction[i];
        light.diffuseColor[i] = color[i] * intensity;
        light.specularColor[i] = light.diffuseColor[i] * 0.5f;
    }
    light.attenuationRadius = 1e11f;
    light.pointRadius = distance * 0.01f;
    light.spotFalloffCosine = 1.0f;
    light.spotMaxCosine = 1.0f;
    light.shadowOffset = 0.0f;
    light.attenuationExponent = 1.0f;
    light.flickerIntensity = 0.0f;
    light.groupBits = 1;
    return light;
}

void AmbientLightAccumulator::addLight(ProjectionLists& lists, const State& state, uint8_t index) {
    float color[3];
    colorOf(state.rsp->lights[index % 8], color);
    for (int i = 0; i < 3; i++) {
        lists.ambientSum[i] += color[i];
    }
    lists.ambientCount++;
}

} // namespace Lumarc
