#pragma once

// Plain C++ (no JUCE): the CLAP host's tests use it too.
#include <memory>
#include <string>

namespace TestSupport
{
    /** Gives this process empty user folders of its own (home, settings, state, documents, caches) while it
        lives, so that no test reads or leaves files in a real user's folders. Made inside the process's
        OwnFolders where there are any (also those of the test process that started this one). */
    class FreshUserFolders
    {
    public:
        FreshUserFolders();
        ~FreshUserFolders();

        bool isReady() const    { return ready; }

    private:
        std::string folder;
        bool ready = false;
    };

    /** Folders of this test process's own, shared by the processes it starts and seen by no other, for all that
        the app and the plug-ins write: fresh user folders and an empty all-users folder in place of the
        machine's. Make it first thing in main, before any thread starts. */
    class OwnFolders
    {
    public:
        OwnFolders();
        ~OwnFolders();

        bool isReady() const                    { return problem.empty(); }
        const std::string& whyNotReady() const  { return problem; }

       #ifndef _WIN32
        /** True when the absolute path names a file in the file system as the process that started this
            one sees it: what the machine and its users see. */
        static bool seenByTheLauncher (const std::string& path);
       #endif

    private:
        std::string folder;
        std::unique_ptr<FreshUserFolders> user;
        std::string problem;
        bool mounted = false;
    };
}
