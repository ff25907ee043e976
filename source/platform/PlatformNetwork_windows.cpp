#include "PlatformNetwork.h"
#include "Ipv4Address.h"
#include "SocketAddress.h"
#include "SocketPrimitives.h"

#include <climits>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace Platform
{
namespace
{
    SOCKET toSocket (intptr_t handle)    { return handle < 0 ? INVALID_SOCKET : (SOCKET) handle; }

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

    /** Whether the interface passes traffic; true when the interface table could not be read. */
    bool interfaceIsUp (const MIB_IFTABLE* interfaces, DWORD index)
    {
        if (interfaces == nullptr)
            return true;

        for (DWORD i = 0; i < interfaces->dwNumEntries; ++i)
            if (interfaces->table[i].dwIndex == index)
                return interfaces->table[i].dwOperStatus == MIB_IF_OPER_STATUS_OPERATIONAL
                    || interfaces->table[i].dwOperStatus == MIB_IF_OPER_STATUS_CONNECTED;

        return true;
    }

    /** The adapter that lists the address, by its description (or its name); empty when none does. */
    juce::String adapterListing (const IP_ADAPTER_INFO* adapters, uint32_t address)
    {
        for (auto* adapter = adapters; adapter != nullptr; adapter = adapter->Next)
            for (auto* entry = &adapter->IpAddressList; entry != nullptr; entry = entry->Next)
                if (KVR::Ipv4Address::parse (juce::String (entry->IpAddress.String)) == address)
                    return juce::String (adapter->Description).isNotEmpty() ? juce::String (adapter->Description)
                                                                            : juce::String (adapter->AdapterName);

        return {};
    }
} // namespace

//==============================================================================
namespace detail
{
// Winsock 2.2 is started once for the process by the first socket made here: the broadcast probe's, as
// the system has always done, or a TCP one, rather than count on some earlier socket having done it.
Socket openSocket (SocketKind kind)
{
    static const bool started = []
    {
        WSADATA data {};
        return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }();
    juce::ignoreUnused (started);

    const auto s = kind == SocketKind::tcp ? ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                           : ::socket (AF_INET, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? -1 : (Socket) s;
}

void closeSocket (Socket s)
{
    ::closesocket (toSocket (s));
}

bool setNonBlocking (Socket s, bool nonBlocking)
{
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket (toSocket (s), static_cast<long> (FIONBIO), &mode) == 0;
}

bool setFlag (Socket s, SocketFlag flag)
{
    const BOOL on = TRUE;
    return ::setsockopt (toSocket (s), SOL_SOCKET, flag == SocketFlag::broadcast ? SO_BROADCAST : SO_REUSEADDR,
                         reinterpret_cast<const char*> (&on), sizeof (on)) == 0;
}

bool bindToAnyAddress (Socket s, uint16_t port)
{
    const auto local = socketAddress (INADDR_ANY, port);
    return ::bind (toSocket (s), reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
}

int startConnect (Socket s, uint32_t address, uint16_t port)
{
    const auto target = socketAddress (address, port);

    if (::connect (toSocket (s), reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == 0)
        return 1;

    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

bool connectSucceeded (Socket s)
{
    int error = 0;
    int length = sizeof (error);
    return ::getsockopt (toSocket (s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*> (&error), &length) == 0 && error == 0;
}

// select, not WSAPoll: older Windows versions' WSAPoll never reports a refused connect, which select
// shows in the exception set.
int waitOnce (Socket s, bool forWriting, int timeoutMs)
{
    if (s < 0)
        return -1;

    fd_set ready, failed;
    FD_ZERO (&ready);
    FD_ZERO (&failed);
    FD_SET (toSocket (s), &ready);
    FD_SET (toSocket (s), &failed);
    timeval timeout { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };

    const auto result = ::select (0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &timeout);
    return result == SOCKET_ERROR ? -1 : (result > 0 ? 1 : 0);
}
int receiveDatagram (Socket s, void* buffer, size_t maxBytes, uint32_t& senderAddress)
{
    if (s < 0)
        return -1;

    sockaddr_in from {};
    int fromLength = sizeof (from);
    const auto size = (int) juce::jmin<size_t> (maxBytes, INT_MAX);
    const auto n = ::recvfrom (toSocket (s), static_cast<char*> (buffer), size, 0,
                               reinterpret_cast<sockaddr*> (&from), &fromLength);

    // Windows reports a datagram longer than the buffer as an error, after filling the buffer with its start.
    if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEMSGSIZE)
        return -1;

    senderAddress = ntohl (from.sin_addr.s_addr);
    return n == SOCKET_ERROR ? size : n;
}
} // namespace detail

using namespace detail;

//==============================================================================
// The address table gives addresses, masks and each row's state; its broadcast field is no flag. The
// interface table tells which interfaces are up, and the adapters name the rows they own (not loopback).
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

    const auto interfaceTable = readTable ([] (char* buffer, ULONG* size)
    {
        return ::GetIfTable (reinterpret_cast<MIB_IFTABLE*> (buffer), size, FALSE);
    }, ERROR_INSUFFICIENT_BUFFER);

    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*> (addressTable->get());
    const auto* adapters = adapterList ? reinterpret_cast<const IP_ADAPTER_INFO*> (adapterList->get()) : nullptr;
    const auto* interfaces = interfaceTable ? reinterpret_cast<const MIB_IFTABLE*> (interfaceTable->get()) : nullptr;
    std::vector<AddressRow> rows;

    for (DWORD i = 0; i < table->dwNumEntries; ++i)
    {
        const auto& entry = table->table[i];
        AddressRow row;
        row.address = ntohl (entry.dwAddr);
        row.netmask = ntohl (entry.dwMask);
        row.connected = (entry.wType & (MIB_IPADDR_DISCONNECTED | MIB_IPADDR_DELETED)) == 0
                         && interfaceIsUp (interfaces, entry.dwIndex);
        row.adapterName = adapterListing (adapters, row.address);
        rows.push_back (row);
    }

    return interfacesFromRows (rows);
}

//==============================================================================
int TcpConnection::sendOnce (const void* data, size_t size)
{
    if (handle < 0)
        return -1;

    const auto sent = ::send (toSocket (handle), static_cast<const char*> (data), (int) juce::jmin<size_t> (size, INT_MAX), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int TcpConnection::receive (void* buffer, size_t maxBytes)
{
    if (handle < 0)
        return -1;

    const auto n = ::recv (toSocket (handle), static_cast<char*> (buffer), (int) juce::jmin<size_t> (maxBytes, INT_MAX), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

//==============================================================================
bool UdpProbeSocket::sendTo (uint32_t address, uint16_t port, const void* data, size_t size)
{
    if (handle < 0)
        return false;

    const auto target = socketAddress (address, port);
    return ::sendto (toSocket (handle), static_cast<const char*> (data), (int) size, 0,
                     reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == (int) size;
}

} // namespace Platform
