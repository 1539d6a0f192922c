// The names of the process's host threads as the kernel keeps them.
#pragma once

#include <string>
#include <vector>

namespace kavrin::test {

std::vector<std::string> task_names();

} // namespace kavrin::test
