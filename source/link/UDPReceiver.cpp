#include "UDPReceiver.h"
#include "StreamDatagram.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
UDPReceiver::UDPReceiver (juce::AudioProcessorValueTreeState& stateToUse, const StateMirror& mirrorToUse)
    : state (stateToUse), mirror (mirrorToUse), hub (UdpStreamHub::getInstance())
{
    bindValues();
    state.state.setProperty (MANUAL_OVERRIDE, false, nullptr);
    state.state.addListener (this);
}

UDPReceiver::~UDPReceiver()
{
    stopping = true;

    if (subscribedPort != 0)
    {
        hub->unsubscribe (subscribedPort, this);
        subscribedPort = 0;
    }

    state.state.removeListener (this);
    masterReference.clear();
}

void UDPReceiver::bindValues()
{
    auto& tree = state.state;
    devicePortValue.referTo (tree.getPropertyAsValue (DEVICE_PORT, nullptr));
    deviceIpValue.referTo (tree.getPropertyAsValue (DEVICE_IP, nullptr));
    knobsValue.referTo (tree.getPropertyAsValue (UDP_JSON_DATA_KNOBS, nullptr));
    compValue.referTo (tree.getPropertyAsValue (UDP_JSON_DATA_COMP, nullptr));
}

void UDPReceiver::valueTreeRedirected (juce::ValueTree&)
{
    bindValues();
}

void UDPReceiver::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property != DEVICE_IP && property != DEVICE_PORT)
        return;

    const auto address = deviceIpValue.toString();
    const auto port = (int) devicePortValue.getValue();

    if (address.isNotEmpty() && port > 0)
    {
        // A new address alone keeps the port: the sender filter takes it from the next datagram on.
        if (port == subscribedPort)
        {
            if (property == DEVICE_IP && ! connected)
                awaitFirstPacket();

            return;
        }

        if (subscribedPort != 0)
        {
            hub->unsubscribe (subscribedPort, this);
            subscribedPort = 0;
        }

        awaitFirstPacket();
        hub->subscribe (port, this);
        subscribedPort = port;
        return;
    }

    if (subscribedPort != 0)
    {
        hub->unsubscribe (subscribedPort, this);
        subscribedPort = 0;
        const auto neverHeard = awaitingFirstPacket.exchange (false);

        // A unit still named whose port was lost (its "/info" failed) before it ever streamed: no tick
        // will time it out now, so it is announced as a connected one is, and the processor checks it.
        if (neverHeard && ! connected && address.isNotEmpty())
            announceNotConnected ("Receiver stopped");
        else
            setConnectionStatus (false, "Receiver stopped");
    }
}

void UDPReceiver::awaitFirstPacket()
{
    // The silence window opens before the flag, so the hub's thread never sees the flag with an old time.
    lastPacketMs = monotonicMs();
    awaitingFirstPacket = true;
}

void UDPReceiver::onPacket (const juce::String& senderIp, const juce::String& text)
{
    if (stopping)
        return;

    const auto unit = mirror.getDeviceIpV4();

    if (unit == 0 || Ipv4Address::parse (senderIp) != unit)
        return;

    lastPacketMs = monotonicMs();
    awaitingFirstPacket = false;
    processIncomingData (text, senderIp);
    setConnectionStatus (true, "Receiving data");
}

void UDPReceiver::tick()
{
    if (stopping)
        return;

    if (monotonicMs() - lastPacketMs.load() <= heartbeatTimeoutMs)
        return;

    if (connected)
        setConnectionStatus (false, "Heartbeat timeout");
    else if (awaitingFirstPacket.exchange (false))
        announceNotConnected ("Heartbeat timeout");
}

void UDPReceiver::announceNotConnected (const juce::String& reason)
{
    // UDP_CONNECTED is already false (or not written yet): a listener must still hear of it, or an
    // instance whose unit died before streaming would stay "connected" for good.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<UDPReceiver> (this), reason]
    {
        if (weak == nullptr || weak->stopping || weak->connected)
            return;

        auto& tree = weak->state.state;
        const auto changes = ! tree.hasProperty (UDP_CONNECTED) || (bool) tree[UDP_CONNECTED];
        tree.setProperty (UDP_CONNECTED, false, nullptr);

        if (! changes)
            tree.sendPropertyChangeMessage (UDP_CONNECTED);

        tree.setProperty (UDP_CONNECTION_REASON, reason, nullptr);
    });
}

void UDPReceiver::setConnectionStatus (bool isConnected, const juce::String& reason)
{
    if (stopping || connected.exchange (isConnected) == isConnected)
        return;

    juce::MessageManager::callAsync ([weak = juce::WeakReference<UDPReceiver> (this), isConnected, reason]
    {
        if (weak == nullptr || weak->stopping)
            return;

        auto& tree = weak->state.state;
        tree.setProperty (UDP_CONNECTED, isConnected, nullptr);
        tree.setProperty (UDP_CONNECTION_REASON, reason, nullptr);
    });
}

void UDPReceiver::processIncomingData (const juce::String& text, const juce::String& senderIp)
{
    auto parts = StreamDatagram::split (text);

    if (! parts.has_value())
        return;

    {
        const juce::ScopedLock sl (pendingLock);
        pendingKnobs = std::move (parts->knobs);
        pendingComp = std::move (parts->comp);
        pendingSender = senderIp;

        if (reportPosted)
            return;

        reportPosted = true;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<UDPReceiver> (this)]
    {
        if (weak != nullptr)
            weak->writePendingReport();
    });
}

void UDPReceiver::writePendingReport()
{
    juce::String knobs, comp, sender;

    {
        const juce::ScopedLock sl (pendingLock);
        knobs = std::move (pendingKnobs);
        comp = std::move (pendingComp);
        sender = std::move (pendingSender);
        reportPosted = false;
    }

    // A report of a unit this instance has meanwhile left is dropped.
    if (stopping || sender != deviceIpValue.toString())
        return;

    knobsValue = knobs;
    compValue = comp;
}
} // namespace KVR
