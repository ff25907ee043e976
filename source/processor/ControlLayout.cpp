/*
 * Builds the host's parameters from the control table and passes every outside value change
 * through snapping and normalising.
 */
#include "ControlLayout.h"
#include <cmath>

namespace KVR::ControlLayout
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& c : ControlTable::controls)
    {
        // Each id is the control's index as text, tagged with the table's parameterVersion; knobs
        // become float parameters, and every other kind becomes a bool that is on when its default
        // is at least 0.5.
        const juce::ParameterID id { juce::String (c.index), ControlTable::parameterVersion };

        if (c.kind == ControlTable::Kind::knob)
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, c.name, c.minValue, c.maxValue, c.defaultValue));
        else
            layout.add (std::make_unique<juce::AudioParameterBool> (id, c.name, c.defaultValue >= 0.5f));
    }

    return layout;
}

void setPlainValueNotifyingHost (juce::RangedAudioParameter& parameter, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;

    const auto& range = parameter.getNormalisableRange();
    // A value is snapped before it is normalised, so one above the maximum lands on the maximum.
    const auto snapped = range.snapToLegalValue (plainValue);
    parameter.setValueNotifyingHost (range.convertTo0to1 (snapped));
}
} // namespace KVR::ControlLayout
