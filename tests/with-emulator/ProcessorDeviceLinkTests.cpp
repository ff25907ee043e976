/*
 * Checks the shape of a freshly built processor's state tree, and how a restore decides
 * PLUGIN_INIT for the unit named by the instance's own DEVICE_IP and SERIAL. The restore test
 * points the processor at an emulated unit that leaves every connection unanswered, runs a table
 * of connection, address and serial cases, and times each setStateInformation call. A request made
 * during any restore would show up twice: as elapsed time near or past one second, and as an entry
 * in the unit's request log. PLUGIN_INIT must rise only in the first row, where the instance is
 * connected, has a usable serial and has an address without a port.
 */
#include "support/LinkTestSupport.h"
#include "support/TestSupport.h"
#include "EmulatedUnit.h"
#include "processor/PluginProcessor.h"
#include "platform/MonotonicClock.h"
#include <gtest/gtest.h>

using namespace KVR;

TEST (ProcessorDeviceLink, FreshTreeHasAnEmptyFoundUnitsListAndNameArrayAfterTheParameters)
{
    PluginProcessor processor;
    const auto& state = processor.apvts.state;

    juce::StringArray types;

    for (const auto& child : state)
        if (! child.hasType ("PARAM"))
            types.add (child.getType().toString());

    // StringArray equality also compares order, so the two non-PARAM children must follow the
    // parameters in exactly this order.
    EXPECT_EQ (types, juce::StringArray ({ "DEVICE_IP_LIST", "DNAME_ARRAY" }));
    EXPECT_EQ (state.getChildWithName (DEVICE_IP_LIST).getNumChildren(), 0);
    EXPECT_EQ (state.getChildWithName (DNAME_ARRAY).getNumChildren(), 0);
    EXPECT_EQ (state[SLAVE_CONNECTED_IP].toString(), "") << "the client heard the constructor's DEVICE_IP";
}

TEST (ProcessorDeviceLink, RestoreJudgesTheUnitAtTheInstancesOwnAddressWithoutAsking)
{
    REQUIRE_PRIVATE_NETWORK();

    // A unit that takes no connection at all: any request would hold the restore for seconds.
    emu::EmulatedUnit unit (LinkTestSupport::loopbackUnit ("127.0.0.2"));
    unit.start();
    LinkTestSupport::setFault (unit, [] (emu::Faults& f) { f.connectsUnanswered = true; });
    // The variable is set before any processor in the loop is built, and it is unset after the
    // loop so later tests do not inherit it.
    setenv ("KVR_DEVICE_HTTP_PORT", juce::String (unit.httpPort()).toRawUTF8(), 1);

    juce::MemoryBlock sessionWithoutSerial;
    // A session saved by a default processor holds no serial, so the restore itself never supplies
    // one; the outcome rests on the state each case sets just before it.
    PluginProcessor().getStateInformation (sessionWithoutSerial);

    struct Case { const char* name; bool connection; const char* deviceIp; const char* serial; bool pluginInit; };
    const Case cases[] = {
        { "connected to a unit that named its serial", true, "127.0.0.2", "ORV0000001", true },
        { "not connected", false, "127.0.0.2", "ORV0000001", false },
        { "no serial", true, "127.0.0.2", "", false },
        { "\"Error\" for a serial", true, "127.0.0.2", "Error", false },
        { "no strict address", true, "127.0.0.2:80", "ORV0000001", false },
        { "no address", true, "", "ORV0000001", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        unit.clearRequests();

        PluginProcessor processor;
        auto& state = processor.apvts.state;
        state.setProperty (DEVICE_IP, c.deviceIp, nullptr);
        state.setProperty (SERIAL, c.serial, nullptr);
        state.setProperty (CONNECTION, c.connection, nullptr);
        // PLUGIN_INIT is lowered first, so the expectation on it reflects only what the restore
        // decided for this row.
        state.setProperty (PLUGIN_INIT, false, nullptr);

        const auto start = monotonicMs();
        processor.setStateInformation (sessionWithoutSerial.getData(), (int) sessionWithoutSerial.getSize());
        const auto elapsed = monotonicMs() - start;

        EXPECT_EQ ((bool) state[PLUGIN_INIT], c.pluginInit);
        EXPECT_LT (elapsed, 1000) << "a restore waited on the network";
        EXPECT_TRUE (unit.requests().empty());
    }

    unsetenv ("KVR_DEVICE_HTTP_PORT");
}
