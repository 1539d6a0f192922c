#!/usr/bin/python3
"""The debugger panel's lines of each draw call, formatted with Python's % operator from a dump.

  debugger_lines.py WORKLOAD.json   prints, for every draw call of the dump ({"calls": [...], "data":
                                    {...}}), a line "== pair projection call" and then the lines of
                                    its open entry with every node open, in the panel's order; the
                                    combiner formulas ("Color: ", "Alpha: ") and buttons are left
                                    out. Runs of white space count as one space.
"""
import json
import struct
import sys

FORMATS = {0: "G_IM_FMT_RGBA", 2: "G_IM_FMT_CI", 3: "G_IM_FMT_IA", 4: "G_IM_FMT_I"}
SIZES = ["G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"]
ADDRESSING = ["G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP"]
P_M = ["CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"]
A = ["CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"]
B = ["ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"]
ATTRIBUTES = {0: "Zero", 1: "UID", 2: "Tris", 5: "Scissor", 7: "Combine", 8: "Texture", 9: "OtherMode",
              11: "GeometryMode", 12: "PrimColor", 13: "EnvColor", 14: "FogColor", 15: "FillColor",
              16: "BlendColor", 18: "Lights", 26: "Extended"}


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def name(table, value):
    found = table.get(value) if isinstance(table, dict) else (table[value] if value < len(table) else None)
    return found if found is not None else "Unknown (%d)" % value


def group_line(data, index):
    if index >= len(data["groups"]):
        return "invalid"
    g = data["groups"][index]
    return ("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
            "EDIT %u)" % tuple([g["id"]] + g["values"]))


def matrix_lines(matrix):
    return ["%f %f %f %f" % tuple(matrix[row * 4:row * 4 + 4]) for row in range(4)]


def tile_lines(t):
    return ["Addressing S " + name(ADDRESSING, t["cms"]), "Addressing T " + name(ADDRESSING, t["cmt"]),
            "Mask S %u" % t["masks"], "Mask T %u" % t["maskt"], "Shift S %u" % t["shifts"],
            "Shift T %u" % t["shiftt"], "Upper left S %u (%0.2f)" % (t["uls"], t["uls"] / 4),
            "Upper left T %u (%0.2f)" % (t["ult"], t["ult"] / 4), "Lower right S %u (%0.2f)" % (t["lrs"], t["lrs"] / 4),
            "Lower right T %u (%0.2f)" % (t["lrt"], t["lrt"] / 4), "Color format: " + name(FORMATS, t["fmt"]),
            "Pixel size: " + name(SIZES, t["siz"]), "Line %u" % t["line"], "TMEM %u" % t["tmem"],
            "Palette %u" % t["palette"]]


def blender(low, high):
    cycles = [1, 2, 0, 0][(high >> 20) & 3]
    computed = cycles if low & 0x4000 else max(cycles - 1, 0)
    inputs = [[(low >> (30 - 2 * k)) & 3, (low >> (26 - 2 * k)) & 3, (low >> (22 - 2 * k)) & 3,
               (low >> (18 - 2 * k)) & 3] for k in range(2)]
    flags = [[0, 0, 0], [0, 0, 0]]
    for k in range(computed):
        p, a, m, b = inputs[k]
        passthrough = a == 3 or b == 3 or (b == 0 and p == m)
        flags[k] = [int(passthrough), int(not passthrough and b != 0), int(p == 1 or m == 1)]
    if computed == 0:
        simple = True
    elif computed == 1:
        simple = not (flags[0][1] and flags[0][2])
    else:
        simple = (not flags[0][2] or flags[0][0]) and not (flags[1][1] and flags[1][2])
    approximation = 0
    if not simple and computed == 2:
        m_both = inputs[0][2] == 1 and inputs[1][2] == 1
        if m_both and all(inputs[k][n] == 0 for k in range(2) for n in (0, 1, 3)):
            approximation = 1
        elif m_both and inputs[0][3] == 0 and inputs[1][3] == 0 and inputs[1][0] == 0 and inputs[0][0] != 1:
            approximation = 2
    return cycles, computed, simple, approximation, inputs, flags


def rgba32(value):
    return [((value >> shift) & 0xFF) / 255 for shift in (24, 16, 8, 0)]


def rgba16(value):
    channel = lambda x: ((x << 3) | (x >> 2)) / 255
    return [channel((value >> 11) & 31), channel((value >> 6) & 31), channel((value >> 1) & 31), float(value & 1)]


