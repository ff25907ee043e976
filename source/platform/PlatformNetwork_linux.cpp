#include "PlatformNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform
{
namespace
{
    sockaddr_in socketAddress (uint32_t address, uint16_t port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (address);
        a.sin_port = htons (port);
        return a;
    }

    // Linux rejects one-byte socket options; they are int-sized.
    bool setIntOption (int fd, int option, int value)
    {
        return ::setsockopt (fd, SOL_SOCKET, option, &value, sizeof (value)) == 0;
    }

    bool setNonBlocking (int fd, bool nonBlocking)
    {
        const auto flags = ::fcntl (fd, F_GETFL, 0);

        if (flags < 0)
            return false;

        return ::fcntl (fd, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
    }

    int pollOnce (int fd, short events, int timeoutMs)
    {
        if (fd < 0)
            return -1;

        pollfd p { fd, events, 0 };
        const auto result = ::poll (&p, 1, timeoutMs);

        if (result < 0)
            return errno == EINTR ? 0 : -1;

        if (result == 0)
            return 0;

        // A hang-up or error still counts as ready: the read that follows reports it.
        return 1;
    }

    // A refused connect also shows as writable: only SO_ERROR tells an accepted one apart.
    bool connectSucceeded (int fd)
    {
        int error = 0;
        socklen_t length = sizeof (error);
        return ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    /** Starts a connect on a non-blocking socket: 1 connected, 0 in progress, -1 failed. */
    int startConnect (int fd, uint32_t address, uint16_t port)
    {
        const auto target = socketAddress (address, port);

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == 0)
            return 1;

        return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
    }

    /** Waits for a started connect to finish: true when it was accepted. */
    bool finishConnect (int fd, int timeoutMs, const StopCheck& shouldStop)
    {
        const auto ready = waitSliced ([fd] (int slice) { return pollOnce (fd, POLLOUT, slice); }, timeoutMs, shouldStop);
        return ready == 1 && connectSucceeded (fd);
    }

    void closeHandle (intptr_t& handle)
    {
        if (handle >= 0)
            ::close ((int) handle);

        handle = -1;
    }
} // namespace

//==============================================================================
std::optional<std::vector<Ipv4Interface>> ipv4Interfaces()
{
    ifaddrs* list = nullptr;

    if (::getifaddrs (&list) != 0)
        return std::nullopt;

    std::vector<Ipv4Interface> result;

    for (auto* i = list; i != nullptr; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;

        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;

        Ipv4Interface entry;
        entry.name = juce::String::fromUTF8 (i->ifa_name);
        entry.address = ntohl (reinterpret_cast<const sockaddr_in*> (i->ifa_addr)->sin_addr.s_addr);
        entry.netmask = ntohl (reinterpret_cast<const sockaddr_in*> (i->ifa_netmask)->sin_addr.s_addr);
        entry.broadcast = broadcastAddressFor (entry.address, entry.netmask, (i->ifa_flags & IFF_BROADCAST) != 0);
        result.push_back (entry);
    }

    ::freeifaddrs (list);
    return result;
}

//==============================================================================
Reachability probeTcp (uint32_t address, uint16_t port, int timeoutMs, const StopCheck& shouldStop)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);

    if (fd < 0)
        return Reachability::noSocket;

    auto result = Reachability::unreachable;

    if (! setNonBlocking (fd, true))
    {
        result = Reachability::noSocket;
    }
    else
    {
        const auto started = startConnect (fd, address, port);

        // Back to blocking, as the probe has always been; poll works on either.
        if (! setNonBlocking (fd, false))
            result = Reachability::blockingModeFailed;
        else if (started == 1 || (started == 0 && finishConnect (fd, timeoutMs, shouldStop)))
            result = Reachability::reachable;
    }

    ::close (fd);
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
    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);

    if (fd < 0)
        return false;

    handle = fd;
    const auto started = startConnect (fd, address, port);

    if (started == 1 || (started == 0 && finishConnect (fd, timeoutMs, shouldStop)))
        return true;

    close();
    return false;
}

int TcpConnection::sendOnce (const void* data, size_t size)
{
    if (handle < 0)
        return -1;

    const auto sent = ::send ((int) handle, data, size, MSG_NOSIGNAL);
    return sent < 0 ? -1 : (int) sent;
}

int TcpConnection::waitReadable (int timeoutMs)
{
    return pollOnce ((int) handle, POLLIN, timeoutMs);
}

int TcpConnection::receive (void* buffer, size_t maxBytes)
{
    if (handle < 0)
        return -1;

    const auto n = ::recv ((int) handle, buffer, maxBytes, MSG_DONTWAIT);
    return n < 0 ? -1 : (int) n;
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
    const auto fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    handle = fd;

    if (! setIntOption (fd, SO_BROADCAST, 1))
    {
        close();
        return false;
    }

    setIntOption (fd, SO_REUSEADDR, 1);

    const auto local = socketAddress (INADDR_ANY, localPort);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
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
    return ::sendto ((int) handle, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&target), sizeof (target))
             == (ssize_t) size;
}

int UdpProbeSocket::waitReadable (int timeoutMs)
{
    return pollOnce ((int) handle, POLLIN, timeoutMs);
}

int UdpProbeSocket::receiveFrom (void* buffer, size_t maxBytes, uint32_t& senderAddress)
{
    if (handle < 0)
        return -1;

    sockaddr_in from {};
    socklen_t fromLength = sizeof (from);
    const auto n = ::recvfrom ((int) handle, buffer, maxBytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &fromLength);

    if (n < 0)
        return -1;

    senderAddress = ntohl (from.sin_addr.s_addr);
    return (int) n;
}

void UdpProbeSocket::close()
{
    closeHandle (handle);
}
} // namespace Platform
