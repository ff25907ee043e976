// Presets with the device link running: a load moves the unit's controls and leaves the connection alone.

#include "unit/PresetTestSupport.h"
#include "ProcessorTestSupport.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

using namespace KVR;
using namespace LinkTest;

namespace
{
    // Helpers index these thirteen ids by position, so index 0 is id "1" and index 9 is id "0".
    // The first nine get continuous values and the last four get 0 or 1.
    const juce::StringArray controlIds { "1", "3", "5", "7", "9", "2", "4", "6", "8", "0", "10", "11", "12" };

    juce::ValueTree unitEntry (const juce::String& address, const juce::String& serial)
    {
        // The entry has the same shape as one child of DEVICE_IP_LIST, so it can be appended to
        // the state's found units.
        juce::ValueTree unit (DEVICE_IP);
        unit.setProperty (DEVICE_IP, address, nullptr);
        unit.setProperty (SERIAL, serial, nullptr);
        return unit;
    }

    // presetValue gives 20, 40 up to 180 for indices 0 to 8, and 1, 0, 1, 0 for indices 9 to 12.
    // otherValue gives 5, 12 up to 61 and the opposite switch states, so every control differs
    // between the two sets.
    float presetValue (int index)    { return index < 9 ? 20.0f + 20.0f * (float) index : (float) (index % 2); }
    float otherValue (int index)     { return index < 9 ? 5.0f + 7.0f * (float) index : (float) ((index + 1) % 2); }
}

TEST (PresetEndToEnd, LoadMovesTheUnitAndKeepsTheConnection)
{
    REQUIRE_PRIVATE_NETWORK();
    PresetTest::clearPresetFolder();
    emu::EmulatedUnit unit { loopbackUnit() };
    unit.start();
    unit.setFaults (silentStream());

    PluginProcessor p;
    ASSERT_NE (p.presetManager, nullptr);
    auto& presets = *p.presetManager;
    attach (p, "127.0.0.2", (int) unit.httpPort());
    p.apvts.state.setProperty (CONNECTION, true, nullptr);
    p.apvts.state.setProperty (SERIAL, "ORV0000001", nullptr);
    // Connection state is seeded here so that later checks can show a load keeps it.
    p.apvts.state.getChildWithName (DEVICE_IP_LIST).appendChild (unitEntry ("127.0.0.2", "ORV0000001"), nullptr);

    for (int i = 0; i < controlIds.size(); ++i)
        moveParameter (p, controlIds[i], presetValue (i));

    // The preset is saved with presetValue. The controls then move to otherValue so the load has
    // something to change.
    ASSERT_TRUE (presets.savePreset ("Live/Mix").wasOk());

    for (int i = 0; i < controlIds.size(); ++i)
        moveParameter (p, controlIds[i], otherValue (i));

    const auto unitAt = [&] (float (*value) (int))
    {
        // This compares each emulated control, looked up by numeric id, exactly against the
        // helper's value at the same index.
        for (int i = 0; i < controlIds.size(); ++i)
            if (unit.control (controlIds[i].getIntValue()).value != value (i))
                return false;

        return true;
    };

    // Waiting until the unit holds otherValue means any later move can only come from the load.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return unitAt (otherValue); }));
    const auto foundBefore = p.apvts.state.getChildWithName (DEVICE_IP_LIST).createCopy();

    // A broken file: nothing changes and nothing is sent.
    PresetTest::writeFile ("Broken.fxb", "<ORVELRC DEVICE_IP=\"unit.example\"><PARAM id=\"1\" value=\"1\"/></ORVELRC>");
    // Requests are cleared so that anything recorded afterwards comes from the failed load.
    unit.clearRequests();
    EXPECT_TRUE (presets.loadPreset ("Broken").failed());
    TestSupport::pumpFor (100);
    // After 100 ms the failed load must have sent no request at all.
    EXPECT_TRUE (unit.requests().empty());

    ASSERT_TRUE (presets.loadPreset ("Live/Mix").wasOk());

    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return unitAt (presetValue); })) << "the unit's controls follow the preset";

    // The host-side parameters, read as plain values, match the preset too.
    for (int i = 0; i < controlIds.size(); ++i)
        EXPECT_EQ (plainValue (p, controlIds[i]), presetValue (i)) << controlIds[i];

    const auto& state = p.apvts.state;
    EXPECT_EQ (state[DEVICE_IP].toString(), "127.0.0.2");
    EXPECT_TRUE ((bool) state[CONNECTION]);
    EXPECT_EQ (state[SERIAL].toString(), "ORV0000001");
    EXPECT_TRUE (state.getChildWithName (DEVICE_IP_LIST).isEquivalentTo (foundBefore));
    // The processor's state mirror must read DEVICE_IP from the replacing tree.
    EXPECT_EQ (p.getStateMirror().getDeviceIp(), "127.0.0.2") << "the threads' copy follows the new tree";
    EXPECT_EQ (state["presetName"].toString(), "Live/Mix");
}

