#include "UnitConnection.h"
#include "IdentifyBlinker.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "kvr_device_finder/kvr_device_finder.h"
#include "kvr_tcp_ip/kvr_tcp_ip.h"
#include "link/Interruptible.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "link/UnitReply.h"

namespace KVR
{
namespace
{
    constexpr int supervisionIntervalMs = 500;
    constexpr int jobPoolShutdownTimeoutMs = 10000;

    juce::String arbitrationText (const juce::String& heldSerial)
    {
        return "Saved device " + heldSerial
             + " isn't on the network. Keeping your settings until it returns. Change Device switches to another"
               " unit (held settings are replaced unless you save a preset first).";
    }
} // namespace

UnitConnection::UnitConnection (juce::AudioProcessorValueTreeState& apvtsToUse, const StateMirror& mirrorToUse,
                                KnobBatchProcessor& knobSenderToUse, const InstanceRegistry& registryToUse,
                                std::function<void (const juce::String&)> valuesPushedToUse)
    : apvts (apvtsToUse), state (apvtsToUse.state), mirror (mirrorToUse), knobSender (knobSenderToUse),
      registry (registryToUse), valuesPushed (std::move (valuesPushedToUse))
{
    // The first weak reference creates the shared pointer that the destructor clears; made here, so that
    // threads posting calls at the same moment never race to create it (and one escape the clearing).
    masterReference.getSharedPointer (this);

    const auto deviceName = state.getProperty (DEVICE_NAME).toString();
    broadcast = std::make_unique<Broadcast> (deviceName, state, mirror);
    tcpIp = std::make_unique<TcpIp> (deviceName, state, mirror);
    deviceFinder = std::make_unique<DeviceFinder> (tcpIp.get(), broadcast.get(), state, mirror);
    udpReceiver = std::make_unique<UDPReceiver> (apvts, mirror);

    state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (DEVICE_IP, juce::String(), nullptr);
    state.setProperty (DEVICE_PORT, 0, nullptr);
    state.setProperty (CONNECTION, false, nullptr);

    // Registered only now, so it sees none of the first values above.
    state.addListener (this);
    startTimer (supervisionIntervalMs);
}

UnitConnection::~UnitConnection()
{
    shuttingDown = true;
    stopTimer();
    finishIdentifyBlink();   // the unit gets its Bypass back; the knob sender sends it as it goes

    stopForGood();
    pendingSwitchDone = nullptr;

    udpReceiver.reset();
    state.removeListener (this);

    tcpIp.reset();
    broadcast.reset();
    deviceFinder.reset();

    masterReference.clear();
}

void UnitConnection::stopForGood()
{
    // Timers, posted calls and jobs that start later find it shutting down. A running sweep or request
    // ends within a slice, so the pools empty quickly.
    shuttingDown = true;
    broadcast->stopSweep();
    tcpIp->stop();
    jobPool.removeAllJobs (true, jobPoolShutdownTimeoutMs);

    // Checks still queued or running use the device link too; their results are never delivered.
    checks.cancelAll();
    checkPool.removeAllJobs (true, jobPoolShutdownTimeoutMs);
}

//==============================================================================
void UnitConnection::getHeldDevice (juce::String& serial, juce::String& address)
{
    const std::lock_guard<std::mutex> lock (heldDeviceMutex);
    serial = heldSerial;
    address = heldIp;
}

bool UnitConnection::shouldStopJob() const
{
    return shuttingDown || currentJobShouldExit();
}

void UnitConnection::setPluginInit (bool on)
{
    state.setProperty (PLUGIN_INIT, on, nullptr);
}

void UnitConnection::setArbitrationReason (const juce::String& reason)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<UnitConnection> (this), reason]
        {
            if (weak != nullptr && ! weak->shuttingDown)
                weak->setArbitrationReason (reason);
        });
        return;
    }

    state.setProperty (ARBITRATION_REASON, reason, nullptr);
}

void UnitConnection::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Called after the processor's listener, which has put the change into the mirror already.
    if (shuttingDown || tree != state)
        return;

    if (property == BROADCAST)
    {
        const auto ip = tree[DEVICE_IP].toString();

        if (! (bool) tree[BROADCAST] && ip.isNotEmpty())
            checkStreamPort (ip);
    }
    else if (property == DEVICE_IP)
    {
        // The connection's own writes (a result being applied) start nothing here.
        const auto ip = tree[DEVICE_IP].toString();

        // The link records the unit's address itself, as its own listener sees the change.
        if (! applyingReconnectResult && ip.trim().isNotEmpty())
            kickReconnect();
    }
    else if (property == UDP_CONNECTED)
    {
        checkUnitReachable();
    }
    else if (property == CONNECTION)
    {
        if ((bool) tree[CONNECTION])
            superviseAgain();
    }
}

