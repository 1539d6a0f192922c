/*
 * Opens a folder through a replaceable opener, or by spawning xdg-open when none is set.
 */
#include "zorvek/platform/open_folder.hpp"

#include <cerrno>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace zorvek::platform {
namespace {

std::mutex opener_mutex;
FolderOpener replaced_opener;

bool spawn_xdg_open(const std::filesystem::path& folder) {
    std::string program = "xdg-open";
    std::string argument = folder.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp returns the error number itself, so any non-zero value means that no child
    // exists and there is nothing to reap.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reaped aside: the browser it starts may keep it waiting.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace

bool open_folder(const std::filesystem::path& folder) {
    FolderOpener opener;
    {
        std::lock_guard lock(opener_mutex);
        // Copied under the lock and called outside it, so a slow opener doesn't hold up
        // set_folder_opener and may even call it.
        opener = replaced_opener;
    }
    return opener ? opener(folder) : spawn_xdg_open(folder);
}

void set_folder_opener(FolderOpener opener) {
    std::lock_guard lock(opener_mutex);
    replaced_opener = std::move(opener);
}

} // namespace zorvek::platform
