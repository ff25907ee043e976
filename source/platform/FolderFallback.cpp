/*
 * Gives folders that are never empty or relative: an absolute path as given, else home, else the
 * working folder.
 */
#include "FolderFallback.h"

namespace Platform
{
juce::File homeFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return home.getFullPathName().isNotEmpty() ? home : juce::File::getCurrentWorkingDirectory();
}

juce::File folderOrHome (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : homeFolder();
}
} // namespace Platform
