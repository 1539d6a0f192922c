#!/usr/bin/env python3
"""Writes a zip archive for the tests with Python's zipfile, optionally damaged on purpose.

Reads one JSON object from stdin:
  path      the archive to write
  entries   [{name | name_hex, text | hex | zeros, method: "stored" | "deflate" | "bzip2"}]
  lie_size  {index, size}: rewrite one entry's recorded uncompressed size (local and central)
  truncate  drop this many bytes from the end of the file
"""
import json
import struct
import sys
import warnings
import zipfile

spec = json.load(sys.stdin)
path = spec["path"]
warnings.simplefilter("ignore")  # duplicate names are written on purpose

with zipfile.ZipFile(path, "w") as archive:
    for entry in spec["entries"]:
        name = entry["name"] if "name" in entry else bytes.fromhex(entry["name_hex"]).decode("utf-8", "surrogateescape")
        if "text" in entry:
            data = entry["text"].encode("utf-8")
        elif "hex" in entry:
            data = bytes.fromhex(entry["hex"])
        else:
            data = bytes(entry.get("zeros", 0))
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        methods = {"deflate": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2}
        info.compress_type = methods.get(entry.get("method"), zipfile.ZIP_STORED)
        archive.writestr(info, data)

blob = bytearray(open(path, "rb").read())

if "lie_size" in spec:
    index, size = spec["lie_size"]["index"], spec["lie_size"]["size"]
    with zipfile.ZipFile(path) as archive:
        info = archive.infolist()[index]
    struct.pack_into("<I", blob, info.header_offset + 22, size)
    eocd = blob.rfind(b"PK\x05\x06")
    position = struct.unpack_from("<I", blob, eocd + 16)[0]
    for _ in range(index + 1):
        entry_at = position
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, position + 28)
        position += 46 + name_len + extra_len + comment_len
    struct.pack_into("<I", blob, entry_at + 24, size)

if "truncate" in spec:
    del blob[len(blob) - spec["truncate"]:]

open(path, "wb").write(bytes(blob))
