#pragma once

// Processors as a host runs them, seen from outside: their parameters, and whether and where they are
// connected. Nothing here needs the emulated unit, so programs that reach a unit elsewhere use it too.

#include "processor/PluginProcessor.h"
#include "link/StateIds.h"
#include "platform/Ipv4Address.h"
#include "support/TestSupport.h"

namespace KVR
{
    struct ProcessorTestAccess
    {
        /** A reconnection result as an attempt posts it. */
        static void applyResult (PluginProcessor& p, const juce::String& ip, const juce::String& serial, int port)
        {
            link (p).reconnectInFlight = true;
            link (p).applyReconnectResult (ip, serial, port, link (p).latestDecision());
        }

        static void kick (PluginProcessor& p)                   { link (p).kickReconnect(); }
        static bool reconnectInFlight (PluginProcessor& p)      { return link (p).reconnectInFlight; }
        static bool started (PluginProcessor& p)                { return link (p).started; }
        static bool pushArmed (PluginProcessor& p)              { return link (p).pushParametersOnReconnect; }
        static void setApplying (PluginProcessor& p, bool on)   { link (p).applyingReconnectResult = on; }
        static void markStarted (PluginProcessor& p)            { link (p).started = true; }
        static bool supervising (PluginProcessor& p)            { return link (p).isTimerRunning(); }
        /** Called on the restoring thread just before each value a restore writes. */
        static void beforeSessionValue (PluginProcessor& p, std::function<void (juce::RangedAudioParameter&)> call)
        {
            p.beforeSessionValue = std::move (call);
        }

        static bool unitAwaited (PluginProcessor& p, juce::String& serial, juce::String& address)
        {
            return link (p).getUnitAwaitedBySession (serial, address);
        }

        /** Values for the unit at this address wait in the knob sender or are on their way to it. */
        static bool knobsOnTheirWayTo (PluginProcessor& p, const juce::String& address)
        {
            return p.knobBatch.isSendingTo (Ipv4Address::parse (address).value_or (0));
        }

    private:
        static UnitConnection& link (PluginProcessor& p)        { return *p.connection; }
    };
} // namespace KVR

namespace LinkTest
{
    inline float plainValue (KVR::PluginProcessor& p, const juce::String& id)
    {
        return p.apvts.getRawParameterValue (id)->load();
    }

    /** Moves a parameter as the host or an editor control does. */
    inline void moveParameter (KVR::PluginProcessor& p, const juce::String& id, float plain)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
} // namespace LinkTest

namespace ConnectionTest
{
    /** Opens and closes the editor as a host does, which lets the instance look for its unit. */
    inline void openEditorOnce (KVR::PluginProcessor& p)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        p.editorBeingDeleted (editor.get());
    }

    inline bool isConnected (KVR::PluginProcessor& p)        { return (bool) p.apvts.state[KVR::CONNECTION]; }
    inline juce::String deviceIp (KVR::PluginProcessor& p)   { return p.apvts.state[KVR::DEVICE_IP].toString(); }
    inline juce::String serial (KVR::PluginProcessor& p)     { return p.apvts.state[KVR::SERIAL].toString(); }

    /** Waits until a reconnection result has been applied in full (the device finder and the broadcast
        sweep publish some of the same properties on their way). */
    inline bool waitForConnection (KVR::PluginProcessor& p, int timeoutMs = 30000)
    {
        return TestSupport::pumpUntil ([&p]
        {
            return isConnected (p) && deviceIp (p).isNotEmpty() && (int) p.apvts.state[KVR::DEVICE_PORT] > 0
                && ! KVR::ProcessorTestAccess::reconnectInFlight (p);
        }, timeoutMs);
    }
} // namespace ConnectionTest
