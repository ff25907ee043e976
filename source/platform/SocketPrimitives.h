#pragma once

#include "PlatformNetwork.h"

// What each OS provides to the socket services, which PlatformNetwork.cpp builds once on top of these.
namespace Platform::detail
{
    using Socket = intptr_t;   // -1: none
    enum class SocketKind { tcp, udp };

    /** A new IPv4 socket (blocking), or -1. */
    Socket openSocket (SocketKind kind);
    void closeSocket (Socket s);

    bool setNonBlocking (Socket s, bool nonBlocking);

    enum class SocketFlag { broadcast, reuseAddress };
    bool setFlag (Socket s, SocketFlag flag);

    /** Binds to the port on every local address. */
    bool bindToAnyAddress (Socket s, uint16_t port);

    /** Starts a connect on a non-blocking socket: 1 connected, 0 in progress, -1 failed. */
    int startConnect (Socket s, uint32_t address, uint16_t port);

    /** Whether a finished connect was accepted: a refused one also shows as ready. */
    bool connectSucceeded (Socket s);

    /** Waits up to timeoutMs for the socket to be readable (or writable): 1 ready, 0 not yet, -1 error.
        A hang-up or error counts as ready: the call that follows reports it. */
    int waitOnce (Socket s, bool forWriting, int timeoutMs);

    /** Reads one datagram without waiting, cut to maxBytes: its size (with the sender's address), or -1. */
    int receiveDatagram (Socket s, void* buffer, size_t maxBytes, uint32_t& senderAddress);
} // namespace Platform::detail
