#include "PlatformFolders.h"
#include "FolderFallback.h"

#include <windows.h>
#include <shlobj.h>

namespace Platform
{
namespace
{
    juce::String shellFolder (int csidl)
    {
        WCHAR path[MAX_PATH] {};
        return ::SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE) ? juce::String (path) : juce::String();
    }

    // The ANSI shell calls answer in the system code page, not UTF-8.
    juce::String fromAnsiCodePage (const char* text)
    {
        WCHAR wide[MAX_PATH] {};
        return ::MultiByteToWideChar (CP_ACP, 0, text, -1, wide, MAX_PATH) > 0 ? juce::String (wide) : juce::String();
    }
}

juce::File roamingAppDataFolder()
{
    return folderOrHome (shellFolder (CSIDL_APPDATA));
}

juce::File localAppDataFolder()
{
    char path[MAX_PATH] {};

    if (FAILED (::SHGetFolderPathA (nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return homeFolder();

    return folderOrHome (fromAnsiCodePage (path));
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
