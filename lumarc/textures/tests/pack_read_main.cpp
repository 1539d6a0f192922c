// Reads a texture pack the way the pack loader does (database, matching, low-mip cache, every matched
// image, each under its cap) and prints one line per step, so that a test can watch every file it opens
// (under strace). Usage: lumarc_pack_read <folder or archive> [base path]
#include "lumarc/textures/file_system.hpp"
#include "lumarc/textures/replacement_database.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// result added later. The "?" is reached only by a value that none of the cases names.
const char* describe(Lumarc::PackReadResult result) {
    switch (result) {
    case Lumarc::PackReadResult::Good:
        return "read";
    case Lumarc::PackReadResult::Missing:
        return "missing";
    case Lumarc::PackReadResult::TooLarge:
        return "too large";
    case Lumarc::PackReadResult::Failed:
        return "failed";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder or archive> [base path]\n", argv[0]);
        return 2;
    }
    // Everything the program opened before this line belongs to its start.
    static const char marker[] = "reading the pack\n";
    // A direct write reaches the trace at once, while printf could hold the text in its buffer
    // until after the pack's files were opened. The size leaves out the terminating null.
    if (write(STDOUT_FILENO, marker, sizeof marker - 1) < 0) {
        return 2;
    }
    const std::filesystem::path pack = argv[1];
    std::unique_ptr<Lumarc::FileSystem> fileSystem;
    std::error_code error;
    // With an error code these checks return false for a path that cannot be examined instead of
    // throwing, so a bad path ends at "no pack" below.
    if (std::filesystem::is_regular_file(pack, error)) {
        // Only an archive takes the base path; for a folder a second argument is ignored.
        fileSystem = Lumarc::FileSystemZip::create(pack, argc > 2 ? argv[2] : "");
    } else if (std::filesystem::is_directory(pack, error)) {
        fileSystem = std::make_unique<Lumarc::FileSystemDirectory>(pack);
    }
    if (!fileSystem) {
        std::printf("no pack\n");
        return 1;
    }
    std::vector<uint8_t> bytes;
    Lumarc::ReplacementDatabase database;
    Lumarc::ReplacementResolvedPathMap resolved;
    const Lumarc::PackReadResult databaseRead =
        Lumarc::readPackFile(*fileSystem, "lumarc.json", Lumarc::MaxPackDatabaseSize, bytes);
    std::printf("lumarc.json: %s\n", describe(databaseRead));
    std::string message;
    if (databaseRead == Lumarc::PackReadResult::Good) {
        try {
            // A refused text comes back as false with a message, while exceptions go to the
            // handler below. Either way the run goes on to the low-mip cache, and after a refusal
            // the map is empty, so no image is read.
            if (Lumarc::ReplacementDatabase::fromText(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), database,
                    message)) {
                database.resolvePaths(*fileSystem, 0, resolved, nullptr);
            } else {
                std::printf("JSON parsing error: %s\n", message.c_str());
            }
        } catch (const std::exception& e) {
            std::printf("JSON parsing error: %s\n", e.what());
        }
    }
    std::printf("lumarc-low-mip-cache.bin: %s\n",
                describe(Lumarc::readPackFile(*fileSystem, "lumarc-low-mip-cache.bin",
                                              Lumarc::MaxPackLowMipCacheSize, bytes)));
    std::vector<std::string> lines;
    for (const auto& [hash, path] : resolved) {
        const Lumarc::PackReadResult read =
            Lumarc::readPackFile(*fileSystem, path.relativePath, Lumarc::MaxPackImageSize, bytes);
        // The files are opened in the map's order, but their lines are sorted before printing, so
        // the output does not depend on that order. Hashes print as sixteen padded digits, so
        // sorting the text sorts by hash.
        lines.push_back(Lumarc::ReplacementDatabase::hashToString(hash) + " " + path.relativePath + ": " +
                        describe(read));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    // Files that are missing, too large or failed still end in status 0; they show only in the
    // printed lines.
    return 0;
}
