#include "PlatformNetwork.h"
#include "link/MonotonicClock.h"

namespace Platform
{
int waitSliced (const std::function<int (int)>& poll, int timeoutMs, const StopCheck& shouldStop)
{
    const auto deadline = KVR::monotonicMs() + timeoutMs;

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return 0;

        const auto left = deadline - KVR::monotonicMs();

        if (left <= 0)
            return 0;

        const auto result = poll ((int) juce::jmin<int64_t> (left, waitSliceMs));

        if (result != 0)
            return result;
    }
}
} // namespace Platform
