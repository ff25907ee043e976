#pragma once

#include <juce_core/juce_core.h>

namespace TestSupport
{
    /** Puts a stub `xdg-open` first on PATH while it lives: it records its arguments, one call a line, and
        opens nothing, so tests can see what a browser or file manager would have been asked to open.
        Linux only (tests using it go in `_linux.cpp` files). */
    class StubOpener
    {
    public:
        StubOpener();
        ~StubOpener();

        /** The argument lists recorded so far, one entry a call. */
        juce::StringArray calls() const;

        /** Waits (pumping the message loop) until at least `count` calls are recorded. */
        bool waitForCalls (int count, int timeoutMs = 5000) const;

    private:
        juce::File folder, log;
        juce::String oldPath;
        bool hadPath = false;
    };
}
