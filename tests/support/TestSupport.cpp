/*
 * Runs the message loop for tests and runs work on a thread with a 512 KB stack.
 */
#include "TestSupport.h"

namespace TestSupport
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto* mm = juce::MessageManager::getInstance();

    while (! condition())
    {
        // At the deadline the condition is checked once more, so a change made during the last
        // pass still counts.
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return condition();

        mm->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool runOnSmallStack (const std::function<void()>& work)
{
    struct Small : juce::Thread
    {
        explicit Small (const std::function<void()>& w) : juce::Thread ("small stack", 512 * 1024), work (w) {}
        void run() override    { work(); }
        // A reference is enough, since runOnSmallStack waits for the thread to end before work
        // goes out of scope.
        const std::function<void()>& work;
    };

    Small thread (work);

    if (! thread.startThread())
        return false;

    thread.waitForThreadToExit (-1);
    return true;
}
} // namespace TestSupport
