// The CLAP layer's window and teardown work runs on JUCE's message thread, also when a host calls from a
// thread of its own; a message thread that does not take it in time gets a refusal, not a wait.
#include "support/TestSupport.h"
#include "ClapEventLoop.h"
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <thread>

TEST (ClapEventLoop, WorkRunsOnTheMessageThreadWhicheverThreadAsks)
{
    OrvelClap::ClapHostGate gate;
    OrvelClap::ClapEventLoop loop (nullptr, nullptr, nullptr, gate);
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

TEST (ClapEventLoop, WorkTheMessageThreadDoesNotTakeInTimeFailsAndNeverRuns)
{
    OrvelClap::ClapHostGate gate;
    OrvelClap::ClapEventLoop loop (nullptr, nullptr, nullptr, gate);
    loop.start();

    std::atomic<bool> ran { false };
    auto handOff = std::async (std::launch::async, [&] { return loop.callOnMessageThread ([&] { ran = true; }); });

    // The message thread is busy with something else (here: waiting for that very host thread).
    const auto returned = handOff.wait_for (std::chrono::seconds (10)) == std::future_status::ready;

    if (! returned)
        TestSupport::pumpUntil ([&] { return handOff.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 10000);

    EXPECT_TRUE (returned) << "the host thread waited for the message thread";
    EXPECT_FALSE (handOff.get());

    // Given up by its caller, the work does not run when the message thread comes back to it.
    TestSupport::pumpFor (200);
    EXPECT_FALSE (ran);
    loop.stop();
}
