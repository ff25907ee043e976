#include "SupersedingChecks.h"

namespace KVR
{
struct SupersedingChecks::Shared
{
    std::array<std::atomic<uint64_t>, numKinds> generation {};
    std::mutex lock;
    std::array<juce::ThreadPoolJob*, numKinds> running {};   // guarded by lock; a job clears its own slot
};

class SupersedingChecks::CheckJob : public juce::ThreadPoolJob
{
public:
    CheckJob (std::shared_ptr<Shared> s, Kind k, uint64_t g, std::function<int()> w, std::function<void (int)> d)
        : juce::ThreadPoolJob ("check"), shared (std::move (s)), kind (k), generation (g),
          work (std::move (w)), deliver (std::move (d))
    {
    }

    JobStatus runJob() override
    {
        const auto result = isCurrent() ? work() : 0;

        {
            const std::lock_guard<std::mutex> l (shared->lock);

            if (shared->running[(size_t) kind] == this)
                shared->running[(size_t) kind] = nullptr;
        }

        if (isCurrent())
        {
            juce::MessageManager::callAsync ([s = shared, k = kind, g = generation, d = std::move (deliver), result]
            {
                // Checked again here: a newer request may have come while this call waited in the queue.
                if (s->generation[(size_t) k].load() != g)
                    return;

                d (result);
            });
        }

        return jobHasFinished;
    }

private:
    bool isCurrent() const      { return ! shouldExit() && shared->generation[(size_t) kind].load() == generation; }

    std::shared_ptr<Shared> shared;
    Kind kind;
    uint64_t generation;
    std::function<int()> work;
    std::function<void (int)> deliver;
};

SupersedingChecks::SupersedingChecks (OnDemandThreadPool& p) : pool (p), shared (std::make_shared<Shared>()) {}

SupersedingChecks::~SupersedingChecks()
{
    cancelAll();
}

void SupersedingChecks::start (Kind kind, std::function<int()> work, std::function<void (int)> deliver)
{
    auto* job = [&]
    {
        const std::lock_guard<std::mutex> l (shared->lock);
        const auto generation = ++shared->generation[(size_t) kind];
        stopRunning (kind);

        auto* newJob = new CheckJob (shared, kind, generation, std::move (work), std::move (deliver));
        shared->running[(size_t) kind] = newJob;
        return newJob;
    }();

    pool.addJob (job, true);
}

void SupersedingChecks::cancel (Kind kind)
{
    const std::lock_guard<std::mutex> l (shared->lock);
    ++shared->generation[(size_t) kind];
    stopRunning (kind);
}

void SupersedingChecks::stopRunning (Kind kind)
{
    // Through the pool, under its lock: a job still queued that is told to stop directly may be deleted by
    // a pool thread while the telling is still under way. Queued, it goes at once; running, it is told.
    if (auto* old = std::exchange (shared->running[(size_t) kind], nullptr))
        pool.removeJob (old, true, 0);
}

void SupersedingChecks::cancelAll()
{
    for (int kind = 0; kind < numKinds; ++kind)
        cancel ((Kind) kind);
}
} // namespace KVR