//==============================================================================
void UnitConnection::setDeviceIp (const juce::String& ip)
{
    {
        const std::lock_guard<std::mutex> lock (heldDeviceMutex);
        sessionUnitSettled();
        pushParametersOnReconnect = false;
        ++lastDecision;
    }

    switchDevice (ip, nullptr);
}

void UnitConnection::chooseUnit (const juce::String& ip, const juce::String& serial)
{
    state.setProperty (SERIAL, serial, nullptr);
    setDeviceIp (ip);
}

void UnitConnection::switchDevice (const juce::String& ip, std::function<void (bool)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A later switch, the empty one included, supersedes one still being checked.
    dropPendingSwitch();

    if (ip.isEmpty() || shuttingDown)
    {
        if (onDone != nullptr)
            onDone (false);

        return;
    }

    switching = true;
    tcpIp->setConnectedIp (ip);
    pendingSwitchDone = std::move (onDone);

    // A restore that begins meanwhile decides which unit the instance goes to: this switch then fails.
    const auto decisionNumber = latestDecision();

    // An address the found units do not name with a serial (typed for a unit that came up since the last
    // sweep, or on another subnet) is asked for it: kept with the old unit's serial, the next attempt
    // would take the old unit back. A reconnection's result was read from the unit already.
    const auto askSerial = ! applyingReconnectResult && listedSerial (ip).isEmpty();
    auto reported = std::make_shared<juce::String>();

    checks.start (SupersedingChecks::switchProbe,
                  [this, ip, askSerial, reported]
                  {
                      const auto pinged = tcpIp->ping (ip);

                      if (pinged == TcpIp::accepted && askSerial)
                          *reported = deviceFinder->GetSerialFromDevice (ip);

                      return pinged;
                  },
                  [weak = juce::WeakReference<UnitConnection> (this), ip, reported, decisionNumber] (int pinged)
                  {
                      if (weak == nullptr || weak->shuttingDown)
                          return;

                      if (weak->decides (decisionNumber))
                          weak->finishSwitch (ip, pinged == TcpIp::accepted, *reported);
                      else
                          weak->abandonSwitch();
                  });
}

juce::String UnitConnection::listedSerial (const juce::String& ip) const
{
    const auto listed = state.getChildWithName (DEVICE_IP_LIST).getChildWithProperty (DEVICE_IP, ip);
    return listed.getProperty (SERIAL).toString();
}

void UnitConnection::dropPendingSwitch()
{
    checks.cancel (SupersedingChecks::switchProbe);

    // Told while the switch still counts as under way: an attempt begun from here could take a unit other
    // than the one the next switch goes to.
    if (auto done = std::exchange (pendingSwitchDone, nullptr))
        done (false);

    switching = false;
}

void UnitConnection::abandonSwitch()
{
    // A restore begun meanwhile decides the unit: the unit the instance is on stays, and the restore's own
    // attempt, which the switch held back, begins.
    auto done = std::exchange (pendingSwitchDone, nullptr);
    switching = false;

    if (done != nullptr)
        done (false);

    kickReconnect();
}

