#pragma once

#include "link/ControlTable.h"
#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

namespace KVR
{
    /** One report of the unit's stream as the processor reads it: the knobs report
        ({"knobs": [[value, _, _, _, manualOverride], ...]}) and the gain-reduction report ({"comp": n});
        either member may appear in either text.

        Reading is bounded: texts above 16 KiB, nested deeper than 32 levels (counted as the JSON reader
        counts them: brackets inside strings do not count) or holding digit runs that could overflow the
        JSON reader are refused before they are parsed.
    */
    struct DeviceReport
    {
        static constexpr int maxTextLength = 16 * 1024;
        static constexpr int maxNesting = 32;

        struct Knob
        {
            bool usable = false;         // an array of at least five elements with a finite number first
            float value = 0.0f;
            bool manualOverride = false;
        };

        /** The entries of "knobs" in order of position, up to the first that is not an array; those past
            the controls are never read (never usable). */
        std::vector<Knob> knobs;

        /** "knobs" is a non-empty array whose entries for the controls (the first ControlTable::numControls) are all
            usable: the report covers every control it names. */
        bool knobsComplete = false;

        /** "comp" when it is an integer that fits 32 bits; never read after an entry that is not an array. */
        std::optional<int> comp;

        /** Nothing when the text is empty, beyond the limits, not JSON, or not an object at the top
            (text after the first complete value is ignored). */
        static std::optional<DeviceReport> parse (const juce::String& text);
    };
} // namespace KVR
