#version 450
#extension GL_EXT_scalar_block_layout : require
// Applies modifyCount {key, value} pairs to the processed screen positions: key bit 0 set writes z
// (value x 2^-16), clear writes x and y (the value's signed halves in quarter pixels); key >> 1 is the
// vertex.
layout(local_size_x = 64) in;
layout(push_constant) uniform RSPModifyCB { uint modifyCount; } gConstants;
layout(set = 0, binding = 1) uniform utextureBuffer srcModifyPos;
layout(set = 0, binding = 2, scalar) buffer ScreenPos { vec4 screenPos[]; };

void main() {
    const uint k = gl_GlobalInvocationID.x;
    if (k >= gConstants.modifyCount) {
        return;
    }
    const uint key = texelFetch(srcModifyPos, int(2u * k)).r;
    const uint value = texelFetch(srcModifyPos, int(2u * k + 1u)).r;
    const uint vertex = key >> 1u;
    if ((key & 1u) != 0u) {
        screenPos[vertex].z = float(value) * exp2(-16.0);
    } else {
        screenPos[vertex].x = float(int(value) >> 16) * 0.25;
        screenPos[vertex].y = float((int(value) << 16) >> 16) * 0.25;
    }
}
