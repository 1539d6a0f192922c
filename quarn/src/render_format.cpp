/*
 * Answers questions about a format from one table of names, sizes and kinds, indexed by the
 * format's numeric value. The lookups go through entryOf, and the depth, typeless and block tests
 * look only at the kind. The row pitch combines size and kind.
 */
#include <quarn/render_interface_types.hpp>

namespace quarn {

namespace {

struct FormatEntry {
    const char* name;
    uint32_t size;
    RenderFormatKind kind;
};

constexpr FormatEntry formatTable[] = {
#define QUARN_FORMAT(name, size, kind, vulkan) {#name, size, RenderFormatKind::kind},
#include <quarn/render_formats.inc>
#undef QUARN_FORMAT
};
// Compares only the lengths; the entries must also stand in the order of the enum's values.
static_assert(std::size(formatTable) == RenderFormatCount);

const FormatEntry& entryOf(RenderFormat format) {
    const uint32_t value = uint32_t(format);
    // Values past the table, 0xFFFFFFFF included, fall back to entry 0.
    return formatTable[value < RenderFormatCount ? value : 0];
}

} // namespace

uint32_t RenderFormatSize(RenderFormat format) {
    return entryOf(format).size;
}

RenderFormatKind RenderFormatKindOf(RenderFormat format) {
    return entryOf(format).kind;
}

const char* RenderFormatName(RenderFormat format) {
    return entryOf(format).name;
}

bool RenderFormatIsBlockCompressed(RenderFormat format) {
    const RenderFormatKind kind = RenderFormatKindOf(format);
    return kind == RenderFormatKind::BLOCK || kind == RenderFormatKind::BLOCK_TYPELESS;
}

bool RenderFormatIsDepth(RenderFormat format) {
    return RenderFormatKindOf(format) == RenderFormatKind::DEPTH;
}

bool RenderFormatIsTypeless(RenderFormat format) {
    const RenderFormatKind kind = RenderFormatKindOf(format);
    return kind == RenderFormatKind::TYPELESS || kind == RenderFormatKind::BLOCK_TYPELESS;
}

uint64_t RenderFootprintRowPitch(RenderFormat format, uint32_t rowWidth) {
    const uint64_t size = RenderFormatSize(format);
    if (RenderFormatIsBlockCompressed(format)) {
        // Rounds up to whole blocks: width 10 gives 13 / 4 = 3. Widening first keeps the + 3 from
        // wrapping.
        return size * ((uint64_t(rowWidth) + 3) / 4);
    }
    return size * rowWidth;
}

} // namespace quarn
