// The console's video-interface registers as the renderer reads them at every screen update: where
// the displayed framebuffer lies, its pixel size, how much of it the television shows, and a short
// history of register states from which the game's frame rate is learnt. Pure decoding; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Lumarc {

// The fourteen video-interface registers in console order.
struct VI {
    uint32_t status; // bits 0-1 pixel type (0 blank, 2 16-bit, 3 32-bit), bit 3 gamma, bit 6 serrate
    uint32_t origin; // guest offset the scan-out starts at
    uint32_t width;  // framebuffer width in pixels
    uint32_t intr;
    uint32_t current; // bit 0: the field being shown
    uint32_t burst;
    uint32_t vSync;
    uint32_t hSync;
    uint32_t leap;
    uint32_t hStart; // start in bits 16-25, end in bits 0-9
    uint32_t vStart; // the same, in half-lines
    uint32_t vBurst;
    uint32_t xScale; // scale in bits 0-11, offset in bits 16-27, both 2.10 fixed point
    uint32_t yScale;

    bool operator==(const VI&) const = default;

    uint32_t pixelType() const { return status & 3; }
    bool serrate() const { return (status & 0x40) != 0; }
    // A pixel type is set and the horizontal start is not 0.
    bool visible() const;
    bool differs(const VI& other) const { return !(*this == other); }
    // The same width, horizontal and vertical ranges and scales (origins, counters and timing may
    // differ).
    bool sameLayout(const VI& other) const;
    // 2 for 16-bit pixels, 3 for 32-bit ones, 0 otherwise.
    uint32_t framebufferPixelSize() const;
    // Start of the displayed framebuffer: the origin points one line (two in an odd interlaced
    // field) past it.
    uint32_t framebufferAddress() const;
    // Width and height in framebuffer pixels of what the television shows; the height is raised to
    // a multiple of 4. (0, 0) when nothing is shown.
    void framebufferSize(uint32_t& width, uint32_t& height) const;
    // Output pixels per framebuffer pixel, and the scale offsets.
    float scaleX() const;
    float scaleY() const;
    float offsetX() const;
    float offsetY() const;
    float gamma() const;
};
static_assert(sizeof(VI) == 56 && offsetof(VI, hStart) == 36 && offsetof(VI, yScale) == 52);

// The last three VI states and the intervals between changes. Not locked: one owner thread.
class VIHistory {
public:
    void pushVI(const VI& vi, uint32_t framebufferWidth);
    void recordFrameInterval(uint32_t screenUpdates);
    // 60 / n when the last three intervals are all n != 0, else 0 (unknown).
    uint32_t gameFrameRate() const;
    const VI& current() const { return slots_[currentIndex_].vi; }
    uint32_t currentFramebufferWidth() const { return slots_[currentIndex_].framebufferWidth; }
    // Every slot, in storage order (slotCount of them), for lookups over the recent states.
    static constexpr uint32_t slotCount = 3;
    const VI& slotVI(uint32_t slot) const { return slots_[slot].vi; }
    uint32_t slotFramebufferWidth(uint32_t slot) const { return slots_[slot].framebufferWidth; }

private:
    struct Slot {
        VI vi{};
        uint32_t framebufferWidth = 0;
    };
    Slot slots_[slotCount];
    uint32_t frameIntervals_[3] = {};
    uint32_t currentIndex_ = 0;
    uint32_t intervalIndex_ = 0;
};

} // namespace Lumarc
