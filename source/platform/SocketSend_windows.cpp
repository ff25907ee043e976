#include "SocketSend.h"
#include <winsock2.h>

namespace Platform
{
// Winsock raises no signal on a reset connection.
int sendWithoutSignal (juce::StreamingSocket& socket, const void* data, int numBytes)
{
    const auto handle = socket.getRawSocketHandle();

    if (handle < 0 || ! socket.isConnected())
        return -1;

    return ::send ((SOCKET) handle, static_cast<const char*> (data), numBytes, 0);
}
} // namespace Platform
