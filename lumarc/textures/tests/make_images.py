#!/usr/bin/env python3
"""Writes the image files the texture loading tests read, with what outside tools say about them.

Usage: make_images.py <output folder>

PNG files come from Pillow and ImageMagick; each gets <name>.rgba, ImageMagick's own 8-bit RGBA
decode of it. Some are written again with their image data changed (inflated, padded, deflated): the
manifest's "inflating" list says which of those a reader should take. DDS files come from nvcompress, ImageMagick and headers written here (formats and header
forms the tools cannot write: DX10 headers, BC6H, BC7, one-dimensional textures, odd sizes). For every
DDS file the manifest lists the file's mip levels as the DDS format stores them (offset, row bytes and
rows of each level), computed here from the format's block size and checked against the file's length.
The manifest is <output folder>/manifest.json.
"""

import json
import math
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image

OUT = sys.argv[1]
RANDOM = random.Random(29)
manifest = {"png": [], "dds": []}


def path(name):
    return os.path.join(OUT, name)


def imagemagick_rgba(name):
    pixels = subprocess.run(["convert", path(name), "-depth", "8", "rgba:-"], check=True,
                            capture_output=True).stdout
    with open(path(name + ".rgba"), "wb") as out:
        out.write(pixels)
    return pixels


def add_png(name, width, height):
    pixels = imagemagick_rgba(name)
    assert len(pixels) == width * height * 4, name
    manifest["png"].append({"file": name, "reference": name + ".rgba", "width": width, "height": height})


def random_image(mode, size):
    image = Image.new(mode, size)
    channels = len(image.getbands())
    image.putdata([tuple(RANDOM.randrange(256) for _ in range(channels)) if channels > 1 else RANDOM.randrange(256)
                   for _ in range(size[0] * size[1])])
    return image


def make_pngs():
    random_image("RGBA", (3, 2)).save(path("rgba_3x2.png"))
    add_png("rgba_3x2.png", 3, 2)
    random_image("RGBA", (64, 64)).save(path("rgba_64x64.png"))
    add_png("rgba_64x64.png", 64, 64)
    random_image("RGB", (17, 5)).save(path("rgb_17x5.png"))
    add_png("rgb_17x5.png", 17, 5)
    random_image("L", (9, 7)).save(path("grey_9x7.png"))
    add_png("grey_9x7.png", 9, 7)
    random_image("LA", (6, 6)).save(path("grey_alpha_6x6.png"))
    add_png("grey_alpha_6x6.png", 6, 6)
    paletted = random_image("P", (11, 4))
    paletted.putpalette([RANDOM.randrange(256) for _ in range(256 * 3)])
    paletted.save(path("paletted_11x4.png"), transparency=bytes(RANDOM.randrange(256) for _ in range(256)))
    add_png("paletted_11x4.png", 11, 4)
    # 16-bit grey: each value repeats its byte, so reducing to 8 bits by the high byte (the decoder)
    # and by rounding (ImageMagick) agree.
    deep = Image.new("I;16", (5, 3))
    deep.putdata([RANDOM.randrange(256) * 257 for _ in range(15)])
    deep.save(path("grey16_5x3.png"))
    add_png("grey16_5x3.png", 5, 3)
    subprocess.run(["convert", "-size", "13x10", "-seed", "7", "plasma:", "-depth", "8", "-alpha", "set", "-channel", "A",
                    "-evaluate", "set", "60%", "+channel", path("magick_rgba_13x10.png")], check=True)
    add_png("magick_rgba_13x10.png", 13, 10)
    subprocess.run(["convert", "-size", "8x8", "gradient:red-blue", "PNG8:" + path("magick_paletted_8x8.png")],
                   check=True)
    add_png("magick_paletted_8x8.png", 8, 8)
    # Interlaced, at depths below and above a byte: each of the seven passes has rows of its own.
    # 16-bit values repeat their byte, as above.
    for name, size, arguments in [
            ("interlaced_rgba16_13x10.png", "13x10", ["-seed", "3", "plasma:", "-alpha", "set", "-channel", "A",
                                                      "-evaluate", "set", "70%", "+channel", "-depth", "8",
                                                      "-depth", "16", "-interlace", "PNG", "PNG64:"]),
            ("interlaced_bilevel_11x9.png", "11x9", ["pattern:checkerboard", "-type", "bilevel", "-interlace",
                                                     "PNG", "PNG:"]),
            ("interlaced_paletted4_7x5.png", "7x5", ["-seed", "2", "plasma:", "-colors", "12", "-define",
                                                     "png:bit-depth=4", "-interlace", "PNG", "PNG8:"]),
            ("interlaced_rgb_1x1.png", "1x1", ["xc:red", "-interlace", "PNG", "PNG24:"])]:
        subprocess.run(["convert", "-size", size, *arguments[:-1], arguments[-1] + path(name)], check=True)
        width, height = map(int, size.split("x"))
        add_png(name, width, height)


