#pragma once

#include "InstanceRegistry.h"
#include "ListeningScan.h"
#include "SupersedingChecks.h"
#include "UnitSearch.h"
#include "link/KnobBatchProcessor.h"
#include "link/StateIds.h"
#include "link/StateMirror.h"
#include "link/UDPReceiver.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace KVR
{
    class Broadcast;
    class DeviceFinder;
    class TcpIp;

    /** The processor's link to its unit: choosing the unit, switching to it, finding it again when it is
        lost (a supervision timer, broadcast sweeps, listening to the units' streams), the checks that
        follow what the device link learns, and the identify blink. It owns the device link's parts and
        is the only writer of DEVICE_IP, SERIAL, CONNECTION, DEVICE_FINDER_SEARCHING and ARBITRATION_REASON.

        It works on the processor's state tree and parameters, reads the state mirror off the message
        thread, sends through the processor's knob sender and counts the instances in the registry; all
        of them outlive it. Nothing here waits on the network on the message thread: attempts and sweeps
        run on its job pool, checks on its check pool, and their results are posted back.
    */
    class UnitConnection : private juce::Timer,
                           private juce::ValueTree::Listener
    {
    public:
        /** `valuesPushed` is told, on the message thread, each time a restored session's values have been
            handed to the knob sender for the unit at that address. */
        UnitConnection (juce::AudioProcessorValueTreeState& apvts, const StateMirror& mirror,
                        KnobBatchProcessor& knobSender, const InstanceRegistry& registry,
                        std::function<void (const juce::String& address)> valuesPushed);

        /** Stops the timers, jobs and checks before the parts they use go. */
        ~UnitConnection() override;

        /** How often the supervision timer tries to reconnect, and sweeps while connected. */
        static constexpr int reconnectIntervalMs = 5000;
        static constexpr int sweepIntervalMs = 15000;
        static constexpr int sweepJitterMs = 5000;
        static constexpr int sweepListenMs = 1200;
        static constexpr int reconnectListenMs = 1500;

        static constexpr int defaultIdentifyIntervalMs = 300;

        /** The user's typed address: switches to the unit there once it accepts a connection (checked off
            the message thread), with the serial it names when the found units do not name one; empty:
            forgets the current address and drops a switch still being checked.
            The user's pick decides the unit over any restore before it: that restore's push ends, what
            its search finds is not taken, and a save no longer names its unit. Message thread. */
        void setDeviceIp (const juce::String& ip);

        /** The user's choice of a listed unit: its serial is taken, then it is switched to, as above. Message thread. */
        void chooseUnit (const juce::String& ip, const juce::String& serial);

        /** Forgets the current unit and starts looking at once, the held unit first. Message thread. */
        void rescanDevices();

        /** The held unit (serial, address), as a restore, a bypass or a switch left it. Any thread. */
        void getHeldDevice (juce::String& serial, juce::String& address);

        /** Writes ARBITRATION_REASON on the message thread (posts itself from elsewhere). */
        void setArbitrationReason (const juce::String& reason);

        /** The host bypassed the instance (its unit is let go) or ended the bypass (it looks again).
            Message thread. */
        void setHostBypassed (bool bypassed);

        /** An editor has been made: from now on the instance may look for its unit. Any thread. */
        void noteEditorCreated();

        // A session restore: its unit is held (any thread, in the order the restores begin), which ends a
        // push an earlier one armed and gives the restore its number; then applied on the message thread,
        // where `setValues` gets whether the unit's last report is being taken again before the values go
        // in. A restore that a later one or the user's pick has replaced by then leaves the unit alone.
        uint64_t holdSessionUnit (const juce::String& serial, const juce::String& ip);
        void applySession (const juce::String& serial, uint64_t restoreNumber,
                           const std::function<void (bool retakesReport)>& setValues);

        /** The unit part of the latest restore's step: the push at once or armed, or the unit's report taken
            again for a session that names no unit. Run again for controls put back after the step. */
        void settleSession (const juce::String& serial, uint64_t restoreNumber);

        /** The unit a restored session named, while no unit has been connected and none picked by the user
            since: a save made while the instance is on no unit names that one, not the tree's empty or
            older unit. Any thread. */
        bool getUnitAwaitedBySession (juce::String& serial, juce::String& address);

        /** A restored session armed the push of every parameter to the unit at the next reconnection. */
        bool isParameterPushArmed() const noexcept              { return pushParametersOnReconnect.load(); }

        /** Restored by the host or ticked once: reconnection may begin. */
        bool hasStarted() const noexcept                        { return started.load(); }

        /** Makes the unit blink its Bypass for about six seconds and hands it back as the plug-in holds
            it; nothing without a unit. Message thread. */
        void identifyDevice();
        bool isIdentifyBlinking() const noexcept;
        void setIdentifyIntervalMs (int ms) noexcept            { identifyIntervalMs = ms; }

        /** True while the unit at this address may still be reporting a value of the identify blink. */
        bool isBypassHeldByIdentify (const juce::String& address) const;

        /** How long after the blink's last value the unit may still report one. */
        static constexpr int bypassHoldAfterBlinkMs = 500;

        /** Ends for good every sweep, request and check, while the connection itself stays: for an instance
            that cannot end. Any thread; waits for its jobs, never for the message thread. */
        void stopForGood();

    private:
        /** What a reconnection attempt starts from, taken on the message thread so the job never reads the tree. */
        struct ReconnectRequest : UnitSearch::Start
        {
            int instanceCount = 1;
            uint64_t decision = 0;          // the restore or pick that chose the unit it starts from
            bool keepsCurrentUnit = false;  // the session's unit wherever it is, else the one the instance is on
            juce::String ownIp, ownSerial;  // the unit it was on as a restore began to look for its session's
            juce::WeakReference<UnitConnection> owner;
        };

        struct LinkSnapshot
        {
            bool connected = false;
            juce::String ip, serial;
            int port = 0;

            /** Connected to a unit at a strict address that named its serial. */
            bool isOnRightUnit() const;
        };

        void timerCallback() override;
        bool superviseAgain();   // true when the supervision had gone quiet and starts again
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

        // Choosing, switching to and finding the unit again.
        void kickReconnect();
        void attemptReconnect (const ReconnectRequest& request);
        bool resultStillCounts (uint64_t decisionNumber);
        void applyReconnectResult (const juce::String& address, const juce::String& serial, int port, uint64_t decisionNumber);
        void stayOnCurrentUnit (uint64_t decisionNumber);
        void switchDevice (const juce::String& ip, std::function<void (bool reached)> onDone);
        void finishSwitch (const juce::String& ip, bool reached, const juce::String& reportedSerial);
        void abandonSwitch();
        juce::String listedSerial (const juce::String& ip) const;
        void dropPendingSwitch();
        void pushParameters (const juce::String& address);
        void sessionUnitSettled();     // with the held-device lock
        void sendParameters (const juce::String& address, const std::vector<std::pair<int, float>>& values);
        std::vector<std::pair<int, float>> parameterValues() const;
        bool decides (uint64_t decisionNumber);
        uint64_t latestDecision();
        void setPluginInit (bool on);

        LinkSnapshot readLink() const;
        bool shouldStopJob() const;

        // Reactions to the device link's state, checked off the message thread.
        void checkUnitReachable();
        void applyReachabilityVerdict (const juce::String& probedIp, int verdict);
        void checkStreamPort (const juce::String& ip);

        // Discovery.
        void runDiscoverySweep();
        FoundUnits scanDevices (int listenMs);
        static void publishDeviceList (juce::WeakReference<UnitConnection> owner, const FoundUnits& units);

        // The identify blink.
        class IdentifyBlinker;
        void sendBypassKnob (float value);
        void finishIdentifyBlink();

        juce::AudioProcessorValueTreeState& apvts;
        juce::ValueTree& state;     // the processor's own state object, which outlives this connection
        const StateMirror& mirror;
        KnobBatchProcessor& knobSender;
        const InstanceRegistry& registry;
        const std::function<void (const juce::String&)> valuesPushed;

        int identifyIntervalMs = defaultIdentifyIntervalMs;
        std::atomic<bool> shuttingDown { false };
        std::atomic<bool> editorCreated { false };
        std::atomic<bool> bypassReleased { false };
        std::atomic<bool> reconnectInFlight { false };
        std::atomic<bool> applyingReconnectResult { false };
        std::atomic<int64_t> lastReconnectMs { 0 };
        std::atomic<bool> sweepInFlight { false };
        int64_t lastSweepMs = 0;
        int64_t nextSweepExtraMs = 0;
        juce::String heldSerial, heldIp;
        bool sessionUnitAwaited = false;     // the held unit is a restored session's, not yet connected
        juce::String ownIp, ownSerial;       // the unit the instance was on as a restore began to look for its session's
        uint64_t lastDecision = 0;           // of the restores and the user's picks, the latest: each takes the next
        std::mutex heldDeviceMutex;
        std::mutex scanMutex;
        // Written by a host's restore, which may run off the message thread, as well as by the message thread.
        std::atomic<bool> pushParametersOnReconnect { false };
        std::atomic<bool> started { false };

        // The destructor empties the pools before the parts their jobs use go. Idle, they have no threads.
        OnDemandThreadPool jobPool { 3 };
        OnDemandThreadPool checkPool { 2 };     // short checks, never queued behind an attempt
        SupersedingChecks checks { checkPool };
        std::function<void (bool)> pendingSwitchDone;   // message thread
        bool switching = false;                         // message thread: a switch is being checked

        std::unique_ptr<DeviceFinder> deviceFinder;
        std::unique_ptr<TcpIp> tcpIp;
        std::unique_ptr<Broadcast> broadcast;
        std::unique_ptr<UDPReceiver> udpReceiver;
        std::unique_ptr<IdentifyBlinker> identifyBlinker;
        std::vector<std::unique_ptr<IdentifyBlinker>> handingBack;     // earlier blinks handing other units back

        friend struct ProcessorTestAccess;     // tests drive the connection's steps one by one

        JUCE_DECLARE_WEAK_REFERENCEABLE (UnitConnection)
        JUCE_DECLARE_NON_COPYABLE (UnitConnection)
    };
} // namespace KVR
