#!/usr/bin/env python3
"""Writes the texture packs the texture panel's tests load, into the folder given first; the
texture hash all of them name is the second argument (16 hexadecimal digits).

  older/, newer/        two folder packs that both replace the hash, with different images
  archive.lmz           the same as an archive, its entries deflated
  outdated/             a folder under hash version 4, which manual replacement refuses
  current/              a folder under hash version 5 with an image no entry names yet
  outside/outside.png   an image beside the packs, outside every one of them
"""
import json
import struct
import sys
import zipfile
import zlib
from pathlib import Path


def png(width, height, rgba):
    """An 8-bit RGBA image of one colour."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    row = b"\x00" + bytes(rgba) * width
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(row * height)) +
            chunk(b"IEND", b""))


def database(hash_version, textures):
    return json.dumps({"configuration": {"hashVersion": hash_version}, "textures": textures}, indent=4)


def entry(hash_text, path, operation, shift):
    return {"path": path, "hashes": {"lumarc": hash_text}, "operation": operation, "shift": shift}


def folder_pack(folder, files):
    folder.mkdir(parents=True, exist_ok=True)
    for name, contents in files.items():
        (folder / name).write_bytes(contents if isinstance(contents, bytes) else contents.encode())


def main():
    out = Path(sys.argv[1])
    hash_text = sys.argv[2]
    folder_pack(out / "older", {
        "lumarc.json": database(5, [entry(hash_text, "older.png", "stream", "none")]),
        "older.png": png(2, 2, (255, 0, 0, 255)),
    })
    folder_pack(out / "newer", {
        "lumarc.json": database(5, [entry(hash_text, "newer.png", "stall", "half")]),
        "newer.png": png(4, 4, (0, 255, 0, 255)),
    })
    with zipfile.ZipFile(out / "archive.lmz", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("lumarc.json", database(5, [entry(hash_text, "zipped.png", "stream", "none")]))
        archive.writestr("zipped.png", png(2, 2, (0, 0, 255, 255)))
    folder_pack(out / "outdated", {
        "lumarc.json": database(4, [entry(hash_text, "old.png", "stream", "none")]),
        "old.png": png(2, 2, (9, 9, 9, 255)),
    })
    folder_pack(out / "current", {
        "lumarc.json": database(5, []),
        "inside.png": png(8, 8, (1, 2, 3, 255)),
    })
    folder_pack(out / "outside", {"outside.png": png(8, 8, (4, 5, 6, 255))})


if __name__ == "__main__":
    main()
