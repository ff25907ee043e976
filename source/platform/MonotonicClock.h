#pragma once

#include <chrono>
#include <cstdint>

namespace KVR
{
    // The one clock for intervals and deadlines: monotonic, 64-bit milliseconds, never wraps in practice.
    inline int64_t monotonicMs() noexcept
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }
} // namespace KVR
