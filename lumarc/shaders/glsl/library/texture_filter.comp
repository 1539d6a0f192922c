#version 450
// A fixed-weight 3x3 filter; at the texture's edges the missing neighbours' weights go to the centre.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform TextureCB { uvec2 TextureSize; vec2 TexelSize; } gConstants;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = ivec2(gConstants.TextureSize);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }
    const float weights[3] = float[3](0.25, 0.5, 0.25);
    vec4 sum = vec4(0.0);
    float centreWeight = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            const float weight = weights[i + 1] * weights[j + 1];
            const ivec2 neighbour = pixel + ivec2(i, j);
            if (any(lessThan(neighbour, ivec2(0))) || any(greaterThanEqual(neighbour, size))) {
                centreWeight += weight;
            } else {
                sum += weight * texture(sampler2D(gInput, gSampler), (vec2(neighbour) + 0.5) * gConstants.TexelSize);
            }
        }
    }
    sum += centreWeight * texture(sampler2D(gInput, gSampler), (vec2(pixel) + 0.5) * gConstants.TexelSize);
    imageStore(gOutput, pixel, sum);
}
