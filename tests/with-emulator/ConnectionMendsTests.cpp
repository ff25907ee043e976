// The connection's steps on loopback units: switching, applying results, pushing a session's values,
// and the host's bypass.

#include "ConnectionTestSupport.h"

using namespace KVR;
using namespace ConnectionTest;

namespace
{
    std::unique_ptr<emu::EmulatedUnit> startUnit (const char* address = "127.0.0.2")
    {
        auto unit = std::make_unique<emu::EmulatedUnit> (LinkTest::loopbackUnit (address));
        unit->start();
        return unit;
    }

    // Pairs of control id and value. unitHolds compares them with !=, so the unit must hold
    // exactly these floats.
    const std::vector<std::pair<int, float>> sessionValues { { 1, 11.0f }, { 2, 22.0f }, { 3, 33.0f }, { 9, 1.0f } };

    // Returns false at the first control that differs, and true for an empty list.
    bool unitHolds (const emu::EmulatedUnit& unit, const std::vector<std::pair<int, float>>& values)
    {
        for (auto [id, value] : values)
            if (unit.control (id).value != value)
                return false;

        return true;
    }
} // namespace

TEST (ConnectionMends, SwitchToAnUnansweredUnitNeverHoldsTheMessageThread)
{
    REQUIRE_PRIVATE_NETWORK();
    auto unit = startUnit();
    unit->setFaults (unanswered());
    HttpPortForProcessors port (unit->httpPort());

    PluginProcessor p;
    auto& state = p.apvts.state;
    // The instance starts connected, not searching and with PLUGIN_INIT false, so the failed
    // probe's effects show up as changes to these three properties.
    state.setProperty (CONNECTION, true, nullptr);
    state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);
    state.setProperty (PLUGIN_INIT, false, nullptr);

    const auto start = monotonicMs();
    p.setDeviceIp ("127.0.0.2");
    EXPECT_LT (monotonicMs() - start, 200);

    // A call posted after the switch returned runs while the switch still waits for its probe.
    juce::String deviceIpSeenByLaterCall = "not run";
    // This call is posted after setDeviceIp returned. If the switch blocked the message thread,
    // the call could only run afterwards. It sees an empty device address while SLAVE_CONNECTED_IP
    // already holds the target, so the address is only written once the probe succeeds.
    juce::MessageManager::callAsync ([&] { deviceIpSeenByLaterCall = deviceIp (p); });
    TestSupport::pumpUntil ([&] { return deviceIpSeenByLaterCall != "not run"; }, 1000);
    EXPECT_EQ (deviceIpSeenByLaterCall, "");
    EXPECT_EQ (state[SLAVE_CONNECTED_IP].toString(), "127.0.0.2");

    // The probe fails: no unit, initial synchronisation, not connected, searching.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) state[DEVICE_FINDER_SEARCHING]; }, 10000));
    EXPECT_EQ (deviceIp (p), "");
    EXPECT_TRUE ((bool) state[PLUGIN_INIT]);
    EXPECT_FALSE (isConnected (p));
}

TEST (ConnectionMends, LaterSwitchSupersedesAPendingOne)
{
    REQUIRE_PRIVATE_NETWORK();
    auto live = startUnit ("127.0.0.4");
    // The dead unit shares the live unit's HTTP port, so the only difference between the two
    // addresses is whether anything answers.
    auto deadConfig = LinkTest::loopbackUnit ("127.0.0.2");
    deadConfig.httpPort = live->httpPort();
    emu::EmulatedUnit dead (deadConfig);
    dead.start();
    dead.setFaults (unanswered());
    HttpPortForProcessors port (live->httpPort());

    // The pending switch to the dead unit is dropped, and with the empty address nothing follows at all.
    for (const juce::String later : { "127.0.0.4", "" })
    {
        SCOPED_TRACE (later);
        PluginProcessor p;
        LinkTestSupport::PropertyLog log (p.apvts.state);
        p.setDeviceIp ("127.0.0.2");
        p.setDeviceIp (later);

        TestSupport::pumpFor (6000);
        EXPECT_EQ (deviceIp (p), later);
        EXPECT_FALSE (log.changesOf ({ "DEVICE_FINDER_SEARCHING" }).size() > 0) << "the dropped switch still failed";
    }
}

