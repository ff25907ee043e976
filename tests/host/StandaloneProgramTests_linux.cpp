// The stand-alone program, started as a user would: its window shows on the X display, and SIGINT quits it.
#include "HostedArtefacts.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include "support/Screenshots.h"
#include <cerrno>
#include <csignal>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include "TestNetwork.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

//==============================================================================
namespace
{
    /** An X display of a laptop's size, of this test's own, with no window manager. */
    class SmallDisplay
    {
    public:
        SmallDisplay (int width, int height)
        {
            int fds[2];

            if (::pipe (fds) != 0)
                return;

            pid = fork();

            if (pid == 0)
            {
                ::close (fds[0]);
                const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
                const auto fd = std::to_string (fds[1]);
                execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        (char*) nullptr);
                _exit (127);
            }

            // Xvfb writes the number and the newline separately, and fails when the pipe closes between them.
            ::close (fds[1]);
            std::string text;
            char c = 0;

            while (pid > 0 && text.find ('\n') == std::string::npos)
            {
                const auto n = ::read (fds[0], &c, 1);

                if (n == 1)
                    text += c;
                else if (n == 0 || errno != EINTR)
                    break;
            }

            ::close (fds[0]);

            if (text.find ('\n') != std::string::npos)
                name = ":" + juce::String (text).trim();
        }

        ~SmallDisplay()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        /** The program's window, once it is at least as wide as given (a window not laid out yet is small)
            and has stayed the same for a second. */
        std::optional<juce::Rectangle<int>> settledWindow (const juce::String& windowName, int minimumWidth) const
        {
            std::optional<juce::Rectangle<int>> last;
            int sameFor = 0;

            for (int i = 0; i < 300 && sameFor < 10; ++i)
            {
                TestSupport::pumpFor (100);
                const auto now = window (windowName);
                sameFor = (now.has_value() && now == last && now->getWidth() >= minimumWidth) ? sameFor + 1 : 0;
                last = now;
            }

            return sameFor >= 10 ? last : std::nullopt;
        }

        /** What the screen shows. */
        juce::Image capture() const
        {
            auto* display = XOpenDisplay (name.toRawUTF8());

            if (display == nullptr)
                return {};

            const auto root = DefaultRootWindow (display);
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, root, &attributes);
            juce::Image image;

            if (auto* shot = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
            {
                image = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);

                for (int y = 0; y < attributes.height; ++y)
                    for (int x = 0; x < attributes.width; ++x)
                    {
                        const auto pixel = XGetPixel (shot, x, y);
                        image.setPixelAt (x, y, juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
                    }

                XDestroyImage (shot);
            }

            XCloseDisplay (display);
            return image;
        }

        pid_t pid = -1;
        juce::String name;

    private:
        std::optional<juce::Rectangle<int>> window (const juce::String& windowName) const
        {
            juce::ChildProcess query;

            if (! query.start (juce::StringArray { "xwininfo", "-display", name, "-root", "-tree" }))
                return std::nullopt;

            for (const auto& line : juce::StringArray::fromLines (query.readAllProcessOutput()))
            {
                if (! line.contains ("\"" + windowName + "\": ("))
                    continue;

                // "... 1920x413+0+333  +0+333": size and place relative to the root, which is the parent here.
                auto geometry = line.fromLastOccurrenceOf (")", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
                const auto size = geometry.upToFirstOccurrenceOf ("+", false, false);
                const auto place = geometry.fromFirstOccurrenceOf ("+", false, false);
                return juce::Rectangle<int> (place.upToFirstOccurrenceOf ("+", false, false).getIntValue(),
                                             place.fromFirstOccurrenceOf ("+", false, false).getIntValue(),
                                             size.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                                             size.fromFirstOccurrenceOf ("x", false, false).getIntValue());
            }

            return std::nullopt;
        }
    };

    /** The program on the display, in a file system view of its own whose all-users settings folder is
        empty or holds the given stored scale. Everything the child needs is made before it is forked. */
    class ProgramOnDisplay
    {
    public:
        ProgramOnDisplay (const juce::String& display, const juce::String& storedScale,
                          const juce::String& program = HostedArtefacts::locate (ORVEL_STANDALONE_PROGRAM),
                          const juce::String& argument = {})
        {
            optView.createDirectory();

            if (storedScale.isNotEmpty())
            {
                const auto settings = optView.getChildFile ("ORVELRC").getChildFile ("ORVELRC.settings");
                settings.getParentDirectory().createDirectory();
                settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"scaleFactor\" val=\""
                                          + storedScale + "\"/>\n</PROPERTIES>\n");
            }

