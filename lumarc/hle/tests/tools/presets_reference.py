#!/usr/bin/python3
"""What the presets' JSON forms mean, independently of the renderer's reader.

  presets_reference.py cases            prints the read cases as JSON: for each, the preset kind,
                                        the document to read and, by the rules of the forms, the
                                        document the preset writes afterwards (or the error message
                                        a read raises, or false when it returns false)
  presets_reference.py check RESULTS    compares what the reader made of the cases (RESULTS: a JSON
                                        array of {"read", "error", "written"} in case order) with
                                        the expectations, field by field, and prints each mismatch
  presets_reference.py key-hashes KEYS  prints XXH3-64 (python3-xxhash) of each packed 88-byte key
                                        (KEYS: JSON array of {"tmemHashes", "combineL", "combineH",
                                        "otherModeL", "otherModeH", "geometryMode"}), one hex hash a
                                        line, cross-checked with `xxhsum -H3`
  presets_reference.py frame-presets KEYS
                                        writes draw-call and material presets (JSON forms) for the
                                        draw calls whose keys KEYS lists, and what matching them does
                                        to each call by the rules of the forms: {"drawCalls",
                                        "materials", "expected": [{"hash", "roughness",
                                        "interpolation"} per call]}
"""
import json
import math
import struct
import subprocess
import sys
import tempfile

import xxhash

ALL_ONES = (1 << 64) - 1


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# Read defaults of the forms.
SCENE = {
    "estimateAmbientLight": True, "ambientLightIntensity": 0.03,
    "ambientBaseColor": [0, 0, 0], "ambientNoGIColor": [0, 0, 0],
    "eyeLightDiffuseColor": [0, 0, 0], "eyeLightSpecularColor": [0, 0, 0],
    "giDiffuseStrength": 0, "giBackgroundStrength": 0, "tonemapExposure": 0, "tonemapWhite": 0,
    "tonemapBlack": 0, "minLuminance": 0, "luminanceRange": 0, "lumaUpdateTime": 0,
}
MATERIAL = {
    "rspLightDiffuseMix": 0, "ignoreNormalFactor": 0, "uvDetailScale": 0, "reflectionFactor": 0,
    "reflectionFresnelFactor": 0, "roughnessFactor": 0, "refractionFactor": 0,
    "shadowCatcherFactor": 0, "specularColor": [1, 1, 1], "specularExponent": 1,
    "solidAlphaMultiplier": 1, "shadowAlphaMultiplier": 1, "depthOrderBias": 0,
    "depthDecalBias": 0, "shadowRayBias": 0, "selfLight": [0, 0, 0], "lightGroupMaskBits": 0,
    "diffuseColorMix": [0, 0, 0, 0], "enabledAttributes": 0,
}
LIGHT = {
    "position": [0, 0, 0], "direction": [0, -10, 0], "diffuseColor": [1, 1, 1],
    "attenuationRadius": 500, "pointRadius": 5, "spotFalloffCosine": 1, "spotMaxCosine": 1,
    "specularColor": [0.5, 0.5, 0.5], "shadowOffset": 5, "attenuationExponent": 1,
    "flickerIntensity": 0, "groupBits": 1,
}


def with_defaults(defaults, given):
    out = dict(defaults)
    for name in defaults:
        if name in given:
            value = given[name]
            out[name] = value[:len(defaults[name])] if isinstance(defaults[name], list) else value
    return out


def key_written(key):
    hashes = [ALL_ONES] * 8 if "textureHashes" in key else (list(key.get("tmemHashes", [])) + [0] * 8)[:8]
    if "combine" in key:
        low, high = key["combine"] & 0xFFFFFFFF, key["combine"] >> 32
    else:
        low, high = key.get("combineL", 0), key.get("combineH", 0)
    return {"tmemHashes": hashes, "combineL": low, "combineH": high,
            "otherModeL": key.get("otherModeL", 0), "otherModeH": key.get("otherModeH", 0),
            "geometryMode": key.get("geometryMode", 0)}


