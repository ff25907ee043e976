// The stand-alone program, started as a user would: its window shows on the X display, and SIGINT quits it.
#include "HostedArtefacts.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <csignal>
#include <string>
#include <sys/wait.h>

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
