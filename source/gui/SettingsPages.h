/*
 * Declares the two settings pages. Each takes the value-tree state at construction, owns its
 * controls through unique pointers made in its constructor, and paints and lays them out itself.
 */
#pragma once

#include "LabeledSlider.h"

/** The unit's settings: the brightness of its screen and LEDs. */
class DeviceSettingsComponent : public juce::Component
{
public:
    explicit DeviceSettingsComponent (juce::AudioProcessorValueTreeState& apvts);
    ~DeviceSettingsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /* Valid for the page's whole life: the constructor always makes the slider before anything can
       call this. */
    LabeledSlider& getBrightnessSlider() noexcept    { return *brightnessSlider; }

private:
    std::unique_ptr<LabeledSlider> brightnessSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSettingsComponent)
};

/** The plug-in's own settings: knob resolution, frame-rate limit, size, empty presets. */
class PlugInSettingsComponent : public juce::Component
{
public:
    explicit PlugInSettingsComponent (juce::AudioProcessorValueTreeState& apvts);
    ~PlugInSettingsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<juce::ToggleButton> ignoreEmptyPresetsToggle;
    std::unique_ptr<LabeledSlider> pluginSizeSlider;
    std::unique_ptr<LabeledSlider> limitFpsSlider;
    std::unique_ptr<LabeledSlider> knobResolutionSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugInSettingsComponent)
};