TEST (ConnectionMends, FailedProbeKeepsThePushForTheNextResult)
{
    REQUIRE_PRIVATE_NETWORK();
    auto unit = startUnit();
    HttpPortForProcessors port (unit->httpPort());

    PluginProcessor p;
    const auto session = sessionFor ("ORV0000001", "127.0.0.2", sessionValues);
    p.setStateInformation (session.getData(), (int) session.getSize());
    // Restoring a session with a serial arms the push of its values. That push must survive a
    // failed probe and fire on the next good one.
    ASSERT_TRUE (ProcessorTestAccess::pushArmed (p));

    unit->setFaults (unanswered());
    ProcessorTestAccess::applyResult (p, "127.0.0.2", "ORV0000001", 50004);
    // The test waits for the attempt to end rather than a fixed time, because an unanswered probe
    // takes as long as its timeout.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! ProcessorTestAccess::reconnectInFlight (p); }, 10000));

    EXPECT_EQ (deviceIp (p), "");
    EXPECT_FALSE (isConnected (p));
    EXPECT_TRUE ((bool) p.apvts.state[DEVICE_FINDER_SEARCHING]);
    EXPECT_TRUE (ProcessorTestAccess::pushArmed (p));

    unit->clearFaults();
    // Requests are cleared so the "/knob?" count covers only the second, successful attempt.
    unit->clearRequests();
    ProcessorTestAccess::applyResult (p, "127.0.0.2", "ORV0000001", 50004);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! ProcessorTestAccess::reconnectInFlight (p); }, 10000));

    EXPECT_TRUE (isConnected (p));
    EXPECT_FALSE (ProcessorTestAccess::pushArmed (p));
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unitHolds (*unit, sessionValues); }, 5000));
    EXPECT_EQ (countRequests (*unit, "/knob?"), 1) << "all thirteen values go in one batch";
}

TEST (ConnectionMends, RestoreIntoAnInstanceOnTheSessionsUnitReachesTheUnit)
{
    REQUIRE_PRIVATE_NETWORK();
    auto unit = startUnit();
    HttpPortForProcessors port (unit->httpPort());

    PluginProcessor p;
    auto& state = p.apvts.state;
    state.setProperty (DEVICE_IP, "127.0.0.2", nullptr);
    state.setProperty (SERIAL, "ORV0000001", nullptr);
    state.setProperty (DEVICE_PORT, 50004, nullptr);
    state.setProperty (CONNECTION, true, nullptr);
    // PLUGIN_INIT going false is taken as the unit's report having arrived, so the restore below
    // lands on an instance already on the session's unit.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) state[PLUGIN_INIT]; }, 5000)) << "no report arrived";

    // The order in which the restore moves things.
    juce::StringArray order;
    // Records PLUGIN_INIT changes with their value and every parameter change by index, in arrival
    // order. Gestures are ignored.
    struct Recorder : juce::ValueTree::Listener, juce::AudioProcessorParameter::Listener
    {
        explicit Recorder (juce::StringArray& o) : order (o) {}
        void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
        {
            if (id == PLUGIN_INIT)
                order.add ("PLUGIN_INIT=" + t[id].toString());
        }
        void parameterValueChanged (int index, float) override      { order.add ("param " + juce::String (index)); }
        void parameterGestureChanged (int, bool) override           {}
        juce::StringArray& order;
    } recorder (order);

    // Listeners are attached only around setStateInformation, so the order holds just what the
    // restore does synchronously.
    state.addListener (&recorder);
    for (auto* parameter : p.getParameters())
        parameter->addListener (&recorder);

    const auto session = sessionFor ("ORV0000001", "127.0.0.2", sessionValues);
    p.setStateInformation (session.getData(), (int) session.getSize());

    state.removeListener (&recorder);
    for (auto* parameter : p.getParameters())
        parameter->removeListener (&recorder);

    ASSERT_FALSE (order.isEmpty());
    // PLUGIN_INIT is raised before any parameter moves. The restore still ends with it false, and
    // nothing is left armed because the values go straight to the unit.
    EXPECT_EQ (order[0], "PLUGIN_INIT=1");
    EXPECT_FALSE ((bool) state[PLUGIN_INIT]);
    EXPECT_FALSE (ProcessorTestAccess::pushArmed (p));
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unitHolds (*unit, sessionValues); }, 5000));
}