// The sweep keeps writing into the list it made when it was built; after a load that list must still be
// the one in the state, or the found units freeze at the moment of the load.
TEST (PresetEndToEnd, FoundUnitsStayLiveAfterALoad)
{
    REQUIRE_PRIVATE_NETWORK();
    PresetTest::clearPresetFolder();
    emu::TestNetwork net;

    PresetTest::Host host;
    // The mirror and the Broadcast are both built on the host's state before any load replaces it.
    StateMirror mirror { host.apvts.state };
    Broadcast broadcast ("ORVELRC", host.apvts.state, mirror);

    // Saving and then loading before a unit exists means the sweep's list was made for a state the
    // load has already replaced.
    ASSERT_TRUE (host.presets.savePreset ("Vocals").wasOk());
    ASSERT_TRUE (host.presets.loadPreset ("Vocals").wasOk());

    net.addUnit();
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));
    int sweep = 0;
    // The sweep blocks, so it runs off the message thread. It returns the number of units it
    // found.
    LinkTestSupport::runOffMessageThread ([&] { sweep = broadcast.broadcastToAllInterfaces(); });
    EXPECT_EQ (sweep, 1);

    EXPECT_TRUE (TestSupport::pumpUntil ([&]
    {
        // The list is fetched from the live state on each poll, not kept from before.
        const auto list = host.apvts.state.getChildWithName (DEVICE_IP_LIST);
        return list.getNumChildren() == 1 && list.getChild (0)[DEVICE_IP].toString() == "10.77.0.2";
    })) << "the found unit shows in the state's list";
}

