// The supervision timer and the discovery sweeps: a connected instance refreshes its list of units now
// and then; one without a unit tries to reconnect.

#include "PluginProcessor.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "link/Interruptible.h"
#include "platform/MonotonicClock.h"

namespace KVR
{
void PluginProcessor::timerCallback()
{
    // While the host bypasses the instance the timer does nothing at all, not even marking it started.
    if (shuttingDown || bypassReleased)
        return;

    started = true;

    const auto connected = (bool) apvts.state.getProperty (CONNECTION);
    const auto now = monotonicMs();

    if (reconnectInFlight || sweepInFlight)
        return;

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

void PluginProcessor::runDiscoverySweep()
{
    if (shuttingDown || sweepInFlight.exchange (true))
        return;

    if (instanceRegistry->getNumInstances() <= 1)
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
    jobPool.addJob ([this, weak = juce::WeakReference<PluginProcessor> (this)]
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

FoundUnits PluginProcessor::scanDevices (int listenMs)
{
    return ListeningScan::scan (listenMs, *deviceFinder, [this] { return shouldStopJob(); });
}

void PluginProcessor::publishDeviceList (juce::WeakReference<PluginProcessor> owner, const FoundUnits& units)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([owner, units] { publishDeviceList (owner, units); });
        return;
    }

    if (owner != nullptr && ! owner->shuttingDown)
        ListeningScan::publish (owner->apvts.state, units);
}
} // namespace KVR
