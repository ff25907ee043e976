#pragma once

#include "StateMirror.h"
#include "UdpStreamHub.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

namespace KVR
{
    /** Follows the unit's report stream for one instance: subscribes at the hub to DEVICE_PORT while
        DEVICE_IP and DEVICE_PORT name a unit, keeps the datagrams of that unit only, and hands each
        report's two parts to the message thread as UDP_JSON_DATA_KNOBS and UDP_JSON_DATA_COMP. It keeps
        UDP_CONNECTED and UDP_CONNECTION_REASON current ("Receiving data", "Heartbeat timeout" after
        3000 ms of silence, "Receiver stopped").

        A unit that goes silent before its first datagram also times out, once, 3000 ms after the receiver
        began to follow its address, or is stopped when its port is lost meanwhile: the state is already
        "not connected" then, so either is announced even though UDP_CONNECTED keeps its value, and the
        processor checks the unit.

        Only the newest report waits for the message thread: however many datagrams arrive while it is
        busy, one call is posted, and it writes the latest.
    */
    class UDPReceiver : private juce::ValueTree::Listener,
                        private UdpStreamHub::Listener
    {
    public:
        static constexpr int heartbeatTimeoutMs = 3000;

        /** The mirror is the state copy read on the hub's thread; it must outlive the receiver. */
        UDPReceiver (juce::AudioProcessorValueTreeState& state, const StateMirror& mirror);
        ~UDPReceiver() override;

    private:
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        void onPacket (const juce::String& senderIp, const juce::String& text) override;
        void tick() override;

        void bindValues();
        void setConnectionStatus (bool isConnected, const juce::String& reason);
        void announceNotConnected (const juce::String& reason);
        void awaitFirstPacket();
        void processIncomingData (const juce::String& text, const juce::String& senderIp);
        void writePendingReport();

        juce::AudioProcessorValueTreeState& state;
        const StateMirror& mirror;
        std::shared_ptr<UdpStreamHub> hub;
        int subscribedPort = 0;
        juce::Value devicePortValue, deviceIpValue;
        std::atomic<bool> stopping { false };
        std::atomic<bool> connected { false };
        std::atomic<int64_t> lastPacketMs { 0 };
        std::atomic<bool> awaitingFirstPacket { false };
        juce::Value knobsValue, compValue;

        juce::CriticalSection pendingLock;
        juce::String pendingKnobs, pendingComp, pendingSender;
        bool reportPosted = false;

        JUCE_DECLARE_WEAK_REFERENCEABLE (UDPReceiver)
        JUCE_DECLARE_NON_COPYABLE (UDPReceiver)
    };
} // namespace KVR
