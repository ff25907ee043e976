#pragma once

#include "link/MessageThreadWake.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace KVR
{
    /** The order of a host's restores, which may come on any thread, overlap, and come faster than the
        message thread runs.

        Each restore takes a number as it begins; the highest is the latest, and its unit is kept. A
        restore made off the message thread leaves its message-thread part here: a later restore replaces
        it from the moment that one begins, so at most one waits and a replaced one never runs. An earlier
        restore still putting its values in once a later one began writes none that a later session sets;
        the few it may have written over as that one began are due again on the message thread, as the
        later sessions set them.
    */
    class SessionRestores
    {
    public:
        struct Session
        {
            juce::String serial, ip;
            std::vector<std::pair<juce::RangedAudioParameter*, float>> values;
            uint64_t number = 0;
        };

        /** What the message thread has to do when it is called. */
        struct Due
        {
            Session session;
            bool runSteps = false;      // the session's own message-thread part
            bool setValues = false;     // `again` goes in (before the steps, if any)
            Session again;              // the values a replaced restore may have gone over, as the sessions
                                        // begun since it set them last, under the latest session's number
        };

        /** `onMessageThread` is called there once something is due. */
        explicit SessionRestores (std::function<void()> onMessageThread);

        /** A restore begins: it becomes the latest, and the session gets its number. Any thread. */
        void begin (Session&);

        /** The session's values are in; false when a later restore began meanwhile, and then the later
            sessions' values of `overwritten` are due again. Any thread. */
        bool valuesSet (const Session&, const std::vector<juce::RangedAudioParameter*>& overwritten = {});

        /** A restore begun after this one sets this parameter: the value is not this one's to write.
            Any thread. */
        bool laterSessionSets (const Session&, const juce::RangedAudioParameter*);

        /** A restore made off the message thread hands over its message-thread part. Any thread. */
        void post (const Session&);

        /** Message thread, when called. */
        std::optional<Due> takeDue();

        /** Nothing more is called, and nothing is due. */
        void cancel();

    private:
        std::mutex lock;
        uint64_t lastNumber = 0;
        Session latest;     // its unit and number; the values are in `lastSet`
        std::optional<Session> pending;
        std::vector<juce::RangedAudioParameter*> staleParameters;
        std::map<const juce::RangedAudioParameter*, std::pair<uint64_t, float>> lastSet;   // number and value of the last session setting it
        MessageThreadWake wake;

        JUCE_DECLARE_NON_COPYABLE (SessionRestores)
    };
} // namespace KVR
