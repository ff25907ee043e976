#pragma once

#include <juce_core/juce_core.h>

namespace Service
{
    /** What may name a preset. A name is a path below the preset folder with "/" between its folder levels,
        and every level must be a file name that all our systems accept: a preset saved on one loads on the
        others, and no name can reach outside the preset folder. */
    struct PresetName
    {
        static constexpr int maxLength = 128;

        /** Ok, or why the name cannot be used. */
        static juce::Result check (const juce::String& name);

        static bool isValid (const juce::String& name)     { return check (name).wasOk(); }

        /** The name of a file chosen in the save dialog: its path below the preset folder when it lies inside
            (at any depth), else its file name alone; a trailing ".fxb" in any case is dropped, nothing else. */
        static juce::String fromFile (const juce::File& file, const juce::File& presetFolder, const juce::String& extension);

        /** The name of a file found below the preset folder (the listing's rule); empty when it has no name. */
        static juce::String fromRelativePath (const juce::String& relativePath, const juce::String& extension);
    };
} // namespace Service
