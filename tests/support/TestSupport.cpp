#include "TestSupport.h"
#include <sys/stat.h>
#include <cstdlib>

namespace TestSupport
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto* mm = juce::MessageManager::getInstance();

    while (! condition())
    {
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

bool inPrivateNetworkNamespace()
{
    struct stat own {};

    if (stat ("/proc/self/ns/net", &own) != 0)
        return false;

    struct stat machine {};

    if (stat ("/proc/1/ns/net", &machine) == 0)
        return own.st_ino != machine.st_ino;

    // Where the first process is hidden from us, the test command records the machine's namespace
    // before it leaves it. Without either, assume the worst.
    const auto* recorded = std::getenv ("ORVEL_MACHINE_NETNS");

    if (recorded == nullptr || *recorded == 0)
        return false;

    return std::strtoull (recorded, nullptr, 10) != (unsigned long long) own.st_ino;
}
} // namespace TestSupport
