#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <memory>

namespace KVR
{
    /** One receiving thread per local UDP port for every instance of this library: each datagram that
        arrives on a port goes to every subscriber of that port, and every subscriber gets a regular
        tick (about ten a second) so it can notice silence.

        One hub per library, held through std::shared_ptr: it lives while some subscriber holds it.
    */
    class UdpStreamHub
    {
    public:
        /** Called on the port's thread, with that port's listener lock held: return quickly, never wait
            for the message thread, never subscribe or unsubscribe from here. */
        struct Listener
        {
            virtual ~Listener() = default;
            virtual void onPacket (const juce::String& senderIp, const juce::String& text) = 0;
            virtual void tick() = 0;
        };

        static std::shared_ptr<UdpStreamHub> getInstance();

        UdpStreamHub() = default;
        ~UdpStreamHub();

        /** Makes sure a thread receives on the port and that the listener is among its subscribers. */
        void subscribe (int port, Listener* listener);

        /** Once this returns the listener is not being called and will not be called again. The port's
            thread ends, and the port is freed, when its last listener leaves. */
        void unsubscribe (int port, Listener* listener);

        class PortWorker;

    private:
        juce::CriticalSection lock;    // taken before any worker's listener lock, never after
        std::map<int, std::unique_ptr<PortWorker>> workers;

        JUCE_DECLARE_NON_COPYABLE (UdpStreamHub)
    };

    /** The thread of one port. Its socket is made, re-bound and closed by the thread alone; the only
        other use is the destructor's shutdown, which ends a readiness wait at once (under socketLock, so
        it never meets a socket being replaced or read: the read does not block, and the wait is outside
        the lock). The thread is never killed. */
    class UdpStreamHub::PortWorker : public juce::Thread
    {
    public:
        explicit PortWorker (int port);
        ~PortWorker() override;

        void addListener (UdpStreamHub::Listener*);
        /** Returns how many listeners remain. */
        int removeListener (UdpStreamHub::Listener*);

    private:
        void run() override;
        bool bindSocket();
        /** Waits, in ticks, for the given time or until asked to exit. */
        void pause (int milliseconds);
        void deliver (const juce::String& senderIp, const juce::String& text);
        void tickListeners();
        void closeSocket();

        const int port;
        juce::CriticalSection socketLock;     // guards which socket `socket` holds, and its read against its shutdown
        std::unique_ptr<juce::DatagramSocket> socket;
        juce::CriticalSection listenerLock;
        juce::Array<UdpStreamHub::Listener*> listeners;

        JUCE_DECLARE_NON_COPYABLE (PortWorker)
    };
} // namespace KVR
