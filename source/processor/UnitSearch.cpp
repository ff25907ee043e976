/*
 * Implements the three reconnection steps, each returning a Candidate of address and serial, where
 * an empty address means nothing was found. tryHeldUnit asks one known address for its serial and
 * keeps it only on an exact match. searchByBroadcast runs the finder's search, collects the
 * sweep's listed pairs or falls back to one address, and confirms the picked unit by asking it
 * again. listen takes what ListeningScan::scan heard. The last two choose through pickUnit, and
 * extra network queries are skipped once shouldStop returns true.
 */
#include "UnitSearch.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "kvr_device_finder/kvr_device_finder.h"
#include "link/UnitReply.h"

namespace KVR
{
namespace
{
    // The first pair whose serial is the held one, else the first pair.
    const std::pair<juce::String, juce::String>* pickUnit (const FoundUnits& units, const juce::String& heldSerial)
    {
        // An empty list gives nullptr, which both callers treat as no candidate.
        if (units.empty())
            return nullptr;

        // With units {(a,S1),(b,S2)} a held S2 picks (b,S2); an empty held serial skips the match
        // and picks (a,S1).
        if (heldSerial.isNotEmpty())
            for (const auto& unit : units)
                if (unit.second == heldSerial)
                    return &unit;

        return &units.front();
    }
} // namespace

UnitSearch::UnitSearch (DeviceFinder& finderToUse, Broadcast& broadcastToUse, Platform::StopCheck shouldStopToUse)
    : finder (finderToUse), broadcast (broadcastToUse), shouldStop (std::move (shouldStopToUse))
{
}

UnitSearch::Candidate UnitSearch::tryHeldUnit (const Start& start) const
{
    // Each field falls back on its own, so a held address with an empty held serial is paired with
    // start.serial.
    const Candidate candidate { start.heldIp.isNotEmpty() ? start.heldIp : start.deviceIp,
                                start.heldSerial.isNotEmpty() ? start.heldSerial : start.serial };

    // No network query is made without an address or for a serial that UnitReply::isSerial
    // refuses.
    if (candidate.isEmpty() || ! UnitReply::isSerial (candidate.serial))
        return {};

    const auto answer = finder.GetSerialFromDevice (candidate.ip);

    // A unit that answers at the address with a different serial is not taken.
    if (UnitReply::isSerial (answer) && answer == candidate.serial)
        return candidate;

    return {};
}

UnitSearch::Candidate UnitSearch::searchByBroadcast (const Start& start) const
{
    if (finder.searchDevice() == DeviceFinder::notFound)
        return {};

    FoundUnits candidates;
    juce::String lastFoundIp;
    {
        const auto found = broadcast.getFoundUnits();     // copied under the sweep's list lock

        // Pairs missing either an address or a serial are dropped.
        for (int i = 0; i < found.ips.size(); ++i)
        {
            const auto ip = found.ips[i];
            const auto serial = found.serials[i];

            if (ip.isNotEmpty() && serial.isNotEmpty())
                candidates.emplace_back (ip, serial);
        }

        lastFoundIp = found.lastFoundIp;
    }

    if (candidates.empty())
    {
        // With no listed pair, one address is tried: the sweep's last found one, else the
        // slave-connected one, paired with whatever serial the device answers.
        const auto ip = lastFoundIp.isNotEmpty() ? lastFoundIp : start.slaveConnectedIp;

        if (ip.isNotEmpty() && ! shouldStop())
            candidates.emplace_back (ip, finder.GetSerialFromDevice (ip));
    }

    // The picked unit is asked once more, and its answer, not the listed serial, becomes the
    // candidate's serial.
    if (const auto* pick = pickUnit (candidates, start.heldSerial); pick != nullptr && ! shouldStop())
    {
        // A unit that does not name its serial is not chosen: the listening gets its turn.
        const auto answer = finder.GetSerialFromDevice (pick->first);

        if (UnitReply::isSerial (answer))
            return { pick->first, answer };
    }

    return {};
}

UnitSearch::Candidate UnitSearch::listen (const Start& start, int listenMs, FoundUnits& heard) const
{
    // heard is replaced, not appended to, and the scan's serial is taken without a confirming
    // query.
    heard = ListeningScan::scan (listenMs, finder, shouldStop);

    if (const auto* pick = pickUnit (heard, start.heldSerial))
        return { pick->first, pick->second };

    return {};
}
} // namespace KVR
