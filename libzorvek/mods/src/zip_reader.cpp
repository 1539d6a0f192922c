/*
 * Reads zip archives by position from one descriptor and verifies what it decodes. open loads the
 * central directory once, with a data limit per entry, and the other calls work by index into that
 * list. A read passes through open_entry, which checks the local header and yields a Source; a
 * decoder pulls from it, and size and CRC are compared at the end. Stored, deflate and zstd data
 * are decoded here, while other methods go through a libzip archive opened on first need. Output
 * goes to a sink in chunks or straight into the caller's memory.
 */
#include "zorvek/mods/zip_reader.hpp"

#include "zorvek/mods/crc32.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace zorvek::mods {

// One entry as the archive's central directory records it.
struct ZipDirectoryEntry {
    std::string name; // as stored, up to a NUL byte (as libzip gives names)
    // Both sizes are what the archive claims; decoding confirms or refutes them.
    uint64_t size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_header = 0; // offset of the entry's local header
    // Where the entry's local header and data must end: the next entry's local header, or the central
    // directory. 0 for an entry whose local header another entry shares.
    uint64_t data_limit = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flags = 0; // general purpose bits; bit 0: encrypted
};

namespace {

constexpr size_t read_chunk = 64 * 1024;
// Signatures as le32 reads them: for the first, the file holds the bytes 50 4b 03 04.
constexpr uint32_t local_signature = 0x04034b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t zip64_end_signature = 0x06064b50;
constexpr uint32_t zip64_locator_signature = 0x07064b50;
// Sizes of the fixed part of each record; names, extra fields and comments come on top.
constexpr size_t end_size = 22;
constexpr size_t central_size = 46;
constexpr size_t local_size = 30;
constexpr size_t zip64_end_size = 56;
constexpr size_t zip64_locator_size = 20;

// Built byte by byte, so neither alignment nor the host's byte order matters: 34 12 gives 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened before the shift; as an int, a top byte of 0x80 or more shifted by 24 would
// reach the sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | uint64_t{le32(p + 4)} << 32;
}

