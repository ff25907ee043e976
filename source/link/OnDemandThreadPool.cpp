#include "OnDemandThreadPool.h"

namespace KVR
{
OnDemandThreadPool::OnDemandThreadPool (int numberOfThreads) : numThreads (numberOfThreads) {}

// juce::ThreadPool's destructor empties the pool and joins its threads; as with it, no job may still be
// adding to this pool while it goes.
OnDemandThreadPool::~OnDemandThreadPool() = default;

juce::ThreadPool& OnDemandThreadPool::started()
{
    const std::lock_guard<std::mutex> l (lock);

    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (numThreads);

    return *pool;
}

juce::ThreadPool* OnDemandThreadPool::ifStarted() const
{
    const std::lock_guard<std::mutex> l (lock);
    return pool.get();
}

void OnDemandThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    started().addJob (job, deleteJobWhenFinished);
}

void OnDemandThreadPool::addJob (std::function<void()> job)
{
    started().addJob (std::move (job));
}

bool OnDemandThreadPool::removeJob (juce::ThreadPoolJob* job, bool interruptIfRunning, int timeOutMs)
{
    // The pool's own lock, not ours, makes this safe against its threads; ours is not held while it waits.
    if (auto* p = ifStarted())
        return p->removeJob (job, interruptIfRunning, timeOutMs);

    return true;
}

bool OnDemandThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMs)
{
    if (auto* p = ifStarted())
        return p->removeAllJobs (interruptRunningJobs, timeOutMs);

    return true;
}

int OnDemandThreadPool::getNumJobs() const
{
    if (auto* p = ifStarted())
        return p->getNumJobs();

    return 0;
}
} // namespace KVR
