#pragma once

#include "ListeningScan.h"
#include "platform/PlatformNetwork.h"

namespace KVR
{
    class Broadcast;
    class DeviceFinder;

    /** The steps of one reconnection attempt, tried in this order: the held unit at its address, a search
        (the stored address, then a broadcast sweep), and listening for the units' streams. Each gives the
        unit it found, or an empty candidate.

        The steps block their pool thread for their network work and end soon after `shouldStop` says so.
        They read nothing of the state tree: what they start from was taken on the message thread.
    */
    class UnitSearch
    {
    public:
        /** What an attempt starts from. */
        struct Start
        {
            juce::String deviceIp, serial, slaveConnectedIp, heldSerial, heldIp;
        };

        /** A unit an attempt may take: its address and the serial it named; empty when none was found. */
        struct Candidate
        {
            juce::String ip, serial;
            bool isEmpty() const noexcept               { return ip.isEmpty(); }
        };

        UnitSearch (DeviceFinder& finder, Broadcast& broadcast, Platform::StopCheck shouldStop);

        /** The held unit (else the current one), if it still names the serial it is held by. */
        Candidate tryHeldUnit (const Start& start) const;

        /** The device finder's search, then a unit it listed, preferring the held serial. */
        Candidate searchByBroadcast (const Start& start) const;

        /** Listens for listenMs; the units heard go to `heard`, and the one with the held serial (else the
            first) is the candidate. */
        Candidate listen (const Start& start, int listenMs, FoundUnits& heard) const;

    private:
        DeviceFinder& finder;
        Broadcast& broadcast;
        Platform::StopCheck shouldStop;

        JUCE_DECLARE_NON_COPYABLE (UnitSearch)
    };
} // namespace KVR
