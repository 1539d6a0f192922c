#!/usr/bin/env python3
"""Writes a low-mip cache file ("lumarc-low-mip-cache.bin") for the tests, from its record layout.

Each record: "LOMC", then the u32 little-endian fields version, width, height, format (a DXGI
code), mip count n, path length p, n level sizes, n row pitches, the path; then each level's data,
starting at the next file offset that is a multiple of 512. The next record follows the last
level's last byte.

Reads one JSON object from stdin (or a list of them, one file each):
  path      the file to write
  records   [{version, width, height, format, path, levels: [{size, pitch}],
              magic (default "LOMC"), mip_count (written instead of len(levels)),
              path_length (written instead of the path's length), data (omit the level data: false)}]
  truncate  drop this many bytes from the end of the file
Level k of record r is filled with the byte (r * 16 + k + 1) & 0xFF, so that a test can tell the
levels apart.
"""
import json
import struct
import sys

def write(spec):
    blob = bytearray()
    for r, record in enumerate(spec["records"]):
        levels = record["levels"]
        path = record["path"].encode("utf-8")
        blob += record.get("magic", "LOMC").encode("ascii")
        blob += struct.pack("<6I", record["version"], record["width"], record["height"], record["format"],
                            record.get("mip_count", len(levels)), record.get("path_length", len(path)))
        blob += b"".join(struct.pack("<I", level["size"]) for level in levels)
        blob += b"".join(struct.pack("<I", level["pitch"]) for level in levels)
        blob += path
        if not record.get("data", True):
            continue
        for k, level in enumerate(levels):
            blob += bytes(-len(blob) % 512)
            blob += bytes([(r * 16 + k + 1) & 0xFF]) * level["size"]
    if "truncate" in spec:
        del blob[len(blob) - spec["truncate"]:]
    open(spec["path"], "wb").write(bytes(blob))


specs = json.load(sys.stdin)
for spec in specs if isinstance(specs, list) else [specs]:
    write(spec)
