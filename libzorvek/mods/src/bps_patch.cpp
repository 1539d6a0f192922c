// Layout: "BPS1", source size, target size, metadata size, metadata, actions, then three
// little-endian CRC-32s (source, target, the patch up to that last word). Numbers are BPS
// variable-length numbers; each action number carries a command in its low two bits and a length
// minus one above them.
//
// The target's CRC is computed as it is built, a chunk at a time while the chunk is still in the
// cache, and the source's CRC mostly from the same chunks, so checking both costs little beyond
// the copy itself.
#include "zorvek/mods/bps_patch.hpp"

#include "zorvek/mods/crc32.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <zlib.h>

namespace zorvek::mods {

namespace {

constexpr size_t footer_size = 12;
constexpr size_t crc_chunk = 128 * 1024;

enum class Action : uint8_t { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class PatchReader {
public:
    PatchReader(const uint8_t* data, size_t end, size_t position)
        : data_(data), end_(end), position_(position) {}

    // A BPS number; false when it runs past the end or does not fit in 64 bits.
    bool number(uint64_t& out) {
        uint64_t value = 0;
        uint64_t multiplier = 1;
        for (;;) {
            if (position_ >= end_) {
                return false;
            }
            const uint8_t byte = data_[position_++];
            uint64_t term;
            if (__builtin_mul_overflow(static_cast<uint64_t>(byte & 0x7F), multiplier, &term) ||
                __builtin_add_overflow(value, term, &value)) {
                return false;
            }
            if (byte & 0x80) {
                out = value;
                return true;
            }
            if (multiplier > (std::numeric_limits<uint64_t>::max() >> 7)) {
                return false;
            }
            multiplier <<= 7;
            if (__builtin_add_overflow(value, multiplier, &value)) {
                return false;
            }
        }
    }
    // A signed cursor move applied to `cursor`; false when it leaves [0, limit].
    bool move_cursor(uint64_t& cursor, uint64_t limit) {
        uint64_t encoded;
        if (!number(encoded)) {
            return false;
        }
        const uint64_t distance = encoded >> 1;
        if (encoded & 1) {
            if (distance > cursor) {
                return false;
            }
            cursor -= distance;
        } else {
            if (distance > limit - cursor) {
                return false;
            }
            cursor += distance;
        }
        return true;
    }
    bool skip(uint64_t count) {
        if (count > end_ - position_) {
            return false;
        }
        position_ += static_cast<size_t>(count);
        return true;
    }
    size_t position() const { return position_; }
    size_t remaining() const { return end_ - position_; }
    const uint8_t* here() const { return data_ + position_; }

private:
    const uint8_t* data_;
    size_t end_;
    size_t position_;
};

// The source's CRC, taken in source order. Source bytes copied to the target a little past the
// position the CRC has reached are counted from the copy's own CRC (after the few bytes between,
// which a patch replaced), so a patch made mostly of SourceRead actions reads the source once.
class SourceChecksum {
public:
    explicit SourceChecksum(std::span<const uint8_t> source) : source_(source) {}

    void feed(size_t offset, uint32_t piece_crc, size_t count) {
        if (offset < position_ || offset - position_ > max_gap) {
            return;
        }
        crc_ = crc32(crc_, source_.data() + position_, offset - position_);
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, piece_crc, static_cast<z_off_t>(count)));
        position_ = offset + count;
    }
    uint32_t finish() {
        crc_ = crc32(crc_, source_.data() + position_, source_.size() - position_);
        position_ = source_.size();
        return crc_;
    }

private:
    static constexpr size_t max_gap = 64 * 1024;

    std::span<const uint8_t> source_;
    size_t position_ = 0;
    uint32_t crc_ = 0;
};

// The target under construction: never longer than its declared size, CRC kept up to date.
class Target {
public:
    explicit Target(size_t size) : declared_size_(size) {
        bytes_.reserve(size);
        ask_for_huge_pages();
    }

    size_t size() const { return bytes_.size(); }
    size_t room() const { return declared_size_ - bytes_.size(); }

