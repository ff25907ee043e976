#include "PlatformFolders.h"
#include "FolderFallback.h"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

namespace Platform
{
namespace
{
    // The shell's supported call: it allocates the path, so a profile redirected deep below a share
    // is found whatever its length (and wide, so a user name outside the system code page survives).
    juce::String knownFolder (REFKNOWNFOLDERID id)
    {
        PWSTR path = nullptr;
        juce::String result;

        if (SUCCEEDED (::SHGetKnownFolderPath (id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
            result = juce::String (path);

        ::CoTaskMemFree (path);
        return result;
    }
}

juce::File roamingAppDataFolder()
{
    return folderOrHome (knownFolder (FOLDERID_RoamingAppData));
}

juce::File localAppDataFolder()
{
    return folderOrHome (knownFolder (FOLDERID_LocalAppData));
}

juce::File documentsFolder()
{
    return folderOrHome (knownFolder (FOLDERID_Documents));
}

juce::File commonAppDataFolder()
{
    return folderOrHome (knownFolder (FOLDERID_ProgramData));
}
} // namespace Platform
