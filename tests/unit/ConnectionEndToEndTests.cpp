// Instances that find, hold and find again their unit on the veth test network, where units broadcast
// their streams as real ones do.

#include "ConnectionTestSupport.h"

using namespace KVR;
using namespace ConnectionTest;

namespace
{
    struct Network
    {
        explicit Network (std::vector<std::string> serials)
        {
            for (const auto& s : serials)
                net.addUnit (unitWithSerial (s));
        }

        bool ready()    { return LinkTestSupport::waitUntilReachable (net); }

        emu::TestNetwork net;
    };
} // namespace

TEST (ConnectionEndToEnd, FoundAndHeld)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001" });
    ASSERT_TRUE (network.ready());
    auto& unit = network.net.unit (0);

    PluginProcessor p;
    ChangeTimes changes (p.apvts.state);
    openEditorOnce (p);

    ASSERT_TRUE (waitForConnection (p));
    const auto connectedAt = changes.firstTime (CONNECTION, "1");

    auto& state = p.apvts.state;
    EXPECT_EQ (deviceIp (p), "10.77.0.2");
    EXPECT_EQ (serial (p), "ORVA000001");
    EXPECT_EQ ((int) state[DEVICE_PORT], 50004);
    EXPECT_EQ (state[ARBITRATION_REASON].toString(), "");
    EXPECT_TRUE (listedUnits (p).contains ("10.77.0.2 ORVA000001"));

    juce::String heldSerial, heldIp;
    p.getHeldDevice (heldSerial, heldIp);
    EXPECT_EQ (heldIp, "10.77.0.2");

    // The initial synchronisation ends on the unit's first report.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) state[PLUGIN_INIT]; }, 5000));

    // Both directions: a knob turned by hand, a parameter moved here.
    unit.turnKnob (3, 200.0, true);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return LinkTest::plainValue (p, "3") == 200.0f; }, 5000));

    LinkTest::moveParameter (p, "2", 100.0f);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (2).value == 100.0; }, 5000));

    // The first connected tick sweeps; the sweep's end asks for the stream port once.
    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        for (const auto& probe : unit.probes())
            if (probe.arrivalMs > connectedAt)
                return true;
        return false;
    }, 5000));

    int64_t sweptAt = 0;
    for (const auto& probe : unit.probes())
        if (probe.arrivalMs > connectedAt && sweptAt == 0)
            sweptAt = probe.arrivalMs;

    TestSupport::pumpFor (3000);
    EXPECT_EQ (countRequests (unit, "/info", sweptAt), 1);
    EXPECT_TRUE (isConnected (p));
}

TEST (ConnectionEndToEnd, RebootToAnotherAddress)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001" });
    ASSERT_TRUE (network.ready());

    PluginProcessor p;
    ChangeTimes changes (p.apvts.state);
    openEditorOnce (p);
    ASSERT_TRUE (waitForConnection (p));

    const auto rebootAt = monotonicMs();
    network.net.rebootUnit (0, 500, "10.77.0.9");

    // The heartbeat stops, the unit is found unreachable: not connected, searching.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! isConnected (p); }, 30000));
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return (bool) p.apvts.state[DEVICE_FINDER_SEARCHING]; }, 5000));

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return isConnected (p) && deviceIp (p) == "10.77.0.9"; }, 45000));
    EXPECT_EQ (serial (p), "ORVA000001");
    EXPECT_GT (changes.firstTime (CONNECTION, "0"), rebootAt);
}
