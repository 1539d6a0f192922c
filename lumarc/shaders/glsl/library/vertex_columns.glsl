// The workload's per-vertex columns hold their scalars one after the other, one texel each: three
// 16-bit coordinates of a position, two floats of a texture coordinate, four bytes of a colour or
// normal per vertex.
ivec3 fetchVertexInt3(itextureBuffer column, int vertex) {
    const int base = 3 * vertex;
    return ivec3(texelFetch(column, base).r, texelFetch(column, base + 1).r, texelFetch(column, base + 2).r);
}

vec2 fetchVertexFloat2(textureBuffer column, int vertex) {
    const int base = 2 * vertex;
    return vec2(texelFetch(column, base).r, texelFetch(column, base + 1).r);
}

uvec4 fetchVertexBytes(utextureBuffer column, int vertex) {
    const int base = 4 * vertex;
    return uvec4(texelFetch(column, base).r, texelFetch(column, base + 1).r, texelFetch(column, base + 2).r,
                 texelFetch(column, base + 3).r);
}

ivec4 fetchVertexSignedBytes(itextureBuffer column, int vertex) {
    const int base = 4 * vertex;
    return ivec4(texelFetch(column, base).r, texelFetch(column, base + 1).r, texelFetch(column, base + 2).r,
                 texelFetch(column, base + 3).r);
}