// A preset holds no connection state. Saved in each state the link can be in, its file holds settings and
// controls only; loaded into an instance in each of those states, it changes nothing of that state: the
// same root properties and found units.
TEST (PresetEndToEnd, NoConnectionStateInAnyState)
{
    REQUIRE_PRIVATE_NETWORK();
    PresetTest::clearPresetFolder();
    emu::EmulatedUnit unit { loopbackUnit() };
    unit.start();
    unit.setFaults (silentStream());

    const auto connect = [&] (PluginProcessor& p)
    {
        // This puts an instance into the full connected state: link attached, serial set, search
        // over, UDP connected, and the unit listed.
        attach (p, "127.0.0.2", (int) unit.httpPort());
        auto& state = p.apvts.state;
        state.setProperty (SERIAL, "ORV0000001", nullptr);
        state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);
        state.setProperty (CONNECTION, true, nullptr);
        state.setProperty (UDP_CONNECTED, true, nullptr);
        state.setProperty (UDP_CONNECTION_REASON, "Receiving data", nullptr);
        state.getChildWithName (DEVICE_IP_LIST).appendChild (unitEntry ("127.0.0.2", "ORV0000001"), nullptr);
    };

    // The unit reports control 5, under its own hand or not.
    const auto report = [] (PluginProcessor& p, bool manual)
    {
        // Control 5 is reported at 100 with the manual flag given. Pumping past the echo window
        // lets the report be taken as the unit's own.
        p.apvts.state.setProperty (UDP_JSON_DATA_KNOBS, reportParts (controlsWith ({ { 5, 100.0, manual } })).knobs, nullptr);
        TestSupport::pumpFor (PluginProcessor::echoWindowMs + 10);
    };

    // heldByUnit is whether control 5 is expected to be under the unit's manual override.
    struct Case { juce::String what; std::function<void (PluginProcessor&)> enter; bool heldByUnit; };
    const Case cases[] = {
        { "searching",                    [] (PluginProcessor&) {}, false },   // as an instance starts
        { "arbitration text set",         [] (PluginProcessor& p)
                                          {
                                              p.apvts.state.setProperty (DEVICE_FINDER_SEARCHING, false, nullptr);
                                              p.apvts.state.setProperty (SERIAL, "ORV0000007", nullptr);
                                              p.setArbitrationReason ("Saved device ORV0000007 isn't on the network.");
                                          }, false },
        { "a knob under the unit's hand", [&] (PluginProcessor& p) { connect (p); report (p, true); }, true },
        { "connected",                    [&] (PluginProcessor& p) { connect (p); report (p, false); }, false },
    };

    // These are the only root attributes allowed in a saved file.
    const juce::StringArray settings { "presetName", PORT.toString(), BRIGHTNESS_SCREEN_LED.toString(), COMP.toString() };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("saved: " + c.what);
        PluginProcessor p;

        for (int i = 0; i < controlIds.size(); ++i)
            moveParameter (p, controlIds[i], presetValue (i));

        c.enter (p);
        ASSERT_TRUE (p.presetManager->savePreset (c.what).wasOk());

        // The saved file is read back as XML, so the check covers what was actually written.
        const auto xml = juce::XmlDocument::parse (p.presetManager->getPresetFile (c.what));
        ASSERT_NE (xml, nullptr);

        for (int i = 0; i < xml->getNumAttributes(); ++i)
            EXPECT_TRUE (settings.contains (xml->getAttributeName (i))) << "in the file: " << xml->getAttributeName (i);

        // The file has exactly one element per control.
        EXPECT_EQ (xml->getNumChildElements(), controlIds.size());

        for (auto* child : xml->getChildIterator())
            EXPECT_EQ (child->getNumChildElements(), 0) << "no control under the unit's hand in the file";
    }

    // Each live state loads every saved preset, giving four by four combinations.
    for (const auto& live : cases)
    {
        SCOPED_TRACE ("live: " + live.what);
        PluginProcessor p;
        live.enter (p);

        for (int i = 0; i < controlIds.size(); ++i)
            moveParameter (p, controlIds[i], otherValue (i));

        TestSupport::pumpFor (100);
        unit.clearRequests();
        p.presetManager->currentPreset = "None yet";     // each load then changes it only
        // The snapshot is taken after the state was entered and the controls moved, so it is the
        // baseline every load is compared against.
        const auto before = p.apvts.state.createCopy();
        // This confirms the override precondition before any load.
        EXPECT_EQ (p.getStateMirror().isManualOverride (5), live.heldByUnit);

        for (const auto& saved : cases)
        {
            SCOPED_TRACE ("loaded: " + saved.what);
            ASSERT_TRUE (p.presetManager->loadPreset (saved.what).wasOk());
            TestSupport::pumpFor (100);

            const auto& state = p.apvts.state;
            EXPECT_EQ (state["presetName"].toString(), saved.what);
            // Matching the property count rules out added or dropped properties. The loop then
            // requires every value except presetName to be unchanged.
            EXPECT_EQ (state.getNumProperties(), before.getNumProperties());

            for (int i = 0; i < before.getNumProperties(); ++i)
            {
                if (const auto property = before.getPropertyName (i); property.toString() != "presetName")
                {
                    EXPECT_EQ (state[property], before[property]) << property.toString();
                }
            }

            // The found units must stay the same after each load.
            EXPECT_TRUE (state.getChildWithName (DEVICE_IP_LIST).isEquivalentTo (before.getChildWithName (DEVICE_IP_LIST)));

            // Replacing the state drops the unit's override flags; its next report brings them back.
            for (const auto& id : controlIds)
                EXPECT_FALSE (state.getChildWithProperty ("id", id).getChildWithName (MANUAL_OVERRIDE).isValid()) << id;

            // Control 1 takes the preset's index 0 value, which is 20.
            EXPECT_EQ (plainValue (p, "1"), presetValue (0));
        }

        if (live.heldByUnit)
        {
            // This re-announces the stored knob report without changing it, as if it had just
            // arrived from the unit.
            p.apvts.state.sendPropertyChangeMessage (UDP_JSON_DATA_KNOBS);
            TestSupport::pumpFor (PluginProcessor::echoWindowMs + 10);
            EXPECT_TRUE (p.getStateMirror().isManualOverride (5)) << "the unit's next report holds the knob again";
        }
    }
}
