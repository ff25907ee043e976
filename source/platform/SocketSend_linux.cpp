/*
 * Sends through the raw handle of a JUCE socket with MSG_NOSIGNAL, so a reset peer gives -1 rather
 * than SIGPIPE.
 */
#include "SocketSend.h"
#include <sys/socket.h>

namespace Platform
{
int sendWithoutSignal (juce::StreamingSocket& socket, const void* data, int numBytes)
{
    const auto handle = socket.getRawSocketHandle();

    if (handle < 0 || ! socket.isConnected())
        return -1;

    return (int) ::send (handle, data, (size_t) numBytes, MSG_NOSIGNAL);
}
} // namespace Platform
