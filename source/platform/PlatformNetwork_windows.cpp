#include "PlatformNetwork.h"
#include "link/Ipv4Address.h"

#include <climits>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace Platform
{
namespace
{
    // Winsock 2.2, started once for the process. The broadcast probe starts it, and so do the TCP paths
    // rather than count on some earlier socket (the probe's or JUCE's) having done it.
    void startWinsock()
    {
        static const bool started = []
        {
            WSADATA data {};
            return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
        }();
        juce::ignoreUnused (started);
    }

    SOCKET toSocket (intptr_t handle)    { return handle < 0 ? INVALID_SOCKET : (SOCKET) handle; }

    sockaddr_in socketAddress (uint32_t address, uint16_t port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (address);
        a.sin_port = htons (port);
        return a;
    }

    bool setBoolOption (SOCKET s, int option, BOOL value)
    {
        return ::setsockopt (s, SOL_SOCKET, option, reinterpret_cast<const char*> (&value), sizeof (value)) == 0;
    }

    bool setNonBlocking (SOCKET s, bool nonBlocking)
    {
        u_long mode = nonBlocking ? 1 : 0;
        return ::ioctlsocket (s, static_cast<long> (FIONBIO), &mode) == 0;
    }

    // select, not WSAPoll: older Windows versions' WSAPoll never reports a refused connect. A refused
    // connect shows in the exception set; a hang-up or error still counts as ready, and the call that
    // follows reports it.
    int waitOnce (SOCKET s, bool forWriting, int timeoutMs)
    {
        if (s == INVALID_SOCKET)
            return -1;

        fd_set ready, failed;
        FD_ZERO (&ready);
        FD_ZERO (&failed);
        FD_SET (s, &ready);
        FD_SET (s, &failed);
        timeval timeout { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };

        const auto result = ::select (0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &timeout);
        return result == SOCKET_ERROR ? -1 : (result > 0 ? 1 : 0);
    }

    bool connectSucceeded (SOCKET s)
    {
        int error = 0;
        int length = sizeof (error);
        return ::getsockopt (s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*> (&error), &length) == 0 && error == 0;
    }

    /** Starts a connect on a non-blocking socket: 1 connected, 0 in progress, -1 failed. */
    int startConnect (SOCKET s, uint32_t address, uint16_t port)
    {
        const auto target = socketAddress (address, port);

        if (::connect (s, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == 0)
            return 1;

        return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }

    /** Waits for a started connect to finish: true when it was accepted. */
    bool finishConnect (SOCKET s, int timeoutMs, const StopCheck& shouldStop)
    {
        const auto ready = waitSliced ([s] (int slice) { return waitOnce (s, true, slice); }, timeoutMs, shouldStop);
        return ready == 1 && connectSucceeded (s);
    }

    void closeHandle (intptr_t& handle)
    {
        if (handle >= 0)
            ::closesocket (toSocket (handle));

        handle = -1;
    }

    // IP Helper tables are asked for with no buffer first, then with the size they name; a table that keeps
    // growing is given up after five calls.
    template <typename Read>
    std::optional<juce::HeapBlock<char>> readTable (Read read, ULONG bufferTooSmall)
    {
        juce::HeapBlock<char> buffer;
        ULONG size = 0;

        for (int call = 0; call < 5; ++call)
        {
            const auto result = read (buffer.get(), &size);

            if (result == NO_ERROR && buffer != nullptr)
                return buffer;

            if (result != bufferTooSmall)
                return std::nullopt;

            buffer.calloc (size);
        }

        return std::nullopt;
    }

    bool adapterListsAddress (const IP_ADAPTER_INFO* adapters, uint32_t address, juce::String& adapterName)
    {
        for (auto* adapter = adapters; adapter != nullptr; adapter = adapter->Next)
            for (auto* entry = &adapter->IpAddressList; entry != nullptr; entry = entry->Next)
                if (KVR::Ipv4Address::parse (juce::String (entry->IpAddress.String)) == address)
                {
                    adapterName = juce::String (adapter->Description);
                    return true;
                }

        return false;
    }
} // namespace

//==============================================================================
// The address table gives addresses, masks and the broadcast flag; only the addresses that an adapter
// lists are kept, which leaves loopback out.
std::optional<std::vector<Ipv4Interface>> ipv4Interfaces()
{
    const auto addressTable = readTable ([] (char* buffer, ULONG* size)
    {
        return ::GetIpAddrTable (reinterpret_cast<MIB_IPADDRTABLE*> (buffer), size, FALSE);
    }, ERROR_INSUFFICIENT_BUFFER);

    if (! addressTable)
        return std::nullopt;

    const auto adapterList = readTable ([] (char* buffer, ULONG* size)
    {
        return ::GetAdaptersInfo (reinterpret_cast<IP_ADAPTER_INFO*> (buffer), size);
    }, ERROR_BUFFER_OVERFLOW);

    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*> (addressTable->get());
    const auto* adapters = adapterList ? reinterpret_cast<const IP_ADAPTER_INFO*> (adapterList->get()) : nullptr;
    std::vector<Ipv4Interface> result;

    for (DWORD i = 0; i < table->dwNumEntries; ++i)
    {
        const auto& row = table->table[i];
        Ipv4Interface entry;
        entry.address = ntohl (row.dwAddr);

        if (! adapterListsAddress (adapters, entry.address, entry.name))
            continue;

        entry.netmask = ntohl (row.dwMask);
        entry.broadcast = broadcastAddressFor (entry.address, entry.netmask, row.dwBCastAddr != 0);
        result.push_back (entry);
    }

    return result;
}

//==============================================================================
Reachability probeTcp (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop)
{
    startWinsock();
    const auto s = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);

    if (s == INVALID_SOCKET)
        return Reachability::noSocket;

    auto result = Reachability::unreachable;

    if (! setNonBlocking (s, true))
    {
        result = Reachability::noSocket;
    }
    else
    {
        const auto started = startConnect (s, address, port);

        // Back to blocking, as the probe has always been; select works on either.
        if (! setNonBlocking (s, false))
            result = Reachability::blockingModeFailed;
        else if (started == 1 || (started == 0 && finishConnect (s, timeoutMs, shouldStop)))
            result = Reachability::reachable;
    }

    ::closesocket (s);
    return result;
}

//==============================================================================
TcpConnection::~TcpConnection()
{
    close();
}

bool TcpConnection::connect (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop)
{
    close();
    startWinsock();
    const auto s = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);

    if (s == INVALID_SOCKET)
        return false;

    handle = (intptr_t) s;

    // Stays non-blocking: receive() never waits.
    if (setNonBlocking (s, true))
    {
        const auto started = startConnect (s, address, port);

        if (started == 1 || (started == 0 && finishConnect (s, timeoutMs, shouldStop)))
            return true;
    }

    close();
    return false;
}

