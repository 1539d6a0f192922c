// The tests' own BPS encoder: it writes each of the four actions on request and keeps the target
// that a correct applier must produce from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>
#include <zlib.h>

namespace zorvek::mods::testing {

// Writes 7-bit groups, lowest first, and marks the last with 0x80. The decrement after each
// unfinished group gives every value a single encoding: 127 becomes FF, while 128 writes 00, goes
// from 1 to 0 and ends with 80.
inline void put_bps_number(std::vector<uint8_t>& out, uint64_t value) {
    for (;;) {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --value;
    }
}

inline uint32_t zlib_crc32(const std::vector<uint8_t>& bytes, size_t size) {
    return static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(size)));
}

// The action calls append to actions_ and expected_ together, so they must be made in the order
// the patch should run them. finish() changes neither, so one writer can give several patches with
// different overrides.
class BpsWriter {
public:
    explicit BpsWriter(std::vector<uint8_t> source) : source_(std::move(source)) {}

    // Reads past the source's end are written as asked (for malformed patches) but expected only
    // as far as the source goes.
    void source_read(size_t length) {
        action(0, length);
        // A source read takes its offset from the current output position. Both ends are clamped
        // so the range stays valid: with 10 source bytes and 8 already expected, a read of 5 adds
        // just bytes 8 and 9.
        const size_t from = std::min(expected_.size(), source_.size());
        const size_t to = std::min(expected_.size() + length, source_.size());
        expected_.insert(expected_.end(), source_.begin() + from, source_.begin() + to);
    }
    void target_read(const std::vector<uint8_t>& bytes) {
        action(1, bytes.size());
        actions_.insert(actions_.end(), bytes.begin(), bytes.end());
        expected_.insert(expected_.end(), bytes.begin(), bytes.end());
    }
    void source_copy(size_t offset, size_t length) {
        action(2, length);
        // Offsets are stored relative to the end of the previous source copy, not to the start of
        // the source.
        delta(static_cast<int64_t>(offset) - static_cast<int64_t>(source_cursor_));
        expected_.insert(expected_.end(), source_.begin() + std::min(offset, source_.size()),
                         source_.begin() + std::min(offset + length, source_.size()));
        source_cursor_ = offset + length;
    }
    void target_copy(size_t offset, size_t length) {
        action(3, length);
        delta(static_cast<int64_t>(offset) - static_cast<int64_t>(target_cursor_));
        // Copies byte by byte because the range may run into bytes this same loop appends: after
        // "ab", offset 0 with length 5 gives "abababa". The offset must lie below the current
        // output size.
        for (size_t i = 0; i < length; ++i) {
            expected_.push_back(expected_[offset + i]);
        }
        target_cursor_ = offset + length;
    }
    // Bytes put into the action stream as they are, for malformed patches.
    std::vector<uint8_t>& raw_actions() { return actions_; }

    // A field left unset takes the true value, so a test can falsify one header or footer value
    // and keep the rest consistent.
    struct Overrides {
        std::optional<uint64_t> source_size = {};
        std::optional<uint64_t> target_size = {};
        std::optional<uint32_t> source_crc = {};
        std::optional<uint32_t> target_crc = {};
        bool wrong_patch_crc = false;
        std::vector<uint8_t> metadata = {};
    };
    std::vector<uint8_t> finish(const Overrides& o) const {
        std::vector<uint8_t> patch{'B', 'P', 'S', '1'};
        put_bps_number(patch, o.source_size.value_or(source_.size()));
        put_bps_number(patch, o.target_size.value_or(expected_.size()));
        put_bps_number(patch, o.metadata.size());
        patch.insert(patch.end(), o.metadata.begin(), o.metadata.end());
        patch.insert(patch.end(), actions_.begin(), actions_.end());
        put_le32(patch, o.source_crc.value_or(zlib_crc32(source_, source_.size())));
        put_le32(patch, o.target_crc.value_or(zlib_crc32(expected_, expected_.size())));
        // Must come last, since this CRC covers all bytes before it, the two other CRCs included.
        // An overridden size or CRC therefore still gets a matching patch CRC unless
        // wrong_patch_crc flips its lowest bit.
        put_le32(patch, zlib_crc32(patch, patch.size()) ^ (o.wrong_patch_crc ? 1u : 0u));
        return patch;
    }
    std::vector<uint8_t> finish() const { return finish(Overrides{}); }

    const std::vector<uint8_t>& source() const { return source_; }
    const std::vector<uint8_t>& expected() const { return expected_; }

private:
    static void put_le32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    // The length is stored less one, so it must be at least 1; zero would wrap to a huge number.
    // Length 5 with command 2 gives (4 << 2) | 2 = 18.
    void action(unsigned command, size_t length) { put_bps_number(actions_, ((length - 1) << 2) | command); }
    void delta(int64_t d) {
        // The sign sits in bit 0 below the magnitude: 3 is written as 6 and -3 as 7.
        put_bps_number(actions_, (static_cast<uint64_t>(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0));
    }

    std::vector<uint8_t> source_;
    std::vector<uint8_t> actions_;
    std::vector<uint8_t> expected_;
    size_t source_cursor_ = 0;
    size_t target_cursor_ = 0;
};

} // namespace zorvek::mods::testing
