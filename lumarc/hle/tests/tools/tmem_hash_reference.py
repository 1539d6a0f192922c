#!/usr/bin/env python3
"""Reference TMEM texture hashes, versions 1 to 5, and the table of frozen cases the C++ hasher is
checked against.

The reference gathers every byte the hash covers into one buffer and takes a single one-shot XXH3-64
(seed 0) of it, independent of the renderer's streaming hasher. TMEM contents come from a small
generator that the C++ test repeats (splitmix64 from the case's seed):
  random          all 4096 bytes random
  bytes:A,B,..    lower half bytes drawn from the listed values, upper half random
  nibbles:A,B,..  lower half nibbles drawn from the listed values, upper half random

Usage: tmem_hash_reference.py write FILE   (re)writes the frozen cases
       tmem_hash_reference.py check FILE   fails when the reference disagrees with FILE
"""

import random
import sys

import xxhash

MASK64 = (1 << 64) - 1


def splitmix64(seed):
    state = seed & MASK64
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        yield z ^ (z >> 31)


def make_tmem(fill, seed):
    numbers = splitmix64(seed)
    tmem = bytearray(next(numbers) & 0xFF for _ in range(4096))
    if fill != "random":
        kind, values = fill.split(":")
        values = [int(v) for v in values.split(",")]
        for i in range(2048):
            if kind == "bytes":
                tmem[i] = values[next(numbers) % len(values)]
            else:
                high = values[next(numbers) % len(values)]
                low = values[next(numbers) % len(values)]
                tmem[i] = (high << 4) | low
    return bytes(tmem)


def hash_tmem(tmem, fmt, siz, line, address, palette, width, height, tlut, version):
    """The hash as the texture-hashing rules define it, built from all its pieces at once."""
    rgba32 = fmt == 0 and siz == 3
    area = 2048 if rgba32 or (tlut != 0 and version >= 3) else 4096
    mask = area - 1
    row_bytes = max(1, (width << (2 if rgba32 else siz)) >> 1)
    stride = line * 8
    start = (address * 8) & mask
    mark = version >= 5 and tlut != 0
    used = set()
    fed = bytearray()

    def texel_bytes(first, half, count):
        for x in range(first, first + count):
            value = tmem[(x | half) & 0xFFF]
            fed.append(value)
            if mark:
                if siz == 0:
                    used.update((value & 0xF, value >> 4))
                else:
                    used.add(value)

    def span(a, half, n, odd):
        if a + n > area:
            texel_bytes(a, half, area - a)
            n = min(n - (area - a), a)
            a = 0
        if not odd or version < 4:
            texel_bytes(a, half, n)
            return
        whole = n & ~7
        texel_bytes(a, half, whole)
        a += whole
        rest = n & 7
        if rest >= 5:
            texel_bytes(a, half, rest - 4)
            texel_bytes(a + 4, half, 4)
        elif rest >= 1:
            texel_bytes(a + 4, half, rest)

    halves = (0, 2048) if rgba32 else (0,)
    if version < 2 or stride <= row_bytes:
        if height > 0:
            for half in halves:
                span(start, half, stride * (height - 1) + row_bytes, False)
    else:
        for half in halves:
            for row in range(height):
                span((start + row * stride) & mask, half, row_bytes, row % 2 == 1)

    if tlut != 0:
        base = 2048 + palette * 128 if siz == 0 else 2048
        entries = sorted(used) if version >= 5 else range(16 if siz == 0 else 256)
        for entry in entries:
            for i in range(8):
                fed.append(tmem[(base + entry * 8 + i) & 0xFFF])

    fed += width.to_bytes(2, "little") + height.to_bytes(2, "little") + tlut.to_bytes(4, "little")
    fed += line.to_bytes(2, "little") + bytes([siz, fmt])
    return xxhash.xxh3_64_intdigest(bytes(fed))


