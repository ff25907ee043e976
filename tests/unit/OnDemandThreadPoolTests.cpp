// A pool that starts its threads late still goes as juce::ThreadPool does: its running job told to stop
// and waited for, its queued ones dropped unrun.

#include "link/OnDemandThreadPool.h"
#include <gtest/gtest.h>
#include <atomic>

using KVR::OnDemandThreadPool;

namespace
{
    struct Flags
    {
        std::atomic<bool> firstRunning { false }, firstEnded { false }, secondRan { false };
    };

    class UntilToldToStop : public juce::ThreadPoolJob
    {
    public:
        explicit UntilToldToStop (Flags& f) : juce::ThreadPoolJob ("until told"), flags (f) {}

        JobStatus runJob() override
        {
            flags.firstRunning = true;

            while (! shouldExit())
                juce::Thread::sleep (1);

            // The delay before firstEnded is set means a true firstEnded proves the pool waited
            // for runJob to return, not just signalled it.
            juce::Thread::sleep (20);     // a slow stop: the owner must still wait for it
            flags.firstEnded = true;
            return jobHasFinished;
        }

    private:
        Flags& flags;
    };

    void waitUntilRunning (const Flags& flags)
    {
        // Polls in 1 ms steps for about five seconds at most.
        for (int i = 0; i < 5000 && ! flags.firstRunning; ++i)
            juce::Thread::sleep (1);

        ASSERT_TRUE (flags.firstRunning);
    }
}

TEST (OnDemandThreadPool, EmptyingStopsTheRunningJobAndDropsTheQueuedOnes)
{
    struct Case { const char* name; bool byDestructor; };

    for (const auto& c : { Case { "destructor", true }, Case { "removeAllJobs", false } })
    {
        SCOPED_TRACE (c.name);
        Flags flags;

        {
            OnDemandThreadPool pool { 1 };
            // With one thread, the closure job queues behind this one, which runs until told to
            // exit; so secondRan stays false only if emptying drops queued jobs unrun.
            pool.addJob (new UntilToldToStop (flags), true);
            pool.addJob ([&flags] { flags.secondRan = true; });
            // Emptying only after the job holds the thread guarantees the second job is still
            // queued.
            waitUntilRunning (flags);

            if (! c.byDestructor)
            {
                EXPECT_TRUE (pool.removeAllJobs (true, 5000));
                EXPECT_EQ (pool.getNumJobs(), 0);
            }
        }

        EXPECT_TRUE (flags.firstEnded);
        EXPECT_FALSE (flags.secondRan);
    }
}

TEST (OnDemandThreadPool, RemovingAQueuedJobDeletesItUnrun)
{
    Flags flags;
    OnDemandThreadPool pool { 1 };
    pool.addJob (new UntilToldToStop (flags), true);
    waitUntilRunning (flags);

    Flags second;
    // The pool takes ownership on addJob with deletion true, so after removeJob this pointer must
    // not be used.
    auto* queued = new UntilToldToStop (second);
    pool.addJob (queued, true);
    EXPECT_TRUE (pool.removeJob (queued, true, 0));
    // Only the running first job is left.
    EXPECT_EQ (pool.getNumJobs(), 1);

    EXPECT_TRUE (pool.removeAllJobs (true, 5000));
    EXPECT_TRUE (flags.firstEnded);
    // A job removed while queued never reached runJob, so its flag stays false.
    EXPECT_FALSE (second.firstRunning);
}
