/*
 * Reads and writes presets as JSON, finds the ones that fit a draw call, and applies their
 * materials and lights. Tables of fields drive the plain records: the same entry serves for
 * reading, for writing and, with materials, for copying the enabled attributes onto a call. For
 * matching, buildDrawCallKey condenses a call into a key, and PresetLibrary::matchDrawCall tests
 * that key against the enabled draw call presets once, then answers from a cache indexed by the
 * key's hash. The readers fill a copy and assign it at the end, so input that raises an exception
 * leaves the preset as it was.
 */
#include "lumarc/presets.hpp"

#include "lumarc/frame_records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <xxhash.h>

namespace Lumarc {
namespace {

using nlohmann::json;

// How a value of a record is kept and written.
enum class FieldKind : uint8_t { Bool, Float, Float3, Float4, Unsigned };

// One value of a plain record: its JSON key, where it lies, its read default (an unsigned one or a
// flag in element 0) and, for material attributes, the enabledAttributes bit that applies it.
struct RecordField {
    const char* key;
    FieldKind kind;
    // Counted from the start of the record type named in the table, so readRecord and writeRecord
    // need a pointer to exactly that type.
    size_t offset;
    std::array<float, 4> readDefault;
    // Zero for fields that no bit applies; applyMaterialAttributes then passes over them.
    uint32_t bit = 0;
};

// The JSON key is the member's own name, so renaming a member changes the file format. The
// arguments are variadic because the commas inside a braced default would otherwise split it.
#define LUMARC_FIELD(Record, name, kind, ...)                                                                \
    { #name, FieldKind::kind, offsetof(Record, name), __VA_ARGS__ }

// The unnamed reserved float is neither read, written nor applied.
constexpr RecordField material_fields[] = {
    LUMARC_FIELD(MaterialDescription, rspLightDiffuseMix, Float, {0}, 0x20000),
    LUMARC_FIELD(MaterialDescription, ignoreNormalFactor, Float, {0}, 0x1),
    LUMARC_FIELD(MaterialDescription, uvDetailScale, Float, {0}, 0x2),
    LUMARC_FIELD(MaterialDescription, reflectionFactor, Float, {0}, 0x4),
    LUMARC_FIELD(MaterialDescription, reflectionFresnelFactor, Float, {0}, 0x8),
    LUMARC_FIELD(MaterialDescription, roughnessFactor, Float, {0}, 0x10),
    LUMARC_FIELD(MaterialDescription, refractionFactor, Float, {0}, 0x20),
    LUMARC_FIELD(MaterialDescription, shadowCatcherFactor, Float, {0}, 0x40),
    LUMARC_FIELD(MaterialDescription, specularColor, Float3, {1, 1, 1}, 0x80),
    LUMARC_FIELD(MaterialDescription, specularExponent, Float, {1}, 0x100),
    LUMARC_FIELD(MaterialDescription, solidAlphaMultiplier, Float, {1}, 0x200),
    LUMARC_FIELD(MaterialDescription, shadowAlphaMultiplier, Float, {1}, 0x400),
    LUMARC_FIELD(MaterialDescription, depthOrderBias, Float, {0}, 0x800),
    // Bit 0x1000 selects nothing.
    LUMARC_FIELD(MaterialDescription, depthDecalBias, Float, {0}, 0x40000),
    LUMARC_FIELD(MaterialDescription, shadowRayBias, Float, {0}, 0x2000),
    LUMARC_FIELD(MaterialDescription, selfLight, Float3, {0, 0, 0}, 0x4000),
    LUMARC_FIELD(MaterialDescription, lightGroupMaskBits, Unsigned, {0}, 0x8000),
    LUMARC_FIELD(MaterialDescription, diffuseColorMix, Float4, {0, 0, 0, 0}, 0x10000),
    LUMARC_FIELD(MaterialDescription, enabledAttributes, Unsigned, {0}),
};

// These defaults stand in for keys absent from a file, whatever the record's own initial values
// are. Lights have no attribute bits, as they are used whole.
constexpr RecordField light_fields[] = {
    LUMARC_FIELD(LightDescription, position, Float3, {0, 0, 0}),
    LUMARC_FIELD(LightDescription, direction, Float3, {0, -10, 0}),
    LUMARC_FIELD(LightDescription, diffuseColor, Float3, {1, 1, 1}),
    LUMARC_FIELD(LightDescription, attenuationRadius, Float, {500}),
    LUMARC_FIELD(LightDescription, pointRadius, Float, {5}),
    LUMARC_FIELD(LightDescription, spotFalloffCosine, Float, {1}),
    LUMARC_FIELD(LightDescription, spotMaxCosine, Float, {1}),
    LUMARC_FIELD(LightDescription, specularColor, Float3, {0.5f, 0.5f, 0.5f}),
    LUMARC_FIELD(LightDescription, shadowOffset, Float, {5}),
    LUMARC_FIELD(LightDescription, attenuationExponent, Float, {1}),
    LUMARC_FIELD(LightDescription, flickerIntensity, Float, {0}),
    LUMARC_FIELD(LightDescription, groupBits, Unsigned, {1}),
};

constexpr RecordField scene_fields[] = {
    LUMARC_FIELD(SceneValues, estimateAmbientLight, Bool, {1}),
    LUMARC_FIELD(SceneValues, ambientLightIntensity, Float, {0.03f}),
    LUMARC_FIELD(SceneValues, ambientBaseColor, Float3, {0, 0, 0}),
    LUMARC_FIELD(SceneValues, ambientNoGIColor, Float3, {0, 0, 0}),
    LUMARC_FIELD(SceneValues, eyeLightDiffuseColor, Float3, {0, 0, 0}),
    LUMARC_FIELD(SceneValues, eyeLightSpecularColor, Float3, {0, 0, 0}),
    LUMARC_FIELD(SceneValues, giDiffuseStrength, Float, {0}),
    LUMARC_FIELD(SceneValues, giBackgroundStrength, Float, {0}),
    LUMARC_FIELD(SceneValues, tonemapExposure, Float, {0}),
    LUMARC_FIELD(SceneValues, tonemapWhite, Float, {0}),
    LUMARC_FIELD(SceneValues, tonemapBlack, Float, {0}),
    LUMARC_FIELD(SceneValues, minLuminance, Float, {0}),
    LUMARC_FIELD(SceneValues, luminanceRange, Float, {0}),
    LUMARC_FIELD(SceneValues, lumaUpdateTime, Float, {0}),
};

#undef LUMARC_FIELD

size_t floatCount(FieldKind kind) {
    return kind == FieldKind::Float3 ? 3 : kind == FieldKind::Float4 ? 4 : 1;
}
// An unsigned field counts as one float, which fits because both take four bytes; a flag has a
// size of its own.
size_t fieldSize(FieldKind kind) {
    return kind == FieldKind::Bool ? sizeof(bool) : floatCount(kind) * sizeof(float);
}

// Raises the library's own type error, so callers handle one family of exceptions whether a check
// is made here or inside get().
[[noreturn]] void wrongKind(const json& value, const char* expected) {
    throw json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

// The member under `key`, or null when absent. A value that is not an object raises what the
// library's value() raises for it.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(),
                                       &object);
    }
    // The pointer leads into `object` and lasts no longer than it does. A key whose value is JSON
    // null counts as present, so the typed readers raise for it instead of using their default.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Takes integers as well as floating numbers, so 1 and 1.0 read alike; true and false aren't
// numbers and raise.
float floatOf(const json& value) {
    if (!value.is_number()) {
        wrongKind(value, "number");
    }
    return static_cast<float>(value.get<double>());
}

// Any number kind, when the integer type holds its value (a floating one truncated toward zero).
template <typename Integer>
Integer integerOf(const json& value, const char* key) {
    if (!value.is_number()) {
        wrongKind(value, "number");
    }
    // Asked first because is_number_integer() also holds for unsigned values, and a 64-bit hash
    // with its top bit set doesn't fit the int64_t of the next branch.
    if (value.is_number_unsigned()) {
        if (const auto number = value.get<uint64_t>(); std::in_range<Integer>(number)) {
            return static_cast<Integer>(number);
        }
    } else if (value.is_number_integer()) {
        // in_range compares by value, so -1 is refused for an unsigned type and doesn't wrap to
        // its largest number.
        if (const auto number = value.get<int64_t>(); std::in_range<Integer>(number)) {
            return static_cast<Integer>(number);
        }
    } else {
        const double truncated = std::trunc(value.get<double>());
        const double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
        // One past the largest value, as a power of two that a double holds exactly. The maximum
        // of a 64-bit type would round up on conversion and let a number one too large through.
        // For uint32_t the bound is 4294967296, so 4294967295.7 still reads as 4294967295.
        const double beyond = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        if (std::isfinite(truncated) && truncated >= lowest && truncated < beyond) {
            return static_cast<Integer>(truncated);
        }
    }
    throw json::out_of_range::create(
        406, std::string("number out of range for \"") + key + "\": " + value.dump(), &value);
}

// The fallback serves for an absent key; a value of the wrong kind or out of range raises.
// readFloat, readBool and readString treat a wrong kind the same way.
template <typename Integer>
Integer readInteger(const json& object, const char* key, Integer fallback) {
    const json* value = member(object, key);
    return value != nullptr ? integerOf<Integer>(*value, key) : fallback;
}
float readFloat(const json& object, const char* key, float fallback) {
    const json* value = member(object, key);
    return value != nullptr ? floatOf(*value) : fallback;
}
bool readBool(const json& object, const char* key, bool fallback) {
    const json* value = member(object, key);
    return value != nullptr ? value->get<bool>() : fallback;
}
std::string readString(const json& object, const char* key) {
    const json* value = member(object, key);
    return value != nullptr ? value->get<std::string>() : std::string();
}

// Reads every field of a record from `object` (read defaults for absent keys) into `record`.
void readRecord(std::span<const RecordField> fields, const json& object, void* record) {
    // Fields are reached by byte offset and copied with memcpy, as the record's type isn't known
    // here. An exception leaves the fields before it already overwritten, so callers pass a record
    // they can throw away.
    auto* bytes = static_cast<unsigned char*>(record);
    for (const RecordField& field : fields) {
        const json* value = member(object, field.key);
        unsigned char* at = bytes + field.offset;
        switch (field.kind) {
        case FieldKind::Bool: {
            const bool flag = value != nullptr ? value->get<bool>() : field.readDefault[0] != 0.0f;
            std::memcpy(at, &flag, sizeof flag);
            break;
        }
        case FieldKind::Unsigned: {
            const uint32_t number = value != nullptr ? integerOf<uint32_t>(*value, field.key)
                                                     : static_cast<uint32_t>(field.readDefault[0]);
            std::memcpy(at, &number, sizeof number);
            break;
        }
        default: {
            std::array<float, 4> floats = field.readDefault;
            if (value != nullptr) {
                if (field.kind == FieldKind::Float) {
                    floats[0] = floatOf(*value);
                } else {
                    // Elements past the last one used are ignored.
                    for (size_t i = 0; i < floatCount(field.kind); i++) {
                        // at() raises when the array is too short, so two elements for a Float3
                        // are an error and are not filled up from the default.
                        floats[i] = floatOf(value->at(i));
                    }
                }
            }
            // Copies only the elements the kind has, as a full four floats would run into the next
            // member.
            std::memcpy(at, floats.data(), fieldSize(field.kind));
            break;
        }
        }
    }
}

void writeRecord(std::span<const RecordField> fields, const void* record, json& object) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    for (const RecordField& field : fields) {
        const unsigned char* at = bytes + field.offset;
        // Creates the key when it is missing and turns a null `object` into a JSON object, so an
        // empty json can be passed in. Fields are written even when they equal their default.
        json& value = object[field.key];
        switch (field.kind) {
        case FieldKind::Bool: {
            bool flag;
            std::memcpy(&flag, at, sizeof flag);
            value = flag;
            break;
        }
        case FieldKind::Unsigned: {
            uint32_t number;
            std::memcpy(&number, at, sizeof number);
            value = number;
            break;
        }
        case FieldKind::Float: {
            float number;
            std::memcpy(&number, at, sizeof number);
            // Every float fits a double exactly, and floatOf narrows it back to the same value.
            value = static_cast<double>(number);
            break;
        }
        default: {
            float floats[4];
            std::memcpy(floats, at, fieldSize(field.kind));
            value = json::array();
            for (size_t i = 0; i < floatCount(field.kind); i++) {
                value.push_back(static_cast<double>(floats[i]));
            }
            break;
        }
        }
    }
}

// Accepts two spellings of the combiner and lets "textureHashes" override "tmemHashes". Entries of
// tmemHashes that the file doesn't supply keep their initial value.
DrawCallKey readKey(const json& object) {
    DrawCallKey key;
    if (member(object, "textureHashes") != nullptr) {
        // The value under "textureHashes" isn't read; its presence fills the key with a marker. A
        // preset that tests textures then fits just those calls whose own hashes include the
        // marker.
        std::fill(std::begin(key.tmemHashes), std::end(key.tmemHashes), ~uint64_t{0});
    } else if (const json* hashes = member(object, "tmemHashes")) {
        if (!hashes->is_array()) {
            wrongKind(*hashes, "array");
        }
        // Surplus hashes are dropped without being checked, and a shorter list is fine.
        const size_t used = std::min(hashes->size(), std::size(key.tmemHashes));
        for (size_t i = 0; i < used; i++) {
            key.tmemHashes[i] = integerOf<uint64_t>((*hashes)[i], "tmemHashes");
        }
    }
    if (const json* combine = member(object, "combine")) {
        // The low half goes to combineL, as in buildDrawCallKey: 0x1122334455667788 gives combineL
        // 0x55667788 and combineH 0x11223344.
        const auto both = integerOf<uint64_t>(*combine, "combine");
        key.combineL = static_cast<uint32_t>(both);
        key.combineH = static_cast<uint32_t>(both >> 32);
    } else {
        key.combineL = readInteger<uint32_t>(object, "combineL", 0);
        key.combineH = readInteger<uint32_t>(object, "combineH", 0);
    }
    key.otherModeL = readInteger<uint32_t>(object, "otherModeL", 0);
    key.otherModeH = readInteger<uint32_t>(object, "otherModeH", 0);
    key.geometryMode = readInteger<uint32_t>(object, "geometryMode", 0);
    return key;
}

// Writes "tmemHashes" and the two combiner halves whichever spelling was read, so saving converts
// a key to this form.
json keyJson(const DrawCallKey& key) {
    json object;
    object["tmemHashes"] = json::array();
    for (const uint64_t hash : key.tmemHashes) {
        object["tmemHashes"].push_back(hash);
    }
    object["combineL"] = key.combineL;
    object["combineH"] = key.combineH;
    object["otherModeL"] = key.otherModeL;
    object["otherModeH"] = key.otherModeH;
    object["geometryMode"] = key.geometryMode;
    return object;
}

// Scales the light's colours and radius toward a call's colour by a material's strengths.
void tintLight(LightDescription& light, const float color[4], float colorTint, float alphaAttenuation) {
    // A strength of 0 leaves the light alone and 1 multiplies by the full colour: a channel of 0.5
    // at strength 0.5 gives 1 + (0.5 - 1) * 0.5 = 0.75. The factors multiply what is already
    // there, so repeated calls build on each other.
    if (colorTint > 0.0f) {
        for (int c = 0; c < 3; c++) {
            const float factor = 1.0f + (color[c] - 1.0f) * colorTint;
            light.diffuseColor[c] *= factor;
            light.specularColor[c] *= factor;
        }
    }
    if (alphaAttenuation > 0.0f) {
        light.attenuationRadius *= 1.0f + (color[3] - 1.0f) * alphaAttenuation;
    }
}

} // namespace

