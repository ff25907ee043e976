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
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p.apvts.state[PLUGIN_INIT]; }, 5000)) << "no report";

    const auto rebootAt = monotonicMs();
    network.net.rebootUnit (0, 500, "10.77.0.9");

    // The heartbeat stops, the unit is found unreachable: not connected, searching.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! isConnected (p); }, 30000)) << [&]
    {
        juce::String text;
        for (const auto& e : changes.entries)
            if (e.property != "UDP_JSON_DATA_KNOBS" && e.property != "UDP_JSON_DATA_COMP" && e.property != "COMP")
                text << (e.timeMs - rebootAt) << " " << e.property << "=" << e.value << "\n";
        return text;
    }();
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return (bool) p.apvts.state[DEVICE_FINDER_SEARCHING]; }, 5000));

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return isConnected (p) && deviceIp (p) == "10.77.0.9"; }, 45000));
    EXPECT_EQ (serial (p), "ORVA000001");
    EXPECT_GT (changes.firstTime (CONNECTION, "0"), rebootAt);
}

// The unit answers the connection's requests, never streams, and then disappears: without a datagram
// to miss, the instance must still notice the silence, find the unit gone and look for it again.
TEST (ConnectionEndToEnd, UnitGoneBeforeItsFirstDatagram)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001" });
    ASSERT_TRUE (network.ready());

    emu::Faults silent;
    silent.silentStream = true;
    network.net.unit (0).setFaults (silent);

    PluginProcessor p;
    openEditorOnce (p);
    ASSERT_TRUE (waitForConnection (p));
    EXPECT_FALSE ((bool) p.apvts.state[UDP_CONNECTED]);

    network.net.rebootUnit (0, 3600 * 1000, "10.77.0.50");

    // Heartbeat time-out (3 s) and the reachability check (at most three 5 s probes).
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! isConnected (p); }, 30000));
    EXPECT_EQ (p.apvts.state[UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return (bool) p.apvts.state[DEVICE_FINDER_SEARCHING]; }, 5000));
}

namespace
{
    const std::vector<std::pair<int, float>> sessionValues { { 1, 11.0f }, { 2, 22.0f }, { 3, 33.0f }, { 10, 1.0f } };

    std::unique_ptr<PluginProcessor> restoredInstance (const juce::String& heldSerial, const juce::String& address)
    {
        auto p = std::make_unique<PluginProcessor>();

        if (heldSerial.isNotEmpty())
        {
            const auto session = sessionFor (heldSerial, address, sessionValues);
            p->setStateInformation (session.getData(), (int) session.getSize());
        }

        openEditorOnce (*p);
        return p;
    }

    juce::String savedUnit (PluginProcessor& p)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        return xml != nullptr ? xml->getStringAttribute ("DEVICE_IP") + " " + xml->getStringAttribute ("SERIAL") : juce::String();
    }

    /** Connected to the unit at `ip`, its initial synchronisation over and what it sent there arrived. */
    ::testing::AssertionResult settledOn (PluginProcessor& p, const juce::String& ip)
    {
        if (! waitForConnection (p, 30000) || deviceIp (p) != ip)
            return ::testing::AssertionFailure() << "on " << deviceIp (p) << ", not " << ip;

        if (! TestSupport::pumpUntil ([&p] { return ! (bool) p.apvts.state[PLUGIN_INIT]; }, 5000))
            return ::testing::AssertionFailure() << "still synchronising";

        TestSupport::pumpFor (500);
        return ::testing::AssertionSuccess();
    }
} // namespace

