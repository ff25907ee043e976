#include "ClapHostGate.h"
#include "platform/MonotonicClock.h"
#include <chrono>
#include <thread>

namespace OrvelClap
{
// Counted before the flag is read, and the flag raised before the count is read: either a pass sees the
// gate closed, or close() sees that pass under way and waits for it.
ClapHostGate::Pass::Pass (const ClapHostGate& g) noexcept : gate (g)
{
    ++gate.underWay;
    open = ! gate.closed.load();
}

ClapHostGate::Pass::~Pass()
{
    --gate.underWay;
}

bool ClapHostGate::close (int timeoutMs) noexcept
{
    closed = true;
    const auto deadline = KVR::monotonicMs() + timeoutMs;

    // A host's call returns promptly; one that does not (it waits for the very thread closing the gate)
    // is not waited for beyond the bound.
    while (underWay.load() > 0)
    {
        if (KVR::monotonicMs() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}
} // namespace OrvelClap