void PresetBase::readBase(const json& object) {
    enabled = readBool(object, "enabled", false);
}

void PresetBase::writeBase(json& object) const {
    object["enabled"] = enabled;
}

bool PresetScene::readJson(const json& object) {
    PresetScene read = *this;
    read.readBase(object);
    // The table's offsets count from SceneValues, which need not start where PresetScene does; the
    // cast adjusts the pointer.
    readRecord(scene_fields, object, static_cast<SceneValues*>(&read));
    *this = read;
    return true;
}

bool PresetScene::writeJson(json& object) const {
    writeBase(object);
    writeRecord(scene_fields, static_cast<const SceneValues*>(this), object);
    return true;
}

// Ignores order, position and repeats, and passes over zero entries, so a key without hashes is
// found in any other. It looks one way only: {A, B} is found in {B, A, C}, but not the reverse.
bool DrawCallKey::hashesFoundIn(const DrawCallKey& other) const {
    for (const uint64_t hash : tmemHashes) {
        if (hash != 0 && std::find(std::begin(other.tmemHashes), std::end(other.tmemHashes), hash) ==
                             std::end(other.tmemHashes)) {
            return false;
        }
    }
    return true;
}

// Works on the object's raw bytes, so two keys hash alike only if every byte agrees, padding
// included. Unlike matches(), it also tells apart the same texture hashes in a different order.
uint64_t DrawCallKey::hash() const {
    return XXH3_64bits(this, sizeof(*this));
}

