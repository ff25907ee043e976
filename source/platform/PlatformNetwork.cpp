/*
 * Builds the socket layer on the primitives: interface lists from address rows, deadline waits cut
 * into slices that check a stop request, a one-shot TCP reachability probe, and TCP and UDP
 * sockets that each own one handle. Each wrapper's open or connect first closes any handle it
 * holds, so calling it again starts fresh. A handle of -1 means closed, and closing again does
 * nothing.
 */
#include "PlatformNetwork.h"
#include "SocketPrimitives.h"
#include "MonotonicClock.h"

namespace Platform
{
using namespace detail;

std::vector<Ipv4Interface> interfacesFromRows (const std::vector<AddressRow>& rows)
{
    std::vector<Ipv4Interface> result;

    // An adapter without an address shows as 0.0.0.0, whose "subnet" would be a probe to 255.255.255.255.
    for (const auto& row : rows)
        if (row.connected && row.address != 0 && (row.address >> 24) != 127 && row.adapterName.isNotEmpty())
            result.push_back ({ row.adapterName, row.address, row.netmask, broadcastAddressFor (row.address, row.netmask, true) });

    return result;
}

int waitSliced (const std::function<int (int)>& poll, int timeoutMs, const StopCheck& shouldStop)
{
    // One deadline for the whole wait, on the monotonic clock, so polls that return early do not
    // stretch it.
    const auto deadline = KVR::monotonicMs() + timeoutMs;

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return 0;

        const auto left = deadline - KVR::monotonicMs();

        if (left <= 0)
            return 0;

        // Each poll waits at most waitSliceMs or the time left, so a stop request is seen within
        // one slice; any nonzero result, an error included, ends the wait at once.
        const auto result = poll ((int) juce::jmin<int64_t> (left, waitSliceMs));

        if (result != 0)
            return result;
    }
}

namespace
{
    /** Waits for a started connect to finish: true when it was accepted. */
    bool finishConnect (Socket s, int timeoutMs, const StopCheck& shouldStop)
    {
        const auto ready = waitSliced ([s] (int slice) { return waitOnce (s, true, slice); }, timeoutMs, shouldStop);
        // Readiness alone does not mean the connect was accepted, so connectSucceeded is asked as
        // well.
        return ready == 1 && connectSucceeded (s);
    }

    bool connectWithin (Socket s, uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop)
    {
        // startConnect gives 1 when connected at once and 0 when still pending; any other value
        // counts as failure.
        const auto started = startConnect (s, address, port);
        return started == 1 || (started == 0 && finishConnect (s, timeoutMs, shouldStop));
    }

    void closeHandle (intptr_t& handle)
    {
        if (handle >= 0)
            closeSocket (handle);

        // Set to -1 after every close, so a later close or the destructor does nothing.
        handle = -1;
    }
} // namespace

//==============================================================================
Reachability probeTcp (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop)
{
    const auto s = openSocket (SocketKind::tcp);

    if (s < 0)
        return Reachability::noSocket;

    // Unreachable stays the answer for a refused, timed-out or stopped connect.
    auto result = Reachability::unreachable;

    if (! setNonBlocking (s, true))
    {
        result = Reachability::noSocket;
    }
    else
    {
        const auto started = startConnect (s, address, port);

        // Back to blocking, as the probe has always been; the readiness wait works on either.
        if (! setNonBlocking (s, false))
            result = Reachability::blockingModeFailed;
        else if (started == 1 || (started == 0 && finishConnect (s, timeoutMs, shouldStop)))
            result = Reachability::reachable;
    }

    // Closed on every path, whatever the result.
    closeSocket (s);
    return result;
}

//==============================================================================
TcpConnection::~TcpConnection()
{
    close();
}

bool TcpConnection::connect (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop)
{
    // Any earlier connection is closed first, so connect can be called again on the same object.
    close();
    handle = openSocket (SocketKind::tcp);

    // Stays non-blocking: receive() never waits.
    if (handle >= 0 && setNonBlocking (handle, true) && connectWithin (handle, address, port, timeoutMs, shouldStop))
        return true;

    // A half-made socket is not kept: on failure the handle is back to -1.
    close();
    return false;
}

int TcpConnection::waitReadable (int timeoutMs)
{
    return waitOnce (handle, false, timeoutMs);
}

void TcpConnection::close()
{
    closeHandle (handle);
}

//==============================================================================
UdpProbeSocket::~UdpProbeSocket()
{
    close();
}

bool UdpProbeSocket::open (uint16_t localPort)
{
    close();
    handle = openSocket (SocketKind::udp);

    // Non-blocking, so that a read never waits: the probe waits with waitReadable.
    if (handle >= 0 && setFlag (handle, SocketFlag::broadcast) && setNonBlocking (handle, true))
    {
        // Reuse is asked for, but its failure is not fatal; only the bind decides.
        setFlag (handle, SocketFlag::reuseAddress);

        if (bindToAnyAddress (handle, localPort))
            return true;
    }

    close();
    return false;
}

int UdpProbeSocket::waitReadable (int timeoutMs)
{
    return waitOnce (handle, false, timeoutMs);
}

void UdpProbeSocket::close()
{
    closeHandle (handle);
}
// Hands back receiveDatagram's result and the sender's address it fills in.
int UdpProbeSocket::receiveFrom (void* buffer, size_t maxBytes, uint32_t& senderAddress)
{
    return receiveDatagram (handle, buffer, maxBytes, senderAddress);
}

//==============================================================================
UdpListenSocket::~UdpListenSocket()
{
    close();
}

bool UdpListenSocket::open (uint16_t localPort)
{
    close();
    handle = openSocket (SocketKind::udp);

    // No broadcast flag here, unlike the probe socket: this one only listens.
    if (handle >= 0 && setNonBlocking (handle, true))
    {
        // Without reuse the bind below fails wherever a receiver already holds the port.
        setFlag (handle, SocketFlag::reuseAddress);

        if (bindToAnyAddress (handle, localPort))
            return true;
    }

    close();
    return false;
}

int UdpListenSocket::waitReadable (int timeoutMs)
{
    return waitOnce (handle, false, timeoutMs);
}

int UdpListenSocket::receiveFrom (void* buffer, size_t maxBytes, uint32_t& senderAddress)
{
    return receiveDatagram (handle, buffer, maxBytes, senderAddress);
}

void UdpListenSocket::close()
{
    closeHandle (handle);
}
} // namespace Platform
