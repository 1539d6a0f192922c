// What the display-list front asks of the framebuffer manager while it interprets. The manager
// lives in frame processing, above this CPU-only layer, and implements this interface; without one
// the front knows no framebuffers (every load reads guest memory, no tile copies are made).
// Called on the thread that interprets display lists only.
#pragma once

#include "lumarc/frame_records.hpp"

#include <cstdint>
#include <vector>

namespace Lumarc {

struct Framebuffer; // frame processing's record of one framebuffer

// A texture load of guest bytes [start, end) into TMEM words [tmemWord, tmemWord + tmemWords),
// wrapping at mask + 1; split loads fill both halves of TMEM.
struct FramebufferLoad {
    uint32_t tmemWord;
    uint32_t tmemWords;
    uint32_t mask;
    uint32_t start;
    uint32_t end;
    uint32_t lineTexels;
    uint32_t rows;
    bool split;
    bool makeTile; // false for palette loads, which never sample through a tile copy
};

class FramebufferTracking {
public:
    virtual ~FramebufferTracking() = default;

    // The framebuffer at `address`, made when missing, with this size; `depth` flags it as a depth
    // image.
    virtual Framebuffer* framebuffer(uint32_t address, uint8_t siz, uint32_t width, uint32_t height,
                                     bool depth) = 0;
    // Forgets which of these TMEM words came from framebuffers (they are about to be overwritten).
    virtual void removeRegions(uint32_t tmemWord, uint32_t tmemWords, uint32_t mask) = 0;
    // When the most recently drawn framebuffer holding [start, end) exists: records the TMEM words
    // it backs and, for loads that make tiles, appends the tile-copy operation the framebuffer's
    // area needs (none when an earlier load of this generation asked for the same tile).
    virtual void trackLoad(const FramebufferLoad& load, std::vector<FramebufferOperation>& operations) = 0;
    // Whether a load of [start, end) could be served from a framebuffer's area (a tile can be made).
    virtual bool canServeFromFramebuffer(const FramebufferLoad& load) = 0;
};

} // namespace Lumarc
