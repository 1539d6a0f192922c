#!/usr/bin/env python3
"""Checks the UI's compiled shaders against what the render interface binds, as spirv-cross's
reflection reports them: the sampler at set 0 binding 1, the texture at set 1 binding 2, and a
72-byte push-constant block with its matrix at 0 and its translation at 64.

Usage: shader_reflection_check.py <spirv-cross> <vertex shader .spv> <pixel shader .spv>
"""

import json
import subprocess
import sys

TYPE_BYTES = {"mat4": 64, "vec4": 16, "vec2": 8, "float": 4}


def reflect(spirv_cross, path):
    output = subprocess.run([spirv_cross, path, "--reflect"], check=True, capture_output=True, text=True)
    return json.loads(output.stdout)


def main():
    spirv_cross, vertex_path, pixel_path = sys.argv[1:4]
    faults = []
    vertex = reflect(spirv_cross, vertex_path)
    blocks = vertex.get("push_constants", [])
    if len(blocks) != 1:
        faults.append(f"vertex shader: {len(blocks)} push-constant blocks")
    else:
        members = vertex["types"][blocks[0]["type"]]["members"]
        offsets = [(member["type"], member["offset"]) for member in members]
        if offsets != [("mat4", 0), ("vec2", 64)]:
            faults.append(f"push constants: members {offsets}")
        size = max(member["offset"] + TYPE_BYTES[member["type"]] for member in members)
        if size != 72:
            faults.append(f"push constants: {size} bytes")
    pixel = reflect(spirv_cross, pixel_path)
    samplers = [(s["name"], s["set"], s["binding"]) for s in pixel.get("separate_samplers", [])]
    images = [(s["name"], s["set"], s["binding"]) for s in pixel.get("separate_images", [])]
    if samplers != [("gSampler", 0, 1)]:
        faults.append(f"pixel shader samplers: {samplers}")
    if images != [("gTexture", 1, 2)]:
        faults.append(f"pixel shader textures: {images}")
    if pixel.get("push_constants"):
        faults.append("pixel shader: push constants are for the vertex stage only")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("shader reflection: bindings and push constants as the render interface binds them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
