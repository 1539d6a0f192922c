#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Decodes a texture from the raw 4096 bytes of TMEM (one byte a texel of TMEM) into RGBA, reading
// texels as the RDP lays them out: row stride, odd rows with their 32-bit words swapped, RGBA32 split
// over the two halves, palettes in the upper half.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform TextureDecodeCB {
    uvec2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
} gConstants;
layout(set = 0, binding = 1) uniform utexture1D TMEM;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D RGBA32;

const float OneOver255 = 1.0 / 255.0;

uint tmemByte(uint address) {
    return texelFetch(TMEM, int(address & 0xFFFu), 0).r & 0xFFu;
}

uint byteAt(uint p, uint upperHalf, bool oddRow, uint mask) {
    uint a;
    if (!oddRow) {
        a = gConstants.address + p;
    } else {
        // A stride of 0 puts every row at the tile's start.
        const uint rowStart = gConstants.stride == 0u ? 0u : (p / gConstants.stride) * gConstants.stride;
        const uint within = p - rowStart;
        a = gConstants.address + rowStart + ((within / 4u) ^ 1u) * 4u + (p & 3u);
    }
    return tmemByte((a & mask) | upperHalf);
}

vec4 rgba16(uint v) {
    const uvec3 c = uvec3(v >> 11u, v >> 6u, v >> 1u) & 31u;
    return vec4(vec3((c << 3u) | (c >> 2u)) * OneOver255, (v & 1u) != 0u ? 1.0 : 0.0);
}

void main() {
    const uvec2 position = gl_GlobalInvocationID.xy;
    if (position.x >= gConstants.Resolution.x || position.y >= gConstants.Resolution.y) {
        return;
    }
    const uint x = position.x, y = position.y;
    const bool oddRow = (y & 1u) != 0u;
    const bool oddColumn = (x & 1u) != 0u;
    const bool rgba32 = gConstants.fmt == 0u && gConstants.siz == 3u;
    const bool paletted = gConstants.tlut > 0u;
    const uint shift = rgba32 ? 2u : gConstants.siz;
    const uint mask = rgba32 || paletted ? 0x7FFu : 0xFFFu;
    const uint o = y * gConstants.stride + ((x << shift) >> 1u);
    const uint b0 = byteAt(o, 0u, oddRow, mask);
    const uint b1 = byteAt(o + 1u, 0u, oddRow, mask);
    const uint nibble = oddColumn ? (b0 & 0xFu) : (b0 >> 4u);

    vec4 result = vec4(0.0, 0.0, 0.0, 1.0);
    if (paletted) {
        const uint e = gConstants.siz == 0u ? 0x800u + gConstants.palette * 128u + nibble * 8u : 0x800u + b0 * 8u;
        const uint c = (tmemByte(e) << 8u) | tmemByte(e + 1u);
        if (gConstants.tlut == 0xC000u) {
            result = vec4(vec3(float(c >> 8u)), float(c & 0xFFu)) * OneOver255;
        } else if (gConstants.tlut == 0x8000u) {
            result = rgba16(c);
        }
    } else {
        const uint o2 = rgba32 ? o : o + 2u;
        const uint half2 = rgba32 ? 0x800u : 0u;
        const uint b2 = byteAt(o2, half2, oddRow, mask);
        const uint b3 = byteAt(o2 + 1u, half2, oddRow, mask);
        const uint fmt = gConstants.fmt;
        if (gConstants.siz == 0u) {
            if (fmt == 0u || fmt == 4u) {
                result = vec4(float((nibble << 4u) | nibble) * OneOver255);
            } else if (fmt == 3u) {
                const uint i = nibble & 0xEu;
                const float value = float((i << 4u) | (i << 1u) | (i >> 2u)) * OneOver255;
                result = vec4(vec3(value), (nibble & 1u) != 0u ? 1.0 : 0.0);
            } else if (fmt == 2u) {
                result = vec4(float((gConstants.palette << 4u) | nibble) * OneOver255);
            }
        } else if (gConstants.siz == 1u) {
            if (fmt == 0u || fmt == 2u || fmt == 4u) {
                result = vec4(float(b0) * OneOver255);
            } else if (fmt == 3u) {
                const uint i = b0 >> 4u, a = b0 & 0xFu;
                result = vec4(vec3(float((i << 4u) | i)), float((a << 4u) | a)) * OneOver255;
            }
        } else if (gConstants.siz == 2u) {
            if (fmt == 0u) {
                result = rgba16((b0 << 8u) | b1);
            } else if (fmt == 3u) {
                result = vec4(vec3(float(b0)), float(b1)) * OneOver255;
            } else if (fmt == 2u || fmt == 4u) {
                result = vec4(float(b0), float(b1), float(b0), float(b1)) * OneOver255;
            }
        } else if (gConstants.siz == 3u) {
            if (fmt == 0u) {
                result = vec4(float(b0), float(b1), float(b2), float(b3)) * OneOver255;
            } else if (fmt == 2u || fmt == 3u || fmt == 4u) {
                result = oddColumn ? vec4(float(b0), float(b1), float(b0), float(b1)) * OneOver255
                                   : vec4(float(b2), float(b3), float(b2), float(b3)) * OneOver255;
            }
        }
    }
    imageStore(RGBA32, ivec2(position), result);
}
