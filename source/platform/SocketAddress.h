#pragma once

#include <cstdint>

#if defined (_WIN32)
 #include <winsock2.h>
#else
 #include <arpa/inet.h>
 #include <netinet/in.h>
#endif

// Winsock and POSIX spell an IPv4 socket address the same way; only the socket twins include this.
namespace Platform::detail
{
    /** An IPv4 socket address from an address and port in host byte order. */
    inline sockaddr_in socketAddress (uint32_t address, uint16_t port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (address);
        a.sin_port = htons (port);
        return a;
    }
} // namespace Platform::detail
