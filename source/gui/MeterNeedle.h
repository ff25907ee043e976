#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KVR
{
    /** A moving needle that eases towards its target every 110 ms. The pivot lies below the component,
        so only the needle's upper part shows. */
    class MeterNeedle : public juce::Component,
                        private juce::Timer
    {
    public:
        explicit MeterNeedle (juce::Colour needleColour);
        ~MeterNeedle() override;

        void paint (juce::Graphics&) override;

        /** Radians, 0 straight up, clockwise positive. */
        virtual float valueToAngle (float value) = 0;

        /** One smoothing step and a repaint (what the timer does). */
        void tick();

        float getCurrentValue() const noexcept    { return currentValue; }

        static constexpr int intervalMs = 110;

    private:
        void timerCallback() override;

        juce::Colour colour;
        float currentValue = 0.0f;

    public:
        /** The value the needle moves towards, on the unit's 0 to 255 scale. */
        float target = 1.0f;

    private:
        float smoothing = 0.15f;
        float thickness = 1.5f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterNeedle)
    };

    /** The needle of this unit's meter, on its printed, non-linear gain-reduction scale. */
    class OrvelMeterNeedle : public MeterNeedle
    {
    public:
        using MeterNeedle::MeterNeedle;
        float valueToAngle (float value) override;
    };
} // namespace KVR
