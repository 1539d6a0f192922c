#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Draws the changed pixels of a framebuffer into a render target; unchanged ones are discarded.
layout(push_constant) uniform FbChangesDrawCommonCB { uvec2 Resolution; } gConstants;
layout(set = 0, binding = 1) uniform texture2D gColor;
layout(set = 0, binding = 2) uniform texture2D gDepth;
layout(set = 0, binding = 3) uniform utexture2D gBoolean;
layout(location = 0) in vec2 vertexUV;
layout(location = 0) out vec4 pixelColor;

void main() {
    const ivec2 pixel = ivec2(vertexUV * vec2(gConstants.Resolution));
    if (texelFetch(gBoolean, pixel, 0).r == 0u) {
        discard;
    }
#ifdef DEPTH
    pixelColor = vec4(0.0);
    gl_FragDepth = texelFetch(gDepth, pixel, 0).r;
#else
    pixelColor = texelFetch(gColor, pixel, 0);
#endif
}
