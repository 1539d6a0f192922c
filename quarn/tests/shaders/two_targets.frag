#version 450
// The push-constant colour into the first target and its inverse into the second.
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;
layout(push_constant) uniform Constants { vec4 color; } constants;

void main() {
    first = constants.color;
    second = vec4(1.0) - vec4(constants.color.rgb, 0.0);
}
