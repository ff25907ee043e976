// The processor's connection: choosing its unit, switching to it, finding it again when it is lost, and
// reacting to what the device link learns of it. Nothing here waits on the network on the message thread:
// attempts run on the job pool, checks on the check pool, and their results are posted back.

#include "PluginProcessor.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "kvr_device_finder/kvr_device_finder.h"
#include "kvr_tcp_ip/kvr_tcp_ip.h"
#include "link/Interruptible.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
namespace
{
    bool isSerial (const juce::String& text)
    {
        return text.isNotEmpty() && text != "Error";
    }

    juce::String arbitrationText (const juce::String& heldSerial)
    {
        return "Saved device " + heldSerial
             + " isn't on the network. Keeping your settings until it returns. Change Device switches to another"
               " unit (held settings are replaced unless you save a preset first).";
    }

    // The first pair whose serial is the held one, else the first pair.
    const std::pair<juce::String, juce::String>* pickUnit (const FoundUnits& units, const juce::String& heldSerial)
    {
        if (units.empty())
            return nullptr;

        if (heldSerial.isNotEmpty())
            for (const auto& unit : units)
                if (unit.second == heldSerial)
                    return &unit;

        return &units.front();
    }
} // namespace

//==============================================================================
void PluginProcessor::getHeldDevice (juce::String& serial, juce::String& address)
{
    const std::lock_guard<std::mutex> lock (heldDeviceMutex);
    serial = heldSerial;
    address = heldIp;
}

bool PluginProcessor::shouldStopJob() const
{
    return shuttingDown || currentJobShouldExit();
}

//==============================================================================
void PluginProcessor::setDeviceIp (const juce::String& ip)
{
    switchDevice (ip, nullptr);
}

void PluginProcessor::switchDevice (const juce::String& ip, std::function<void (bool)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A later switch, the empty one included, supersedes one still being checked.
    dropPendingSwitch();

    currentDeviceIp = ip;

    if (ip.isEmpty() || shuttingDown)
    {
        if (onDone != nullptr)
            onDone (false);

        return;
    }

    tcpIp->setConnectedIp (ip);
    pendingSwitchDone = std::move (onDone);

    checks.start (SupersedingChecks::switchProbe,
                  [this, ip] { return tcpIp->ping (ip); },
                  [weak = juce::WeakReference<PluginProcessor> (this), ip] (int pinged)
                  {
                      if (weak != nullptr && ! weak->shuttingDown)
                          weak->finishSwitch (ip, pinged > 0);
                  });
}

void PluginProcessor::dropPendingSwitch()
{
    checks.cancel (SupersedingChecks::switchProbe);

    if (auto done = std::exchange (pendingSwitchDone, nullptr))
        done (false);
}

void PluginProcessor::finishSwitch (const juce::String& ip, bool reached)
{
    auto done = std::exchange (pendingSwitchDone, nullptr);
    auto& state = apvts.state;

    if (! reached)
    {
        state.setProperty (DEVICE_IP, juce::String(), nullptr);
        currentDeviceIp = {};
        pluginInitValue = true;

        // Without a unit the instance is not connected: left true, the timer would only sweep from now on.
        state.setProperty (CONNECTION, false, nullptr);
        state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    }
    else
    {
        const auto listed = state.getChildWithName (DEVICE_IP_LIST).getChildWithProperty (DEVICE_IP, ip);
        const auto listedSerial = listed.getProperty (SERIAL).toString();

        if (listed.isValid() && listedSerial.isNotEmpty())
        {
            state.setProperty (SERIAL, listedSerial, nullptr);
        }

        {
            const std::lock_guard<std::mutex> lock (heldDeviceMutex);

            if (listed.isValid() && listedSerial.isNotEmpty())
                heldSerial = listedSerial;

            heldIp = ip;
        }

        currentDeviceIp = ip;
        state.setProperty (UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        state.setProperty (UDP_JSON_DATA_COMP, juce::String(), nullptr);
        pluginInitValue = true;

        // Last: its listeners find the serial, the held record and the cleared reports in place.
        state.setProperty (DEVICE_IP, ip, nullptr);
    }

    if (done != nullptr)
        done (reached);
}

//==============================================================================
void PluginProcessor::kickReconnect()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (shuttingDown || bypassReleased || ! started || ! editorCreated || reconnectInFlight.exchange (true))
        return;

    ReconnectRequest request;
    const auto& state = apvts.state;
    request.deviceIp = state.getProperty (DEVICE_IP).toString();
    request.serial = state.getProperty (SERIAL).toString();
    request.slaveConnectedIp = state.getProperty (SLAVE_CONNECTED_IP).toString();
    getHeldDevice (request.heldSerial, request.heldIp);
    request.instanceCount = instanceRegistry->getNumInstances();
    request.owner = this;

    jobPool.addJob ([this, request] { attemptReconnect (request); });
}

