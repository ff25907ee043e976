#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The windows and boxes that an editor opens. Each owns itself while open; those still open when the
    editor goes are deleted with it and deliver no result: a window whose code is unloaded with the
    plug-in would bring the host down at its next message. */
class EditorWindows
{
public:
    EditorWindows() = default;
    ~EditorWindows()    { closeAll(); }

    template <typename WindowType>
    WindowType* track (WindowType* window)
    {
        windows.removeIf ([] (const auto& w) { return w == nullptr; });
        windows.add (window);
        return window;
    }

    void closeAll()
    {
        for (auto& window : windows)
            delete window.getComponent();

        windows.clear();
    }

    int getNumOpen() const
    {
        int n = 0;

        for (const auto& window : windows)
            n += window != nullptr ? 1 : 0;

        return n;
    }

private:
    juce::Array<juce::Component::SafePointer<juce::Component>> windows;

    JUCE_DECLARE_NON_COPYABLE (EditorWindows)
};
