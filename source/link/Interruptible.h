#pragma once

#include "platform/PlatformNetwork.h"
#include <juce_core/juce_core.h>
#include <mutex>

namespace KVR
{
    /** True when the pool job or thread running this code has been asked to stop: the device link's
        blocking calls run on pool threads, and removing a job must end its network waits promptly. */
    inline bool currentJobShouldExit()
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            if (job->shouldExit())
                return true;

        return juce::Thread::currentThreadShouldExit();
    }

    /** Takes the mutex, trying every few milliseconds so that a stop ends the wait; false when stopped first. */
    inline bool lockInterruptibly (std::unique_lock<std::mutex>& lock, const Platform::StopCheck& shouldStop)
    {
        while (! lock.try_lock())
        {
            if (shouldStop())
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }
} // namespace KVR