// All `size` bytes at `offset`, or false.
bool read_at(int fd, uint8_t* destination, uint64_t size, uint64_t offset) {
    while (size > 0) {
        // pread leaves the file position alone, which libzip's duplicate of the descriptor shares.
        // One call may give fewer bytes than asked, hence the loop.
        const ssize_t n =
            ::pread(fd, destination, std::min<uint64_t>(size, uint64_t{1} << 30), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before size bytes were in, which counts as failure.
        if (n <= 0) {
            return false;
        }
        destination += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Where the central directory lies and how many entries it holds.
struct Directory {
    uint64_t offset;
    uint64_t size;
    uint64_t count;
    uint64_t end; // where the records after it begin: it must end before
};

// The end record: the last signature in the file's tail whose comment fits the tail, then the zip64
// records when the end record defers to them. Archives spanning several disks are not read.
std::optional<Directory> find_directory(int fd, uint64_t file_size, bool& read_failed) {
    if (file_size < end_size) {
        return std::nullopt;
    }
    // The comment length is a 16-bit field, so the end record starts within the last 22 + 65535 =
    // 65557 bytes.
    const uint64_t tail_size = std::min<uint64_t>(file_size, end_size + 0xFFFF);
    const uint64_t tail_offset = file_size - tail_size;
    std::vector<uint8_t> tail(tail_size);
    if (!read_at(fd, tail.data(), tail_size, tail_offset)) {
        read_failed = true;
        return std::nullopt;
    }
    // Counts down to 0 inclusive without wrapping: a 22-byte tail starts at 1 and tests position 0
    // once.
    for (uint64_t at = tail_size - end_size + 1; at-- > 0;) {
        const uint8_t* end = tail.data() + at;
        if (le32(end) != end_signature || at + end_size + le16(end + 20) > tail_size) {
            continue;
        }
        // A candidate that passes the signature test but spans disks ends the search; earlier
        // signatures are not tried.
        if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10)) {
            return std::nullopt;
        }
        Directory directory{le32(end + 16), le32(end + 12), le16(end + 10), tail_offset + at};
        // An all-ones value in any of the three fields means that the real one is in the zip64
        // record.
        if (directory.count == 0xFFFF || directory.size == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF) {
            if (directory.end < zip64_locator_size) {
                return std::nullopt;
            }
            uint8_t locator[zip64_locator_size];
            uint8_t record[zip64_end_size];
            // The locator must sit directly before the end record, name disk 0 and count at most
            // one disk.
            if (!read_at(fd, locator, sizeof locator, directory.end - zip64_locator_size) ||
                le32(locator) != zip64_locator_signature || le32(locator + 4) != 0 ||
                le32(locator + 16) > 1) {
                return std::nullopt;
            }
            const uint64_t record_offset = le64(locator + 8);
            // Compares by subtraction in an order that cannot wrap: the record's 56 bytes have to
            // fit between its offset and the locator.
            if (record_offset > directory.end - zip64_locator_size ||
                directory.end - zip64_locator_size - record_offset < zip64_end_size ||
                !read_at(fd, record, sizeof record, record_offset) || le32(record) != zip64_end_signature ||
                le32(record + 16) != 0 || le32(record + 20) != 0 || le64(record + 24) != le64(record + 32)) {
                return std::nullopt;
            }
            // end moves back to the zip64 record, so the directory may not run into it.
            directory = {le64(record + 48), le64(record + 40), le64(record + 32), record_offset};
        }
        // Uses subtraction instead of offset + size, which could overflow. A record takes at least
        // 46 bytes, so a 460-byte directory may claim 10 entries at most; parse_directory reserves
        // memory by that count.
        if (directory.offset > directory.end || directory.size > directory.end - directory.offset ||
            directory.count > directory.size / central_size) {
            return std::nullopt;
        }
        return directory;
    }
    return std::nullopt;
}

// The 64-bit values of an entry's zip64 extra field that its 32-bit fields defer to, in their order.
bool read_zip64_extra(const uint8_t* extra, size_t length, uint64_t& size, uint64_t& compressed_size,
                      uint64_t& local_header, bool want_size, bool want_compressed, bool want_offset) {
    // A field is a 2-byte ID, a 2-byte length and then the data; fewer than 4 bytes left cannot
    // hold another.
    while (length >= 4) {
        const uint16_t id = le16(extra);
        const uint16_t data_length = le16(extra + 2);
        if (size_t{data_length} > length - 4) {
            return false;
        }
        if (id == 0x0001) {
            const uint8_t* p = extra + 4;
            const uint8_t* end = p + data_length;
            // Values are present only for the fields that defer, packed without gaps: if just the
            // offset defers, the first 8 bytes are the offset.
            for (const auto& [wanted, value] :
                 {std::pair{want_size, &size}, std::pair{want_compressed, &compressed_size},
                  std::pair{want_offset, &local_header}}) {
                if (!wanted) {
                    continue;
                }
                if (end - p < 8) {
                    return false;
                }
                *value = le64(p);
                p += 8;
            }
            return true;
        }
        extra += 4 + data_length;
        length -= 4 + size_t{data_length};
    }
    // No zip64 field was found, which is acceptable only if nothing deferred to one.
    return !want_size && !want_compressed && !want_offset;
}

struct ZstdStreamFree {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Gives the next bytes of an entry's data into a buffer: the count given, 0 at the end, -1 on an error.
using Source = std::function<int64_t(uint8_t* buffer, size_t capacity)>;

// Counts and checks what the decoder produces before it reaches the caller's sink.
class CheckedOutput {
public:
    // Requires expected_size <= max_size, which open_entry has checked. The sink is kept by
    // reference and must outlive this object.
    CheckedOutput(uint64_t expected_size, uint64_t max_size, const ZipReader::Sink& sink)
        : expected_size_(expected_size), max_size_(max_size), sink_(sink) {}

    ZipReadResult put(const uint8_t* data, size_t size) {
        if (size == 0) {
            return ZipReadResult::Good;
        }
        // produced_ never exceeds expected_size_, so the subtraction cannot wrap. With 100
        // expected and 90 produced, 20 more are refused: TooLarge under a limit of 105, Damaged
        // under 200.
        if (size > expected_size_ - produced_) {
            return produced_ + size > max_size_ ? ZipReadResult::TooLarge : ZipReadResult::Damaged;
        }
        produced_ += size;
        crc_ = crc32(crc_, data, size);
        return sink_(data, size) ? ZipReadResult::Good : ZipReadResult::WriteFailed;
    }
    // put stops an excess; this catches data that ended short or have the wrong CRC.
    ZipReadResult finish(uint32_t expected_crc) const {
        return produced_ == expected_size_ && crc_ == expected_crc ? ZipReadResult::Good
                                                                   : ZipReadResult::Damaged;
    }

private:
    uint64_t expected_size_;
    uint64_t max_size_;
    const ZipReader::Sink& sink_;
    uint64_t produced_ = 0;
    uint32_t crc_ = 0;
};

// Serves stored entries and also those that libzip has already decompressed.
ZipReadResult copy_plain(const Source& source, CheckedOutput& output) {
    std::vector<uint8_t> buffer(read_chunk);
    for (;;) {
        const int64_t n = source(buffer.data(), buffer.size());
        if (n < 0) {
            return ZipReadResult::Damaged;
        }
        if (n == 0) {
            return ZipReadResult::Good;
        }
        if (const ZipReadResult r = output.put(buffer.data(), static_cast<size_t>(n));
            r != ZipReadResult::Good) {
            return r;
        }
    }
}

ZipReadResult copy_zstd(const Source& source, CheckedOutput& output) {
    std::unique_ptr<ZSTD_DStream, ZstdStreamFree> stream(ZSTD_createDStream());
    if (!stream) {
        return ZipReadResult::Damaged;
    }
    std::vector<uint8_t> input(ZSTD_DStreamInSize());
    std::vector<uint8_t> decoded(ZSTD_DStreamOutSize());
    // Starts false, so an entry without any compressed bytes is Damaged.
    bool frame_ended = false;
    for (;;) {
        const int64_t n = source(input.data(), input.size());
        if (n < 0) {
            return ZipReadResult::Damaged;
        }
        if (n == 0) {
            // The compressed data ended: a frame left open is a truncated entry.
            return frame_ended ? ZipReadResult::Good : ZipReadResult::Damaged;
        }
        ZSTD_inBuffer in{input.data(), static_cast<size_t>(n), 0};
        // A full output buffer may mean the decoder still holds decoded bytes even with the input
        // used up, so another round is run.
        bool output_full = false;
        // Decode until the input is used up and the decoder holds nothing more for it.
        while (in.pos < in.size || output_full) {
            ZSTD_outBuffer out{decoded.data(), decoded.size(), 0};
            const size_t consumed_before = in.pos;
            const size_t hint = ZSTD_decompressStream(stream.get(), &out, &in);
            if (ZSTD_isError(hint)) {
                return ZipReadResult::Damaged;
            }
            if (hint == 0) {
                frame_ended = true;
            } else if (in.pos != consumed_before || out.pos > 0) {
                // Progress after an ended frame means a new frame has begun. A round that neither
                // consumed nor produced, as after output that filled the buffer exactly, must not
                // reopen the finished one.
                frame_ended = false;
            }
            output_full = out.pos == out.size;
            if (const ZipReadResult r = output.put(decoded.data(), out.pos); r != ZipReadResult::Good) {
                return r;
            }
        }
    }
}

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

ZipReadResult copy_deflate(const Source& source, CheckedOutput& output) {
    z_stream stream{};
    // Negative window bits select raw deflate, without the zlib header and checksum, which is how
    // zip stores it. The zeroed z_stream picks zlib's own allocator.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return ZipReadResult::Damaged;
    }
    // Created only after inflateInit2 succeeded and declared after stream, so inflateEnd runs
    // once, while stream still exists.
    const std::unique_ptr<z_stream, InflateEnd> end(&stream);
    std::vector<uint8_t> input(read_chunk);
    std::vector<uint8_t> decoded(read_chunk);
    for (;;) {
        if (stream.avail_in == 0) {
            const int64_t n = source(input.data(), input.size());
            if (n <= 0) {
                return ZipReadResult::Damaged; // the data ended, or failed, before the stream did
            }
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(n);
        }
        stream.next_out = decoded.data();
        stream.avail_out = static_cast<uInt>(decoded.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            return ZipReadResult::Damaged;
        }
        const size_t produced = decoded.size() - stream.avail_out;
        if (const ZipReadResult r = output.put(decoded.data(), produced); r != ZipReadResult::Good) {
            return r;
        }
        // Compressed bytes after the end of the stream are not looked at; finish judges the output
        // alone.
        if (status == Z_STREAM_END) {
            return ZipReadResult::Good;
        }
    }
}

// A raw deflate stream decoded straight into the caller's memory: it must end after exactly `size`
// bytes.
ZipReadResult inflate_into(const Source& source, uint8_t* destination, uint64_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return ZipReadResult::Damaged;
    }
    const std::unique_ptr<z_stream, InflateEnd> end(&stream);
    std::vector<uint8_t> input(read_chunk);
    // zlib counts room in 32 bits: the destination is handed over in pieces.
    constexpr uint64_t piece = uint64_t{1} << 30;
    // Bytes not yet handed to zlib. For 1.5 GiB the first piece is 1 GiB with 0.5 GiB of room
    // left, and the second takes the rest.
    uint64_t room = size;
    uint8_t nothing = 0; // zlib wants somewhere to write even for an empty entry
    stream.next_out = size > 0 ? destination : &nothing;
    for (;;) {
        // zlib advances next_out itself and the pieces are contiguous, so only avail_out is
        // refilled.
        if (stream.avail_out == 0 && room > 0) {
            stream.avail_out = static_cast<uInt>(std::min(room, piece));
            room -= stream.avail_out;
        }
        if (stream.avail_in == 0) {
            const int64_t n = source(input.data(), input.size());
            if (n <= 0) {
                return ZipReadResult::Damaged;
            }
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(n);
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            // Both have to be zero: otherwise the stream ended short of size.
            return stream.avail_out == 0 && room == 0 ? ZipReadResult::Good : ZipReadResult::Damaged;
        }
        // No progress possible: the destination is full with the stream going on (more data than
        // recorded), or the data are damaged.
        if (status != Z_OK) {
            return ZipReadResult::Damaged;
        }
    }
}

