#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace TestSupport
{
    /** Every component on the desktop now (windows, alert boxes, pop-up menus). */
    std::vector<juce::Component*> desktopComponents();

    /** The first desktop component whose name (a window's or alert box's title) is `title`; nullptr if none. */
    juce::Component* findTopLevelWindow (const juce::String& title);

    /** The same, for alert boxes only. */
    juce::AlertWindow* findAlertWindow (const juce::String& title);

    /** The first button inside `window` (at any depth) whose text is `text`; nullptr if none. */
    juce::Button* findButton (juce::Component& window, const juce::String& text);

    /** Clicks that button as a user would. The click is delivered by the message loop: pump afterwards.
        False when there is no such button. */
    bool pressButton (juce::Component& window, const juce::String& text);

    /** Finds the window by title and presses its button; false when either is missing. */
    bool pressButtonInWindow (const juce::String& title, const juce::String& text);
}
