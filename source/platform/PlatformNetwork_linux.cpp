/*
 * Linux versions of the socket primitives that the shared socket services build on, plus the Linux
 * side of the interface list, the TCP send and receive, and the UDP broadcast send. Sockets are
 * int descriptors carried in an intptr_t, with -1 meaning none. The waits and connect steps answer
 * 1 for ready, 0 for not yet and -1 for error, so that a sliced wait can retry on 0. Addresses
 * cross into and out of the kernel in network byte order and are held in host byte order
 * everywhere else.
 */
#include "PlatformNetwork.h"
#include "SocketAddress.h"
#include "SocketPrimitives.h"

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
namespace detail
{
Socket openSocket (SocketKind kind)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program started by exec; a failed socket call
    // already returns -1, the Socket value for none.
    return kind == SocketKind::tcp ? ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                                   : ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void closeSocket (Socket s)
{
    ::close ((int) s);
}

bool setNonBlocking (Socket s, bool nonBlocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and every other file flag
    // is kept.
    const auto flags = ::fcntl ((int) s, F_GETFL, 0);

    if (flags < 0)
        return false;

    return ::fcntl ((int) s, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Linux rejects one-byte socket options; they are int-sized.
bool setFlag (Socket s, SocketFlag flag)
{
    const int on = 1;
    // Any flag other than broadcast sets SO_REUSEADDR.
    return ::setsockopt ((int) s, SOL_SOCKET, flag == SocketFlag::broadcast ? SO_BROADCAST : SO_REUSEADDR, &on, sizeof (on)) == 0;
}

bool bindToAnyAddress (Socket s, uint16_t port)
{
    const auto local = socketAddress (INADDR_ANY, port);
    return ::bind ((int) s, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
}

int startConnect (Socket s, uint32_t address, uint16_t port)
{
    const auto target = socketAddress (address, port);

    if (::connect ((int) s, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == 0)
        return 1;

    // A non-blocking connect normally answers EINPROGRESS, and after EINTR the connect carries on;
    // both give 0, so the caller waits for writability and then asks connectSucceeded.
    return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

bool connectSucceeded (Socket s)
{
    int error = 0;
    socklen_t length = sizeof (error);
    // A refused connect still wakes poll as writable, so SO_ERROR is where the refusal shows.
    return ::getsockopt ((int) s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

int waitOnce (Socket s, bool forWriting, int timeoutMs)
{
    if (s < 0)
        return -1;

    // poll reports POLLHUP and POLLERR even when they are not asked for, which makes a hang-up or
    // error count as ready.
    pollfd p { (int) s, (short) (forWriting ? POLLOUT : POLLIN), 0 };
    const auto result = ::poll (&p, 1, timeoutMs);

    // An interrupted poll reads as not yet, so a sliced wait tries again instead of failing.
    if (result < 0)
        return errno == EINTR ? 0 : -1;

    return result == 0 ? 0 : 1;
}
int receiveDatagram (Socket s, void* buffer, size_t maxBytes, uint32_t& senderAddress)
{
    if (s < 0)
        return -1;

    sockaddr_in from {};
    socklen_t fromLength = sizeof (from);
    // MSG_DONTWAIT keeps this one read from blocking even on a blocking socket; a longer datagram
    // is cut to maxBytes and its rest is lost.
    const auto n = ::recvfrom ((int) s, buffer, maxBytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &fromLength);

    if (n < 0)
        return -1;

    senderAddress = ntohl (from.sin_addr.s_addr);
    return (int) n;
}
} // namespace detail

using namespace detail;

//==============================================================================
std::optional<std::vector<Ipv4Interface>> ipv4Interfaces()
{
    ifaddrs* list = nullptr;

    if (::getifaddrs (&list) != 0)
        return std::nullopt;

    std::vector<Ipv4Interface> result;

    for (auto* i = list; i != nullptr; i = i->ifa_next)
    {
        // Entries with no address or mask, or that are not IPv4, are skipped.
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
int TcpConnection::sendOnce (const void* data, size_t size)
{
    if (handle < 0)
        return -1;

    // MSG_NOSIGNAL turns a vanished peer into -1 (EPIPE) instead of SIGPIPE; the count may be less
    // than size.
    const auto sent = ::send ((int) handle, data, size, MSG_NOSIGNAL);
    return sent < 0 ? -1 : (int) sent;
}

int TcpConnection::receive (void* buffer, size_t maxBytes)
{
    if (handle < 0)
        return -1;

    // With nothing waiting, EAGAIN also yields -1, so callers wait with waitReadable first.
    const auto n = ::recv ((int) handle, buffer, maxBytes, MSG_DONTWAIT);
    return n < 0 ? -1 : (int) n;
}

//==============================================================================
bool UdpProbeSocket::sendTo (uint32_t address, uint16_t port, const void* data, size_t size)
{
    if (handle < 0)
        return false;

    const auto target = socketAddress (address, port);
    // A datagram that left only in part counts as not sent.
    return ::sendto ((int) handle, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&target), sizeof (target))
             == (ssize_t) size;
}

} // namespace Platform
