// Checks of internal invariants: states that only a fault of this program can produce and that
// would otherwise corrupt data silently (a register cache out of step with its slots, a turn given
// twice, a slot map's books wrong). Debug and sanitizer builds check them (ZORVEK_CHECK_INVARIANTS)
// and end through the fatal-error path naming the condition; optimised builds compile them out, so
// a condition must have no effect the program relies on.
#pragma once

namespace kavrin::error_handling {

// Writes "Invariant broken: <condition>" to stderr, then ends as quick_exit does with status 1.
[[noreturn, gnu::cold]] void invariant_broken(const char* condition, const char* file, int line,
                                              const char* function);

} // namespace kavrin::error_handling

#ifdef ZORVEK_CHECK_INVARIANTS
#define KAVRIN_ASSERT(condition)                                                                             \
    do {                                                                                                     \
        if (!(condition)) [[unlikely]] {                                                                     \
            ::kavrin::error_handling::invariant_broken(#condition, __FILE__, __LINE__, __func__);            \
        }                                                                                                    \
    } while (false)
#else
// Not evaluated; sizeof keeps the names in it used.
#define KAVRIN_ASSERT(condition)                                                                             \
    do {                                                                                                     \
        (void)sizeof((condition) ? 1 : 0);                                                                   \
    } while (false)
#endif