bool PresetDrawCall::readJson(const json& object) {
    PresetDrawCall read = *this;
    read.readBase(object);
    // A "filter" takes precedence: "key" and "mask" aren't looked at when it is present. It
    // carries no bit masks of its own, so full masks make the mode comparisons cover every bit.
    if (const auto* filter = member(object, "filter")) {
        read.key = readKey(*filter);
        read.mask.otherModeL = read.mask.otherModeH = read.mask.geometryMode = 0xFFFFFFFF;
        // A signed 32-bit set of attributes, so -1 stands for every one.
        read.mask.attribute =
            static_cast<uint64_t>(int64_t{readInteger<int32_t>(*filter, "enabledAttributes", 0)});
    } else {
        const auto* key = member(object, "key");
        read.key = key != nullptr ? readKey(*key) : DrawCallKey{};
        // The copy still holds the preset's former mask, which must not linger when the file gives
        // none.
        read.mask = {};
        if (const auto* mask = member(object, "mask")) {
            read.mask.otherModeL = readInteger<uint32_t>(*mask, "otherModeL", 0);
            read.mask.otherModeH = readInteger<uint32_t>(*mask, "otherModeH", 0);
            read.mask.geometryMode = readInteger<uint32_t>(*mask, "geometryMode", 0);
            read.mask.attribute = readInteger<uint64_t>(*mask, "attribute", 0);
        }
    }
    read.materialPresetName = readString(object, "materialPresetName");
    *this = std::move(read);
    return true;
}

