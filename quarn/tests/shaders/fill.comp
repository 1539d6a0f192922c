#version 450
// out[i] = in[i] * scale + offset, over a structured input and a read-write structured output.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer Input { uint values[]; } inputBuffer;
layout(set = 0, binding = 1) buffer Output { uint values[]; } outputBuffer;
layout(push_constant) uniform Constants { uint scale; uint offset; uint count; } constants;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < constants.count) {
        outputBuffer.values[i] = inputBuffer.values[i] * constants.scale + constants.offset;
    }
}
