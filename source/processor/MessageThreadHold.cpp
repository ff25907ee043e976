#include "MessageThreadHold.h"
#include <thread>
#include <utility>

namespace KVR
{
bool MessageThreadHold::acquire (int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (held || mm == nullptr || mm->currentThreadHasLockedMessageManager())
        return true;

    // The lock's own wait has no deadline; a watchdog aborts it. An abort that comes just after the lock
    // was gained changes nothing.
    juce::WaitableEvent gotAnswer;
    std::thread watchdog ([this, &gotAnswer, timeoutMs]
    {
        if (! gotAnswer.wait (timeoutMs))
            lock.abort();
    });

    held = lock.tryEnter();
    gotAnswer.signal();
    watchdog.join();
    return held;
}

void MessageThreadHold::release()
{
    if (std::exchange (held, false))
        lock.exit();
}
} // namespace KVR
