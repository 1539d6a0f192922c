// Fuzz target: the display-list walk of every microcode family over a random image in guest
// memory, from the first command to the frame's full synchronisation.
//
// Input: byte 0 picks the family, byte 1 holds switches (bit 0 the framebuffer fast path, bit 1 a
// loaded texture pack that replaces nothing, bit 2 structured commands, bit 3 a raw RDP stream
// instead of a display list, bit 4 extended guest addresses, bit 5 framebuffer copies on the GPU),
// bytes 2-3 the length of the image (big-endian) that follows; the rest is the list. A list is
// 8-byte commands as they are, or, structured (F3DEX2 and S2DEX2), 9-byte records: a byte that
// picks one of the family's commands and 8 bytes of operands, whose address fields point into the
// image. The family's end-of-list command follows the list.
#include "lumarc/display_list.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/state.hpp"
#include "support/hle_harness.hpp"
#include "support/recording_frame_services.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace Lumarc;
using namespace Lumarc::testing;

constexpr TestMicrocode fuzz_build{31, 0x1390, 0x420};
constexpr uint32_t image_address = 0x300000;

std::vector<GBIFamily> listFamilies() {
    std::vector<GBIFamily> families;
    for (size_t index = 0; index < gbi_family_count; index++) {
        const auto family = static_cast<GBIFamily>(index);
        if (family != GBIFamily::Unsupported && family != GBIFamily::RDP) {
            families.push_back(family);
        }
    }
    return families;
}

const char* buildOf(GBIFamily family) {
    for (const GBIDescriptor& descriptor : gbiDescriptors()) {
        if (descriptor.family == family) {
            return descriptor.name;
        }
    }
    return nullptr;
}

uint32_t bigEndianWord(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void setField(uint32_t (&words)[2], const CommandField& field, uint32_t value) {
    const uint32_t width = field.high - field.low + 1u;
    const uint32_t mask = width >= 32 ? ~0u : ((1u << width) - 1) << field.low;
    words[field.word] = (words[field.word] & ~mask) | ((value << field.low) & mask);
}

// The list's words in host order: the input's commands, structured or as they are, and the end.
std::vector<uint32_t> listWords(GBIFamily family, bool structured, const uint8_t* data, size_t size,
                                uint32_t imageBytes) {
    std::vector<uint32_t> words;
    if (structured) {
        std::vector<const CommandInfo*> commands;
        for (const CommandInfo* info : commandTable(family)) {
            if (info != nullptr) {
                commands.push_back(info);
            }
        }
        for (size_t at = 0; at + 9 <= size && !commands.empty(); at += 9) {
            const CommandInfo& info = *commands[data[at] % commands.size()];
            uint32_t command[2] = {uint32_t{info.opcode} << 24 | (bigEndianWord(data + at + 1) & 0xFFFFFF),
                                   bigEndianWord(data + at + 5)};
            for (const CommandField& field : info.fieldList()) {
                if (field.name == "address") {
                    setField(command, field, image_address + (command[1] % (imageBytes + 64) & ~7u));
                }
            }
            words.insert(words.end(), {command[0], command[1]});
        }
    } else {
        for (size_t at = 0; at + 8 <= size; at += 8) {
            words.insert(words.end(), {bigEndianWord(data + at), bigEndianWord(data + at + 4)});
        }
    }
    const auto end = DisplayListAssembler::encode(family, "G_ENDDL", {});
    words.insert(words.end(), {end.first, end.second});
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<GBIFamily> families = listFamilies();
    if (size < 4) {
        return 0;
    }
    const GBIFamily family = families[data[0] % families.size()];
    const uint8_t switches = data[1];
    const bool structured =
        (switches & 4) != 0 && (family == GBIFamily::F3DEX2 || family == GBIFamily::S2DEX2);
    const bool rawStream = (switches & 8) != 0;
    const size_t imageBytes = std::min<size_t>(size_t{data[2]} << 8 | data[3], size - 4);
    const uint8_t* image = data + 4;
    const uint8_t* list = image + imageBytes;
    const size_t listBytes = size - 4 - imageBytes;

    Harness harness(databaseFor(fuzz_build, buildOf(family)));
    harness.placeMicrocode(fuzz_build);
    harness.writeBytes(image_address, std::vector<uint8_t>(image, image + imageBytes));
    ForgetfulFrameServices services;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    emulator.renderToRAM = false;
    emulator.copyWithGPU = (switches & 32) != 0;
    EnhancementConfiguration enhancement;
    enhancement.s2dexFramebufferFastPath = (switches & 1) != 0;
    State& state = harness.state;
    state.setup({&services, &user, &emulator, &enhancement, false, 8192});
    state.textureUploadQueue = &services;
    if ((switches & 2) != 0) {
        state.hasReplacementHash = [](uint64_t) { return false; };
    }
    state.setExtendedRDRAM((switches & 16) != 0);

    const std::vector<uint32_t> words =
        listWords(family, structured, list, listBytes, static_cast<uint32_t>(imageBytes));
    harness.writeWords(list_address, words);
    state.rsp->reset();
    harness.interpreter.loadUCode(text_address, data_address, true);
    if (rawStream) {
        const uint8_t* first = state.fromRDRAM(list_address);
        harness.interpreter.processRDPLists(list_address, first, first + 4 * words.size());
    } else {
        harness.interpreter.processDisplayLists(list_address, state.fromRDRAM(list_address));
    }
    state.fullSync();
    return 0;
}
