#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace HostedArtefacts
{
    /** The full path of a built deliverable, given relative to this test program's folder (the build
        gives relative paths, which hold wherever the program runs, under Wine as natively). */
    inline juce::String locate (const char* pathFromTestProgram)
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getParentDirectory().getChildFile (pathFromTestProgram).getFullPathName();
    }

    /** The VST3 build, loaded as a DAW loads it; null, with the host's reason, when it does not load. */
    inline std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::VST3PluginFormat& format, juce::String& error,
                                                                int blockSize = 256)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, locate (ORVEL_VST3_MODULE));

        if (found.size() != 1)
        {
            error = "found " + juce::String (found.size()) + " plug-ins in " + locate (ORVEL_VST3_MODULE);
            return nullptr;
        }

        return format.createInstanceFromDescription (*found[0], 48000.0, blockSize, error);
    }
}
