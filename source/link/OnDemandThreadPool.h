#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <mutex>

namespace KVR
{
    /** A juce::ThreadPool whose threads start with its first job: JUCE's start at construction and wake
        twice a second, which every idle instance would pay for pools it may never use.

        Any thread may add or remove jobs. The destructor empties the pool and joins its threads, as
        juce::ThreadPool's does.
    */
    class OnDemandThreadPool
    {
    public:
        explicit OnDemandThreadPool (int numberOfThreads);
        ~OnDemandThreadPool();

        void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
        void addJob (std::function<void()> job);

        /** As juce::ThreadPool's; a pool not yet started holds no job, so there is nothing to remove. */
        bool removeJob (juce::ThreadPoolJob* job, bool interruptIfRunning, int timeOutMs);
        bool removeAllJobs (bool interruptRunningJobs, int timeOutMs);
        int getNumJobs() const;

    private:
        juce::ThreadPool& started();
        juce::ThreadPool* ifStarted() const;

        const int numThreads;
        mutable std::mutex lock;
        std::unique_ptr<juce::ThreadPool> pool;     // made under lock; once made, it lives as long as this

        JUCE_DECLARE_NON_COPYABLE (OnDemandThreadPool)
    };
} // namespace KVR
