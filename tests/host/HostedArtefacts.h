#pragma once

#include <juce_core/juce_core.h>

namespace HostedArtefacts
{
    /** The full path of a built deliverable, given relative to this test program's folder (the build
        gives relative paths, which hold wherever the program runs, under Wine as natively). */
    inline juce::String locate (const char* pathFromTestProgram)
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getParentDirectory().getChildFile (pathFromTestProgram).getFullPathName();
    }
}
