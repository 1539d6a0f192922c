// The named presets that change how the renderer lights and shades what the game draws: draw-call
// presets pick out draw calls by their textures and render state and name a material preset,
// material presets override a draw call's material and may bring a light preset's lights, scene
// presets hold scene-wide lighting and tone mapping. Each kind reads itself from, and writes itself
// to, a JSON object. The preset library matches live draw calls against the draw-call presets and
// keeps what it found per key hash, so that the presets are evaluated only the first time a hash is
// seen.
//
// Reading: every key has a default for when it is absent; a key of the wrong JSON kind raises the
// JSON library's type error, and an integer that the field cannot hold (negative for an unsigned
// field, not a number, too large) its out_of_range error naming the key. A read that raises or
// returns false leaves the preset as it was.
//
// Nothing here is locked: the renderer state uses its library on the thread that interprets the
// display lists.
#pragma once

#include "lumarc/draw_call.hpp"
#include "lumarc/scene_light.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Lumarc {

struct DrawData;

// A JSON array of three or four numbers.
struct float3 {
    float x, y, z;
    bool operator==(const float3&) const = default;
};
struct float4 {
    float x, y, z, w;
    bool operator==(const float4&) const = default;
};

// One light as frame processing reads it; a light preset's lights and the workload's light list.
using LightDescription = SceneLight;
// The material attributes a material preset may override; every draw call carries the same record.
using MaterialDescription = MaterialProperties;

class PresetBase {
public:
    PresetBase() = default;
    PresetBase(const PresetBase&) = default;
    PresetBase& operator=(const PresetBase&) = default;
    virtual ~PresetBase() = default;

    // Reads the preset from a JSON object; false when the object lacks what the kind needs.
    virtual bool readJson(const nlohmann::json& json) = 0;
    // Sets the preset's keys on a null value (it becomes an object) or an object; other keys stay.
    virtual bool writeJson(nlohmann::json& json) const = 0;

    bool enabled = false;

protected:
    void readBase(const nlohmann::json& json);
    void writeBase(nlohmann::json& json) const;
};

// The values of a scene preset, at the constructor's values.
struct SceneValues {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
    float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
    float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

// Scene-wide lighting and tone mapping. A key absent from what is read takes its read default (for
// most values 0), not the constructor's value.
class PresetScene : public PresetBase, public SceneValues {
public:
    PresetScene() { enabled = true; }
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;
};

// What identifies a draw call for matching, hashed as its 88 bytes.
struct DrawCallKey {
    uint64_t tmemHashes[8] = {}; // slot i: the call's i-th texture tile; 0: none
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t trailing = 0; // always zero, hashed with the fields

    // Whether every nonzero hash of this key is among the other key's nonzero hashes. Zero slots
    // are skipped in both, so a hash after a gap counts.
    bool hashesFoundIn(const DrawCallKey& other) const;
    uint64_t hash() const;

    bool operator==(const DrawCallKey&) const = default;
};
static_assert(sizeof(DrawCallKey) == 88 && offsetof(DrawCallKey, combineL) == 64 &&
              offsetof(DrawCallKey, geometryMode) == 80);

// The draw-attribute bits of a mask that name a test.
inline constexpr uint64_t mask_combine = uint64_t{1} << static_cast<uint32_t>(DrawAttribute::Combine);
inline constexpr uint64_t mask_texture = uint64_t{1} << static_cast<uint32_t>(DrawAttribute::Texture);
inline constexpr uint64_t mask_other_mode = uint64_t{1} << static_cast<uint32_t>(DrawAttribute::OtherMode);
inline constexpr uint64_t mask_geometry_mode = uint64_t{1}
                                               << static_cast<uint32_t>(DrawAttribute::GeometryMode);

// Which parts of a key a draw-call preset compares: the set bits of the three words, and the tests
// the attribute bits name (other bits are kept but test nothing).
struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0;

    bool operator==(const DrawCallMask&) const = default;
};

// Selects draw calls and names the material preset applied to them.
class PresetDrawCall : public PresetBase {
public:
    PresetDrawCall() { enabled = true; }
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    // Whether the filter accepts the key; enabled is the library's to test.
    bool matches(const DrawCallKey& key) const;

    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;
};

// Overrides a draw call's material attributes (those whose enabledAttributes bit is set) and may
// place a light preset's lights on it, tinted by its colours.
class PresetMaterial : public PresetBase {
public:
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    MaterialDescription description{};
    std::string lightPresetName; // empty: none
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;
};

struct PresetLight {
    LightDescription description{};
    bool enabled = false;
};

// Named lights.
class PresetLights : public PresetBase {
public:
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    std::map<std::string, PresetLight> lights; // names are not empty
};

// Every attribute of the preset's description whose enabledAttributes bit is set replaces the
// call's.
void applyMaterialAttributes(MaterialProperties& call, const MaterialDescription& preset);
// A light of the preset `material` names, placed on a draw call: its position scaled by lightScale
// and moved by the call's translation, its radius scaled, and its colours and radius tinted by the
// call's primitive and environment colours as strongly as the material says.
LightDescription placeLight(const LightDescription& light, const PresetMaterial& material,
                            const float translation[3], const float primColor[4], const float envColor[4]);

// The key of a draw call of a workload: its combiner, other-mode and geometry-mode words, and the
// hash of each of its (at most eight) tiles that has one and is not a tile copy. Tiles outside the
// workload's list leave their slots 0.
DrawCallKey buildDrawCallKey(const DrawCall& call, const DrawData& drawData);

// Matches draw-call keys against the draw-call presets, once per key hash.
class PresetLibrary {
public:
    // The indices into materials of the material presets that apply to a key, in the order of the
    // draw-call presets' names. Only a hash's first query evaluates the presets; later ones, and
    // keys of the same hash, get what it found. The span stays valid until the next call.
    std::span<const uint32_t> matchDrawCall(const DrawCallKey& key,
                                            const std::map<std::string, PresetMaterial>& materialPresets);

    std::map<std::string, PresetDrawCall> drawCalls;
    // Copies of the material presets matched so far, in the order of their first match; a copy is
    // what later matches of the name use, whatever became of the preset since.
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, uint32_t> materialIndices;

    // How many key hashes have been evaluated.
    size_t evaluatedCount() const { return evaluatedCount_; }

private:
    // One evaluated key hash and its run of material indices in results_. A frame asks for every
    // draw call's key, so the table is open-addressed over the hash's low bits, at most half full.
    struct Evaluated {
        uint64_t hash = 0;
        uint32_t first = empty_slot;
        uint32_t count = 0;
    };
    static constexpr uint32_t empty_slot = 0xFFFFFFFF;

    Evaluated& slotOf(uint64_t hash);
    void grow();

    std::vector<Evaluated> evaluated_;
    std::vector<uint32_t> results_; // the runs of material indices, one after another
    size_t evaluatedCount_ = 0;
};

// The draw-call preset being edited, which "Create draw call mod" fills from a selected call. No
// window draws it yet: the labels and the name buffer wait for the window that adds, renames and
// deletes presets.
struct PresetLibraryInspector {
    char newPresetLabel[32] = "New preset name";
    char deletePresetLabel[32] = "Delete preset";
    char newName[257] = {};
    char title[32] = "Draw call library";
    PresetDrawCall edited;
    bool focusRequested = false;

    // Takes the key with every mask bit set and asks for the window's focus; enabled and the
    // material name stay.
    void editDrawCall(const DrawCallKey& key);
};

} // namespace Lumarc
