/*
 * Installs mods in two phases, so that existing files stay in place until the user's batch is
 * committed. prepare_mod_install has a Stager copy mod files, or extract them from archives, to
 * ".new" names beside their destinations and record them in the batch. commit then renames them
 * into place, while cancel deletes them. The set of staged destinations and the byte budget are
 * shared by the inputs of one batch. A failing input adds a message to the batch and the next one
 * is still tried.
 */
#include "zorvek/mods/mod_install.hpp"

#include "zorvek/mods/manifest.hpp"
#include "zorvek/mods/mod_file_handle.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <unistd.h>

namespace zorvekui {

namespace fs = std::filesystem;
using zorvek::mods::ZipModFileHandle;
using zorvek::mods::ZipReader;
using zorvek::mods::ZipReadResult;

namespace {

// The zip reader's entry-name buffer: longer names are skipped, never cut.
constexpr size_t max_entry_name = 1023;

// Appends to the file name instead of replacing its extension: "a.nzm" with ".new" becomes
// "a.nzm.new", in the same folder.
std::filesystem::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// Looks at the link itself, so a symbolic link whose target is gone still counts as something to
// be replaced.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Errors are dropped on purpose, since callers also use this for files that may not be there.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A new file at `path`, never an existing one and never through a link; -1 on failure.
int create_staged_file(const fs::path& path) {
    // O_EXCL makes this fail when the name is taken, which is why callers clear leftovers first.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

class Stager {
public:
    Stager(const fs::path& mods_folder, ModInstallBatch& batch, const ModInstallLimits& limits)
        : mods_folder_(mods_folder), batch_(batch), limits_(limits), budget_(limits.max_batch_size) {
        // Resolved once here and compared with each archive entry's folder later. The weak form
        // accepts trailing parts of the path that don't exist yet.
        canonical_mods_folder_ = fs::weakly_canonical(mods_folder, folder_error_);
    }

    // Without the mods folder's real place, no destination can be checked to lie inside it.
    const std::error_code& folder_error() const { return folder_error_; }

    void stage_input(const fs::path& input) {
        zorvek::mods::ModOpenError error;
        std::error_code ec;
        const bool regular = fs::is_regular_file(input, ec);
        ZipModFileHandle container(input, error);
        // Both tests must pass before the archive is dereferenced further down.
        if (!regular || error != zorvek::mods::ModOpenError::Good) {
            fail(input.filename().string() + " is not a valid zip or mod.");
            return;
        }
        const fs::path extension = input.extension();
        // These two extensions mark a file that is itself a mod; any other zip is searched for
        // mods inside it. The comparison is case-sensitive.
        if (extension == ".lmz" || extension == ".nzm") {
            stage_mod_file(input, container);
        } else {
            stage_mods_from_archive(input, *container.archive());
        }
    }

private:
    void fail(std::string message) { batch_.errors.push_back(std::move(message)); }

    // Clears what a crashed installation may have left at a path's staged and kept names, unless
    // this batch staged it itself.
    void clear_leftovers(const fs::path& destination) {
        // A second input with the same destination must not delete the staged file that the first
        // one is still waiting to commit.
        if (!staged_.contains(destination)) {
            remove_quietly(staged_path(destination));
            remove_quietly(kept_path(destination));
        }
    }

    // Fills the record from a container's manifest, or as a texture pack when it is one.
    bool identify(ZipModFileHandle& container, const fs::path& path, bool is_pack,
                  zorvek::Version pack_version, PendingModInstall& record) {
        bool exists = false;
        const std::vector<uint8_t> manifest_data = container.read_file("mod.json", exists);
        if (exists) {
            zorvek::mods::ModManifest manifest;
            std::string param;
            if (zorvek::mods::parse_manifest(manifest, manifest_data, param) !=
                zorvek::mods::ModOpenError::Good) {
                // A manifest that fails to parse rejects the container outright; it is not tried
                // as a texture pack afterwards.
                return false;
            }
            record.mod_id = manifest.mod_id;
            record.display_name = manifest.display_name;
            record.version = manifest.version;
            return true;
        }
        if (is_pack && container.archive() != nullptr && container.archive()->find("lumarc.json", true)) {
            // A pack has no manifest id, so its file name supplies one: "pack.lmz" gives "pack".
            // Callers therefore pass the final path, as the stem of "pack.lmz.new" would be
            // "pack.lmz".
            record.mod_id = path.stem().string();
            record.display_name = record.mod_id;
            record.version = pack_version;
            return true;
        }
        return false;
    }

    // Stages one mod file under its own file name, directly in the mods folder. Identification
    // reads the input itself, so nothing is copied for a file that is not a mod.
    void stage_mod_file(const fs::path& input, ZipModFileHandle& container) {
        const fs::path destination = mods_folder_ / input.filename();
        const fs::path staged = staged_path(destination);
        PendingModInstall record;
        if (!identify(container, input, input.extension() == ".lmz", zorvek::Version{0, 0, 0, ""}, record)) {
            fail(input.string() + " is not a mod.");
            if (!staged_.contains(destination)) {
                remove_quietly(staged);
            }
            return;
        }
        record.destination_path = destination;
        clear_leftovers(destination);
        std::error_code ec;
        const uintmax_t size = fs::file_size(input, ec);
        // The tests run left to right, so the copy starts only once the size is known, fits the
        // budget and the destination is free. Given a/x.nzm and b/x.nzm in one batch, the second
        // is refused here.
        if (ec || size > budget_ || staged_.contains(destination) || !copy_to_staged(input, staged)) {
            fail("Unable to install " + input.filename().string() + " to mod directory.");
            return;
        }
        // The budget is charged after a successful copy, so a refused file takes nothing from
        // later ones.
        budget_ -= size;
        staged_.insert(destination);
        record.replaces_existing = exists_no_follow(destination);
        batch_.pending_installs.push_back(std::move(record));
    }

    // Copies in blocks of 64 KiB and reports success only if reading, writing and closing all
    // worked. On failure after the staged file was created, that file is removed.
    bool copy_to_staged(const fs::path& from, const fs::path& staged) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            return false;
        }
        const int out = create_staged_file(staged);
        if (out < 0) {
            ::close(in);
            return false;
        }
        bool good = true;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            // A signal can interrupt the call before any data moved; that is a retry, not an
            // error.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Zero means the end of the file, a negative count a read error.
                good = n == 0;
                break;
            }
            // A write may take less than it was given: if 40000 of 65536 bytes go out, the next
            // round starts at offset 40000 with 25536 left.
            for (ssize_t done = 0; done < n && good;) {
                const ssize_t written = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                // A write of zero bytes counts as failure, since otherwise the loop could repeat
                // without progress.
                good = written > 0;
                done += written > 0 ? written : 0;
            }
            if (!good) {
                break;
            }
        }
        ::close(in);
        // The close stands first so that it runs even when the copy already failed, and because a
        // write error may show up only at that point.
        good = ::close(out) == 0 && good;
        if (!good) {
            remove_quietly(staged);
        }
        return good;
    }

    // Where an entry goes, or nothing for an entry that must be ignored: a name that is
    // absolute, climbs with "..", or whose folder does not resolve inside the mods folder.
    std::optional<fs::path> entry_destination(const std::string& name) {
        // A NUL byte would end the path early in system calls, making the file opened differ from
        // the name checked.
        if (name.empty() || name.size() > max_entry_name || name.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        // Backslashes become separators before any check, so "..\x.nzm" splits into ".." and
        // "x.nzm" and is caught below instead of passing as one odd file name.
        std::string portable = name;
        for (char& c : portable) {
            if (c == '\\') {
                c = '/';
            }
        }
        const fs::path relative(portable);
        // On POSIX "C:/x.nzm" is a relative path, so the absolute test alone would let a drive
        // letter through.
        const bool drive = portable.size() >= 2 && std::isalpha(static_cast<unsigned char>(portable[0])) &&
                           portable[1] == ':';
        if (relative.is_absolute() || drive) {
            return std::nullopt;
        }
        // Whole components are compared, so a name such as "a..b.nzm" is still accepted.
        for (const fs::path& part : relative) {
            if (part == ".." || part == ".") {
                return std::nullopt;
            }
        }
        const fs::path destination = mods_folder_ / relative;
        // An entry ending in a slash stands for a folder and has no file to stage.
        if (!destination.has_filename()) {
            return std::nullopt;
        }
        std::error_code ec;
        // Resolves links in the part of the folder that exists, so a linked subfolder is judged by
        // where it really leads.
        const fs::path folder = fs::weakly_canonical(destination.parent_path(), ec);
        if (ec) {
            return std::nullopt;
        }
        // Compares component by component, not as text: for a mods folder /data/mods, the folder
        // /data/mods2 differs at its second name although the string starts the same. Reaching the
        // end of the mods folder's path means the entry lies in it or below it.
        const auto [mods_end, folder_at] = std::mismatch(
            canonical_mods_folder_.begin(), canonical_mods_folder_.end(), folder.begin(), folder.end());
        if (mods_end != canonical_mods_folder_.end()) {
            return std::nullopt;
        }
        return destination;
    }

    // The entry extracted to the staged name of `destination`; false when anything failed, with
    // the staged file gone again.
    bool extract_entry(const ZipReader& archive, uint64_t index, const fs::path& destination, bool& created) {
        clear_leftovers(destination);
        const fs::path staged = staged_path(destination);
        // A destination already staged in this batch is treated like a file that could not be
        // created, so the first one stays untouched. `created` tells the caller which message
        // fits.
        const int fd = staged_.contains(destination) ? -1 : create_staged_file(staged);
        created = fd >= 0;
        if (fd < 0) {
            return false;
        }
        // Whichever limit is tighter applies: with 100 bytes allowed per entry and 30 left in the
        // budget, extraction is capped at 30.
        const uint64_t cap = std::min(limits_.max_entry_size, budget_);
        const ZipReadResult result = archive.extract(index, cap, fd);
        // Closed before the result is examined, so the descriptor is released on both paths.
        const bool closed = ::close(fd) == 0;
        if (result != ZipReadResult::Good || !closed) {
            remove_quietly(staged);
            return false;
        }
        std::error_code ec;
        // Taking the smaller value keeps the unsigned budget from wrapping below zero. If the size
        // query fails it returns the largest value, which leaves a budget of 0.
        budget_ -= std::min<uint64_t>(budget_, fs::file_size(staged, ec));
        staged_.insert(destination);
        return true;
    }

    // Goes through the archive once, staging mod containers and native libraries as they come.
    // Libraries are gathered in a list and assigned after the loop, because the mod they belong to
    // may follow them in the archive.
    void stage_mods_from_archive(const fs::path& input, const ZipReader& archive) {
        const std::string archive_name = input.filename().string();
        bool has_container = false;
        // An index instead of a pointer, since pending_installs can move its elements as it grows.
        std::optional<size_t> owner;
        std::vector<fs::path> libraries;
        for (uint64_t index = 0; index < archive.entry_count(); ++index) {
            const std::optional<std::string> name = archive.entry_name(index);
            if (!name) {
                continue;
            }
            const std::optional<fs::path> destination = entry_destination(*name);
            if (!destination) {
                continue;
            }
            const fs::path extension = destination->extension();
            if (extension == ".lmz" || extension == ".nzm") {
                // Set on the name alone, so an archive whose mods all fail reports those failures
                // without also claiming that it holds no mods.
                has_container = true;
                bool created = false;
                // The container is written out before it is identified because ZipModFileHandle
                // opens a path, not an entry inside another archive.
                if (!extract_entry(archive, index, *destination, created)) {
                    fail(created ? "Failed to install " + archive_name + " to mod directory."
                                 : std::string("Unable to write to mod directory."));
                    continue;
                }
                const fs::path staged = staged_path(*destination);
                zorvek::mods::ModOpenError error;
                ZipModFileHandle container(staged, error);
                PendingModInstall record;
                if (error != zorvek::mods::ModOpenError::Good ||
                    !identify(container, *destination, extension == ".lmz", zorvek::Version{-1, -1, -1, ""},
                              record)) {
                    fail("Invalid mod (" + destination->filename().string() + ") in " + archive_name + ".");
                    remove_quietly(staged);
                    // Forgetting the destination lets a later entry or input of the same name be
                    // staged.
                    staged_.erase(*destination);
                    continue;
                }
                record.destination_path = *destination;
                record.replaces_existing = exists_no_follow(*destination);
                batch_.pending_installs.push_back(std::move(record));
                // The first .nzm accepted from this archive becomes the owner of the libraries; a
                // .lmz does not qualify.
                if (extension == ".nzm" && !owner) {
                    owner = batch_.pending_installs.size() - 1;
                }
            } else if (extension == native_library_extension) {
                bool created = false;
                if (!extract_entry(archive, index, *destination, created)) {
                    fail("Failed to install " + archive_name + " to mod directory.");
                    continue;
                }
                libraries.push_back(*destination);
            }
        }
        // Libraries with no .nzm to own them would be in no record, and neither commit nor cancel
        // would find their staged files, so they are deleted here.
        if (!libraries.empty() && !owner) {
            for (const fs::path& library : libraries) {
                remove_quietly(staged_path(library));
                staged_.erase(library);
            }
        } else if (owner) {
            PendingModInstall& record = batch_.pending_installs[*owner];
            for (const fs::path& library : libraries) {
                record.extra_paths.push_back(library);
                // Replacing any one of the libraries marks the whole mod as replacing something.
                record.replaces_existing = record.replaces_existing || exists_no_follow(library);
            }
        }
        if (!has_container) {
            fail("No mods found in " + archive_name + ".");
        }
    }

    fs::path mods_folder_;
    fs::path canonical_mods_folder_;
    std::error_code folder_error_;
    ModInstallBatch& batch_;
    ModInstallLimits limits_;
    // Bytes this batch may still stage, counted down across its inputs.
    uint64_t budget_;
    std::set<fs::path> staged_; // destinations this batch has staged
};

