#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace KVR
{
    /** The audio path: inputs pass untouched, outputs that have no input are silenced. */
    inline void clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs) noexcept
    {
        for (auto channel = numInputs; channel < juce::jmin (numOutputs, buffer.getNumChannels()); ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());
    }
}
