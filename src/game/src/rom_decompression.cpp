// The file table lists every file of the image as {destination start, source start, source end,
// compression}, big-endian. Each entry is processed in order and rewritten into the output as a
// stored file at its destination; the table ends with the first entry whose rewritten end is 0.
#include "zorvek/game/rom_decompression.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zorvek {
namespace {

// Does no bounds check: the caller must make sure that four bytes follow the offset.
uint32_t read_be32(std::span<const uint8_t> bytes, size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
           (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
}

void write_be32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 24);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<uint8_t>(value);
}

constexpr size_t mio0_header_size = 16;
constexpr size_t file_entry_size = 16;
constexpr size_t cartridge_code_offset = 0x3B;
constexpr std::array<uint8_t, 4> cartridge_code{'N', 'K', 'X', 'E'};
constexpr std::array<uint8_t, 4> mio0_magic{'M', 'I', 'O', '0'};

struct FileEntry {
    uint32_t destination;
    uint32_t source_start;
    uint32_t source_end;
    uint32_t compression;
};

// Handles one file; the rewritten entry, or nothing when the file cannot be expanded.
std::optional<FileEntry> process_file(const FileEntry& entry, std::span<const uint8_t> rom,
                                      std::span<uint8_t> out) {
    // A destination equal to the output size is accepted, since an empty file may sit at the very
    // end.
    if (entry.destination > out.size()) {
        return std::nullopt;
    }
    std::span<uint8_t> destination = out.subspan(entry.destination);
    if (entry.compression == 0) {
        // The order check keeps the length below from wrapping around, and bounding the end bounds
        // the start too.
        if (entry.source_start > entry.source_end || entry.source_end > rom.size()) {
            return std::nullopt;
        }
        size_t length = entry.source_end - entry.source_start;
        if (length > destination.size()) {
            return std::nullopt;
        }
        std::copy_n(rom.begin() + entry.source_start, length, destination.begin());
        // Source and destination become the same place: a file at 0x1000 to 0x1400 with
        // destination 0x2000 is rewritten as 0x2000, 0x2000, 0x2400, 0.
        return FileEntry{entry.destination, entry.destination,
                         static_cast<uint32_t>(entry.destination + length), 0};
    }
    // An entry with no source bytes has nothing to expand and passes through unchanged, including
    // an end of 0 that closes the table.
    if (entry.source_start == entry.source_end) {
        return entry;
    }
    if (entry.source_start >= rom.size()) {
        return std::nullopt;
    }
    // The block gets the rest of the image from source_start on, because its own header says where
    // its parts begin.
    auto expanded = expand_mio0(rom.subspan(entry.source_start), destination);
    if (!expanded) {
        return std::nullopt;
    }
    return FileEntry{entry.destination, entry.destination,
                     static_cast<uint32_t>(entry.destination + *expanded), 0};
}

} // namespace

// Expands one block by walking three cursors at once: control bits after the header, two-byte back
// references, and literal bytes. Returns the expanded size, or nothing for a bad header or a
// cursor that runs out; by then part of the output may already be written.
std::optional<size_t> expand_mio0(std::span<const uint8_t> block, std::span<uint8_t> out) {
    if (block.size() < mio0_header_size || !std::equal(mio0_magic.begin(), mio0_magic.end(), block.begin())) {
        return std::nullopt;
    }
    const size_t size = read_be32(block, 4);
    // Both offsets count from the start of the block. They are not checked here but at each read.
    size_t backref = read_be32(block, 8);
    size_t literal = read_be32(block, 12);
    if (size > out.size()) {
        return std::nullopt;
    }
    size_t control = mio0_header_size;
    size_t written = 0;
    while (written < size) {
        if (control >= block.size()) {
            return std::nullopt;
        }
        const uint8_t bits = block[control++];
        // Bits are taken from the highest down, and those left over once the size is reached are
        // ignored.
        for (int bit = 7; bit >= 0 && written < size; --bit) {
            // A set bit copies one literal; a clear bit takes a back reference.
            if (bits & (1u << bit)) {
                if (literal >= block.size()) {
                    return std::nullopt;
                }
                out[written++] = block[literal++];
                continue;
            }
            if (backref + 1 >= block.size()) {
                return std::nullopt;
            }
            const uint8_t b0 = block[backref];
            const uint8_t b1 = block[backref + 1];
            backref += 2;
            // The top four bits hold the length less 3, the other twelve the distance less 1.
            // Bytes 0x20 0x04 mean 5 bytes from 5 back; lengths run from 3 to 18 and distances
            // from 1 to 4096.
            const size_t length = (b0 >> 4) + 3;
            const size_t distance = (((b0 & 0x0F) << 8) | b1) + 1;
            // A reference may run past the expanded size (the walk stops after it), never past
            // the output or before the start.
            if (distance > written || length > out.size() - written) {
                return std::nullopt;
            }
            // Byte by byte: a reference may overlap the bytes it produces.
            for (size_t i = 0; i < length; ++i, ++written) {
                // With a distance of 1 this repeats the last byte written.
                out[written] = out[written - distance];
            }
        }
    }
    return size;
}

// Returns an empty vector on any failure, so a partly expanded image never reaches the caller.
std::vector<uint8_t> decompress_rom(std::span<const uint8_t> rom) {
    // The size test must come first, because the comparison after it reads at a fixed offset.
    if (rom.size() != compressed_rom_size ||
        !std::equal(cartridge_code.begin(), cartridge_code.end(), rom.begin() + cartridge_code_offset)) {
        return {};
    }
    // Zero-filled, so that gaps between files read as 0.
    std::vector<uint8_t> out(decompressed_rom_size, 0);
    for (size_t offset = rom_file_table_offset;; offset += file_entry_size) {
        if (offset + file_entry_size > rom.size()) {
            return {};
        }
        const FileEntry entry{read_be32(rom, offset), read_be32(rom, offset + 4), read_be32(rom, offset + 8),
                              read_be32(rom, offset + 12)};
        auto rewritten = process_file(entry, rom, out);
        if (!rewritten) {
            return {};
        }
        // Written after the file itself, so that the new entry survives even if that file covers
        // this part of the table. The entry keeps the offset it had in the source image.
        write_be32(out, offset, rewritten->destination);
        write_be32(out, offset + 4, rewritten->source_start);
        write_be32(out, offset + 8, rewritten->source_end);
        write_be32(out, offset + 12, rewritten->compression);
        // Tested after the write, so the closing entry is in the output as well.
        if (rewritten->source_end == 0) {
            return out;
        }
    }
}

} // namespace zorvek
