// JUCE looks up the window manager's atoms only if they exist, and then sets and reads window properties
// with them: on a bare virtual display nobody has made them, and the first window dies of an X error
// (atom 0). Made here before main, so it holds in every program that opens windows under Xvfb. The
// connection stays open: a server whose last client leaves resets and forgets its atoms.

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
    struct WindowManagerAtoms
    {
        WindowManagerAtoms()
        {
            // A display left bare on purpose, to see that the plug-ins need none of this.
            if (std::getenv ("ORVEL_TEST_BARE_DISPLAY") != nullptr)
                return;

            auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (x11 == nullptr)
                return;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
            const auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));

            if (openDisplay == nullptr || internAtom == nullptr)
                return;

            display = openDisplay (nullptr);

            if (display == nullptr)
                return;

            for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO" })
                internAtom (display, name, 0);
        }

        void* display = nullptr;
    };

    const WindowManagerAtoms atoms;
}
