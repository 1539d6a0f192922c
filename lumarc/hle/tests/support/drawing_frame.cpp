/*
 * Runs the drawing cartridge's frame encoder as an external program and splits its output into a
 * display list, records and a texture. The records and texture go into guest memory, and the list
 * is returned for the harness to walk. SynchronisedFrames connects a state to recording services,
 * and WalkedDrawingFrames joins both: it wires the state first, then places and walks one frame
 * after another.
 */
#include "drawing_frame.hpp"

#include "drawing.h"
#include "frame_list.h"

#include <stdexcept>

namespace Lumarc::testing {

std::unique_ptr<Harness> makeDrawingHarness() {
    const std::vector<uint8_t> text = consoleBytes(drawing_microcode_text, 4);
    const std::vector<uint8_t> data = consoleBytes(drawing_microcode_data, 4);
    // The database rows are made from the same bytes that are written to the guest below, so
    // detection matches whatever the arrays hold.
    auto harness = std::make_unique<Harness>(
        databaseOf({segmentRow(text, {"F3DEX2.fifo 2.08"})}, {segmentRow(data, {"F3DEX2.fifo 2.08"})}));
    harness->writeBytes(text_address, text);
    harness->writeBytes(data_address, data);
    return harness;
}

std::vector<uint32_t> placeDrawingFrame(Harness& harness, uint32_t frame, uint32_t colorImage) {
    int status = -1;
    // The encoder is told the two addresses at which its records and texture are stored below;
    // both places must use the same constants.
    const std::string bytes = runCommand(std::string(LUMARC_QEMU_MIPS) + " " + LUMARC_DRAWING_ENCODER + " " +
                                             std::to_string(frame) + " " + std::to_string(colorImage) + " " +
                                             std::to_string(drawing_records_address) + " " +
                                             std::to_string(drawing_texture_address),
                                         &status);
    // Reads a big-endian word. The cast to uint8_t comes first because char may be signed, and a
    // byte of 0x80 would otherwise widen to 0xFFFFFF80.
    const auto word = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at))) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + 1))) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + 2))) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + 3)));
    };
    // Must come before word(0), which needs four bytes. A status left at -1 also counts as
    // failure.
    if (status != 0 || bytes.size() < 4) {
        throw std::runtime_error("the drawing cartridge's frame encoder did not run (it is built with "
                                 "mips-linux-gnu-gcc, package gcc-mips-linux-gnu, and runs under qemu-mips, "
                                 "package qemu-user)");
    }
    const uint32_t count = word(0);
    // The output is a count, that many words, the records, then the texture: 100 words put the
    // records at byte 404. Widening first keeps a huge count from wrapping in 32 bits.
    const size_t records = 4 + 4 * size_t{count};
    // The exact size is what keeps the reads and iterator ranges below within the output.
    if (bytes.size() != records + FRAME_RECORDS_SIZE + FRAME_TEXTURE_BYTES) {
        throw std::runtime_error("the drawing cartridge's frame encoder wrote " +
                                 std::to_string(bytes.size()) + " bytes for a list of " +
                                 std::to_string(count) + " words");
    }
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < count; i++) {
        list.push_back(word(4 + 4 * size_t{i}));
    }
    harness.writeBytes(
        drawing_records_address,
        std::vector<uint8_t>(bytes.begin() + records, bytes.begin() + records + FRAME_RECORDS_SIZE));
    harness.writeBytes(drawing_texture_address,
                       std::vector<uint8_t>(bytes.begin() + records + FRAME_RECORDS_SIZE, bytes.end()));
    return list;
}

SynchronisedFrames::SynchronisedFrames(State& state) {
    emulator.renderToRAM = false;
    // The state receives the addresses of these members, so this object must stay in place while
    // the state uses them.
    state.setup({&services, &user, &emulator, &enhancement, false, 8192});
    state.textureUploadQueue = &services;
}

// The pointers lead into the recorded workload itself and are valid only as long as its vectors
// are left alone.
std::vector<DrawCall*> SynchronisedFrames::calls(size_t k) {
    std::vector<DrawCall*> out;
    Workload& frame = workload(k);
    for (uint32_t c = 0; c < frame.fbPairCount; c++) {
        for (uint32_t j = 0; j < frame.fbPairs[c].projectionCount; j++) {
            Projection& projection = frame.fbPairs[c].projections[j];
            for (uint32_t i = 0; i < projection.drawCallCount; i++) {
                out.push_back(&projection.drawCalls[i]);
            }
        }
    }
    return out;
}

WalkedDrawingFrames::WalkedDrawingFrames(uint32_t count, const std::function<void(State&)>& beforeWalk)
    : harness(makeDrawingHarness()), frames(harness->state) {
    // The default argument is an empty function, and calling that would throw.
    if (beforeWalk) {
        beforeWalk(harness->state);
    }
    // Every frame reuses the same record and texture addresses, so each is walked before the next
    // is placed. Even frames draw into image 0, odd ones into image 1.
    for (uint32_t frame = 0; frame < count; frame++) {
        harness->runTask(placeDrawingFrame(*harness, frame,
                                           frame % 2 == 0 ? DRAWING_COLOR_IMAGE_0 : DRAWING_COLOR_IMAGE_1));
    }
}

} // namespace Lumarc::testing
