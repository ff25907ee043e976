#pragma once

// The front panel with its menu on the desktop, on two loopback units that share one HTTP port.

#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "support/TopLevelWindows.h"
#include "ProcessorTestSupport.h"
#include "gui/OrvelEditor.h"
#include <gtest/gtest.h>

namespace MenuTest
{
    inline emu::UnitConfig unitAt (const char* address, uint16_t httpPort, const char* serial)
    {
        auto config = LinkTest::loopbackUnit (address);
        config.httpPort = httpPort;
        config.serial = serial;
        return config;
    }

    inline void listUnits (juce::ValueTree& state, const std::vector<std::pair<juce::String, juce::String>>& units)
    {
        state.removeChild (state.getChildWithName (KVR::DEVICE_IP_LIST), nullptr);
        juce::ValueTree list (KVR::DEVICE_IP_LIST);

        for (const auto& [address, serial] : units)
        {
            juce::ValueTree unit (KVR::DEVICE_IP);
            unit.setProperty (KVR::DEVICE_IP, address, nullptr);
            unit.setProperty (KVR::SERIAL, serial, nullptr);
            list.appendChild (unit, nullptr);
        }

        state.appendChild (list, nullptr);
    }

    /** Knob requests (not the link's own page requests) a unit has had. */
    inline size_t knobRequests (const emu::EmulatedUnit& unit)
    {
        size_t n = 0;

        for (const auto& request : unit.requests())
            n += request.target.rfind ("/knob?", 0) == 0 ? 1u : 0u;

        return n;
    }

    /** A processor on the first unit, with the panel on the desktop. The panel is made directly, as the
        scaled window makes it, so no reconnection starts and the units hear only what the menu sends. */
    struct MenuFixture : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            first.start();
            second = std::make_unique<emu::EmulatedUnit> (unitAt ("127.0.0.3", first.httpPort(), "ORV0000002"));
            second->start();

            for (auto* unit : { &first, second.get() })
                unit->setFaults (LinkTest::silentStream());

            // The link takes its HTTP port from the environment when it is made.
            TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", juce::String (first.httpPort()).toRawUTF8());
            p = std::make_unique<KVR::PluginProcessor>();
            TestSupport::setEnvironmentVariable ("KVR_DEVICE_HTTP_PORT", nullptr);

            p->setIdentifyIntervalMs (60);
            LinkTest::attach (*p, "127.0.0.2", (int) first.httpPort());
            state().setProperty (KVR::SERIAL, "ORV0000001", nullptr);
            state().setProperty (KVR::CONNECTION, true, nullptr);
            state().setProperty (KVR::DEVICE_FINDER_SEARCHING, false, nullptr);
            listUnits (state(), { { "127.0.0.2", "ORV0000001" }, { "127.0.0.3", "ORV0000002" } });

            panel = std::make_unique<OrvelEditor> (*p, p->apvts);
            panel->setBounds (0, 0, 2465, 450);
            panel->addToDesktop (0);
            panel->setVisible (true);
            TestSupport::pumpFor (50);
        }

        void TearDown() override
        {
            panel.reset();
            p.reset();
            TestSupport::pumpFor (20);
        }

        juce::ValueTree& state()    { return p->apvts.state; }
        juce::String deviceIp()     { return state()[KVR::DEVICE_IP].toString(); }

        emu::EmulatedUnit first { unitAt ("127.0.0.2", 0, "ORV0000001") };
        std::unique_ptr<emu::EmulatedUnit> second;
        std::unique_ptr<KVR::PluginProcessor> p;
        std::unique_ptr<OrvelEditor> panel;
    };
} // namespace MenuTest
