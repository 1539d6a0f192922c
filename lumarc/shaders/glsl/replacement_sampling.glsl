// Where a tile's texture is read: the texture coordinate in the texture's texels, scaled for a
// replacement, and moved for a replacement whose pack asks for a half-texel shift; and replacements read
// through the hardware samplers. A tile that samples exactly its masked size on every clamped axis is
// addressed by one of the nine address-mode pairs as the RDP would address it: its native sampler code
// is 1 + 3 x S + T with wrap 0, mirror 1 and clamp 2 (0 when no sampler does). Its replacement then
// needs neither the program's addressing nor its filter: the sampler wraps, mirrors or clamps, filters
// (nearest for point sampling, else linear) and picks the replacement's mipmaps from the coordinate's
// screen gradients; where the device samples textures of gTextures right.
// Needs raster_common.glsl.

// Bit of GPUTile.flags: the replacement is sampled half a game texel further on. The RDP's filter puts
// a texel's centre on its whole coordinate, a GPU texture half a texel after it; a pack whose images
// were made to line up with the RDP's picture asks for the difference.
const uint GPUTileShiftHalf = 1u << 5u;

// The texture coordinate in the tile texture's texels, from the tile's corner. A replacement's texels
// are the tile's times its scale, and its corner has a scale of its own.
vec2 tileTexelPosition(RDPTile tile, GPUTile gpuTile, vec2 uv) {
    const vec2 shiftScale = vec2(tile.shifts, tile.shiftt);
    const vec2 corner = vec2(tile.uls, tile.ult) * 0.25; // held in 10.2 fixed point
    vec2 texel = uv * shiftScale * gpuTile.tcScale - corner * gpuTile.ulScale;
    if ((gpuTile.flags & GPUTileShiftHalf) != 0u) {
        texel += 0.5 * gpuTile.tcScale;
    }
    return texel;
}

// 1 where the device samples a texture picked from gTextures at run time through the sampler the
// program names; only there do replacements go through the hardware samplers, elsewhere they are read
// by texel fetches as every other texture is. Set from the device; left alone by the specializer.
layout(constant_id = 6) const uint ReplacementSamplersRight = 0u;

// Whether a replaced tile is read through the hardware sampler its native sampler code names.
bool readsThroughSampler(uint nativeSampler) {
    // The constant is compared as a variable (a comparison of the constant itself would be a
    // specialization-constant operation, which the specializer does not fold) and alone in its
    // branch, which the specializer folds where it would keep a logical and with a variable.
    uint samplersRight = ReplacementSamplersRight;
    bool through = false;
    if (samplersRight != 0u) {
        through = nativeSampler != 0u;
    }
    return through;
}

// One sample of a texture through sampler samplerIndex (3 x S + T) of the linear or the nearest set,
// by the gradients of the normalised coordinate. Opaque values cannot be chosen by an index, so each
// sampler has its own branch; in a specialised program all but one fold away.
#define REPLACEMENT_SAMPLE(samplerName) textureGrad(sampler2D(replacement, samplerName), uv, dx, dy)
#define REPLACEMENT_SAMPLER_SET(filter)                                                                         \
    if (samplerIndex == 0u) {                                                                                   \
        result = REPLACEMENT_SAMPLE(g##filter##WrapWrapSampler);                                                \
    } else if (samplerIndex == 1u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##WrapMirrorSampler);                                              \
    } else if (samplerIndex == 2u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##WrapClampSampler);                                               \
    } else if (samplerIndex == 3u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##MirrorWrapSampler);                                              \
    } else if (samplerIndex == 4u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##MirrorMirrorSampler);                                            \
    } else if (samplerIndex == 5u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##MirrorClampSampler);                                             \
    } else if (samplerIndex == 6u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##ClampWrapSampler);                                               \
    } else if (samplerIndex == 7u) {                                                                            \
        result = REPLACEMENT_SAMPLE(g##filter##ClampMirrorSampler);                                             \
    } else {                                                                                                    \
        result = REPLACEMENT_SAMPLE(g##filter##ClampClampSampler);                                              \
    }

vec4 sampleThroughSampler(texture2D replacement, uint samplerIndex, bool linear, vec2 uv, vec2 dx, vec2 dy) {
    vec4 result = vec4(0.0);
    if (linear) {
        REPLACEMENT_SAMPLER_SET(Linear)
    } else {
        REPLACEMENT_SAMPLER_SET(Nearest)
    }
    return result;
}
#undef REPLACEMENT_SAMPLER_SET
#undef REPLACEMENT_SAMPLE

// The replacement texture of a tile whose native sampler code is nativeSampler (1-9), at the texture
// coordinate with its screen gradients uvDx and uvDy (taken in uniform control flow). The tile's
// period is the replaced texture's size, so the normalised coordinate is the position in the
// replacement's texels over its dimensions.
vec4 sampleReplacementTexture(texture2D replacement, RDPTile tile, GPUTile gpuTile, vec2 uv, vec2 uvDx, vec2 uvDy,
                              uint nativeSampler, bool linear) {
    const vec2 size = gpuTile.textureDimensions.xy;
    const vec2 toTexture = vec2(tile.shifts, tile.shiftt) * gpuTile.tcScale / size;
    return sampleThroughSampler(replacement, nativeSampler - 1u, linear, tileTexelPosition(tile, gpuTile, uv) / size,
                                uvDx * toTexture, uvDy * toTexture);
}

// The same for the replacement of tile tileIndex, from gTextures.
vec4 sampleReplacement(uint tileIndex, vec2 uv, vec2 uvDx, vec2 uvDy, uint nativeSampler, bool linear) {
    const GPUTile gpuTile = GPUTiles[tileIndex];
    return sampleReplacementTexture(gTextures[gpuTile.textureIndex], RDPTiles[tileIndex], gpuTile, uv, uvDx, uvDy,
                                    nativeSampler, linear);
}
