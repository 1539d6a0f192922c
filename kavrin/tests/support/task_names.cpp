/*
 * Collects the kernel's name for each thread of this process, leaving out entries whose name
 * cannot be read, such as a thread that has just ended.
 */
#include "task_names.hpp"

#include <filesystem>
#include <fstream>

namespace kavrin::test {

std::vector<std::string> task_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace kavrin::test
