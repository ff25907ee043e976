#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace KVR
{
    /** One knob of the front panel: its parameter and its bounds in the 2465 x 450 design space. */
    struct KnobDescriptor
    {
        juce::ParameterID id;
        juce::String name;
        float minValue = 0.0f;
        float maxValue = 255.0f;
        float defaultValue = 0.0f;
        int x = 0, y = 0, width = 0, height = 0;
    };

    /** One switch of the front panel. */
    struct SwitchDescriptor
    {
        juce::ParameterID id;
        juce::String name;
        bool defaultState = false;
        int x = 0, y = 0, width = 0, height = 0;
    };

    namespace ControlLayout
    {
        constexpr int numControls = 13;
        constexpr int designWidth = 2465;
        constexpr int designHeight = 450;

        /** The thirteen parameters in the order the host sees them. */
        juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

        void fillKnobDescriptors (juce::OwnedArray<KnobDescriptor>&);
        void fillSwitchDescriptors (juce::OwnedArray<SwitchDescriptor>&);

        /** Moves a parameter to a plain value the way every outside source does (a session, a sibling,
            the unit): snapped to the parameter's range, normalised and set notifying the host.
            NaN and infinities are ignored. */
        void setPlainValueNotifyingHost (juce::RangedAudioParameter&, float plainValue);
    }
} // namespace KVR
