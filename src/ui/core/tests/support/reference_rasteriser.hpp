// Test support: what the UI's draws should put into a frame, computed on the CPU for axis-aligned
// quads: pixel centres inside [left, right) x [top, bottom), texture coordinates interpolated
// linearly, bilinear sampling with clamp-to-edge addressing, the texel times the vertex colour, then
// colour = source x source alpha + destination x (1 - source alpha) and
// alpha = source alpha + destination alpha x (1 - source alpha), each channel rounded to 8 bits.
#pragma once

#include "uidoc/render_interface.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorvekui::testing {

using Rgba = std::array<uint8_t, 4>;

struct ReferenceImage {
    uint32_t width = 0, height = 0;
    std::vector<Rgba> pixels; // rows top first

    Rgba& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
    const Rgba& at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

struct ReferenceQuad {
    float left = 0, top = 0, right = 0, bottom = 0; // in pixels, translation included
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;           // at the top-left and bottom-right corners
    uidoc::Colour colour;
    const ReferenceImage* texture = nullptr; // null: plain white
    // The pixels the draw may change: left, top, right, bottom (exclusive); null for all.
    std::optional<std::array<int32_t, 4>> scissor;
};

inline std::array<float, 4> sample_bilinear_clamped(const ReferenceImage& texture, float u, float v) {
    const float x = u * float(texture.width) - 0.5f, y = v * float(texture.height) - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float fx = x - x0, fy = y - y0;
    const auto texel = [&](float tx, float ty) {
        const auto cx = uint32_t(std::clamp(tx, 0.0f, float(texture.width - 1)));
        const auto cy = uint32_t(std::clamp(ty, 0.0f, float(texture.height - 1)));
        return texture.at(cx, cy);
    };
    std::array<float, 4> result{};
    for (int channel = 0; channel < 4; ++channel) {
        const float top = texel(x0, y0)[channel] * (1 - fx) + texel(x0 + 1, y0)[channel] * fx;
        const float bottom = texel(x0, y0 + 1)[channel] * (1 - fx) + texel(x0 + 1, y0 + 1)[channel] * fx;
        result[channel] = (top * (1 - fy) + bottom * fy) / 255.0f;
    }
    return result;
}

inline void draw_reference_quad(ReferenceImage& target, const ReferenceQuad& quad) {
    const float colour[4] = {quad.colour.red / 255.0f, quad.colour.green / 255.0f, quad.colour.blue / 255.0f,
                             quad.colour.alpha / 255.0f};
    for (uint32_t y = 0; y < target.height; ++y) {
        for (uint32_t x = 0; x < target.width; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            if (cx < quad.left || cx >= quad.right || cy < quad.top || cy >= quad.bottom)
                continue;
            if (quad.scissor && (int32_t(x) < (*quad.scissor)[0] || int32_t(y) < (*quad.scissor)[1] ||
                                 int32_t(x) >= (*quad.scissor)[2] || int32_t(y) >= (*quad.scissor)[3]))
                continue;
            const float u = quad.u0 + (cx - quad.left) / (quad.right - quad.left) * (quad.u1 - quad.u0);
            const float v = quad.v0 + (cy - quad.top) / (quad.bottom - quad.top) * (quad.v1 - quad.v0);
            std::array<float, 4> source = {1, 1, 1, 1};
            if (quad.texture != nullptr)
                source = sample_bilinear_clamped(*quad.texture, u, v);
            for (int channel = 0; channel < 4; ++channel)
                source[channel] *= colour[channel];
            Rgba& pixel = target.at(x, y);
            const float alpha = source[3];
            for (int channel = 0; channel < 3; ++channel) {
                const float blended = source[channel] * alpha + pixel[channel] / 255.0f * (1 - alpha);
                pixel[channel] = uint8_t(std::lround(std::clamp(blended, 0.0f, 1.0f) * 255.0f));
            }
            const float blended_alpha = alpha + pixel[3] / 255.0f * (1 - alpha);
            pixel[3] = uint8_t(std::lround(std::clamp(blended_alpha, 0.0f, 1.0f) * 255.0f));
        }
    }
}

// The largest difference of any channel of any pixel.
inline int largest_difference(const ReferenceImage& a, const ReferenceImage& b) {
    int largest = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        for (int channel = 0; channel < 4; ++channel)
            largest = std::max(largest, std::abs(int(a.pixels[i][channel]) - int(b.pixels[i][channel])));
    }
    return a.pixels.size() == b.pixels.size() ? largest : 256;
}

} // namespace zorvekui::testing
