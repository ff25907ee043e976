/*
 * Finds units passively: listens on a UDP port, keeps each distinct sender address up to
 * maxSenders, then asks each sender for its serial through the device finder. scan chains the
 * listening and the requests on a worker thread and stops between them when asked. publish writes
 * the result into the state tree on the message thread.
 */
#include "ListeningScan.h"
#include "kvr_device_finder/kvr_device_finder.h"
#include "link/StateIds.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "link/UnitReply.h"
#include <algorithm>

namespace KVR
{
std::vector<uint32_t> ListeningScan::listenForSenders (int listenMs, const Platform::StopCheck& shouldStop, uint16_t listenPort)
{
    std::vector<uint32_t> senders;
    Platform::UdpListenSocket socket;

    if (! socket.open (listenPort))
        return senders;

    // Listening ends at this deadline even while datagrams keep arriving.
    const auto deadline = monotonicMs() + listenMs;
    char buffer[maxDatagramBytes];

    while (monotonicMs() < deadline && ! shouldStop())
    {
        // Slices of the 200 ms wait, so that a stop is seen at once.
        if (Platform::waitSliced ([&socket] (int slice) { return socket.waitReadable (slice); },
                                  (int) juce::jmin<int64_t> (sliceMs, juce::jmax<int64_t> (1, deadline - monotonicMs())),
                                  shouldStop) != 1)
            continue;

        // Drain what is there: a flood must not leave the deadline unchecked for long.
        for (int i = 0; i < 64; ++i)
        {
            uint32_t sender = 0;

            // Less than one byte read means nothing more is waiting, and the drain ends.
            if (socket.receiveFrom (buffer, sizeof (buffer), sender) < 1)
                break;

            // Repeats and senders beyond maxSenders are read and dropped, so the socket is still
            // drained.
            if ((int) senders.size() < maxSenders && std::find (senders.begin(), senders.end(), sender) == senders.end())
                senders.push_back (sender);
        }
    }

    return senders;
}

FoundUnits ListeningScan::scan (int listenMs, DeviceFinder& finder, const Platform::StopCheck& shouldStop, uint16_t listenPort)
{
    FoundUnits found;

    for (const auto sender : listenForSenders (listenMs, shouldStop, listenPort))
    {
        // Checked before each request, since every serial request can block.
        if (shouldStop())
            break;

        const auto address = Ipv4Address::toString (sender);
        const auto serial = finder.GetSerialFromDevice (address);

        // A reply that is not a serial, such as an error text, leaves the sender out.
        if (UnitReply::isSerial (serial))
            found.emplace_back (address, serial);
    }

    return found;
}

void ListeningScan::publish (juce::ValueTree& state, const FoundUnits& units)
{
    auto list = state.getChildWithName (DEVICE_IP_LIST);

    if (! list.isValid())
    {
        list = juce::ValueTree (DEVICE_IP_LIST);
        state.appendChild (list, nullptr);
    }

    // The old list is replaced as a whole; with no units found, an empty list child remains.
    list.removeAllChildren (nullptr);

    for (const auto& [address, serial] : units)
    {
        juce::ValueTree entry (DEVICE_IP);
        entry.setProperty (DEVICE_IP, address, nullptr);
        entry.setProperty (SERIAL, serial, nullptr);
        list.appendChild (entry, nullptr);
    }
}
} // namespace KVR
