#include "lumarc/thread_names.hpp"

#include "kavrin/thread_name.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Lumarc {

void setCurrentThreadName(std::string_view name) {
    kavrin::name_current_thread(name);
}

int niceValueForPriority(uint32_t level) {
    static constexpr int niceValues[] = {19, 10, 5, 0, -5, -10};
    return level < 6 ? niceValues[level] : 0;
}

void setCurrentThreadPriority(uint32_t level) {
    sched_param param{};
    pthread_setschedparam(pthread_self(), level == 0 ? SCHED_IDLE : SCHED_OTHER, &param);
    if (level != 0) {
        // On Linux the nice value of a thread id is the thread's own.
        setpriority(PRIO_PROCESS, id_t(gettid()), niceValueForPriority(level));
    }
}

} // namespace Lumarc
