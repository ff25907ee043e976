/*
 * An AudioProcessor whose required overrides all get inert bodies, so a test can construct one
 * through the inherited constructors and override only the member it inspects.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace TestSupport
{
    /** An audio processor that does nothing, for tests that need one behind an editor or a parameter tree;
        a test overrides only what it looks at. */
    struct StubProcessor : juce::AudioProcessor
    {
        using juce::AudioProcessor::AudioProcessor;

        const juce::String getName() const override                     { return "Stub"; }
        void prepareToPlay (double, int) override                       {}
        void releaseResources() override                                {}
        using juce::AudioProcessor::processBlock;
        /* The using declaration above keeps the base's other processBlock overloads, such as the
           double-precision one, visible beside this override instead of hidden by it. */
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                    { return 0.0; }
        bool acceptsMidi() const override                               { return false; }
        bool producesMidi() const override                              { return false; }
        juce::AudioProcessorEditor* createEditor() override             { return nullptr; }
        /* No editor: false here agrees with createEditor returning nullptr. */
        bool hasEditor() const override                                 { return false; }
        /* One program, so the index 0 that getCurrentProgram reports is always in range. */
        int getNumPrograms() override                                   { return 1; }
        int getCurrentProgram() override                                { return 0; }
        void setCurrentProgram (int) override                           {}
        const juce::String getProgramName (int) override                { return {}; }
        void changeProgramName (int, const juce::String&) override      {}
        /* State is never kept: getStateInformation leaves the block empty and setStateInformation
           ignores the data. */
        void getStateInformation (juce::MemoryBlock&) override          {}
        void setStateInformation (const void*, int) override            {}
    };
}
