#include "PlatformDisplay.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>
#include <unistd.h>

namespace Platform
{
namespace
{
    // Those JUCE looks up only if they exist when its connection opens (its other atoms it makes).
    const char* const windowManagerAtoms[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                               "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                               "_NET_WM_STATE_HIDDEN" };

    /** A connection of ours that has made the atoms, held until JUCE's own connection is open: a server
        whose last client leaves resets, and forgets its atoms. Loaded as JUCE loads it: a plug-in does not
        link the X library. */
    class AtomsConnection
    {
    public:
        AtomsConnection()
        {
            const auto* name = std::getenv ("DISPLAY");

            if (name == nullptr || *name == 0 || (x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) == nullptr)
                return;

            using OpenDisplay = void* (*) (const char*);
            using InternAtoms = int (*) (void*, char**, int, int, unsigned long*);
            const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
            const auto internAtoms = reinterpret_cast<InternAtoms> (::dlsym (x11, "XInternAtoms"));
            closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));

            if (openDisplay == nullptr || internAtoms == nullptr || closeDisplay == nullptr
                || (display = openDisplay (nullptr)) == nullptr)
                return;

            constexpr auto count = (int) std::size (windowManagerAtoms);
            unsigned long atoms[count] {};
            internAtoms (display, const_cast<char**> (windowManagerAtoms), count, 0, atoms);
        }

        ~AtomsConnection()
        {
            // A forked child that exits shares the socket: closing it there would talk over the parent's use.
            if (display != nullptr && ::getpid() == owner)
                closeDisplay (display);

            if (x11 != nullptr)
                ::dlclose (x11);
        }

    private:
        using CloseDisplay = int (*) (void*);
        const pid_t owner = ::getpid();
        void* x11 = nullptr;
        void* display = nullptr;
        CloseDisplay closeDisplay = nullptr;

        JUCE_DECLARE_NON_COPYABLE (AtomsConnection)
    };

    // Made as the library loads: JUCE's plug-in wrappers open their connection, and look the atoms up, as
    // soon as their message thread starts.
    std::unique_ptr<AtomsConnection> atomsMadeAtLoad = std::make_unique<AtomsConnection>();
}

void prepareDisplayForWindows()
{
    // JUCE's connection opens here if it has not yet (a CLAP host loads JUCE without it), with the atoms
    // made; from then on it holds the server, and ours can go.
    const AtomsConnection madeAgain;
    juce::Desktop::getInstance().getDisplays();
    atomsMadeAtLoad.reset();
}
} // namespace Platform
