// lumarc_run_display_list: interprets one graphics task outside the program, so that any display
// list can be reproduced from a dump of guest memory.
//
// Reads a guest memory image (the console's byte order, starting at physical address 0), detects
// the task's microcode (or, with --family, takes the segments for a build of that family), walks
// the list and prints every command with its address, words, name, fields and call depth, then
// the RSP and RDP state the walk left and the workload it filled (framebuffer pairs, projections,
// draw calls with their triangles, tiles, load ranges and rectangles).
#include "lumarc/display_list.hpp"
#include "lumarc/extended_commands.hpp"
#include "lumarc/gbi.hpp"
#include "lumarc/interpreter.hpp"
#include "lumarc/rdp.hpp"
#include "lumarc/rsp.hpp"
#include "lumarc/state.hpp"
#include "lumarc/workload_description.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <xxhash.h>
#include <zorvek/guest_memory.hpp>
#include <zorvek/tool_options.hpp>

namespace {

using namespace Lumarc;

// Segment sizes the rows of --family hash.
constexpr uint32_t family_text_size = 0x1000;
constexpr uint32_t family_data_size = 0x800;

const char usage[] =
    "usage: lumarc_run_display_list --image FILE --ucode ADDRESS --ucode-data ADDRESS --list ADDRESS\n"
    "                               [--family NAME] [--rdp-end ADDRESS]\n"
    "  --image       guest memory image (big-endian, from physical address 0), at most 512 MiB\n"
    "  --ucode       the task's microcode text address\n"
    "  --ucode-data  the task's microcode data address\n"
    "  --list        the display list's address\n"
    "  --family      take the microcode for a build of this family (F3D, F3DEX, F3DEX2, S2DEX ...)\n"
    "                instead of detecting it: rows are computed from the image's segments\n"
    "  --rdp-end     walk a raw RDP command stream from --list up to this address instead\n"
    "Addresses may be guest (KSEG0) or physical. Exit status: 0 walked, 1 bad input, 2 not detected.\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "lumarc_run_display_list: %s\n", message.c_str());
    return 1;
}

// Base 0 lets strtoull read decimal, 0x-prefixed hexadecimal and 0-prefixed octal. An empty text,
// trailing characters or a value above 32 bits gives nullopt. The mask keeps the low 26 bits, so
// the guest address 0x80123456 and the physical 0x00123456 both become 0x123456.
std::optional<uint32_t> parseAddress(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value) & 0x3FFFFFF;
}

// The match is exact and case-sensitive. RDP is passed over even though it has a name, so asking
// for it is reported as an unknown family; a raw stream is chosen with --rdp-end instead.
std::optional<GBIFamily> familyNamed(const std::string& name) {
    for (size_t index = 0; index < gbi_family_count; index++) {
        const auto family = static_cast<GBIFamily>(index);
        if (name == gbiFamilyName(family) && family != GBIFamily::RDP) {
            return family;
        }
    }
    return std::nullopt;
}

// One row per segment, declaring the segments a build of `family`.
GBIDatabase familyDatabase(const uint8_t* rdram, uint32_t text, uint32_t data, GBIFamily family) {
    const GBIDescriptor* build = nullptr;
    for (const GBIDescriptor& descriptor : gbiDescriptors()) {
        // The null test keeps the first descriptor of the family in table order and ignores later
        // builds of the same family.
        if (descriptor.family == family && build == nullptr) {
            build = &descriptor;
        }
    }
    GBIDatabase database;
    // The hash is computed from the very bytes the row is meant to recognise, so the segment
    // matches by construction. The mask keeps 24 bits and rounds down to 8 bytes: 0x123456 is
    // hashed from 0x123450. Guest memory holds each word byte-swapped, so hashing the image file's
    // own bytes would generally give another value.
    database.text.push_back(
        {family_text_size, XXH3_64bits(rdram + (text & 0xFFFFF8), family_text_size), {build}});
    database.data.push_back(
        {family_data_size, XXH3_64bits(rdram + (data & 0xFFFFF8), family_data_size), {build}});
    return database;
}