bool PresetDrawCall::writeJson(json& object) const {
    writeBase(object);
    object["key"] = keyJson(key);
    // The library turns a braced list of pairs that each begin with a string into an object, not
    // an array.
    object["mask"] = {{"otherModeL", mask.otherModeL},
                      {"otherModeH", mask.otherModeH},
                      {"geometryMode", mask.geometryMode},
                      {"attribute", mask.attribute}};
    object["materialPresetName"] = materialPresetName;
    return true;
}

// Each bit of mask.attribute switches on one test, and all those switched on must pass; with none
// set, every call matches.
bool PresetDrawCall::matches(const DrawCallKey& other) const {
    const uint64_t tests = mask.attribute;
    // Looking both ways makes this a comparison of sets: {A, B} fits {B, A}, but not {A, B, C}, as
    // C is missing from the key.
    if ((tests & mask_texture) != 0 && !(key.hashesFoundIn(other) && other.hashesFoundIn(key))) {
        return false;
    }
    if ((tests & mask_combine) != 0 && (key.combineL != other.combineL || key.combineH != other.combineH)) {
        return false;
    }
    // The exclusive or leaves the bits that differ, and the mask keeps those that count. 1100
    // against 1010 differs in 0110, which still matches under the mask 1000.
    if ((tests & mask_other_mode) != 0 && (((key.otherModeL ^ other.otherModeL) & mask.otherModeL) != 0 ||
                                           ((key.otherModeH ^ other.otherModeH) & mask.otherModeH) != 0)) {
        return false;
    }
    return (tests & mask_geometry_mode) == 0 ||
           ((key.geometryMode ^ other.geometryMode) & mask.geometryMode) == 0;
}

