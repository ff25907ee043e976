/*
 * Checks the fresh state tree's children after the parameters, and how a session restore checks
 * the unit at the instance's own address against an emulated unit on a loopback address. Each
 * restore case sets the instance's address, serial and PLUGIN_INIT first, then reads PLUGIN_INIT
 * and the HTTP requests the unit received.
 */
#include "support/LinkTestSupport.h"
#include "support/TestSupport.h"
#include "EmulatedUnit.h"
#include "processor/PluginProcessor.h"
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

    // Only these two non-parameter children exist, in this order, and both start empty.
    EXPECT_EQ (types, juce::StringArray ({ "DEVICE_IP_LIST", "DNAME_ARRAY" }));
    EXPECT_EQ (state.getChildWithName (DEVICE_IP_LIST).getNumChildren(), 0);
    EXPECT_EQ (state.getChildWithName (DNAME_ARRAY).getNumChildren(), 0);
    EXPECT_EQ (state[SLAVE_CONNECTED_IP].toString(), "") << "the client heard the constructor's DEVICE_IP";
}

TEST (ProcessorDeviceLink, RestoreChecksTheUnitAtTheInstancesOwnAddress)
{
    REQUIRE_PRIVATE_NETWORK();

    emu::EmulatedUnit unit (LinkTestSupport::loopbackUnit ("127.0.0.2"));
    unit.start();

    // The HTTP port comes from the environment, and still never reaches the Host line.
    setenv ("KVR_DEVICE_HTTP_PORT", juce::String (unit.httpPort()).toRawUTF8(), 1);

    juce::MemoryBlock sessionWithoutSerial;
    // A session saved by a fresh processor, restored into each case below.
    PluginProcessor().getStateInformation (sessionWithoutSerial);

    struct Case { const char* name; const char* deviceIp; LinkTestSupport::FaultSetter fault; bool pluginInit; size_t requests; };
    // PLUGIN_INIT turns true only when the unit at the address answers as the right kind; another
    // kind still gets one request, while a refused connection or an empty address gets none.
    const Case cases[] = {
        { "the right unit", "127.0.0.2", {}, true, 1 },
        { "another kind of unit", "127.0.0.2", [] (emu::Faults& f) { f.dinfoName = "OTHERKIND"; }, false, 1 },
        { "refused", "127.0.0.2", [] (emu::Faults& f) { f.refuseConnections = true; }, false, 0 },
        { "no address", "", {}, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkTestSupport::setFault (unit, c.fault);
        unit.clearRequests();

        PluginProcessor processor;
        processor.apvts.state.setProperty (DEVICE_IP, c.deviceIp, nullptr);
        processor.apvts.state.setProperty (SERIAL, "ORV0000001", nullptr);
        processor.apvts.state.setProperty (PLUGIN_INIT, false, nullptr);

        processor.setStateInformation (sessionWithoutSerial.getData(), (int) sessionWithoutSerial.getSize());

        EXPECT_EQ ((bool) processor.apvts.state[PLUGIN_INIT], c.pluginInit);
        const auto requests = unit.requests();
        ASSERT_EQ (requests.size(), c.requests);

        if (! requests.empty())
            EXPECT_EQ (requests[0].raw, "GET /dinfo HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    }

    // Unset so that later tests build processors with the default port.
    unsetenv ("KVR_DEVICE_HTTP_PORT");
}