    void append(const uint8_t* data, size_t count) {
        while (count > 0) {
            const size_t n = std::min(count, crc_chunk);
            bytes_.insert(bytes_.end(), data, data + n);
            crc_ = crc32(crc_, data, n);
            data += n;
            count -= n;
        }
    }
    // Source bytes: one CRC of each chunk serves the target's CRC and the source's.
    void append_source(std::span<const uint8_t> source, size_t offset, size_t count,
                       SourceChecksum& source_crc) {
        while (count > 0) {
            const size_t n = std::min(count, crc_chunk);
            const uint8_t* data = source.data() + offset;
            bytes_.insert(bytes_.end(), data, data + n);
            const uint32_t piece = crc32(0, data, n);
            crc_ = static_cast<uint32_t>(crc32_combine(crc_, piece, static_cast<z_off_t>(n)));
            source_crc.feed(offset, piece, n);
            offset += n;
            count -= n;
        }
    }
    // Copies `count` bytes from `cursor` of the target itself; an overlapping copy repeats the
    // bytes between the cursor and the end.
    void append_own(size_t cursor, size_t count) {
        const size_t start = bytes_.size();
        bytes_.resize(start + count);
        uint8_t* data = bytes_.data();
        // Runs no longer than the distance never read a byte this copy has yet to write.
        const size_t distance = start - cursor;
        for (size_t done = 0; done < count;) {
            const size_t run = std::min(count - done, distance);
            std::memcpy(data + start + done, data + cursor + done, run);
            done += run;
        }
        for (size_t offset = 0; offset < count; offset += crc_chunk) {
            crc_ = crc32(crc_, data + start + offset, std::min(crc_chunk, count - offset));
        }
    }
    uint32_t crc() const { return crc_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    // A cartridge-sized target is touched page by page as it grows; huge pages make that a few
    // dozen faults instead of tens of thousands. Only a hint: nothing depends on it.
    void ask_for_huge_pages() {
        constexpr uintptr_t huge_page = uintptr_t{2} << 20;
        const auto begin = reinterpret_cast<uintptr_t>(bytes_.data());
        const uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
        const uintptr_t last = (begin + bytes_.capacity()) & ~(huge_page - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }

    size_t declared_size_;
    std::vector<uint8_t> bytes_;
    uint32_t crc_ = 0;
};

BpsPatchResult run_actions(std::span<const uint8_t> source, PatchReader& reader, Target& target,
                           SourceChecksum& source_crc) {
    uint64_t source_cursor = 0;
    uint64_t target_cursor = 0;
    while (reader.remaining() > 0) {
        uint64_t action;
        if (!reader.number(action)) {
            return BpsPatchResult::InvalidPatch;
        }
        const uint64_t length = (action >> 2) + 1;
        if (length > target.room()) {
            return BpsPatchResult::InvalidPatch;
        }
        const size_t count = static_cast<size_t>(length);
        switch (static_cast<Action>(action & 3)) {
        case Action::SourceRead:
            if (target.size() > source.size() || count > source.size() - target.size()) {
                return BpsPatchResult::InvalidPatch;
            }
            target.append_source(source, target.size(), count, source_crc);
            break;
        case Action::TargetRead:
            if (count > reader.remaining()) {
                return BpsPatchResult::InvalidPatch;
            }
            target.append(reader.here(), count);
            reader.skip(count);
            break;
        case Action::SourceCopy:
            if (!reader.move_cursor(source_cursor, source.size()) || count > source.size() - source_cursor) {
                return BpsPatchResult::InvalidPatch;
            }
            target.append_source(source, static_cast<size_t>(source_cursor), count, source_crc);
            source_cursor += count;
            break;
        case Action::TargetCopy:
            if (!reader.move_cursor(target_cursor, target.size()) || target_cursor >= target.size()) {
                return BpsPatchResult::InvalidPatch;
            }
            target.append_own(static_cast<size_t>(target_cursor), count);
            target_cursor += count;
            break;
        }
    }
    return BpsPatchResult::Good;
}

} // namespace

BpsPatchResult apply_bps_patch(std::span<const uint8_t> source, std::span<const uint8_t> patch,
                               std::vector<uint8_t>& output) {
    if (patch.size() < 4 + footer_size || std::memcmp(patch.data(), "BPS1", 4) != 0) {
        return BpsPatchResult::InvalidPatch;
    }
    const size_t actions_end = patch.size() - footer_size;
    const uint8_t* footer = patch.data() + actions_end;
    if (crc32(0, patch.data(), patch.size() - 4) != load_le32(footer + 8)) {
        return BpsPatchResult::InvalidPatch;
    }

    PatchReader reader(patch.data(), actions_end, 4);
    uint64_t source_size;
    uint64_t target_size;
    uint64_t metadata_size;
    if (!reader.number(source_size) || !reader.number(target_size) || !reader.number(metadata_size) ||
        !reader.skip(metadata_size)) {
        return BpsPatchResult::InvalidPatch;
    }
    if (source_size != source.size()) {
        return BpsPatchResult::WrongSourceSize;
    }
    if (target_size > bps_max_target_size) {
        return BpsPatchResult::InvalidPatch;
    }

    try {
        Target target(static_cast<size_t>(target_size));
        SourceChecksum source_crc(source);
        const BpsPatchResult result = run_actions(source, reader, target, source_crc);
        if (result != BpsPatchResult::Good) {
            return result;
        }
        if (target.size() != target_size || target.crc() != load_le32(footer + 4) ||
            source_crc.finish() != load_le32(footer)) {
            return BpsPatchResult::InvalidPatch;
        }
        output = std::move(target.bytes());
    } catch (const std::bad_alloc&) {
        return BpsPatchResult::InvalidPatch;
    }
    return BpsPatchResult::Good;
}

} // namespace zorvek::mods
