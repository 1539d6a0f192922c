// Microcode families and their detection.
//
// A graphics task names its microcode by the guest addresses of its text and data segments. The
// renderer does not run the microcode; it identifies the build by hashing the first bytes of both
// segments and interprets the display list with the handler table of the build's family.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Lumarc {

class State;

// A command handler: reads the command at `command` (and may read further ones), drives the state,
// and may move the walk: to the last command it consumed, to a branch target minus 8 bytes, or to
// null to end it.
using GBIHandler = void (*)(State& state, const uint8_t*& command);
using GBIResetCallback = void (*)(State& state);

enum class GBIFamily : uint32_t {
    Unsupported = 0,
    RDP = 1,
    F3D = 2,
    F3DVariantA = 3,
    F3DVariantB = 4,
    F3DVariantC = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
inline constexpr size_t gbi_family_count = 12;
const char* gbiFamilyName(GBIFamily family);

enum GBIFlags : uint32_t {
    GBIFlagLX = 1u << 0,
    GBIFlagNoN = 1u << 8,
    GBIFlagRej = 1u << 16,
    GBIFlagH = 1u << 24,
};

// One microcode build. Referred to by identity, never copied.
struct GBIDescriptor {
    const char* name;
    GBIFamily family;
    uint32_t flags;
    bool pointLighting;
};

// The 110 known builds.
std::span<const GBIDescriptor> gbiDescriptors();
const GBIDescriptor* findGBIDescriptor(std::string_view name);

// A database row: the XXH3-64 (seed 0) of the first `size` bytes of a segment as they lie in
// guest memory (host-order words), and the builds whose segment starts with them.
struct GBISegmentEntry {
    uint32_t size;
    uint64_t hash; // all ones: a placeholder that prints the digest at its size
    std::vector<const GBIDescriptor*> descriptors;
};

struct GBIDatabase {
    std::vector<GBISegmentEntry> text;
    std::vector<GBISegmentEntry> data;
};

// The rows that ship with the program.
GBIDatabase builtInGBIDatabase();

// Ids of the numbers whose encoding differs between families.
enum class GBIConstant : uint32_t {
    None = 0,
    MatrixProjection = 1,
    MatrixModelView = 2,
    MatrixLoad = 3,
    MatrixMultiply = 4,
    MatrixPush = 5,
    MatrixNoPush = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};

// The handler record of one family.
struct GBI {
    GBIFamily family{}; // 0 (Unsupported) while not set up
    GBIResetCallback resetOnTask = nullptr;
    GBIResetCallback resetOnLoad = nullptr;
    std::array<GBIHandler, 256> handlers{};
    std::unordered_map<uint32_t, uint32_t> constants;
    uint32_t flags = 0;
    bool pointLighting = false;

    uint32_t constant(GBIConstant id) const;

    // The RDP commands, indexed by display-list opcode (hle) or by raw command id (opcode - 0xC0).
    void setupRDP(bool hle);
    // Everything of `family` over what setupRDP (true) left.
    void setupFamily(GBIFamily family);
};

// Owns one record per family and detects builds against its own copy of the database.
class GBIManager {
public:
    explicit GBIManager(GBIDatabase database = builtInGBIDatabase());
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    // The set-up record of the build whose segments lie at these physical addresses, or null
    // (with a message on standard error).
    GBI* getGBIForRDRAM(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);
    GBI* getRDPGBI();
    // The dispatcher of the extended commands.
    static GBIHandler getExtendedCommandHandler();
    void printDetectionInfo(const uint8_t* rdram, uint32_t dataAddress) const;

    const GBIDatabase& database() const { return database_; }

private:
    int bestEntry(const std::vector<GBISegmentEntry>& entries, const uint8_t* segment) const;

    std::array<GBI, gbi_family_count> records_;
    GBIDatabase database_;
};

} // namespace Lumarc
