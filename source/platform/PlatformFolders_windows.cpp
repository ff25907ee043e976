#include "PlatformFolders.h"
#include "FolderFallback.h"

#include <windows.h>
#include <shlobj.h>

namespace Platform
{
namespace
{
    // Wide calls only: the ANSI ones turn a user name outside the system code page into "?".
    juce::String shellFolder (int csidl)
    {
        WCHAR path[MAX_PATH] {};
        return ::SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE) ? juce::String (path) : juce::String();
    }
}

juce::File roamingAppDataFolder()
{
    return folderOrHome (shellFolder (CSIDL_APPDATA));
}

juce::File localAppDataFolder()
{
    return folderOrHome (shellFolder (CSIDL_LOCAL_APPDATA));
}

juce::File documentsFolder()
{
    return folderOrHome (shellFolder (CSIDL_PERSONAL));
}

juce::File commonAppDataFolder()
{
    return folderOrHome (shellFolder (CSIDL_COMMON_APPDATA));
}
} // namespace Platform