int TcpConnection::sendOnce (const void* data, size_t size)
{
    if (handle < 0)
        return -1;

    const auto sent = ::send (toSocket (handle), static_cast<const char*> (data), (int) juce::jmin<size_t> (size, INT_MAX), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int TcpConnection::waitReadable (int timeoutMs)
{
    return waitOnce (toSocket (handle), false, timeoutMs);
}

int TcpConnection::receive (void* buffer, size_t maxBytes)
{
    if (handle < 0)
        return -1;

    const auto n = ::recv (toSocket (handle), static_cast<char*> (buffer), (int) juce::jmin<size_t> (maxBytes, INT_MAX), 0);
    return n == SOCKET_ERROR ? -1 : n;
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
    startWinsock();
    const auto s = ::socket (AF_INET, SOCK_DGRAM, 0);

    if (s == INVALID_SOCKET)
        return false;

    handle = (intptr_t) s;

    // Non-blocking so that a read never waits; the probe waits with waitReadable.
    if (! setBoolOption (s, SO_BROADCAST, TRUE) || ! setNonBlocking (s, true))
    {
        close();
        return false;
    }

    setBoolOption (s, SO_REUSEADDR, TRUE);

    const auto local = socketAddress (INADDR_ANY, localPort);

    if (::bind (s, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        close();
        return false;
    }

    return true;
}

bool UdpProbeSocket::sendTo (uint32_t address, uint16_t port, const void* data, size_t size)
{
    if (handle < 0)
        return false;

    const auto target = socketAddress (address, port);
    return ::sendto (toSocket (handle), static_cast<const char*> (data), (int) size, 0,
                     reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == (int) size;
}

int UdpProbeSocket::waitReadable (int timeoutMs)
{
    return waitOnce (toSocket (handle), false, timeoutMs);
}

int UdpProbeSocket::receiveFrom (void* buffer, size_t maxBytes, uint32_t& senderAddress)
{
    if (handle < 0)
        return -1;

    sockaddr_in from {};
    int fromLength = sizeof (from);
    const auto size = (int) juce::jmin<size_t> (maxBytes, INT_MAX);
    const auto n = ::recvfrom (toSocket (handle), static_cast<char*> (buffer), size, 0,
                               reinterpret_cast<sockaddr*> (&from), &fromLength);

    // Windows reports a datagram longer than the buffer as an error, after filling the buffer with its start.
    if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEMSGSIZE)
        return -1;

    senderAddress = ntohl (from.sin_addr.s_addr);
    return n == SOCKET_ERROR ? size : n;
}

void UdpProbeSocket::close()
{
    closeHandle (handle);
}
} // namespace Platform
