/*
 * Animates a meter needle. A timer started in the constructor calls tick every intervalMs, and
 * tick moves currentValue a fixed fraction towards target and repaints. paint turns the value into
 * an angle through the subclass's valueToAngle and uses the NeedleScale geometry. It draws a line
 * from the pivot to the tip, then a thinner offset shadow.
 */
#include "MeterNeedle.h"
#include "NeedleScale.h"

namespace KVR
{
MeterNeedle::MeterNeedle (juce::Colour needleColour)
    : colour (needleColour)
{
    startTimer (intervalMs);
}

MeterNeedle::~MeterNeedle()
{
    // Stopped first so no tick arrives while the needle is being destroyed.
    stopTimer();
}

void MeterNeedle::timerCallback()
{
    tick();
}

void MeterNeedle::tick()
{
    // Each step covers 15% of the remaining gap: going from 0 towards 100 it reads 15, then 27.75,
    // then 38.59.
    const auto next = currentValue + (target - currentValue) * smoothing;

    // At rest the value settles on a fixed point: nothing to draw again.
    if (next != currentValue)
    {
        currentValue = next;
        repaint();
    }
}

void MeterNeedle::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto p = NeedleScale::pivot (w, h);
    const auto t = NeedleScale::tip (w, h, valueToAngle (currentValue));
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (colour);
    g.setOpacity (0.9f);
    juce::Path needle;
    needle.startNewSubPath (p);
    needle.lineTo (t);
    g.strokePath (needle, stroke);

    // The shadow is drawn after the needle, 1 px down and right, in translucent black at 80% of
    // the thickness.
    g.setColour (juce::Colour (0x4c000000));
    juce::Path shadow;
    shadow.startNewSubPath (p.translated (1.0f, 1.0f));
    shadow.lineTo (t.translated (1.0f, 1.0f));
    g.strokePath (shadow, juce::PathStrokeType (thickness * 0.8f, juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
}

float OrvelMeterNeedle::valueToAngle (float value)
{
    // Uses the printed non-linear scale, so a NaN or negative value rests at the zero mark.
    return NeedleScale::valueToAngle (value);
}
} // namespace KVR
