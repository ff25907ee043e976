// Preset files under process death and file-system loops (POSIX only).

#include "PresetTestSupport.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
    constexpr const char* writerHomeVariable = "ORVEL_PRESET_WRITER_HOME";

    juce::File readyMarker (const juce::File& home)    { return home.getChildFile ("writer-ready"); }

    /** A socket's name in the file system; the socket itself is closed again, its name stays. */
    bool makeSocketFile (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        if (path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        const auto bound = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;

        if (fd >= 0)
            ::close (fd);

        return bound;
    }

    /** The load's result, or nothing when it was still waiting after a few seconds. A load stuck opening
        the pipe is then let go by opening the pipe's other end, so the test fails instead of hanging. */
    std::optional<juce::Result> loadOffTheMessageThread (PresetTest::Host& host, const juce::String& name, const juce::File& pipe)
    {
        std::packaged_task<juce::Result()> load ([&] { return host.presets.loadPreset (name); });
        auto result = load.get_future();
        std::thread loader (std::move (load));

        const auto inTime = result.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

        while (result.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
            if (const auto writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
                ::close (writer);

        loader.join();

        if (! inTime)
            return {};

        return result.get();
    }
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

// Only regular files are presets. A pipe (also behind a link), a socket or a device in the preset folder is
// not listed, and loading it by name fails at once without waiting on it; links to a preset and sub-folders
// work as before.
TEST (PresetListing, OnlyRegularFilesAreListedAndLoaded)
{
    PresetTest::clearPresetFolder();
    const auto folder = PresetTest::presetFolder();
    const auto real = PresetTest::writeFile ("Real.fxb", "<ORVELRC><PARAM id=\"1\" value=\"33\"/></ORVELRC>");
    PresetTest::writeFile ("Drums/Kick.fxb", "<ORVELRC><PARAM id=\"1\" value=\"44\"/></ORVELRC>");

    const auto pipe = folder.getChildFile ("Pipe.fxb");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0) << std::strerror (errno);
    ASSERT_TRUE (pipe.createSymbolicLink (folder.getChildFile ("Drums").getChildFile ("Linked Pipe.fxb"), true));
    ASSERT_TRUE (makeSocketFile (folder.getChildFile ("Socket.fxb")));
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (folder.getChildFile ("Null.fxb"), true));
    ASSERT_TRUE (real.createSymbolicLink (folder.getChildFile ("Linked Real.fxb"), true));

    PresetTest::Host host;
    EXPECT_EQ (host.presets.getAllPresets(), juce::StringArray ({ "Drums/Kick", "Linked Real", "Real" }))
        << host.presets.getAllPresets().joinIntoString (", ");

    for (const auto* name : { "Pipe", "Drums/Linked Pipe", "Socket", "Null" })
    {
        SCOPED_TRACE (name);
        host.setValue ("1", 5.0f);
        host.presets.currentPreset = "Before";

        const auto result = loadOffTheMessageThread (host, name, pipe);

        ASSERT_TRUE (result.has_value()) << "the load waited on what stands at the path";
        EXPECT_TRUE (result->failed());
        EXPECT_TRUE (result->getErrorMessage().isNotEmpty());
        EXPECT_EQ (host.value ("1"), 5.0f);
        EXPECT_EQ (host.presetName(), "Before");
    }

    for (const auto& [name, value] : { std::pair<const char*, float> { "Linked Real", 33.0f }, { "Drums/Kick", 44.0f } })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (host.presets.loadPreset (name).wasOk());
        EXPECT_EQ (host.value ("1"), value);
        EXPECT_EQ (host.presetName(), name);
    }
}
