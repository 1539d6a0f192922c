#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Decodes a texture from the raw 4096 bytes of TMEM (one byte a texel of TMEM) into RGBA, one
// invocation a texel.
#include "tmem_texels.glsl"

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

uint tmemByte(uint texture, uint address) {
    return texelFetch(TMEM, int(address & 0xFFFu), 0).r & 0xFFu;
}

void main() {
    const uvec2 position = gl_GlobalInvocationID.xy;
    if (position.x >= gConstants.Resolution.x || position.y >= gConstants.Resolution.y) {
        return;
    }
    const TMEMTexture texture =
        TMEMTexture(gConstants.fmt, gConstants.siz, gConstants.address, gConstants.stride, gConstants.palette);
    imageStore(RGBA32, ivec2(position), tmemTexel(0u, texture, gConstants.tlut, position.x, position.y));
}
