#pragma once

#include <juce_core/juce_core.h>

namespace KVR
{
    /** The root element of the plug-in's own state, as sessions and presets carry it. */
    struct SessionRoot
    {
        static constexpr const char* name = "ORVELRC";

        /** Sessions are accepted by their root's name in any case, wherever they are read. */
        static bool matches (juce::StringRef tagName)   { return juce::String (tagName).equalsIgnoreCase (name); }
    };
} // namespace KVR