// Reads the state without changing it. The top of each stack is the entry at its size minus one,
// so the other mode and viewport stacks must hold at least one entry.
void printState(const State& state) {
    const RSP& rsp = *state.rsp;
    const RDP& rdp = *state.rdp;
    std::printf("RSP\n");
    for (int i = 0; i < 16; i++) {
        // Segments still at 0 are left out, so a segment absent from the print has the base
        // address 0.
        if (rsp.segments[i] != 0) {
            std::printf("  segment %d: 0x%08X\n", i, rsp.segments[i]);
        }
    }
    const auto printMatrix = [](const char* name, const Matrix& matrix) {
        std::printf("  %s:\n", name);
        for (int row = 0; row < 4; row++) {
            std::printf("    %12.5f %12.5f %12.5f %12.5f\n", matrix[row][0], matrix[row][1], matrix[row][2],
                        matrix[row][3]);
        }
    };
    std::printf("  model-view levels: %d, projection levels: %d\n", rsp.modelViewStackSize,
                rsp.projectionStackSize);
    printMatrix("model view", rsp.modelView());
    printMatrix("projection", rsp.projection());
    std::printf("  geometry mode: 0x%08X, other mode: high 0x%08X low 0x%08X\n", rsp.geometryMode(),
                rsp.otherModeStack[rsp.otherModeStackSize - 1].high,
                rsp.otherModeStack[rsp.otherModeStackSize - 1].low);
    std::printf("  lights: %d, fog: %g %g, texture: tile %u levels %u on %u scale 0x%04X 0x%04X\n",
                rsp.numLights, rsp.fog.mul, rsp.fog.offset, rsp.texture.tile, rsp.texture.levels,
                rsp.texture.on, rsp.texture.scaleS, rsp.texture.scaleT);
    const RSPViewport& viewport = rsp.viewportStack[rsp.viewportStackSize - 1];
    std::printf("  viewport: scale %g %g %g translate %g %g %g\n", viewport.scale[0], viewport.scale[1],
                viewport.scale[2], viewport.translate[0], viewport.translate[1], viewport.translate[2]);
    std::printf("RDP\n");
    std::printf("  color image: 0x%08X fmt %u siz %u width %u\n", rdp.colorImage.address, rdp.colorImage.fmt,
                rdp.colorImage.siz, rdp.colorImage.width);
    std::printf("  depth image: 0x%08X\n", rdp.depthImageAddress);
    std::printf("  texture image: 0x%08X fmt %u siz %u width %u\n", rdp.textureImage.address,
                rdp.textureImage.fmt, rdp.textureImage.siz, rdp.textureImage.width);
    // The RDP keeps its own other mode words; they are printed apart from the RSP's stacked pair
    // above so that the two can be compared.
    std::printf("  other mode: high 0x%08X low 0x%08X, combine: 0x%08X 0x%08X\n", rdp.otherModeH,
                rdp.otherModeL, rdp.combine()[0], rdp.combine()[1]);
    const auto printColor = [](const char* name, const float* color) {
        std::printf("  %s: %g %g %g %g\n", name, color[0], color[1], color[2], color[3]);
    };
    printColor("primitive color", rdp.primColor());
    printColor("environment color", rdp.envColor());
    printColor("blend color", rdp.blendColor());
    printColor("fog color", rdp.fogColor());
    std::printf("  fill color: 0x%08X\n", rdp.fillColor());
    const FixedPointRect& scissor = rdp.scissor();
    std::printf("  scissor: %d %d %d %d mode %u\n", scissor.ulx, scissor.uly, scissor.lrx, scissor.lry,
                rdp.scissorMode());
    for (int i = 0; i < 8; i++) {
        const TileDescriptor& tile = rdp.tiles[i];
        // A tile counts as used once its line or its lower right corner is set. One with only a
        // format or a tmem address stays out of the print.
        if (tile.line != 0 || tile.lrs != 0 || tile.lrt != 0) {
            std::printf("  tile %d: fmt %u siz %u line %u tmem %u palette %u cms %u cmt %u masks %u maskt %u "
                        "shifts %u shiftt %u size %u %u %u %u\n",
                        i, tile.fmt, tile.siz, tile.line, tile.tmem, tile.palette, tile.cms, tile.cmt,
                        tile.masks, tile.maskt, tile.shifts, tile.shiftt, tile.uls, tile.ult, tile.lrs,
                        tile.lrt);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const zorvek::ToolOptions options = zorvek::parseToolOptions(
        argc, argv, {"--image", "--family", "--ucode", "--ucode-data", "--list", "--rdp-end"});
    // The condition tests whether there is a status, not its value, so a status of 0 also ends the
    // program here.
    if (const std::optional<int> status = options.finish("lumarc_run_display_list", usage)) {
        return *status;
    }
    const std::string imagePath = options.value("--image");
    const std::string familyName = options.value("--family");
    std::optional<uint32_t> text, data, list, rdpEnd;
    // An option that is absent leaves its optional empty, which keeps it distinct from an option
    // given as address 0.
    for (const auto& [option, address] : {std::pair{"--ucode", &text}, std::pair{"--ucode-data", &data},
                                          std::pair{"--list", &list}, std::pair{"--rdp-end", &rdpEnd}}) {
        if (!options.has(option)) {
            continue;
        }
        *address = parseAddress(options.value(option));
        if (!*address) {
            return fail("bad address " + options.value(option));
        }
    }
    // The microcode addresses are required even with --rdp-end, because loadUCode runs before
    // either kind of walk.
    if (imagePath.empty() || !text || !data || !list) {
        std::fputs(usage, stderr);
        return fail("--image, --ucode, --ucode-data and --list are required");
    }
    std::optional<GBIFamily> family;
    // The assignment runs only when a name was given. Without one, family stays empty and the
    // built-in database is used for detection.
    if (!familyName.empty() && !(family = familyNamed(familyName))) {
        return fail("unknown family " + familyName);
    }

    std::ifstream file(imagePath, std::ios::binary);
    if (!file) {
        return fail("cannot read " + imagePath);
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // This must come before the copy below, which has no bounds check of its own.
    if (image.size() > zorvek::rdram_size) {
        return fail(imagePath + " is larger than guest memory");
    }
    zorvek::GuestMemory memory;
    uint8_t* rdram = memory.rdram();
    for (size_t i = 0; i < image.size(); i++) {
        // Flipping the low two index bits reverses the bytes inside each 32-bit word, so a
        // little-endian host reads big-endian words directly. Image bytes 0, 1, 2, 3 land at 3, 2,
        // 1, 0, and byte 4 lands at 7.
        rdram[i ^ 3] = image[i];
    }
    if (family && (*text & 0xFFFFF8) + family_text_size > zorvek::rdram_size) {
        return fail("the microcode segments reach past guest memory");
    }

    uint32_t miInterrupt = 0;
    // familyDatabase hashes guest memory, so the image has to be copied in before the interpreter
    // is built.
    Interpreter interpreter(family ? familyDatabase(rdram, *text, *data, *family) : builtInGBIDatabase());
    State state(rdram, &miInterrupt, nullptr);
    Workload workload;
    state.workload = &workload;
    // State and interpreter point at each other, and the state points at the workload. All three
    // are locals of main, so the pointers hold until it returns.
    interpreter.state = &state;
    state.interpreter = &interpreter;
    state.rdp->setGBI(interpreter.gbiManager.getRDPGBI());

    // Selects currentGBI from the database's rows. It is still null afterwards when no microcode
    // was recognised, which is exit status 2.
    interpreter.loadUCode(*text, *data, true);
    if (interpreter.currentGBI == nullptr) {
        return 2;
    }
    // A raw stream is formatted with RDP names whatever microcode was found, while the line
    // printed next still reports the microcode's own family.
    const GBIFamily walked = rdpEnd ? GBIFamily::RDP : interpreter.currentGBI->family;
    std::printf("Microcode family %s\n", gbiFamilyName(interpreter.currentGBI->family));
    // Installed after loadUCode and before the walk. It captures the locals of main by reference,
    // so it may only be called while main is running.
    interpreter.commandObserver = [&](const uint8_t* command) {
        // An extended command's slots, as far as guest memory holds them.
        uint32_t words[6] = {};
        const auto address = static_cast<uint32_t>(command - rdram);
        // The length is clipped at the end of guest memory. A command 8 bytes before the end
        // copies 8 bytes and leaves the other four words at 0.
        std::memcpy(words, command, std::min<size_t>(sizeof(words), zorvek::rdram_size - address));
        const size_t depth = state.displayListStack.size();
        // A raw RDP command keeps its opcode in the low six bits of the top byte, so a top byte of
        // 0xFC is opcode 0x3C. Other families use the whole byte.
        const uint8_t opcode =
            static_cast<uint8_t>(walked == GBIFamily::RDP ? (words[0] >> 24) & 0x3F : words[0] >> 24);
        // The test against 0 comes first so that, while no extended opcode is set, an ordinary
        // command with opcode 0 is not formatted as an extended one.
        const std::string line = interpreter.extendedOpcode != 0 && opcode == interpreter.extendedOpcode
                                     ? formatExtendedCommand(address, words)
                                     : formatCommand(walked, address, words[0], words[1]);
        // An empty string padded to the given width makes the indent: two spaces per nested list,
        // so six at depth 3.
        std::printf("%*s%s\n", static_cast<int>(2 * depth), "", line.c_str());
    };
    if (rdpEnd) {
        // Equal addresses pass this test and describe an empty stream.
        if (*rdpEnd < *list) {
            return fail("--rdp-end lies before --list");
        }
        interpreter.processRDPLists(*list, rdram + *list, rdram + *rdpEnd);
    } else {
        interpreter.processDisplayLists(*list, rdram + *list);
    }
    // Printed before the flush below, so the values shown are those the last command left.
    printState(state);
    // The draw call still open ends with the walk, as at the frame's end.
    state.flushDrawCall();
    for (const std::string& line : describeWorkload(workload)) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
