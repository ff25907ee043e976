// Preset files where Windows' path limit bites: a deep Documents folder (a synced one, a long user name).

#include "PresetTestSupport.h"
#include "support/MovedShellFolder_windows.h"
#include <gtest/gtest.h>

// A name whose preset file fits in 259 characters while the temporary file written beside it does not.
TEST (PresetLongPaths, TemporaryFilePathTooLongIsRefusedWithItsReason)
{
    const auto documents = Platform::documentsFolder().getParentDirectory().getChildFile (juce::String::repeatedString ("Synced ", 17).trim());
    const TestSupport::MovedShellFolder moved (L"Personal", documents);
    ASSERT_TRUE (moved.isReady());
    ASSERT_EQ (Platform::documentsFolder(), documents);
    PresetTest::clearPresetFolder();

    const auto folderLength = PresetTest::presetFolder().getFullPathName().length();
    const auto name = juce::String::repeatedString ("n", 259 - 5 - (folderLength + 1 + 4));
    ASSERT_TRUE (Service::PresetName::isValid (name)) << name.length();
    ASSERT_LT (PresetTest::presetFolder().getChildFile (name + ".fxb").getFullPathName().length(), 260);

    PresetTest::expectSaveRefusedAsTooLong (name);
}
