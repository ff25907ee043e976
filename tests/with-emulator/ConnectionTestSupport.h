#pragma once

// Processors that look for their unit by themselves, as a host runs them: the editor opened once, the
// supervision timer and the message loop running.

#include "ProcessorTestSupport.h"
#include "TestNetwork.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

namespace ConnectionTest
{
    /** The published list of found units as "address serial" lines. */
    inline juce::StringArray listedUnits (KVR::PluginProcessor& p)
    {
        juce::StringArray units;

        for (const auto& entry : p.apvts.state.getChildWithName (KVR::DEVICE_IP_LIST))
            units.add (entry[KVR::DEVICE_IP].toString() + " " + entry[KVR::SERIAL].toString());

        return units;
    }

    inline int countRequests (const emu::EmulatedUnit& unit, const std::string& prefix, int64_t afterMs = 0)
    {
        int n = 0;

        for (const auto& r : unit.requests())
            if (r.arrivalMs > afterMs && r.target.rfind (prefix, 0) == 0)
                ++n;

        return n;
    }

    /** How many knob values the unit received, over all its controls. */
    inline int knobValuesReceived (const emu::EmulatedUnit& unit)
    {
        int n = 0;

        for (int id = 0; id < 13; ++id)
            n += (int) LinkTest::valuesSentFor (unit, id).size();

        return n;
    }

    /** Records when each root property changed, and to what, in order. */
    struct ChangeTimes : juce::ValueTree::Listener
    {
        explicit ChangeTimes (juce::ValueTree& t) : tree (t)    { tree.addListener (this); }
        ~ChangeTimes() override                                  { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
        {
            if (changed == tree)
                entries.push_back ({ id.toString(), changed[id].toString(), KVR::monotonicMs() });
        }

        /** Time of the first change of `id` to `value` (as text), or -1. */
        int64_t firstTime (const juce::Identifier& id, const juce::String& value) const
        {
            for (const auto& e : entries)
                if (e.property == id.toString() && e.value == value)
                    return e.timeMs;

            return -1;
        }

        struct Entry { juce::String property, value; int64_t timeMs; };
        juce::ValueTree& tree;
        std::vector<Entry> entries;
    };

    /** Makes the processors built from now on use this HTTP port (as the environment variable does). */
    struct HttpPortForProcessors
    {
        explicit HttpPortForProcessors (int port)   { TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", juce::String (port).toRawUTF8()); }
        ~HttpPortForProcessors()                    { TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", nullptr); }
    };

    inline emu::Faults unanswered()
    {
        emu::Faults f;
        f.connectsUnanswered = true;
        return f;
    }

    inline emu::UnitConfig unitWithSerial (const std::string& serial)
    {
        emu::UnitConfig c;
        c.serial = serial;
        return c;
    }

    /** A session that names a unit (serial and address) and holds the given parameter values. */
    inline juce::MemoryBlock sessionFor (const juce::String& serial, const juce::String& address,
                                         const std::vector<std::pair<int, float>>& values)
    {
        KVR::PluginProcessor source;

        for (auto [id, value] : values)
            LinkTest::moveParameter (source, juce::String (id), value);

        auto state = source.apvts.copyState();
        state.setProperty (KVR::SERIAL, serial, nullptr);
        state.setProperty (KVR::DEVICE_IP, address, nullptr);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), block);
        return block;
    }
} // namespace ConnectionTest
