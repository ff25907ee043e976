#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>

namespace KVR
{
    class WakePoll;

    /** Asks for a call on the message thread from any thread, the audio thread included.

        Posting a message takes the message queue's lock and writes to a descriptor, which the audio thread
        must never do. So while any instance of this library may run audio (an AudioPoll is held), a request
        only raises flags, and one library-wide thread polls them every pollIntervalMs and posts on the
        requester's behalf. With no audio running nothing polls, and a request posts at once: an idle
        process has no thread of ours waking for it.

        Requests made before the call runs give one call; the callback runs after every request it answers.
    */
    class MessageThreadWake : private juce::AsyncUpdater
    {
    public:
        static constexpr int pollIntervalMs = 4;

        explicit MessageThreadWake (std::function<void()> callbackOnMessageThread);
        ~MessageThreadWake() override;

        /** Any thread. No lock, no allocation and no system call while an AudioPoll is held. */
        void request() noexcept;

        /** Drops a call asked for and not yet made; later requests are ignored. */
        void cancel();

        /** Held from prepareToPlay to releaseResources: while one is held anywhere, requests are polled. */
        class AudioPoll
        {
        public:
            AudioPoll();
            ~AudioPoll();

        private:
            std::shared_ptr<WakePoll> poll;
            JUCE_DECLARE_NON_COPYABLE (AudioPoll)
        };

    private:
        friend class WakePoll;
        void handleAsyncUpdate() override;

        const std::function<void()> callback;
        std::shared_ptr<WakePoll> poll;
        std::atomic<bool> requested { false }, cancelled { false };

        JUCE_DECLARE_NON_COPYABLE (MessageThreadWake)
    };
} // namespace KVR
