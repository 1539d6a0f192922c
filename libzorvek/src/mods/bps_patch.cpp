// Layout: "BPS1", source size, target size, metadata size, metadata, actions, then three
// little-endian CRC-32s (source, target, the patch up to that last word). Numbers are BPS
// variable-length numbers; each action number carries a command in its low two bits and a length
// minus one above them.
//
// The target's CRC is computed as it is built, a chunk at a time while the chunk is still in the
// cache, so checking it costs little beyond the copy itself.
#include "zorvek/mods/bps_patch.hpp"

#include "zorvek/mods/crc32.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace zorvek::mods {

namespace {

constexpr size_t footer_size = 12;
constexpr size_t crc_chunk = 128 * 1024;

enum class Action : uint8_t { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

class PatchReader {
public:
    PatchReader(const uint8_t* data, size_t end, size_t position) : data_(data), end_(end), position_(position) {}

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

// The target under construction: never longer than its declared size, CRC kept up to date.
class Target {
public:
    explicit Target(size_t size) : declared_size_(size) { bytes_.reserve(size); }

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
    size_t declared_size_;
    std::vector<uint8_t> bytes_;
    uint32_t crc_ = 0;
};

BpsPatchResult run_actions(std::span<const uint8_t> source, PatchReader& reader, Target& target) {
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
            target.append(source.data() + target.size(), count);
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
            target.append(source.data() + source_cursor, count);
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
    if (target_size > bps_max_target_size || crc32(0, source.data(), source.size()) != load_le32(footer)) {
        return BpsPatchResult::InvalidPatch;
    }

    try {
        Target target(static_cast<size_t>(target_size));
        const BpsPatchResult result = run_actions(source, reader, target);
        if (result != BpsPatchResult::Good) {
            return result;
        }
        if (target.size() != target_size || target.crc() != load_le32(footer + 4)) {
            return BpsPatchResult::InvalidPatch;
        }
        output = std::move(target.bytes());
    } catch (const std::bad_alloc&) {
        return BpsPatchResult::InvalidPatch;
    }
    return BpsPatchResult::Good;
}

} // namespace zorvek::mods
