// The presets' JSON forms against what Python's json module and a reading of the forms of its own
// (tools/presets_reference.py) make of them, the matching of draw-call keys, and the key's hash
// against python3-xxhash and xxhsum.
#include "lumarc/frame_records.hpp"
#include "lumarc/presets.hpp"
#include "support/drawing_frame.hpp"
#include "support/hle_harness.hpp"
#include "support/recording_frame_services.hpp"
#include "support/textured_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <stdlib.h>
#include <unistd.h>

namespace Lumarc {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the Python script with the given arguments and returns what it printed. A failing exit
// status is recorded with EXPECT, since ASSERT needs a function returning void, and the output is
// returned all the same; a caller that parses it as JSON may then throw.
std::string reference(const std::string& arguments) {
    int status = -1;
    std::string output = testing::runCommand(
        std::string(LUMARC_DEBIAN_PYTHON) + " " + LUMARC_PRESETS_REFERENCE + " " + arguments, &status);
    EXPECT_EQ(status, 0) << output;
    return output;
}

// Owns a file in the temporary directory for the length of a scope, to hand data to the Python
// script by path. The destructor removes the file, so the object has to outlive the command that
// reads it.
class TemporaryFile {
public:
    TemporaryFile() {
        // mkstemp replaces the X characters in place, so the pattern needs a writable buffer that
        // is kept until the final name is stored in path_.
        std::string pattern = (fs::temp_directory_path() / "lumarc-presets-XXXXXX").string();
        const int descriptor = mkstemp(pattern.data());
        EXPECT_GE(descriptor, 0);
        // The descriptor only served to create the file under a unique name; write opens it again
        // by path.
        close(descriptor);
        path_ = pattern;
    }
    ~TemporaryFile() { fs::remove(path_); }
    // The stream is a temporary, flushed and closed at the end of the statement, so the text is
    // complete on disk before a command starts. A second call replaces the contents.
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// Presets of every kind whose values are unlike any default or constructor value.
PresetDrawCall unusualDrawCall() {
    PresetDrawCall preset;
    preset.enabled = false;
    for (int i = 0; i < 8; i++) {
        // Slots 1, 4 and 7 are zero, so empty slots lie between used ones and have to keep their
        // places in the JSON form.
        preset.key.tmemHashes[i] = i % 3 == 1 ? 0 : 0x0123456789ABCDEFull * (i + 1);
    }
    // Both combine words have their top bit set, so reading them as signed 32-bit numbers would
    // show.
    preset.key.combineL = 0xFFFFFFFF;
    preset.key.combineH = 0x80000001;
    preset.key.otherModeL = 0x00552048;
    preset.key.otherModeH = 0x00102C00;
    preset.key.geometryMode = 0x00220405;
    // The last value spans bits 63 to 7, which is 57 significant bits. A double holds 53, so it
    // only survives if it travels through JSON as an integer.
    preset.mask = {0xF0F0F0F0, 0x0F0F0F0F, 0x12345678, 0x8000000000000F80ull};
    // The quotes need escaping, and the accented letter is more than one byte of UTF-8.
    preset.materialPresetName = "shiny \"metal\" \u00e9";
    return preset;
}
PresetMaterial unusualMaterial() {
    PresetMaterial preset;
    preset.enabled = true;
    // The floats are walked as one array from the first member, which relies on them lying without
    // gaps up to lightGroupMaskBits. A member of another type put between them would be
    // overwritten with a float's bits.
    float* values = &preset.description.rspLightDiffuseMix;
    // Every float of the description in order (the reserved one is not in the JSON form).
    for (size_t i = 0; i < offsetof(MaterialProperties, lightGroupMaskBits) / sizeof(float); i++) {
        // Subtracting a third gives values without a short decimal form, none of them zero. Index
        // 1 stays 0: it is the reserved float that JSON leaves out, and another value there could
        // not come back, so the byte comparison after the round trip would fail.
        values[i] = i == 1 ? 0.0f : 0.125f * static_cast<float>(i + 1) - 1.0f / 3.0f;
    }
    preset.description.lightGroupMaskBits = 0xFFFFFFFE;
    for (int i = 0; i < 4; i++) {
        preset.description.diffuseColorMix[i] = 1e-7f * static_cast<float>(i + 1);
    }
    preset.description.enabledAttributes = 0x7FFFF;
    preset.lightPresetName = "lamps";
    preset.lightPrimColorTint = 0.1f;
    preset.lightPrimAlphaAttenuation = 0.2f;
    preset.lightEnvColorTint = 0.3f;
    // Close to the largest float, about 3.4e38, to test the upper end of the range.
    preset.lightEnvAlphaAttenuation = 3.0e38f;
    preset.lightScale = -2.5f;
    preset.interpolationEnabled = false;
    return preset;
}
PresetLights unusualLights() {
    PresetLights preset;
    preset.enabled = true;
    for (int n = 0; n < 3; n++) {
        PresetLight light;
        float* values = &light.description.position[0];
        // The same walk over adjacent floats as for the material, here up to groupBits. n * 100 +
        // i differs for each float of the three lights, so a value that lands in the wrong field
        // or light is noticed.
        for (size_t i = 0; i < offsetof(SceneLight, groupBits) / sizeof(float); i++) {
            values[i] = static_cast<float>(n * 100 + i) / 7.0f;
        }
        light.description.groupBits = 0x80000000u >> n;
        light.enabled = n != 1;
        // Inserted from "light 2" down to "light 0", the reverse of the order in which they are
        // written. The disabled one is "light 1".
        preset.lights["light " + std::to_string(2 - n)] = light;
    }
    return preset;
}
PresetScene unusualScene() {
    PresetScene preset;
    // Each number below is different, so two fields exchanged between reading and writing cannot
    // go unnoticed.
    preset.enabled = false;
    preset.estimateAmbientLight = false;
    preset.ambientLightIntensity = 0.7f;
    preset.ambientBaseColor = {0.1f, 0.2f, 0.3f};
    preset.ambientNoGIColor = {0.4f, 0.5f, 0.6f};
    preset.eyeLightDiffuseColor = {0.7f, 0.8f, 0.9f};
    preset.eyeLightSpecularColor = {1.1f, 1.2f, 1.3f};
    preset.giDiffuseStrength = 2.5f;
    preset.giBackgroundStrength = 3.5f;
    preset.tonemapExposure = 4.5f;
    preset.tonemapWhite = 5.5f;
    preset.tonemapBlack = 6.5f;
    preset.minLuminance = 7.5f;
    preset.luminanceRange = 8.5f;
    preset.lumaUpdateTime = 9.5f;
    return preset;
}
// A new preset of the kind, or an unusual one.
std::unique_ptr<PresetBase> presetOfKind(const std::string& kind, bool unusual) {
    if (kind == "scene") {
        return std::make_unique<PresetScene>(unusual ? unusualScene() : PresetScene{});
    }
    if (kind == "drawCall") {
        return std::make_unique<PresetDrawCall>(unusual ? unusualDrawCall() : PresetDrawCall{});
    }
    if (kind == "material") {
        return std::make_unique<PresetMaterial>(unusual ? unusualMaterial() : PresetMaterial{});
    }
    // Any other string ends here, so a misspelt kind gives a lights preset and not an error.
    return std::make_unique<PresetLights>(unusual ? unusualLights() : PresetLights{});
}

// Writes into a null value, which the preset turns into an object. The result serves as the
// comparable form of a preset in the tests below.
json written(const PresetBase& preset) {
    json object;
    EXPECT_TRUE(preset.writeJson(object));
    return object;
}

// Every case of the reference read into a preset: a read that works into a new one, the others
// into an unusual one that must stay as it was.
TEST(Presets, ReadTheFormsAsTheReferenceReadsThem) {
    const json cases = json::parse(reference("cases"));
    // Keeps the test from passing on a short or empty list of cases.
    ASSERT_GT(cases.size(), 30u);
    json results = json::array();
    for (const json& c : cases) {
        const std::string kind = c["kind"];
        // A case is marked "error" when the read has to throw and "false" when it has to return
        // false. Both must leave the preset untouched, which an unusual preset shows better than
        // one full of defaults.
        const bool fails = c.contains("error") || c.contains("false");
        std::unique_ptr<PresetBase> preset = presetOfKind(kind, fails);
        const json before = written(*preset);
        // One of the two stays null: "read" after an exception, "error" after a normal return. The
        // script can thus tell a refusal from a throw.
        json result = {{"read", nullptr}, {"error", nullptr}};
        try {
            result["read"] = preset->readJson(c["input"]);
        } catch (const json::exception& error) {
            result["error"] = error.what();
        }
        // Written after failed reads too, so that the script also sees the state they leave
        // behind.
        result["written"] = written(*preset);
        if (fails) {
            EXPECT_EQ(result["written"], before) << kind << " " << c["input"].dump() << " changed the preset";
        }
        results.push_back(result);
    }
    TemporaryFile file;
    file.write(results.dump());
    // The script prints nothing when it agrees with all results; anything it does print appears in
    // the failure message.
    EXPECT_EQ(reference("check " + file.path()), "");
}

// Written, loaded and dumped again by Python's json, read back: every field as it was.
TEST(Presets, EveryKindReadsBackWhatItWroteThroughPython) {
    // The empty lights preset is here because an array nothing was appended to could easily come
    // out as null or be missing.
    const json documents = {{"scene", written(unusualScene())},
                            {"drawCall", written(unusualDrawCall())},
                            {"material", written(unusualMaterial())},
                            {"lights", written(unusualLights())},
                            {"noLights", written(PresetLights{})}};
    EXPECT_EQ(documents["noLights"]["lights"], json::array()) << "an empty array, so that it reads back";
    EXPECT_FALSE(documents["material"]["description"].contains("reserved"));
    EXPECT_EQ(documents["material"]["description"].size(), 19u);
    EXPECT_EQ(documents["lights"]["lights"][0]["name"], "light 0") << "in name order";
    TemporaryFile file;
    file.write(documents.dump());
    int status = -1;
    // The Python program stands in single quotes for the shell and uses none itself; the file's
    // path follows as its first argument.
    const std::string python = testing::runCommand(std::string(LUMARC_DEBIAN_PYTHON) +
                                                       " -c 'import json, sys; print(json.dumps(json.load("
                                                       "open(sys.argv[1]))))' " +
                                                       file.path(),
                                                   &status);
    ASSERT_EQ(status, 0) << python;
    const json reread = json::parse(python);

    PresetScene scene;
    ASSERT_TRUE(scene.readJson(reread["scene"]));
    EXPECT_EQ(written(scene), documents["scene"]);
    EXPECT_EQ(scene.ambientNoGIColor, unusualScene().ambientNoGIColor);
    PresetDrawCall drawCall;
    ASSERT_TRUE(drawCall.readJson(reread["drawCall"]));
    EXPECT_EQ(drawCall.key, unusualDrawCall().key);
    EXPECT_EQ(drawCall.mask, unusualDrawCall().mask);
    EXPECT_EQ(drawCall.materialPresetName, unusualDrawCall().materialPresetName);
    EXPECT_FALSE(drawCall.enabled);
    PresetMaterial material;
    ASSERT_TRUE(material.readJson(reread["material"]));
    EXPECT_EQ(written(material), documents["material"]);
    const PresetMaterial original = unusualMaterial();
    // Bytes and not JSON forms are compared, so that the reserved float and the exact bits of each
    // number count as well.
    EXPECT_EQ(std::memcmp(&material.description, &original.description, sizeof(MaterialProperties)), 0);
    PresetLights lights;
    ASSERT_TRUE(lights.readJson(reread["lights"]));
    EXPECT_EQ(written(lights), documents["lights"]);
    ASSERT_EQ(lights.lights.size(), 3u);
    PresetLights originalLights = unusualLights();
    EXPECT_EQ(std::memcmp(&lights.lights["light 2"].description,
                          &originalLights.lights["light 2"].description, sizeof(SceneLight)),
              0);
    EXPECT_FALSE(lights.lights["light 1"].enabled);
    // Reading merges by name: an empty array names no light, so the three that were there remain.
    PresetLights none = unusualLights();
    EXPECT_TRUE(none.readJson(reread["noLights"]));
    EXPECT_EQ(none.lights.size(), 3u) << "lights not named stay";
}

TEST(Presets, WritingKeepsOtherKeysAndAppendsToALightsArray) {
    // The explicit json::object and json::array keep the nested braces from being taken for
    // another kind of value.
    json object = {{"lights", json::array({json::object({{"name", "old"}})})}, {"comment", "kept"}};
    ASSERT_TRUE(unusualLights().writeJson(object));
    EXPECT_EQ(object["comment"], "kept");
    // One light that was there and three appended after it.
    ASSERT_EQ(object["lights"].size(), 4u);
    EXPECT_EQ(object["lights"][0]["name"], "old");

    PresetScene scene;
    // A null value is accepted as the target and becomes an object, which the helper written
    // relies on.
    json null;
    ASSERT_TRUE(scene.writeJson(null));
    EXPECT_TRUE(null.is_object());
}

// Numbers Python's json cannot write: not a number and infinities, for integer fields.
TEST(Presets, IntegersThatAreNotFiniteAreOutOfRange) {
    // The values are put into json objects in memory, because a dump would turn them into null.
    for (const double value : {std::nan(""), double{INFINITY}, -double{INFINITY}}) {
        PresetDrawCall preset = unusualDrawCall();
        const json before = written(preset);
        EXPECT_THROW(preset.readJson({{"key", {{"otherModeH", value}}}}), json::out_of_range);
        // The bad number sits inside the nested key, so this also shows that a read that throws
        // partway has changed nothing.
        EXPECT_EQ(written(preset), before);
        PresetLights lights;
        const json light =
            json::object({{"name", "a"}, {"description", json::object({{"groupBits", value}})}});
        EXPECT_THROW(lights.readJson(json::object({{"lights", json::array({light})}})), json::out_of_range);
    }
    // A float field takes them as they are.
    PresetScene scene;
    ASSERT_TRUE(scene.readJson({{"tonemapWhite", INFINITY}}));
    EXPECT_EQ(scene.tonemapWhite, INFINITY);
}

// A key as the reference packs it.
json referenceKey(const DrawCallKey& key) {
    // The names are those the script looks up. All eight hash slots are passed, zeros included,
    // because the hash of the key covers them by position.
    return {{"tmemHashes", key.tmemHashes}, {"combineL", key.combineL},
            {"combineH", key.combineH},     {"otherModeL", key.otherModeL},
            {"otherModeH", key.otherModeH}, {"geometryMode", key.geometryMode}};
}

// Fills the slots from the first on and leaves the other fields at their defaults. The list may
// hold at most eight hashes, the number of slots; nothing here checks it.
DrawCallKey keyWithHashes(std::initializer_list<uint64_t> hashes) {
    DrawCallKey key;
    size_t i = 0;
    for (const uint64_t hash : hashes) {
        key.tmemHashes[i++] = hash;
    }
    return key;
}

TEST(Presets, HashContainmentSkipsZeroSlotsInBothKeys) {
    struct Case {
        DrawCallKey a, b;
        bool found;
    };
    // The question is one-sided: is each non-zero hash of a somewhere in b? An empty a is
    // therefore found in anything, while {5} is not found in an empty key. Slots do not matter,
    // and {2, 2} is found in {2} because one slot can answer for both.
    const Case cases[] = {
        {keyWithHashes({}), keyWithHashes({5}), true},
        {keyWithHashes({5}), keyWithHashes({}), false},
        {keyWithHashes({0, 0, 7}), keyWithHashes({7}), true},
        {keyWithHashes({7}), keyWithHashes({0, 0, 0, 0, 0, 0, 0, 7}), true},
        {keyWithHashes({1, 2}), keyWithHashes({2, 0, 1}), true},
        {keyWithHashes({1, 2}), keyWithHashes({2, 3}), false},
        {keyWithHashes({2, 2}), keyWithHashes({2}), true},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(cases[i].a.hashesFoundIn(cases[i].b), cases[i].found) << "case " << i;
    }
}

TEST(Presets, EachMaskBitTestsItsPartOfTheKey) {
    DrawCallKey base = keyWithHashes({0x11, 0x22});
    base.combineL = 0xA;
    base.combineH = 0xB;
    base.otherModeL = 0x00F0;
    base.otherModeH = 0x0F00;
    base.geometryMode = 0x3;
    // Copies base before changing it, so each variant differs from it in one respect.
    const auto changed = [&](auto change) {
        DrawCallKey key = base;
        change(key);
        return key;
    };
    const DrawCallKey otherCombineH = changed([](DrawCallKey& k) { k.combineH = 0xC; });
    const DrawCallKey otherModeInMask = changed([](DrawCallKey& k) { k.otherModeL ^= 0x10; });
    const DrawCallKey otherModeOutsideMask = changed([](DrawCallKey& k) { k.otherModeH ^= 0x1; });
    const DrawCallKey otherGeometry = changed([](DrawCallKey& k) { k.geometryMode ^= 0x2; });
    const DrawCallKey swappedHashes =
        changed([](DrawCallKey& k) { std::swap(k.tmemHashes[0], k.tmemHashes[5]); });
    const DrawCallKey extraHash = changed([](DrawCallKey& k) { k.tmemHashes[7] = 0x33; });
    const DrawCallKey noHashes = changed([](DrawCallKey& k) { k = keyWithHashes({}); });
    struct Case {
        const char* name;
        uint64_t attribute;
        DrawCallMask masks;
        const DrawCallKey& key;
        bool matches;
    };
    // The words are the masks for otherModeL, otherModeH and geometryMode, then the attribute,
    // which the loop sets for each case.
    const DrawCallMask masks{0x00F0, 0x0F00, 0x1, 0};
    // A masked word matches when the bits under its mask agree. otherModeL 0xF0 against 0xE0
    // differs under 0xF0. geometryMode 3 against 1 agrees under mask 1 and differs under mask 2.
    // The texture test asks for containment both ways, so a hash more or fewer on either side
    // fails.
    const Case cases[] = {
        {"no test bits match anything", 0x1000 | 0x1, masks, noHashes, true},
        {"combine equal", mask_combine, masks, base, true},
        {"combine high word differs", mask_combine, masks, otherCombineH, false},
        {"other mode inside the mask", mask_other_mode, masks, otherModeInMask, false},
        {"other mode outside the mask", mask_other_mode, masks, otherModeOutsideMask, true},
        {"other mode with zero masks", mask_other_mode, {0, 0, 0, 0}, otherModeInMask, true},
        {"geometry mode outside the mask", mask_geometry_mode, masks, otherGeometry, true},
        {"geometry mode inside the mask", mask_geometry_mode, {0, 0, 0x2, 0}, otherGeometry, false},
        {"the same hashes in other slots", mask_texture, masks, swappedHashes, true},
        {"a hash more", mask_texture, masks, extraHash, false},
        {"no hashes against two", mask_texture, masks, noHashes, false},
    };
    for (const Case& c : cases) {
        PresetDrawCall preset;
        preset.key = base;
        preset.mask = c.masks;
        // Has to follow the assignment of the masks, which brings an attribute of 0 with it.
        preset.mask.attribute = c.attribute;
        EXPECT_EQ(preset.matches(c.key), c.matches) << c.name;
    }

    // All-ones hashes (the filter form's "textureHashes") against a key holding that hash alone.
    PresetDrawCall allOnes;
    // The preset's repeated all-ones hashes can all be answered by a single slot of the key, as
    // {2, 2} is by {2}. The reverse direction then refuses the key that also holds 5.
    ASSERT_TRUE(allOnes.readJson({{"filter", {{"textureHashes", 1}, {"enabledAttributes", 0x100}}}}));
    EXPECT_TRUE(allOnes.matches(keyWithHashes({~0ull})));
    EXPECT_TRUE(allOnes.matches(keyWithHashes({0, ~0ull})));
    EXPECT_FALSE(allOnes.matches(keyWithHashes({~0ull, 5})));
    EXPECT_FALSE(allOnes.matches(keyWithHashes({})));
    // Without hashes the texture test takes exactly the calls without hashes.
    PresetDrawCall untextured;
    untextured.mask.attribute = mask_texture;
    EXPECT_TRUE(untextured.matches(keyWithHashes({})));
    EXPECT_FALSE(untextured.matches(keyWithHashes({9})));
}

// The roughness serves as a tag that tells later which material a copied entry came from.
PresetMaterial materialNamed(float roughness) {
    PresetMaterial material;
    material.description.roughnessFactor = roughness;
    return material;
}

TEST(Presets, TheLibraryEvaluatesEachHashOnceAndCopiesEachMaterialOnce) {
    std::map<std::string, PresetMaterial> materials{{"rough", materialNamed(0.5f)},
                                                    {"smooth", materialNamed(0.1f)}};
    PresetLibrary library;
    const auto add = [&](const char* name, const char* material, bool enabled, uint32_t combineL) {
        PresetDrawCall preset;
        preset.enabled = enabled;
        preset.materialPresetName = material;
        preset.key.combineL = combineL;
        preset.mask.attribute = mask_combine;
        library.drawCalls[name] = preset;
    };
    // Added out of name order on purpose: the library's map sorts them, and the order of the
    // result has to follow the names.
    add("c", "rough", true, 1);
    add("a", "smooth", true, 1);
    add("b", "rough", true, 1);
    add("d", "missing", true, 1);
    add("e", "smooth", false, 1);
    add("f", "smooth", true, 2);
    DrawCallKey key;
    key.combineL = 1;
    // The span holds indices into library.materials. It is copied to a vector for the comparison
    // because std::span has no operator==.
    const std::span<const uint32_t> first = library.matchDrawCall(key, materials);
    // Presets in name order: a (smooth), b (rough), c (rough again); d names nothing, e is off.
    ASSERT_EQ(std::vector<uint32_t>(first.begin(), first.end()), (std::vector<uint32_t>{0, 1, 1}));
    // Three matches but two copies: b and c share the entry of "rough". "smooth" comes first
    // because a is evaluated first.
    ASSERT_EQ(library.materials.size(), 2u);
    EXPECT_EQ(library.materials[0].description.roughnessFactor, 0.1f);

    // Later changes reach neither the hash's result nor the copies.
    library.drawCalls.clear();
    materials["smooth"].description.roughnessFactor = 0.9f;
    const std::span<const uint32_t> again = library.matchDrawCall(key, materials);
    EXPECT_EQ(std::vector<uint32_t>(again.begin(), again.end()), (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ(library.materials[0].description.roughnessFactor, 0.1f);

    // A new hash with no presets is entered with nothing.
    key.combineL = 2;
    // Preset f would have matched this key, but the presets were cleared above. The empty answer
    // is stored as well, which the count of 2 shows.
    EXPECT_TRUE(library.matchDrawCall(key, materials).empty());
    EXPECT_EQ(library.evaluatedCount(), 2u);
}

// The library's table of evaluated hashes against evaluating the presets for every query, over
// enough keys to grow the table many times and to collide in its low bits.
TEST(Presets, TheLibraryAnswersAsEvaluatingThePresetsEveryTimeWould) {
    std::map<std::string, PresetMaterial> materials;
    for (int m = 0; m < 5; m++) {
        materials["material " + std::to_string(m)] = materialNamed(static_cast<float>(m));
    }
    PresetLibrary library;
    for (uint32_t p = 0; p < 24; p++) {
        PresetDrawCall preset;
        // Presets 4, 9, 14 and 19 are off.
        preset.enabled = p % 5 != 4;
        preset.key.combineL = p % 7;
        preset.key.geometryMode = p % 3;
        preset.key.tmemHashes[0] = p % 4;
        // Even presets test the combiner, odd ones the geometry mode, and every third one the
        // textures as well. The geometry mask keeps two bits, so a key with mode 4 agrees with a
        // preset of mode 0. The other-mode masks are 0 and that test is never on, which leaves
        // otherModeL free to number the keys.
        preset.mask = {0, 0, 0x3,
                       (p % 2 == 0 ? mask_combine : mask_geometry_mode) | (p % 3 == 0 ? mask_texture : 0)};
        preset.materialPresetName = "material " + std::to_string(p % 6); // "material 5" does not exist
        library.drawCalls["preset " + std::to_string(p)] = preset;
    }
    // The plain evaluation that the table is held against: it goes through all presets in the
    // map's name order and keeps repeated materials, so order and duplicates are compared too.
    const auto reference = [&](const DrawCallKey& key) {
        std::vector<std::string> names;
        for (const auto& [name, preset] : library.drawCalls) {
            if (preset.enabled && preset.matches(key) && materials.count(preset.materialPresetName) != 0) {
                names.push_back(preset.materialPresetName);
            }
        }
        return names;
    };
    constexpr uint32_t keys = 20000;
    // The first pass enters each key; the second has to find each one again in the grown table.
    // The count after both is still the number of keys.
    for (int pass = 0; pass < 2; pass++) {
        // The fields that matter repeat after 7 x 5 x 4 = 140 keys, so every combination occurs
        // many times under different hashes.
        for (uint32_t k = 0; k < keys; k++) {
            DrawCallKey key;
            key.combineL = k % 7;
            key.geometryMode = k % 5;
            key.tmemHashes[0] = k % 4;
            key.otherModeL = k; // distinct hashes
            const std::span<const uint32_t> found = library.matchDrawCall(key, materials);
            std::vector<std::string> names;
            for (const uint32_t index : found) {
                ASSERT_LT(index, library.materials.size());
                // The library answers with indices; this goes back from an index to the name it
                // was copied under. A search is enough here because there are at most five
                // entries.
                const auto named =
                    std::find_if(library.materialIndices.begin(), library.materialIndices.end(),
                                 [&](const auto& entry) { return entry.second == index; });
                ASSERT_NE(named, library.materialIndices.end());
                names.push_back(named->first);
            }
            ASSERT_EQ(names, reference(key)) << "key " << k << " pass " << pass;
        }
    }
    EXPECT_EQ(library.evaluatedCount(), keys);
    // "material 5" was named by some presets but does not exist, so it never got a copy.
    EXPECT_EQ(library.materials.size(), 5u);
}

TEST(Presets, EditingADrawCallSetsEveryMaskBitAndKeepsTheRest) {
    PresetLibraryInspector editor;
    EXPECT_STREQ(editor.newPresetLabel, "New preset name");
    EXPECT_STREQ(editor.deletePresetLabel, "Delete preset");
    EXPECT_STREQ(editor.title, "Draw call library");
    EXPECT_TRUE(editor.edited.enabled);
    EXPECT_EQ(editor.edited.key, DrawCallKey{});
    // Set to something other than the defaults first, so that the checks at the end can tell kept
    // from reset.
    editor.edited.enabled = false;
    editor.edited.materialPresetName = "kept";
    const DrawCallKey key = unusualDrawCall().key;
    editor.editDrawCall(key);
    EXPECT_EQ(editor.edited.key, key);
    EXPECT_EQ(editor.edited.mask, (DrawCallMask{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ~0ull}));
    EXPECT_TRUE(editor.focusRequested);
    EXPECT_FALSE(editor.edited.enabled);
    EXPECT_EQ(editor.edited.materialPresetName, "kept");
}

TEST(Presets, KeysOfDrawCallsAndTheirHashes) {
    DrawData data;
    // Appends a tile to the shared list. A draw call refers to a range of that list by tileIndex
    // and tileCount.
    const auto tile = [&](uint64_t hash, bool copy) {
        DrawCallTile t{};
        t.hash = hash;
        t.fromFramebuffer = copy ? 1 : 0;
        data.drawCallTiles.push_back(t);
    };
    tile(0x1111, false);
    tile(0, false);
    tile(0x2222, true); // a tile copy's id is no texture
    tile(0x3333, false);
    for (int i = 0; i < 6; i++) {
        tile(0x4000 + i, false);
    }
    DrawCall call = makeDrawCall();
    // The low half of each 64-bit word becomes the L field of the key and the high half the H
    // field: 1 and 2 here, 3 and 4 for the other mode.
    call.combine = 0x0000000200000001ull;
    call.otherMode = 0x0000000400000003ull;
    call.geometryMode = 5;
    call.tileIndex = 0;
    call.tileCount = 4;
    const DrawCallKey four = buildDrawCallKey(call, data);
    // A tile that gives no hash still takes its slot: the zero one and the framebuffer copy leave
    // 0 in slots 1 and 2, and 0x3333 stays in slot 3.
    EXPECT_EQ(four, (DrawCallKey{{0x1111, 0, 0, 0x3333}, 1, 2, 3, 4, 5}));
    call.tileIndex = 1;
    call.tileCount = 9; // more than a call carries: eight slots
    const DrawCallKey eight = buildDrawCallKey(call, data);
    // Tiles 1 to 8: the zero one, the copy, 0x3333 and then 0x4000 to 0x4004. The ninth, 0x4005,
    // finds no slot.
    EXPECT_EQ(eight, (DrawCallKey{{0, 0, 0x3333, 0x4000, 0x4001, 0x4002, 0x4003, 0x4004}, 1, 2, 3, 4, 5}));
    call.tileIndex = 8;
    call.tileCount = 4; // running past the list
    const DrawCallKey cut = buildDrawCallKey(call, data);
    // The list has ten tiles, so the range from 8 ends after two and the other slots stay 0.
    EXPECT_EQ(cut, (DrawCallKey{{0x4004, 0x4005}, 1, 2, 3, 4, 5}));
    // Adding a slot number to this index in 32 bits would wrap round to the start of the list and
    // pick up 0x1111. No hash at all is expected.
    call.tileIndex = 0xFFFFFFFF;
    const DrawCallKey outside = buildDrawCallKey(call, data);
    EXPECT_EQ(outside, (DrawCallKey{{}, 1, 2, 3, 4, 5}));

    const DrawCallKey keys[] = {DrawCallKey{},         four, eight, cut, unusualDrawCall().key,
                                keyWithHashes({~0ull})};
    json document = json::array();
    for (const DrawCallKey& key : keys) {
        document.push_back(referenceKey(key));
    }
    TemporaryFile file;
    file.write(document.dump());
    std::string expected;
    for (const DrawCallKey& key : keys) {
        // Sixteen digits, a line break and the terminating zero need 18 characters.
        char line[32];
        std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(key.hash()));
        expected += line;
    }
    // One line for each key in the order of the document, compared as a single text, so a missing
    // or extra line fails too.
    EXPECT_EQ(reference("key-hashes " + file.path()), expected);
}

// Loads the script's draw-call and material presets into the state under their names. A null
// document loads nothing, which gives the plain walk. Any other has to hold both "drawCalls" and
// "materials", since looking up a missing key in a const json is undefined.
void readPresets(State& state, const json& presets) {
    if (presets.is_null()) {
        return;
    }
    for (const auto& [name, document] : presets["drawCalls"].items()) {
        EXPECT_TRUE(state.presetLibrary.drawCalls[name].readJson(document)) << name;
    }
    for (const auto& [name, document] : presets["materials"].items()) {
        EXPECT_TRUE(state.materialPresets[name].readJson(document)) << name;
    }
}

// Two textured triangles and a rectangle, walked and fully synchronised with the given presets.
struct TexturedFrame {
    // The order of the two members matters: synchronised is built from the state inside textured,
    // so textured has to come first.
    testing::TexturedScene textured;
    testing::SynchronisedFrames synchronised{textured.scene.state()};

    explicit TexturedFrame(const json& presets) {
        // The presets have to be in the state before the draws are walked and synchronised, or the
        // calls would keep their default materials.
        readPresets(state(), presets);
        textured.draw(0).draw(1);
        // The combiner changes between the triangles and the rectangle, so the rectangle gets a
        // key of its own, which a preset on the combiner can single out.
        textured.scene("G_SETCOMBINE", {{"mux0", 0x00FFFFFF}, {"mux1", 0xFFFE793C}})(
            "G_TEXRECT", {{"ulx", 8}, {"uly", 8}, {"lrx", 72}, {"lry", 40}, {"tile", 0}})(
            "G_RDPHALF_1", {{"word", 0}})("G_RDPHALF_2", {{"word", 0x04000400}});
        textured.walk();
        state().fullSync();
    }
    // Together with state, the same interface as DrawingFrames has; callsOf and the template test
    // below rely on it.
    testing::SynchronisedFrames& frames() { return synchronised; }
    State& state() { return textured.scene.state(); }
};

// The drawing cartridge's first two frames: the second repeats the first's keys but for its clears,
// which inherit the first's last combiner.
struct DrawingFrames {
    testing::WalkedDrawingFrames walked;

    // The presets are loaded through a callback because the harness, and the state with it, is
    // made inside walked.
    explicit DrawingFrames(const json& presets)
        : walked(2, [&](State& state) { readPresets(state, presets); }) {}
    testing::SynchronisedFrames& frames() { return walked.frames; }
    State& state() { return walked.harness->state; }
};

// Every draw call of every committed workload with the workload it lies in.
template <class Walk>
std::vector<std::pair<const DrawCall*, const Workload*>> callsOf(Walk& walk) {
    // The pointers lead into the frames the walk holds, so the walk has to outlive the result. The
    // order, workload by workload and call by call, is the one in which the script sees the keys
    // and lists its expectations.
    std::vector<std::pair<const DrawCall*, const Workload*>> out;
    testing::SynchronisedFrames& frames = walk.frames();
    for (size_t k = 0; k < frames.services.committedWorkloads.size(); k++) {
        for (const DrawCall* call : frames.calls(k)) {
            out.emplace_back(call, &frames.workload(k));
        }
    }
    return out;
}

// Presets Python writes on a walked frame's textures and combiner change exactly the calls Python's
// reading of the rules predicts, under the key hashes python3-xxhash and xxhsum give, each evaluated
// once however many calls share it.
template <class Walk>
void expectPythonsPresetsChangeThePredictedCalls(size_t callCount) {
    // A first walk without presets collects the keys. The script builds its presets from them, and
    // a second, fresh walk is then run with these.
    Walk plain{json()};
    json keys = json::array();
    std::string hashes;
    for (const auto& [call, workload] : callsOf(plain)) {
        const DrawCallKey key = buildDrawCallKey(*call, workload->drawData);
        keys.push_back(referenceKey(key));
        char line[32];
        std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(key.hash()));
        hashes += line;
    }
    // Stops here when the walk gave another number of calls, before the script is asked to predict
    // anything from them.
    ASSERT_EQ(keys.size(), callCount);
    TemporaryFile file;
    file.write(keys.dump());
    EXPECT_EQ(reference("key-hashes " + file.path()), hashes);
    // Holds the presets by kind and name, and under "expected" one entry per call with its hash,
    // roughness and interpolation.
    const json presets = json::parse(reference("frame-presets " + file.path()));

    Walk matched{presets};
    const auto calls = callsOf(matched);
    ASSERT_EQ(calls.size(), presets["expected"].size());
    std::set<uint64_t> distinct;
    size_t changed = 0;
    // Counts the calls seen so far in each workload. A workload's materials list has an entry per
    // call in the same order, so the count is the index of this call; a new workload starts at 0.
    std::map<const Workload*, size_t> positions;
    for (size_t k = 0; k < calls.size(); k++) {
        const auto& [call, workload] = calls[k];
        const json& expected = presets["expected"][k];
        const DrawCallKey key = buildDrawCallKey(*call, workload->drawData);
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(key.hash()));
        // The keys of the second walk have to be those of the first: a preset may change a call's
        // material but not its key.
        EXPECT_EQ(hash, expected["hash"].get<std::string>()) << "call " << k;
        distinct.insert(key.hash());
        EXPECT_EQ(call->material.roughnessFactor, expected["roughness"].get<float>()) << "call " << k;
        EXPECT_EQ(call->interpolationEnabled != 0, expected["interpolation"].get<bool>()) << "call " << k;
        // The material is kept twice, with the call and in the workload's list, and both have to
        // show the preset's value. at throws if the list is too short.
        EXPECT_EQ(workload->materials.at(positions[workload]++).roughnessFactor,
                  call->material.roughnessFactor);
        // Roughness is 0 where no preset applies, so a non-zero expectation marks a changed call.
        changed += expected["roughness"].get<float>() != 0.0f ? 1 : 0;
    }
    EXPECT_GE(changed, 2u) << "the textures' preset and the combiner's preset each find a call";
    EXPECT_LT(changed, calls.size()) << "and a call stays as it was";
    // Calls with equal keys share one evaluation, so the count is that of the distinct hashes and
    // not of the calls.
    EXPECT_EQ(matched.state().presetLibrary.evaluatedCount(), distinct.size()) << "each hash evaluated once";
}

TEST(Presets, PythonsPresetsChangeTheDrawCallsItPredicts) {
    {
        SCOPED_TRACE("textured triangles and a rectangle");
        expectPythonsPresetsChangeThePredictedCalls<TexturedFrame>(3);
    }
    {
        SCOPED_TRACE("the drawing cartridge's frames 0 and 1");
        expectPythonsPresetsChangeThePredictedCalls<DrawingFrames>(8);
    }
}

TEST(Presets, MaterialsApplyTheirEnabledAttributesAndPlaceTheirLights) {
    MaterialProperties call = defaultMaterial(0, 0.0f);
    MaterialDescription preset{};
    preset.roughnessFactor = 0.75f;
    preset.specularColor[1] = 3.0f;
    preset.depthOrderBias = 9.0f; // 0x800
    preset.shadowRayBias = 8.0f;  // 0x2000, not enabled
    preset.reserved = 7.0f;
    // Three of the four bits select the roughness, the specular colour and the depth order bias;
    // the fourth selects nothing. The shadow ray bias has a value but no bit, and has to stay out.
    preset.enabledAttributes = 0x10 | 0x80 | 0x800 | 0x1000;
    const MaterialProperties before = call;
    applyMaterialAttributes(call, preset);
    EXPECT_EQ(call.roughnessFactor, 0.75f);
    EXPECT_EQ(call.specularColor[0], 0.0f) << "the whole colour";
    EXPECT_EQ(call.specularColor[1], 3.0f);
    EXPECT_EQ(call.depthOrderBias, 9.0f);
    EXPECT_EQ(call.shadowRayBias, before.shadowRayBias);
    // The reserved float and the call's own attribute bits are not taken from the preset, though
    // it sets both.
    EXPECT_EQ(call.reserved, before.reserved);
    EXPECT_EQ(call.depthDecalBias, before.depthDecalBias) << "0x1000 selects nothing";
    EXPECT_EQ(call.enabledAttributes, before.enabledAttributes);

    PresetMaterial material;
    // The scale acts on the position before the translation is added: 1 x 2 + 10 = 12 and -3 x 2 +
    // 30 = 24. It also doubles the attenuation radius, but not the point radius.
    material.lightScale = 2.0f;
    material.lightPrimColorTint = 0.5f;
    material.lightEnvAlphaAttenuation = 1.0f;
    LightDescription light{};
    light.position[0] = 1.0f;
    light.position[2] = -3.0f;
    light.attenuationRadius = 100.0f;
    light.diffuseColor[0] = light.diffuseColor[1] = 1.0f;
    light.specularColor[2] = 2.0f;
    light.pointRadius = 4.0f;
    const float translation[3] = {10.0f, 20.0f, 30.0f};
    const float prim[4] = {0.0f, 1.0f, 0.5f, 0.0f};
    const float env[4] = {0.0f, 0.0f, 0.0f, 0.25f};
    const LightDescription placed = placeLight(light, material, translation, prim, env);
    EXPECT_EQ(placed.position[0], 12.0f);
    EXPECT_EQ(placed.position[1], 20.0f);
    EXPECT_EQ(placed.position[2], 24.0f);
    EXPECT_EQ(placed.diffuseColor[0], 0.5f) << "1 + (0 - 1) x 0.5";
    EXPECT_EQ(placed.diffuseColor[1], 1.0f);
    // Blue of prim is 0.5 at strength 0.5: 2 x (1 + (0.5 - 1) x 0.5) = 1.5. The tint applies to
    // the specular colour as well as the diffuse one.
    EXPECT_EQ(placed.specularColor[2], 1.5f);
    EXPECT_EQ(placed.attenuationRadius, 50.0f) << "200 x (1 + (0.25 - 1) x 1); prim alpha has no strength";
    EXPECT_EQ(placed.pointRadius, 4.0f);
}

TEST(Presets, DefaultMaterialRules) {
    struct Case {
        const char* name;
        uint32_t otherModeL;
        float depthBias;
        float selfLight;
        uint32_t lightGroups;
    };
    // Without depth compare (0x10) and update (0x20) a call lights itself and takes part in no
    // light group. The decal bits, 0xC00 together, come first: they set both biases to 0.02 and
    // leave the lighting as it is, even without depth. 0x800 alone is not a decal.
    const Case cases[] = {
        {"depth compared and updated", 0x30, 0.0f, 0.0f, 0xFFFFFFFF},
        {"only compared", 0x10, 0.0f, 0.0f, 0xFFFFFFFF},
        {"neither compared nor updated", 0x00, 0.0f, 1.0f, 0},
        {"decal", 0xC30, 0.02f, 0.0f, 0xFFFFFFFF},
        {"decal without depth: the decal rule alone", 0xC00, 0.02f, 0.0f, 0xFFFFFFFF},
        {"translucent without depth", 0x800, 0.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MaterialProperties material = defaultMaterial(c.otherModeL, 0.0f);
        EXPECT_EQ(material.depthOrderBias, c.depthBias);
        EXPECT_EQ(material.depthDecalBias, c.depthBias);
        EXPECT_EQ(material.selfLight[0], c.selfLight);
        EXPECT_EQ(material.selfLight[2], c.selfLight);
        EXPECT_EQ(material.lightGroupMaskBits, c.lightGroups);
    }
    const MaterialProperties material = defaultMaterial(0x30, 0.25f);
    EXPECT_EQ(material.rspLightDiffuseMix, 0.25f);
    // Compared as bytes, this fixes the order of the first 21 floats as well as their values.
    // Inserting or moving a member among them fails here. The first value is the second argument
    // of defaultMaterial.
    const float expected[] = {0.25f, 0, 0, 1, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0.5f, 5, 1, 1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&material, expected, sizeof expected), 0);
    EXPECT_EQ(material.diffuseColorMix[3], 0.0f);
    EXPECT_EQ(material.enabledAttributes, 0u);
}

} // namespace
} // namespace Lumarc
