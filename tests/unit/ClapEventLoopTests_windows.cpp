// The CLAP layer's work on the state tree runs on JUCE's message thread, also when a host saves, loads or
// destroys from a thread of its own.
#include "support/TestSupport.h"
#include "ClapEventLoop.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

TEST (ClapEventLoop, WorkRunsOnTheMessageThreadWhicheverThreadAsks)
{
    OrvelClap::ClapEventLoop loop (nullptr, nullptr, nullptr);
    loop.start();

    const auto runsOnMessageThread = [&loop]
    {
        bool onMessageThread = false;
        loop.callOnMessageThread ([&] { onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
        return onMessageThread;
    };

    EXPECT_TRUE (runsOnMessageThread()) << "asked on the message thread itself";

    std::atomic<bool> done { false }, fromHostThread { false };
    std::thread hostThread ([&] { fromHostThread = runsOnMessageThread(); done = true; });

    // The host's main loop goes on meanwhile, and serves the work.
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return done.load(); }, 5000));
    hostThread.join();
    EXPECT_TRUE (fromHostThread) << "asked on a host thread";
    loop.stop();
}
