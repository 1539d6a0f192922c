// The UI render interface's decisions as pure functions, so they are tested without a device: how
// the geometry buffers grow, how an upload is laid out, which scissor a draw gets, the projection,
// the sample count and which registered images can become textures. All sizes are 64-bit.
#pragma once

#include "zorvek/ui/core/render_interface.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <quarn/render_interface_types.hpp>

namespace zorvekui::render_rules {

// Column-major, as the engine and the shaders store matrices.
using Matrix = std::array<float, 16>;

constexpr uint64_t vertex_bytes = 20;
constexpr uint64_t index_bytes = 4;
constexpr uint64_t initial_vertex_capacity = 10240;
constexpr uint64_t initial_index_capacity = 4096;
constexpr uint64_t upload_pitch_alignment = 256;

// A buffer that must hold `needed` bytes grows to half as much again, so later frames of about the
// same size make no buffer.
constexpr uint64_t grown_capacity(uint64_t needed) {
    return needed + needed / 2;
}

struct UploadLayout {
    uint64_t row_bytes = 0;
    uint64_t row_pitch = 0; // row bytes aligned up to 256
    uint64_t needed = 0;    // row pitch x height
    bool one_piece = false; // rows lie back to back, so one copy moves them all
};
constexpr UploadLayout upload_layout(uint32_t width, uint32_t height) {
    UploadLayout layout;
    layout.row_bytes = uint64_t(width) * 4;
    layout.row_pitch =
        (layout.row_bytes + upload_pitch_alignment - 1) / upload_pitch_alignment * upload_pitch_alignment;
    layout.needed = layout.row_pitch * height;
    layout.one_piece = layout.row_bytes == layout.row_pitch;
    return layout;
}
// The upload buffer's capacity after an upload of `needed` bytes: it never shrinks.
constexpr uint64_t upload_capacity(uint64_t capacity, uint64_t needed) {
    return needed > capacity ? needed * 3 / 2 : capacity;
}

struct ScissorRegion {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// The stored region clamped to the target (the whole target while scissoring is off); none when
// nothing of it is left, and the draw is skipped.
std::optional<quarn::RenderRect> draw_scissor(bool enabled, ScissorRegion region, uint32_t target_width,
                                              uint32_t target_height);

// Maps pixel (0, 0) to clip (-1, 1) and pixel (width, height) to clip (1, -1); the vertex shader
// turns y over for Vulkan's clip space.
Matrix projection(uint32_t width, uint32_t height);
Matrix identity();
// a x b: each column of the result is a applied to the same column of b.
Matrix multiply(const Matrix& a, const Matrix& b);

// 8 samples when B8G8R8A8 targets support them, else 1; a non-zero `forced` count (tests) wins.
uint32_t sample_count(quarn::RenderSampleCounts supported, uint32_t forced);

// Whether raw pixels of a registered image can become a texture: a positive size within the
// device's largest texture, and exactly width x height x 4 bytes.
bool rgba32_image_usable(const ImageFromBytes& image, uint32_t max_texture_size);

} // namespace zorvekui::render_rules
