/*
 * Linux user folders, each passed through folderOrHome, so a location the system cannot name
 * becomes the home folder.
 */
#include "PlatformFolders.h"
#include "FolderFallback.h"

namespace Platform
{
namespace
{
    juce::File specialFolder (juce::File::SpecialLocationType type)
    {
        return folderOrHome (juce::File::getSpecialLocation (type).getFullPathName());
    }
}

juce::File roamingAppDataFolder()
{
    return specialFolder (juce::File::userApplicationDataDirectory);
}

juce::File localAppDataFolder()
{
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});

    // Only an absolute XDG_STATE_HOME is taken; an empty or relative one gives way to .local/state
    // under the home folder.
    if (juce::File::isAbsolutePath (stateHome))
        return juce::File (stateHome);

    return homeFolder().getChildFile (".local").getChildFile ("state");
}

juce::File documentsFolder()
{
    return specialFolder (juce::File::userDocumentsDirectory);
}

juce::File commonAppDataFolder()
{
    return specialFolder (juce::File::commonApplicationDataDirectory);
}
} // namespace Platform
