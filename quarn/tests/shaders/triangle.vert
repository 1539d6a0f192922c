#version 450
// A triangle covering the middle of the target, from vertex positions in a vertex buffer.
layout(location = 0) in vec2 position;

void main() {
    gl_Position = vec4(position, 0.0, 1.0);
}
