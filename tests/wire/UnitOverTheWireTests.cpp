// The Windows build against an emulated unit that runs natively beside it (tests/wire/run-with-native-units):
// it finds the unit over the network as on a studio's, follows it both ways, and lets go of it at once.
#include "RemoteUnit.h"
#include "unit/InstanceTestSupport.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "platform/PlatformNetwork.h"
#include <gtest/gtest.h>

using namespace KVR;
using namespace ConnectionTest;

namespace
{
    struct UnitOverTheWire : ::testing::Test
    {
        void SetUp() override
        {
            // The launcher's bridge to the unit, and an adapter that is down.
            ASSERT_TRUE (TestSupport::onlyLoopbackAnd ({ "10.77.0", "10.79.0" }))
                << "runs only in the private network of tests/wire/run-with-native-units";
            ASSERT_TRUE (unit.isReady()) << "no emulated unit: run through tests/wire/run-with-native-units";
        }

        /** Waits until the instance is connected and the unit's first report has arrived over the stream. */
        void connect (PluginProcessor& p)
        {
            openEditorOnce (p);
            ASSERT_TRUE (waitForConnection (p)) << "not connected";
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p.apvts.state[PLUGIN_INIT]; }, 5000)) << "no report";
        }

        RemoteUnit unit;
    };
} // namespace

TEST_F (UnitOverTheWire, FoundAndFollowedBothWays)
{
    PluginProcessor p;
    connect (p);

    // Found by the broadcast probe, asked for its identity and its stream port, and heard on the stream.
    EXPECT_EQ (deviceIp (p), unit.address());
    EXPECT_EQ (serial (p), "ORV0000001");
    EXPECT_EQ ((int) p.apvts.state[DEVICE_PORT], 50004);
    EXPECT_TRUE ((bool) p.apvts.state[UDP_CONNECTED]);
    EXPECT_GE (unit.answeredProbes(), 1);
    const auto targets = unit.requestTargets();
    EXPECT_TRUE (targets.contains ("/dinfo")) << targets.joinIntoString (" ");
    EXPECT_TRUE (targets.contains ("/info")) << targets.joinIntoString (" ");

    // A knob turned at the unit reaches the parameter (the instance follows the unit's reports by now).
    unit.turnKnob (3, 200.0, true);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return LinkTest::plainValue (p, "3") == 200.0f; }, 5000));

    // A knob turned here reaches the unit on the wire.
    LinkTest::moveParameter (p, "2", 100.0f);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit.controlValue (2) == 100.0; }, 5000))
        << unit.requestTargets().joinIntoString (" ");
}

// A host that removes the plug-in waits for it: an instance busy with its unit ends at once.
TEST_F (UnitOverTheWire, AConnectedInstanceEndsWithinASecond)
{
    auto p = std::make_unique<PluginProcessor>();
    connect (*p);
    LinkTest::moveParameter (*p, "2", 50.0f);

    const auto before = monotonicMs();
    p.reset();
    EXPECT_LT (monotonicMs() - before, 1000);
}

// Only adapters that are up with an address of their own: the launcher adds one that is down with an
// address and one that is up without any, beside the bridge to the unit.
TEST_F (UnitOverTheWire, InterfaceListHoldsOnlyTheBridge)
{
    const auto interfaces = Platform::ipv4Interfaces();
    ASSERT_TRUE (interfaces.has_value());

    juce::StringArray seen;

    for (const auto& i : *interfaces)
        seen.add (KVR::Ipv4Address::toString (i.address) + " " + KVR::Ipv4Address::toString (i.netmask) + " "
                  + KVR::Ipv4Address::toString (i.broadcast));

    EXPECT_EQ (seen, juce::StringArray ("10.77.0.1 255.255.255.0 10.77.0.255")) << seen.joinIntoString (", ");
}
