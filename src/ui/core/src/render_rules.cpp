/*
 * Works out the arithmetic behind a UI frame without touching the device: the scissor of a draw,
 * the column-major matrices, the sample count and whether an image's size and bytes agree. The
 * functions share no state, so each result depends on the arguments alone.
 */
#include "render_rules.hpp"

#include <algorithm>

namespace zorvekui::render_rules {

std::optional<quarn::RenderRect> draw_scissor(bool enabled, ScissorRegion region, uint32_t target_width,
                                              uint32_t target_height) {
    if (!enabled)
        return quarn::RenderRect{0, 0, int32_t(target_width), int32_t(target_height)};
    // Vulkan refuses negative offsets, and a region past the target's edge draws nothing there.
    const auto clamp = [](int64_t value, uint32_t limit) {
        return int32_t(std::clamp<int64_t>(value, 0, limit));
    };
    // Adding in 64 bits keeps x + width from overflowing. On a target 800 wide, x = -20 with width
    // 100 gives left 0 and right 80.
    const quarn::RenderRect rect = {
        clamp(region.x, target_width),
        clamp(region.y, target_height),
        clamp(int64_t(region.x) + region.width, target_width),
        clamp(int64_t(region.y) + region.height, target_height),
    };
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return std::nullopt;
    return rect;
}

// At 1920 by 1080 the pixel (960, 270) maps to (0, 0.5); the negative y scale puts y = 0 at the
// top.
Matrix projection(uint32_t width, uint32_t height) {
    return {2.0f / float(width),
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            -2.0f / float(height),
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            0.0001f,
            0.0f,
            -1.0f,
            1.0f,
            0.0f,
            1.0f};
}

Matrix identity() {
    return {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

// b applies first, so projection times transform moves a point before projecting it.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    }
    return product;
}

uint32_t sample_count(quarn::RenderSampleCounts supported, uint32_t forced) {
    if (forced != 0)
        return forced;
    return (supported & quarn::RenderSampleCount::COUNT_8) != 0 ? 8 : 1;
}

bool rgba32_image_usable(const ImageFromBytes& image, uint32_t max_texture_size) {
    if (image.width <= 0 || image.height <= 0)
        return false;
    if (uint32_t(image.width) > max_texture_size || uint32_t(image.height) > max_texture_size)
        return false;
    // The byte count must match exactly: 2 by 2 pixels need 16 bytes.
    return image.bytes.size() == uint64_t(image.width) * uint64_t(image.height) * 4;
}

} // namespace zorvekui::render_rules
