#include "SettingsWindow.h"

SettingsWindow::SettingsWindow()
    : juce::DocumentWindow ("Settings", juce::Colours::darkslategrey, juce::DocumentWindow::allButtons, false)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setSize (400, 300);

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
    setContentNonOwned (tabs.get(), false);

    // Never shown, so never on the desktop: a window there costs the host a native window, and on Linux
    // one that can show up on screen.
}

SettingsWindow::~SettingsWindow()
{
    clearContentComponent();
}

void SettingsWindow::closeButtonPressed()
{
    setVisible (false);
}
