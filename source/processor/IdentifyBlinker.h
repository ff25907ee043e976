#pragma once

// The identify blink: the connection's unit switches its Bypass on and off so the user can tell it apart.

#include "UnitConnection.h"

namespace KVR
{
    /** Blinks the unit's Bypass twenty times and then hands it back with the value the plug-in holds.
        It keeps the unit it started on: when the connection's unit changes, that unit gets its value back
        at once and the blink ends, so nothing of it reaches the new unit. */
    class UnitConnection::IdentifyBlinker : private juce::Timer,
                                             private juce::ValueTree::Listener
    {
    public:
        static constexpr int numBlinks = 20;

        IdentifyBlinker (juce::WeakReference<UnitConnection> owner, float originalValue, int intervalMs);
        ~IdentifyBlinker() override;

        bool isRunning() const noexcept             { return isTimerRunning(); }

        /** Ends a running blink now: the unit gets the final value, handed to the knob sender. */
        void finishNow();

        /** True while the unit at this address may still be reporting a value of the blink. */
        bool holdsBypassOf (const juce::String& address) const;

    private:
        void timerCallback() override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        void unitChanged();
        float finalValue() const;
        void stop();

        juce::WeakReference<UnitConnection> owner;
        float originalValue;
        bool toggle = false;
        int ticksLeft = numBlinks;

        juce::ValueTree& state;     // the processor's own state object, which outlives this blinker
        const juce::String address;
        const int httpPort;
        int64_t lastSendMs = 0;

        JUCE_DECLARE_NON_COPYABLE (IdentifyBlinker)
    };
} // namespace KVR
