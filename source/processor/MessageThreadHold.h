#pragma once

#include <juce_events/juce_events.h>

namespace KVR
{
    /** Holds JUCE's message thread still between two of its messages (the message-manager lock), taken
        from another thread, until released or destroyed.

        The wait is bounded: a message thread that is stalled, or is itself waiting for the caller, is
        given up on after the deadline instead of deadlocking. Taken on the message thread, or on a
        thread that already holds the lock (JUCE's Linux plug-in wrappers hold it while they delete the
        plug-in), there is nothing to wait for. */
    class MessageThreadHold
    {
    public:
        MessageThreadHold() = default;
        ~MessageThreadHold()    { release(); }

        /** True when nothing of the message thread can run beside the caller until release(). */
        bool acquire (int timeoutMs);
        void release();

    private:
        juce::MessageManager::Lock lock;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
    };
} // namespace KVR
