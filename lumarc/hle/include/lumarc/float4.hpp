// Four floats: a colour (red, green, blue, alpha), a quaternion (x, y, z, w; w the scalar part) or
// a vector with a fourth component, as the renderer's helpers pass them.
#pragma once

namespace Lumarc {

struct Float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    bool operator==(const Float4&) const = default;
};
static_assert(sizeof(Float4) == 16);

} // namespace Lumarc
