#pragma once

#include "EmulatedUnit.h"
#include "TestNetwork.h"
#include "kvr_broadcast/kvr_broadcast.h"
#include "kvr_device_finder/kvr_device_finder.h"
#include "kvr_tcp_ip/kvr_tcp_ip.h"
#include "link/StateMirror.h"
#include <juce_data_structures/juce_data_structures.h>
#include <functional>
#include <vector>

namespace LinkTestSupport
{
    /** A state tree of the processor's type with the device link built on it, as the processor does. */
    struct DeviceLink
    {
        explicit DeviceLink (int httpPort = 0);    // 0: leave HTTP_PORT unset (the client takes 80)
        ~DeviceLink();

        void setProperty (const juce::Identifier& property, const juce::var& value);

        juce::ValueTree state { "ORVELRC" };
        KVR::StateMirror mirror { state };
        std::unique_ptr<KVR::Broadcast> broadcast;
        std::unique_ptr<KVR::TcpIp> tcpIp;
        std::unique_ptr<KVR::DeviceFinder> finder;
    };

    /** Every change of a root property, in order, as "NAME=value". */
    struct PropertyLog : private juce::ValueTree::Listener
    {
        explicit PropertyLog (juce::ValueTree& tree);
        ~PropertyLog() override;

        juce::StringArray changes;                          // all of them
        juce::StringArray changesOf (const juce::StringArray& names) const;
        bool sawChangeOf (const juce::Identifier& property) const;

    private:
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        juce::ValueTree& tree;
    };

    using emu::loopbackUnit;

    /** Puts the unit under exactly this fault (none when empty). */
    using FaultSetter = std::function<void (emu::Faults&)>;
    void setFault (emu::EmulatedUnit& unit, const FaultSetter& fault);

    /** Waits until every unit of the network takes a TCP connection across it. A link that has just come
        up can drop packets for a moment under load, and a lost probe would look like a unit that does not
        answer. False on time-out. */
    bool waitUntilReachable (emu::TestNetwork& net, int timeoutMs = 10000);

    /** Runs fn on a thread of its own while the message loop is pumped; returns after fn has returned. */
    void runOffMessageThread (const std::function<void()>& fn, int timeoutMs = 60000);

    /** Runs every call posted to the message thread so far. */
    void runPostedCalls();

    /** The lines of the diagnostic log (folder "ORVELRC"), CR LF ends removed; empty when there is none. */
    juce::StringArray logLines();

    /** The log file this process writes to with folder "ORVELRC" (named by today's date). */
    juce::File logFile();
} // namespace LinkTestSupport