void UnitConnection::finishSwitch (const juce::String& ip, bool reached, const juce::String& reportedSerial)
{
    auto done = std::exchange (pendingSwitchDone, nullptr);
    switching = false;

    if (! reached)
    {
        state.setProperty (DEVICE_IP, juce::String(), nullptr);
        setPluginInit (true);

        // Without a unit the instance is not connected: left true, the timer would only sweep from now on.
        state.setProperty (CONNECTION, false, nullptr);
        state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    }
    else
    {
        // What the unit itself named, else what the found units say. A unit that named none keeps the
        // serial the instance holds: its address alone cannot tell which unit it is.
        const auto serial = UnitReply::isSerial (reportedSerial) ? reportedSerial : listedSerial (ip);

        if (serial.isNotEmpty())
            state.setProperty (SERIAL, serial, nullptr);

        {
            const std::lock_guard<std::mutex> lock (heldDeviceMutex);

            if (serial.isNotEmpty())
                heldSerial = serial;

            heldIp = ip;
            sessionUnitSettled();
        }

        state.setProperty (UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        state.setProperty (UDP_JSON_DATA_COMP, juce::String(), nullptr);
        setPluginInit (true);

        // Last: its listeners find the serial, the held record and the cleared reports in place.
        state.setProperty (DEVICE_IP, ip, nullptr);
    }

    if (done != nullptr)
        done (reached);
}

//==============================================================================
void UnitConnection::setHostBypassed (bool bypassed)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (bypassReleased.exchange (bypassed) == bypassed)
        return;

    if (bypassed)
    {
        const auto serial = state.getProperty (SERIAL).toString();

        {
            const std::lock_guard<std::mutex> lock (heldDeviceMutex);

            if (heldSerial.isEmpty() && serial.isNotEmpty())
                heldSerial = serial;
        }

        setArbitrationReason ({});

        // A switch still being checked would take the unit back while the host bypasses the instance.
        dropPendingSwitch();

        state.setProperty (DEVICE_IP, juce::String(), nullptr);
        state.setProperty (DEVICE_PORT, 0, nullptr);
        state.setProperty (CONNECTION, false, nullptr);
        state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);
    }
    else
    {
        setArbitrationReason ({});
        lastReconnectMs = 0;
        kickReconnect();
    }
}

//==============================================================================
uint64_t UnitConnection::holdSessionUnit (const juce::String& serial, const juce::String& ip)
{
    const std::lock_guard<std::mutex> lock (heldDeviceMutex);

    heldSerial = serial;
    heldIp = ip;
    sessionUnitAwaited = serial.isNotEmpty() || ip.isNotEmpty();
    ownIp = ownSerial = {};     // an earlier restore's: this one's step notes its own

    // A push that an earlier restore armed would send this one's values, perhaps to a unit it does not name.
    pushParametersOnReconnect = false;
    return ++lastDecision;
}

void UnitConnection::sessionUnitSettled()
{
    // A unit reached or picked: a save names it, and no restore looks for its unit any more.
    sessionUnitAwaited = false;
    ownIp = ownSerial = {};
}

bool UnitConnection::getUnitAwaitedBySession (juce::String& serial, juce::String& address)
{
    const std::lock_guard<std::mutex> lock (heldDeviceMutex);

    if (! sessionUnitAwaited)
        return false;

    serial = heldSerial;
    address = heldIp;
    return true;
}

void UnitConnection::applySession (const juce::String& serial, uint64_t restoreNumber,
                                   const std::function<void (bool)>& setValues)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The unit at this instance's own address (not the session's): if it is the right one, its last
    // report is taken again before the session's values go in. Answered from what the link knows: a
    // host's restore never waits on the network. A unit the user picked since the restore began keeps
    // the report it is taking.
    const auto retakesReport = decides (restoreNumber) && readLink().isOnRightUnit();

    if (retakesReport)
        setPluginInit (true);

    setValues (retakesReport);
    settleSession (serial, restoreNumber);
}

void UnitConnection::settleSession (const juce::String& serial, uint64_t restoreNumber)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Replaced: the later restore's own step, or the user's pick, decides what the unit gets.
    if (! decides (restoreNumber))
        return;

    started = true;

    // A session that names no unit gives way to the unit's report: taken again now, the instance shows
    // what its unit holds, and nothing of the session is sent.
    if (serial.isEmpty())
    {
        if (readLink().isOnRightUnit())
            setPluginInit (true);

        return;
    }

    // The state's listeners run here, and may begin a later restore.
    setPluginInit (false);

    const auto link = readLink();
    const auto onItsUnit = link.isOnRightUnit() && link.port > 0 && link.serial == serial;

    // Read before the check: a later restore holds its unit before it puts any values in, so none of its
    // values is among these.
    const auto values = parameterValues();

    {
        const std::lock_guard<std::mutex> lock (heldDeviceMutex);

        if (lastDecision != restoreNumber)
            return;

        // Its unit is found, and a save names it where it is now; else its values wait for the push, and
        // the unit the instance is on comes back before any other a search finds.
        if (onItsUnit)
        {
            sessionUnitSettled();
        }
        else
        {
            pushParametersOnReconnect = true;

            if (link.isOnRightUnit())
            {
                ownIp = link.ip;
                ownSerial = link.serial;
            }
        }
    }

    // Already on the session's unit: no reconnection follows, so its values go there now. On another unit,
    // the instance looks for the session's: the push goes there if it answers, else to the unit the
    // instance is on.
    if (onItsUnit)
        sendParameters (link.ip, values);
    else if (link.isOnRightUnit())
        kickReconnect();
}

