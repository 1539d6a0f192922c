// Reading and checking the records of a low-mip cache. All offsets and sizes are 64-bit, so that no
// field, however large, can wrap an offset back into the file.
#include "lumarc/textures/dds.hpp"
#include "lumarc/textures/low_mip_cache.hpp"
#include "pack_paths.hpp"

#include <bit>
#include <cstring>

namespace Lumarc::LowMipCache {

namespace {

// Seven 32-bit fields: magic, version, width, height, format, level count and path length, 7 * 4 =
// 28 bytes.
constexpr uint64_t FixedFieldsSize = 28;

// Puts a little-endian number together byte by byte, so neither the host's byte order nor the
// alignment of the offset matters. It does not check bounds: the caller must have passed the range
// through fits.
uint32_t readU32(std::span<const uint8_t> bytes, uint64_t offset) {
    const uint8_t* p = bytes.data() + offset;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Rounds up to the next multiple and leaves an exact one alone: with an alignment of 512, 513
// becomes 1024 and 512 stays 512.
uint64_t alignLevel(uint64_t offset) {
    return (offset + LevelAlignment - 1) / LevelAlignment * LevelAlignment;
}

// A partly covered block counts as a whole one: 5 texels in blocks of 4 need 2 blocks.
uint64_t ceilDivide(uint64_t value, uint64_t divisor) {
    return (value + divisor - 1) / divisor;
}

class RecordReader {
public:
    RecordReader(std::span<const uint8_t> bytes, std::string& error) : bytes_(bytes), error_(error) {}

    // The size is compared with what is left after the offset rather than added to it, so a huge
    // size cannot wrap. The first test keeps the subtraction from going below zero.
    bool fits(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    // Returns false so that a check can report and leave in one statement.
    bool fail(uint64_t recordOffset, const std::string& what) {
        error_ = "record at byte " + std::to_string(recordOffset) + ": " + what;
        return false;
    }

    // The record at `offset`; `offset` moves past it.
    bool read(uint64_t& offset, LowMipRecord& record) {
        // The caller's offset moves only at the very end, so `start` names the record in every
        // message.
        const uint64_t start = offset;
        if (!fits(start, FixedFieldsSize)) {
            return fail(start, "ends inside its fixed fields");
        }
        if (readU32(bytes_, start) != Magic) {
            return fail(start, "does not begin with LOMC");
        }
        record.version = readU32(bytes_, start + 4);
        record.width = readU32(bytes_, start + 8);
        record.height = readU32(bytes_, start + 12);
        record.format = readU32(bytes_, start + 16);
        // Both counts are widened to 64 bits so that the table sizes computed from them below
        // cannot wrap.
        const uint64_t mipCount = readU32(bytes_, start + 20);
        const uint64_t pathLength = readU32(bytes_, start + 24);
        if (record.version > MaxVersion) {
            return fail(start, "version " + std::to_string(record.version) + " is not known");
        }
        if (record.width < 1 || record.width > MaxSide || record.height < 1 || record.height > MaxSide) {
            return fail(start, "sides " + std::to_string(record.width) + " x " +
                                   std::to_string(record.height) + " are outside 1 to " +
                                   std::to_string(MaxSide));
        }
        // The length of a full chain down to 1 x 1: a 256 x 64 texture may have bit_width(256) = 9
        // levels.
        const uint32_t maxMips = std::bit_width(std::max(record.width, record.height));
        if (mipCount < 1 || mipCount > maxMips) {
            return fail(start, std::to_string(mipCount) + " levels, of 1 to " + std::to_string(maxMips));
        }
        record.renderFormat = DDS::toRenderFormat(record.format);
        const uint32_t bits = DDS::bitsPerPixelOrBlock(record.format);
        if (record.renderFormat == quarn::RenderFormat::UNKNOWN || bits == 0 || bits % 8 != 0) {
            return fail(start, "format " + std::to_string(record.format) + " has no render format");
        }
        const uint64_t unitBytes = bits / 8; // one texel, or one block
        const auto [blockWidth, blockHeight] = DDS::blockSize(record.format);

        // All sizes come first, then all pitches, then the path. With 3 levels these begin 28, 40
        // and 52 bytes into the record.
        const uint64_t sizesAt = start + FixedFieldsSize;
        const uint64_t pitchesAt = sizesAt + 4 * mipCount;
        const uint64_t pathAt = pitchesAt + 4 * mipCount;
        // This one check covers both tables and the path, so the reads from them below need none
        // of their own.
        if (!fits(sizesAt, 8 * mipCount + pathLength)) {
            return fail(start, "ends inside its level table or path");
        }
        record.path = withForwardSlashes(std::string_view(
            reinterpret_cast<const char*>(bytes_.data() + pathAt), static_cast<size_t>(pathLength)));

        // Counted from the start of the file, not of the record, because levels are aligned within
        // the file.
        uint64_t position = pathAt + pathLength;
        record.levels.resize(static_cast<size_t>(mipCount));
        record.memorySize = 0;
        for (uint32_t k = 0; k < mipCount; k++) {
            LowMipLevel& level = record.levels[k];
            level.size = readU32(bytes_, sizesAt + 4 * k);
            level.rowPitch = readU32(bytes_, pitchesAt + 4 * k);
            // The shorter side reaches 1 first and stays there: level 7 of 256 x 64 is 2 x 1.
            level.width = std::max(1u, record.width >> k);
            level.height = std::max(1u, record.height >> k);
            const uint64_t rowBytes = ceilDivide(level.width, blockWidth) * unitBytes;
            const uint64_t rows = ceilDivide(level.height, blockHeight);
            const std::string name = "level " + std::to_string(k);
            // The pitch must be whole units and hold a full row. With 8-byte blocks of 4 x 4, a
            // level 10 wide needs 3 blocks: pitches of 24 and 32 pass, 20 and 28 do not.
            if (level.rowPitch % unitBytes != 0 || level.rowPitch < rowBytes) {
                return fail(start, name + " has pitch " + std::to_string(level.rowPitch) + " for rows of " +
                                       std::to_string(rowBytes) + " bytes");
            }
            if (level.size < uint64_t{level.rowPitch} * rows) {
                return fail(start, name + " holds " + std::to_string(level.size) + " bytes, less than its " +
                                       std::to_string(rows) + " rows");
            }
            level.offset = alignLevel(position);
            if (!fits(level.offset, level.size)) {
                return fail(start, name + " runs past the end of the file");
            }
            // The pitch in texels, padding included: 32 bytes of 8-byte blocks 4 wide are 16
            // texels. The check above makes the division exact.
            level.rowWidth = static_cast<uint32_t>(level.rowPitch / unitBytes * blockWidth);
            record.memorySize += level.size;
            position = level.offset + level.size;
        }
        // The next record follows the last level's bytes directly; only levels are aligned.
        offset = position;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    std::string& error_;
};

} // namespace

// The caller's records are replaced only when the whole file is good. Each successful read moves
// the offset past at least the fixed fields, so the loop ends. An empty file gives an empty list
// and true.
bool parse(std::span<const uint8_t> bytes, std::vector<LowMipRecord>& records, std::string& error) {
    std::vector<LowMipRecord> parsed;
    RecordReader reader(bytes, error);
    for (uint64_t offset = 0; offset < bytes.size();) {
        LowMipRecord record;
        if (!reader.read(offset, record)) {
            return false;
        }
        parsed.push_back(std::move(record));
    }
    records = std::move(parsed);
    return true;
}

} // namespace Lumarc::LowMipCache
