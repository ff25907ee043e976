#pragma once

#include "platform/PlatformNetwork.h"
#include <juce_data_structures/juce_data_structures.h>
#include <utility>
#include <vector>

namespace KVR
{
    class DeviceFinder;

    /** (dotted IPv4 address, serial) of each unit found, in order of discovery. */
    using FoundUnits = std::vector<std::pair<juce::String, juce::String>>;

    /** Finds units without sending anything: every sender heard on the stream port during the listening
        time counts as a sign of a unit, and each sender whose "/dinfo" names a serial is listed.
        Blocks its (pool) thread; a stop ends the listening within a slice and skips the requests left. */
    struct ListeningScan
    {
        static constexpr uint16_t port = 50004;
        static constexpr int sliceMs = 200;
        static constexpr int maxSenders = 32;       // a flood of senders never grows the requests beyond this
        static constexpr size_t maxDatagramBytes = 1500;

        /** The distinct senders heard within listenMs, in order of first arrival; empty when the port
            cannot be bound. */
        static std::vector<uint32_t> listenForSenders (int listenMs, const Platform::StopCheck& shouldStop,
                                                       uint16_t listenPort = port);

        /** The senders heard, each asked for its serial; those that answer with one are listed. */
        static FoundUnits scan (int listenMs, DeviceFinder& finder, const Platform::StopCheck& shouldStop,
                                uint16_t listenPort = port);

        /** Replaces the state's DEVICE_IP_LIST children by the list (creating the child when missing).
            Message thread. */
        static void publish (juce::ValueTree& state, const FoundUnits& units);
    };
} // namespace KVR
