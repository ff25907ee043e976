#pragma once

#include "link/OnDemandThreadPool.h"
#include "link/StateIds.h"
#include "link/StateMirror.h"
#include "link/StateWrites.h"
#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace KVR
{
    /** Finds units by asking every IPv4 interface: one UDP broadcast probe per interface, from port 4028 to
        port 4029 of the interface's broadcast address, collecting the replies that name the device.

        The units of the last sweep are kept here (getFoundUnits) and published as the state tree's
        DEVICE_IP_LIST child; progress goes to BROADCAST, DEVICE_COUNT, SERIAL and CONNECTION. A sweep
        blocks its (pool) thread; its probes run one after another on this object's own pool thread.
        One sweep runs at a time: a second caller waits for the first to end.
    */
    class Broadcast : private juce::ValueTree::Listener
    {
    public:
        Broadcast (const juce::String& deviceName, juce::ValueTree& state, const StateMirror& mirror);
        ~Broadcast() override;

        /** One sweep over all interfaces: 1 when it ran (whether or not a unit answered), -1 when no interface
            can be probed, 0 when it was stopped before it could start. */
        int broadcastToAllInterfaces();

        /** Ends a running sweep's wait promptly, and its probes within 250 ms. The next sweep clears it. */
        void stopSweep() noexcept                { stopFlag = true; }

        /** One probe of one interface: 1 a unit was accepted in this sweep, -6 nothing usable answered,
            -5 a reply could not be read, 10 the socket could not be opened, set to broadcast or bound. */
        int probeInterface (uint32_t broadcastAddress);

        struct FoundUnits
        {
            juce::StringArray ips, serials;     // in order of acceptance
            juce::String lastFoundIp;           // last unit accepted while SERIAL was empty; kept across sweeps
        };

        /** The units accepted by the running or the last sweep. */
        FoundUnits getFoundUnits() const;

        static constexpr uint16_t probeSourcePort = 4028;
        static constexpr uint16_t probeTargetPort = 4029;
        static constexpr int firstReplyTimeoutMs = 1000;
        static constexpr int replySilenceMs = 500;
        static constexpr int maxProbeMs = 3000;     // a probe never listens longer than this
        static constexpr int maxRepliesPerProbe = 256;
        static constexpr int maxReplyBytes = 511;

        class BroadcastJob : public juce::ThreadPoolJob
        {
        public:
            BroadcastJob (Broadcast& owner, uint32_t broadcastAddress, std::function<void (bool found)> onDone);
            JobStatus runJob() override;

        private:
            Broadcast* broadcast;
            uint32_t broadcastAddress;
            std::function<void (bool)> onDone;
        };

    private:
        bool shouldStopProbing() const;
        void endSweepEarly();
        void acceptReply (const juce::String& text, uint32_t sender);
        void publishPropertyAsync (const juce::Identifier& property, const juce::var& value);
        void publishListSnapshotAsync();
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

        juce::ValueTree& state;
        const StateWriter stateWriter { state };
        const StateMirror& mirror;
        const juce::String deviceName;
        juce::ValueTree deviceIpList;

        juce::CriticalSection listLock;
        FoundUnits found;
        bool serialClaimed = false;     // this sweep has already published a SERIAL

        std::atomic<bool> stopFlag { false }, destroying { false };
        std::mutex sweepLock;

        JUCE_DECLARE_WEAK_REFERENCEABLE (Broadcast)
        juce::WeakReference<Broadcast> self;     // made on the message thread; copied by the probe thread

        // Declared last, so that it goes first: no probe may outlive the lists and locks it writes.
        std::unique_ptr<OnDemandThreadPool> probePool;

        JUCE_DECLARE_NON_COPYABLE (Broadcast)
    };
} // namespace KVR
