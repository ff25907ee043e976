/*
 * Reads the monotonic clock in milliseconds and polls a condition against a deadline taken from
 * that clock.
 */
#include "Clock.h"

#include <chrono>
#include <thread>
#include <time.h>

namespace emu
{

std::int64_t monotonicMs()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t> (ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = monotonicMs() + timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts.
        if (monotonicMs() >= deadline)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

} // namespace emu