def draw_call_written(doc):
    if "filter" in doc:
        key = key_written(doc["filter"])
        attribute = int(doc["filter"].get("enabledAttributes", 0)) & ALL_ONES  # truncated, sign-extended
        mask = {"otherModeL": 0xFFFFFFFF, "otherModeH": 0xFFFFFFFF, "geometryMode": 0xFFFFFFFF,
                "attribute": attribute}
    else:
        key = key_written(doc.get("key", {}))
        given = doc.get("mask", {})
        mask = {name: given.get(name, 0) for name in ("otherModeL", "otherModeH", "geometryMode", "attribute")}
    return {"enabled": doc.get("enabled", False), "key": key, "mask": mask,
            "materialPresetName": doc.get("materialPresetName", "")}


def material_written(doc):
    return {"enabled": doc.get("enabled", False),
            "description": with_defaults(MATERIAL, doc["description"]),
            "lightPresetName": doc.get("lightPresetName", ""),
            "lightPrimColorTint": doc.get("lightPrimColorTint", 0),
            "lightPrimAlphaAttenuation": doc.get("lightPrimAlphaAttenuation", 0),
            "lightEnvColorTint": doc.get("lightEnvColorTint", 0),
            "lightEnvAlphaAttenuation": doc.get("lightEnvAlphaAttenuation", 0),
            "lightScale": doc.get("lightScale", 1),
            "interpolationEnabled": doc.get("interpolationEnabled", True)}


def lights_written(doc):
    lights = {}
    for element in doc["lights"]:
        name = element.get("name") if isinstance(element, dict) else None
        if not isinstance(name, str) or not name:
            continue
        lights[name] = {"name": name, "description": with_defaults(LIGHT, element.get("description", {})),
                        "enabled": element.get("enabled", False)}
    return {"enabled": doc.get("enabled", False), "lights": [lights[name] for name in sorted(lights)]}


def scene_written(doc):
    return dict(with_defaults(SCENE, doc), enabled=doc.get("enabled", False))


WRITTEN = {"drawCall": draw_call_written, "material": material_written, "lights": lights_written,
           "scene": scene_written}


def cases():
    """Each case: kind, document, and "error" (a message part), "false" or the written form."""
    out = []

    def read(kind, doc):
        out.append({"kind": kind, "input": doc, "written": WRITTEN[kind](doc)})

    def fails(kind, doc, message):
        out.append({"kind": kind, "input": doc, "error": message})

    read("scene", {})
    read("scene", {"enabled": True, "tonemapExposure": 0.75, "ambientBaseColor": [0.25, 0.5, 1, 9],
                   "estimateAmbientLight": False, "lumaUpdateTime": 2})
    read("drawCall", {"enabled": True, "key": {"tmemHashes": [1, 2, 3]}, "materialPresetName": "m"})
    read("drawCall", {"key": {"tmemHashes": list(range(1, 11)), "combineL": 5, "combineH": 6,
                              "otherModeL": 7, "otherModeH": 8, "geometryMode": 9},
                      "mask": {"otherModeL": 0xF0, "attribute": 0x180}})
    read("drawCall", {"key": {"combine": 4294967298, "tmemHashes": [ALL_ONES]}})
    read("drawCall", {"filter": {"enabledAttributes": -1, "combine": 0x1234567800000001,
                                 "tmemHashes": [0xABCDEF0123456789, 0, 5]}})
    read("drawCall", {"filter": {"textureHashes": [1], "enabledAttributes": 0x100}, "enabled": True})
    read("drawCall", {"filter": {"enabledAttributes": 2.75}})
    read("material", {"enabled": True, "description": {"specularColor": [0.25, 0.5, 0.75],
                                                        "lightGroupMaskBits": 4294967295,
                                                        "enabledAttributes": 0x20080,
                                                        "rspLightDiffuseMix": 0.5},
                      "lightPresetName": "lamps", "lightScale": 2, "interpolationEnabled": False})
    read("material", {"description": {}})
    read("lights", {"enabled": True, "lights": []})
    read("lights", {"lights": [
        {"name": "a", "description": {"position": [1, 2, 3], "groupBits": 6}, "enabled": True},
        {"name": "", "description": {}, "enabled": True},
        {"description": {}, "enabled": True},
        {"name": 7, "enabled": True},
        "not an object",
        {"name": "b"},
        {"name": "a", "description": {"pointRadius": 0.5}, "enabled": False},
    ]})
    out.append({"kind": "material", "input": {"enabled": True}, "false": True})
    out.append({"kind": "lights", "input": {"enabled": True}, "false": True})
    fails("scene", [], "cannot use value() with array")
    fails("drawCall", "text", "cannot use value() with string")
    fails("lights", 3, "cannot use value() with number")
    fails("scene", {"enabled": 1}, "type must be boolean, but is number")
    fails("scene", {"tonemapWhite": "bright"}, "type must be number, but is string")
    fails("scene", {"ambientNoGIColor": 0.5}, "cannot use at() with number")
    fails("scene", {"ambientNoGIColor": [0.5, 0.5]}, "array index 2 is out of range")
    fails("material", {"description": {"diffuseColorMix": [1, 2, 3]}}, "array index 3 is out of range")
    fails("drawCall", {"key": {"tmemHashes": 5}}, "type must be array, but is number")
    fails("drawCall", {"materialPresetName": 3}, "type must be string, but is number")
    fails("drawCall", {"key": {"combineL": -1}}, 'number out of range for "combineL"')
    fails("drawCall", {"key": {"combineH": 4294967296}}, 'number out of range for "combineH"')
    fails("drawCall", {"key": {"tmemHashes": [1, -2]}}, 'number out of range for "tmemHashes"')
    fails("drawCall", {"key": {"combine": 1 << 64}}, 'number out of range for "combine"')
    fails("drawCall", {"mask": {"attribute": 1e30}}, 'number out of range for "attribute"')
    fails("drawCall", {"filter": {"enabledAttributes": 2147483648}}, 'number out of range for "enabledAttributes"')
    fails("material", {"description": {"enabledAttributes": -0.0 - 1}},
          'number out of range for "enabledAttributes"')
    fails("lights", {"lights": [{"name": "a", "description": {"groupBits": -3}}]},
          'number out of range for "groupBits"')
    fails("lights", {"lights": {"name": "a"}}, "type must be array, but is object")
    return out


