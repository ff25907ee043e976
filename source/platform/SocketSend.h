#pragma once

#include <juce_core/juce_core.h>

namespace Platform
{
    /** Sends bytes on a connected stream socket without ever raising SIGPIPE (a unit that resets the
        connection must not end the host process). Returns the bytes sent, or -1 on failure. */
    int sendWithoutSignal (juce::StreamingSocket& socket, const void* data, int numBytes);
} // namespace Platform
