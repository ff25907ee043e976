/*
 * Builds the two settings pages. Each page makes its labeled sliders from state identifiers and
 * the value-tree state, paints the same dark fill through paintPage, and stacks its controls from
 * the top inside a 10-pixel margin. The device page pushes its brightness to the brightest value
 * at start. The plug-in page refreshes a slider from the tree only when the state already has the
 * property checked for it.
 */
#include "SettingsPages.h"
#include "link/StateIds.h"

namespace
{
    const juce::Identifier knobResolutionProperty { "KnobResolution" };
    // The value the brightness slider is set to when its page is made.
    constexpr double brightest = 10.0;

    void paintPage (juce::Component& page, juce::Graphics& g)
    {
        g.fillAll (juce::Colours::darkslategrey);
        juce::ignoreUnused (page);
    }
}

DeviceSettingsComponent::DeviceSettingsComponent (juce::AudioProcessorValueTreeState& apvts)
{
    brightnessSlider = std::make_unique<LabeledSlider> (KVR::BRIGHTNESS_SCREEN_LED, apvts);

    // Posted: the state takes the value on the next turn of the message loop, unless this page is gone by then.
    brightnessSlider->getSlider().setValue (brightest, juce::sendNotificationAsync);
    brightnessSlider->setText ("Brightness Screen & LED");
    addAndMakeVisible (*brightnessSlider);
}

DeviceSettingsComponent::~DeviceSettingsComponent() = default;

void DeviceSettingsComponent::paint (juce::Graphics& g)    { paintPage (*this, g); }

void DeviceSettingsComponent::resized()
{
    // Example: on a 400 by 300 page the brightness slider gets 380 by 80 at (10, 10).
    brightnessSlider->setBounds (getLocalBounds().reduced (10).removeFromTop (80));
}

//==============================================================================
PlugInSettingsComponent::PlugInSettingsComponent (juce::AudioProcessorValueTreeState& apvts)
{
    knobResolutionSlider = std::make_unique<LabeledSlider> (knobResolutionProperty, apvts);
    limitFpsSlider = std::make_unique<LabeledSlider> (KVR::LIMIT_FPS, apvts);
    pluginSizeSlider = std::make_unique<LabeledSlider> (KVR::PLUGIN_SIZE, apvts);

    ignoreEmptyPresetsToggle = std::make_unique<juce::ToggleButton> ("Ignore Empty Presets (ProTools Only)");
    ignoreEmptyPresetsToggle->setClickingTogglesState (true);

    const auto& state = apvts.state;

    // The resolution slider is bound to "KnobResolution", which is what it refreshes from; whether the
    // state has the vocabulary's KNOB_RESOLUTION only decides that it does.
    if (state.hasProperty (KVR::KNOB_RESOLUTION))
        knobResolutionSlider->refreshFromTree();

    // Here the property checked is the one the slider is bound to, so the slider is refreshed only
    // when the state already holds that property.
    if (state.hasProperty (KVR::LIMIT_FPS))
        limitFpsSlider->refreshFromTree();

    if (state.hasProperty (KVR::PLUGIN_SIZE))
        pluginSizeSlider->refreshFromTree();

    addAndMakeVisible (*knobResolutionSlider);
    addAndMakeVisible (*limitFpsSlider);
    addAndMakeVisible (*pluginSizeSlider);
    addAndMakeVisible (*ignoreEmptyPresetsToggle);
}

PlugInSettingsComponent::~PlugInSettingsComponent() = default;

void PlugInSettingsComponent::paint (juce::Graphics& g)    { paintPage (*this, g); }

void PlugInSettingsComponent::resized()
{
    auto area = getLocalBounds().reduced (10);

    // Three 70-pixel rows, then a 30-pixel toggle: on a 400 by 300 page that uses 240 of the 280
    // pixels inside the margin, leaving 40 empty below.
    for (auto* slider : { knobResolutionSlider.get(), limitFpsSlider.get(), pluginSizeSlider.get() })
        slider->setBounds (area.removeFromTop (70));

    ignoreEmptyPresetsToggle->setBounds (area.removeFromTop (30));
}