// A power cycle at the same address right after the connection, before the unit's first datagram: a
// restored instance notices the silence as a fresh one does, though the sweep that follows the
// connection loses the unit's stream port meanwhile, and finds the unit again once it is back.
TEST (ConnectionEndToEnd, UnitSilentBeforeItsFirstDatagramIsNoticedFreshOrRestored)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001" });
    ASSERT_TRUE (network.ready());

    emu::Faults silent;
    silent.silentStream = true;
    network.net.unit (0).setFaults (silent);

    constexpr int silentMs = 12000;

    for (const juce::String held : { "", "ORVA000001" })
    {
        SCOPED_TRACE (held.isEmpty() ? "fresh instance" : "restored instance");
        ASSERT_TRUE (network.net.unit (0).waitUntilUp (silentMs + 5000));

        auto p = restoredInstance (held, "10.77.0.2");
        ASSERT_TRUE (waitForConnection (*p));
        ASSERT_FALSE (p->apvts.state.hasProperty (UDP_CONNECTED));

        const auto rebootAt = monotonicMs();
        network.net.rebootUnit (0, silentMs);

        // Away on the panel and searching, well before the unit is back.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! isConnected (*p); }, silentMs - 3000));
        EXPECT_LT (monotonicMs() - rebootAt, silentMs);
        EXPECT_TRUE (p->apvts.state.hasProperty (UDP_CONNECTED) && ! (bool) p->apvts.state[UDP_CONNECTED]);
        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return (bool) p->apvts.state[DEVICE_FINDER_SEARCHING]; }, 2000));

        ASSERT_TRUE (waitForConnection (*p, silentMs + 20000));
        EXPECT_EQ (deviceIp (*p), "10.77.0.2");
        EXPECT_EQ (serial (*p), "ORVA000001");
    }
}

TEST (ConnectionEndToEnd, TwoUnitsHeldSerialDecides)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001", "ORVB000002" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);
    auto& b = network.net.unit (1);

    for (const juce::String held : { "", "ORVA000001", "ORVB000002" })
    {
        for (int instances = 1; instances <= 2; ++instances)
        {
            SCOPED_TRACE ("held \"" + held + "\", " + juce::String (instances) + " instance(s)");
            a.clearRequests();
            b.clearRequests();

            std::vector<std::unique_ptr<PluginProcessor>> ps;

            for (int i = 0; i < instances; ++i)
                ps.push_back (restoredInstance (held, {}));

            for (auto& p : ps)
                ASSERT_TRUE (waitForConnection (*p, 30000));

            auto& first = *ps.front();
            const auto chosen = deviceIp (first);
            ASSERT_TRUE (chosen == "10.77.0.2" || chosen == "10.77.0.3") << chosen;

            if (held.isNotEmpty())
            {
                EXPECT_EQ (serial (first), held);
            }

            // Both units are offered, whichever way they were found.
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return listedUnits (first).size() == 2; }, 10000))
                << listedUnits (first).joinIntoString (", ");

            // A change goes to the chosen unit only.
            TestSupport::pumpUntil ([&] { return ! (bool) first.apvts.state[PLUGIN_INIT]; }, 5000);
            TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);   // the first report's echo window
            LinkTest::moveParameter (first, "5", 77.0f);
            auto& chosenUnit = chosen == "10.77.0.2" ? a : b;
            auto& otherUnit = chosen == "10.77.0.2" ? b : a;
            EXPECT_TRUE (TestSupport::pumpUntil ([&] { return chosenUnit.control (5).value == 77.0; }, 5000));
            TestSupport::pumpFor (300);
            EXPECT_EQ (countRequests (otherUnit, "/knob?"), 0);

            for (auto& p : ps)
                if (p.get() != &first && held.isNotEmpty())
                {
                    EXPECT_EQ (serial (*p), held);
                }
        }
    }
}

