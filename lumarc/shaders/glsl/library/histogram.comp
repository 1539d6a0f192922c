#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Luminance histogram passes. LUMINANCE: a 64-bin log-luminance histogram of HDRTexture through
// group-shared bins; CLEAR: empties it; AVERAGE: the histogram's mean luminance, adapted over time;
// SET: writes a fixed luminance.
const uint BinCount = 64u;

#if defined(LUMINANCE)
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
} gConstants;
layout(set = 0, binding = 1) uniform texture2D HDRTexture;
layout(set = 0, binding = 2, std430) buffer Histogram { uint LuminanceHistogram[]; };
shared uint bins[BinCount];

void main() {
    bins[gl_LocalInvocationIndex] = 0u;
    barrier();
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (pixel.x < gConstants.inputWidth && pixel.y < gConstants.inputHeight) {
        const vec3 color = texelFetch(HDRTexture, ivec2(pixel), 0).rgb;
        const float luminance = dot(color, vec3(0.2126, 0.7152, 0.0722));
        uint bin = 0u;
        if (luminance > 1e-5) {
            const float position = clamp((log2(luminance) - gConstants.minLuminance) * gConstants.oneOverLuminanceRange,
                                         0.0, 1.0);
            bin = uint(position * 62.0 + 1.0);
        }
        atomicAdd(bins[bin], 1u);
    }
    barrier();
    atomicAdd(LuminanceHistogram[gl_LocalInvocationIndex], bins[gl_LocalInvocationIndex]);
}
#elif defined(CLEAR)
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std430) buffer Histogram { uint LuminanceHistogram[]; };
void main() {
    LuminanceHistogram[gl_LocalInvocationIndex] = 0u;
}
#elif defined(AVERAGE)
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
} gConstants;
layout(set = 0, binding = 1, std430) readonly buffer Histogram { uint LuminanceHistogram[]; };
layout(set = 0, binding = 2, r32f) uniform image2D LuminanceOutput;
shared float weighted[BinCount];

void main() {
    const uint index = gl_LocalInvocationIndex;
    const uint count = LuminanceHistogram[index];
    weighted[index] = float(count) * float(index);
    barrier();
    for (uint stride = BinCount / 2u; stride > 0u; stride >>= 1u) {
        if (index < stride) {
            weighted[index] += weighted[index + stride];
        }
        barrier();
    }
    if (index == 0u) {
        const float dark = float(LuminanceHistogram[0]);
        const float lit = max(float(gConstants.pixelCount) - dark, 1.0);
        const float meanBin = weighted[0] / lit - 1.0;
        const float average = exp2(meanBin / 62.0 * gConstants.luminanceRange + gConstants.minLuminance);
        const float previous = imageLoad(LuminanceOutput, ivec2(0)).r;
        const float adapted = previous + (average - previous) * (1.0 - exp(-gConstants.timeDelta * gConstants.tau));
        imageStore(LuminanceOutput, ivec2(0), vec4(adapted));
    }
}
#else
layout(local_size_x = 1, local_size_y = 1) in;
layout(push_constant) uniform HistogramSetCB { float luminanceValue; } gConstants;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D LuminanceOutput;
void main() {
    imageStore(LuminanceOutput, ivec2(0), vec4(gConstants.luminanceValue));
}
#endif
