#version 450
// Bicubic (Catmull-Rom) scaling of gInput from InputResolution to OutputResolution.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform BicubicCB { uvec2 InputResolution; uvec2 OutputResolution; } gConstants;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

vec4 cubicWeights(float t) {
    const float t2 = t * t, t3 = t2 * t;
    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(pixel, gConstants.OutputResolution))) {
        return;
    }
    const vec2 source = (vec2(pixel) + 0.5) * vec2(gConstants.InputResolution) / vec2(gConstants.OutputResolution) - 0.5;
    const vec2 base = floor(source);
    const vec4 wx = cubicWeights(source.x - base.x);
    const vec4 wy = cubicWeights(source.y - base.y);
    const ivec2 last = ivec2(gConstants.InputResolution) - 1;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            const ivec2 texel = clamp(ivec2(base) + ivec2(i - 1, j - 1), ivec2(0), last);
            sum += wx[i] * wy[j] * texelFetch(sampler2D(gInput, gSampler), texel, 0);
        }
    }
    imageStore(gOutput, ivec2(pixel), sum);
}