// On A, the user types the address of B, a unit no sweep lists (it answers no probe, as one on another
// subnet or up since the last sweep): the instance takes B with the serial B names, holds it, stays there,
// and a knob turned afterwards reaches B only.
TEST (ConnectionEndToEnd, TypedAddressOfAnUnlistedUnitIsKept)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    auto& a = net.addUnit (unitWithSerial ("ORVA000001"));
    auto unlisted = unitWithSerial ("ORVB000002");
    unlisted.discoveryPort = 0;
    auto& b = net.addUnit (unlisted);
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

    PluginProcessor p;
    openEditorOnce (p);
    ASSERT_TRUE (waitForConnection (p));
    ASSERT_EQ (deviceIp (p), "10.77.0.2");
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) p.apvts.state[PLUGIN_INIT]; }, 5000));
    ASSERT_FALSE (listedUnits (p).joinIntoString (",").contains ("10.77.0.3"));

    ChangeTimes changes (p.apvts.state);
    p.setDeviceIp ("10.77.0.3");

    const auto onB = [&]
    {
        juce::String heldSerial, heldIp;
        p.getHeldDevice (heldSerial, heldIp);
        return deviceIp (p) == "10.77.0.3" && serial (p) == "ORVB000002" && heldIp == "10.77.0.3"
            && heldSerial == "ORVB000002";
    };

    ASSERT_TRUE (TestSupport::pumpUntil (onB, 8000)) << deviceIp (p) << " " << serial (p);

    // Through the attempt the new address starts, and well past the time it took to go back: still on
    // B, never back on A.
    TestSupport::pumpFor (10000);
    EXPECT_TRUE (onB()) << deviceIp (p) << " " << serial (p);
    EXPECT_EQ (changes.firstTime (DEVICE_IP, "10.77.0.2"), -1);
    EXPECT_EQ (changes.firstTime (SERIAL, "ORVA000001"), -1);
    EXPECT_TRUE (isConnected (p));

    TestSupport::pumpFor (2 * PluginProcessor::echoWindowMs);
    a.clearRequests();
    LinkTest::moveParameter (p, "5", 77.0f);
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return b.control (5).value == 77.0; }, 5000));
    TestSupport::pumpFor (300);
    EXPECT_EQ (countRequests (a, "/knob?"), 0);
}

TEST (ConnectionEndToEnd, RestoredSessionReachesItsUnitOnceOnly)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001", "ORVB000002" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);
    auto& b = network.net.unit (1);

    auto p = restoredInstance ("ORVB000002", "10.77.0.50");
    ASSERT_TRUE (waitForConnection (*p, 30000));
    EXPECT_EQ (deviceIp (*p), "10.77.0.3");

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return knobValuesReceived (b) >= 13; }, 5000));
    TestSupport::pumpFor (500);
    EXPECT_EQ (knobValuesReceived (b), 13);
    EXPECT_EQ (LinkTest::valuesSentFor (b, 3), std::vector<double> { 33.0 });
    EXPECT_EQ (knobValuesReceived (a), 0);

    // Finding the unit again sends nothing more.
    p->rescanDevices();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! isConnected (*p); }, 1000));
    ASSERT_TRUE (waitForConnection (*p, 30000));
    TestSupport::pumpFor (1000);
    EXPECT_EQ (knobValuesReceived (b), 13);
    EXPECT_EQ (knobValuesReceived (a), 0);
}

TEST (ConnectionEndToEnd, HeldUnitAbsentAnotherPresentIsTakenWithTheSessionsValues)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);

    // A lone instance takes the unit it finds; the restored values go onto it.
    auto p = restoredInstance ("ORVZ000009", "10.77.0.50");
    ASSERT_TRUE (waitForConnection (*p, 30000));
    EXPECT_EQ (deviceIp (*p), "10.77.0.2");
    EXPECT_EQ (serial (*p), "ORVA000001");
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return knobValuesReceived (a) == 13; }, 5000));
    EXPECT_EQ (a.control (3).value, 33.0);
}

TEST (ConnectionEndToEnd, UnitAbsentGivesTheReasonOnlyToSiblingsHoldingASerial)
{
    REQUIRE_PRIVATE_NETWORK();

    const auto attemptEnded = [] (PluginProcessor& p)
    {
        const auto ended = TestSupport::pumpUntil ([&] { return ProcessorTestAccess::reconnectInFlight (p); }, 3000)
                        && TestSupport::pumpUntil ([&] { return ! ProcessorTestAccess::reconnectInFlight (p); }, 15000);
        TestSupport::pumpFor (200);     // the attempt's last posted call
        return ended;
    };

    {
        auto first = restoredInstance ("ORVB000002", "127.0.0.2");
        auto second = restoredInstance ("ORVB000002", "127.0.0.2");
        ASSERT_TRUE (attemptEnded (*first));
        EXPECT_EQ (first->apvts.state[ARBITRATION_REASON].toString(),
                   "Saved device ORVB000002 isn't on the network. Keeping your settings until it returns. Change Device "
                   "switches to another unit (held settings are replaced unless you save a preset first).");
    }
    {
        auto lone = restoredInstance ({}, {});
        ASSERT_TRUE (attemptEnded (*lone));
        EXPECT_TRUE (lone->apvts.state.hasProperty (ARBITRATION_REASON));
        EXPECT_EQ (lone->apvts.state[ARBITRATION_REASON].toString(), "");
    }
}

