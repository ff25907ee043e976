#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the editor's window within the display it is on: the scale at which the panel and what its
    window adds around it fit a display's user area, and the stand-alone window moved back onto it. */
namespace WindowFit
{
    /** The largest scale, within the limits, at which a panel of the design size plus the surround fits
        the area; the lower limit when nothing fits. */
    double largestScale (juce::Rectangle<int> area, juce::Point<int> surround, juce::Point<int> design,
                         double minScale, double maxScale);

    /** What a top-level window of the program's own adds around the editor (the stand-alone's title bar,
        borders and notice bar, and the frame of the windowing system); nothing in a host's window. */
    juce::Point<int> surroundOf (juce::Component& editor);

    /** The display the editor's window is on; the display under the mouse (where a host opens it) or,
        for the stand-alone, the main display (where its window first opens) before it has one. */
    const juce::Displays::Display* displayOf (juce::Component& editor, bool standalone);

    /** Moves the editor's own top-level window, not a host's, wholly into the area where it fits. */
    void keepOnScreen (juce::Component& editor, juce::Rectangle<int> area);
} // namespace WindowFit
