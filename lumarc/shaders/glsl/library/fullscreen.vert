#version 450
// One triangle of three vertices covering the whole target, TEXCOORD0 running 0-1 across it.
layout(location = 0) out vec2 oUV;

void main() {
    const uint i = uint(gl_VertexIndex);
    oUV = vec2(i == 2u ? 2.0 : 0.0, i == 1u ? 2.0 : 0.0);
    // Vulkan's y points down: the position's y is negated against the other form's.
    gl_Position = vec4(2.0 * oUV.x - 1.0, -(1.0 - 2.0 * oUV.y), 1.0, 1.0);
}