def same(expected, actual, where, problems):
    if isinstance(expected, bool) or isinstance(actual, bool):
        if expected is not actual:
            problems.append(f"{where}: {actual!r}, expected {expected!r}")
    elif isinstance(expected, (int, float)) and isinstance(actual, (int, float)):
        if isinstance(expected, float) or isinstance(actual, float):
            if not math.isclose(f32(float(expected)), f32(float(actual)), rel_tol=0, abs_tol=0):
                problems.append(f"{where}: {actual!r}, expected {expected!r} as a 32-bit float")
        elif expected != actual:
            problems.append(f"{where}: {actual!r}, expected {expected!r}")
    elif isinstance(expected, dict) and isinstance(actual, dict):
        for name in sorted(set(expected) | set(actual)):
            if name not in actual or name not in expected:
                problems.append(f"{where}.{name}: present only in the {'expected' if name in expected else 'written'}")
            else:
                same(expected[name], actual[name], f"{where}.{name}", problems)
    elif isinstance(expected, list) and isinstance(actual, list):
        if len(expected) != len(actual):
            problems.append(f"{where}: {len(actual)} elements, expected {len(expected)}")
        for i, (e, a) in enumerate(zip(expected, actual)):
            same(e, a, f"{where}[{i}]", problems)
    elif expected != actual:
        problems.append(f"{where}: {actual!r}, expected {expected!r}")


def check(results_file):
    with open(results_file) as f:
        results = json.load(f)
    expected = cases()
    problems = []
    if len(results) != len(expected):
        problems.append(f"{len(results)} results for {len(expected)} cases")
    for i, (case, result) in enumerate(zip(expected, results)):
        where = f"case {i} ({case['kind']} {json.dumps(case['input'])[:60]})"
        if "error" in case:
            if result["error"] is None or case["error"] not in result["error"]:
                problems.append(f"{where}: error {result['error']!r}, expected one with {case['error']!r}")
        elif "false" in case:
            if result["read"] is not False or result["error"] is not None:
                problems.append(f"{where}: read {result['read']}, error {result['error']!r}, expected false")
        elif result["error"] is not None or result["read"] is not True:
            problems.append(f"{where}: read {result['read']}, error {result['error']!r}")
        else:
            same(case["written"], result["written"], where, problems)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def key_hashes(keys_file):
    with open(keys_file) as f:
        keys = json.load(f)
    for key in keys:
        bytes_ = packed(key)
        assert len(bytes_) == 88
        digest = xxhash.xxh3_64_hexdigest(bytes_)
        with tempfile.NamedTemporaryFile() as file:
            file.write(bytes_)
            file.flush()
            line = subprocess.run(["xxhsum", "-H3", file.name], check=True, capture_output=True,
                                  text=True).stdout.split()
        # "XXH3 (<file>) = <hex>"
        if line[-1] != digest:
            sys.exit(f"xxhsum gives {line[-1]} where python3-xxhash gives {digest}")
        print(digest)
    return 0