void PluginProcessor::attemptReconnect (const ReconnectRequest& request)
{
    if (shuttingDown)
    {
        reconnectInFlight = false;
        return;
    }

    std::unique_lock<std::mutex> scanLock (scanMutex, std::defer_lock);

    if (! lockInterruptibly (scanLock, [this] { return shouldStopJob(); }) || shuttingDown)
    {
        reconnectInFlight = false;
        return;
    }

    juce::String chosenIp, chosenSerial;

    // The held unit first, at its address.
    {
        const auto candidateIp = request.heldIp.isNotEmpty() ? request.heldIp : request.deviceIp;
        const auto candidateSerial = request.heldSerial.isNotEmpty() ? request.heldSerial : request.serial;

        if (candidateIp.isNotEmpty() && isSerial (candidateSerial))
        {
            const auto answer = deviceFinder->GetSerialFromDevice (candidateIp);

            if (isSerial (answer) && answer == candidateSerial)
            {
                chosenIp = candidateIp;
                chosenSerial = candidateSerial;
            }
        }
    }

    // A lone instance may search: the stored address, then a broadcast sweep.
    if (chosenIp.isEmpty() && request.instanceCount <= 1 && ! shouldStopJob() && deviceFinder->searchDevice() != -1)
    {
        FoundUnits candidates;
        juce::String lastFoundIp;
        {
            const auto found = broadcast->getFoundUnits();     // copied under the sweep's list lock

            for (int i = 0; i < found.ips.size(); ++i)
            {
                const auto ip = found.ips[i];
                const auto serial = found.serials[i];

                if (ip.isNotEmpty() && serial.isNotEmpty())
                    candidates.emplace_back (ip, serial);
            }

            lastFoundIp = found.lastFoundIp;
        }

        if (candidates.empty())
        {
            const auto ip = lastFoundIp.isNotEmpty() ? lastFoundIp : request.slaveConnectedIp;

            if (ip.isNotEmpty() && ! shouldStopJob())
                candidates.emplace_back (ip, deviceFinder->GetSerialFromDevice (ip));
        }

        if (const auto* pick = pickUnit (candidates, request.heldSerial); pick != nullptr && ! shouldStopJob())
        {
            // A unit that does not name its serial is not chosen: the listening below gets its turn.
            const auto answer = deviceFinder->GetSerialFromDevice (pick->first);

            if (isSerial (answer))
            {
                chosenIp = pick->first;
                chosenSerial = answer;
            }
        }
    }

    // Last resort, and the only way for several instances: listen for the units' streams.
    if (chosenIp.isEmpty() && ! shouldStopJob())
    {
        const auto heard = scanDevices (reconnectListenMs);
        publishDeviceList (request.owner, heard);

        if (const auto* pick = pickUnit (heard, request.heldSerial))
        {
            chosenIp = pick->first;
            chosenSerial = pick->second;
        }
    }

    if (shouldStopJob())
    {
        reconnectInFlight = false;
        return;
    }

    if (chosenIp.isEmpty())
    {
        setArbitrationReason (request.instanceCount > 1 && request.heldSerial.isNotEmpty()
                                  ? arbitrationText (request.heldSerial) : juce::String());
        reconnectInFlight = false;
        return;
    }

    setArbitrationReason ({});
    const auto port = deviceFinder->queryDevicePort (chosenIp);

    juce::MessageManager::callAsync ([owner = request.owner, chosenIp, chosenSerial, port]
    {
        if (owner != nullptr)
            owner->applyReconnectResult (chosenIp, chosenSerial, port);
    });

    // reconnectInFlight stays set until the result has been applied.
}