//==============================================================================
void UnitConnection::kickReconnect()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A switch being checked decides the unit first: its end (the address it sets), else the timer, starts
    // the attempt that follows it.
    if (shuttingDown || bypassReleased || ! started || ! editorCreated || switching || reconnectInFlight.exchange (true))
        return;

    ReconnectRequest request;
    request.deviceIp = state.getProperty (DEVICE_IP).toString();
    request.serial = state.getProperty (SERIAL).toString();
    request.slaveConnectedIp = state.getProperty (SLAVE_CONNECTED_IP).toString();
    request.instanceCount = registry.getNumInstances();
    request.owner = this;
    const auto onAUnit = readLink().isOnRightUnit();

    {
        const std::lock_guard<std::mutex> lock (heldDeviceMutex);
        request.heldSerial = heldSerial;
        request.heldIp = heldIp;
        request.decision = lastDecision;
        request.keepsCurrentUnit = sessionUnitAwaited && onAUnit;
        request.ownIp = ownIp;
        request.ownSerial = ownSerial;
    }

    jobPool.addJob ([this, request] { attemptReconnect (request); });
}

void UnitConnection::attemptReconnect (const ReconnectRequest& request)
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

    const UnitSearch search { *deviceFinder, *broadcast, [this] { return shouldStopJob(); } };
    auto chosen = search.tryHeldUnit (request);

    // A lone instance may search: the stored address, then a broadcast sweep. Not while a restore looks for
    // its session's unit: the search takes the unit it settles on into the state at once.
    const auto restoreLooks = request.keepsCurrentUnit || request.ownIp.isNotEmpty();

    if (chosen.isEmpty() && request.instanceCount <= 1 && ! restoreLooks && ! shouldStopJob())
        chosen = search.searchByBroadcast (request);

    // Last resort, and the only way for several instances: listen for the units' streams.
    if (chosen.isEmpty() && ! shouldStopJob())
    {
        FoundUnits heard;
        chosen = search.listen (request, reconnectListenMs, heard);
        publishDeviceList (request.owner, heard);
    }

    if (shouldStopJob())
    {
        reconnectInFlight = false;
        return;
    }

    // A restore moves an instance only to the unit its session names, wherever that is now: with that unit
    // absent, the instance stays on its own (the link already knows it there), or, having left it since,
    // takes it back before any other unit heard.
    const auto sessionsUnit = ! chosen.isEmpty() && chosen.serial == request.heldSerial;

    if (! sessionsUnit && request.ownIp.isNotEmpty() && ! request.keepsCurrentUnit && ! shouldStopJob())
    {
        UnitSearch::Start own;
        own.heldIp = request.ownIp;
        own.heldSerial = request.ownSerial;

        if (const auto back = search.tryHeldUnit (own); ! back.isEmpty())
            chosen = back;
    }

    if (request.keepsCurrentUnit && ! sessionsUnit)
    {
        juce::MessageManager::callAsync ([owner = request.owner, decisionNumber = request.decision]
        {
            if (owner != nullptr)
                owner->stayOnCurrentUnit (decisionNumber);
        });
        return;
    }

    if (chosen.isEmpty())
    {
        setArbitrationReason (request.instanceCount > 1 && request.heldSerial.isNotEmpty()
                                  ? arbitrationText (request.heldSerial) : juce::String());
        reconnectInFlight = false;
        return;
    }

    setArbitrationReason ({});
    const auto port = deviceFinder->queryDevicePort (chosen.ip);

    juce::MessageManager::callAsync ([owner = request.owner, chosen, port, decisionNumber = request.decision]
    {
        if (owner != nullptr)
            owner->applyReconnectResult (chosen.ip, chosen.serial, port, decisionNumber);
    });

    // reconnectInFlight stays set until the result has been applied.
}

bool UnitConnection::resultStillCounts (uint64_t decisionNumber)
{
    // Not while the host bypasses the instance (its end starts a fresh attempt) nor while it goes.
    if (shuttingDown || bypassReleased)
    {
        reconnectInFlight = false;
        return false;
    }

    // A restore that began since the attempt may name another unit, and the user may have picked one: the
    // attempt starts again from it (once the pick's switch has been checked).
    if (! decides (decisionNumber))
    {
        reconnectInFlight = false;
        kickReconnect();
        return false;
    }

    return true;
}

