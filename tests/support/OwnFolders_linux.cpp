#include "OwnFolders.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport
{
namespace
{
    // JUCE's common application-data folder on Linux (File::commonApplicationDataDirectory): the editor
    // settings that every user shares live below it. A test sees an empty one: nothing of the machine's.
    constexpr const char* commonFolder = "/opt";

    // Names the folder that holds this process's own folders, for those it makes later and for the test
    // processes it starts: a test killed part-way then leaves nothing behind in the machine's /tmp.
    constexpr const char* ownFoldersVariable = "ORVEL_OWN_FOLDERS";

    std::string newFolder (const char* prefix)
    {
        const auto* parent = std::getenv (ownFoldersVariable);
        auto path = std::string (parent != nullptr ? parent : "/tmp") + "/" + prefix + "XXXXXX";
        return ::mkdtemp (path.data()) != nullptr ? path : std::string();
    }

    // The root as the launcher's mount namespace shows it: looked up from here, paths stay in that namespace.
    int launchersRoot = -1;

    std::string failed (const char* what)
    {
        return std::string (what) + ": " + std::strerror (errno);
    }
}

FreshUserFolders::FreshUserFolders()
    : folder (newFolder ("orvel-test-home-"))
{
    if (folder.empty())
        return;

    ::setenv ("HOME", folder.c_str(), 1);

    // Without these, every user folder (and a host's or toolkit's files) is found below HOME. Mesa's shader
    // cache looks past HOME to the user's entry in the password file: it is named.
    for (auto* name : { "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME" })
        ::unsetenv (name);

    ::setenv ("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);

    ready = true;
}

FreshUserFolders::~FreshUserFolders()
{
    std::error_code ignored;

    if (ready)
        std::filesystem::remove_all (folder, ignored);
}

// Mounts made in a mount namespace of the process's own are seen by no other process and go with the last
// one in it. The namespace is the calling thread's, hence before any thread starts; the test runner's
// namespace makes the process root enough for it.
OwnFolders::OwnFolders()
    : folder (newFolder ("orvel-test-"))
{
    if (folder.empty())
    {
        problem = failed ("no folder for them");
        return;
    }

    launchersRoot = ::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC);

    if (::unshare (CLONE_NEWNS) != 0)
    {
        problem = failed ("no mount namespace of its own (run the tests through the project's test runner)");
        return;
    }

    // Else the mounts below would reach the namespace this one was copied from.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        problem = failed ("the mounts stay shared with the machine's");
        return;
    }

    mounted = ::mount ("orvel-test-folders", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0;

    if (! mounted)
    {
        problem = failed ("no folder of its own for them");
        return;
    }

    if (::mount ("orvel-test-common", commonFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    {
        problem = failed ("no all-users folder of its own");
        return;
    }

    ::setenv (ownFoldersVariable, folder.c_str(), 1);
    user = std::make_unique<FreshUserFolders>();

    if (! user->isReady())
        problem = failed ("no home folder of its own");
}

bool OwnFolders::seenByTheLauncher (const std::string& path)
{
    struct stat info;
    return launchersRoot >= 0 && ::fstatat (launchersRoot, ("." + path).c_str(), &info, 0) == 0;
}

OwnFolders::~OwnFolders()
{
    user.reset();

    if (mounted)
        ::umount2 (folder.c_str(), MNT_DETACH);

    if (! folder.empty())
        ::rmdir (folder.c_str());
}
} // namespace TestSupport
