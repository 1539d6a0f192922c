// The "SP Task Thread": runs every signal-processor task other than graphics through the runtime's
// task runner, one at a time, in the order submitted.
#pragma once

#include <cstdint>
#include <semaphore>
#include <thread>

namespace kavrin {

// Starts the thread; `started` is released once it runs.
std::thread launch_sp_task_thread(uint8_t* rdram, std::binary_semaphore& started);
// Ends the thread after the tasks queued before and joins it.
void stop_sp_task_thread(std::thread& thread);

} // namespace kavrin
