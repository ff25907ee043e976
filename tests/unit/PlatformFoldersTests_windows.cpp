// The user's folders as the shell names them, also where the profile path holds characters outside the
// system code page.
#include "platform/PlatformFolders.h"
#include "support/MovedShellFolder_windows.h"
#include <gtest/gtest.h>

// The log, the settings, the device file and the presets all land in the user's own profile.
TEST (PlatformFolders, AProfileOutsideTheCodePageKeepsItsName)
{
    const auto profile = juce::File (juce::CharPointer_UTF8 ("C:\\users\\\xd0\x94\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80\xd0\xb8\xd0\xb9"));

    struct Case { const wchar_t* valueName; const char* below; juce::File (*folder)(); };
    const Case cases[] = {
        { L"Local AppData", "AppData\\Local", Platform::localAppDataFolder },
        { L"AppData", "AppData\\Roaming", Platform::roamingAppDataFolder },
        { L"Personal", "Documents", Platform::documentsFolder },
    };

    for (const auto& c : cases)
    {
        const auto expected = profile.getChildFile (c.below);
        SCOPED_TRACE (expected.getFullPathName().toStdString());
        const TestSupport::MovedShellFolder moved (c.valueName, expected);
        ASSERT_TRUE (moved.isReady());

        EXPECT_EQ (c.folder().getFullPathName(), expected.getFullPathName());
    }
}
