#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The few socket services the device link needs beyond JUCE's sockets. Addresses are IPv4 in host
// byte order, ports plain numbers. Every wait here is bounded by its time-out and polls its stop check
// at least every waitSliceMs, so an owner that asks to stop is never kept waiting long.
namespace Platform
{
    using StopCheck = std::function<bool()>;

    constexpr int waitSliceMs = 50;

    //==============================================================================
    struct Ipv4Interface
    {
        juce::String name;
        uint32_t address = 0, netmask = 0, broadcast = 0;
    };

    /** The broadcast address of a subnet, worked out from address and mask rather than taken from the
        interface (which can report the host's own address there). Without the broadcast flag it is the
        subnet's own address. */
    constexpr uint32_t broadcastAddressFor (uint32_t address, uint32_t netmask, bool hasBroadcastFlag) noexcept
    {
        return (address & netmask) | (hasBroadcastFlag ? ~netmask : 0u);
    }

    /** The IPv4 interfaces that are up, loopback left out, in the system's order; nullopt when the
        system's list cannot be read. */
    std::optional<std::vector<Ipv4Interface>> ipv4Interfaces();

    /** One row of an address table that lists addresses apart from their interfaces (Windows does). */
    struct AddressRow
    {
        uint32_t address = 0, netmask = 0;
        bool connected = true;        // false for a row whose interface is disconnected or being deleted
        juce::String adapterName;     // empty when no adapter lists the address (loopback)
    };

    /** The rows of interfaces that are up with a real address, broadcast worked out from address and mask. */
    std::vector<Ipv4Interface> interfacesFromRows (const std::vector<AddressRow>& rows);

    //==============================================================================
    enum class Reachability { reachable, unreachable, noSocket, blockingModeFailed };

    /** Tries one TCP connection and closes it at once; nothing is sent. A refused or failed connection,
        no answer within timeoutMs, or a stop is `unreachable`. */
    Reachability probeTcp (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop);

    /** A client TCP connection for one short request and its reply. Never raises a signal when the peer
        has gone. Closed by its destructor. */
    class TcpConnection
    {
    public:
        TcpConnection() = default;
        ~TcpConnection();

        /** False when refused, failed, not connected within timeoutMs, or stopped. */
        bool connect (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop);

        /** One send call; the bytes sent, or -1. */
        int sendOnce (const void* data, size_t size);

        /** Waits up to timeoutMs (keep it to a slice) for data or the peer's close: 1 ready, 0 not yet, -1 error. */
        int waitReadable (int timeoutMs);

        /** Reads what is there without blocking: the bytes read, 0 when the peer closed, -1 on error. */
        int receive (void* buffer, size_t maxBytes);

        void close();

    private:
        intptr_t handle = -1;
        JUCE_DECLARE_NON_COPYABLE (TcpConnection)
    };

    //==============================================================================
    /** The broadcast probe's datagram socket: broadcast allowed, bound to a local port on every interface
        with address reuse. Closed by its destructor. */
    class UdpProbeSocket
    {
    public:
        UdpProbeSocket() = default;
        ~UdpProbeSocket();

        /** False when the socket cannot be made, allowed to broadcast, or bound. */
        bool open (uint16_t localPort);

        /** False when the datagram did not leave. */
        bool sendTo (uint32_t address, uint16_t port, const void* data, size_t size);

        /** Waits up to timeoutMs (keep it to a slice) for a datagram: 1 ready, 0 not yet, -1 error. */
        int waitReadable (int timeoutMs);

        /** Reads one datagram, cut to maxBytes: its size, or -1. */
        int receiveFrom (void* buffer, size_t maxBytes, uint32_t& senderAddress);

        void close();

    private:
        intptr_t handle = -1;
        JUCE_DECLARE_NON_COPYABLE (UdpProbeSocket)
    };

    //==============================================================================
    /** A datagram socket that only listens: bound to a local port on every interface with address reuse,
        so that it shares the port with the other reuse sockets there (on Linux a unicast datagram reaches
        only the one bound last; a broadcast reaches all). Closed by its destructor. */
    class UdpListenSocket
    {
    public:
        UdpListenSocket() = default;
        ~UdpListenSocket();

        /** False when the socket cannot be made or bound (the port held by a socket without reuse). */
        bool open (uint16_t localPort);

        /** Waits up to timeoutMs (keep it to a slice) for a datagram: 1 ready, 0 not yet, -1 error. */
        int waitReadable (int timeoutMs);

        /** Reads one datagram, cut to maxBytes: its size, or -1. */
        int receiveFrom (void* buffer, size_t maxBytes, uint32_t& senderAddress);

        void close();

    private:
        intptr_t handle = -1;
        JUCE_DECLARE_NON_COPYABLE (UdpListenSocket)
    };

    //==============================================================================
    /** Waits until `poll` (one of the readiness calls above, given a slice) reports ready, an error, the
        time-out or a stop: 1 ready, 0 time-out or stopped, -1 error. */
    int waitSliced (const std::function<int (int sliceMs)>& poll, int timeoutMs, const StopCheck& shouldStop);
} // namespace Platform