// Connected to a unit with its session, the host restores a session naming unit B (a preset saved from another
// instance, say). With B on the network the instance goes to B, B gets the session's values and the unit it was
// on nothing. With B absent it stays on its own unit, which gets them, alone or with a sibling on that unit: the
// other unit that answers, which a search would find first, gets nothing. Either way the window, a save and the
// unit the instance is on agree.
TEST (ConnectionEndToEnd, ASessionNamingAnotherUnitReachesThatUnitElseTheUnitTheInstanceIsOn)
{
    REQUIRE_PRIVATE_NETWORK();

    struct Case { const char* name; bool bPresent; bool sibling; };

    for (const auto& c : { Case { "B answers", true, false }, Case { "B absent", false, false },
                           Case { "B absent, a sibling on the unit", false, true } })
    {
        SCOPED_TRACE (c.name);

        // The instance ends on 10.77.0.3 in every case: B's address, or its own unit's.
        const juce::String thirdSerial = c.bPresent ? "ORVB000002" : "ORVC000003";
        Network network ({ "ORVA000001", thirdSerial.toStdString() });
        ASSERT_TRUE (network.ready());
        auto& other = network.net.unit (0);
        auto& target = network.net.unit (1);
        const auto ownSerial = c.bPresent ? juce::String ("ORVA000001") : thirdSerial;
        const auto ownIp = c.bPresent ? juce::String ("10.77.0.2") : juce::String ("10.77.0.3");

        auto p = restoredInstance (ownSerial, ownIp);
        auto sibling = c.sibling ? restoredInstance (ownSerial, ownIp) : nullptr;
        ASSERT_TRUE (sibling == nullptr || waitForConnection (*sibling, 30000));
        ASSERT_TRUE (settledOn (*p, ownIp));
        other.clearRequests();

        const auto ofB = c.bPresent ? sessionFor ("ORVB000002", "10.77.0.3", { { 2, 55.0f } })
                                    : sessionFor ("ORVB000009", "10.77.0.9", { { 2, 55.0f } });
        p->setStateInformation (ofB.getData(), (int) ofB.getSize());

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return target.control (2).value == 55.0 && ! p->isParameterPushArmed(); }, 30000))
            << "on " << deviceIp (*p) << "; Threshold at 10.77.0.3: " << target.control (2).value
            << ", at 10.77.0.2: " << other.control (2).value;

        // Longer than a search for the absent unit takes.
        TestSupport::pumpFor (c.bPresent ? 300 : 4000);
        EXPECT_EQ (deviceIp (*p), "10.77.0.3");
        EXPECT_EQ (knobValuesReceived (other), 0) << "the session reached a unit it does not name";
        EXPECT_EQ (LinkTest::plainValue (*p, "2"), 55.0f);
        EXPECT_EQ (target.control (2).value, 55.0);

        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("DEVICE_IP"), "10.77.0.3");
        EXPECT_EQ (xml->getStringAttribute ("SERIAL"), thirdSerial);
        EXPECT_EQ ((float) xml->getChildByAttribute ("id", "2")->getDoubleAttribute ("value"), 55.0f);
    }
}

