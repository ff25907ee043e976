/*
 * Checks that each writeLog call appends one line, code:::message:::file:::line::: ended by CRLF,
 * to a date-named file in a folder below Marvanewerk in local app data. The tests pin the exact
 * bytes and keep that folder from leaving the base. They also check that eight threads writing at
 * once share one file and lose nothing, and that a file blocking the base folder makes writes drop
 * quietly.
 */
#include "link/DiagnosticLog.h"
#include "platform/PlatformFolders.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

using namespace KVR;

TEST (DiagnosticLog, EntriesAreExactBytesInTheDateNamedFile)
{
    writeLog (202, "No webpage specified", "kvr_tcp_ip/TcpIp.cpp", 135, "ORVELRC");
    // The path is cut to what follows its last backslash. A lone newline in the message becomes
    // CRLF, while an existing CRLF stays as it is.
    writeLog (101, "length is 3 returned = a\nb\r\nc 1", "C:\\build\\modules\\kvr_device_finder/DeviceFinder.cpp", 86, "ORVELRC");
    writeLog (1, "no backslash", "/src/modules/kvr_broadcast/Broadcast.cpp", 64, "ORVELRC");

    const auto folder = Platform::localAppDataFolder().getChildFile ("Marvanewerk").getChildFile ("ORVELRC");
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);

    // The name is the date of the first entry; allow for a test that runs across midnight.
    const auto name = files[0].getFileName();
    EXPECT_TRUE (name == juce::Time::getCurrentTime().formatted ("%d-%m-%Y") + ".txt"
                 || name == (juce::Time::getCurrentTime() - juce::RelativeTime::days (1)).formatted ("%d-%m-%Y") + ".txt")
        << name;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (files[0].loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(),
               "202:::No webpage specified:::kvr_tcp_ip/TcpIp.cpp:::135:::\r\n"
               "101:::length is 3 returned = a\r\nb\r\nc 1:::kvr_device_finder/DeviceFinder.cpp:::86:::\r\n"
               "1:::no backslash:::/src/modules/kvr_broadcast/Broadcast.cpp:::64:::\r\n");
}

TEST (DiagnosticLog, FolderStaysBelowTheLogFolder)
{
    const auto base = Platform::localAppDataFolder().getChildFile ("Marvanewerk");

    struct Case { std::string folder; juce::File expected; };
    // Empty, parent-relative, absolute and backslash names all fall back to the base folder
    // itself.
    const Case cases[] = {
        { "ORVELRC", base.getChildFile ("ORVELRC") },
        { "", base },
        { "..", base },
        { "../escaped", base },
        { "/tmp/absolute", base },
        { "a\\b", base },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        const auto before = c.expected.findChildFiles (juce::File::findFiles, false);
        // Several cases write to the same base file, so only its growth by one entry is checked.
        const auto sizeBefore = before.isEmpty() ? 0 : before[0].getSize();

        writeLog (35, "entry", "x.cpp", 1, c.folder);

        const auto after = c.expected.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (after.size(), 1);
        // The text is ASCII, so its length equals the entry's byte count, CRLF included.
        EXPECT_EQ (after[0].getSize(), sizeBefore + juce::String ("35:::entry:::x.cpp:::1:::\r\n").length());
    }

    EXPECT_FALSE (base.getParentDirectory().getChildFile ("escaped").exists());
    EXPECT_FALSE (juce::File ("/tmp/absolute").exists());
}

TEST (DiagnosticLog, ManyThreadsWritingTheirFirstEntriesAtOnceLoseNothing)
{
    constexpr int threads = 8, entriesEach = 200;
    std::vector<std::thread> writers;
    std::atomic<bool> go { false };

    // Each thread waits on go so that all first writes, and the file's creation, start together.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&, t]
        {
            while (! go)
                std::this_thread::yield();

            for (int i = 0; i < entriesEach; ++i)
                writeLog (t, "message " + juce::String (i) + " " + juce::String::repeatedString ("x", 300), "f.cpp", i, "ORVELRC");
        });

    go = true;

    for (auto& w : writers)
        w.join();

    const auto folder = Platform::localAppDataFolder().getChildFile ("Marvanewerk").getChildFile ("ORVELRC");
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1) << "one name for the whole library";

    juce::StringArray lines;
    lines.addTokens (files[0].loadFileAsString(), "\r\n", {});
    lines.removeEmptyStrings (false);
    ASSERT_EQ (lines.size(), threads * entriesEach);

    std::vector<int> counts (threads, 0);

    for (const auto& line : lines)
    {
        juce::StringArray fields;
        auto rest = line;

        // The trailing ::: leaves an empty fifth field, so exactly five fields means the entry is
        // whole.
        for (; rest.contains (":::"); rest = rest.fromFirstOccurrenceOf (":::", false, false))
            fields.add (rest.upToFirstOccurrenceOf (":::", false, false));

        fields.add (rest);
        ASSERT_EQ (fields.size(), 5) << line;
        EXPECT_TRUE (fields[1].endsWith (juce::String::repeatedString ("x", 300))) << line;
        ++counts[(size_t) fields[0].getIntValue()];
    }

    for (int t = 0; t < threads; ++t)
        EXPECT_EQ (counts[(size_t) t], entriesEach);
}

TEST (DiagnosticLog, AnUnwritableFolderIsSkippedQuietly)
{
    const auto base = Platform::localAppDataFolder().getChildFile ("Marvanewerk");
    ASSERT_TRUE (base.getParentDirectory().createDirectory());
    // A plain file sits where the base folder should be, so no log folder can be created under it.
    ASSERT_TRUE (base.replaceWithText ("a file where the folder should be"));

    writeLog (1, "lost", "x.cpp", 1, "ORVELRC");

    EXPECT_TRUE (base.existsAsFile());
    EXPECT_EQ (base.loadFileAsString(), "a file where the folder should be");
}
