#include "MessageThreadWake.h"
#include "LibrarySingleton.h"

namespace KVR
{
/** The library-wide poll of the wakes' flags; its thread runs only while an AudioPoll is held. */
class WakePoll : private juce::Thread
{
public:
    WakePoll() : juce::Thread ("Wake poll") {}
    ~WakePoll() override    { stopThread (stopTimeoutMs); }

    static std::shared_ptr<WakePoll> getInstance()
    {
        static juce::SpinLock slotLock;
        static std::weak_ptr<WakePoll> slot;
        return getOrCreateShared (slotLock, slot);
    }

    void add (MessageThreadWake* wake)
    {
        const juce::ScopedLock sl (wakesLock);
        wakes.addIfNotAlreadyThere (wake);
    }

    void remove (MessageThreadWake* wake)
    {
        // Waits for a sweep under way, which may be about to post for this wake.
        const juce::ScopedLock sl (wakesLock);
        wakes.removeFirstMatchingValue (wake);
    }

    /** A wake's flag is up: true when the poll will see it, false when the requester must post itself.
        The flag goes up before the poll is asked about, so a poll that stops meanwhile sweeps it. */
    bool offer() noexcept
    {
        anyRequested.store (true);
        return polling.load();
    }

    void hold()
    {
        const juce::ScopedLock sl (holdLock);

        if (holders++ == 0)
        {
            polling = true;
            startThread();
        }
    }

    void release()
    {
        const juce::ScopedLock sl (holdLock);

        if (--holders == 0)
        {
            polling = false;
            stopThread (stopTimeoutMs);
            sweep();    // what was offered to the poll just before it stopped
        }
    }

private:
    static constexpr int stopTimeoutMs = 1000;

    void run() override
    {
        while (! threadShouldExit())
        {
            wait (MessageThreadWake::pollIntervalMs);
            sweep();
        }
    }

    void sweep()
    {
        if (! anyRequested.exchange (false))
            return;

        const juce::ScopedLock sl (wakesLock);

        for (auto* wake : wakes)
            if (wake->requested.load())
                wake->triggerAsyncUpdate();
    }

    juce::CriticalSection wakesLock, holdLock;
    juce::Array<MessageThreadWake*> wakes;
    int holders = 0;
    std::atomic<bool> anyRequested { false }, polling { false };
};

//==============================================================================
MessageThreadWake::MessageThreadWake (std::function<void()> callbackOnMessageThread)
    : callback (std::move (callbackOnMessageThread)), poll (WakePoll::getInstance())
{
    poll->add (this);
}

MessageThreadWake::~MessageThreadWake()
{
    cancel();
}

void MessageThreadWake::request() noexcept
{
    if (cancelled.load() || requested.exchange (true))
        return;

    if (! poll->offer())
        triggerAsyncUpdate();
}

void MessageThreadWake::cancel()
{
    cancelled = true;
    poll->remove (this);
    cancelPendingUpdate();
}

void MessageThreadWake::handleAsyncUpdate()
{
    // Lowered first: a request made while the callback runs asks for the next call. An exchange, so that
    // what a request that found the flag up had written before it is seen by this call.
    requested.exchange (false);

    if (! cancelled.load())
        callback();
}

//==============================================================================
MessageThreadWake::AudioPoll::AudioPoll() : poll (WakePoll::getInstance())
{
    poll->hold();
}

MessageThreadWake::AudioPoll::~AudioPoll()
{
    poll->release();
}
} // namespace KVR