void UnitConnection::stayOnCurrentUnit (uint64_t decisionNumber)
{
    if (! resultStillCounts (decisionNumber))
        return;

    reconnectInFlight = false;
    const auto link = readLink();

    // Off its unit meanwhile: it looks for one as an instance on no unit does, and the push goes there.
    if (! link.isOnRightUnit() || link.port <= 0)
    {
        kickReconnect();
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (heldDeviceMutex);

        // A restore begun this moment on a host's thread holds its own unit: its step decides.
        if (lastDecision != decisionNumber)
            return;

        heldSerial = link.serial;
        heldIp = link.ip;
        sessionUnitSettled();
    }

    pushParameters (link.ip);
}

void UnitConnection::applyReconnectResult (const juce::String& address, const juce::String& serial, int port,
                                           uint64_t decisionNumber)
{
    if (! resultStillCounts (decisionNumber))
        return;

    applyingReconnectResult = true;

    state.setProperty (DEVICE_IP, address, nullptr);

    if (port > 0)
        state.setProperty (DEVICE_PORT, port, nullptr);

    state.setProperty (SERIAL, serial, nullptr);
    state.setProperty (CONNECTION, port > 0, nullptr);
    state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);

    switchDevice (address, [this, address, port] (bool reached)
    {
        // A session's values go only to a unit that answered; otherwise the push waits for the next result.
        if (reached && port > 0)
            pushParameters (address);

        applyingReconnectResult = false;
        reconnectInFlight = false;
    });
}

bool UnitConnection::decides (uint64_t decisionNumber)
{
    return latestDecision() == decisionNumber;
}

uint64_t UnitConnection::latestDecision()
{
    const std::lock_guard<std::mutex> lock (heldDeviceMutex);
    return lastDecision;
}

std::vector<std::pair<int, float>> UnitConnection::parameterValues() const
{
    std::vector<std::pair<int, float>> values;

    for (auto* p : apvts.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr || parameter->getParameterID().isEmpty() || ! parameter->isAutomatable())
            continue;

        values.emplace_back (parameter->getParameterID().getIntValue(), parameter->convertFrom0to1 (parameter->getValue()));
    }

    return values;
}

void UnitConnection::pushParameters (const juce::String& address)
{
    // Read before the check: a later restore ends the push before it puts any values in.
    const auto values = parameterValues();

    if (pushParametersOnReconnect)
        sendParameters (address, values);
}

void UnitConnection::sendParameters (const juce::String& address, const std::vector<std::pair<int, float>>& values)
{
    const auto ipV4 = Ipv4Address::parse (address).value_or (0);
    const auto httpPort = mirror.getHttpPort();

    for (const auto& [id, plain] : values)
        knobSender.setKnob (id, plain, ipV4, httpPort);

    pushParametersOnReconnect = false;
    setPluginInit (false);
    valuesPushed (address);
}

void UnitConnection::rescanDevices()
{
    JUCE_ASSERT_MESSAGE_THREAD

    lastReconnectMs = 0;

    state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (DEVICE_IP, juce::String(), nullptr);
    state.setProperty (DEVICE_PORT, 0, nullptr);
    state.setProperty (CONNECTION, false, nullptr);

    // The scan lock keeps this attempt behind one that still runs.
    reconnectInFlight = false;
    kickReconnect();
}

//==============================================================================
void UnitConnection::checkUnitReachable()
{
    const auto ip = state.getProperty (DEVICE_IP).toString();

    checks.start (SupersedingChecks::reachability,
                  [this, ip] { return deviceFinder->isDeviceReachable (ip); },
                  [weak = juce::WeakReference<UnitConnection> (this), ip] (int verdict)
                  {
                      if (weak != nullptr && ! weak->shuttingDown)
                          weak->applyReachabilityVerdict (ip, verdict);
                  });
}

void UnitConnection::applyReachabilityVerdict (const juce::String& probedIp, int verdict)
{
    // A verdict on an address the instance has already left says nothing about its unit now.
    if (verdict != DeviceFinder::notFound || state.getProperty (DEVICE_IP).toString() != probedIp)
        return;

    // What did not reach the unit is not sent again: the reconnection decides what it gets.
    knobSender.dropRetries();
    switchDevice ({}, nullptr);

    state.setProperty (CONNECTION, false, nullptr);
    state.setProperty (DEVICE_FINDER_SEARCHING, true, nullptr);
    lastReconnectMs = 0;
    kickReconnect();
}

