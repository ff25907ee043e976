#pragma once

#include "link/MessageThreadWake.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace KVR
{
    /** The order of a host's restores, which may come on any thread, overlap, and come faster than the
        message thread runs.

        Each restore takes a number as it begins, from the connection that holds its unit; the highest is
        the latest, and only the latest counts (on the unit, only until the user picks one).
        One that a later restore replaces while its values go in writes nothing more, and each control it
        wrote goes back: to the latest session's value, else to what the control held before the overlap
        began. Only the latest restore's message-thread part (its step) acts on the unit, and it acts again
        for controls put back after it ran. A restore made off the message thread leaves its step here for
        the message thread; a later restore replaces it, so at most one waits and a replaced one never runs.
    */
    class SessionRestores
    {
    public:
        using Values = std::vector<std::pair<juce::RangedAudioParameter*, float>>;

        struct Session
        {
            juce::String serial, ip;
            Values values;
            uint64_t number = 0;
        };

        /** For the message thread: the latest session's step, or its unit part again (controls were put back
            after the step ran). */
        struct Due
        {
            Session session;
            bool stepDue = false;
        };

        /** `onMessageThread` is called there once something is due. */
        explicit SessionRestores (std::function<void()> onMessageThread);

        /** A restore begins and becomes the latest; `current` is what the controls hold now, which they go
            back to should this restore be replaced. `holdUnit` holds the session's unit and gives the
            restore its number, under this object's lock: the connection and these records never
            disagree on which restore is the latest. Any thread. */
        void begin (Session&, const Values& current, const std::function<uint64_t()>& holdUnit);

        uint64_t latestNumber();

        /** Ends the writing of the session's values: false when a later restore began meanwhile (then each
            control it wrote goes back, and `endPutBack` follows). Off the message thread, the step of a
            restore still the latest is left here. Any thread. */
        bool finishValues (const Session&);

        /** What a replaced restore's control goes back to, as the latest restore has it. Any thread. */
        float putBackValue (const juce::RangedAudioParameter*);

        /** A replaced restore has put back what it wrote, if anything. Any thread. */
        void endPutBack (const Session&, bool wroteAny);

        /** Message thread, when called. */
        std::optional<Due> takeDue();

        /** Nothing more is called, and nothing is due. */
        void cancel();

    private:
        std::mutex lock;
        Session latest;
        std::vector<uint64_t> writing;   // restores whose values are going in, or being put back
        Values beforeOverlap;            // what the controls held as the first of those began
        std::optional<Session> pendingStep;
        bool putBackSinceStep = false;
        MessageThreadWake wake;

        JUCE_DECLARE_NON_COPYABLE (SessionRestores)
    };
} // namespace KVR
