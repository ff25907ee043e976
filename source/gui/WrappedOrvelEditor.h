#pragma once

#include "EditorSettings.h"
#include "OrvelEditor.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace KVR { class PluginProcessor; }

/** The editor the host receives: the front panel scaled uniformly to the window, which keeps the panel's
    proportions and reopens at the last scale. */
class WrappedOrvelEditor : public juce::AudioProcessorEditor
{
public:
    explicit WrappedOrvelEditor (KVR::PluginProcessor&);
    ~WrappedOrvelEditor() override;

    void resized() override;
    void parentHierarchyChanged() override;

    /** The VST2 wrapper makes the editor opaque: it must cover itself (the panel draws over it). */
    void paint (juce::Graphics&) override;

    OrvelEditor& getPanel() noexcept    { return editor; }

    static constexpr double minScale = 0.3, maxScale = 2.0;

    /** The stored scale text as a scale: the whole text must be a finite number within the limits,
        else 1.0. */
    static double parseScale (const juce::String& stored);

    static const juce::Identifier scaleKey;

private:
    /** Holds a resize within the display the window is on now, whoever asks for it. */
    struct DisplayConstrainer : juce::ComponentBoundsConstrainer
    {
        explicit DisplayConstrainer (WrappedOrvelEditor& e) : owner (e) {}
        void checkBounds (juce::Rectangle<int>&, const juce::Rectangle<int>&, const juce::Rectangle<int>&,
                          bool, bool, bool, bool) override;
        WrappedOrvelEditor& owner;
    };

    /** The largest scale for the display the window is on, which also becomes the resize limit. */
    double limitToDisplay();

    /** Shrinks the window when it is larger than its display, and puts the stand-alone's back on it. */
    void fitToDisplay();

    OrvelEditor editor;
    EditorSettings appProperties;
    DisplayConstrainer displayConstrainer { *this };
    const bool standalone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedOrvelEditor)
};