def png_chunks(name):
    with open(path(name), "rb") as file:
        data = file.read()
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def write_png(name, chunks):
    with open(path(name), "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        for kind, body in chunks:
            out.write(struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body)))


def rewrite_image_data(source, name, change=lambda data: data, piece=None, cgbi=False):
    """Writes source again with its image data inflated, changed and deflated (raw deflate after a "CgBI"
    chunk, as that variant stores it), in chunks of `piece` bytes (one chunk when None)."""
    chunks = png_chunks(source)
    data = change(zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT")))
    packer = zlib.compressobj(9, zlib.DEFLATED, -15 if cgbi else 15)
    packed = packer.compress(data) + packer.flush()
    piece = piece or len(packed)
    first = next(i for i, (kind, _) in enumerate(chunks) if kind == b"IDAT")
    rest = [chunk for chunk in chunks[first:] if chunk[0] != b"IDAT"]
    image_data = [(b"IDAT", packed[at:at + piece]) for at in range(0, len(packed), piece)]
    write_png(name, ([(b"CgBI", b"\x50\x00\x20\x06")] if cgbi else []) + chunks[:first] + image_data + rest)


def make_inflating_pngs():
    # Image data in one-byte chunks, the zlib header split among them: the same picture.
    rewrite_image_data("rgba_64x64.png", "split_rgba_64x64.png", piece=1)
    add_png("split_rgba_64x64.png", 64, 64)
    inflating = manifest.setdefault("inflating", [])
    padded = lambda data: data + b"\0"
    for source in ["rgba_3x2.png", "grey16_5x3.png", "paletted_11x4.png", "interlaced_rgba16_13x10.png",
                   "interlaced_bilevel_11x9.png", "interlaced_paletted4_7x5.png", "interlaced_rgb_1x1.png"]:
        rewrite_image_data(source, "padded_" + source, padded)
        inflating.append({"file": "padded_" + source, "accepted": False})
    rewrite_image_data("rgb_17x5.png", "cgbi_rgb_17x5.png", cgbi=True)
    rewrite_image_data("rgb_17x5.png", "padded_cgbi_rgb_17x5.png", padded, cgbi=True)
    # 64 MiB of zeros behind a 3 x 2 image: a file of about 65 KB.
    rewrite_image_data("rgba_3x2.png", "inflating_64mib_3x2.png", lambda data: data + bytes(64 << 20))
    inflating += [{"file": "cgbi_rgb_17x5.png", "accepted": True},
                  {"file": "padded_cgbi_rgb_17x5.png", "accepted": False},
                  {"file": "inflating_64mib_3x2.png", "accepted": False}]


# DXGI format -> (block side, bytes per block or texel)
FORMAT_LAYOUT = {71: (4, 8), 74: (4, 16), 77: (4, 16), 80: (4, 8), 83: (4, 16), 95: (4, 16), 98: (4, 16),
                 28: (1, 4), 87: (1, 4), 41: (1, 4), 61: (1, 1), 49: (1, 2), 2: (1, 16)}


def levels_of(width, height, mips, dxgi, header_size):
    side, size = FORMAT_LAYOUT[dxgi]
    levels = []
    offset = header_size
    for level in range(mips):
        w = max(1, width >> level)
        h = max(1, height >> level)
        row_bytes = math.ceil(w / side) * size
        rows = math.ceil(h / side)
        levels.append({"offset": offset, "rowBytes": row_bytes, "rows": rows})
        offset += row_bytes * rows
    return levels, offset


def add_dds(name, dxgi, width, height, texture_height=None):
    with open(path(name), "rb") as dds:
        data = dds.read()
    header_height, header_width = struct.unpack_from("<II", data, 12)
    mips = max(1, struct.unpack_from("<I", data, 28)[0])
    extended = data[84:88] == b"DX10"
    header_size = 148 if extended else 128
    assert (header_width, max(header_height, 1)) == (width, height if texture_height is None else 1), name
    levels, end = levels_of(width, height if texture_height is None else 1, mips, dxgi, header_size)
    assert end == len(data), f"{name}: the levels end at {end}, the file at {len(data)}"
    manifest["dds"].append({"file": name, "dxgi": dxgi, "width": width, "height": height, "mips": mips,
                            "levels": levels})


def nvcompress(source, name, option, dxgi, width, height, extra=()):
    subprocess.run(["nvcompress", "-silent", option, *extra, path(source), path(name)], check=True,
                   capture_output=True)
    add_dds(name, dxgi, width, height)


def imagemagick_dds(source, name, compression, dxgi, width, height):
    subprocess.run(["convert", path(source), "-define", "dds:compression=" + compression,
                    "-define", "dds:mipmaps=3", path(name)], check=True)
    add_dds(name, dxgi, width, height)


def legacy_header(width, height, mips, pixel_flags, four_cc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0)):
    header = bytearray(128)
    struct.pack_into("<4sIIIIIII", header, 0, b"DDS ", 124, 0x1007 | (0x20000 if mips > 1 else 0), height,
                     width, 0, 0, mips)
    struct.pack_into("<II4sIIIII", header, 76, 32, pixel_flags, four_cc, bits, *masks)
    struct.pack_into("<I", header, 108, 0x1000)
    return header