// A zstd entry decoded straight into the caller's memory: exactly `size` bytes and an ended frame.
ZipReadResult decode_zstd_into(const Source& source, uint8_t* destination, uint64_t size) {
    std::unique_ptr<ZSTD_DStream, ZstdStreamFree> stream(ZSTD_createDStream());
    if (!stream) {
        return ZipReadResult::Damaged;
    }
    std::vector<uint8_t> input(ZSTD_DStreamInSize());
    // One output buffer spans the whole entry, so out.pos adds up over the calls.
    ZSTD_outBuffer out{destination, static_cast<size_t>(size), 0};
    // Nonzero until the decoder reports an ended frame, so empty data count as Damaged.
    size_t hint = 1;
    for (;;) {
        const int64_t n = source(input.data(), input.size());
        if (n < 0) {
            return ZipReadResult::Damaged;
        }
        if (n == 0) {
            return hint == 0 && out.pos == size ? ZipReadResult::Good : ZipReadResult::Damaged;
        }
        ZSTD_inBuffer in{input.data(), static_cast<size_t>(n), 0};
        while (in.pos < in.size) {
            const size_t consumed_before = in.pos;
            const size_t produced_before = out.pos;
            hint = ZSTD_decompressStream(stream.get(), &out, &in);
            if (ZSTD_isError(hint)) {
                return ZipReadResult::Damaged;
            }
            // Output full with input left that the decoder cannot take: more data than recorded.
            if (in.pos == consumed_before && out.pos == produced_before) {
                return ZipReadResult::Damaged;
            }
        }
    }
}

