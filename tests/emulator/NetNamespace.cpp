/*
 * Decides whether the calling thread sits in a network namespace other than the machine's own,
 * runs external programs and collects their output, and wraps a namespace descriptor so that work
 * can run inside that namespace. The machine's namespaces are gathered again on each check by
 * reading /proc namespace links: the kernel's first one, process 1's and the eldest readable
 * ancestor's. NetNamespace objects come from createFresh() or current(). run() starts a thread
 * that calls setns with the held descriptor, so the caller's own thread never changes namespace.
 * NetNamespace::runCommand() is the free runCommand() called on that thread, so the spawned
 * program inherits the namespace.
 */
#include "NetNamespace.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so each program inherits this process's environment, PATH included.
extern char** environ;

namespace emu
{
namespace
{
    // Always counted as the machine's own, even when no readable /proc link shows it.
    constexpr std::uint64_t initialNetworkNamespaceInode = 0xEFFFFFF9u; // fixed by the kernel for its first one

    /** The inode number in a namespace link ("net:[4026531833]"), if the link can be read. */
    std::optional<std::uint64_t> linkInode (const std::string& path)
    {
        // Zero-filled and passed one byte short, since readlink adds no terminator; the returned
        // length n is what is used.
        char text[64] {};
        const auto n = ::readlink (path.c_str(), text, sizeof (text) - 1);

        // A missing link, a denied read or an empty result all give nullopt, and callers treat
        // that as not private.
        if (n <= 0)
            return std::nullopt;

        const std::string link (text, static_cast<std::size_t> (n));
        const auto open = link.find ('[');

        // Only links that start with "net:" and hold a '[' are accepted; other namespace kinds or
        // odd text give nullopt.
        if (link.rfind ("net:", 0) != 0 || open == std::string::npos)
            return std::nullopt;

        // strtoull reads the digits after '[' and stops at the closing ']'.
        return std::strtoull (link.c_str() + open + 1, nullptr, 10);
    }

    std::optional<int> parentOf (int pid)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string content ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        // If the process is gone the content is empty, no ')' is found and the result is nullopt.
        // After the last ')' come the one-letter state and then the parent pid, so ") S 812 ..."
        // yields 812.
        const auto close = content.rfind (')'); // the command name may hold blanks and parentheses

        if (close == std::string::npos)
            return std::nullopt;

        std::istringstream fields (content.substr (close + 1));
        std::string state;
        int parent = 0;

        // A parse failure or a parent of 0 or less ends the ancestor walk in machineNamespaces().
        if (! (fields >> state >> parent) || parent <= 0)
            return std::nullopt;

        return parent;
    }

    /** Namespaces that count as the machine's own: the kernel's first one, that of process 1, and that of
        the eldest ancestor whose namespace can be read (process 1 may hide its own). */
    std::vector<std::uint64_t> machineNamespaces()
    {
        std::vector<std::uint64_t> result { initialNetworkNamespaceInode };

        if (auto init = linkInode ("/proc/1/ns/net"))
            result.push_back (*init);

        std::optional<std::uint64_t> eldest;
        // The walk starts at this process's parent and goes upward. It stops before process 1 or
        // after 256 steps. Each readable link overwrites eldest, so eldest ends as the readable
        // namespace nearest the top of the chain.
        int pid = static_cast<int> (::getppid());

        for (int depth = 0; depth < 256 && pid > 1; ++depth)
        {
            if (auto inode = linkInode ("/proc/" + std::to_string (pid) + "/ns/net"))
                eldest = inode;

            auto parent = parentOf (pid);

            if (! parent)
                break;

            pid = *parent;
        }

        if (eldest)
            result.push_back (*eldest);

        return result;
    }

    bool isMachineNamespace (std::uint64_t inode)
    {
        // Rebuilt on every call, so the /proc walk runs each time a namespace is checked.
        const auto machine = machineNamespaces();
        return std::find (machine.begin(), machine.end(), inode) != machine.end();
    }

    std::string errnoText (const std::string& what)
    {
        return what + ": " + std::strerror (errno);
    }

    std::string findProgram (const std::string& name)
    {
        // A name containing a slash is already a path and is used as it is.
        if (name.find ('/') != std::string::npos)
            return name;

        std::string dirs;

        if (const char* path = std::getenv ("PATH"))
            dirs = path;

        // The fixed directories come after PATH, so a PATH entry wins. For example, PATH
        // "/opt/bin" gives "/opt/bin:/usr/sbin:/sbin:/usr/bin:/bin".
        dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";

        std::size_t start = 0;

        while (start <= dirs.size())
        {
            auto end = dirs.find (':', start);

            if (end == std::string::npos)
                end = dirs.size();

            // Empty entries, such as those from "::" or a leading ':', are skipped.
            if (end > start)
            {
                auto candidate = dirs.substr (start, end - start) + "/" + name;

                if (::access (candidate.c_str(), X_OK) == 0)
                    return candidate;
            }

            // end + 1 steps past the ':'. After the last entry it exceeds dirs.size() and the loop
            // ends.
            start = end + 1;
        }

        // When nothing executable is found, the bare name goes to posix_spawn, which takes it as a
        // path relative to the working directory; the spawn error then names the command.
        return name;
    }
} // namespace

bool isPrivateNetworkNamespace (int namespaceFd)
{
    struct stat ours {};

    // Compares the inode behind the descriptor with the machine's list; a failing fstat counts as
    // not private.
    return ::fstat (namespaceFd, &ours) == 0 && ! isMachineNamespace (static_cast<std::uint64_t> (ours.st_ino));
}

