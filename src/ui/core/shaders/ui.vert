// The UI's geometry: window pixels moved by the draw's translation, then through the combined matrix
// (projection x the document's transform). The projection is written for a clip space whose y points
// up, so y is turned over for Vulkan's.
#version 450

layout(push_constant) uniform Input {
    mat4 transform;
    vec2 translation;
} gInput;

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main() {
    outColor = inColor;
    outTexCoord = inTexCoord;
    vec4 position = gInput.transform * vec4(inPosition + gInput.translation, 0.0, 1.0);
    position.y = -position.y;
    gl_Position = position;
}