void UnitConnection::checkStreamPort (const juce::String& ip)
{
    checks.start (SupersedingChecks::streamPort,
                  [this, ip] { return deviceFinder->queryDevicePort (ip); },
                  [weak = juce::WeakReference<UnitConnection> (this), ip] (int port)
                  {
                      if (weak != nullptr && ! weak->shuttingDown && port > 0
                           && weak->state.getProperty (DEVICE_IP).toString() == ip)
                          weak->state.setProperty (DEVICE_PORT, port, nullptr);
                  });
}

//==============================================================================
UnitConnection::LinkSnapshot UnitConnection::readLink() const
{
    // The tree on the message thread, its mirror elsewhere (a host may restore on any thread).
    LinkSnapshot link;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        link.connected = (bool) state.getProperty (CONNECTION);
        link.ip = state.getProperty (DEVICE_IP).toString();
        link.serial = state.getProperty (SERIAL).toString();
        link.port = (int) state.getProperty (DEVICE_PORT);
    }
    else
    {
        link.connected = mirror.isConnected();
        link.ip = mirror.getDeviceIp();
        link.serial = mirror.getSerial();
        link.port = mirror.getDevicePort();
    }

    return link;
}

bool UnitConnection::LinkSnapshot::isOnRightUnit() const
{
    // What the link already knows: an attempt read this unit's "/dinfo", a switch confirmed it, and a
    // failed probe or reachability check would have cleared CONNECTION.
    return connected && Ipv4Address::isValid (ip) && UnitReply::isSerial (serial);
}

//==============================================================================
// The supervision timer and the discovery sweeps: a connected instance refreshes its list of units now
// and then; one without a unit tries to reconnect.
void UnitConnection::noteEditorCreated()
{
    editorCreated = true;

    // The supervision may have gone quiet while there was nothing to look after. It wakes on the message
    // thread, where it went quiet, and looks at once: the search begins as soon as it always could.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<UnitConnection> (this)]
    {
        if (weak != nullptr && weak->superviseAgain())
            weak->timerCallback();
    });
}

bool UnitConnection::superviseAgain()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (shuttingDown || isTimerRunning())
        return false;

    startTimer (supervisionIntervalMs);
    return true;
}

void UnitConnection::timerCallback()
{
    // While the host bypasses the instance the timer does nothing at all, not even marking it started.
    if (shuttingDown || bypassReleased)
        return;

    started = true;

    const auto connected = (bool) state.getProperty (CONNECTION);
    const auto now = monotonicMs();

    if (reconnectInFlight || sweepInFlight)
        return;

    // With no editor yet and no unit, no tick has anything to do: an idle instance ticks no more until
    // an editor opens or a unit is connected.
    if (! connected && ! editorCreated)
    {
        stopTimer();
        return;
    }

    if (connected)
    {
        if (lastSweepMs == 0 || now - lastSweepMs >= sweepIntervalMs + nextSweepExtraMs)
        {
            lastSweepMs = now;
            nextSweepExtraMs = juce::Random::getSystemRandom().nextInt (sweepJitterMs);
            runDiscoverySweep();
        }
    }
    else if (lastReconnectMs == 0 || now - lastReconnectMs >= reconnectIntervalMs)
    {
        lastReconnectMs = now;
        kickReconnect();
    }
}

void UnitConnection::runDiscoverySweep()
{
    if (shuttingDown || sweepInFlight.exchange (true))
        return;

    if (registry.getNumInstances() <= 1)
    {
        jobPool.addJob ([this]
        {
            if (broadcast != nullptr && ! shuttingDown)
                broadcast->broadcastToAllInterfaces();

            sweepInFlight = false;
        });
        return;
    }

    // Several instances never broadcast: they listen to the units' streams.
    jobPool.addJob ([this, weak = juce::WeakReference<UnitConnection> (this)]
    {
        if (! shuttingDown)
        {
            std::unique_lock<std::mutex> scanLock (scanMutex, std::defer_lock);

            if (lockInterruptibly (scanLock, [this] { return shouldStopJob(); }))
            {
                const auto heard = scanDevices (sweepListenMs);

                if (! shouldStopJob())
                    publishDeviceList (weak, heard);
            }
        }

        sweepInFlight = false;
    });
}

FoundUnits UnitConnection::scanDevices (int listenMs)
{
    return ListeningScan::scan (listenMs, *deviceFinder, [this] { return shouldStopJob(); });
}

void UnitConnection::publishDeviceList (juce::WeakReference<UnitConnection> owner, const FoundUnits& units)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([owner, units] { publishDeviceList (owner, units); });
        return;
    }

    if (owner != nullptr && ! owner->shuttingDown)
        ListeningScan::publish (owner->state, units);
}
} // namespace KVR
