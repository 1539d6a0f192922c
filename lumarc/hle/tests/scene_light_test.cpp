// Scene light estimation: the directional and ambient accumulators over the RSP's lights, the
// estimate of the heaviest direction (ties, black lights, positional lights, a direction of zero),
// and the lights a closed lit draw call adds to its projection.
#include "lumarc/scene_light.hpp"
#include "support/draw_scene.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace Lumarc {
namespace {

using namespace testing;

// A light as the guest lays it out: colour, byte 3 (kc), direction bytes at 8-10.
void setLight(State& state, uint8_t index, uint8_t r, uint8_t g, uint8_t b, int8_t x, int8_t y, int8_t z,
              uint8_t kc = 0) {
    uint8_t* light = state.rsp->lights[index];
    const uint8_t bytes[16] = {
        r, g, b, kc, r, g, b, 0, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z)};
    for (int i = 0; i < 16; i++) {
        light[i ^ 3] = bytes[i];
    }
}

void expectDefaultLight(const SceneLight& light, float intensity, float distance) {
    const float length = std::sqrt(0.5f * 0.5f + 1.0f);
    EXPECT_FLOAT_EQ(light.direction[0], 0.5f);
    EXPECT_FLOAT_EQ(light.direction[1], 1.0f);
    EXPECT_FLOAT_EQ(light.direction[2], 0.0f);
    EXPECT_FLOAT_EQ(light.position[0], 0.5f / length * distance);
    EXPECT_FLOAT_EQ(light.position[1], 1.0f / length * distance);
    EXPECT_FLOAT_EQ(light.diffuseColor[0], 0.8f * intensity);
    EXPECT_FLOAT_EQ(light.diffuseColor[2], 0.6f * intensity);
}

TEST(SceneLight, TheHeaviestDirectionWins) {
    Harness harness;
    State& state = harness.state;
    ProjectionLists lists;
    // No light: the default light, with the fixed fields.
    const SceneLight none = DirectionalLightAccumulator::estimateSceneLight(lists, 1.5f, 25000.0f);
    expectDefaultLight(none, 1.5f, 25000.0f);
    EXPECT_FLOAT_EQ(none.specularColor[1], 0.7f * 1.5f * 0.5f);
    EXPECT_EQ(none.attenuationRadius, 1e11f);
    EXPECT_FLOAT_EQ(none.pointRadius, 250.0f);
    EXPECT_EQ(none.spotFalloffCosine, 1.0f);
    EXPECT_EQ(none.attenuationExponent, 1.0f);
    EXPECT_EQ(none.groupBits, 1u);

    // Red and half green along +x merge (weights 1 and 0.25); a dimmer light along +y stays apart.
    setLight(state, 0, 255, 0, 0, 127, 0, 0);
    setLight(state, 1, 0, 0, 0, 0, 127, 0); // black: weight 0
    setLight(state, 2, 0, 255, 0, 0, 127, 0);
    setLight(state, 3, 0, 0, 255, 0, 0, 127, 9); // positional
    setLight(state, 4, 0, 0x80, 0, 127, 0, 0);
    for (uint8_t i = 0; i < 5; i++) {
        DirectionalLightAccumulator::addLight(lists, state, i, true);
    }
    ASSERT_EQ(lists.directionalLights.size(), 2u);
    const DirectionalLightEntry& x = lists.directionalLights[0];
    const float green = 0x80 / 255.0f;
    EXPECT_FLOAT_EQ(x.weight, 1.0f + green * green);
    EXPECT_FLOAT_EQ(lists.directionalLights[1].weight, 1.0f);
    const SceneLight light = DirectionalLightAccumulator::estimateSceneLight(lists, 2.0f, 100.0f);
    EXPECT_EQ(light.direction[0], 1.0f);
    EXPECT_FLOAT_EQ(light.position[0], 100.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[0], 2.0f / x.weight);
    EXPECT_FLOAT_EQ(light.diffuseColor[1], 2.0f * green * green * green / x.weight);

    // Without point lighting the positional light is a directional one of weight 1 along +z: it
    // ties with +y, which came first.
    ProjectionLists tie;
    for (uint8_t i : {2, 3}) {
        DirectionalLightAccumulator::addLight(tie, state, i, false);
    }
    ASSERT_EQ(tie.directionalLights.size(), 2u);
    EXPECT_EQ(DirectionalLightAccumulator::estimateSceneLight(tie, 1.0f, 1.0f).direction[1], 1.0f);

    // Black lights alone leave the default light.
    ProjectionLists black;
    DirectionalLightAccumulator::addLight(black, state, 1, false);
    ASSERT_EQ(black.directionalLights.size(), 1u);
    expectDefaultLight(DirectionalLightAccumulator::estimateSceneLight(black, 1.0f, 10.0f), 1.0f, 10.0f);

    // A light without a direction cannot be placed: the default light, never a division by zero.
    ProjectionLists zero;
    setLight(state, 5, 255, 255, 255, 0, 0, 0);
    DirectionalLightAccumulator::addLight(zero, state, 5, false);
    const SceneLight placed = DirectionalLightAccumulator::estimateSceneLight(zero, 1.0f, 10.0f);
    expectDefaultLight(placed, 1.0f, 10.0f);
    EXPECT_TRUE(std::isfinite(placed.position[0]));

    // The ambient light is summed and counted.
    ProjectionLists ambient;
    AmbientLightAccumulator::addLight(ambient, state, 0);
    AmbientLightAccumulator::addLight(ambient, state, 4);
    EXPECT_EQ(ambient.ambientCount, 2);
    EXPECT_FLOAT_EQ(ambient.ambientSum[0], 1.0f);
    EXPECT_FLOAT_EQ(ambient.ambientSum[1], green);
    EXPECT_TRUE(ambient.directionalLights.empty());
}

TEST(SceneLight, LitDrawCallsAddTheirLightsToTheirProjection) {
    DrawScene scene;
    scene.harness().writeRecord(light_records, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0, 0, 0});
    scene.harness().writeRecord(light_records + 16, {0x20, 0x20, 0x20, 0, 0x20, 0x20, 0x20, 0});
    scene("G_MOVEMEM", {{"size", 1}, {"offset", 6}, {"index", 10}, {"address", light_records}})(
        "G_MOVEMEM", {{"size", 1}, {"offset", 9}, {"index", 10}, {"address", light_records + 16}})(
        "G_MOVEWORD", {{"index", 2}, {"value", 1 * 24}})
        .mode(lighting)
        .vertices({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}})
        .triangle(0, 1, 2)("G_SETENVCOLOR", {{"color", 1}})
        .triangle(0, 1, 2)
        .run();
    ASSERT_EQ(scene.drawCalls().size(), 2u);
    const ProjectionLists& lists = scene.pair().projections[scene.pair().projectionCount - 1].lists;
    ASSERT_EQ(lists.directionalLights.size(), 1u);
    EXPECT_FLOAT_EQ(lists.directionalLights[0].weight, 2.0f); // one red light per draw call
    EXPECT_EQ(lists.ambientCount, 2);
    EXPECT_FLOAT_EQ(lists.ambientSum[0], 2 * 0x20 / 255.0f);
}

} // namespace
} // namespace Lumarc
