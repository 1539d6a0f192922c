#!/usr/bin/env python3
"""Writes a zip archive for the tests with Python's zipfile, optionally damaged on purpose.

Reads one JSON object from stdin:
  path      the archive to write
  entries   [{name | name_hex, text | hex | zeros, method: "stored" | "deflate" | "bzip2"}]
  lie_size  {index, size}, or a list of them: rewrite an entry's recorded uncompressed size (local
            and central)
  alias     {index, names}: add central-directory records that copy one entry's record (its local
            entry, sizes and CRC) under other names
  rename    {index, name}: rename one entry in the central directory only
  stretch   {index}: make one stored entry's recorded data run on to the central directory, over the
            local entries after it (sizes and CRC of those bytes, local and central)
  truncate  drop this many bytes from the end of the file
"""
import json
import struct
import sys
import warnings
import zipfile
import zlib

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

lies = spec.get("lie_size", [])
for lie in lies if isinstance(lies, list) else [lies]:
    index, size = lie["index"], lie["size"]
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


def central_records(blob):
    """The central directory as a list of records, and where it begins."""
    eocd = blob.rfind(b"PK\x05\x06")
    count, _, position = struct.unpack_from("<HII", blob, eocd + 10)
    start, records = position, []
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, position + 28)
        length = 46 + name_len + extra_len + comment_len
        records.append(bytearray(blob[position:position + length]))
        position += length
    return start, records, bytearray(blob[eocd:])


def renamed(record, name):
    name_len, extra_len = struct.unpack_from("<HH", record, 28)
    out = record[:46] + name.encode("utf-8") + record[46 + name_len:]
    struct.pack_into("<H", out, 28, len(name.encode("utf-8")))
    return out


if any(key in spec for key in ("alias", "rename", "stretch")):
    start, records, end = central_records(blob)
    if "stretch" in spec:
        record = records[spec["stretch"]["index"]]
        local = struct.unpack_from("<I", record, 42)[0]
        name_len, extra_len = struct.unpack_from("<HH", blob, local + 26)
        data = local + 30 + name_len + extra_len
        span = bytes(blob[data:start])
        for target, at in ((blob, local + 14), (record, 16)):
            struct.pack_into("<III", target, at, zlib.crc32(span), len(span), len(span))
    if "rename" in spec:
        index = spec["rename"]["index"]
        records[index] = renamed(records[index], spec["rename"]["name"])
    if "alias" in spec:
        source = records[spec["alias"]["index"]]
        records += [renamed(source, name) for name in spec["alias"]["names"]]
    directory = b"".join(records)
    struct.pack_into("<HHII", end, 8, len(records), len(records), len(directory), start)
    blob = blob[:start] + directory + end

if "truncate" in spec:
    del blob[len(blob) - spec["truncate"]:]

open(path, "wb").write(bytes(blob))