            std::vector<std::string> env;
            for (char** e = environ; *e != nullptr; ++e)
                if (std::string (*e).rfind ("DISPLAY=", 0) != 0 && std::string (*e).rfind ("ASAN_OPTIONS=", 0) != 0)
                    env.emplace_back (*e);

            const auto* asan = std::getenv ("ASAN_OPTIONS");
            env.push_back ("DISPLAY=" + display.toStdString());
            env.push_back ("ASAN_OPTIONS=" + std::string (asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0");

            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back (e.data());
            envp.push_back (nullptr);

            const auto path = program.toStdString();
            const auto view = optView.getFullPathName().toStdString();
            auto arg = argument.toStdString();
            char* argv[] = { const_cast<char*> (path.c_str()), argument.isEmpty() ? nullptr : arg.data(), nullptr };

            pid = fork();

            if (pid == 0)
            {
                if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                     || ::mount (view.c_str(), "/opt", nullptr, MS_BIND, nullptr) != 0)
                    _exit (126);

                execve (path.c_str(), argv, envp.data());
                _exit (127);
            }
        }

        ~ProgramOnDisplay()
        {
            if (pid > 0 && ! ended)
            {
                ::kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }

            optView.deleteRecursively();
        }

        /** Waits for it to end by itself: true when it ended with status 0. */
        bool waitForExit (int timeoutMs)
        {
            int status = 0;
            ended = TestSupport::pumpUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, timeoutMs);
            return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        }

        /** SIGINT, as a user's Ctrl-C: true when it ended cleanly. */
        bool quit()
        {
            ::kill (pid, SIGINT);
            int status = 0;
            ended = TestSupport::pumpUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 20000);
            return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        }

        pid_t pid = -1;

    private:
        juce::File optView { juce::File::createTempFile ("opt-view") };
        bool ended = false;
    };
} // namespace

// On a 1920 x 1080 screen the window, its bars included, lies wholly on the screen: at the largest size that
// fits when nothing is stored, and no wider than the screen for a stored scale of 2.
TEST (StandaloneProgram, WindowFitsASmallScreen)
{
    REQUIRE_PRIVATE_NETWORK();
    TestSupport::FreshUserFolders folders;
    SmallDisplay display (1920, 1080);
    ASSERT_TRUE (display.name.isNotEmpty()) << "no Xvfb";
    const juce::Rectangle<int> screen (0, 0, 1920, 1080);

    struct Case { const char* stored; const char* shot; bool largest; };

    for (const auto& c : { Case { "", "standalone_first_start_1920", true }, Case { "2.0", "standalone_stored_scale_2_1920", false } })
    {
        SCOPED_TRACE (c.stored);
        ProgramOnDisplay program (display.name, c.stored);
        ASSERT_GT (program.pid, 0);

        const auto window = display.settledWindow ("OrvelRCv2", 740);
        TestSupport::writeScreenshot (display.capture(), c.shot);
        EXPECT_TRUE (program.quit());

        ASSERT_TRUE (window.has_value()) << "no window";
        EXPECT_TRUE (screen.contains (*window)) << window->toString();

        // Its bars take a little height: the panel's width is the limit, to the pixel or two of rounding.
        if (c.largest)
            EXPECT_GE (window->getWidth(), 1918) << window->toString();
    }
}

// A plug-in's editor in a host on the same screen: no wider than the screen for a stored scale of 2, and,
// with nothing stored, as wide as the screen (the largest size that fits). The host tests' own check runs
// there in a program of its own.
TEST (StandaloneProgram, PluginEditorsFitASmallScreen)
{
    REQUIRE_PRIVATE_NETWORK();
    TestSupport::FreshUserFolders folders;
    SmallDisplay display (1920, 1080);
    ASSERT_TRUE (display.name.isNotEmpty()) << "no Xvfb";

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    for (const auto* stored : { "", "2.0" })
    {
        SCOPED_TRACE (stored);
        ProgramOnDisplay hostTests (display.name, stored, self, "--gtest_filter=Formats/HostedPlugin.EditorOpensInADesktopWindowAndCloses/*");
        ASSERT_GT (hostTests.pid, 0);
        EXPECT_TRUE (hostTests.waitForExit (60000));
    }
}
