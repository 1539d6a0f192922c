#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Each output pixel averages the ResolutionScale.x x ResolutionScale.y input pixels at
// p x ResolutionScale + (i, j) + Misalignment, each coordinate clamped to the input.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform BoxFilterCB { ivec2 Resolution; ivec2 ResolutionScale; ivec2 Misalignment; } gConstants;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D gOutput;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 scale = gConstants.ResolutionScale;
    if (any(greaterThanEqual(pixel, imageSize(gOutput)))) {
        return;
    }
    vec4 sum = vec4(0.0);
    for (int j = 0; j < scale.y; ++j) {
        for (int i = 0; i < scale.x; ++i) {
            const ivec2 texel = clamp(pixel * scale + ivec2(i, j) + gConstants.Misalignment, ivec2(0),
                                      gConstants.Resolution - 1);
            sum += texelFetch(gInput, texel, 0);
        }
    }
    imageStore(gOutput, pixel, sum / float(scale.x * scale.y));
}
