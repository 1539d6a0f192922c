// Every renderer thread names itself when it starts; background workers also lower their priority.
// Both act on the calling thread only and ignore refusals of the system.
#pragma once

#include <cstdint>
#include <string_view>

namespace Lumarc {

void setCurrentThreadName(std::string_view name);
// 0 idle (SCHED_IDLE), 1 nice 10, 2 nice 5, 3 nice 0, 4 nice -5, 5 nice -10; above 5 nice 0.
void setCurrentThreadPriority(uint32_t level);
// The nice value a level other than 0 sets.
int niceValueForPriority(uint32_t level);

} // namespace Lumarc