// Reads until `size` bytes are in or the data end; the count read, or -1 on a read error.
int64_t read_fully(const Source& source, uint8_t* destination, uint64_t size) {
    // A Source may give less than asked, so this loops. A short count is no error here; the caller
    // compares it.
    uint64_t done = 0;
    while (done < size) {
        const int64_t n = source(destination + done,
                                 static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t{1} << 30)));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Must agree with the decoder choice in stream and read_into, whose fallback branch expects plain
// bytes.
bool own_method(uint16_t method) {
    return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE || method == zip_method_zstd;
}

// Every record of the central directory, checked to lie inside it.
bool parse_directory(const std::vector<uint8_t>& bytes, uint64_t count, std::vector<ZipDirectoryEntry>& out) {
    out.reserve(static_cast<size_t>(count));
    size_t at = 0;
    for (uint64_t i = 0; i < count; i++) {
        // Checked before any field is read. at never passes bytes.size(), since the record's
        // lengths are checked below before it advances.
        if (bytes.size() - at < central_size) {
            return false;
        }
        const uint8_t* record = bytes.data() + at;
        const size_t name_length = le16(record + 28);
        const size_t extra_length = le16(record + 30);
        const size_t comment_length = le16(record + 32);
        if (le32(record) != central_signature ||
            bytes.size() - at - central_size < name_length + extra_length + comment_length) {
            return false;
        }
        ZipDirectoryEntry& entry = out.emplace_back();
        const char* name = reinterpret_cast<const char*>(record + central_size);
        entry.name.assign(name, std::find(name, name + name_length, '\0'));
        entry.flags = le16(record + 8);
        entry.method = le16(record + 10);
        entry.crc = le32(record + 16);
        entry.compressed_size = le32(record + 20);
        entry.size = le32(record + 24);
        entry.local_header = le32(record + 42);
        // Taken before read_zip64_extra overwrites the fields they test.
        const bool wide_size = entry.size == 0xFFFFFFFF;
        const bool wide_compressed = entry.compressed_size == 0xFFFFFFFF;
        const bool wide_offset = entry.local_header == 0xFFFFFFFF;
        if ((wide_size || wide_compressed || wide_offset) &&
            !read_zip64_extra(record + central_size + name_length, extra_length, entry.size,
                              entry.compressed_size, entry.local_header, wide_size, wide_compressed,
                              wide_offset)) {
            return false;
        }
        at += central_size + name_length + extra_length + comment_length;
    }
    return true;
}

