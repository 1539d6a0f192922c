// Texture LOD (other-mode H bit 16) as the RDP computes it: the level of detail from how far the texture
// coordinate moves per framebuffer pixel, the tiles texel 0 and texel 1 then read, and the LOD fraction the
// combiner reads; with sharpen (bit 17) and detail (bit 18). Needs raster_common.glsl.

// The largest step of either texture coordinate, in texels, to the next pixel across or down. The
// derivatives are per target pixel; unless the LOD follows the scaled resolution (flags bit 28) they are
// taken back to the framebuffer's own pixels.
float textureLodValue(vec2 uvDx, vec2 uvDy, bool scaledLod) {
    vec2 dx = abs(uvDx);
    vec2 dy = abs(uvDy);
    if (!scaledLod) {
        dx *= FbParams.resolutionScale.x;
        dy *= FbParams.resolutionScale.y;
    }
    return max(max(dx.x, dx.y), max(dy.x, dy.y));
}

struct TextureLod {
    uint tile0; // the tiles texel 0 and texel 1 read, counted from the draw call's first tile
    uint tile1;
    float fraction;
};

// The draw call's tiles are the texture's levels from its first tile on, so the highest level is one less
// than their count. minLevel is the primitive's minimum level, in texels.
TextureLod textureLod(float lod, uint omH, float minLevel, uint tileCount) {
    const bool sharpen = (omH & (1u << 17u)) != 0u;
    const bool detail = (omH & (1u << 18u)) != 0u;
    const uint maxLevel = max(tileCount, 1u) - 1u;
    const bool magnify = lod < 1.0;
    uint level = 0u;
    bool distant = false;
    TextureLod result;
    if (magnify) {
        // Closer than one texel a pixel: the first level, and without sharpen or detail no blend unless the
        // texture has no other level.
        distant = maxLevel == 0u;
        if (sharpen || detail) {
            // Sharpen extrapolates away from the next level: a negative fraction.
            result.fraction = max(lod, minLevel) - (sharpen ? 1.0 : 0.0);
        } else {
            result.fraction = distant ? 1.0 : 0.0;
        }
    } else {
        // The power of two below the LOD picks the level; the fraction is how far it is to the next.
        level = uint(findMSB(uint(min(lod, 65535.0))));
        if (level > maxLevel) {
            level = maxLevel;
            distant = true;
            result.fraction = 1.0;
        } else {
            result.fraction = lod / float(1u << level) - 1.0;
        }
    }
    if (distant) {
        level = maxLevel;
    }
    // A detail texture sits before the levels: away from magnification both texels move one tile on.
    if (detail) {
        result.tile0 = magnify ? level : level + 1u;
        result.tile1 = distant || magnify ? level + 1u : level + 2u;
    } else {
        result.tile0 = level;
        result.tile1 = distant || (magnify && !sharpen) ? level : level + 1u;
    }
    // The RDP would read tiles past the last level the draw call enabled; they are not recorded with it.
    result.tile0 = min(result.tile0, maxLevel);
    result.tile1 = min(result.tile1, maxLevel);
    return result;
}
