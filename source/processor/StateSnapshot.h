#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <mutex>

namespace KVR
{
    /** The state tree as a save made off the message thread reads it: a host may save from a thread of
        its own while the message thread writes the tree.

        The message thread takes a deep copy after the tree changes (once per turn of its loop, however
        many changes came) and never touches a published copy again. A reader copies it privately and
        writes the parameters' current values into its copy, as the parameter tree's own flush would: a
        value set before the call is always in, also while the message thread is busy or stalled. Nothing
        here waits for the message thread; the lock guards the exchange of one reference only. */
    class StateSnapshot : private juce::ValueTree::Listener,
                          private juce::AsyncUpdater
    {
    public:
        explicit StateSnapshot (juce::AudioProcessorValueTreeState& parameterTree);
        ~StateSnapshot() override;

        /** Copies the tree and follows it from now on. Called once the owner has built its state: the
            message thread may already run (a host can build an instance on a thread of its own), and it
            must not copy a tree that the constructor is still writing. */
        void start();

        /** A copy of the state of its own, with the parameters' current values. Any thread. */
        juce::ValueTree take() const;

    private:
        void publish();

        void handleAsyncUpdate() override                                                     { publish(); }
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override                { triggerAsyncUpdate(); }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override         { triggerAsyncUpdate(); }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                 { triggerAsyncUpdate(); }
        void valueTreeRedirected (juce::ValueTree&) override                                  { triggerAsyncUpdate(); }

        juce::AudioProcessorValueTreeState& parameters;
        mutable std::mutex publishedLock;
        juce::ValueTree published;

        JUCE_DECLARE_NON_COPYABLE (StateSnapshot)
    };
} // namespace KVR
