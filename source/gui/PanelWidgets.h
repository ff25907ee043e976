#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace KVR
{
    /** The front photograph, stretched to the component; rendered again only when its size changes. */
    class BackgroundImage : public juce::Component
    {
    public:
        explicit BackgroundImage (const juce::Image& picture);
        ~BackgroundImage() override;

        void paint (juce::Graphics&) override;

        std::unique_ptr<juce::Image> image;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundImage)
    };

    /** The small red lamp at a knob that the unit reports as held by hand. */
    class OverrideLED : public juce::Component
    {
    public:
        enum ColourIds { ledColourId = 0x2000000 };

        OverrideLED();
        ~OverrideLED() override;

        void paint (juce::Graphics&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverrideLED)
    };
} // namespace KVR

/** The meter frame, stretched over the meter scale printed on the front. */
class VUMeterComponent : public juce::Component
{
public:
    VUMeterComponent();
    ~VUMeterComponent() override;

    void paint (juce::Graphics&) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VUMeterComponent)
};
