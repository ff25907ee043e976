#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
    // A folder the OS cannot name is never used as an empty or relative path, which would resolve
    // against the file-system root or the working folder: the user's home stands in for it.
    juce::File homeFolder();
    juce::File folderOrHome (const juce::String& path);
}
