#pragma once

#include "link/OnDemandThreadPool.h"
#include <juce_events/juce_events.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace KVR
{
    /** Network checks that the message thread asks for but never waits on. Each kind has at most one
        check queued or running: a newer request of that kind replaces it (the old one is told to stop),
        and only the newest one's result is delivered, on the message thread.

        The work runs on the given pool and may block (its network waits end when its job is told to
        stop). Deliveries that arrive after cancelAll(), or after this object has gone, do nothing.
    */
    class SupersedingChecks
    {
    public:
        enum Kind { reachability, streamPort, switchProbe, numKinds };

        explicit SupersedingChecks (OnDemandThreadPool& pool);
        ~SupersedingChecks();

        /** Message thread. Starts `work` on the pool; `deliver` gets its result on the message thread. */
        void start (Kind kind, std::function<int()> work, std::function<void (int)> deliver);

        /** Message thread. Drops the queued or running check of that kind (its result is never delivered). */
        void cancel (Kind kind);

        /** Drops every check and tells the running ones to stop; for the owner's shutdown. */
        void cancelAll();

    private:
        struct Shared;
        class CheckJob;

        void stopRunning (Kind kind);     // with the shared lock held

        OnDemandThreadPool& pool;
        std::shared_ptr<Shared> shared;

        JUCE_DECLARE_NON_COPYABLE (SupersedingChecks)
    };
} // namespace KVR
