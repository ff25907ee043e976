#pragma once

#include "link/ControlTable.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace KVR
{
    namespace ControlLayout
    {
        /** The controls' parameters in the order the host sees them. */
        juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

        /** Moves a parameter to a plain value the way every outside source does (a session, a sibling,
            the unit): snapped to the parameter's range, normalised and set notifying the host.
            NaN and infinities are ignored. */
        void setPlainValueNotifyingHost (juce::RangedAudioParameter&, float plainValue);
    }
} // namespace KVR
