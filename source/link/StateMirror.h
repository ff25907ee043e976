#pragma once

#include "ControlTable.h"
#include "StateIds.h"
#include <juce_data_structures/juce_data_structures.h>
#include <array>
#include <atomic>

namespace KVR
{
    /** The few state values that code off the message thread needs (worker threads, pool jobs, host
        automation, the audio thread), copied from the state tree by the message thread.

        The tree itself is only ever touched on the message thread. This object listens to the tree
        object it is given (the parameter and state tree's own `state`), so it follows
        valueTreeRedirected when a preset replaces the tree. Reads are wait-free except the text
        accessors, which take a spin lock for a reference-count copy and are not for the audio thread.
    */
    class StateMirror : private juce::ValueTree::Listener
    {
    public:
        explicit StateMirror (juce::ValueTree& stateObject);
        ~StateMirror() override;

        juce::String getDeviceIp() const;
        juce::String getSerial() const;
        juce::String getDeviceName() const;

        /** The unit's address in host byte order, 0 when DEVICE_IP holds no valid address. */
        uint32_t getDeviceIpV4() const noexcept         { return deviceIpV4.load(); }
        int getDevicePort() const noexcept              { return devicePort.load(); }
        int getHttpPort() const noexcept                { return httpPort.load(); }
        bool isPluginInit() const noexcept              { return pluginInit.load(); }
        bool isConnected() const noexcept               { return connection.load(); }

        /** The unit's manual-override flag for a control, by the unit's number for it (false for any other). */
        bool isManualOverride (int controlId) const noexcept;

        /** Takes a change of the tree into the copy at once. Tree listeners are called newest first, so
            a listener that acts on a change and then reads this copy hands the change on first. */
        void takeChange (juce::ValueTree& tree, const juce::Identifier& property)  { valueTreePropertyChanged (tree, property); }

    private:
        void refreshAll();
        void refresh (const juce::Identifier& property);
        void refreshOverride (const juce::ValueTree& overrideChild);
        void refreshOverrides();

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
        void valueTreeRedirected (juce::ValueTree&) override;

        juce::ValueTree& state;

        mutable juce::SpinLock textLock;
        juce::String deviceIp, serial, deviceName;

        std::atomic<uint32_t> deviceIpV4 { 0 };
        std::atomic<int> devicePort { 0 }, httpPort { 80 };
        std::atomic<bool> pluginInit { false };
        std::atomic<bool> connection { false };
        std::array<std::atomic<bool>, ControlTable::numControls> overrideFlags {};

        JUCE_DECLARE_NON_COPYABLE (StateMirror)
    };
} // namespace KVR
