// What the app and the plug-ins write while a test runs stays in that test's own folders: the process that
// started the test, and so the machine and its users, never sees it.
#include "platform/PlatformFolders.h"
#include "support/OwnFolders.h"
#include <gtest/gtest.h>

TEST (TestEnvironment, FilesInTheAppsFoldersAreUnseenByTheLauncher)
{
    using TestSupport::OwnFolders;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (OwnFolders::seenByTheLauncher (self.toStdString())) << "cannot see the launcher's files";

    const struct
    {
        const char* kind;
        juce::File folder;
    } folders[] = {
        { "editor settings for all users", Platform::commonAppDataFolder() },
        { "device file and the user's editor settings", Platform::roamingAppDataFolder() },
        { "diagnostic log", Platform::localAppDataFolder() },
        { "presets", Platform::documentsFolder() },
    };

    for (const auto& f : folders)
    {
        SCOPED_TRACE (f.kind);
        const auto file = f.folder.getChildFile ("ORVELRC")
                              .getChildFile ("written-by-a-test-" + juce::String::toHexString (juce::Random().nextInt64()));
        ASSERT_TRUE (file.create()) << file.getFullPathName();

        EXPECT_FALSE (OwnFolders::seenByTheLauncher (file.getFullPathName().toStdString()))
            << file.getFullPathName() << " is seen outside the test";
        file.deleteFile();
    }
}
