// What the patch set's drawing routines share: the flags words of their matrix groups as the
// renderer decodes them, and segmented addresses resolved through the game's segment table, never
// to an address outside guest memory.
#include "harness/harness.hpp"
#include "lumarc/extended_commands.hpp"
#include "zorvek/memory.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace zorvek::patches::testing {
namespace {

// Built from the same header as the patch set's flags, with each name turned into a string key so
// that the table below can look it up.
const std::map<std::string, uint32_t> group_flags = {
#define PATCH_GROUP_FLAGS(name, word) {#name, word},
#include "group_flags.h"
};

// Decodes each flags word with the renderer's own operand decoder and compares the fields with a
// table written out by hand, so a changed bit in the header shows up as a changed setting.
TEST(GroupFlags, EachFlagsWordCarriesTheSettingsItIsNamedFor) {
    struct Settings {
        const char* name;
        uint32_t push, projection, decompose, position, rotation, scale, skew, perspective, vertex, tile,
            ordering, editable, aspect;
    };
    const Settings table[] = {
        {"GROUP_OBJECT", 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0},
        {"GROUP_FLIPPED", 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0},
        {"GROUP_BACKDROP", 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0},
        {"GROUP_GROUND", 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
        {"GROUP_TRAIL", 1, 0, 1, 2, 2, 2, 1, 1, 0, 1, 0, 1, 0},
        {"GROUP_COPIES", 1, 0, 1, 2, 2, 2, 1, 1, 0, 1, 1, 1, 0},
        {"GROUP_GROUND_PIECES", 1, 0, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0},
        {"GROUP_VERTEX_BLENDED", 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0},
        {"GROUP_HELD", 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},
        {"GROUP_WRAPPED", 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"GROUP_CAMERA_CUT", 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"GROUP_PROJECTION", 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0},
        {"GROUP_PROJECTION_CUT", 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"GROUP_SPLIT_PROJECTION", 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 2},
    };
    // A flags word added to the header without a row here fails at once, as does a row without a
    // flags word.
    ASSERT_EQ(group_flags.size(), std::size(table));
    for (const Settings& row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(group_flags.count(row.name), 1u);
        // A whole MatrixGroup command: opcode 0x64 with command id 12, group id 1, the flags, and
        // an empty last word.
        const uint32_t words[4] = {0x6400000C, 1, group_flags.at(row.name), 0};
        Lumarc::ExtendedOperands::MatrixGroup group;
        group.decode(words);
        EXPECT_EQ(
            (std::vector<uint32_t>{group.push, group.projection, group.decompose, group.position,
                                   group.rotation, group.scale, group.skew, group.perspective, group.vertex,
                                   group.tile, group.ordering, group.editable, group.aspect}),
            (std::vector<uint32_t>{row.push, row.projection, row.decompose, row.position, row.rotation,
                                   row.scale, row.skew, row.perspective, row.vertex, row.tile, row.ordering,
                                   row.editable, row.aspect}));
        // The table has no columns for these two, since they must be 0 in every flags word. The
        // check after them keeps bits 26 and up clear.
        EXPECT_EQ(group.texcoord, 0u);
        EXPECT_EQ(group.lookAt, 0u);
        EXPECT_EQ(group_flags.at(row.name) >> 26, 0u);
    }
}

// Each case points segment 6 at an entry and resolves one address. For the first, 0x06000010 has
// offset 0x10, and 0x00120000 + 0x10 + 0x80000000 gives 0x80120010. A result outside guest memory
// is answered with 0.
TEST(SegmentedAddresses, ResolveThroughTheSegmentTableWithinGuestMemory) {
    Harness harness;
    const uint32_t resolve = harness.address_of("patch_segmented_address");
    constexpr uint32_t segment_table = 0x800E1FD0;
    const uint32_t last_word = static_cast<uint32_t>(rdram_size) - 4;
    struct Case {
        uint32_t entry, address, mask, expected;
    };
    // With the narrower mask, offset 0x17 becomes 0x10. The 0x80120000 entry wraps in 32 bits to
    // 0x00120010, below 0x80000000, hence 0. The last two differ by one word: the sum reaches
    // last_word in one and rdram_size, already outside, in the other.
    const Case cases[] = {
        {0x00120000, 0x06000010, 0x00FFFFFF, 0x80120010},
        // The caller's mask drops the offset's low bits, and the segment number's high nibble.
        {0x00120000, 0x06000017, 0x00FFFFF8, 0x80120010},
        {0x00120000, 0xF6000010, 0x00FFFFFF, 0x80120010},
        {0x00300000, 0x06ABCDEF, 0x00FFFFFF, 0x80300000 + 0xABCDEF},
        // A cached address in the table: its resolution lies below guest memory.
        {0x80120000, 0x06000010, 0x00FFFFFF, 0},
        // The last word of guest memory, and one past it.
        {last_word - 0x10, 0x06000010, 0x00FFFFFF, 0x80000000 + last_word},
        {last_word - 0x0C, 0x06000010, 0x00FFFFFF, 0},
    };
    for (const Case& c : cases) {
        // Slot 6 serves all cases, 0xF6000010 included, because only the low nibble of the top
        // byte selects the segment.
        harness.store_u32(segment_table + 4 * 6, c.entry);
        EXPECT_EQ(static_cast<uint32_t>(harness.call(resolve, {c.address, c.mask}).r2), c.expected)
            << std::hex << c.entry << " " << c.address;
    }
}

} // namespace
} // namespace zorvek::patches::testing
