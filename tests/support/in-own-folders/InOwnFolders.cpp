// Runs a command with folders of its own, as our test programs run (see OwnFolders): for the test steps
// that are other programs, such as a host's plug-in scanner loading the built plug-ins.
#include "../OwnFolders.h"
#include <cerrno>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s COMMAND [ARGUMENTS...]\n", argv[0]);
        return 2;
    }

    const TestSupport::OwnFolders folders;

    if (! folders.isReady())
    {
        std::fprintf (stderr, "%s: no folders of its own: %s\n", argv[0], folders.whyNotReady().c_str());
        return 2;
    }

    // A child, not exec: the folders are let go when it ends.
    const auto child = ::fork();

    if (child == 0)
    {
        ::execvp (argv[1], argv + 1);
        std::perror (argv[1]);
        ::_exit (127);
    }

    int status = 0;

    while (child > 0 && ::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    if (child < 0)
        return 2;

    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