// Each entry's data may run only up to the next local header (or the central directory): entries
// that share or overlap local entries would let a small archive inflate the same data many times.
void set_data_limits(std::vector<ZipDirectoryEntry>& entries, uint64_t directory_offset) {
    // Positions are sorted instead of the entries: an index must keep matching the directory
    // order, by which libzip finds the same entry.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries[a].local_header < entries[b].local_header; });
    // Walks from the last local header back. Headers at 0, 100 and 300 with the directory at 500
    // get the limits 100, 300 and 500.
    uint64_t limit = directory_offset;
    for (size_t k = order.size(); k-- > 0;) {
        ZipDirectoryEntry& entry = entries[order[k]];
        // Sorting puts equal headers side by side, so the two neighbours suffice. A limit of 0
        // then makes open_entry refuse each of them.
        const bool shared =
            (k > 0 && entries[order[k - 1]].local_header == entry.local_header) ||
            (k + 1 < order.size() && entries[order[k + 1]].local_header == entry.local_header);
        entry.data_limit = shared ? 0 : limit;
        // min keeps a header recorded beyond the directory from raising the limit for the ones
        // before it.
        limit = std::min(limit, entry.local_header);
    }
}

} // namespace

// out is emptied first and set only on Good, so a failure never leaves the previous reader in it.
ZipOpenResult ZipReader::open(const std::filesystem::path& path, std::unique_ptr<ZipReader>& out) {
    out.reset();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ZipOpenResult::CannotOpen;
    }
    // A folder opens read-only but is not a file to read.
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return ZipOpenResult::CannotOpen;
    }
    const auto file_size = static_cast<uint64_t>(status.st_size);
    bool read_failed = false;
    const std::optional<Directory> directory = find_directory(fd, file_size, read_failed);
    std::vector<ZipDirectoryEntry> entries;
    std::vector<uint8_t> bytes;
    if (directory) {
        // find_directory has bounded the size by the file's length, so a false claim cannot ask
        // for more memory than the file is long.
        bytes.resize(static_cast<size_t>(directory->size));
        read_failed = !read_at(fd, bytes.data(), bytes.size(), directory->offset);
    }
    // Up to the constructor call below fd belongs to this function, so the failure path closes it.
    if (read_failed || !directory || !parse_directory(bytes, directory->count, entries)) {
        ::close(fd);
        return read_failed ? ZipOpenResult::CannotOpen : ZipOpenResult::NotAZip;
    }
    set_data_limits(entries, directory->offset);
    out.reset(new ZipReader(fd, file_size, std::move(entries)));
    return ZipOpenResult::Good;
}

