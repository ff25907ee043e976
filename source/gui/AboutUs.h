#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The about window: the maker's logo, the version, the unit's serial number and a link to the maker's
    web site. It owns itself and deletes itself when closed. */
class AboutUs : public juce::DocumentWindow
{
public:
    static constexpr int contentSize = 300;

    AboutUs (juce::String title, juce::Colour backgroundColour, juce::String serial, juce::String version,
             juce::String serialLabel);
    ~AboutUs() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUs)
};

class AboutUsContent : public juce::Component,
                       private juce::Button::Listener
{
public:
    AboutUsContent (juce::String serial, juce::String version, juce::String serialLabel);
    ~AboutUsContent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked (juce::Button*) override;

    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::HyperlinkButton> linkButton;
    juce::String versionText;
    juce::String serialText;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUsContent)
};
