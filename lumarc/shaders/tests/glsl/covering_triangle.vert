#version 450
// One triangle over the target, whose viewport is four times the target's size: the triangle lies in
// the viewport, so it is drawn whole, with no edge across the target. (lavapipe splits a triangle it
// clips at the viewport along the viewport's diagonal, and a 2 x 2 quad that an edge crosses reads
// through explicit gradients there as if they were far larger.)
void main() {
    const uint i = uint(gl_VertexIndex);
    gl_Position = vec4(i == 1u ? 0.5 : -1.0, i == 2u ? 0.5 : -1.0, 0.0, 1.0);
}