void PluginProcessor::applyReconnectResult (const juce::String& address, const juce::String& serial, int port)
{
    // Not while the host bypasses the instance (its end starts a fresh attempt) nor while it goes.
    if (shuttingDown || bypassReleased)
    {
        reconnectInFlight = false;
        return;
    }

    applyingReconnectResult = true;

    auto& state = apvts.state;
    state.setProperty (DEVICE_IP, address, nullptr);

    if (port > 0)
        state.setProperty (DEVICE_PORT, port, nullptr);

    state.setProperty (SERIAL, serial, nullptr);
    state.setProperty (CONNECTION, port > 0, nullptr);
    state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);

    switchDevice (address, [this, address, port] (bool reached)
    {
        // A session's values go only to a unit that answered; otherwise the push waits for the next result.
        if (reached && pushParametersOnReconnect && port > 0)
            pushParameters (address);

        applyingReconnectResult = false;
        reconnectInFlight = false;
    });
}

void PluginProcessor::pushParameters (const juce::String& address)
{
    const auto ipV4 = Ipv4Address::parse (address).value_or (0);
    const auto httpPort = stateMirror.getHttpPort();

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr || parameter->getParameterID().isEmpty() || ! parameter->isAutomatable())
            continue;

        const auto plain = parameter->convertFrom0to1 (parameter->getValue());
        knobBatch.setKnob (parameter->getParameterID().getIntValue(), plain, ipV4, httpPort);
    }

    pushParametersOnReconnect = false;
    pluginInitValue = false;
}

void PluginProcessor::rescanDevices()
{
    JUCE_ASSERT_MESSAGE_THREAD

    lastReconnectMs = 0;

    auto& state = apvts.state;
    state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (DEVICE_IP, juce::String(), nullptr);
    state.setProperty (DEVICE_PORT, 0, nullptr);
    state.setProperty (CONNECTION, false, nullptr);

    // The scan lock keeps this attempt behind one that still runs.
    reconnectInFlight = false;
    kickReconnect();
}

//==============================================================================
void PluginProcessor::checkUnitReachable()
{
    const auto ip = apvts.state.getProperty (DEVICE_IP).toString();

    checks.start (SupersedingChecks::reachability,
                  [this, ip] { return deviceFinder->isDeviceReachable (ip); },
                  [weak = juce::WeakReference<PluginProcessor> (this), ip] (int verdict)
                  {
                      if (weak != nullptr && ! weak->shuttingDown)
                          weak->applyReachabilityVerdict (ip, verdict);
                  });
}

void PluginProcessor::applyReachabilityVerdict (const juce::String& probedIp, int verdict)
{
    // A verdict on an address the instance has already left says nothing about its unit now.
    if (verdict >= 0 || apvts.state.getProperty (DEVICE_IP).toString() != probedIp)
        return;

    setDeviceIp ({});

    auto& state = apvts.state;
    state.setProperty (CONNECTION, false, nullptr);
    state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    lastReconnectMs = 0;
    kickReconnect();
}

void PluginProcessor::checkStreamPort (const juce::String& ip)
{
    checks.start (SupersedingChecks::streamPort,
                  [this, ip] { return deviceFinder->queryDevicePort (ip); },
                  [weak = juce::WeakReference<PluginProcessor> (this), ip] (int port)
                  {
                      if (weak != nullptr && ! weak->shuttingDown && port > 0
                           && weak->apvts.state.getProperty (DEVICE_IP).toString() == ip)
                          weak->apvts.state.setProperty (DEVICE_PORT, port, nullptr);
                  });
}

//==============================================================================
PluginProcessor::LinkSnapshot PluginProcessor::readLink() const
{
    // The tree on the message thread, its mirror elsewhere (a host may restore on any thread).
    LinkSnapshot link;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        const auto& state = apvts.state;
        link.connected = (bool) state.getProperty (CONNECTION);
        link.ip = state.getProperty (DEVICE_IP).toString();
        link.serial = state.getProperty (SERIAL).toString();
        link.port = (int) state.getProperty (DEVICE_PORT);
    }
    else
    {
        link.connected = stateMirror.isConnected();
        link.ip = stateMirror.getDeviceIp();
        link.serial = stateMirror.getSerial();
        link.port = stateMirror.getDevicePort();
    }

    return link;
}

bool PluginProcessor::LinkSnapshot::isOnRightUnit() const
{
    // What the link already knows: an attempt read this unit's "/dinfo", a switch confirmed it, and a
    // failed probe or reachability check would have cleared CONNECTION.
    return connected && Ipv4Address::isValid (ip) && isSerial (serial);
}
} // namespace KVR
