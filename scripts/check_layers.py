#!/usr/bin/env python3
"""Fails when a source file includes a public header of a component it may not depend on.

Every component's public headers sit in its include/ folder; an include line is traced to the
component whose include/ folder holds the file it names (private, test-support and system headers
are not traced). The table below is the layout table of the README: each component names the
components whose headers it may include. A component's own tests and tools count as the component.

Usage: scripts/check_layers.py [repository root]
"""

import pathlib
import re
import subprocess
import sys

# Folder of a component -> (name, the other components whose headers it may include). The longest
# matching folder wins. Runtime, OS layer, translator and audio never include the shell, the UI
# engine or the renderer.
BASE = {"base"}
CORE = BASE | {"core"}
OS_LAYER = CORE | {"kavrin"}
BELOW_RUNTIME_START = OS_LAYER | {"rsp", "mods"}
RUNTIME = BELOW_RUNTIME_START | {"runtime_start", "translator"}
# The renderer's layers, lowest first: each may include the ones before it.
LUMARC_BASE = RUNTIME | {"quarn", "uidoc", "platform", "lumarc_hle", "lumarc_interpolation"}
LUMARC_GPU = LUMARC_BASE | {"lumarc_gpu"}
LUMARC_SHADERS = LUMARC_GPU | {"lumarc_shaders"}
LUMARC_TEXTURES = LUMARC_SHADERS | {"lumarc_textures"}
LUMARC_FRAME = LUMARC_TEXTURES | {"lumarc_frame"}
LUMARC_APP = LUMARC_FRAME | {"lumarc_app"}
RENDERER = LUMARC_APP | {"lumarc_inspector", "lumarc"}
# The patch set's host side sees the runtime and the renderer's CPU side, whose commands it writes.
PATCHES = RUNTIME | {"lumarc_hle", "lumarc_interpolation"}
SHELL = RUNTIME | RENDERER | {"mod_loader", "patches"}
COMPONENTS = {
    "base/error_handling": ("base", set()),
    "libzorvek/core": ("core", BASE),
    "kavrin": ("kavrin", CORE),
    "rsp": ("rsp", CORE),
    "libzorvek/mods": ("mods", CORE),
    "runtime_start": ("runtime_start", BELOW_RUNTIME_START),
    "N64Zorvek": ("translator", BELOW_RUNTIME_START | {"runtime_start"}),
    # Loading mod code needs the translator, which the registry below the runtime start cannot see.
    "libzorvek/mod_loader": ("mod_loader", RUNTIME),
    "quarn": ("quarn", set()),
    "uidoc": ("uidoc", set()),
    "platform": ("platform", set()),
    # The display-list interpretation is CPU only: it never sees the render interface or a window.
    "lumarc/hle": ("lumarc_hle", RUNTIME),
    # Frame interpolation's CPU side: above the interpretation, still without the render interface.
    "lumarc/interpolation": ("lumarc_interpolation", RUNTIME | {"lumarc_hle"}),
    "lumarc/gpu": ("lumarc_gpu", LUMARC_BASE),
    "lumarc/shaders": ("lumarc_shaders", LUMARC_GPU),
    "lumarc/textures": ("lumarc_textures", LUMARC_SHADERS),
    "lumarc/frame": ("lumarc_frame", LUMARC_TEXTURES),
    "lumarc/app": ("lumarc_app", LUMARC_FRAME),
    # The developer inspector, the only code that calls ImGui.
    "lumarc/inspector": ("lumarc_inspector", LUMARC_APP),
    "lumarc": ("lumarc", RENDERER),
    "patches": ("patches", PATCHES),
    # The shell, lowest first: the game glue never includes the user interface, which sits above it.
    "src/game": ("game", SHELL),
    "src/ui/core": ("ui_core", SHELL | {"game"}),
    "src/ui": ("ui", SHELL | {"game", "ui_core"}),
    "src/main": ("main", SHELL | {"game", "ui_core", "ui"}),
    "bench": ("bench", None),  # benchmarks may use every component
}

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def component_of(path):
    best = None
    for folder in COMPONENTS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    files = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others", "--exclude-standard"],
                           check=True, capture_output=True, text=True).stdout.split()
    # Include path (as written after an include root) -> the component that publishes it.
    published = {}
    for name in files:
        if "/include/" in name:
            prefix, header = name.split("/include/", 1)
            folder = component_of(prefix)
            if folder is not None:
                published[header] = COMPONENTS[folder][0]
    faults = []
    for name in files:
        if pathlib.PurePosixPath(name).suffix not in SOURCE_SUFFIXES:
            continue
        folder = component_of(name)
        if folder is None:
            continue
        own, allowed = COMPONENTS[folder]
        if allowed is None:
            continue
        try:
            text = (root / name).read_text(errors="replace")
        except OSError:
            continue
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = published.get(match.group(1))
            if target is None or target == own or target in allowed:
                continue
            faults.append(f"{name}:{number}: {own} may not include {match.group(1)} ({target})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers (scripts/check_layers.py, README layout table)")
        return 1
    print("include layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