bool inPrivateNetworkNamespace()
{
    // Both links are checked because, after setns on one thread, the thread's namespace and the
    // one /proc/self shows can differ, and each must be private.
    const auto thread = linkInode ("/proc/thread-self/ns/net");
    const auto process = linkInode ("/proc/self/ns/net");

    return thread && process && ! isMachineNamespace (*thread) && ! isMachineNamespace (*process);
}

void requirePrivateNetworkNamespace (const std::string& who)
{
    if (! inPrivateNetworkNamespace())
        throw std::runtime_error (who + " refuses to run in the machine's own network namespace; "
                                        "run it inside a private one (e.g. tests/emulator/run-in-netns)");
}

std::string runCommand (const std::vector<std::string>& argv)
{
    if (argv.empty())
        throw std::invalid_argument ("runCommand: empty command");

    int outPipe[2];

    // O_CLOEXEC keeps both pipe ends out of the program. The dup2 file actions give it copies on
    // descriptors 1 and 2, and those copies do not carry the flag.
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error (errnoText ("pipe"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDERR_FILENO);
    // Standard input is /dev/null, so a program that reads it gets end of file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;

    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));

    args.push_back (nullptr);

    // Resolved here because posix_spawn, unlike posix_spawnp, does no PATH search.
    const auto program = findProgram (argv.front());
    pid_t pid = -1;
    const int spawnError = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);

    std::string output;

    // The parent closed its write end just above, so read() sees end of file once the program and
    // anything it started have closed theirs.
    if (spawnError == 0)
    {
        char buffer[512];

        // Reading to end of file before waitpid keeps a program with much output from blocking on
        // a full pipe. A read is retried only on EINTR; any other error stops reading.
        for (;;)
        {
            const auto n = ::read (outPipe[0], buffer, sizeof (buffer));

            if (n > 0)
                output.append (buffer, static_cast<std::size_t> (n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }

    ::close (outPipe[0]);

    std::string commandLine;

    for (auto& a : argv)
        commandLine += (commandLine.empty() ? "" : " ") + a;

    // posix_spawn returns the error number instead of setting errno, hence strerror(spawnError);
    // in this case no child exists to wait for.
    if (spawnError != 0)
        throw std::runtime_error ("cannot run '" + commandLine + "': " + std::strerror (spawnError));

    int status = 0;

    // Retries waitpid while a signal keeps interrupting it.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    // A program ended by a signal fails just like a non-zero exit. The message carries its
    // combined stdout and stderr.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        throw std::runtime_error ("'" + commandLine + "' failed: " + output);

    return output;
}

void enterNetworkNamespace (int namespaceFd)
{
    // setns changes only the calling thread's network namespace.
    if (::setns (namespaceFd, CLONE_NEWNET) != 0)
        throw std::runtime_error (errnoText ("setns"));
}

NetNamespace NetNamespace::createFresh()
{
    // fd and error are written only by the helper thread and read after join(), so no lock is
    // needed.
    int fd = -1;
    std::string error;

    // unshare() moves only this helper thread, which ends right after: the namespace lives on through fd.
    std::thread ([&] {
        if (::unshare (CLONE_NEWNET) != 0)
        {
            error = errnoText ("unshare(CLONE_NEWNET)");
            return;
        }

        // thread-self names the helper thread's new namespace, whereas /proc/self would show the
        // main thread's.
        fd = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            error = errnoText ("open /proc/thread-self/ns/net");
    }).join();

    // On any failure fd stays -1 and error holds the reason.
    if (fd < 0)
        throw std::runtime_error ("cannot make a network namespace: " + error);

    return NetNamespace (fd);
}

NetNamespace NetNamespace::current()
{
    // Uses thread-self, so a thread that has entered another namespace gets that one rather than
    // the process's.
    const int fd = ::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        throw std::runtime_error (errnoText ("open /proc/thread-self/ns/net"));

    return NetNamespace (fd);
}

NetNamespace::NetNamespace (NetNamespace&& other) noexcept : nsFd (other.nsFd)
{
    // The moved-from object keeps -1, so its destructor closes nothing and the descriptor has
    // exactly one owner.
    other.nsFd = -1;
}

NetNamespace& NetNamespace::operator= (NetNamespace&& other) noexcept
{
    if (this != &other)
    {
        // Closes the descriptor held so far before taking over the other's; the self-check keeps a
        // self-move from closing it.
        if (nsFd >= 0)
            ::close (nsFd);

        nsFd = other.nsFd;
        other.nsFd = -1;
    }

    return *this;
}

NetNamespace::~NetNamespace()
{
    if (nsFd >= 0)
        ::close (nsFd);
}

std::string NetNamespace::path() const
{
    // Builds a path through this process's descriptor table: pid 1234 and fd 7 give
    // "/proc/1234/fd/7". Other processes such as ip can open it, but only while the descriptor
    // stays open.
    return "/proc/" + std::to_string (::getpid()) + "/fd/" + std::to_string (nsFd);
}

void NetNamespace::run (const std::function<void()>& fn) const
{
    std::exception_ptr failure;

    // A new thread per call enters the namespace, so the calling thread's namespace is untouched
    // whatever fn does. Any exception, including a failed setns, is carried out through failure
    // and rethrown after join().
    std::thread ([&] {
        try
        {
            enterNetworkNamespace (nsFd);
            fn();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    }).join();

    if (failure)
        std::rethrow_exception (failure);
}

std::string NetNamespace::runCommand (const std::vector<std::string>& argv) const
{
    std::string output;
    // The command runs on run()'s thread, so the spawned program starts inside this namespace.
    run ([&] { output = emu::runCommand (argv); });
    return output;
}

} // namespace emu
