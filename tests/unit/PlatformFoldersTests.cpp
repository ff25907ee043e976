#include "platform/PlatformFolders.h"
#include <gtest/gtest.h>

namespace
{
    struct FolderCase
    {
        const char* label;
        juce::File (*folder)();
        bool belongsToTheUser;
    };

    const FolderCase folderCases[] = {
        { "roaming application data", Platform::roamingAppDataFolder, true },
        { "local application data", Platform::localAppDataFolder, true },
        { "documents", Platform::documentsFolder, true },
        { "common application data", Platform::commonAppDataFolder, false },
    };
}

// Files are written below these folders: a relative, empty or root path would scatter them elsewhere, and
// two kinds of data sharing one folder (or user data in the machine-wide one) would mix them up.
TEST (PlatformFolders, AreAbsoluteDistinctAndWhereTheirKindBelongs)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::StringArray seen;

    for (const auto& c : folderCases)
    {
        SCOPED_TRACE (c.label);
        const auto folder = c.folder();
        const auto path = folder.getFullPathName();

        EXPECT_TRUE (juce::File::isAbsolutePath (path)) << path;
        EXPECT_NE (folder, folder.getParentDirectory()) << "the root of a file system: " << path;
        EXPECT_FALSE (seen.contains (path)) << path << " is also another kind's folder";
        EXPECT_EQ (folder.isAChildOf (home), c.belongsToTheUser) << path << " against the home folder " << home.getFullPathName();
        seen.add (path);
    }
}
