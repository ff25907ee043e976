#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace TestSupport
{
    /** Runs the message loop until the condition holds or the time-out passes; true if it held. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Runs the message loop for the given time (to let posted calls that should NOT happen show up). */
    void pumpFor (int milliseconds);

    /** True when this process runs in a network namespace of its own, not the machine's. */
    bool inPrivateNetworkNamespace();
}

// First line of every test that opens a socket: refuse to run in the machine's own network.
#define REQUIRE_PRIVATE_NETWORK() \
    ASSERT_TRUE (TestSupport::inPrivateNetworkNamespace()) \
        << "networked tests run only inside a private network namespace (use the project's test command)"
