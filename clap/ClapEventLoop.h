#pragma once

#include "ClapAbi.h"
#include "ClapHostGate.h"
#include <functional>
#include <memory>

namespace OrvelClap
{
    /** Keeps JUCE's message loop running inside a host: on Linux through the host's timer and file
        descriptor services (or JUCE's own thread where the host has none), on Windows through the host's
        own message loop. Every call comes on the host's main thread. */
    class ClapEventLoop
    {
    public:
        ClapEventLoop (const ClapAbi::Host*, const ClapAbi::HostTimerSupport*, const ClapAbi::HostPosixFdSupport*,
                       ClapHostGate&);
        ~ClapEventLoop();

        /** At the plug-in's init, once JUCE is up. */
        void start();

        /** The host's timer and the descriptors, once, from the first main-thread call that needs the loop
            (or the callback asked for at init, where the host answers it). Ignored off the main thread. */
        void attach();

        /** Before the processor goes and JUCE may shut down: everything registered with the host. */
        void stop();

        void onTimer (ClapAbi::Id);
        void onFd (int fd, uint32_t flags);

        /** Whether an embedded window can run now, asked on the host's main thread: on Linux its events
            need JUCE's message thread to be this loop's, the host's main thread driven by the host's timer
            or the layer's own thread; false where another has taken JUCE's message thread. */
        bool canServeEditor() const;

        /** Runs work on JUCE's message thread, where the window and the processor live: here when the
            calling thread is it, else handed there and waited for. False when the work did not run: on
            Windows, where that thread has ended or did not take it in time; on Linux, where the host's
            main thread is JUCE's and the call came from another. */
        bool callOnMessageThread (const std::function<void()>&);

        struct Impl;

    private:
        std::unique_ptr<Impl> impl;
    };
} // namespace OrvelClap