def cases():
    """(fill, seed, fmt, siz, line, tmem, palette, width, height, tlut) of every frozen case."""
    rng = random.Random(29)
    seed = 1000
    out = []

    def add(fill, fmt, siz, line, tmem, palette, width, height, tlut):
        nonlocal seed
        seed += 1
        out.append((fill, seed, fmt, siz, line, tmem, palette, width, height, tlut))

    def row_bytes(fmt, siz, width):
        return max(1, (width << (2 if fmt == 0 and siz == 3 else siz)) >> 1)

    # Every format and size with and without each palette mode; rows at, below and above the line.
    for fmt in range(5):
        for siz in range(4):
            for tlut in (0, 0x8000, 0xC000):
                for relation in ("at", "below", "above"):
                    width = rng.choice((1, 2, 3, 5, 7, 8, 13, 16, 31, 32, 33, 64))
                    height = rng.choice((1, 2, 3, 4, 7, 16, 31, 32))
                    words = max(1, (row_bytes(fmt, siz, width) + 7) // 8)
                    line = {"at": words, "below": max(0, words - 1), "above": words + rng.randint(1, 4)}[relation]
                    add("random", fmt, siz, line, rng.randrange(512), rng.randrange(16), width, height, tlut)
    # Odd rows whose last 64-bit word is partial: remainders 1 to 7 for 8- and 16-bit rows.
    for siz in (1, 2):
        for remainder in range(1, 8):
            if siz == 2 and remainder % 2:
                continue
            width = ((16 + remainder) >> (siz - 1)) if siz == 2 else 16 + remainder
            for tlut in (0, 0x8000):
                add("random", 2 if tlut else 0, siz, 4, rng.randrange(64), 0, width, 5, tlut)
    # Rows and spans that run past 2048 (palette or RGBA32 area) and past 4096.
    for tmem in (250, 254, 255, 500, 508, 511):
        add("random", 2, 1, 6, tmem, 0, 40, 9, 0x8000)   # wraps at 2048
        add("random", 0, 3, 10, tmem, 0, 9, 7, 0)        # RGBA32, both halves wrap at 2048
        add("random", 4, 1, 6, tmem, 0, 40, 9, 0)        # wraps at 4096
        add("random", 4, 1, 5, tmem, 0, 40, 9, 0)        # one span past 4096
        add("random", 0, 2, 300, tmem, 0, 1200, 3, 0)    # rows longer than the area
    # Sparse palettes: CI4 and CI8 textures naming a few entries, every 4-bit palette number.
    for palette in (0, 1, 7, 15):
        for tlut in (0x8000, 0xC000):
            add("nibbles:0,3", 2, 0, 2, 0, palette, 32, 8, tlut)
            add("nibbles:1,2,9,15", 2, 0, 3, 16, palette, 32, 8, tlut)
    for fill in ("bytes:3,17,200", "bytes:0,255", "bytes:5"):
        for tlut in (0x8000, 0xC000):
            add(fill, 2, 1, 4, 0, 0, 32, 16, tlut)
            add(fill, 2, 1, 5, 40, 0, 32, 16, tlut)
    add("random", 2, 1, 4, 0, 0, 32, 64, 0x8000)  # all 256 entries in use
    # Tiny and empty tiles.
    add("random", 2, 0, 0, 0, 0, 1, 1, 0x8000)
    add("random", 4, 0, 1, 3, 0, 1, 4, 0)
    add("random", 0, 2, 2, 8, 0, 8, 0, 0)
    add("random", 3, 1, 0, 100, 0, 0, 3, 0)
    # Random parameters.
    for _ in range(60):
        add(rng.choice(("random", "nibbles:0,3,4", "bytes:1,2,3,250")), rng.randrange(8), rng.randrange(4),
            rng.randrange(512), rng.randrange(512), rng.randrange(16), rng.randrange(1, 200), rng.randrange(1, 40),
            rng.choice((0, 0x8000, 0xC000, 0x4000)))
    return out


def table():
    lines = ["# fill seed fmt siz line tmem palette width height tlut, then the hashes of versions 1 to 5"]
    for case in cases():
        fill, seed = case[0], case[1]
        tmem = make_tmem(fill, seed)
        hashes = [hash_tmem(tmem, *case[2:], version) for version in range(1, 6)]
        lines.append(" ".join([fill] + [str(v) for v in case[1:]] + ["%016x" % h for h in hashes]))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "check"):
        sys.exit(__doc__)
    expected = table()
    if sys.argv[1] == "write":
        with open(sys.argv[2], "w") as out:
            out.write(expected)
        return
    with open(sys.argv[2]) as frozen:
        if frozen.read() != expected:
            sys.exit("the reference hashes differ from " + sys.argv[2])


if __name__ == "__main__":
    main()
