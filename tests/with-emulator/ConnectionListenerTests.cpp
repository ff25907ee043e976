// The processor's reactions to the device link's state: the stream port after a sweep, a new address,
// and the stream's connection state, each checked off the message thread.

#include "ConnectionTestSupport.h"

using namespace KVR;
using namespace ConnectionTest;

namespace
{
    // The HTTP port comes from the argument, so later units can be given the first unit's port, as
    // the stream-state test does, and all of them answer on the one port that
    // HttpPortForProcessors points the processors at.
    std::unique_ptr<emu::EmulatedUnit> streamingNowhere (const char* address, uint16_t streamPort, uint16_t httpPort = 0)
    {
        auto c = LinkTest::loopbackUnit (address, streamPort);
        c.httpPort = httpPort;
        auto unit = std::make_unique<emu::EmulatedUnit> (c);
        unit->start();
        unit->setFaults (LinkTest::silentStream());
        return unit;
    }

    // An instance that is allowed to reconnect (editor seen, started), with a unit's address in place.
    void prepare (PluginProcessor& p, const juce::String& ip)
    {
        // The editor and the start mark come first so the reconnection gates are open. The address
        // and flags are then written inside setApplying, which the "during an apply" case below
        // shows keeps a DEVICE_IP write from kicking a reconnection by itself.
        openEditorOnce (p);
        ProcessorTestAccess::markStarted (p);
        ProcessorTestAccess::setApplying (p, true);
        p.apvts.state.setProperty (DEVICE_IP, ip, nullptr);
        p.apvts.state.setProperty (CONNECTION, true, nullptr);
        p.apvts.state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);
        ProcessorTestAccess::setApplying (p, false);
    }
} // namespace

TEST (ConnectionListener, SweepEndAsksForTheStreamPortOnlyWithAnAddress)
{
    REQUIRE_PRIVATE_NETWORK();
    auto unit = streamingNowhere ("127.0.0.2", 50123);
    HttpPortForProcessors port (unit->httpPort());

    for (const juce::String ip : { "", "127.0.0.2" })
    {
        SCOPED_TRACE (ip);
        unit->clearRequests();
        PluginProcessor p;
        p.apvts.state.setProperty (DEVICE_IP, ip, nullptr);
        // The true-then-false pair on BROADCAST stands for a sweep that began and ended, which is
        // what makes the processor ask for the stream port.
        p.apvts.state.setProperty (BROADCAST, true, nullptr);
        p.apvts.state.setProperty (BROADCAST, false, nullptr);

        TestSupport::pumpFor (1000);
        EXPECT_EQ (countRequests (*unit, "/info"), ip.isEmpty() ? 0 : 1);
        EXPECT_EQ ((int) p.apvts.state[DEVICE_PORT], ip.isEmpty() ? 0 : 50123);
    }
}

TEST (ConnectionListener, NewAddressKicksUnlessItIsNoneOfItsBusiness)
{
    REQUIRE_PRIVATE_NETWORK();

    struct Case { const char* name; std::function<void (PluginProcessor&)> write; bool kicks; };
    const Case cases[] = {
        { "on the root", [] (PluginProcessor& p) { p.apvts.state.setProperty (DEVICE_IP, "127.0.0.9", nullptr); }, true },
        { "on a list entry", [] (PluginProcessor& p)
            {
                // The DEVICE_IP written here sits on a child of DEVICE_IP_LIST, not on the root,
                // so the listener must tell the two apart by the tree the property belongs to.
                ListeningScan::publish (p.apvts.state, { { "127.0.0.8", "ORVA000001" } });
                p.apvts.state.getChildWithName (DEVICE_IP_LIST).getChild (0).setProperty (DEVICE_IP, "127.0.0.9", nullptr);
            }, false },
        { "blank", [] (PluginProcessor& p) { p.apvts.state.setProperty (DEVICE_IP, "   ", nullptr); }, false },
        { "during an apply", [] (PluginProcessor& p)
            {
                ProcessorTestAccess::setApplying (p, true);
                p.apvts.state.setProperty (DEVICE_IP, "127.0.0.9", nullptr);
                ProcessorTestAccess::setApplying (p, false);
            }, false },
    };

    // Each case gets a fresh instance with the gates open, so only the write decides the outcome.
    // reconnectInFlight is read without pumping, so a kick has to begin synchronously inside the
    // property change.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor p;
        openEditorOnce (p);
        ProcessorTestAccess::markStarted (p);

        c.write (p);
        EXPECT_EQ (ProcessorTestAccess::reconnectInFlight (p), c.kicks);
    }
}

TEST (ConnectionListener, StreamStateChangeChecksTheUnitAndDropsItOnlyWhenUnreachable)
{
    REQUIRE_PRIVATE_NETWORK();
    auto reachable = streamingNowhere ("127.0.0.2", 50004);
    const auto httpPort = reachable->httpPort();
    auto refused = streamingNowhere ("127.0.0.3", 50004, httpPort);
    refused->setFaults ([] { auto f = LinkTest::silentStream(); f.refuseConnections = true; return f; }());
    auto silent = streamingNowhere ("127.0.0.4", 50004, httpPort);
    silent->setFaults ([] { auto f = LinkTest::silentStream(); f.connectsUnanswered = true; return f; }());
    auto left = streamingNowhere ("127.0.0.5", 50004, httpPort);
    left->setFaults ([] { auto f = LinkTest::silentStream(); f.connectsUnanswered = true; return f; }());
    HttpPortForProcessors port (httpPort);

    struct Case { const char* ip; bool dropped; bool leaveFirst; };
    const Case cases[] = {
        { "127.0.0.2", false, false },
        { "127.0.0.3", true, false },
        { "127.0.0.4", true, false },
        { "127.0.0.5", false, true },      // the verdict comes for an address already left
    };

    // All at once: an unanswered unit takes three probes of five seconds.
    std::vector<std::unique_ptr<PluginProcessor>> processors;

    for (const auto& c : cases)
    {
        auto& p = *processors.emplace_back (std::make_unique<PluginProcessor>());
        prepare (p, c.ip);
        const auto start = monotonicMs();
        p.apvts.state.setProperty (UDP_CONNECTED, true, nullptr);
        // UDP_CONNECTED must return within 200 ms even for the unanswered units, so the
        // reachability check cannot run on the message thread.
        EXPECT_LT (monotonicMs() - start, 200) << "the message thread waited for the check";

        if (c.leaveFirst)
        {
            ProcessorTestAccess::setApplying (p, true);
            p.apvts.state.setProperty (DEVICE_IP, "127.0.0.6", nullptr);
            ProcessorTestAccess::setApplying (p, false);
        }
    }

    TestSupport::pumpUntil ([&] { return ! isConnected (*processors[2]); }, 25000);
    TestSupport::pumpFor (1500);

    for (size_t i = 0; i < processors.size(); ++i)
    {
        SCOPED_TRACE (cases[i].ip);
        auto& state = processors[i]->apvts.state;
        // Connection and searching are exact opposites per case: only the refused and unanswered
        // units end disconnected and searching.
        EXPECT_EQ (isConnected (*processors[i]), ! cases[i].dropped);
        EXPECT_EQ ((bool) state[DEVICE_FINDER_SEARCHING], cases[i].dropped);

        // The address stays until a reconnection changes it.
        if (! cases[i].leaveFirst)
        {
            EXPECT_EQ (deviceIp (*processors[i]), cases[i].ip);
        }
    }
}
