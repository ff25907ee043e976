#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

/** A titled slider bound both ways to one property of the state tree's root. */
class LabeledSlider : public juce::GroupComponent,
                      private juce::ValueTree::Listener
{
public:
    LabeledSlider (juce::Identifier propertyId, juce::AudioProcessorValueTreeState& apvts);
    ~LabeledSlider() override;

    /** Sets the slider from the state. */
    void refreshFromTree();

    void resized() override;

    juce::Slider& getSlider() noexcept    { return slider; }

    /** What the slider may take from the state: a number, or a text that is wholly a finite number.
        Anything else ("nan", "inf", "abc", a flag) is not a value: JUCE would read it as 0 or NaN and the
        slider would write that back into the session. */
    static std::optional<double> readNumber (const juce::var& value);

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    juce::Slider slider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow };
    juce::AudioProcessorValueTreeState& apvts;
    juce::Identifier propertyId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledSlider)
};
