#pragma once

#include "PanelWidgets.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace KVR
{
    /** A knob with its override lamp, following the unit's manual-override flag in the knob's "PARAM"
        subtree: while the unit holds the knob the lamp is lit and the knob takes no input. */
    class SliderWithOverrideLED : public juce::Component,
                                  public juce::ValueTree::Listener
    {
    public:
        explicit SliderWithOverrideLED (juce::ValueTree param);
        ~SliderWithOverrideLED() override;

        void resized() override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;

        /** Follows another "PARAM" tree (after the state was replaced), taking its flag at once. */
        void setParameterTree (juce::ValueTree param);
        const juce::ValueTree& getParameterTree() const noexcept    { return parameterTree; }

        /** The flag as the subtree holds it now (false when nothing was reported). */
        bool readOverrideFlag() const;

        juce::Slider slider;
        OverrideLED led;

    private:
        void setOverride (bool held);
        void applyOverride (bool held);

        juce::ValueTree parameterTree;

        // Made on the message thread at construction; copies are taken by writes from other threads.
        juce::Component::SafePointer<SliderWithOverrideLED> self { this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderWithOverrideLED)
    };
} // namespace KVR
