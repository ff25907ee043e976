#pragma once

// The identify blink: the connection's unit switches its Bypass on and off so the user can tell it apart.

#include "UnitConnection.h"

namespace KVR
{
    /** Blinks the unit's Bypass twenty times and then hands it back with the value the plug-in holds.
        It keeps the unit it started on: when the connection's unit changes, that unit gets its value back
        at once and the blink ends, so nothing of it reaches the new unit.

        The value that hands the unit back is sent again until the unit has taken it, for up to
        handBackForMs: to the unit's new address once the connection has found the same unit (serial)
        elsewhere, else to the address it blinked at, whichever unit the connection is on. */
    class UnitConnection::IdentifyBlinker : private juce::Timer,
                                             private juce::ValueTree::Listener,
                                             private juce::AudioProcessorValueTreeState::Listener
    {
    public:
        static constexpr int numBlinks = 20;
        static constexpr int handBackRetryMs = 200;
        static constexpr int handBackForMs = 30000;

        IdentifyBlinker (juce::WeakReference<UnitConnection> owner, float originalValue, int intervalMs);
        ~IdentifyBlinker() override;

        bool isRunning() const noexcept             { return phase == Phase::blinking; }
        bool isDone() const noexcept                { return phase == Phase::done; }

        /** Still handing back a unit that the connection is no longer on. */
        bool isHandingBackAnotherUnit() const;

        /** Ends a running blink now, as the connection goes: the unit gets the final value, handed to the
            knob sender. A value still to be handed back is sent now, also behind an attempt still out. */
        void finishNow();

        /** True while the unit at this address may still be reporting a value of the blink. */
        bool holdsBypassOf (const juce::String& address) const;

    private:
        enum class Phase { blinking, handingBack, done };

        void timerCallback() override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;
        void parameterChanged (const juce::String&, float) override;

        void unitChanged();
        float finalValue() const;
        void handBack();
        void sendFinalValue();
        void finalValueSent (bool reached);
        void handBackAgain();
        bool isOnSameUnitElsewhere() const;

        juce::WeakReference<UnitConnection> owner;
        float originalValue;
        bool toggle = false;
        int ticksLeft = numBlinks;
        Phase phase = Phase::blinking;
        bool finalValueOnItsWay = false;
        bool leftItsUnit = false;       // the connection has been on another unit since the blink began

        // Any thread: Bypass moved while the connection was on the unit being handed back, whose value that is now.
        const StateMirror& mirror;
        juce::AudioProcessorValueTreeState& apvts;     // the processor's, which outlives this blinker
        std::atomic<uint32_t> handingBackTo { 0 };
        std::atomic<bool> superseded { false };

        juce::ValueTree& state;     // the processor's own state object, which outlives this blinker
        juce::String address;       // where its unit is
        int httpPort;
        const juce::String serial;
        int64_t lastSendMs = 0;
        int64_t handBackBeganMs = 0;
        float handBackValue = 0.0f;     // what its unit gets back

        JUCE_DECLARE_WEAK_REFERENCEABLE (IdentifyBlinker)
        JUCE_DECLARE_NON_COPYABLE (IdentifyBlinker)
    };
} // namespace KVR