// Units A and B on the network. A session naming B is restored while a reconnection attempt begun for the unit
// held before (A) is still under way: the instance looking for A right after it was restored with A's session
// (a host restoring twice while it opens a project), or A's reconnection result just posted while the instance
// is on A. B answers, so the session's values go to B and the instance goes there; A gets nothing.
TEST (ConnectionEndToEnd, ASessionNamingAnotherUnitRestoredDuringAnAttemptReachesThatUnit)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001", "ORVB000002" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);
    auto& b = network.net.unit (1);

    for (const bool onA : { false, true })
    {
        SCOPED_TRACE (onA ? "on A, its reconnection result just posted" : "looking for A");
        a.turnKnob (2, 30.0, false);
        b.turnKnob (2, 30.0, false);

        auto p = restoredInstance ("ORVA000001", "10.77.0.2");

        if (onA)
        {
            ASSERT_TRUE (waitForConnection (*p, 30000));
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! ProcessorTestAccess::reconnectInFlight (*p)
                                                              && ! (bool) p->apvts.state[PLUGIN_INIT]; }, 5000));
            TestSupport::pumpFor (300);
            a.clearRequests();
            ProcessorTestAccess::applyResult (*p, "10.77.0.2", "ORVA000001", 50004);
        }
        else
        {
            // The attempt the editor's opening starts, begun here before the message thread runs again.
            ProcessorTestAccess::kick (*p);
            ASSERT_TRUE (ProcessorTestAccess::reconnectInFlight (*p));
        }

        const auto ofB = sessionFor ("ORVB000002", "10.77.0.3", { { 2, 55.0f } });
        p->setStateInformation (ofB.getData(), (int) ofB.getSize());

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return deviceIp (*p) == "10.77.0.3" && b.control (2).value == 55.0; }, 30000))
            << "on " << deviceIp (*p) << "; B's Threshold is " << b.control (2).value << ", A's " << a.control (2).value;
        EXPECT_NE (a.control (2).value, 55.0) << "the session of B reached A";
    }
}

// On unit A, the host restores a session naming a unit that is not on the network, and right after it the user
// picks unit C ("Change Device", or its address in "Set IP Manually"). The pick is the latest word: the instance
// ends and stays on C, which holds what the window shows, and A gets nothing from the pick on, neither now nor
// when the restore's search for its unit ends. C answers no probe, so that search, left running, finds A.
TEST (ConnectionEndToEnd, TheUsersPickRightAfterARestoreStands)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    auto& a = net.addUnit (unitWithSerial ("ORVA000001"));
    auto unlisted = unitWithSerial ("ORVC000003");
    unlisted.discoveryPort = 0;
    auto& c = net.addUnit (unlisted);
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));
    c.turnKnob (2, 40.0, false);

    struct Case { const char* name; int pickAfterMs; bool typed; };

    for (const auto& pick : { Case { "Change Device after 100 ms", 100, false }, Case { "Change Device after 1 s", 1000, false },
                              Case { "typed after 100 ms", 100, true }, Case { "typed after 1 s", 1000, true } })
    {
        SCOPED_TRACE (pick.name);
        auto p = restoredInstance ("ORVA000001", "10.77.0.2");
        ASSERT_TRUE (settledOn (*p, "10.77.0.2"));

        const auto absent = sessionFor ("ORVB000009", "10.77.0.9", { { 2, 55.0f } });
        p->setStateInformation (absent.getData(), (int) absent.getSize());
        TestSupport::pumpFor (pick.pickAfterMs);

        const auto pickedAt = monotonicMs();

        if (pick.typed)
            p->setDeviceIp ("10.77.0.3");
        else
            p->chooseDevice ("10.77.0.3", "ORVC000003");

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return deviceIp (*p) == "10.77.0.3" && ! (bool) p->apvts.state[PLUGIN_INIT]; }, 10000));

        // Longer than the restore's search for the absent unit takes.
        TestSupport::pumpFor (5000);
        EXPECT_EQ (deviceIp (*p), "10.77.0.3");
        EXPECT_EQ (LinkTest::plainValue (*p, "2"), 40.0f) << "the window does not show the picked unit";
        EXPECT_EQ (c.control (2).value, 40.0);
        EXPECT_EQ (countRequests (a, "/knob?", pickedAt), 0) << "Threshold at 10.77.0.2: " << a.control (2).value;
        EXPECT_FALSE (p->isParameterPushArmed());

        EXPECT_EQ (savedUnit (*p), "10.77.0.3 ORVC000003");
    }
}

