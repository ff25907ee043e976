#include "support/TestSupport.h"
#include "ProcessorTestSupport.h"
#include <gtest/gtest.h>

using namespace LinkTest;
using namespace KVR;

// Two instances following one unit over real sockets: the initial synchronisation takes the unit's
// values; a knob turned by hand at the unit reaches both; a knob moved in one instance reaches the unit
// and the sibling, and nobody sends it back.
TEST (DeviceLinkEndToEnd, TwoInstancesAndTheUnit)
{
    REQUIRE_PRIVATE_NETWORK();

    auto config = loopbackUnit();
    config.streamIntervalMs = 20;
    emu::EmulatedUnit unit (config);
    unit.turnKnob (1, 120.0, false);
    unit.turnKnob (10, 1.0, false);
    unit.start();

    PluginProcessor a, b;

    for (auto* p : { &a, &b })
        attach (*p, "127.0.0.2", (int) unit.httpPort(), true, streamPort);

    auto both = [&] (auto&& condition) { return TestSupport::pumpUntil ([&] { return condition (a) && condition (b); }); };

    ASSERT_TRUE (both ([] (PluginProcessor& p)
    {
        return ! (bool) p.apvts.state[PLUGIN_INIT] && plainValue (p, "1") == 120.0f && plainValue (p, "10") == 1.0f
            && (bool) p.apvts.state[UDP_CONNECTED];
    }));

    // By hand at the unit.
    unit.turnKnob (3, 200.5, true);
    ASSERT_TRUE (both ([] (PluginProcessor& p)
    {
        return plainValue (p, "3") == 200.5f && (bool) overrideFlag (p, "3")[MANUAL_OVERRIDE];
    }));

    // Moved in one instance, once the echo window of the synchronisation, which moved every knob, has passed.
    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
    unit.clearRequests();
    moveParameter (a, "5", 77.25f);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.control (5).value == 77.25 && plainValue (b, "5") == 77.25f; }));

    // Several reports later: still one request for it, and both instances keep the value.
    const auto reports = unit.datagramsSent();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unit.datagramsSent() > reports + 5; }));
    TestSupport::pumpFor (50);
    EXPECT_EQ (valuesSentFor (unit, 5), std::vector<double> { 77.25 });
    EXPECT_EQ (unit.requests().size(), 1u);
    EXPECT_EQ (plainValue (a, "5"), 77.25f);
    EXPECT_EQ (plainValue (b, "5"), 77.25f);

    // Automation of the knob held by hand is not sent, and the unit's next report brings its value back.
    moveParameter (b, "3", 10.0f);
    unit.turnKnob (7, 9.0, false);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return plainValue (b, "3") == 200.5f; }));
    EXPECT_EQ (unit.control (3).value, 200.5);
    EXPECT_TRUE (valuesSentFor (unit, 3).empty());
}