ZipReader::ZipReader(int fd, uint64_t file_size, std::vector<ZipDirectoryEntry> entries)
    : fd_(fd), file_size_(file_size), entries_(std::move(entries)) {}

// archive_ was opened read-only on a duplicate of fd_; zip_discard closes that one, and fd_ is
// closed separately.
ZipReader::~ZipReader() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
    ::close(fd_);
}

::zip* ZipReader::libzip() const {
    // Opened on first need and cached, though the method is const; after a failure archive_ stays
    // null and the next call tries again.
    if (archive_ == nullptr) {
        const int fd = ::dup(fd_);
        int error = 0;
        archive_ = fd < 0 ? nullptr : zip_fdopen(fd, ZIP_RDONLY, &error);
        // zip_fdopen takes over the duplicate only when it succeeds.
        if (archive_ == nullptr && fd >= 0) {
            ::close(fd);
        }
    }
    return archive_;
}

uint64_t ZipReader::entry_count() const {
    return entries_.size();
}

std::optional<std::string> ZipReader::entry_name(uint64_t index) const {
    if (index >= entries_.size()) {
        return std::nullopt;
    }
    return entries_[index].name;
}

// The first match in directory order wins. With ignore_case an earlier "Mod.json" is found before
// a later exact "mod.json".
std::optional<uint64_t> ZipReader::find(const std::string& name, bool ignore_case) const {
    // Stored names stop before a NUL, so such a name could not match.
    if (name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Folds ASCII letters only, whatever the locale; other bytes must be equal.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (uint64_t index = 0; index < entries_.size(); index++) {
        const std::string& candidate = entries_[index].name;
        if (candidate == name || (ignore_case && candidate.size() == name.size() &&
                                  std::equal(candidate.begin(), candidate.end(), name.begin(),
                                             [&](char a, char b) { return lower(a) == lower(b); }))) {
            return index;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> ZipReader::entry_size(uint64_t index) const {
    if (index >= entries_.size()) {
        return std::nullopt;
    }
    return entries_[index].size;
}

std::optional<uint16_t> ZipReader::entry_method(uint64_t index) const {
    if (index >= entries_.size()) {
        return std::nullopt;
    }
    return entries_[index].method;
}

std::optional<ZipEntryInfo> ZipReader::entry_info(uint64_t index) const {
    if (index >= entries_.size()) {
        return std::nullopt;
    }
    const ZipDirectoryEntry& entry = entries_[index];
    return ZipEntryInfo{entry.name, entry.size, entry.method};
}

// The entry's data: as stored for the methods this reader decodes itself (read by position from
// the local header on, so that the one check of size and CRC is this reader's), decompressed by
// libzip for the others.
ZipReadResult ZipReader::open_entry(uint64_t index, uint64_t max_size, const ZipDirectoryEntry*& entry,
                                    Source& source, std::shared_ptr<::zip_file>& file) const {
    if (index >= entries_.size()) {
        return ZipReadResult::NoSuchEntry;
    }
    entry = &entries_[index];
    // The claimed size is refused before anything is allocated or decoded for it.
    if (entry->size > max_size) {
        return ZipReadResult::TooLarge;
    }
    if ((entry->flags & 1) != 0) {
        return ZipReadResult::Damaged; // encrypted
    }
    // The local header must name the entry, and its data must end before the next local entry.
    const uint64_t name_length = entry->name.size();
    std::vector<uint8_t> header(local_size + name_length);
    // The first test also turns away shared headers, whose limit is 0, and keeps the subtraction
    // after it from wrapping.
    if (entry->local_header >= entry->data_limit || entry->data_limit - entry->local_header < header.size() ||
        !read_at(fd_, header.data(), header.size(), entry->local_header) ||
        le32(header.data()) != local_signature || le16(header.data() + 26) != name_length ||
        std::memcmp(header.data() + local_size, entry->name.data(), name_length) != 0) {
        return ZipReadResult::Damaged;
    }
    // The extra field's length comes from the local header, since it may differ from the central
    // directory's.
    const uint64_t data = entry->local_header + local_size + name_length + le16(header.data() + 28);
    if (data > entry->data_limit || entry->compressed_size > entry->data_limit - data) {
        return ZipReadResult::Damaged;
    }
    if (!own_method(entry->method)) {
        ::zip* archive = libzip();
        // Flag 0 makes zip_fread return decompressed data.
        zip_file_t* opened = archive != nullptr ? zip_fopen_index(archive, index, 0) : nullptr;
        if (opened == nullptr) {
            return ZipReadResult::Damaged;
        }
        // The lambda keeps only a raw pointer, so the caller has to hold file for as long as it
        // uses source.
        file.reset(opened, zip_fclose);
        source = [raw = file.get()](uint8_t* buffer, size_t capacity) -> int64_t {
            return zip_fread(raw, buffer, capacity);
        };
        return ZipReadResult::Good;
    }
    // Stored data are not compressed, so the two sizes have to match.
    if (entry->method == ZIP_CM_STORE && entry->compressed_size != entry->size) {
        return ZipReadResult::Damaged;
    }
    // mutable, as the closure carries its own position and remaining count between calls. When
    // left reaches 0 it returns 0, which is the end mark of a Source.
    source = [fd = fd_, position = data, left = entry->compressed_size](uint8_t* buffer,
                                                                        size_t capacity) mutable -> int64_t {
        const uint64_t n = std::min<uint64_t>(capacity, left);
        if (n > 0 && !read_at(fd, buffer, n, position)) {
            return -1;
        }
        position += n;
        left -= n;
        return static_cast<int64_t>(n);
    };
    return ZipReadResult::Good;
}

// The sink gets data before the CRC is known, so what it received counts only once the result is
// Good.
ZipReadResult ZipReader::stream(uint64_t index, uint64_t max_size, const Sink& sink) const {
    const ZipDirectoryEntry* entry = nullptr;
    Source source;
    std::shared_ptr<::zip_file> file;
    if (const ZipReadResult opened = open_entry(index, max_size, entry, source, file);
        opened != ZipReadResult::Good) {
        return opened;
    }
    CheckedOutput output(entry->size, max_size, sink);
    const ZipReadResult copied = entry->method == zip_method_zstd  ? copy_zstd(source, output)
                                 : entry->method == ZIP_CM_DEFLATE ? copy_deflate(source, output)
                                                                   : copy_plain(source, output);
    if (copied != ZipReadResult::Good) {
        return copied;
    }
    return output.finish(entry->crc);
}

// capacity acts as the size limit, so a larger entry is refused before a byte is written; a later
// failure can leave destination partly filled.
ZipReadResult ZipReader::read_into(uint64_t index, uint8_t* destination, uint64_t capacity) const {
    const ZipDirectoryEntry* entry = nullptr;
    Source source;
    std::shared_ptr<::zip_file> file;
    if (const ZipReadResult opened = open_entry(index, capacity, entry, source, file);
        opened != ZipReadResult::Good) {
        return opened;
    }
    ZipReadResult decoded = ZipReadResult::Good;
    if (entry->method == zip_method_zstd) {
        decoded = decode_zstd_into(source, destination, entry->size);
    } else if (entry->method == ZIP_CM_DEFLATE) {
        decoded = inflate_into(source, destination, entry->size);
    } else {
        uint8_t extra = 0;
        // One byte more is asked for after the expected size, to find data that run on.
        if (read_fully(source, destination, entry->size) != static_cast<int64_t>(entry->size) ||
            read_fully(source, &extra, 1) != 0) {
            decoded = ZipReadResult::Damaged;
        }
    }
    if (decoded != ZipReadResult::Good) {
        return decoded;
    }
    return crc32(0, destination, static_cast<size_t>(entry->size)) == entry->crc ? ZipReadResult::Good
                                                                                 : ZipReadResult::Damaged;
}

ZipReadResult ZipReader::read(uint64_t index, uint64_t max_size, std::vector<uint8_t>& out) const {
    // Goes through a local buffer, so out keeps its old contents unless the result is Good.
    std::vector<uint8_t> bytes;
    const ZipReadResult result = read_reusing(index, max_size, bytes);
    if (result == ZipReadResult::Good) {
        out = std::move(bytes);
    }
    return result;
}

// Unlike with read, buffer may hold partial data after a failure.
ZipReadResult ZipReader::read_reusing(uint64_t index, uint64_t max_size, std::vector<uint8_t>& buffer) const {
    const std::optional<uint64_t> size = entry_size(index);
    if (!size) {
        return ZipReadResult::NoSuchEntry;
    }
    // Memory the buffer holds already costs nothing to fill: the entry is decoded straight into it.
    if (*size <= buffer.capacity() && *size <= max_size) {
        buffer.resize(static_cast<size_t>(*size));
        return read_into(index, buffer.data(), *size);
    }
    buffer.clear();
    // The recorded size is only a claim: the buffer grows with what is inflated, never past the claim
    // (more is refused), so that an honest entry ends with no room to spare.
    try {
        return stream(index, max_size, [&](const uint8_t* data, size_t n) {
            // For a fresh buffer and 150000 bytes in chunks of 65536, the capacity is asked to be
            // 65536, then 131072, then 150000, where the doubled 262144 is cut to the size.
            if (buffer.capacity() - buffer.size() < n) {
                buffer.reserve(static_cast<size_t>(
                    std::min<uint64_t>(*size, std::max<uint64_t>(buffer.capacity() * 2, buffer.size() + n))));
            }
            buffer.insert(buffer.end(), data, data + n);
            return true;
        });
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a size problem, not passed on as an exception.
        return ZipReadResult::TooLarge;
    }
}

// fd stays the caller's and is written from its current position. A failed result can leave part
// of the entry in it.
ZipReadResult ZipReader::extract(uint64_t index, uint64_t max_size, int fd) const {
    return stream(index, max_size, [fd](const uint8_t* data, size_t n) {
        while (n > 0) {
            const ssize_t written = ::write(fd, data, n);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            n -= static_cast<size_t>(written);
        }
        return true;
    });
}

} // namespace zorvek::mods
