/*
 * Runs the shared receiving threads. Every caller of getInstance gets the same hub while one is
 * alive. subscribe makes a PortWorker for a port on its first use, and unsubscribe destroys it
 * when its last listener leaves. Each worker's thread binds its socket, retrying every 500 ms,
 * then waits up to 100 ms at a time for a datagram, delivers each one's decoded text to all
 * listeners, and ticks them after every wait. A socket error closes the socket and rebinds it
 * after a 200 ms pause.
 */
#include "UdpStreamHub.h"
#include "LibrarySingleton.h"
#include "StreamDatagram.h"

namespace KVR
{
namespace
{
    constexpr int readyWaitMs = 100;
    constexpr int errorPauseMs = 200;
    constexpr int bindRetryPauseMs = 500;
}

std::shared_ptr<UdpStreamHub> UdpStreamHub::getInstance()
{
    static juce::SpinLock slotLock;
    static std::weak_ptr<UdpStreamHub> slot;
    return getOrCreateShared (slotLock, slot);
}

UdpStreamHub::~UdpStreamHub()
{
    // Each worker's destructor stops and joins its thread while the hub lock is held.
    const juce::ScopedLock sl (lock);
    workers.clear();
}

void UdpStreamHub::subscribe (int port, Listener* listener)
{
    const juce::ScopedLock sl (lock);

    // operator[] inserts an empty entry for a new port, which is filled just below.
    auto& worker = workers[port];

    if (worker == nullptr)
        worker = std::make_unique<PortWorker> (port);

    // A listener that subscribes twice to a port is held once, so one unsubscribe removes it.
    worker->addListener (listener);
}

void UdpStreamHub::unsubscribe (int port, Listener* listener)
{
    const juce::ScopedLock sl (lock);

    const auto found = workers.find (port);

    if (found == workers.end() || found->second == nullptr)
        return;

    // Erasing joins the port's thread under the hub lock, so a subscribe to the same port that
    // comes at the same time waits, then makes a fresh worker and socket.
    if (found->second->removeListener (listener) == 0)
        workers.erase (found);
}

//==============================================================================
UdpStreamHub::PortWorker::PortWorker (int portToUse)
    : juce::Thread ("UDP Hub :" + juce::String (portToUse)), port (portToUse)
{
    // Every member is built before this, since run uses them at once.
    startThread();
}

UdpStreamHub::PortWorker::~PortWorker()
{
    // The last unsubscribe runs on the message thread: shutting the socket down ends the thread's
    // readiness wait at once, where waiting for the wait's end would stall that thread up to 100 ms.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (socketLock);

        if (socket != nullptr)
            socket->shutdown();
    }

    // Waits with no time limit until run returns and its socket is closed.
    stopThread (-1);
}

void UdpStreamHub::PortWorker::closeSocket()
{
    const juce::ScopedLock sl (socketLock);
    socket.reset();
}

void UdpStreamHub::PortWorker::addListener (UdpStreamHub::Listener* listener)
{
    const juce::ScopedLock sl (listenerLock);
    listeners.addIfNotAlreadyThere (listener);
}

int UdpStreamHub::PortWorker::removeListener (UdpStreamHub::Listener* listener)
{
    const juce::ScopedLock sl (listenerLock);
    listeners.removeFirstMatchingValue (listener);
    return listeners.size();
}

bool UdpStreamHub::PortWorker::bindSocket()
{
    auto fresh = std::make_unique<juce::DatagramSocket> (false);

    // Other sockets on this port (another library in the same host, another program) stay possible.
    fresh->setEnablePortReuse (true);

    // A failed bind leaves the socket null, so run pauses and tries again.
    if (! fresh->bindToPort (port))
        return false;

    const juce::ScopedLock sl (socketLock);
    socket = std::move (fresh);
    return true;
}

void UdpStreamHub::PortWorker::pause (int milliseconds)
{
    // Listeners keep their ticks while the port is not bound, so silence is still noticed.
    for (int waited = 0; waited < milliseconds && ! threadShouldExit(); waited += readyWaitMs)
    {
        // pause (500) gives five waits of 100 ms, each followed by a tick; pause (250) gives waits
        // of 100, 100 and 50 ms.
        wait (juce::jmin (readyWaitMs, milliseconds - waited));
        tickListeners();
    }
}

void UdpStreamHub::PortWorker::run()
{
    juce::HeapBlock<char> buffer (StreamDatagram::maxBytes);

    while (! threadShouldExit())
    {
        // Read without socketLock, because only this thread replaces the socket.
        if (socket == nullptr && ! bindSocket())
        {
            pause (bindRetryPauseMs);
            continue;
        }

        // Negative means an error, 0 means nothing arrived within 100 ms, and a positive value
        // means a datagram is ready.
        const auto ready = socket->waitUntilReady (true, readyWaitMs);

        if (ready < 0)
        {
            closeSocket();
            pause (errorPauseMs);
            continue;
        }

        if (ready > 0)
        {
            juce::String senderIp;
            int senderPort = 0;
            int bytesRead = 0;

            {
                // JUCE's shutdown writes, unguarded, what its read reads: the destructor's must not overlap it.
                const juce::ScopedLock sl (socketLock);
                // A non-blocking read, so the lock is never held while waiting for data.
                bytesRead = socket->read (buffer, StreamDatagram::maxBytes, false, senderIp, senderPort);
            }

            // Empty or failed reads are dropped, as is a datagram read after exit has been asked
            // for.
            if (bytesRead > 0 && ! threadShouldExit())
                deliver (senderIp, StreamDatagram::decodeLatin1 (buffer, (size_t) bytesRead));
        }

        tickListeners();
    }

    // The thread closes its own socket, so the port is free once stopThread returns.
    closeSocket();
}

void UdpStreamHub::PortWorker::deliver (const juce::String& senderIp, const juce::String& text)
{
    const juce::ScopedLock sl (listenerLock);

    for (auto* listener : listeners)
        listener->onPacket (senderIp, text);
}

void UdpStreamHub::PortWorker::tickListeners()
{
    const juce::ScopedLock sl (listenerLock);

    for (auto* listener : listeners)
        listener->tick();
}
} // namespace KVR
