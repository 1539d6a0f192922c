// Where a tile's texture is read: the texture coordinate in the texture's texels, scaled for a
// replacement, and moved for a replacement whose pack asks for a half-texel shift.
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