// Moves the present file aside, puts the staged one in its place and then drops the old copy. The
// names share a folder, so these are renames rather than copies. A failure adds a message and
// removes the staged file.
void commit_staged_file(std::vector<std::string>& messages, const fs::path& destination) {
    const fs::path staged = staged_path(destination);
    const fs::path kept = kept_path(destination);
    const std::string failure = "Unable to rename " + destination.filename().string() + ".";
    std::error_code ec;
    const bool replacing = exists_no_follow(destination);
    if (replacing) {
        // A kept file from an earlier run would otherwise be in the way of the rename.
        remove_quietly(kept);
        fs::rename(destination, kept, ec);
        if (ec) {
            remove_quietly(staged);
            messages.push_back(failure);
            return;
        }
    }
    fs::rename(staged, destination, ec);
    if (ec) {
        remove_quietly(staged);
        // Puts the previous file back under its name. Should that fail as well, the message below
        // is still the one reported.
        if (replacing) {
            std::error_code ignored;
            fs::rename(kept, destination, ignored);
        }
        messages.push_back(failure);
        return;
    }
    // Reached only once the new file is in place; until then the old copy is what a rollback
    // needs.
    remove_quietly(kept);
}

} // namespace

fs::path staged_path(const fs::path& path) {
    return with_suffix(path, ".new");
}

