#include "PlatformFolders.h"

namespace Platform
{
namespace
{
    juce::File homeFolder()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return home.getFullPathName().isNotEmpty() ? home : juce::File::getCurrentWorkingDirectory();
    }

    juce::File orHome (const juce::File& folder)
    {
        return folder.getFullPathName().isNotEmpty() ? folder : homeFolder();
    }
}

juce::File roamingAppDataFolder()
{
    return orHome (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

juce::File localAppDataFolder()
{
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});

    if (juce::File::isAbsolutePath (stateHome))
        return juce::File (stateHome);

    return homeFolder().getChildFile (".local").getChildFile ("state");
}

juce::File documentsFolder()
{
    return orHome (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

juce::File commonAppDataFolder()
{
    return orHome (juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory));
}
} // namespace Platform
