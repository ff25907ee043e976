#pragma once

#include "link/ControlTable.h"
#include <juce_graphics/juce_graphics.h>
#include <vector>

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

    struct Size { int width, height; };
    constexpr Size knobSize { 194, 179 }, switchSize { 80, 80 };

    // The top left corner of each control, by the unit's number for it. Top row: equaliser and output;
    // lower row: the compressor, each between two knobs above it.
    struct Origin { int x, y; };

    inline constexpr Origin controlOrigins[] = {
        {  215, 126 },  // Bypass
        {  363,  71 },  // Low Boost
        {  503, 251 },  // Threshold
        {  647,  71 },  // Low Freq
        {  787, 251 },  // Attack
        {  925,  71 },  // High Freq
        { 1067, 251 },  // Release
        { 1205,  71 },  // Hi Boost
        { 1348, 251 },  // Ratio
        { 1485,  71 },  // Output
        {  215, 300 },  // 60 Hz
        {  316, 300 },  // 120 Hz
        { 1644, 300 },  // Routing
    };

    static_assert (std::size (controlOrigins) == (size_t) ControlTable::numControls);

    /** A control of the front panel: its parameter and its bounds in the design space. */
    struct PanelControl
    {
        juce::String id, name;
        int x = 0, y = 0, width = 0, height = 0;
    };

    /** The knobs or the switches, each in the order the host sees them. */
    inline std::vector<PanelControl> panelControls (ControlTable::Kind kind)
    {
        std::vector<PanelControl> result;

        for (const auto& c : ControlTable::controls)
        {
            if (c.kind != kind)
                continue;

            const auto origin = controlOrigins[c.index];
            const auto size = kind == ControlTable::Kind::knob ? knobSize : switchSize;
            result.push_back ({ juce::String (c.index), c.name, origin.x, origin.y, size.width, size.height });
        }

        return result;
    }

    inline std::vector<PanelControl> knobs()        { return panelControls (ControlTable::Kind::knob); }
    inline std::vector<PanelControl> switches()     { return panelControls (ControlTable::Kind::onOff); }
} // namespace KVR::EditorLayout
