#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
    // The user folders the system keeps its files in. None of them is ever an empty path: a base that
    // cannot be found falls back to the home folder, so nothing is written relative to the root.
    juce::File roamingAppDataFolder();     // device file
    juce::File localAppDataFolder();       // diagnostic log
    juce::File documentsFolder();          // presets
    juce::File commonAppDataFolder();      // editor settings (callers fall back to the user's own)
} // namespace Platform
