#pragma once

#include "ControlLayout.h"
#include "InstanceRegistry.h"
#include "ListeningScan.h"
#include "MessageThreadHold.h"
#include "StateSnapshot.h"
#include "SupersedingChecks.h"
#include "link/KnobBatchProcessor.h"
#include "link/MessageThreadWake.h"
#include "link/PendingControls.h"
#include "link/StateIds.h"
#include "link/StateMirror.h"
#include "link/UDPReceiver.h"
#include "service/PresetManager.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KVR
{
    class Broadcast;
    class DeviceFinder;
    class TcpIp;

    // Why this instance holds no unit although a serial is held; read by the editor.
    static const juce::Identifier ARBITRATION_REASON { "ARBITRATION_REASON" };

    class PluginProcessor;

    /** What a reconnection attempt starts from, taken on the message thread so the job never reads the tree. */
    struct ReconnectRequest
    {
        juce::String deviceIp, serial, slaveConnectedIp, heldSerial, heldIp;
        int instanceCount = 1;
        juce::WeakReference<PluginProcessor> owner;
    };

    /** The audio processor: thirteen parameters mirroring the unit's controls, the state tree, and the
        device link that keeps the two in step. Audio passes through untouched. */
    class PluginProcessor : public juce::AudioProcessor,
                            private juce::Timer,
                            private juce::AudioProcessorValueTreeState::Listener,
                            private juce::ValueTree::Listener
    {
    public:
        PluginProcessor();
        ~PluginProcessor() override;

        const juce::String getName() const override                   { return processorName; }
        void prepareToPlay (double, int) override;
        void releaseResources() override;
        bool isBusesLayoutSupported (const BusesLayout&) const override;
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
        void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
        using juce::AudioProcessor::processBlock;
        using juce::AudioProcessor::processBlockBypassed;

        double getTailLengthSeconds() const override                  { return 0.0; }
        bool acceptsMidi() const override                             { return false; }
        bool producesMidi() const override                            { return false; }

        juce::AudioProcessorEditor* createEditor() override;
        bool hasEditor() const override                               { return true; }

        int getNumPrograms() override                                 { return 1; }
        int getCurrentProgram() override                              { return 0; }
        void setCurrentProgram (int) override                         {}
        const juce::String getProgramName (int) override              { return processorName; }
        void changeProgramName (int, const juce::String&) override    {}

        void getStateInformation (juce::MemoryBlock&) override;
        void setStateInformation (const void* data, int sizeInBytes) override;

        /** Restores a session blob; false (and nothing changed) when the blob is not one of ours. */
        bool restoreState (const void* data, int sizeInBytes);

        /** Takes the host's bypass state on the message thread (posts itself from elsewhere). */
        void applyBypassChange (bool bypassed);

        /** Writes ARBITRATION_REASON on the message thread (posts itself from elsewhere). */
        void setArbitrationReason (const juce::String& reason);

        /** Switches to the unit at `ip` once it accepts a connection (checked off the message thread);
            empty: forgets the current address and drops a switch still being checked. Message thread. */
        void setDeviceIp (const juce::String& ip);

        /** Forgets the current unit and starts looking at once, the held unit first. Message thread. */
        void rescanDevices();

        /** The held unit (serial, address), as a restore, a bypass or a switch left it. Any thread. */
        void getHeldDevice (juce::String& serial, juce::String& address);

        /** How often the supervision timer tries to reconnect, and sweeps while connected. */
        static constexpr int reconnectIntervalMs = 5000;
        static constexpr int sweepIntervalMs = 15000;
        static constexpr int sweepJitterMs = 5000;
        static constexpr int sweepListenMs = 1200;
        static constexpr int reconnectListenMs = 1500;

        /** How long a teardown on another thread waits to hold the message thread still before it goes on. */
        static constexpr int teardownHoldTimeoutMs = 5000;

    private:
        // Declared first, so it is released last: every member goes while the message thread is held.
        MessageThreadHold teardownHold;

    public:
        juce::AudioProcessorValueTreeState apvts;

        /** How long a change from outside (the unit's report, a sibling) keeps that control from being sent. */
        static constexpr int echoWindowMs = 50;

        /** A restored session armed the push of every parameter to the unit at the next reconnection. */
        bool isParameterPushArmed() const noexcept                    { return pushParametersOnReconnect.load(); }

        /** Restored by the host or ticked once: reconnection may begin. */
        bool hasStarted() const noexcept                              { return started.load(); }

        /** What threads other than the message thread may read of the state tree. */
        const StateMirror& getStateMirror() const noexcept            { return stateMirror; }

        /** Makes the unit blink its Bypass for about six seconds and hands it back as the plug-in holds
            it; nothing without a unit. Message thread. */
        void identifyDevice();
        bool isIdentifyBlinking() const noexcept;

        static constexpr int defaultIdentifyIntervalMs = 300;
        void setIdentifyIntervalMs (int ms) noexcept                  { identifyIntervalMs = ms; }

    private:
        StateMirror stateMirror { apvts.state };
        StateSnapshot stateSnapshot { apvts };

        void initDeviceLink();
        void saveDeviceSettings (const juce::ValueTree& stateCopy);

        // A restore: the session read on the caller's thread, its steps on the message thread.
        struct Session
        {
            juce::String serial, ip;
            std::vector<std::pair<juce::RangedAudioParameter*, float>> values;
        };

        std::optional<Session> readSession (const void* data, int sizeInBytes);
        static void setSessionValues (const Session& session);
        void applySession (const Session& session, bool valuesAlreadySet);

        void timerCallback() override;
        void parameterChanged (const juce::String& parameterID, float newValue) override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        // Knob changes and sibling instances.
        static constexpr int numEchoDeadlines = 14;
        bool isEchoSuppressed (int index) const noexcept;
        void suppressEcho (int index) noexcept;
        void applySiblingKnobChange (uint32_t address, int index, float value) noexcept;
        void applyPendingSiblingChanges();
        void setParameterFromOutside (int index, float plainValue, bool asGesture);

        // Connection: choosing, switching to and finding the unit again.
        void kickReconnect();
        void attemptReconnect (const ReconnectRequest& request);
        void applyReconnectResult (const juce::String& address, const juce::String& serial, int port);
        void switchDevice (const juce::String& ip, std::function<void (bool reached)> onDone);
        void finishSwitch (const juce::String& ip, bool reached);
        void dropPendingSwitch();
        void pushParameters (const juce::String& address);

        struct LinkSnapshot
        {
            bool connected = false;
            juce::String ip, serial;
            int port = 0;

            /** Connected to a unit at a strict address that named its serial. */
            bool isOnRightUnit() const;
        };

        LinkSnapshot readLink() const;
        bool shouldStopJob() const;

        // Reactions to the device link's state, checked off the message thread.
        void checkUnitReachable();
        void applyReachabilityVerdict (const juce::String& probedIp, int verdict);
        void checkStreamPort (const juce::String& ip);

        // Discovery.
        void runDiscoverySweep();
        FoundUnits scanDevices (int listenMs);
        static void publishDeviceList (juce::WeakReference<PluginProcessor> owner, const FoundUnits& units);

        // The unit's reports.
        void applyDeviceJson (const juce::String& text, const juce::String& address);
        void setControlFromDevice (int index, float value);
        void applyKnobFromDevice (int index, float value);

        // The identify blink.
        class IdentifyBlinker;
        void sendBypassKnob (float value);
        void finishIdentifyBlink();
        bool isBypassHeldByIdentify (const juce::String& address) const;
        int identifyIntervalMs = defaultIdentifyIntervalMs;

        juce::String processorName { "ORVELRC" };
        juce::String currentDeviceIp;
        std::atomic<bool> bypassReleased { false };
        juce::ThreadPool jobPool { 3 };
        juce::ThreadPool checkPool { 2 };       // short checks, never queued behind an attempt
        SupersedingChecks checks { checkPool };
        std::function<void (bool)> pendingSwitchDone;   // message thread
        std::unique_ptr<DeviceFinder> deviceFinder;
        std::unique_ptr<TcpIp> tcpIp;
        std::unique_ptr<Broadcast> broadcast;
        std::unique_ptr<UDPReceiver> udpReceiver;

    public:
        std::unique_ptr<Service::PresetManager> presetManager;     // the editor's preset bar uses it

    private:
        juce::Value pluginInitValue;
        std::atomic<bool> shuttingDown { false };
        std::atomic<bool> editorCreated { false };
        std::atomic<bool> hostBypassed { false };
        std::atomic<bool> reconnectInFlight { false };
        std::atomic<bool> applyingReconnectResult { false };
        std::atomic<int64_t> lastReconnectMs { 0 };
        std::atomic<bool> sweepInFlight { false };
        int64_t lastSweepMs = 0;
        int64_t nextSweepExtraMs = 0;
        juce::String heldSerial, heldIp;
        std::mutex heldDeviceMutex;
        std::mutex scanMutex;
        std::shared_ptr<InstanceRegistry> instanceRegistry { InstanceRegistry::getInstance() };
        std::array<std::atomic<int64_t>, numEchoDeadlines> echoDeadline {};
        // Written by a host's restore, which may run off the message thread, as well as by the message thread.
        std::atomic<bool> pushParametersOnReconnect { false };
        std::atomic<bool> started { false };

    public:
        juce::OwnedArray<KnobDescriptor> knobDescriptors;
        juce::OwnedArray<SwitchDescriptor> switchDescriptors;

    private:
        KnobBatchProcessor knobBatch;

        // Changes passed on by siblings wait here for this instance's message thread.
        PendingControls<ControlLayout::numControls> siblingChanges;
        MessageThreadWake siblingWake { [this] { applyPendingSiblingChanges(); } };

        // The host's bypass, as the audio thread last saw it, goes to the message thread.
        MessageThreadWake bypassWake { [this] { if (! shuttingDown) applyBypassChange (hostBypassed.load()); } };

        // Held while the host may run audio: the audio thread's wakes are then polled, never posted.
        std::unique_ptr<MessageThreadWake::AudioPoll> audioPoll;

        juce::Value devicePortValue;
        std::unique_ptr<IdentifyBlinker> identifyBlinker;

        friend struct ProcessorTestAccess;     // tests drive the connection's steps one by one

        JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
    };
} // namespace KVR
