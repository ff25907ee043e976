/*
 * Windows side of the test host: finds the plug-in relative to the running program, loads it with
 * LoadLibraryW and looks up clap_entry, and runs one turn of the main loop by draining this
 * thread's message queue. Thread counting is not available here and reports -1 as unknown.
 */
#include "ClapTestHost.h"
#include <windows.h>

namespace ClapHost
{
std::string pluginPath()
{
    char buffer[MAX_PATH] {};
    const auto n = GetModuleFileNameA (nullptr, buffer, MAX_PATH);
    std::string exe (buffer, n);
    std::string relative = ORVEL_CLAP_MODULE;

    for (auto& c : relative)
        if (c == '/')
            c = '\\';

    return exe.substr (0, exe.find_last_of ("\\/") + 1) + relative;
}

int countThreads()   { return -1; }

Module::Module (const std::string& path)
{
    const auto wide = std::wstring (path.begin(), path.end());
    handle = LoadLibraryW (wide.c_str());

    if (handle == nullptr)
    {
        error = "LoadLibraryW failed: " + std::to_string (GetLastError());
        return;
    }

    entryPoint = reinterpret_cast<const HostAbi::PluginEntry*> (GetProcAddress ((HMODULE) handle, "clap_entry"));

    if (entryPoint == nullptr)
        error = "no clap_entry";
}

Module::~Module()
{
    if (handle != nullptr)
        FreeLibrary ((HMODULE) handle);
}

// Only a pending request_callback is served here; registered timers and descriptors are not
// polled.
void Host::pollOnce (const HostAbi::Plugin* plugin, int waitMs)
{
    if (callbackPending.exchange (false) && plugin != nullptr)
        plugin->onMainThread (plugin);

    MSG msg;

    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&msg);
        DispatchMessageW (&msg);
    }

    // The full wait is slept after draining, so each call lasts at least waitMs.
    Sleep ((DWORD) waitMs);
}
} // namespace ClapHost
