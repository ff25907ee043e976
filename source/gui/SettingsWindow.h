#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The settings window: a window with an empty tab bar, kept hidden and off the desktop. Closing it only
    hides it; it goes with its owner. */
class SettingsWindow : public juce::DocumentWindow
{
public:
    SettingsWindow();
    ~SettingsWindow() override;

    void closeButtonPressed() override;

private:
    std::unique_ptr<juce::TabbedComponent> tabs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
