#!/usr/bin/env python3
"""Writes the float colour of every RGBA5551 value and the float depth of every 16-bit depth value,
worked out from the console's published pixel formats, as little-endian float32 words:
65536 x (red, green, blue, alpha), then 65536 depths.

RGBA5551: red bits 15-11, green 10-6, blue 5-1, coverage bit 0; a 5-bit channel reaches 8 bits by
repeating its top bits below it. Depth: 3-bit exponent and 11-bit mantissa over two delta-z bits,
decompressed with the console's table of (shift, offset) pairs into an 18-bit value.

Usage: pixel_formats.py output-file
"""

import struct
import sys

DEPTH_TABLE = [(6, 0x00000), (5, 0x20000), (4, 0x30000), (3, 0x38000),
               (2, 0x3C000), (1, 0x3E000), (0, 0x3F000), (0, 0x3F800)]


def expand5(c):
    return (c << 3) | (c >> 2)


def main():
    out = bytearray()
    for value in range(65536):
        channels = [(value >> 11) & 31, (value >> 6) & 31, (value >> 1) & 31]
        colour = [expand5(c) / 255 for c in channels] + [float(value & 1)]
        out += struct.pack("<4f", *colour)
    for value in range(65536):
        shift, offset = DEPTH_TABLE[value >> 13]
        z = (((value >> 2) & 0x7FF) << shift) + offset
        out += struct.pack("<f", z / 0x3FFFF)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
