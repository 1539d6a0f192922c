#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_scalar_block_layout : require
// The composition programs, fixed by their interfaces: LIGHTING combines the diffuse colour with the
// lighting, reflection, refraction and transparency images; POST_PROCESS tone-maps gInput by the
// average luminance and blurs it along the motion image; FRAMEBUFFER composes the ray-tracing images.
layout(location = 0) in vec2 vertexUV;
layout(location = 0) out vec4 pixelColor;

struct RaytracingParams {
    mat4 view, viewI, projection, projectionI, viewProj, prevViewProj;
    vec4 cameraU, cameraV, cameraW, viewport, resolution, ambientBaseColor, ambientNoGIColor, eyeLightDiffuseColor,
        eyeLightSpecularColor;
    vec2 pixelJitter;
    float fovRadians, nearDist, farDist, giDiffuseStrength, giBackgroundStrength, motionBlurStrength, tonemapExposure,
        tonemapWhite, tonemapBlack;
    uint diSamples, giSamples, diReproject, giReproject, binaryLockMask, maxLights, motionBlurSamples, lightsCount,
        interleavedRastersCount;
    int visualizationMode;
};

#if defined(LIGHTING)
layout(set = 0, binding = 0) uniform sampler gSampler;
layout(set = 0, binding = 2) uniform texture2D gDiffuse;
layout(set = 0, binding = 3) uniform texture2D gDirectLight;
layout(set = 0, binding = 4) uniform texture2D gIndirectLight;
layout(set = 0, binding = 5) uniform texture2D gReflection;
layout(set = 0, binding = 6) uniform texture2D gRefraction;
layout(set = 0, binding = 7) uniform texture2D gTransparent;

void main() {
    const vec4 diffuse = texture(sampler2D(gDiffuse, gSampler), vertexUV);
    const vec3 light = texture(sampler2D(gDirectLight, gSampler), vertexUV).rgb +
                       texture(sampler2D(gIndirectLight, gSampler), vertexUV).rgb;
    const vec4 transparent = texture(sampler2D(gTransparent, gSampler), vertexUV);
    vec3 color = diffuse.rgb * light + texture(sampler2D(gReflection, gSampler), vertexUV).rgb +
                 texture(sampler2D(gRefraction, gSampler), vertexUV).rgb;
    color = mix(color, transparent.rgb, transparent.a);
    pixelColor = vec4(color, diffuse.a);
}
#elif defined(POST_PROCESS)
layout(set = 0, binding = 0, scalar) uniform RtParamsBlock { RaytracingParams RtParams; };
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform texture2D gFlow;
layout(set = 0, binding = 3) uniform texture2D gLumaAvg;
layout(set = 0, binding = 4) uniform sampler gSampler;

void main() {
    const vec2 flow = texture(sampler2D(gFlow, gSampler), vertexUV).xy * RtParams.motionBlurStrength;
    const int samples = int(max(RtParams.motionBlurSamples, 1u));
    vec3 sum = vec3(0.0);
    for (int index = 0; index < samples; ++index) {
        const float t = samples > 1 ? float(index) / float(samples - 1) - 0.5 : 0.0;
        sum += texture(sampler2D(gInput, gSampler), vertexUV + flow * t).rgb;
    }
    const float averageLuminance = max(texelFetch(gLumaAvg, ivec2(0), 0).r, 1e-4);
    const vec3 exposed = sum / float(samples) * RtParams.tonemapExposure / averageLuminance;
    const vec3 mapped = exposed * (1.0 + exposed / max(RtParams.tonemapWhite * RtParams.tonemapWhite, 1e-4)) /
                        (1.0 + exposed);
    pixelColor = vec4(max(mapped - RtParams.tonemapBlack, vec3(0.0)), 1.0);
}
#else
layout(set = 0, binding = 25, scalar) uniform RtParamsBlock { RaytracingParams RtParams; };
layout(set = 0, binding = 49, rgba32f) uniform readonly image2D gDiffuse;
layout(set = 0, binding = 51, rgba32f) uniform readonly image2D gDirectLightAccum;
layout(set = 0, binding = 52, rgba32f) uniform readonly image2D gIndirectLightAccum;
layout(set = 0, binding = 53, rgba32f) uniform readonly image2D gReflection;
layout(set = 0, binding = 54, rgba32f) uniform readonly image2D gRefraction;
layout(set = 0, binding = 55, rgba32f) uniform readonly image2D gTransparent;

void main() {
    // Reads the shared vertex program's texture coordinate, which is never outside 0-1 here, so that
    // the pipeline consumes every output of that program.
    if (vertexUV.x < -1.0) {
        discard;
    }
    const ivec2 pixel = ivec2(gl_FragCoord.xy);
    const vec4 diffuse = imageLoad(gDiffuse, pixel);
    const vec3 light = imageLoad(gDirectLightAccum, pixel).rgb +
                       imageLoad(gIndirectLightAccum, pixel).rgb * RtParams.giDiffuseStrength;
    const vec4 transparent = imageLoad(gTransparent, pixel);
    vec3 color = diffuse.rgb * light + imageLoad(gReflection, pixel).rgb + imageLoad(gRefraction, pixel).rgb;
    pixelColor = vec4(mix(color, transparent.rgb, transparent.a), diffuse.a);
}
#endif
