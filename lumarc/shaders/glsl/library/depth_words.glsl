// The console's 16-bit depth word: an 18-bit depth compressed into a 3-bit exponent (the number of
// leading ones from bit 17 down, at most seven) and the 11 bits after them as the mantissa, in bits
// 15-2; bits 1-0 are 0.
uint compressDepth(float depth) {
    const uint z = uint(round(clamp(depth, 0.0, 1.0) * 262143.0));
    uint exponent = 0u;
    while (exponent < 7u && ((z >> (17u - exponent)) & 1u) != 0u) {
        ++exponent;
    }
    const uint shift = exponent < 6u ? 6u - exponent : 0u;
    return (exponent << 13u) | (((z >> shift) & 0x7FFu) << 2u);
}

// The 18-bit depth of a word.
uint depthValue(uint word) {
    const uint exponent = (word >> 13u) & 7u;
    const uint mantissa = (word >> 2u) & 0x7FFu;
    const uint shift = exponent < 6u ? 6u - exponent : 0u;
    const uint offsets[8] = uint[8](0x00000u, 0x20000u, 0x30000u, 0x38000u, 0x3C000u, 0x3E000u, 0x3F000u, 0x3F800u);
    return (mantissa << shift) + offsets[exponent];
}

// A word as a depth in [0, 1], scaled as compressDepth scales (0x3FFFF is 1.0), so that
// compressDepth gives every word back.
float decompressDepth(uint word) {
    return float(depthValue(word)) / 262143.0;
}

// A 16-bit RDRAM colour word as RGBA5551: red 15-11, green 10-6, blue 5-1, alpha bit 0.
vec4 rgba5551(uint word) {
    const uvec3 channels = uvec3(word >> 11u, word >> 6u, word >> 1u) & 31u;
    return vec4(vec3((channels << 3u) | (channels >> 2u)) / 255.0, float(word & 1u));
}

// The dither (0-7) goes onto each eight-bit channel before its three low bits are dropped.
uint packDitheredRgba5551(vec4 color, uint dither) {
    const uvec3 channels = min(uvec3(round(clamp(color.rgb, 0.0, 1.0) * 255.0)) + dither, uvec3(255u)) >> 3u;
    return (channels.r << 11u) | (channels.g << 6u) | (channels.b << 1u) | (color.a >= 0.5 ? 1u : 0u);
}

uint packRgba5551(vec4 color) {
    return packDitheredRgba5551(color, 0u);
}
