/*
 * Finds out which graphics microcode a guest task uses and returns the command handlers for it. A
 * static table gives known build names a family and flags, and a database ties segment sizes and
 * hashes to those builds. GBIManager sorts the database once, then hashes the text and data
 * segments in guest memory and picks a build that both matches list. The result is a GBI record
 * kept per family: handlers, constants and reset hooks are filled in on first use, while the flags
 * follow the latest detection. Raw RDP streams skip detection and have their own record.
 */
#include "lumarc/gbi.hpp"

#include "guest_access.hpp"
#include "lumarc/display_list.hpp"
#include "lumarc/gbi_handlers.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <xxhash.h>

namespace Lumarc {
namespace {

// The flags follow from the build's name.
constexpr uint32_t flagsOfName(std::string_view name) {
    // The searches are case-sensitive substring tests whose results add up: "F3DLP 1.21.Rej" holds
    // LP and .Rej and gets GBIFlagLX | GBIFlagRej, while "F3DEX 1.21" matches nothing and gets 0.
    uint32_t flags = 0;
    if (name.find("LX") != std::string_view::npos || name.find("LP") != std::string_view::npos) {
        flags |= GBIFlagLX;
    }
    if (name.find(".NoN") != std::string_view::npos) {
        flags |= GBIFlagNoN;
    }
    if (name.find(".Rej") != std::string_view::npos || name.find(".ReJ") != std::string_view::npos) {
        flags |= GBIFlagRej;
    }
    // F3DEX2::special1 tests this flag before it computes a matrix.
    if (name.find("2.04H") != std::string_view::npos || name.find("2.08H") != std::string_view::npos) {
        flags |= GBIFlagH;
    }
    return flags;
}

// The flags are worked out from the name, so renaming an entry can change them. Point lighting is
// not: it has to be passed by hand.
constexpr GBIDescriptor build(const char* name, GBIFamily family, bool pointLighting = false) {
    return {name, family, flagsOfName(name), pointLighting};
}

using F = GBIFamily;
// Database entries hold pointers into this array, and detection compares those pointers rather
// than names. The array is static, so they stay valid for the life of the program. Names have to
// be unique, since a lookup stops at the first match.
constexpr GBIDescriptor descriptors[] = {
    build("2.0D, 04-01-96 (F3D SDK 2.0E)", F::F3D),
    build("2.0D, 04-01-96 (F3D SDK 2.0F)", F::F3D),
    build("2.0G, 09-30-96 (F3D SDK Unknown)", F::F3D),
    build("2.0H, 02-12-97 (F3D SDK Unknown)", F::F3D),
    build("2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", F::F3D),
    build("2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", F::F3D),
    build("2.0G, 09-30-96 (F3D.NoN SDK Unknown)", F::F3D),
    build("2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", F::F3D),
    build("2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", F::F3D),
    build("2.0D, 04-01-96 (F3D title build 1)", F::F3D),
    build("2.0D, 04-01-96 (F3D title build 2)", F::F3D),
    build("2.0D, 04-01-96 (F3D.fifo title build 3)", F::F3D),
    build("2.0H, 02-12-97 (F3D.fifo title build 4)", F::F3D),
    build("2.0G, 09-30-96 (F3D title build 5)", F::F3D),
    build("SW Version: 2.0G, 09-30-96 (title build A)", F::F3DVariantA),
    build("SW Version: Unknown (title build B)", F::F3DVariantB),
    build("SW Version: 2.0D, 04-01-96 (title build C)", F::F3DVariantC),
    build("F3DEX 0.95", F::F3DEX),
    build("F3DLX 0.95", F::F3DEX),
    build("F3DEX 0.96", F::F3DEX),
    build("F3DEX 1.00", F::F3DEX),
    build("F3DLP 0.96.Rej", F::F3DEX),
    build("F3DEX 1.21", F::F3DEX),
    build("F3DEX 1.23 (Variant)", F::F3DEX),
    build("F3DEX 1.21 (Variant)", F::F3DEX),
    build("F3DLX 1.21", F::F3DEX),
    build("F3DLX 1.23 (Variant)", F::F3DEX),
    build("F3DLX 1.21.Rej", F::F3DEX),
    build("F3DLP 1.21.Rej", F::F3DEX),
    build("F3DLX 1.22", F::F3DEX),
    build("F3DEX 1.23", F::F3DEX),
    build("F3DLX 1.23", F::F3DEX),
    build("F3DLX 1.23.Rej", F::F3DEX),
    build("F3DLX 1.23.Rej (Variant)", F::F3DEX),
    build("F3DLP 1.23.Rej", F::F3DEX),
    build("F3DEX.NoN 0.96", F::F3DEX),
    build("F3DEX.NoN 1.00", F::F3DEX),
    build("F3DLX.NoN 1.00", F::F3DEX),
    build("F3DEX.NoN 1.21", F::F3DEX),
    build("F3DEX.NoN 1.22", F::F3DEX),
    build("F3DEX.NoN 1.23 (Variant)", F::F3DEX),
    build("F3DEX.NoN 1.21 (Variant)", F::F3DEX),
    build("F3DLX.NoN 1.21", F::F3DEX),
    build("F3DLX.NoN 1.23 (Variant)", F::F3DEX),
    build("F3DEX.NoN 1.22 (Variant)", F::F3DEX),
    build("F3DEX.NoN 1.23", F::F3DEX),
    build("F3DLX.NoN 1.23", F::F3DEX),
    build("F3DEX2.fifo 2.03", F::F3DEX2),
    build("F3DLX2.fifo 2.03.Rej", F::F3DEX2),
    build("F3DEX2.fifo 2.04", F::F3DEX2),
    build("F3DEX2.fifo 2.04H", F::F3DEX2),
    build("F3DEX2.fifo 2.05", F::F3DEX2),
    build("F3DEX2.fifo 2.05.Rej", F::F3DEX2),
    build("F3DEX2.fifo 2.06.Rej", F::F3DEX2),
    build("F3DLX2.fifo 2.05.Rej", F::F3DEX2),
    build("F3DLX2.fifo 2.06.Rej", F::F3DEX2),
    build("F3DEX2.fifo 2.06", F::F3DEX2),
    build("F3DEX2.fifo 2.07", F::F3DEX2),
    build("F3DEX2.fifo 2.08", F::F3DEX2),
    build("F3DEX2.fifo 2.08.Rej", F::F3DEX2),
    build("F3DLX2.fifo 2.08.Rej", F::F3DEX2),
    build("F3DEX2.fifo 2.08 (POSLIGHT)", F::F3DEX2, true),
    build("F3DEX2.xbus 2.05", F::F3DEX2),
    build("F3DEX2.xbus 2.07", F::F3DEX2),
    build("F3DLX2.xbus 2.07.Rej", F::F3DEX2),
    build("F3DEX2.xbus 2.08", F::F3DEX2),
    build("F3DLX2.xbus 2.08.Rej", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.03", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.04", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.05", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.06", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.07", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.08", F::F3DEX2),
    build("F3DEX2.NoN.fifo 2.08H", F::F3DEX2),
    build("F3DEX2.NoN.xbus 2.06", F::F3DEX2),
    build("F3DEX2.NoN.xbus 2.08", F::F3DEX2),
    build("F3DZEX2.NoN.fifo 2.06H", F::F3DZEX2),
    build("F3DZEX2.NoN.fifo 2.08I", F::F3DZEX2, true),
    build("F3DZEX2.NoN.fifo 2.08J", F::F3DZEX2, true),
    build("S2DEX 1.03", F::S2DEX),
    build("S2DEX 1.05", F::S2DEX),
    build("S2DEX 1.06", F::S2DEX),
    build("S2DEX 1.07", F::S2DEX),
    build("S2DEX2.fifo 2.04", F::S2DEX2),
    build("S2DEX2.fifo 2.05", F::S2DEX2),
    build("S2DEX2.fifo 2.06", F::S2DEX2),
    build("S2DEX2.fifo 2.07", F::S2DEX2),
    build("S2DEX2.fifo 2.05 [Safe]", F::S2DEX2),
    build("S2DEX2.fifo 2.08", F::S2DEX2),
    build("S2DEX2.xbus 2.06", F::S2DEX2),
    build("S2DEX2.xbus 2.08", F::S2DEX2),
    build("L3DEX2.fifo 2.05", F::L3DEX2),
    build("L3DEX2.fifo 2.08", F::L3DEX2),
    build("2.0D, 04-01-96 (F3D.NoN SDK Unknown)", F::Unsupported),
    build("F3DTEX/A 1.23", F::Unsupported),
    build("F3DFLX2.fifo 2.03F.ReJ", F::Unsupported),
    build("F3DAM2.fifo 2.05", F::Unsupported),
    build("2.0H, 02-12-97 (S2D)", F::Unsupported),
    build("2.0H, 02-12-97 (S2D Variant)", F::Unsupported),
    build("2.0H, 02-12-97 (S2D.fifo)", F::Unsupported),
    build("2.0H, 02-12-97 (S2D.fifo Variant)", F::Unsupported),
    build("L3DEX 1.00", F::Unsupported),
    build("L3DEX 1.21", F::Unsupported),
    build("L3DEX 1.23 (Variant)", F::Unsupported),
    build("L3DEX 1.23", F::Unsupported),
    build("ZSortp 0.33", F::Unsupported),
    build("2.0D, 04-01-96 (L3D title build)", F::Unsupported),
    build("F3DEX2.fifo 2.08 (title build)", F::Unsupported),
    build("F3DEX2.NoN.fifo 2.05 (title build)", F::Unsupported),
    build("L3DEX2.fifo 2.05 (title build)", F::Unsupported),
};
// Adding or removing a build fails to compile until this count is brought in line.
static_assert(std::size(descriptors) == 110);

// A name spelled differently from the table gives null, so the database below must repeat the
// table's names exactly.
const GBIDescriptor* descriptor(const char* name) {
    return findGBIDescriptor(name);
}

} // namespace

const char* gbiFamilyName(GBIFamily family) {
    // The position is the enumerator's value, so a new family needs its name at the matching
    // place. A value past the end gives "unknown".
    static const char* const names[] = {"Unsupported", "RDP",         "F3D",    "F3DVariantA",
                                        "F3DVariantB", "F3DVariantC", "F3DEX",  "F3DEX2",
                                        "F3DZEX2",     "S2DEX",       "S2DEX2", "L3DEX2"};
    const auto index = static_cast<size_t>(family);
    return index < std::size(names) ? names[index] : "unknown";
}

std::span<const GBIDescriptor> gbiDescriptors() {
    return descriptors;
}

// Exact match by linear search, null when there is none. The result points into the static table,
// so the caller does not own it.
const GBIDescriptor* findGBIDescriptor(std::string_view name) {
    for (const GBIDescriptor& entry : descriptors) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Builds can share a segment, hence a list per hash. Where the text match leaves a choice, the
// data match narrows it: text size 0x1430 lists F3DEX 1.21 and F3DEX 1.23 (Variant), data size
// 0x800 lists F3DEX 1.21 and F3DEX 1.21 (Variant), so the pair gives F3DEX 1.21.
GBIDatabase builtInGBIDatabase() {
    GBIDatabase database;
    database.text = {
        {0x1390, 0xCF55FAE288BFE48DULL, {descriptor("F3DEX2.fifo 2.08")}},
        {0x1430, 0x9A7772037D709388ULL, {descriptor("F3DEX 1.21"), descriptor("F3DEX 1.23 (Variant)")}},
        {0x17E0, 0x874A5915C0C4C8A8ULL, {descriptor("S2DEX 1.07")}},
    };
    database.data = {
        {0x420, 0x3D4CAB9C82AD3772ULL, {descriptor("F3DEX2.fifo 2.08")}},
        {0x800, 0x4B5FDED20C137EC1ULL, {descriptor("F3DEX 1.21"), descriptor("F3DEX 1.21 (Variant)")}},
    };
    return database;
}

// An id without an entry reads as 0, as does any id before setupFamily has run. Some ids also
// store a real 0, so the result cannot tell these cases apart.
uint32_t GBI::constant(GBIConstant id) const {
    const auto found = constants.find(static_cast<uint32_t>(id));
    return found == constants.end() ? 0 : found->second;
}

void GBI::setupRDP(bool hle) {
    // The RDP commands shared by every display-list family are the unsupported builds' whole
    // table; raw streams add their own forms.
    const auto& table = commandTable(hle ? GBIFamily::Unsupported : GBIFamily::RDP);
    // Cleared first, so a slot that no command claims stays null.
    handlers.fill(nullptr);
    for (size_t opcode = 0; opcode < table.size(); opcode++) {
        if (table[opcode] == nullptr) {
            continue;
        }
        if (hle) {
            handlers[opcode] = table[opcode]->handler;
        } else if (opcode == 0 || opcode >= 0xC0) {
            // Raw streams number their commands from 0xC0 down to 0, so 0xE4 lands in slot 0x24
            // and 0xFF in slot 0x3F. Opcode 0 also goes to slot 0, where an entry for 0xC0 would
            // replace it later in the loop. Opcodes 1 to 0xBF are left out.
            handlers[opcode == 0 ? 0 : opcode - 0xC0] = table[opcode]->handler;
        }
    }
}

// Runs after setupRDP(true) and overwrites a slot for each opcode in the family's table, nulls
// included. A shared RDP command therefore stays available there only if the family's own table
// carries it.
void GBI::setupFamily(GBIFamily which) {
    const auto& table = commandTable(which);
    for (size_t opcode = 0; opcode < table.size(); opcode++) {
        handlers[opcode] = table[opcode] == nullptr ? nullptr : table[opcode]->handler;
    }
    const bool secondNumbering = which == GBIFamily::F3DEX2 || which == GBIFamily::F3DZEX2 ||
                                 which == GBIFamily::L3DEX2 || which == GBIFamily::S2DEX2;
    // The position is the GBIConstant value, so both rows need the same order and length. Ids 1
    // and 5 trade the values 0x1 and 0x4 between the numberings, and id 7 goes from 0x200 to
    // 0x200000.
    static constexpr uint32_t fast3d[] = {0, 0x1, 0x0, 0x2, 0x0, 0x4, 0x0, 0x200, 0x1000, 0x2000, 0x3000};
    static constexpr uint32_t second[] = {0, 0x4, 0x0, 0x2, 0x0, 0x1, 0x0, 0x200000, 0x200, 0x400, 0x600};
    constants.clear();
    for (uint32_t id = 0; id < std::size(fast3d); id++) {
        constants[id] = secondNumbering ? second[id] : fast3d[id];
    }
    // The F3D group resets on a task but not on a load, while F3DEX uses F3D's reset for both.
    // F3DEX2, F3DZEX2 and L3DEX2 share one reset. A hook may be null, so it has to be tested
    // before it is called.
    switch (which) {
    case GBIFamily::F3D:
    case GBIFamily::F3DVariantA:
    case GBIFamily::F3DVariantB:
    case GBIFamily::F3DVariantC:
        resetOnTask = F3D::reset;
        resetOnLoad = nullptr;
        break;
    case GBIFamily::F3DEX:
        resetOnTask = F3D::reset;
        resetOnLoad = F3D::reset;
        break;
    case GBIFamily::F3DEX2:
    case GBIFamily::F3DZEX2:
    case GBIFamily::L3DEX2:
        resetOnTask = F3DEX2::reset;
        resetOnLoad = F3DEX2::reset;
        break;
    case GBIFamily::S2DEX:
        resetOnTask = S2DEX::reset;
        resetOnLoad = nullptr;
        break;
    case GBIFamily::S2DEX2:
        resetOnTask = S2DEX2::reset;
        resetOnLoad = S2DEX2::reset;
        break;
    default:
        resetOnTask = nullptr;
        resetOnLoad = nullptr;
        break;
    }
}

GBIManager::GBIManager(GBIDatabase database) : database_(std::move(database)) {
    const auto bySize = [](const GBISegmentEntry& a, const GBISegmentEntry& b) { return a.size < b.size; };
    // bestEntry extends one running hash from size to size, and getGBIForRDRAM takes the last
    // entry as the largest, so both rely on ascending order. The stable sort keeps entries of
    // equal size in the order given, and bestEntry lets the later one win if both match.
    std::stable_sort(database_.text.begin(), database_.text.end(), bySize);
    std::stable_sort(database_.data.begin(), database_.data.end(), bySize);
}

// Gives the index of the largest entry whose hash matches the start of the segment, or -1. One
// pass serves all sizes: for 0x1390, 0x1430 and 0x17E0 it hashes 0x1390 bytes, then 0xA0 more,
// then 0x3B0 more. The segment must be readable up to the largest size. Bytes are hashed as they
// lie in rdram, without the ^ 3 that printDetectionInfo applies, so stored hashes hold for that
// layout.
int GBIManager::bestEntry(const std::vector<GBISegmentEntry>& entries, const uint8_t* segment) const {
    XXH3_state_t* stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    uint32_t currentSize = 0;
    uint64_t lastDigest = XXH3_64bits_digest(stream);
    int best = -1;
    for (size_t index = 0; index < entries.size(); index++) {
        const GBISegmentEntry& entry = entries[index];
        // Entries of equal size reuse the last digest. Taking a digest does not end the stream, so
        // the next update carries on from here.
        if (entry.size > currentSize) {
            XXH3_64bits_update(stream, segment + currentSize, entry.size - currentSize);
            currentSize = entry.size;
            lastDigest = XXH3_64bits_digest(stream);
        }
        // There is no early exit: a later match replaces an earlier one, so the longest matching
        // prefix wins.
        if (lastDigest == entry.hash) {
            best = static_cast<int>(index);
        }
        // A hash of all ones asks for the digest at this entry's size to be printed, which is the
        // value to store for a new build.
        if (entry.hash == UINT64_MAX) {
            std::printf("HASH: 0x%016" PRIX64 "ULL SIZE: 0x%X\n", lastDigest, currentSize);
        }
    }
    XXH3_freeState(stream);
    return best;
}

// Returns null when a segment would reach past guest memory, when either hash is unknown, or when
// the two matches have no build in common. The record belongs to the manager and is shared by its
// family, so detecting another build of that family changes the flags seen through an earlier
// pointer.
GBI* GBIManager::getGBIForRDRAM(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    // Detection reads the largest entry of each database from the segment's start.
    const auto largest = [](const std::vector<GBISegmentEntry>& entries) {
        return entries.empty() ? uint32_t{0} : entries.back().size;
    };
    // Tested before hashing, because bestEntry reads the full largest size whichever build is
    // present.
    if (!guestRangeInside(textAddress, largest(database_.text)) ||
        !guestRangeInside(dataAddress, largest(database_.data))) {
        std::fprintf(stderr, "Microcode segments at 0x%08X and 0x%08X reach past guest memory.\n",
                     textAddress, dataAddress);
        return nullptr;
    }
    const int textIndex = bestEntry(database_.text, rdram + textAddress);
    const int dataIndex = bestEntry(database_.data, rdram + dataAddress);
    if (textIndex < 0 || dataIndex < 0) {
        std::fputs(
            "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n",
            stderr);
        printDetectionInfo(rdram, dataAddress);
        return nullptr;
    }
    const auto& textList = database_.text[textIndex].descriptors;
    const auto& dataList = database_.data[dataIndex].descriptors;
    const GBIDescriptor* chosen = nullptr;
    // If the two lists share several builds, the last one in the text entry's order is chosen, so
    // that order matters.
    for (const GBIDescriptor* candidate : textList) {
        if (std::find(dataList.begin(), dataList.end(), candidate) != dataList.end()) {
            chosen = candidate;
        }
    }
    if (chosen == nullptr) {
        std::fputs(
            "Unable to find a GBI that is shared between the text and data segment. Is the GBI database "
            "configured incorrectly?\n",
            stderr);
        return nullptr;
    }
    GBI& record = records_[static_cast<size_t>(chosen->family)];
    // Unsupported also marks a record that is not built yet, so a supported family is set up once.
    // The record for unsupported builds keeps the mark and is refilled with the shared RDP
    // commands on each detection.
    if (record.family == GBIFamily::Unsupported) {
        record.family = chosen->family;
        record.setupRDP(true);
        if (chosen->family != GBIFamily::Unsupported) {
            record.setupFamily(chosen->family);
        }
    }
    // Set outside the one-time setup because builds of one family differ here: F3DEX 1.23 and
    // F3DLX 1.23.Rej share a record but not their flags.
    record.flags = chosen->flags;
    record.pointLighting = chosen->pointLighting;
    return &record;
}

// Built once, by setupRDP(false), so its handler slots count from 0xC0. setupFamily does not run
// for it, and constant() gives 0 for any id.
GBI* GBIManager::getRDPGBI() {
    GBI& record = records_[static_cast<size_t>(GBIFamily::RDP)];
    if (record.family == GBIFamily::Unsupported) {
        record.family = GBIFamily::RDP;
        record.setupRDP(false);
    }
    return &record;
}

GBIHandler GBIManager::getExtendedCommandHandler() {
    return handleExtendedCommand;
}

void GBIManager::printDetectionInfo(const uint8_t* rdram, uint32_t dataAddress) const {
    constexpr uint32_t bufferSize = 2048;
    // Cut at the end of guest memory, so fewer than 2048 bytes may be copied.
    const uint32_t available =
        static_cast<uint32_t>(std::min<uint64_t>(bufferSize, guestBytesFrom(dataAddress)));
    char buffer[bufferSize];
    for (uint32_t i = 0; i < available; i++) {
        // Guest bytes lie reversed within each 32-bit word. The ^ 3 turns byte positions 0, 1, 2,
        // 3 into 3, 2, 1, 0, which gives the text in reading order.
        buffer[i] = static_cast<char>(rdram[(dataAddress + i) ^ 3]);
    }
    const std::string_view data(buffer, available);
    const size_t start = data.find("RSP");
    if (start == std::string_view::npos) {
        return;
    }
    size_t end = start;
    // The name ends at the first byte of 10 or less, such as a newline or a terminating zero, or
    // at the end of the buffer. Without the unsigned cast, bytes from 0x80 up could count as
    // negative and cut it short.
    while (end < data.size() && static_cast<uint8_t>(data[end]) > 10) {
        end++;
    }
    const std::string_view name = data.substr(start, end - start);
    std::fprintf(stderr, "Detected name in data: %.*s\n", static_cast<int>(name.size()), name.data());
    const auto word = [&](uint32_t offset) { return guestWord(rdram, dataAddress + offset); };
    const auto half = [&](uint32_t offset) { return guestHalf(rdram, dataAddress + offset); };
    const bool version2 = name.find("2.") != std::string_view::npos;
    if (name.size() > 4 && name.find("F3DEX") != std::string_view::npos && version2) {
        // Word, half and one are added up: 0x1000 and 0x42F would print 0x1430.
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x410) + half(0x414) + 1);
        std::fprintf(stderr, "Estimated data size is 0x%X\n", half(0x380));
    }
    if (name.size() >= 5 && name.find("S2DEX") != std::string_view::npos && version2) {
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x31C) + half(0x320) + 1);
    }
}

} // namespace Lumarc
