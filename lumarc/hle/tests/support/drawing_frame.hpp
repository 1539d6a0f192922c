// The drawing cartridge's frames (N64Zorvek/tests/drawing_cartridge) as its own C code encodes them on
// the console's CPU (under qemu-mips), placed in a harness that detects its stand-in microcode as an
// F3DEX2 build; and frame services recording what full synchronisation commits, for tests that read
// whole synchronised frames (their tiles hashed through the services' upload queue).
#pragma once

#include "hle_harness.hpp"
#include "recording_frame_services.hpp"

#include <memory>
#include <vector>

namespace Lumarc::testing {

// Where the frame's records and texture lie in guest memory.
inline constexpr uint32_t drawing_records_address = 0x530000;
inline constexpr uint32_t drawing_texture_address = 0x531000;

// A harness with the cartridge's microcode segments in place, which its rows detect.
std::unique_ptr<Harness> makeDrawingHarness();

// Frame `frame` drawn into `colorImage`: its records and texture written to guest memory; returns its
// list, which ends with the full synchronisation.
std::vector<uint32_t> placeDrawingFrame(Harness& harness, uint32_t frame, uint32_t colorImage);

// Recording frame services wired into a state: full synchronisation commits into them, without
// render-to-RAM unless a list asks for it.
struct SynchronisedFrames {
    explicit SynchronisedFrames(State& state);
    // Every draw call of committed workload k, in order.
    std::vector<DrawCall*> calls(size_t k = 0);
    Workload& workload(size_t k = 0) { return services.committedWorkloads.at(k); }

    RecordingFrameServices services;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
};

// The cartridge's frames 0 .. count - 1 walked and fully synchronised, one committed workload each;
// `beforeWalk` runs once the state is wired (presets are read there, say).
struct WalkedDrawingFrames {
    explicit WalkedDrawingFrames(uint32_t count, const std::function<void(State&)>& beforeWalk = {});

    std::unique_ptr<Harness> harness;
    SynchronisedFrames frames;
};

} // namespace Lumarc::testing