def dx10_header(width, height, mips, dxgi, dimension=3):
    header = legacy_header(width, height, mips, 0x4, b"DX10")
    header += struct.pack("<IIIII", dxgi, dimension, 0, 1, 0)
    return header


def write_hand_built(name, header, dxgi, width, height, mips, texture_height=None):
    levels, end = levels_of(width, height if texture_height is None else 1, mips, dxgi, len(header))
    with open(path(name), "wb") as out:
        out.write(header + bytes(RANDOM.randrange(256) for _ in range(end - len(header))))
    add_dds(name, dxgi, width, height, texture_height)


def make_dds():
    random_image("RGBA", (100, 100)).save(path("source_100.png"))
    random_image("RGBA", (12, 9)).save(path("source_12x9.png"))
    random_image("RGBA", (6, 6)).save(path("source_6.png"))
    for option, dxgi in (("-bc1", 71), ("-bc2", 74), ("-bc3", 77), ("-bc4", 80), ("-bc5", 83)):
        nvcompress("source_100.png", f"nv{option}_100.dds", option, dxgi, 100, 100)
    nvcompress("source_12x9.png", "nv-bc1_12x9.dds", "-bc1", 71, 12, 9)
    nvcompress("source_6.png", "nv-bc3_6x6.dds", "-bc3", 77, 6, 6)
    nvcompress("source_12x9.png", "nv-bc1_nomips_12x9.dds", "-bc1", 71, 12, 9, extra=("-nomips",))
    nvcompress("source_12x9.png", "nv-rgb_12x9.dds", "-rgb", 87, 12, 9)
    imagemagick_dds("source_100.png", "magick_dxt1_100.dds", "dxt1", 71, 100, 100)
    imagemagick_dds("source_100.png", "magick_dxt5_100.dds", "dxt5", 77, 100, 100)
    imagemagick_dds("source_12x9.png", "magick_plain_12x9.dds", "none", 87, 12, 9)
    write_hand_built("dx10_bc7_20x12.dds", dx10_header(20, 12, 5, 98), 98, 20, 12, 5)
    write_hand_built("dx10_bc6h_8x8.dds", dx10_header(8, 8, 4, 95), 95, 8, 8, 4)
    write_hand_built("dx10_rgba32f_5x3.dds", dx10_header(5, 3, 3, 2), 2, 5, 3, 3)
    write_hand_built("dx10_1d_64.dds", dx10_header(64, 1, 7, 28, dimension=2), 28, 64, 1, 7)
    write_hand_built("dxt1_12x9.dds", legacy_header(12, 9, 2, 0x4, b"DXT1"), 71, 12, 9, 2)
    write_hand_built("dxt5_6x6.dds", legacy_header(6, 6, 1, 0x4, b"DXT5"), 77, 6, 6, 1)
    write_hand_built("bgra_7x5.dds", legacy_header(7, 5, 3, 0x41, bits=32,
                                                   masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), 87, 7, 5, 3)
    write_hand_built("luminance_5x5.dds", legacy_header(5, 5, 3, 0x20000, bits=8, masks=(0xFF, 0, 0, 0)), 61, 5,
                     5, 3)
    write_hand_built("luminance_alpha_3x7.dds", legacy_header(3, 7, 3, 0x20001, bits=16,
                                                              masks=(0xFF, 0, 0, 0xFF00)), 49, 3, 7, 3)
    write_hand_built("r32f_4x4.dds", legacy_header(4, 4, 1, 0x4, struct.pack("<I", 114)), 41, 4, 4, 1)


make_pngs()
make_inflating_pngs()
make_dds()
with open(path("manifest.json"), "w") as out:
    json.dump(manifest, out, indent=1)
