/*
 * Checks how VI turns raw video interface registers into a framebuffer size, start address, pixel
 * size, scale, visibility and gamma, and how VIHistory derives a frame rate from frame intervals.
 * The registers come from the OS layer's screen update actions, from a table of published modes,
 * or from viWithLines, whose plain 320-pixel mode the later tests alter. Only the built-in mode
 * test goes through kavrin's shared video state, so it resets and drains that state first; the
 * other tests work on local values.
 */
#include "lumarc/video_interface.hpp"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <kavrin/testing/graphics_hooks.hpp>
#include <kavrin/video.hpp>

namespace Lumarc {
namespace {

using namespace std::chrono_literals;

// The assertion compares sizes only, so both structs must also keep their registers in the same
// order: a swapped pair would still compile and decode wrongly.
VI fromKavrin(const kavrin::ViRegisters& registers) {
    static_assert(sizeof(VI) == sizeof(kavrin::ViRegisters));
    VI vi;
    std::memcpy(&vi, &registers, sizeof(vi));
    return vi;
}

// The registers the OS layer presents for its built-in mode before the game sets one.
VI builtInModeRegisters() {
    kavrin::reset_video_state();
    // An action left in the queue would be popped below in place of the expected screen update.
    while (kavrin::pop_graphics_action(0us)) {
    }
    kavrin::vi_interrupt(); // presents the registers of no earlier interrupt
    // Discards the first interrupt's action, so that the next pop returns the second one's.
    kavrin::pop_graphics_action(0us);
    kavrin::vi_interrupt();
    const std::optional<kavrin::GraphicsAction> action = kavrin::pop_graphics_action(0us);
    EXPECT_TRUE(action && std::holds_alternative<kavrin::ScreenUpdateAction>(*action));
    // EXPECT_TRUE does not leave the function, so a missing action still arrives here; it becomes
    // zeroed registers, whose width fails the caller's check.
    return action ? fromKavrin(std::get<kavrin::ScreenUpdateAction>(*action).registers) : VI{};
}

uint32_t field(const std::array<uint32_t, kavrin::os_vi_mode::word_count>& mode, size_t index) {
    return mode[index];
}

TEST(VideoInterface, TheOSLayersBuiltInModeShows320By240) {
    const VI vi = builtInModeRegisters();
    EXPECT_EQ(vi.width, 320u);
    uint32_t width = 0;
    uint32_t height = 0;
    // The size follows from the ranges and scales alone: it is 320 x 240 although visible() is
    // false below.
    vi.framebufferSize(width, height);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    // Its control word is still 0 before the game starts: nothing is shown, the origin is the start.
    EXPECT_FALSE(vi.visible());
    EXPECT_EQ(vi.framebufferAddress(), vi.origin);
    EXPECT_EQ(vi.origin, 0x700000u + field(kavrin::default_vi_mode, kavrin::os_vi_mode::origin));
    EXPECT_EQ(vi.scaleX(), 2.0f);
    EXPECT_EQ(vi.scaleY(), 1.0f);
}

// Registers of the console OS's published video modes (field 0), as the OS layer writes them, with
// the framebuffer at 0x100000.
struct Mode {
    const char* name;
    // Filled by position in the table below, so the values depend on the order of VI's members.
    VI vi;
    uint32_t width;
    uint32_t height;
    // The expected start of the image, which differs from the origin register.
    uint32_t address;
};

// In the first mode vStart 0x002501FF spans 0x1FF - 0x25 = 474 half lines, so 237 lines, raised to
// 240. hStart 0x006C02EC spans 640 pixels, which xScale 0x200 (0x400 is 1.0) halves to 320. In
// high resolution the low half of yScale, 0x800, doubles 237 to 474, raised to 476.
TEST(VideoInterface, PublishedVideoModesDecode) {
    const Mode modes[] = {
        {"NTSC low resolution, anti-aliased, 16-bit",
         {0x311E, 0x100280, 320, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x002501FF, 0xE0204,
          0x200, 0x400},
         320,
         240,
         0x100000},
        {"PAL low resolution, anti-aliased, 16-bit",
         {0x311E, 0x100280, 320, 2, 0, 0x0404233A, 0x271, 0x170C69, 0x0C6F0C6D, 0x00800300, 0x005F0239,
          0x9026B, 0x200, 0x400},
         320,
         240,
         0x100000},
        {"MPAL low resolution, anti-aliased, 16-bit",
         {0x311E, 0x100280, 320, 2, 0, 0x04651E39, 0x20D, 0x40C11, 0x0C190C1A, 0x006C02EC, 0x002501FF,
          0xE0204, 0x200, 0x400},
         320,
         240,
         0x100000},
        {"NTSC low resolution, 32-bit",
         {0x3103, 0x100500, 320, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x002501FF, 0xE0204,
          0x200, 0x400},
         320,
         240,
         0x100000},
        // Interlaced high resolution: each field shows every other line of a 640 x 480 image.
        {"NTSC high resolution, interlaced, field 0",
         {0x324E, 0x100500, 640, 2, 0, 0x03E52239, 0x20C, 0xC15, 0x0C150C15, 0x006C02EC, 0x002301FD, 0xE0204,
          0x400, 0x02000800},
         640,
         476,
         0x100000},
        {"NTSC high resolution, interlaced, field 1",
         {0x324E, 0x100A00, 640, 2, 1, 0x03E52239, 0x20C, 0xC15, 0x0C150C15, 0x006C02EC, 0x002501FF, 0xE0204,
          0x400, 0x02000800},
         640,
         476,
         0x100000},
        // 640 pixels per line in memory but 320 shown: the width is halved and the lines doubled.
        {"NTSC low resolution, interlaced, 640-pixel lines",
         {0x305E, 0x100A00, 640, 2, 0, 0x03E52239, 0x20C, 0xC15, 0x0C150C15, 0x006C02EC, 0x002301FD, 0xE0204,
          0x200, 0x400},
         320,
         476,
         0x100500},
    };
    for (const Mode& mode : modes) {
        uint32_t width = 0;
        uint32_t height = 0;
        mode.vi.framebufferSize(width, height);
        EXPECT_EQ(width, mode.width) << mode.name;
        EXPECT_EQ(height, mode.height) << mode.name;
        // The origin lies one line into the image: 0x100280 - 320 * 2 = 0x100000. In field 1 it
        // lies two lines in: 0x100A00 - 2 * 0x500.
        EXPECT_EQ(mode.vi.framebufferAddress(), mode.address) << mode.name;
        EXPECT_TRUE(mode.vi.visible()) << mode.name;
    }
}

// A visible 16-bit mode, not interlaced. The end of vStart is a ten-bit field, so halfLines may be
// at most 0x3FF - 0x25 = 986.
VI viWithLines(uint32_t halfLines) {
    VI vi{};
    vi.status = 2;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = (0x25 << 16) | (0x25 + halfLines);
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST(VideoInterface, HeightsRiseToMultiplesOfFour) {
    // 240 lines stay 240: rounding (h + 2) / 4 to the nearest made them 244.
    const std::pair<uint32_t, uint32_t> cases[] = {{240, 240}, {237, 240}, {238, 240}, {234, 236},
                                                   {235, 236}, {241, 244}, {1, 4}};
    for (const auto& [lines, expected] : cases) {
        uint32_t width = 0;
        uint32_t height = 0;
        // The register counts half lines, hence the doubling: 237 lines are passed as 474.
        viWithLines(2 * lines).framebufferSize(width, height);
        EXPECT_EQ(height, expected) << lines;
        EXPECT_EQ(width, 320u);
    }
}

TEST(VideoInterface, NothingShownHasNoSize) {
    VI noLines = viWithLines(0);
    VI backwards = viWithLines(0);
    // The start 0x1FF lies after the end 0x25; an unchecked unsigned difference would wrap to a
    // huge height.
    backwards.vStart = 0x01FF0025;
    VI noWidth = viWithLines(480);
    noWidth.width = 0;
    VI noScale = viWithLines(480);
    noScale.yScale = 0;
    for (const VI& vi : {noLines, backwards, noWidth, noScale}) {
        // Starts at 1 so that the checks prove framebufferSize writes the zeros itself.
        uint32_t width = 1;
        uint32_t height = 1;
        vi.framebufferSize(width, height);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(height, 0u);
    }
    VI blackStart = viWithLines(480);
    // Only the start half is cleared; a start of 0 hides the picture even with a valid pixel type.
    blackStart.hStart = 0x000002EC;
    EXPECT_FALSE(blackStart.visible());
}

TEST(VideoInterface, FramebufferAddressAndPixelSize) {
    VI vi = viWithLines(480);
    vi.origin = 0x200000 + 640;
    EXPECT_EQ(vi.framebufferAddress(), 0x200000u);
    // Bit 6 marks an interlaced mode; with current at 1 two lines of 640 bytes come off the origin
    // instead of one.
    vi.status |= 0x40;
    vi.current = 1;
    EXPECT_EQ(vi.framebufferAddress(), 0x200000u - 640);
    // Less than the 1280 bytes to take off, so the origin is returned unchanged rather than
    // wrapping below zero.
    vi.origin = 600;
    EXPECT_EQ(vi.framebufferAddress(), 600u);
    for (uint32_t type : {0u, 1u, 2u, 3u}) {
        vi.status = type;
        EXPECT_EQ(vi.framebufferPixelSize(), type >= 2 ? type : 0) << type;
    }
}

TEST(VideoInterface, LayoutComparesRangesAndScalesOnly) {
    const VI base = viWithLines(480);
    VI moved = base;
    moved.origin += 0x1000;
    moved.current = 1;
    moved.vSync = 0x20C;
    // The start field ends at bit 25, so sameLayout must mask these bits away.
    moved.hStart |= 0xFC000000; // bits outside the fields
    EXPECT_TRUE(base.sameLayout(moved));
    EXPECT_TRUE(base.differs(moved));
    VI rescaled = base;
    rescaled.yScale = 0x800;
    EXPECT_FALSE(base.sameLayout(rescaled));
    VI gammaOn{};
    EXPECT_EQ(gammaOn.gamma(), 1.0f);
    gammaOn.status = 8;
    // About 1 / 2.2, compared exactly: a calculation that rounds differently in the last bit
    // fails.
    EXPECT_EQ(gammaOn.gamma(), 0.45454544f);
}

// The rate is 60 divided by the common interval, rounded down: 60 / 7 gives 8. Unequal intervals
// give 0, and so do zero ones, which cannot be divided by.
TEST(VideoInterface, GameFrameRateNeedsThreeEqualIntervals) {
    struct Case {
        uint32_t intervals[3];
        uint32_t rate;
    };
    const Case cases[] = {{{2, 2, 2}, 30}, {{2, 2, 3}, 0}, {{0, 0, 0}, 0}, {{7, 7, 7}, 8}, {{1, 1, 1}, 60}};
    for (const Case& c : cases) {
        // A fresh history for each case, so that intervals of the previous one cannot count
        // towards the three.
        VIHistory history;
        for (uint32_t interval : c.intervals) {
            history.recordFrameInterval(interval);
        }
        EXPECT_EQ(history.gameFrameRate(), c.rate) << c.intervals[0] << c.intervals[1] << c.intervals[2];
    }
    VIHistory history;
    history.recordFrameInterval(2);
    history.recordFrameInterval(2);
    EXPECT_EQ(history.gameFrameRate(), 0u) << "two intervals are not enough";
    VI vi = viWithLines(480);
    history.pushVI(vi, 320);
    vi.origin = 0x1234;
    // vi.width is still 320 here, so the 640 read back below can only be the width passed beside
    // the registers.
    history.pushVI(vi, 640);
    EXPECT_EQ(history.current().origin, 0x1234u);
    EXPECT_EQ(history.currentFramebufferWidth(), 640u);
}

} // namespace
} // namespace Lumarc
