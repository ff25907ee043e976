// An idle pool has no threads: each would wake twice a second in every instance of the plug-in.

#include "link/OnDemandThreadPool.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using KVR::OnDemandThreadPool;

namespace
{
    int threadsOfThisProcess()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }
}

TEST (OnDemandThreadPool, StartsItsThreadsWithTheFirstJobAndJoinsThemAsItGoes)
{
    // A sanitizer's own thread starts with the process's first further thread: have it counted here.
    std::thread ([] {}).join();
    const auto before = threadsOfThisProcess();

    {
        OnDemandThreadPool pool { 3 };
        EXPECT_TRUE (pool.removeAllJobs (true, 0));
        EXPECT_EQ (threadsOfThisProcess(), before);

        std::atomic<bool> ran { false };
        pool.addJob ([&ran] { ran = true; });
        EXPECT_EQ (threadsOfThisProcess(), before + 3);

        for (int i = 0; i < 5000 && ! ran; ++i)
            juce::Thread::sleep (1);

        EXPECT_TRUE (ran);
    }

    // The joined threads' tasks may linger a moment after they are joined.
    for (int i = 0; i < 2000 && threadsOfThisProcess() != before; ++i)
        juce::Thread::sleep (1);

    EXPECT_EQ (threadsOfThisProcess(), before);
}
