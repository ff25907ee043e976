#include "TestSupport.h"
#include "NetNamespace.h"
#include <cstdlib>
#include <dlfcn.h>

namespace TestSupport
{
// JUCE leaves both to the host unless it runs as an application of its own. Without the handler, Xlib's
// default one ends the process at the first error, e.g. JUCE naming an ICCCM atom that no window manager
// has created on a bare Xvfb.
void prepareDisplayLikeAHost()
{
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

    if (x11 == nullptr)
        return;

    using ErrorHandler = int (*) (void*, void*);
    auto initThreads = reinterpret_cast<int (*)()> (::dlsym (x11, "XInitThreads"));
    auto setErrorHandler = reinterpret_cast<ErrorHandler (*) (ErrorHandler)> (::dlsym (x11, "XSetErrorHandler"));

    if (initThreads != nullptr)
        initThreads();

    // Run as a host that leaves Xlib's handler in place, the tests see any X error as the end of the process.
    if (setErrorHandler != nullptr && std::getenv ("ORVEL_TEST_BARE_DISPLAY") == nullptr)
        setErrorHandler ([] (void*, void*) { return 0; });
}

bool inPrivateNetworkNamespace()
{
    return emu::inPrivateNetworkNamespace();
}

void setEnvironmentVariable (const char* name, const char* value)
{
    if (value != nullptr)
        ::setenv (name, value, 1);
    else
        ::unsetenv (name);
}
} // namespace TestSupport
