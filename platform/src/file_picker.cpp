/*
 * Asks the user for files or a folder by running a desktop dialog program and reading the paths it
 * prints. pick_files claims the single picker place under the lock and starts a detached thread,
 * which runs the backend, frees the place and then calls back. The default backend builds the
 * arguments for the first program found, captures its output and splits it into one path per line.
 * The two open_file_dialog functions only reshape that result for their callers.
 */
#include "zorvek/platform/file_picker.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zorvek::platform {
namespace {

namespace fs = std::filesystem;

// Guards picker_open, picker_threads and backend. It is held only for short updates, not while a
// dialog is open or a callback runs.
std::mutex picker_mutex;
std::condition_variable picker_done;
// A picker is showing: a further request gets nothing.
bool picker_open = false;
// Picker threads not yet ended (their callbacks included).
int picker_threads = 0;
FilePickerBackend backend;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders{path != nullptr ? path : ""};
    std::string folder;
    // Empty PATH entries are skipped instead of standing for the current folder, and an unset PATH
    // finds nothing.
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path{folder} / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& part : parts) {
        // The separator is added only once there is text before it, so "*.png" and "*.jpg" with a
        // space give "*.png *.jpg".
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

std::vector<std::string> kdialog_arguments(const FilePickerRequest& request) {
    const char* operation = request.kind == FilePickerKind::folder      ? "--getexistingdirectory"
                            : request.kind == FilePickerKind::save_file ? "--getsavefilename"
                                                                        : "--getopenfilename";
    // The "." is the start folder. kdialog takes its arguments by position, so it must be there
    // for the filter to follow it.
    std::vector<std::string> arguments{"kdialog", "--title", request.title, operation, "."};
    if (request.kind != FilePickerKind::folder && !request.filters.empty()) {
        std::vector<std::string> filters;
        for (const auto& filter : request.filters) {
            // One filter per line, such as "Images (*.png *.jpg)".
            filters.push_back(filter.description + " (" + joined(filter.patterns, " ") + ")");
        }
        arguments.push_back(joined(filters, "\n"));
    }
    if (request.kind == FilePickerKind::open_files && request.multiple) {
        // Without --separate-output kdialog prints all paths on one line, and the reader splits at
        // line ends.
        arguments.insert(arguments.end(), {"--multiple", "--separate-output"});
    }
    return arguments;
}

std::vector<std::string> zenity_arguments(const std::string& program, const FilePickerRequest& request) {
    std::vector<std::string> arguments{program, "--file-selection", "--title=" + request.title};
    if (request.kind == FilePickerKind::folder) {
        arguments.push_back("--directory");
    } else if (request.kind == FilePickerKind::save_file) {
        arguments.insert(arguments.end(), {"--save", "--confirm-overwrite"});
    } else if (request.multiple) {
        // zenity joins several paths with "|" by default; a newline gives the same output form as
        // kdialog's.
        arguments.insert(arguments.end(), {"--multiple", "--separator=\n"});
    }
    if (request.kind != FilePickerKind::folder) {
        for (const auto& filter : request.filters) {
            // zenity's form puts the name before a bar: "Images | *.png *.jpg".
            arguments.push_back("--file-filter=" + filter.description + " | " + joined(filter.patterns, " "));
        }
    }
    return arguments;
}

std::vector<std::string> picker_arguments(const std::string& program, const FilePickerRequest& request) {
    return program == "kdialog" ? kdialog_arguments(request) : zenity_arguments(program, request);
}

// Runs the program with its standard output on a pipe; its exit status and what it printed.
std::optional<std::pair<int, std::string>> run_and_capture(const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    // Close-on-exec keeps both pipe ends out of the child, and out of other programs started
    // meanwhile. The copy that dup2 makes on standard output lacks the flag, so that one stays
    // open.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // The pointers borrow from `arguments`, which must stay unchanged until the spawn returns.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    ssize_t got;
    // Reading ends at 0, which comes only when every write end is closed; hence the parent closes
    // its own first. The output is drained before the wait, because a child blocked on a full pipe
    // would never exit.
    while ((got = ::read(pipe_ends[0], buffer, sizeof(buffer))) != 0) {
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, which the caller treats like any other non-zero status:
    // no result.
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace

void set_file_picker_backend(FilePickerBackend replacement) {
    std::lock_guard lock{picker_mutex};
    backend = std::move(replacement);
}

FilePickerResult run_desktop_file_picker(const FilePickerRequest& request,
                                         const std::vector<std::string>& programs) {
    // Only the first program found gets a try. If it can't be started or the user cancels, the
    // next one isn't opened.
    for (const auto& program : programs) {
        if (!on_path(program)) {
            continue;
        }
        auto finished = run_and_capture(picker_arguments(program, request));
        if (!finished) {
            std::fprintf(stderr, "[Warn] Could not start the file picker %s\n", program.c_str());
            return std::nullopt;
        }
        if (finished->first != 0) {
            return std::nullopt; // cancelled
        }
        std::vector<fs::path> paths;
        std::stringstream lines{finished->second};
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty()) {
                paths.emplace_back(line);
            }
        }
        if (paths.empty()) {
            return std::nullopt;
        }
        return paths;
    }
    std::fprintf(stderr, "[Warn] No file picker is installed (zenity or kdialog)\n");
    return std::nullopt;
}

void pick_files(FilePickerRequest request, std::function<void(FilePickerResult)> done) {
    FilePickerBackend chosen;
    bool refused = false;
    {
        std::lock_guard lock{picker_mutex};
        // Test and claim happen under one lock, so two simultaneous requests can't both get the
        // place.
        refused = picker_open;
        if (!refused) {
            picker_open = true;
            picker_threads++;
            // Copied while locked, so replacing the backend later doesn't touch the one this
            // thread is running.
            chosen = backend ? backend : FilePickerBackend{[](const FilePickerRequest& r) {
                return run_desktop_file_picker(r);
            }};
        }
    }
    // Callbacks run without the picker's lock, so that one may open the next picker.
    if (refused) {
        done(std::nullopt);
        return;
    }
    // The order matters: picker_open is cleared before `done`, so that `done` can open another
    // picker, and picker_threads drops after it, so that waiting covers the callback. If `done`
    // starts a picker the count goes from 1 to 2 and back to 1, without touching 0 in between.
    std::thread{[request = std::move(request), done = std::move(done), chosen = std::move(chosen)] {
        FilePickerResult result = chosen(request);
        {
            std::lock_guard lock{picker_mutex};
            picker_open = false;
        }
        done(std::move(result));
        std::lock_guard lock{picker_mutex};
        picker_threads--;
        picker_done.notify_all();
    }}.detach();
}

void wait_for_file_pickers() {
    std::unique_lock lock{picker_mutex};
    // Must not be called from a `done` callback on a picker thread: that thread is still counted,
    // so the wait would never end.
    picker_done.wait(lock, [] { return picker_threads == 0; });
}

} // namespace zorvek::platform

namespace zorvek {

void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback) {
    platform::pick_files({"Select a file", false},
                         [callback = std::move(callback)](platform::FilePickerResult result) {
                             // An empty list also counts as nothing chosen, since front() needs an
                             // element.
                             if (result && !result->empty()) {
                                 callback(true, result->front());
                             } else {
                                 callback(false, {});
                             }
                         });
}

void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)> callback) {
    platform::pick_files({"Select files", true},
                         [callback = std::move(callback)](platform::FilePickerResult result) {
                             if (result) {
                                 callback(true, *result);
                             } else {
                                 callback(false, {});
                             }
                         });
}

} // namespace zorvek