namespace
{
    /** What a save of the instance names: "address serial". */
} // namespace

// On its own unit C (10.77.0.3), alone or with a sibling there, with unit A (10.77.0.2) also answering, the
// instance is switching: to an address the user has just typed, where nothing answers, or to C itself, its
// reconnection result being applied (a host restoring twice as it opens a project). The host restores a session
// naming a unit that is not on the network. The restore is the latest word and its unit is absent: the instance
// stays on C, which gets the session's values, and A, which a search may find first, gets nothing. Nobody asked
// to leave C for its own result: the instance stays connected throughout.
TEST (ConnectionEndToEnd, ARestoreWhileASwitchIsCheckedKeepsAWorkingInstanceOnItsUnit)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001", "ORVC000003" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);
    auto& c = network.net.unit (1);

    struct Case { const char* name; bool typed; bool sibling; };

    for (const auto& switching : { Case { "an address just typed", true, false }, Case { "an address just typed, a sibling on C", true, true },
                                   Case { "its own result", false, false }, Case { "its own result, a sibling on C", false, true } })
    {
        SCOPED_TRACE (switching.name);
        c.turnKnob (2, 30.0, false);

        auto p = restoredInstance ("ORVC000003", "10.77.0.3");
        auto sibling = switching.sibling ? restoredInstance ("ORVC000003", "10.77.0.3") : nullptr;
        ASSERT_TRUE (sibling == nullptr || waitForConnection (*sibling, 30000));
        ASSERT_TRUE (settledOn (*p, "10.77.0.3"));
        a.clearRequests();

        ChangeTimes changes (p->apvts.state);

        if (switching.typed)
            p->setDeviceIp ("10.77.0.7");
        else
            ProcessorTestAccess::applyResult (*p, "10.77.0.3", "ORVC000003", 50004);

        const auto absent = sessionFor ("ORVB000009", "10.77.0.9", { { 2, 55.0f } });
        p->setStateInformation (absent.getData(), (int) absent.getSize());

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return c.control (2).value == 55.0 && ! p->isParameterPushArmed(); }, 30000))
            << "on " << deviceIp (*p) << "; Threshold at 10.77.0.3: " << c.control (2).value
            << ", at 10.77.0.2: " << a.control (2).value;

        // Longer than a search for the absent unit takes.
        TestSupport::pumpFor (4000);
        EXPECT_EQ (deviceIp (*p), "10.77.0.3");
        EXPECT_EQ (knobValuesReceived (a), 0) << "the session reached a unit it does not name; Threshold there: " << a.control (2).value;
        EXPECT_EQ (savedUnit (*p), "10.77.0.3 ORVC000003");

        if (! switching.typed)
        {
            EXPECT_EQ (changes.firstTime (CONNECTION, "0"), -1) << "the instance left its unit";
        }
    }
}

// On its own unit C, the host restores a session naming a unit that is not on the network; when the instance
// asks C for its serial, C is busy and holds the answer for a moment (its stream goes on: it is not away).
// Once C answers again the session's values reach it: the window and the unit must not stay apart.
TEST (ConnectionEndToEnd, ARestoreReachesItsOwnUnitThatMissedOneQuestion)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001", "ORVC000003" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);
    auto& c = network.net.unit (1);
    c.turnKnob (2, 30.0, false);

    auto p = restoredInstance ("ORVC000003", "10.77.0.3");
    ASSERT_TRUE (settledOn (*p, "10.77.0.3"));
    a.clearRequests();

    emu::Faults busy;
    busy.neverAnswer = true;
    c.setFaults (busy);
    const auto restoredAt = monotonicMs();
    const auto absent = sessionFor ("ORVB000009", "10.77.0.9", { { 2, 55.0f } });
    p->setStateInformation (absent.getData(), (int) absent.getSize());

    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return countRequests (c, "/dinfo", restoredAt) > 0; }, 15000));
    c.clearFaults();

    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return c.control (2).value == 55.0; }, 30000))
        << "on " << deviceIp (*p) << ", push armed: " << (int) p->isParameterPushArmed()
        << "; Threshold in the window: " << LinkTest::plainValue (*p, "2") << ", at 10.77.0.3: " << c.control (2).value;
    EXPECT_EQ (deviceIp (*p), "10.77.0.3");
    EXPECT_EQ (knobValuesReceived (a), 0);
}

