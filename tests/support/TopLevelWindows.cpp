/*
 * Searches the desktop's components for windows by title and a window's descendants for buttons by
 * text, and clicks a found button with triggerClick.
 */
#include "TopLevelWindows.h"

namespace TestSupport
{
std::vector<juce::Component*> desktopComponents()
{
    auto& desktop = juce::Desktop::getInstance();
    std::vector<juce::Component*> found;

    // Null entries are skipped, so every pointer returned is non-null.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            found.push_back (c);

    return found;
}

juce::Component* findTopLevelWindow (const juce::String& title)
{
    for (auto* c : desktopComponents())
        if (c->getName() == title)
            return c;

    return nullptr;
}

juce::AlertWindow* findAlertWindow (const juce::String& title)
{
    for (auto* c : desktopComponents())
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (c))
            if (alert->getName() == title)
                return alert;

    return nullptr;
}

juce::Button* findButton (juce::Component& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
            if (button->getButtonText() == text)
                return button;

        // Depth first: each child's whole subtree is searched before the next sibling, so the
        // first match in that order wins.
        if (auto* inner = findButton (*child, text))
            return inner;
    }

    return nullptr;
}

bool pressButton (juce::Component& window, const juce::String& text)
{
    if (auto* button = findButton (window, text))
    {
        button->triggerClick();
        return true;
    }

    return false;
}

bool pressButtonInWindow (const juce::String& title, const juce::String& text)
{
    auto* window = findTopLevelWindow (title);
    // False both when no window has the title and when it lacks the button; only the first window
    // with that title is searched.
    return window != nullptr && pressButton (*window, text);
}
} // namespace TestSupport