// Returns false and changes nothing when "description" is absent, while a value of the wrong kind
// raises. The other keys are optional; their defaults mean no tint, unit scale and interpolation
// on.
bool PresetMaterial::readJson(const json& object) {
    PresetMaterial read = *this;
    read.readBase(object);
    const auto* description = member(object, "description");
    if (description == nullptr) {
        return false;
    }
    readRecord(material_fields, *description, &read.description);
    read.lightPresetName = readString(object, "lightPresetName");
    read.lightPrimColorTint = readFloat(object, "lightPrimColorTint", 0.0f);
    read.lightPrimAlphaAttenuation = readFloat(object, "lightPrimAlphaAttenuation", 0.0f);
    read.lightEnvColorTint = readFloat(object, "lightEnvColorTint", 0.0f);
    read.lightEnvAlphaAttenuation = readFloat(object, "lightEnvAlphaAttenuation", 0.0f);
    read.lightScale = readFloat(object, "lightScale", 1.0f);
    read.interpolationEnabled = readBool(object, "interpolationEnabled", true);
    *this = std::move(read);
    return true;
}

bool PresetMaterial::writeJson(json& object) const {
    writeBase(object);
    json written;
    writeRecord(material_fields, &description, written);
    object["description"] = std::move(written);
    object["lightPresetName"] = lightPresetName;
    object["lightPrimColorTint"] = static_cast<double>(lightPrimColorTint);
    object["lightPrimAlphaAttenuation"] = static_cast<double>(lightPrimAlphaAttenuation);
    object["lightEnvColorTint"] = static_cast<double>(lightEnvColorTint);
    object["lightEnvAlphaAttenuation"] = static_cast<double>(lightEnvAlphaAttenuation);
    object["lightScale"] = static_cast<double>(lightScale);
    object["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// Returns false without a "lights" key. Since reading begins from a copy of the current lights,
// those the file doesn't name are kept.
bool PresetLights::readJson(const json& object) {
    PresetLights read = *this;
    read.readBase(object);
    const auto* lights = member(object, "lights");
    if (lights == nullptr) {
        return false;
    }
    if (!lights->is_array()) {
        wrongKind(*lights, "array");
    }
    for (const auto& element : *lights) {
        // An element without a name is skipped; one without "description" or "enabled" takes the
        // defaults and stays off.
        const auto* name = element.is_object() ? member(element, "name") : nullptr;
        if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
            continue;
        }
        PresetLight light;
        const auto* description = member(element, "description");
        readRecord(light_fields, description != nullptr ? *description : json::object(), &light.description);
        light.enabled = readBool(element, "enabled", false);
        // A name already present is replaced, so the last of several elements with the same name
        // wins.
        read.lights[name->get<std::string>()] = light;
    }
    *this = std::move(read);
    return true;
}

bool PresetLights::writeJson(json& object) const {
    writeBase(object);
    // An empty array rather than no key, so that what is written reads back.
    auto& array = object["lights"];
    if (array.is_null()) {
        array = json::array();
    }
    for (const auto& [name, light] : lights) {
        json description;
        writeRecord(light_fields, &light.description, description);
        array.push_back(
            {{"name", name}, {"description", std::move(description)}, {"enabled", light.enabled}});
    }
    return true;
}

// Offsets taken from MaterialDescription are used on MaterialProperties too, so the listed fields
// must lie at the same places in both. The preset's enabledAttributes selects the fields: 0x3
// copies ignoreNormalFactor and uvDetailScale and leaves the rest of the call alone.
// enabledAttributes has no bit itself, so the call's own value stays.
void applyMaterialAttributes(MaterialProperties& call, const MaterialDescription& preset) {
    auto* target = reinterpret_cast<unsigned char*>(&call);
    const auto* source = reinterpret_cast<const unsigned char*>(&preset);
    for (const RecordField& field : material_fields) {
        if ((preset.enabledAttributes & field.bit) != 0) {
            std::memcpy(target + field.offset, source + field.offset, fieldSize(field.kind));
        }
    }
}

// Scales the position before moving it: 10 at a lightScale of 2 with a translation of 100 ends at
// 120. The direction and the other lengths, such as pointRadius and shadowOffset, are taken over
// unscaled.
LightDescription placeLight(const LightDescription& light, const PresetMaterial& material,
                            const float translation[3], const float primColor[4], const float envColor[4]) {
    LightDescription placed = light;
    for (int c = 0; c < 3; c++) {
        placed.position[c] = light.position[c] * material.lightScale + translation[c];
    }
    placed.attenuationRadius = light.attenuationRadius * material.lightScale;
    // The two tints multiply. If each has an alpha of 0.5 at strength 1, the radius falls to a
    // quarter.
    tintLight(placed, primColor, material.lightPrimColorTint, material.lightPrimAlphaAttenuation);
    tintLight(placed, envColor, material.lightEnvColorTint, material.lightEnvAlphaAttenuation);
    return placed;
}

DrawCallKey buildDrawCallKey(const DrawCall& call, const DrawData& drawData) {
    DrawCallKey key;
    key.combineL = static_cast<uint32_t>(call.combine);
    key.combineH = static_cast<uint32_t>(call.combine >> 32);
    key.otherModeL = static_cast<uint32_t>(call.otherMode);
    key.otherModeH = static_cast<uint32_t>(call.otherMode >> 32);
    key.geometryMode = call.geometryMode;
    const std::vector<DrawCallTile>& tiles = drawData.drawCallTiles;
    const uint32_t count = std::min<uint32_t>(call.tileCount, std::size(key.tmemHashes));
    // The sum is taken in 64 bits because a 32-bit one could wrap to a small index and pass the
    // test. Tiles beyond the end of the list are left out.
    for (uint32_t i = 0; i < count && uint64_t{call.tileIndex} + i < tiles.size(); i++) {
        const DrawCallTile& tile = tiles[call.tileIndex + i];
        // A tile without a hash, or one that comes from a framebuffer, leaves its slot at the
        // initial value; later tiles don't move up.
        if (tile.hash != 0 && tile.fromFramebuffer == 0) {
            key.tmemHashes[i] = tile.hash;
        }
    }
    return key;
}

// Finds the entry for a hash, or the free slot where it belongs, by stepping on from its home slot
// and wrapping at the end: with 64 slots, hash 127 starts at 63 and goes on to 0. The size must be
// a power of two for the mask to work, and a slot must be free or the search for a new hash
// wouldn't end.
PresetLibrary::Evaluated& PresetLibrary::slotOf(uint64_t hash) {
    const size_t mask = evaluated_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        Evaluated& entry = evaluated_[slot];
        if (entry.first == empty_slot || entry.hash == hash) {
            return entry;
        }
    }
}