// On unit C (10.77.0.2), alone or with a sibling there, the host restores a session naming unit B at the address
// it had when the session was saved (10.77.0.9); B has moved since and answers at 10.77.0.3. B answers, so the
// instance goes to B, which gets the session's values, and C gets nothing: a unit is the one its serial names,
// wherever it is now.
TEST (ConnectionEndToEnd, ASessionNamingAUnitThatMovedReachesItAtItsNewAddress)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVC000003", "ORVB000002" });
    ASSERT_TRUE (network.ready());
    auto& c = network.net.unit (0);
    auto& b = network.net.unit (1);

    for (const bool withSibling : { false, true })
    {
        SCOPED_TRACE (withSibling ? "a sibling on C" : "alone");
        b.turnKnob (2, 30.0, false);

        auto p = restoredInstance ("ORVC000003", "10.77.0.2");
        auto sibling = withSibling ? restoredInstance ("ORVC000003", "10.77.0.2") : nullptr;
        ASSERT_TRUE (sibling == nullptr || waitForConnection (*sibling, 30000));
        ASSERT_TRUE (settledOn (*p, "10.77.0.2"));
        c.clearRequests();

        const auto ofB = sessionFor ("ORVB000002", "10.77.0.9", { { 2, 55.0f } });
        p->setStateInformation (ofB.getData(), (int) ofB.getSize());

        EXPECT_TRUE (TestSupport::pumpUntil ([&] { return deviceIp (*p) == "10.77.0.3" && b.control (2).value == 55.0; }, 30000))
            << "on " << deviceIp (*p) << "; Threshold at B: " << b.control (2).value << ", at C: " << c.control (2).value;
        EXPECT_EQ (knobValuesReceived (c), 0) << "the session of B reached C";
        EXPECT_EQ (savedUnit (*p), "10.77.0.3 ORVB000002");
    }
}

// On its own unit C, which answers no probe (typed once, or on another subnet), with unit A answering, the host
// restores a session naming a unit that is not on the network. Before the restore's look for that unit ends, the
// host bypasses the instance and releases it again (the user comparing the track with and without it), or the
// user asks for a new search. Neither picks a unit: its unit is still C, a restore moves it to no unit that its
// session does not name, and A, which a search finds, gets nothing of the session. Without the restore, the
// instance comes back to C either way.
TEST (ConnectionEndToEnd, TheHostsBypassOrASearchDuringARestoresLookForItsUnitKeepsTheInstanceOnItsOwn)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    auto& a = net.addUnit (unitWithSerial ("ORVA000001"));
    auto unlisted = unitWithSerial ("ORVC000003");
    unlisted.discoveryPort = 0;
    auto& c = net.addUnit (unlisted);
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

    struct Case { const char* name; bool bypass; };

    for (const auto& step : { Case { "the host's bypass set and released", true }, Case { "a new search", false } })
    {
        SCOPED_TRACE (step.name);
        c.turnKnob (2, 30.0, false);
        auto p = restoredInstance ("ORVC000003", "10.77.0.3");
        ASSERT_TRUE (settledOn (*p, "10.77.0.3"));
        a.clearRequests();

        const auto absent = sessionFor ("ORVB000009", "10.77.0.9", { { 2, 55.0f } });
        p->setStateInformation (absent.getData(), (int) absent.getSize());
        TestSupport::pumpFor (200);
        ASSERT_TRUE (ProcessorTestAccess::reconnectInFlight (*p));

        if (step.bypass)
        {
            p->applyBypassChange (true);
            TestSupport::pumpFor (200);
            p->applyBypassChange (false);
        }
        else
        {
            p->rescanDevices();
        }

        ASSERT_TRUE (waitForConnection (*p, 30000));
        TestSupport::pumpFor (3000);
        EXPECT_EQ (deviceIp (*p), "10.77.0.3") << "the restore moved the instance to a unit its session does not name";
        EXPECT_EQ (knobValuesReceived (a), 0) << "Threshold at 10.77.0.2: " << a.control (2).value;
        EXPECT_EQ (c.control (2).value, 55.0);
        EXPECT_EQ (LinkTest::plainValue (*p, "2"), 55.0f);
    }
}

