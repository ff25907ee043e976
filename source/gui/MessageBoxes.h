#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The editor's alert boxes, made as objects so that their opener can close them. Each is shown at once
    and deletes itself when dismissed. */
namespace MessageBoxes
{
    /** A message with the framework's default button. */
    juce::AlertWindow* showMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);

    /** "Set IP Address": a text field holding `current`; "OK" (Return) hands its text to onOk, "Cancel"
        (Escape) does nothing. Deleted before an answer, it calls nothing. */
    juce::AlertWindow* askForAddress (const juce::String& current, std::function<void (const juce::String&)> onOk);
}