// Starts at 64 and doubles, which keeps the size a power of two. Entries are placed again because
// their home slot depends on the size. Their ranges in results_ stay valid, as results_ isn't
// touched.
void PresetLibrary::grow() {
    std::vector<Evaluated> old(std::max<size_t>(64, 2 * evaluated_.size()));
    old.swap(evaluated_);
    for (const Evaluated& entry : old) {
        if (entry.first != empty_slot) {
            slotOf(entry.hash) = entry;
        }
    }
}

// Returns indices into `materials` for the presets that fit the key, in the order of `drawCalls`.
// The span points into results_, so a later call with a new key may invalidate it. A cached key is
// answered without consulting the presets, so changes to them don't show for it while its entry
// remains.
std::span<const uint32_t>
PresetLibrary::matchDrawCall(const DrawCallKey& key,
                             const std::map<std::string, PresetMaterial>& materialPresets) {
    const uint64_t hash = key.hash();
    // Keeps the table at most half full, so slotOf finds a free slot; an empty table grows here
    // before its first use. This has to come before the reference below is taken, as growing
    // replaces the vector it points into.
    if (2 * (evaluatedCount_ + 1) > evaluated_.size()) {
        grow();
    }
    Evaluated& entry = slotOf(hash);
    if (entry.first == empty_slot) {
        entry.hash = hash;
        // Set even when nothing matches, so a key without presets is cached too, with a count of
        // 0, and isn't tested again.
        entry.first = static_cast<uint32_t>(results_.size());
        evaluatedCount_++;
        for (const auto& [name, preset] : drawCalls) {
            if (!preset.enabled || !preset.matches(key)) {
                continue;
            }
            const auto material = materialPresets.find(preset.materialPresetName);
            if (material == materialPresets.end()) {
                continue;
            }
            // Gives each material name one index, taken before the material is appended. Two draw
            // call presets naming the same new material add it once, and its index then appears
            // twice in the results.
            const auto [index, added] =
                materialIndices.try_emplace(material->first, static_cast<uint32_t>(materials.size()));
            if (added) {
                materials.push_back(material->second);
            }
            results_.push_back(index->second);
        }
        entry.count = static_cast<uint32_t>(results_.size()) - entry.first;
    }
    return std::span<const uint32_t>(results_).subspan(entry.first, entry.count);
}

// Starts the edit from the narrowest match: all tests are on and all bits count. The user can then
// loosen the mask.
void PresetLibraryInspector::editDrawCall(const DrawCallKey& key) {
    edited.key = key;
    edited.mask.otherModeL = edited.mask.otherModeH = edited.mask.geometryMode = 0xFFFFFFFF;
    edited.mask.attribute = ~uint64_t{0};
    focusRequested = true;
}

} // namespace Lumarc
