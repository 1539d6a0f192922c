#include "zorvek/mods/zip_reader.hpp"

#include "zorvek/mods/crc32.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

namespace zorvek::mods {

namespace {

constexpr size_t read_chunk = 64 * 1024;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct ZstdStreamFree {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Counts and checks what the decoder produces before it reaches the caller's sink.
class CheckedOutput {
public:
    CheckedOutput(uint64_t expected_size, uint64_t max_size, const ZipReader::Sink& sink)
        : expected_size_(expected_size), max_size_(max_size), sink_(sink) {}

    ZipReadResult put(const uint8_t* data, size_t size) {
        if (size == 0) {
            return ZipReadResult::Good;
        }
        if (size > expected_size_ - produced_) {
            return produced_ + size > max_size_ ? ZipReadResult::TooLarge : ZipReadResult::Damaged;
        }
        produced_ += size;
        crc_ = crc32(crc_, data, size);
        return sink_(data, size) ? ZipReadResult::Good : ZipReadResult::WriteFailed;
    }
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

ZipReadResult copy_plain(zip_file_t* file, CheckedOutput& output) {
    std::vector<uint8_t> buffer(read_chunk);
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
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

ZipReadResult copy_zstd(zip_file_t* file, CheckedOutput& output) {
    std::unique_ptr<ZSTD_DStream, ZstdStreamFree> stream(ZSTD_createDStream());
    if (!stream) {
        return ZipReadResult::Damaged;
    }
    std::vector<uint8_t> input(ZSTD_DStreamInSize());
    std::vector<uint8_t> decoded(ZSTD_DStreamOutSize());
    bool frame_ended = false;
    for (;;) {
        const zip_int64_t n = zip_fread(file, input.data(), input.size());
        if (n < 0) {
            return ZipReadResult::Damaged;
        }
        if (n == 0) {
            // The compressed data ended: a frame left open is a truncated entry.
            return frame_ended ? ZipReadResult::Good : ZipReadResult::Damaged;
        }
        ZSTD_inBuffer in{input.data(), static_cast<size_t>(n), 0};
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
                frame_ended = false;
            }
            output_full = out.pos == out.size;
            if (const ZipReadResult r = output.put(decoded.data(), out.pos); r != ZipReadResult::Good) {
                return r;
            }
        }
    }
}

} // namespace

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
    int error = 0;
    ::zip* archive = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ::close(fd);
        return error == ZIP_ER_READ || error == ZIP_ER_MEMORY ? ZipOpenResult::CannotOpen
                                                              : ZipOpenResult::NotAZip;
    }
    out.reset(new ZipReader(archive));
    return ZipOpenResult::Good;
}

ZipReader::~ZipReader() {
    zip_discard(archive_);
}

uint64_t ZipReader::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::optional<std::string> ZipReader::entry_name(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
        return std::nullopt;
    }
    return std::string(st.name);
}

std::optional<uint64_t> ZipReader::find(const std::string& name, bool ignore_case) const {
    if (name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const zip_int64_t index =
        zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW | (ignore_case ? ZIP_FL_NOCASE : 0));
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(index);
}

std::optional<uint64_t> ZipReader::entry_size(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        return std::nullopt;
    }
    return st.size;
}

std::optional<uint16_t> ZipReader::entry_method(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD)) {
        return std::nullopt;
    }
    return st.comp_method;
}

std::optional<ZipEntryInfo> ZipReader::entry_info(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    constexpr zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & needed) != needed) {
        return std::nullopt;
    }
    return ZipEntryInfo{st.name, st.size, st.comp_method};
}

namespace {

// The entry's record and its data opened for reading: raw (as stored) for stored and zstd entries,
// so that the one check of size and CRC is this reader's, decompressed by libzip for deflate.
ZipReadResult open_entry(::zip* archive, uint64_t index, uint64_t max_size, zip_stat_t& st, ZipFile& file) {
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
        return ZipReadResult::NoSuchEntry;
    }
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((st.valid & needed) != needed) {
        return ZipReadResult::Damaged;
    }
    if (st.size > max_size) {
        return ZipReadResult::TooLarge;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return ZipReadResult::Damaged;
    }
    const bool raw = st.comp_method == zip_method_zstd || st.comp_method == ZIP_CM_STORE;
    file.reset(zip_fopen_index(archive, index, raw ? ZIP_FL_COMPRESSED : 0));
    return file ? ZipReadResult::Good : ZipReadResult::Damaged;
}

// Reads until `size` bytes are in or the data end; the count read, or -1 on a read error.
int64_t read_fully(zip_file_t* file, uint8_t* destination, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const zip_int64_t n = zip_fread(file, destination + done, size - done);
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

// A zstd entry decoded straight into the caller's memory: exactly `size` bytes and an ended frame.
ZipReadResult decode_zstd_into(zip_file_t* file, uint8_t* destination, uint64_t size) {
    std::unique_ptr<ZSTD_DStream, ZstdStreamFree> stream(ZSTD_createDStream());
    if (!stream) {
        return ZipReadResult::Damaged;
    }
    std::vector<uint8_t> input(ZSTD_DStreamInSize());
    ZSTD_outBuffer out{destination, static_cast<size_t>(size), 0};
    size_t hint = 1;
    for (;;) {
        const zip_int64_t n = zip_fread(file, input.data(), input.size());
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

} // namespace

ZipReadResult ZipReader::stream(uint64_t index, uint64_t max_size, const Sink& sink) const {
    zip_stat_t st;
    ZipFile file;
    if (const ZipReadResult opened = open_entry(archive_, index, max_size, st, file);
        opened != ZipReadResult::Good) {
        return opened;
    }
    CheckedOutput output(st.size, max_size, sink);
    const ZipReadResult copied =
        st.comp_method == zip_method_zstd ? copy_zstd(file.get(), output) : copy_plain(file.get(), output);
    if (copied != ZipReadResult::Good) {
        return copied;
    }
    return output.finish(st.crc);
}

ZipReadResult ZipReader::read_into(uint64_t index, uint8_t* destination, uint64_t capacity) const {
    zip_stat_t st;
    ZipFile file;
    if (const ZipReadResult opened = open_entry(archive_, index, capacity, st, file);
        opened != ZipReadResult::Good) {
        return opened;
    }
    if (st.comp_method == zip_method_zstd) {
        if (const ZipReadResult decoded = decode_zstd_into(file.get(), destination, st.size);
            decoded != ZipReadResult::Good) {
            return decoded;
        }
    } else {
        uint8_t extra = 0;
        if (read_fully(file.get(), destination, st.size) != static_cast<int64_t>(st.size) ||
            read_fully(file.get(), &extra, 1) != 0) {
            return ZipReadResult::Damaged;
        }
    }
    return crc32(0, destination, static_cast<size_t>(st.size)) == st.crc ? ZipReadResult::Good
                                                                         : ZipReadResult::Damaged;
}

ZipReadResult ZipReader::read(uint64_t index, uint64_t max_size, std::vector<uint8_t>& out) const {
    const std::optional<uint64_t> size = entry_size(index);
    if (!size) {
        return ZipReadResult::NoSuchEntry;
    }
    if (*size > max_size) {
        return ZipReadResult::TooLarge;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(static_cast<size_t>(*size));
    } catch (const std::bad_alloc&) {
        return ZipReadResult::TooLarge;
    }
    const ZipReadResult result = stream(index, max_size, [&](const uint8_t* data, size_t n) {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    });
    if (result == ZipReadResult::Good) {
        out = std::move(bytes);
    }
    return result;
}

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
