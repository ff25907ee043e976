// The stand-alone program, started as a user would: its window shows on the X display, and SIGINT quits it.
#include "HostedArtefacts.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include "TestNetwork.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <X11/Xlib.h>

TEST (StandaloneProgram, StartsShowsItsWindowAndQuitsCleanly)
{
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "needs an X display (the test command runs Xvfb)";

    const auto program = HostedArtefacts::locate (ORVEL_STANDALONE_PROGRAM).toStdString();
    const pid_t pid = fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        // Under AddressSanitizer the X and font libraries' own allocations at exit are not ours to judge;
        // our code's leaks show in the in-process tests.
        const std::string asan = std::string (std::getenv ("ASAN_OPTIONS") != nullptr ? std::getenv ("ASAN_OPTIONS") : "");
        setenv ("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
        execl (program.c_str(), program.c_str(), (char*) nullptr);
        _exit (127);
    }

    int status = 0;
    const auto exited = [&] { return waitpid (pid, &status, WNOHANG) == pid; };

    const bool windowShown = TestSupport::pumpUntil ([]
    {
        juce::ChildProcess query;
        return query.start ("xwininfo -root -tree") && query.readAllProcessOutput().contains ("\"OrvelRCv2\"");
    }, 20000);
    EXPECT_TRUE (windowShown);
    ASSERT_FALSE (exited()) << "the program ended on its own";

    // JUCE turns SIGINT into a quit request, which runs the normal shutdown.
    ::kill (pid, SIGINT);
    const bool finished = TestSupport::pumpUntil (exited, 20000);

    if (! finished)
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }

    ASSERT_TRUE (finished);
    EXPECT_TRUE (WIFEXITED (status)) << "status " << status;
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

//==============================================================================
namespace
{
    /** Closes a top-level window as a window manager does when its close button is clicked. The display
        has no window manager, so the atoms that JUCE looks up (and never makes) are made here before the
        program starts; this connection keeps them alive. */
    class WindowCloser
    {
    public:
        WindowCloser() : display (XOpenDisplay (nullptr))
        {
            if (display != nullptr)
            {
                protocols = XInternAtom (display, "WM_PROTOCOLS", False);
                deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
            }
        }

        ~WindowCloser()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        bool close (const juce::String& windowName)
        {
            juce::ChildProcess query;

            if (display == nullptr || ! query.start ("xwininfo -root -tree"))
                return false;

            Window window = 0;

            for (const auto& line : juce::StringArray::fromLines (query.readAllProcessOutput()))
                if (line.contains ("\"" + windowName + "\": ("))
                    window = (Window) line.trim().upToFirstOccurrenceOf (" ", false, false).getHexValue64();

            if (window == 0)
                return false;

            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) deleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent (display, window, False, NoEventMask, &event);
            XFlush (display);
            return true;
        }

    private:
        ::Display* display;
        Atom protocols = 0, deleteWindow = 0;
    };

    /** The stand-alone program; SIGINT quits it without saving its state, closing its window saves it. */
    class RunningProgram
    {
    public:
        RunningProgram()
        {
            const auto program = HostedArtefacts::locate (ORVEL_STANDALONE_PROGRAM).toStdString();
            pid = fork();

            if (pid == 0)
            {
                const std::string asan = std::string (std::getenv ("ASAN_OPTIONS") != nullptr ? std::getenv ("ASAN_OPTIONS") : "");
                setenv ("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
                execl (program.c_str(), program.c_str(), (char*) nullptr);
                _exit (127);
            }
        }

        ~RunningProgram()
        {
            if (pid > 0 && ! finished)
            {
                ::kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }
        }

        bool close (WindowCloser& closer)
        {
            return closer.close ("OrvelRCv2") && waitForExit();
        }

        bool quit()
        {
            ::kill (pid, SIGINT);
            return waitForExit();
        }

        bool waitForExit()
        {
            finished = TestSupport::pumpUntil ([this] { return waitpid (pid, &status, WNOHANG) == pid; }, 20000);
            return finished && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        }

        pid_t pid = -1;

    private:
        int status = 0;
        bool finished = false;
    };

    // Where JUCE's stand-alone holder keeps the program's state between runs.
    juce::File programSettingsFile()
    {
        return juce::File ("~/.config").getChildFile ("OrvelRCv2.settings");
    }

    int requestsFrom (const emu::EmulatedUnit& unit, const std::string& page, const std::string& from)
    {
        int n = 0;

        for (const auto& r : unit.requests())
            if (r.target == page && r.fromAddress == from)
                ++n;

        return n;
    }
} // namespace

TEST (StandaloneProgram, ConnectsByItselfAndSavesAKnobTurnedByHand)
{
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr);
    TestSupport::FreshUserFolders folders;
    emu::TestNetwork net;
    auto& unit = net.addUnit();
    WindowCloser closer;

    RunningProgram program;
    ASSERT_GT (program.pid, 0);

    // Its window asks for the editor, which lets it look for the unit: no host, no menu.
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return requestsFrom (unit, "/info", net.hostAddress()) > 0; }, 30000));
    EXPECT_GT (requestsFrom (unit, "/dinfo", net.hostAddress()), 0);

    TestSupport::pumpFor (1500);
    unit.turnKnob (3, 201.0, true);
    TestSupport::pumpFor (1500);
    ASSERT_TRUE (program.close (closer));

    const juce::PropertiesFile settings (programSettingsFile(), {});
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    juce::String saved;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "3")
            saved = param->getStringAttribute ("value");

    EXPECT_EQ (saved.getDoubleValue(), 201.0);
    EXPECT_EQ (xml->getStringAttribute ("SERIAL"), "ORV0000001");
}

TEST (StandaloneProgram, SessionInItsSettingsEndsOnTheUnit)
{
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr);
    TestSupport::FreshUserFolders folders;
    emu::TestNetwork net;
    auto& unit = net.addUnit();

    // The state a previous run left, naming this unit.
    juce::MemoryBlock session;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (
        R"(<ORVELRC SERIAL="ORV0000001" DEVICE_IP="10.77.0.2"><PARAM id="1" value="12"/><PARAM id="3" value="34"/>)"
        R"(<PARAM id="11" value="1"/></ORVELRC>)"), session);
    {
        juce::PropertiesFile settings (programSettingsFile(), {});
        settings.setValue ("filterState", session.toBase64Encoding());
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    RunningProgram program;
    ASSERT_GT (program.pid, 0);

    EXPECT_TRUE (TestSupport::pumpUntil ([&]
    {
        return unit.control (1).value == 12.0 && unit.control (3).value == 34.0 && unit.control (11).value == 1.0;
    }, 30000)) << unit.control (1).value << " " << unit.control (3).value << " " << unit.control (11).value;

    EXPECT_TRUE (program.quit());
}