def render_state(c):
    low, high, geometry = c["otherModeL"], c["otherModeH"], c["geometryMode"]
    lines = ["Combine: %u %u" % (c["combineL"], c["combineH"])]
    for k in range(2):
        lines.append("Cycle #%u:" % k)
    lines.append("Other mode low: %u" % low)
    lines.append("Alpha compare: " + ["G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"][low & 3])
    lines.append("Coverage destination: CVG_DST_" + ["CLAMP", "WRAP", "FULL", "SAVE"][(low >> 8) & 3])
    lines += ["Coverage multiply alpha: %d" % ((low >> 12) & 1), "Alpha coverage select: %d" % ((low >> 13) & 1),
              "Color on coverage: %d" % ((low >> 7) & 1), "Anti-aliasing enabled: %d" % ((low >> 3) & 1),
              "Z source: G_ZS_PRIM" if low & 4 else "Z source: G_ZS_PIXEL", "Z compare: %d" % ((low >> 4) & 1),
              "Z update: %d" % ((low >> 5) & 1), "Z mode: ZMODE_" + ["OPA", "INTER", "XLU", "DEC"][(low >> 10) & 3],
              "Force blender: %d" % ((low >> 14) & 1)]
    cycles, computed, simple, approximation, inputs, flags = blender(low, high)
    lines += ["Blender cycles used: %d" % cycles, "Blender cycles computed: %d" % computed,
              "Blender simple emulation: %d" % simple]
    if not simple:
        lines.append("Blender approximation: %d" % approximation)
    for k in range(2):
        p, a, m, b = P_M[inputs[k][0]], A[inputs[k][1]], P_M[inputs[k][2]], B[inputs[k][3]]
        lines += ["Cycle #%d:" % k, "P: %s" % p, "M: %s" % m, "A: %s" % a, "B: %s" % b]
        formula = "Color = (%s * %s + %s * %s)" % (p, a, m, b)
        if k + 1 == computed:
            formula += " / (%s + %s)" % (a, b)
        lines.append(formula)
        if not simple:
            lines += ["Passthrough: %d" % flags[k][0], "Numerator can overflow: %d" % flags[k][1],
                      "Uses framebuffer color: %d" % flags[k][2]]
    lines.append("Other mode high: %u" % high)
    fields = [("Cycle type:", 20, ["G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"]),
              ("Texture filtering:", 12, ["G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"]),
              ("Texture detail:", 17, ["G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"]),
              ("Texture LUT:", 14, ["G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"]),
              ("Alpha Dither:", 4, ["G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"]),
              ("RGB Dither:", 6, ["G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"])]
    lines += ["%s %s" % (label, names[(high >> shift) & 3]) for label, shift, names in fields]
    lines += ["Combiner key: %s" % ("G_CK_KEY" if high & 0x100 else "G_CK_NONE"),
              "Texture LOD: %s" % ("G_TL_LOD" if high & 0x10000 else "G_TL_TILE"),
              "Texture perspective: %s" % ("G_TP_PERSP" if high & 0x80000 else "G_TP_NONE")]
    lines += ["Geometry mode: %u" % geometry, "Lighting: %d" % ((geometry >> 17) & 1),
              "Point lighting: %d" % ((geometry >> 22) & 1), "Texture gen: %d" % ((geometry >> 18) & 1),
              "Texture gen linear: %d" % ((geometry >> 19) & 1), "Fog: %d" % ((geometry >> 16) & 1),
              "Cull flags: %u" % (geometry & c["cullBothMask"]), "Shading: %u" % ((geometry >> 2) & 1),
              "Shading smooth: %u" % (1 if geometry & c["shadingSmoothMask"] else 0)]
    fill = rgba32(c["fillColor"]) if c["colorSiz"] == 3 else rgba16(c["fillColor"] & 0xFFFF)
    lines += ["Prim color: %f %f %f %f" % tuple(c["primColor"]), "Prim LOD (Frac/Min): %f %f" % tuple(c["primLOD"]),
              "Prim depth (Z/DZ): %f %f" % tuple(c["primDepth"]), "Env color: %f %f %f %f" % tuple(c["envColor"]),
              "Fog color: %f %f %f %f" % tuple(c["fogColor"]),
              "Fill color: %f %f %f %f" % tuple(f32(x) for x in fill),
              "Blend color: %f %f %f %f" % tuple(c["blendColor"]), "Convert K: %d %d %d %d %d %d" % tuple(c["convertK"]),
              "Key center: %f %f %f" % tuple(c["keyCenter"]), "Key scale: %f %f %f" % tuple(c["keyScale"]),
              "Scissor: %d %d %d %d" % tuple(c["scissor"]), "Scissor Mode: %u" % c["scissorMode"]]
    return lines


