#pragma once

#include <juce_graphics/juce_graphics.h>

// Where the editor puts its pieces in the 2465 x 450 design space. The artwork generator draws the
// pictures against the same numbers, so that the printed marks sit under the widgets.
namespace KVR::EditorLayout
{
    constexpr int width = 2465;
    constexpr int height = 450;

    /** The front photograph is shown at 90 % of the editor's height, below the preset bar. */
    constexpr float backgroundHeightFactor = 0.9f;

    inline juce::Rectangle<int> background()        { return { 0, 50, width, (int) ((float) height * backgroundHeightFactor) }; }
    inline juce::Rectangle<int> presetBar()         { return { 80, 0, 2385, 50 }; }
    inline juce::Rectangle<int> menuButton()        { return { 15, 8, 52, 37 }; }
    inline juce::Rectangle<int> vuMeter()           { return { 1746, 28, 288, 298 }; }
    inline juce::Rectangle<int> needle()            { return { 1797, 89, 188, 96 }; }
    inline juce::Rectangle<int> searchingLabel()    { return { 0, 50, width, 80 }; }
    inline juce::Rectangle<int> deviceIpLabel()     { return { 2044, 55, 401, 40 }; }

    /** The override lamp of a knob: 10 x 10, two units in from the knob's right and bottom edges. */
    constexpr int ledSize = 10;
    constexpr int ledInset = 2;

    inline juce::Rectangle<int> ledBoundsInKnob (int knobWidth, int knobHeight)
    {
        return { knobWidth - ledInset - ledSize, knobHeight - ledInset - ledSize, ledSize, ledSize };
    }
} // namespace KVR::EditorLayout
