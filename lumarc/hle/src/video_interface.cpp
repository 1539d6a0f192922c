/*
 * Decodes video interface registers into the address, size, scale and gamma of the picture on
 * screen, and keeps a short history of them. Start and end fields share one register, start in the
 * high half, and scales are fixed point with 1024 as one. The history uses rings whose index moves
 * before the write, so it names the newest entry.
 */
#include "lumarc/video_interface.hpp"

#include <cmath>

namespace Lumarc {
namespace {

uint32_t rangeStart(uint32_t value) {
    return (value >> 16) & 0x3FF;
}
uint32_t rangeEnd(uint32_t value) {
    return value & 0x3FF;
}
// Ends before starts give nothing rather than a wrapped length.
int32_t rangeLength(uint32_t value) {
    return static_cast<int32_t>(rangeEnd(value)) - static_cast<int32_t>(rangeStart(value));
}

} // namespace

bool VI::visible() const {
    return pixelType() != 0 && rangeStart(hStart) != 0;
}

bool VI::sameLayout(const VI& other) const {
    constexpr uint32_t ranges = 0x03FF03FF;
    constexpr uint32_t scales = 0x0FFF0FFF;
    return width == other.width && (hStart & ranges) == (other.hStart & ranges) &&
           (vStart & ranges) == (other.vStart & ranges) && (xScale & scales) == (other.xScale & scales) &&
           (yScale & scales) == (other.yScale & scales);
}

uint32_t VI::framebufferPixelSize() const {
    // A size code, not a byte count: framebufferAddress shifts by the code minus one, so 2 means 2
    // bytes a pixel and 3 means 4.
    return pixelType() >= 2 ? pixelType() : 0;
}

uint32_t VI::framebufferAddress() const {
    if ((pixelType() & 2) == 0) {
        return origin;
    }
    // The origin is moved back by one line, or by two when serrated and current is odd. Width 320
    // with type 2 gives 640 bytes.
    uint64_t line = static_cast<uint64_t>(width) << (pixelType() - 1);
    if (serrate() && (current & 1) != 0) {
        line *= 2;
    }
    return origin < line ? origin : origin - static_cast<uint32_t>(line);
}

void VI::framebufferSize(uint32_t& outWidth, uint32_t& outHeight) const {
    outWidth = 0;
    outHeight = 0;
    const uint32_t yScaleValue = yScale & 0xFFF;
    const int32_t lines = rangeLength(vStart);
    if (width == 0 || yScaleValue == 0 || lines <= 0) {
        return;
    }
    uint32_t w = width;
    if (serrate()) {
        const float shown =
            static_cast<float>(rangeLength(hStart)) * static_cast<float>(xScale & 0xFFF) / 1024.0f;
        // Width 1280 with 640 pixels shown gives 682.7 > 640, so it halves to 640. widthShare is
        // then 0.5, which doubles the height: 480 lines at scale 1024 give 480 instead of 240.
        if (static_cast<float>(w) / 1.875f > shown) {
            w /= 2;
        }
    }
    const float outputPerLine = 1024.0f / static_cast<float>(yScaleValue);
    const float widthShare = static_cast<float>(w) / static_cast<float>(width);
    const long h = std::lround(static_cast<float>(lines) / (2.0f * outputPerLine * widthShare));
    if (w == 0 || h <= 0) {
        return;
    }
    outWidth = w;
    // Up to the next multiple of 4: 240 lines stay 240.
    outHeight = static_cast<uint32_t>((h + 3) / 4 * 4);
}

float VI::scaleX() const {
    return 1024.0f / static_cast<float>(xScale & 0xFFF);
}
float VI::scaleY() const {
    return 1024.0f / static_cast<float>(yScale & 0xFFF);
}
float VI::offsetX() const {
    return static_cast<float>((xScale >> 16) & 0xFFF) / 1024.0f;
}
float VI::offsetY() const {
    return static_cast<float>((yScale >> 16) & 0xFFF) / 1024.0f;
}
float VI::gamma() const {
    return (status & 0x8) != 0 ? 0.45454544f : 1.0f;
}

void VIHistory::pushVI(const VI& vi, uint32_t framebufferWidth) {
    currentIndex_ = (currentIndex_ + 1) % slotCount;
    slots_[currentIndex_] = {vi, framebufferWidth};
}

void VIHistory::recordFrameInterval(uint32_t screenUpdates) {
    intervalIndex_ = (intervalIndex_ + 1) % 3;
    frameIntervals_[intervalIndex_] = screenUpdates;
}

uint32_t VIHistory::gameFrameRate() const {
    const uint32_t n = frameIntervals_[0];
    // Only a steady pace counts: intervals 2, 2, 2 give 30, while 2, 2, 3 give 0, meaning no
    // settled rate.
    if (n == 0 || frameIntervals_[1] != n || frameIntervals_[2] != n) {
        return 0;
    }
    return 60 / n;
}

} // namespace Lumarc
