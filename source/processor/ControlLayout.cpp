#include "ControlLayout.h"
#include <cmath>

namespace KVR::ControlLayout
{
namespace
{
    struct ControlSpec
    {
        const char* id;
        const char* name;
        int x, y;
    };

    constexpr int knobWidth = 194, knobHeight = 179, switchSize = 80;
    constexpr int parameterVersion = 1;

    // Top row: equaliser and output; lower row: the compressor, each between two knobs above it.
    constexpr ControlSpec knobs[] = {
        { "1", "Low Boost",  363,  71 },
        { "3", "Low Freq",   647,  71 },
        { "5", "High Freq",  925,  71 },
        { "7", "Hi Boost",  1205,  71 },
        { "9", "Output",    1485,  71 },
        { "2", "Threshold",  503, 251 },
        { "4", "Attack",     787, 251 },
        { "6", "Release",   1067, 251 },
        { "8", "Ratio",     1348, 251 },
    };

    constexpr ControlSpec switches[] = {
        { "0",  "Bypass",   215, 126 },
        { "10", "60 Hz",    215, 300 },
        { "11", "120 Hz",   316, 300 },
        { "12", "Routing", 1644, 300 },
    };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& k : knobs)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { k.id, parameterVersion },
                                                                 k.name, 0.0f, 255.0f, 0.0f));

    for (const auto& s : switches)
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { s.id, parameterVersion },
                                                                s.name, false));

    return layout;
}

void fillKnobDescriptors (juce::OwnedArray<KnobDescriptor>& table)
{
    for (const auto& k : knobs)
        table.add (new KnobDescriptor { juce::ParameterID { k.id, parameterVersion }, k.name,
                                        0.0f, 255.0f, 0.0f, k.x, k.y, knobWidth, knobHeight });
}

void fillSwitchDescriptors (juce::OwnedArray<SwitchDescriptor>& table)
{
    for (const auto& s : switches)
        table.add (new SwitchDescriptor { juce::ParameterID { s.id, parameterVersion }, s.name,
                                          false, s.x, s.y, switchSize, switchSize });
}

void setPlainValueNotifyingHost (juce::RangedAudioParameter& parameter, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;

    const auto& range = parameter.getNormalisableRange();
    const auto snapped = range.snapToLegalValue (plainValue);
    parameter.setValueNotifyingHost (range.convertTo0to1 (snapped));
}
} // namespace KVR::ControlLayout