TEST (ConnectionMends, ResultDuringBypassDroppedAndBypassEndReconnectsOnce)
{
    REQUIRE_PRIVATE_NETWORK();
    auto unit = startUnit();
    HttpPortForProcessors port (unit->httpPort());

    PluginProcessor p;
    openEditorOnce (p);
    ProcessorTestAccess::markStarted (p);
    p.applyBypassChange (true);

    // The log starts after the bypass is on, so it sees only writes from the dropped result and
    // from the reconnection after the bypass ends.
    LinkTestSupport::PropertyLog log (p.apvts.state);
    ProcessorTestAccess::applyResult (p, "127.0.0.2", "ORV0000001", 50004);
    EXPECT_FALSE (ProcessorTestAccess::reconnectInFlight (p));
    TestSupport::pumpFor (1000);
    EXPECT_EQ (deviceIp (p), "");
    EXPECT_TRUE (unit->requests().empty());

    // The end of the bypass looks for the unit at once (the stream is heard on loopback).
    p.applyBypassChange (false);
    EXPECT_TRUE (ProcessorTestAccess::reconnectInFlight (p));
    ASSERT_TRUE (waitForConnection (p, 15000));
    EXPECT_EQ (deviceIp (p), "127.0.0.2");
    TestSupport::pumpFor (1000);
    // Exactly one DEVICE_IP change is logged, which shows the result applied during the bypass
    // wrote no address.
    EXPECT_EQ (log.changesOf ({ "DEVICE_IP" }), juce::StringArray ({ "DEVICE_IP=127.0.0.2" }));
}

TEST (ConnectionMends, RestoreTakesNeitherAnErrorSerialNorALooseAddress)
{
    const auto restore = [] (PluginProcessor& p, const juce::String& xml)
    {
        // copyXmlToBinary wraps the parsed XML in the binary form that setStateInformation is fed
        // elsewhere, so each case can be written as plain XML.
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        p.setStateInformation (block.getData(), (int) block.getSize());
    };

    struct Case { const char* xml; const char* serial; const char* address; };
    // "Error" as a serial is discarded while the address stays. An address with a trailing space,
    // or with an octet of 256, is discarded while the serial stays.
    const Case cases[] = {
        { R"(<ORVELRC SERIAL="Error" DEVICE_IP="10.0.0.2"/>)", "", "10.0.0.2" },
        { R"(<ORVELRC SERIAL="ORVA000001" DEVICE_IP="10.0.0.2 "/>)", "ORVA000001", "" },
        { R"(<ORVELRC SERIAL="ORVA000001" DEVICE_IP="10.0.0.256"/>)", "ORVA000001", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        PluginProcessor p;
        restore (p, c.xml);

        juce::String heldSerial, heldIp;
        p.getHeldDevice (heldSerial, heldIp);
        EXPECT_EQ (heldSerial, c.serial);
        EXPECT_EQ (heldIp, c.address);

        // Without a serial nothing is armed, and the unit's values are taken as usual.
        EXPECT_EQ (ProcessorTestAccess::pushArmed (p), juce::String (c.serial).isNotEmpty());
        EXPECT_EQ ((bool) p.apvts.state[PLUGIN_INIT], juce::String (c.serial).isEmpty());
    }
}
