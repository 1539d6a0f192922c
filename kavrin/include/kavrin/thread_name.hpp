// Names of host threads. Linux keeps 15 bytes of a thread's name: a longer name is shortened to its
// head and its tail (where the ids are) joined by '~', never inside a UTF-8 sequence.
#pragma once

#include <string>
#include <string_view>

namespace kavrin {

inline constexpr size_t host_thread_name_limit = 15;

// The name the host thread carries for `name`: unchanged when it fits.
std::string host_thread_name(std::string_view name);
// Names the calling host thread.
void name_current_thread(std::string_view name);

} // namespace kavrin
