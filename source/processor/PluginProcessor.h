#pragma once

#include "CheckedStateRestore.h"
#include "ControlLayout.h"
#include "InstanceRegistry.h"
#include "MessageThreadHold.h"
#include "SessionRestores.h"
#include "StateSnapshot.h"
#include "StoppableUnitLink.h"
#include "UnitConnection.h"
#include "link/ControlTable.h"
#include "link/KnobBatchProcessor.h"
#include "link/MessageThreadWake.h"
#include "link/PendingControls.h"
#include "link/StateIds.h"
#include "link/StateMirror.h"
#include "service/PresetManager.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace KVR
{
    /** The audio processor: thirteen parameters mirroring the unit's controls and the state tree, kept in
        step with the unit by its connection. Audio passes through untouched. */
    class PluginProcessor : public juce::AudioProcessor,
                            public CheckedStateRestore,
                            public StoppableUnitLink,
                            private juce::AudioProcessorValueTreeState::Listener,
                            private juce::ValueTree::Listener
    {
        // Declared first, so it is released last: every member goes while the message thread is held.
        MessageThreadHold teardownHold;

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

        bool restoreState (const void* data, int sizeInBytes) override;

        /** Takes the host's bypass state on the message thread (posts itself from elsewhere). */
        void applyBypassChange (bool bypassed);

        /** What threads other than the message thread may read of the state tree. */
        const StateMirror& getStateMirror() const noexcept            { return stateMirror; }

        // The unit connection's own calls, as the editor and the hosts' layers reach them.
        void setDeviceIp (const juce::String& ip)                     { connection->setDeviceIp (ip); }
        void chooseDevice (const juce::String& ip, const juce::String& serial)  { connection->chooseUnit (ip, serial); }
        void rescanDevices()                                          { connection->rescanDevices(); }
        void getHeldDevice (juce::String& serial, juce::String& address)        { connection->getHeldDevice (serial, address); }
        void setArbitrationReason (const juce::String& reason)        { connection->setArbitrationReason (reason); }
        bool isParameterPushArmed() const noexcept                    { return connection->isParameterPushArmed(); }
        bool hasStarted() const noexcept                              { return connection->hasStarted(); }
        void identifyDevice()                                         { connection->identifyDevice(); }
        bool isIdentifyBlinking() const noexcept                      { return connection->isIdentifyBlinking(); }

        /** For siblings, on the message thread: this instance's identify may still show at that unit. */
        bool holdsBypassOf (const juce::String& address) const        { return connectionMade && connection->isBypassHeldByIdentify (address); }
        void setIdentifyIntervalMs (int ms) noexcept                  { connection->setIdentifyIntervalMs (ms); }

        static constexpr int reconnectIntervalMs = UnitConnection::reconnectIntervalMs;
        static constexpr int defaultIdentifyIntervalMs = UnitConnection::defaultIdentifyIntervalMs;

        /** How long a teardown on another thread waits to hold the message thread still before it goes on. */
        static constexpr int teardownHoldTimeoutMs = 5000;

        /** How long a change from outside (the unit's report, a sibling) keeps that control from being sent. */
        static constexpr int echoWindowMs = 50;

        void stopUnitLink() override;

        juce::AudioProcessorValueTreeState apvts;
        std::unique_ptr<Service::PresetManager> presetManager;     // the editor's preset bar uses it

    private:
        StateMirror stateMirror { apvts.state };
        StateSnapshot stateSnapshot { apvts };

        void initState();
        void withdraw();
        void saveDeviceSettings (const juce::ValueTree& stateCopy);

        // A restore: the session read on the caller's thread, its steps on the message thread.
        using Session = SessionRestores::Session;

        std::optional<Session> readSession (const void* data, int sizeInBytes);
        SessionRestores::Values currentValues();
        void setSessionValues (const Session& session);
        void applySession (const Session& session, bool valuesAlreadySet);
        void applyDueRestore();
        void nameAwaitedUnit (juce::XmlElement& saved, const juce::ValueTree& savedState);

        void parameterChanged (const juce::String& parameterID, float newValue) override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        // Knob changes and sibling instances.
        bool isEchoSuppressed (int index) const noexcept;
        void suppressEcho (int index) noexcept;
        void applySiblingKnobChange (uint32_t address, int index, float value) noexcept;
        void applyPendingSiblingChanges();
        void setParameterFromOutside (int index, float plainValue, bool asGesture);

        // The unit's reports.
        void applyDeviceJson (const juce::String& text, const juce::String& address);
        void sendBypassAgainAfterASiblingsBlink (const juce::String& address);
        void setControlFromDevice (int index, float value);
        void applyKnobFromDevice (int index, float value);
        bool isBypassHeldByIdentify (const juce::String& address) const   { return connection->isBypassHeldByIdentify (address); }
        bool isBypassHeldBySibling (const juce::String& address) const;

        juce::String processorName { "ORVELRC" };
        juce::Value pluginInitValue;
        std::atomic<bool> shuttingDown { false };
        std::atomic<bool> hostBypassed { false };
        std::atomic<bool> connectionMade { false };

        // What a sibling's identify blink leaves to do at this unit once it is over, unless Bypass is moved
        // here first: the window follows the unit's Bypass for a moment (the blink kept it from the
        // synchronisation), or the window's Bypass goes to the unit again (a session's values went there
        // mid-blink, and the blink's hand-back replaced it). A change of unit forgets it.
        enum class AfterSiblingsBlink { nothing, followUnitsBypass, sendOwnBypass };
        std::atomic<AfterSiblingsBlink> afterSiblingsBlink { AfterSiblingsBlink::nothing };
        int64_t followUnitBypassUntilMs = 0;     // message thread

        std::shared_ptr<InstanceRegistry> instanceRegistry { InstanceRegistry::getInstance() };
        std::array<std::atomic<int64_t>, ControlTable::numControls> echoDeadline {};

        KnobBatchProcessor knobBatch;

        // Changes passed on by siblings wait here for this instance's message thread.
        PendingControls<ControlTable::numControls> siblingChanges;
        MessageThreadWake siblingWake { [this] { applyPendingSiblingChanges(); } };

        // The host's bypass, as the audio thread last saw it, goes to the message thread.
        MessageThreadWake bypassWake { [this] { if (! shuttingDown) applyBypassChange (hostBypassed.load()); } };

        // Held while the host may run audio: the audio thread's wakes are then polled, never posted.
        std::unique_ptr<MessageThreadWake::AudioPoll> audioPoll;

        juce::Value devicePortValue;

        // Restores made on a host's thread, and ones that overlap, in the order they began.
        SessionRestores restores { [this] { applyDueRestore(); } };

        // Made once the state holds its first values; it uses the mirror, the knob sender and the registry,
        // and the destructor ends it before they go.
        std::unique_ptr<UnitConnection> connection;

        // Tests hold a restore here, just before it writes a value.
        std::function<void (juce::RangedAudioParameter&)> beforeSessionValue;

        friend struct ProcessorTestAccess;     // tests drive the connection's steps one by one

        JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
    };
} // namespace KVR
