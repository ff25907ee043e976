// Preset files under process death and file-system loops (POSIX only).

#include "PresetTestSupport.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <cstdlib>

namespace
{
    constexpr const char* writerHomeVariable = "ORVEL_PRESET_WRITER_HOME";

    juce::File readyMarker (const juce::File& home)    { return home.getChildFile ("writer-ready"); }
}

// Not a test on its own: the child process of AtomicReplace, which saves two versions in turn until killed.
TEST (PresetAtomicity, WriterChild)
{
    const auto* parentHome = std::getenv (writerHomeVariable);

    if (parentHome == nullptr)
        GTEST_SKIP() << "runs only as the child of PresetAtomicity.AtomicReplace";

    // Write into the parent's user folders; this process's own fresh ones are of no use (and would be left
    // behind by the kill).
    juce::File (juce::File::getSpecialLocation (juce::File::userHomeDirectory)).deleteRecursively();
    TestSupport::setEnvironmentVariable ("HOME", parentHome);

    PresetTest::Host host;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

    for (int i = 0; juce::Time::getMillisecondCounterHiRes() < deadline; ++i)
    {
        host.setValue ("1", i % 2 == 0 ? 10.0f : 20.0f);
        ASSERT_TRUE (host.presets.savePreset ("Atomic").wasOk());

        if (i == 1)
            readyMarker (juce::File (parentHome)).create();
    }
}

TEST (PresetAtomicity, AtomicReplace)
{
    PresetTest::clearPresetFolder();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::Random random;

    TestSupport::setEnvironmentVariable (writerHomeVariable, home.getFullPathName().toRawUTF8());

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("kill " + juce::String (round));
        readyMarker (home).deleteFile();

        juce::ChildProcess writer;
        ASSERT_TRUE (writer.start (juce::StringArray { self.getFullPathName(), "--gtest_filter=PresetAtomicity.WriterChild" }, 0));
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return readyMarker (home).exists() || ! writer.isRunning(); }, 60000));
        ASSERT_TRUE (writer.isRunning());

        juce::Thread::sleep (random.nextInt (40));
        ASSERT_TRUE (writer.kill());     // SIGKILL
        writer.waitForProcessToFinish (10000);

        PresetTest::Host reader;
        ASSERT_TRUE (reader.presets.loadPreset ("Atomic").wasOk());
        EXPECT_TRUE (reader.value ("1") == 10.0f || reader.value ("1") == 20.0f) << reader.value ("1");
        EXPECT_EQ (reader.presets.getAllPresets(), juce::StringArray ("Atomic"));
    }

    TestSupport::setEnvironmentVariable (writerHomeVariable, nullptr);
}

TEST (PresetListing, SymbolicLinkLoopEnds)
{
    PresetTest::clearPresetFolder();
    PresetTest::writeFile ("Drums/Kick.fxb", "<ORVELRC/>");
    const auto folder = PresetTest::presetFolder();
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("Drums").getChildFile ("Loop"), true));

    PresetTest::Host host;
    const auto names = host.presets.getAllPresets();

    EXPECT_TRUE (names.contains ("Drums/Kick"));
    EXPECT_LT (names.size(), 10);
}

// Linux takes at most 255 bytes a file name: a name of 120 Cyrillic letters fits as a preset file
// (244 bytes) but not as the temporary file written beside it.
TEST (PresetLongPaths, TemporaryFileNameTooLongIsRefusedWithItsReason)
{
    PresetTest::clearPresetFolder();
    const auto name = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xd0\x96")), 120);
    ASSERT_TRUE (Service::PresetName::isValid (name));
    ASSERT_LE (PresetTest::presetFolder().getChildFile (name + ".fxb").getFileName().getNumBytesAsUTF8(), 255u);

    PresetTest::expectSaveRefusedAsTooLong (name);
}
