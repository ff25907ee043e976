#pragma once

// Shared pieces of the device-link tests: loopback units, a plain datagram sender, a counting hub
// listener and a probe for a bound port.

#include "EmulatedUnit.h"
#include "support/LinkTestSupport.h"
#include "link/UdpStreamHub.h"
#include "platform/MonotonicClock.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace LinkTest
{
    constexpr int streamPort = 50004;

    using LinkTestSupport::loopbackUnit;

    inline emu::Faults silentStream()
    {
        emu::Faults f;
        f.silentStream = true;
        return f;
    }

    /** The values that "/knob?" requests carried for one control, in order of arrival. */
    inline std::vector<double> valuesSentFor (const emu::EmulatedUnit& unit, int id)
    {
        std::vector<double> values;

        for (const auto& request : unit.requests())
            for (const auto& [pairId, value] : emu::parseKnobQuery (request.target))
                if (pairId == id)
                    values.push_back (value);

        return values;
    }

    /** Sends one datagram from the given loopback address to 127.0.0.1. */
    inline bool sendFrom (const juce::String& fromAddress, int toPort, const std::string& bytes)
    {
        juce::DatagramSocket socket (false);
        return socket.bindToPort (0, fromAddress)
            && socket.write ("127.0.0.1", toPort, bytes.data(), (int) bytes.size()) == (int) bytes.size();
    }

    /** True when a socket that does not share ports can bind the port, i.e. nobody holds it. */
    inline bool isPortFree (int port)
    {
        juce::DatagramSocket socket (false);
        socket.setEnablePortReuse (false);
        return socket.bindToPort (port);
    }

    /** Waits until some socket holds the port (a subscription binds on the port's own thread). */
    bool waitUntilBound (int port);

    /** A hub subscriber that records what it is given. */
    struct RecordingListener : KVR::UdpStreamHub::Listener
    {
        void onPacket (const juce::String& senderIp, const juce::String& text) override
        {
            const std::lock_guard<std::mutex> l (lock);
            packets.push_back ({ senderIp, text });
            threadIds.push_back (juce::Thread::getCurrentThreadId());
            threadNames.push_back (juce::Thread::getCurrentThread() != nullptr
                                       ? juce::Thread::getCurrentThread()->getThreadName() : juce::String());
            lastPacketMs = KVR::monotonicMs();
            ++packetCount;
        }

        void tick() override    { ++tickCount; }

        struct Packet { juce::String sender, text; };

        std::vector<Packet> received() const                 { const std::lock_guard<std::mutex> l (lock); return packets; }
        std::vector<juce::Thread::ThreadID> threads() const  { const std::lock_guard<std::mutex> l (lock); return threadIds; }
        juce::StringArray names() const                      { const std::lock_guard<std::mutex> l (lock); juce::StringArray a; for (auto& n : threadNames) a.add (n); return a; }

        /** Waits (without the message loop) until at least n datagrams arrived. */
        bool waitForPackets (int n, int timeoutMs = 5000) const
        {
            const auto deadline = KVR::monotonicMs() + timeoutMs;

            while (packetCount.load() < n)
            {
                if (KVR::monotonicMs() > deadline)
                    return false;

                juce::Thread::sleep (1);
            }

            return true;
        }

        std::atomic<int> packetCount { 0 }, tickCount { 0 };
        std::atomic<int64_t> lastPacketMs { 0 };

    protected:
        mutable std::mutex lock;
        std::vector<Packet> packets;
        std::vector<juce::Thread::ThreadID> threadIds;
        std::vector<juce::String> threadNames;
    };
    /** A recording listener subscribed to one port for its lifetime (also when a test fails part-way). */
    struct PortObserver : RecordingListener
    {
        explicit PortObserver (int portToWatch) : port (portToWatch)   { hub->subscribe (port, this); }
        ~PortObserver() override                                       { hub->unsubscribe (port, this); }

        const int port;
        std::shared_ptr<KVR::UdpStreamHub> hub = KVR::UdpStreamHub::getInstance();
    };
} // namespace LinkTest

#include "support/TestSupport.h"

inline bool LinkTest::waitUntilBound (int port)
{
    return TestSupport::pumpUntil ([port] { return ! isPortFree (port); }, 3000);
}
