// When an instance may look for its unit, and that it lets go promptly when it is destroyed.

#include "ConnectionTestSupport.h"

using namespace KVR;
using namespace ConnectionTest;

TEST (ConnectionGates, NoAttemptWithoutEditorBeforeStartOrWhileBypassed)
{
    REQUIRE_PRIVATE_NETWORK();

    {
        PluginProcessor p;     // never an editor: ticks go by, nothing is tried
        ProcessorTestAccess::markStarted (p);
        ProcessorTestAccess::kick (p);
        EXPECT_FALSE (ProcessorTestAccess::reconnectInFlight (p));
    }
    {
        PluginProcessor p;     // an editor, but no tick and no restore yet
        openEditorOnce (p);
        ProcessorTestAccess::kick (p);
        EXPECT_FALSE (ProcessorTestAccess::reconnectInFlight (p));
    }
    {
        PluginProcessor p;     // bypassed by the host: the timer does nothing at all, not even start
        openEditorOnce (p);
        p.applyBypassChange (true);
        TestSupport::pumpFor (1200);
        EXPECT_FALSE (ProcessorTestAccess::started (p));
        ProcessorTestAccess::markStarted (p);
        ProcessorTestAccess::kick (p);
        EXPECT_FALSE (ProcessorTestAccess::reconnectInFlight (p));

        p.applyBypassChange (false);
        EXPECT_TRUE (ProcessorTestAccess::reconnectInFlight (p));
    }
}

TEST (ConnectionGates, UnitNeverAskedWithoutAnEditor)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    auto& unit = net.addUnit();
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

    PluginProcessor p;
    TestSupport::pumpFor (6000);
    EXPECT_TRUE (unit.requests().empty());
    EXPECT_TRUE (unit.probes().empty());
    EXPECT_FALSE (isConnected (p));

    // Started, with nothing to look after, the supervision has gone quiet. An editor opened long after
    // still begins the search, and finds the unit.
    EXPECT_TRUE (ProcessorTestAccess::started (p));
    EXPECT_FALSE (ProcessorTestAccess::supervising (p));
    openEditorOnce (p);
    ASSERT_TRUE (waitForConnection (p));
    EXPECT_FALSE (unit.requests().empty());
    EXPECT_TRUE (ProcessorTestAccess::supervising (p));

    // A unit connected without an editor is looked after again too.
    PluginProcessor q;
    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        return ProcessorTestAccess::started (q) && ! ProcessorTestAccess::supervising (q);
    }, 5000));
    ProcessorTestAccess::applyResult (q, deviceIp (p), serial (p), 50004);
    EXPECT_TRUE (isConnected (q));
    EXPECT_TRUE (ProcessorTestAccess::supervising (q));
}

TEST (ConnectionGates, DestructionDuringAnAttemptAScanOrACheckIsPrompt)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::EmulatedUnit unit (LinkTest::loopbackUnit ("127.0.0.2"));
    unit.start();
    HttpPortForProcessors port (unit.httpPort());

    struct Case { const char* name; std::function<std::unique_ptr<PluginProcessor>()> begin; };
    const Case cases[] = {
        { "an attempt waiting for \"/dinfo\"", [&]
            {
                unit.setFaults ([] { emu::Faults f; f.neverAnswer = true; return f; }());
                unit.clearRequests();
                auto p = std::make_unique<PluginProcessor>();
                const auto session = sessionFor ("ORV0000001", "127.0.0.2", {});
                p->setStateInformation (session.getData(), (int) session.getSize());
                openEditorOnce (*p);
                TestSupport::pumpUntil ([&] { return ! unit.requests().empty(); }, 5000);
                return p;
            } },
        { "a listening scan", [&]
            {
                unit.clearFaults();
                auto sibling = std::make_unique<PluginProcessor>();   // two instances only listen
                auto p = std::make_unique<PluginProcessor>();
                openEditorOnce (*p);
                TestSupport::pumpUntil ([&] { return ProcessorTestAccess::reconnectInFlight (*p); }, 2000);
                TestSupport::pumpFor (300);
                sibling.reset();
                return p;
            } },
        { "a reachability check", [&]
            {
                unit.setFaults (unanswered());
                auto p = std::make_unique<PluginProcessor>();
                ProcessorTestAccess::setApplying (*p, true);
                p->apvts.state.setProperty (DEVICE_IP, "127.0.0.2", nullptr);
                ProcessorTestAccess::setApplying (*p, false);
                p->apvts.state.setProperty (UDP_CONNECTED, true, nullptr);
                p->setDeviceIp ("127.0.0.2");
                TestSupport::pumpFor (300);
                return p;
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = c.begin();

        const auto start = monotonicMs();
        p.reset();
        EXPECT_LT (monotonicMs() - start, 1000);

        // Whatever was posted finds the processor gone (the sanitizers watch this).
        TestSupport::pumpFor (500);
    }
}