// Two tracks on unit A, both active. The user identifies A from the first track's window (the blink takes about
// six seconds). Meanwhile the second track's session, in which Bypass is on, reaches A by the push its restore
// armed: its window opened for the first time, so it finds A, the unit its session names; or the host restored
// into it a session naming a unit that is not on the network, so after looking for that unit it stays on A. That
// Bypass was set on A after the blink began, as when a session's values reach the unit at the restore's step:
// the blink's hand-back must give way to it. A and the second track's window end bypassed, and agree.
TEST (ConnectionEndToEnd, ASessionPushedToAUnitThatASiblingBlinksKeepsItsBypass)
{
    REQUIRE_PRIVATE_NETWORK();
    Network network ({ "ORVA000001" });
    ASSERT_TRUE (network.ready());
    auto& a = network.net.unit (0);

    struct Case { const char* name; bool windowOpensMidBlink; };

    for (const auto& c : { Case { "its window opens mid-blink", true },
                           Case { "a session naming an absent unit restored mid-blink", false } })
    {
        SCOPED_TRACE (c.name);
        a.turnKnob (0, 0.0, false);

        auto blinker = restoredInstance ("ORVA000001", "10.77.0.2");
        ASSERT_TRUE (waitForConnection (*blinker, 30000));
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) blinker->apvts.state[PLUGIN_INIT]; }, 5000));

        std::unique_ptr<PluginProcessor> second;

        if (c.windowOpensMidBlink)
        {
            second = std::make_unique<PluginProcessor>();
            const auto ofA = sessionFor ("ORVA000001", "10.77.0.2", { { 0, 1.0f } });
            second->setStateInformation (ofA.getData(), (int) ofA.getSize());
            ASSERT_TRUE (second->isParameterPushArmed());
        }
        else
        {
            second = restoredInstance ("ORVA000001", "10.77.0.2");
            ASSERT_TRUE (waitForConnection (*second, 30000));
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! (bool) second->apvts.state[PLUGIN_INIT]
                                                              && ! second->isParameterPushArmed(); }, 5000));
        }

        TestSupport::pumpFor (500);
        ASSERT_EQ (a.control (0).value, 0.0);
        a.clearRequests();

        blinker->identifyDevice();
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return LinkTest::valuesSentFor (a, 0).size() >= 2; }, 5000));

        if (c.windowOpensMidBlink)
        {
            openEditorOnce (*second);
        }
        else
        {
            const auto absent = sessionFor ("ORVB000009", "10.77.0.9", { { 0, 1.0f } });
            second->setStateInformation (absent.getData(), (int) absent.getSize());
            ASSERT_TRUE (second->isParameterPushArmed());
        }

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! second->isParameterPushArmed() && deviceIp (*second) == "10.77.0.2"; }, 10000));
        ASSERT_TRUE (blinker->isIdentifyBlinking()) << "the push came after the blink: too slow to show the fault";
        ASSERT_EQ (LinkTest::plainValue (*second, "0"), 1.0f);

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! blinker->isIdentifyBlinking()
                                                          && ! ProcessorTestAccess::knobsOnTheirWayTo (*blinker, "10.77.0.2"); }, 15000));
        TestSupport::pumpFor (2000);

        EXPECT_EQ (deviceIp (*second), "10.77.0.2");
        EXPECT_EQ (LinkTest::plainValue (*second, "0"), 1.0f) << "the second track's window lost its session's Bypass";
        EXPECT_EQ (a.control (0).value, 1.0) << "Bypass values A got: " << ::testing::PrintToString (LinkTest::valuesSentFor (a, 0));
        EXPECT_EQ ((double) LinkTest::plainValue (*second, "0"), a.control (0).value) << "the second track's window and A differ";
    }
}
