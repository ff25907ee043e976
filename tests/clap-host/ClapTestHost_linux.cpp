#include "ClapTestHost.h"
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>
#include <X11/Xlib.h>

namespace ClapHost
{
namespace
{
    // A host installs an X error handler of its own before any window opens: Xlib's default ends the process
    // on the first error, a plug-in's JUCE leaves the handler to its host, and its window code may cause some
    // (it asks for window-manager atoms that Xvfb alone lacks), with or without a window of the host's.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    // Left out where the tests run as a host that has none, so that an X error ends the test.
    [[maybe_unused]] const auto previousXErrorHandler = std::getenv ("ORVEL_TEST_BARE_DISPLAY") == nullptr
                                                            ? XSetErrorHandler (ignoreXError) : nullptr;
}

std::string pluginPath()
{
    char buffer[PATH_MAX] {};
    const auto n = readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    std::string exe (buffer, n > 0 ? (size_t) n : 0);
    return exe.substr (0, exe.rfind ('/') + 1) + ORVEL_CLAP_MODULE;
}

int countThreads()
{
    int n = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* e = readdir (dir))
            if (e->d_name[0] != '.')
                ++n;

        closedir (dir);
        return n;
    }

    return -1;
}

Module::Module (const std::string& path)
{
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return;
    }

    entryPoint = static_cast<const HostAbi::PluginEntry*> (dlsym (handle, "clap_entry"));

    if (entryPoint == nullptr)
        error = "no clap_entry";
}

Module::~Module()
{
    if (handle != nullptr)
        dlclose (handle);
}

void Host::pollOnce (const HostAbi::Plugin* plugin, int waitMs)
{
    if (callbackPending.exchange (false) && plugin != nullptr)
        plugin->onMainThread (plugin);

    std::vector<pollfd> pfds;
    std::vector<HostAbi::Id> due;
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> l (lock);

        for (auto& [fd, flags] : fds)
            pfds.push_back ({ fd, (short) ((flags & HostAbi::fdRead) != 0 ? POLLIN : 0), 0 });

        for (auto& [id, timer] : timers)
            if (timer.due <= now)
            {
                due.push_back (id);
                timer.due = now + std::chrono::milliseconds (timer.period);
            }
    }

    if (plugin == nullptr)
        return;

    const auto* timerExt = static_cast<const HostAbi::PluginTimerSupport*> (plugin->getExtension (plugin, HostAbi::ids::timerSupport));
    const auto* fdExt = static_cast<const HostAbi::PluginPosixFdSupport*> (plugin->getExtension (plugin, HostAbi::ids::posixFdSupport));

    for (auto id : due)
        if (timerExt != nullptr)
            timerExt->onTimer (plugin, id);

    if (! pfds.empty() && poll (pfds.data(), pfds.size(), waitMs) > 0)
    {
        for (auto& p : pfds)
            if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && fdExt != nullptr)
                fdExt->onFd (plugin, p.fd, (p.revents & POLLIN) != 0 ? HostAbi::fdRead : HostAbi::fdError);
    }
    else if (pfds.empty())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
    }
}
} // namespace ClapHost