fs::path kept_path(const fs::path& path) {
    return with_suffix(path, ".old");
}

void prepare_mod_install(const std::vector<fs::path>& paths, const fs::path& mods_folder,
                         ModInstallBatch& batch, const ModInstallLimits& limits) {
    // Clearing forgets earlier records but does not delete their staged files, so a batch that is
    // reused should first have been committed or cancelled.
    batch.errors.clear();
    batch.pending_installs.clear();
    for (const fs::path& path : paths) {
        // One bare library among the paths rejects the whole request, and since this loop runs
        // before the Stager exists, nothing has been staged yet.
        if (path.extension() == native_library_extension) {
            batch.errors.push_back(
                "The provided mod(s) must be installed without extracting the ZIP file(s). "
                "Please install the mod ZIP file(s) directly.");
            return;
        }
    }
    Stager stager(mods_folder, batch, limits);
    // Containment is checked against the resolved mods folder, so without it no input is staged.
    if (stager.folder_error()) {
        batch.errors.push_back("The mods folder \"" + mods_folder.string() +
                               "\" cannot be used: " + stager.folder_error().message() + ".");
        return;
    }
    for (const fs::path& path : paths) {
        stager.stage_input(path);
    }
}

// Files are committed one by one, and a failure does not undo or stop the others; an empty message
// list afterwards means each of them was installed. The records stay in the batch.
void ModInstallBatch::commit(std::vector<std::string>& messages) {
    messages.clear();
    for (const PendingModInstall& record : pending_installs) {
        commit_staged_file(messages, record.destination_path);
        for (const fs::path& extra : record.extra_paths) {
            commit_staged_file(messages, extra);
        }
    }
}

// Deletes just the staged names, extra libraries included. Installed files are left as they are,
// and staged files that are already gone are ignored.
void ModInstallBatch::cancel() {
    for (const PendingModInstall& record : pending_installs) {
        remove_quietly(staged_path(record.destination_path));
        for (const fs::path& extra : record.extra_paths) {
            remove_quietly(staged_path(extra));
        }
    }
}

} // namespace zorvekui