def call_lines(c, data):
    lines = []
    set_attributes = [ATTRIBUTES.get(a, "Unknown") for a in range(28) if c["status"] >> a & 1]
    if set_attributes:
        lines += ["Draw Attributes Changed"] + set_attributes
    if c["kind"] == 3:
        r = c["rect"]
        lines.append("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)" % tuple(r + [x / 4 for x in r]))
        for label, step in (("Dsdx", c["dsdx"]), ("Dtdy", c["dtdy"])):
            lines.append("%s: %u (%0.6f)" % (label, step & 0xFFFFFFFF, step / 1024))
    lines.append("Triangle count: %u" % c["triangleCount"])
    if c["kind"] in (1, 2):
        lines.append("Face Indices Start: %u" % c["faceIndicesStart"])
        lines.append("Vertex contents")
        for k in range(c["faceIndicesStart"], c["faceIndicesStart"] + 3 * c["triangleCount"]):
            # Lines end with the first position outside the list; a vertex outside its lists shows alone.
            if k >= len(data["faceIndices"]):
                lines.append("#%d: invalid" % k)
                break
            v = data["faceIndices"][k]
            if v >= len(data["vertices"]):
                lines.append("#%d: invalid" % k)
                continue
            x = data["vertices"][v]
            lines.append(("#%u: INDEX %u POS %d %d %d TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u "
                          "LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f")
                         % tuple([k, v] + x["position"] + x["texcoord"] + x["normalColor"] +
                                 [x["viewProj"], x["world"], x["fog"], x["light"], x["lightCount"], x["lookAt"]] +
                                 x["transformed"] + x["screen"][:3]))
        lines.append("Min/Max model matrix: %u/%u" % (c["minModelMatrix"], c["maxModelMatrix"]))
        for which, index in (("Min", c["minModelMatrix"]), ("Max", c["maxModelMatrix"])):
            if index >= len(data["world"]):
                lines.append("%s matrix: invalid" % which)
                continue
            w = data["world"][index]
            lines += ["%s matrix segmented address: 0x%08X" % (which, w["segmented"]),
                      "%s matrix physical address: 0x%08X" % (which, w["physical"]), "%s matrix group:" % which,
                      group_line(data, w["group"]), "%s matrix:" % which] + matrix_lines(w["matrix"])
    else:
        lines.append("Triangle contents")
        for k in range(c["rawTriangleStart"], c["rawTriangleStart"] + 3 * c["triangleCount"]):
            if k >= len(data["raw"]):
                lines.append("#%d: invalid" % k)
                break
            r = data["raw"][k]
            lines.append("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f"
                         % tuple([k] + r["position"] + r["texcoord"] + r["color"]))
    for k in range(c["loadCount"]):
        lines.append("Load operation #%d:" % k)
        index = c["loadIndex"] + k
        if index >= len(data["loads"]):
            lines.append("invalid")
            break
        load = data["loads"][index]
        t = load["texture"]
        lines += ["Texture", "Address: 0x%08X" % t["address"], "Color format: " + name(FORMATS, t["fmt"]),
                  "Pixel size: " + name(SIZES, t["siz"]), "Width: %u" % t["width"], "Tile"] + tile_lines(load["tile"])
        lines.append("Operation")
        kind = {0: "Tile", 1: "Block", 2: "TLUT"}.get(load["type"])
        lines.append("Type: " + kind if kind else "Type:")
        if kind:
            lines += ["Tile #%u" % load["tileIndex"], "Upper left S %u (%0.2f)" % (load["uls"], load["uls"] / 4),
                      "Upper left T %u (%0.2f)" % (load["ult"], load["ult"] / 4),
                      "Lower right S %u (%0.2f)" % (load["lrs"], load["lrs"] / 4),
                      "DXT %u" % load["lrt"] if kind == "Block" else
                      "Lower right T %u (%0.2f)" % (load["lrt"], load["lrt"] / 4)]
    for k in range(c["tileCount"]):
        lines.append("Texture tile #%d:" % k)
        index = c["tileIndex"] + k
        if index >= len(data["tiles"]):
            lines.append("invalid")
            break
        t = data["tiles"][index]
        lines += tile_lines(t["descriptor"]) + ["Sample Width %u" % t["sampleWidth"],
                                                 "Sample Height %u" % t["sampleHeight"]]
        if t["maxS"] >= t["minS"] and t["maxT"] >= t["minT"]:
            lines += ["Min Texcoord: %d %d" % (t["minS"], t["minT"]), "Max Texcoord: %d %d" % (t["maxS"], t["maxT"])]
    return lines + render_state(c)


def main():
    with open(sys.argv[1]) as f:
        dump = json.load(f)
    for c in dump["calls"]:
        print("== %d %d %d" % tuple(c["indices"]))
        for line in call_lines(c, dump["data"]):
            print(" ".join(line.split()))


if __name__ == "__main__":
    main()
