// Fuzz target: the zip reader over an archive held in memory.
#include "zorvek/mods/zip_reader.hpp"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader opens a path, so the bytes go into a memory file reached through /proc/self/fd.
    // The descriptor stays open until the reads are done.
    const int fd = memfd_create("zip-fuzz", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0) {
            close(fd);
        }
        return 0;
    }
    std::unique_ptr<zorvek::mods::ZipReader> reader;
    if (zorvek::mods::ZipReader::open("/proc/self/fd/" + std::to_string(fd), reader) ==
        zorvek::mods::ZipOpenResult::Good) {
        // The cap bounds the time one input can take, however many entries its archive claims.
        for (uint64_t i = 0; i < reader->entry_count() && i < 64; ++i) {
            const std::optional<std::string> name = reader->entry_name(i);
            if (name) {
                // Looks each entry up by the name it gave.
                reader->find(*name, true);
            }
            std::vector<uint8_t> out;
            reader->read(i, 1 << 20, out);
        }
        reader->find("mod.json", false);
    }
    close(fd);
    return 0;
}
