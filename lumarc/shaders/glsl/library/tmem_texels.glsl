// Texels of a texture held in TMEM, read the way the RDP lays them out: row stride, odd rows with the
// two 32-bit words of each 64-bit word swapped, RGBA32 split over the two halves, palettes in the
// upper half. The TMEM decode program and the raster pixel program both read texels through here.
//
// The including program defines the byte fetch: tmemByte(texture, address) is TMEM byte
// (address AND 0xFFF), 0 to 255, of the TMEM image `texture` names (a program with one image ignores it).
uint tmemByte(uint texture, uint address);

// Where and how a texture lies in TMEM.
struct TMEMTexture {
    uint fmt;
    uint siz;
    uint address; // TMEM byte address of texel (0, 0)
    uint stride;  // bytes per TMEM row
    uint palette;
};

const float TMEMOneOver255 = 1.0 / 255.0;

// Byte p of the texture (from its address) in the half upperHalf (0 or 0x800), the texel area
// wrapping inside mask.
uint tmemTexelByte(uint texture, TMEMTexture t, uint p, uint upperHalf, bool oddRow, uint mask) {
    uint a;
    if (!oddRow) {
        a = t.address + p;
    } else {
        // A stride of 0 puts every row at the texture's start.
        const uint rowStart = t.stride == 0u ? 0u : (p / t.stride) * t.stride;
        const uint within = p - rowStart;
        a = t.address + rowStart + ((within / 4u) ^ 1u) * 4u + (p & 3u);
    }
    return tmemByte(texture, (a & mask) | upperHalf);
}

vec4 tmemRGBA16(uint v) {
    const uvec3 c = uvec3(v >> 11u, v >> 6u, v >> 1u) & 31u;
    return vec4(vec3((c << 3u) | (c >> 2u)) * TMEMOneOver255, (v & 1u) != 0u ? 1.0 : 0.0);
}

// Texel (x, y) of the texture as four values in 0 to 1, through the palette that tlut, the other-mode
// palette bits, names (0 none, 0x8000 RGBA16, 0xC000 IA16); formats without a decoding read opaque
// black. The palette bits stay apart from the texture's record: in a specialised raster program they
// are a constant the specializer folds.
vec4 tmemTexel(uint texture, TMEMTexture t, uint tlut, uint x, uint y) {
    const bool oddRow = (y & 1u) != 0u;
    const bool oddColumn = (x & 1u) != 0u;
    const bool rgba32 = t.fmt == 0u && t.siz == 3u;
    const bool paletted = tlut > 0u;
    const uint shift = rgba32 ? 2u : t.siz;
    const uint mask = rgba32 || paletted ? 0x7FFu : 0xFFFu;
    const uint o = y * t.stride + ((x << shift) >> 1u);
    const uint b0 = tmemTexelByte(texture, t, o, 0u, oddRow, mask);
    const uint b1 = tmemTexelByte(texture, t, o + 1u, 0u, oddRow, mask);
    const uint nibble = oddColumn ? (b0 & 0xFu) : (b0 >> 4u);

    vec4 result = vec4(0.0, 0.0, 0.0, 1.0);
    if (paletted) {
        const uint e = t.siz == 0u ? 0x800u + t.palette * 128u + nibble * 8u : 0x800u + b0 * 8u;
        const uint c = (tmemByte(texture, e) << 8u) | tmemByte(texture, e + 1u);
        if (tlut == 0xC000u) {
            result = vec4(vec3(float(c >> 8u)), float(c & 0xFFu)) * TMEMOneOver255;
        } else if (tlut == 0x8000u) {
            result = tmemRGBA16(c);
        }
    } else {
        const uint o2 = rgba32 ? o : o + 2u;
        const uint half2 = rgba32 ? 0x800u : 0u;
        const uint b2 = tmemTexelByte(texture, t, o2, half2, oddRow, mask);
        const uint b3 = tmemTexelByte(texture, t, o2 + 1u, half2, oddRow, mask);
        const uint fmt = t.fmt;
        if (t.siz == 0u) {
            if (fmt == 0u || fmt == 4u) {
                result = vec4(float((nibble << 4u) | nibble) * TMEMOneOver255);
            } else if (fmt == 3u) {
                const uint i = nibble & 0xEu;
                const float value = float((i << 4u) | (i << 1u) | (i >> 2u)) * TMEMOneOver255;
                result = vec4(vec3(value), (nibble & 1u) != 0u ? 1.0 : 0.0);
            } else if (fmt == 2u) {
                result = vec4(float((t.palette << 4u) | nibble) * TMEMOneOver255);
            }
        } else if (t.siz == 1u) {
            if (fmt == 0u || fmt == 2u || fmt == 4u) {
                result = vec4(float(b0) * TMEMOneOver255);
            } else if (fmt == 3u) {
                const uint i = b0 >> 4u, a = b0 & 0xFu;
                result = vec4(vec3(float((i << 4u) | i)), float((a << 4u) | a)) * TMEMOneOver255;
            }
        } else if (t.siz == 2u) {
            if (fmt == 0u) {
                result = tmemRGBA16((b0 << 8u) | b1);
            } else if (fmt == 3u) {
                result = vec4(vec3(float(b0)), float(b1)) * TMEMOneOver255;
            } else if (fmt == 2u || fmt == 4u) {
                result = vec4(float(b0), float(b1), float(b0), float(b1)) * TMEMOneOver255;
            }
        } else if (t.siz == 3u) {
            if (fmt == 0u) {
                result = vec4(float(b0), float(b1), float(b2), float(b3)) * TMEMOneOver255;
            } else if (fmt == 2u || fmt == 3u || fmt == 4u) {
                result = oddColumn ? vec4(float(b0), float(b1), float(b0), float(b1)) * TMEMOneOver255
                                   : vec4(float(b2), float(b3), float(b2), float(b3)) * TMEMOneOver255;
            }
        }
    }
    return result;
}