def packed(key):
    return struct.pack("<8Q6I", *key["tmemHashes"], key["combineL"], key["combineH"], key["otherModeL"],
                       key["otherModeH"], key["geometryMode"], 0)


def found_in(a, b):
    return all(h in [x for x in b if x] for h in a if h)


def accepts(preset, key):
    p, mask = key_written(preset.get("key", {})), preset.get("mask", {})
    if "filter" in preset:
        p = key_written(preset["filter"])
        mask = {"otherModeL": 0xFFFFFFFF, "otherModeH": 0xFFFFFFFF, "geometryMode": 0xFFFFFFFF,
                "attribute": preset["filter"].get("enabledAttributes", 0) & ALL_ONES}
    tests = mask.get("attribute", 0)
    if tests & 0x100 and not (found_in(p["tmemHashes"], key["tmemHashes"]) and
                              found_in(key["tmemHashes"], p["tmemHashes"])):
        return False
    if tests & 0x80 and (p["combineL"], p["combineH"]) != (key["combineL"], key["combineH"]):
        return False
    if tests & 0x200 and ((p["otherModeL"] ^ key["otherModeL"]) & mask.get("otherModeL", 0) or
                          (p["otherModeH"] ^ key["otherModeH"]) & mask.get("otherModeH", 0)):
        return False
    return not (tests & 0x800 and (p["geometryMode"] ^ key["geometryMode"]) & mask.get("geometryMode", 0))


def frame_presets(keys_file):
    with open(keys_file) as f:
        keys = json.load(f)
    textured = next(k for k in keys if any(k["tmemHashes"]))
    last = keys[-1]
    draw_calls = {
        # The first textured call's textures, in other slots.
        "b textures": {"enabled": True, "materialPresetName": "glossy",
                       "key": {"tmemHashes": [0, 0] + [h for h in textured["tmemHashes"] if h]},
                       "mask": {"attribute": 0x100}},
        # The last call's combiner, in the filter form.
        "a combiner": {"enabled": True, "materialPresetName": "matte",
                       "filter": {"combine": last["combineL"] | last["combineH"] << 32, "enabledAttributes": 0x80}},
        "c off": {"enabled": False, "materialPresetName": "glossy", "key": {}},
        "d nothing named": {"enabled": True, "materialPresetName": "missing", "key": {}},
    }
    materials = {
        "glossy": {"enabled": True, "description": {"roughnessFactor": 0.25, "enabledAttributes": 0x10}},
        "matte": {"enabled": True, "description": {"roughnessFactor": 0.75, "enabledAttributes": 0x10},
                  "interpolationEnabled": False},
    }
    expected = []
    for key in keys:
        roughness, interpolation = 0.0, True
        for name in sorted(draw_calls):
            preset = draw_calls[name]
            if preset["enabled"] and preset["materialPresetName"] in materials and accepts(preset, key):
                material = materials[preset["materialPresetName"]]
                roughness = material["description"]["roughnessFactor"]
                interpolation = material.get("interpolationEnabled", True)
        expected.append({"hash": xxhash.xxh3_64_hexdigest(packed(key)), "roughness": roughness,
                         "interpolation": interpolation})
    print(json.dumps({"drawCalls": draw_calls, "materials": materials, "expected": expected}))
    return 0


def main():
    if sys.argv[1:2] == ["cases"]:
        print(json.dumps(cases()))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        return check(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "key-hashes":
        return key_hashes(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "frame-presets":
        return frame_presets(sys.argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
