/*
 * Tests the device finder against emulated units over loopback and a test network: reading a
 * unit's serial from its dinfo reply, its stream port from its info reply, the check that a unit
 * is the right one, the stored-address path and the broadcast search. Most tests are case tables:
 * each case sets a fault on the emulator, calls one finder method, then compares the return value,
 * the properties written to the link's state and the log entries of one code. The search tests
 * read the state only after the finder's posted writes have run on the message thread.
 */
#include "support/LinkTestSupport.h"
#include "support/TestSupport.h"
#include "EmulatedUnit.h"
#include "TestNetwork.h"
#include "platform/MonotonicClock.h"
#include <gtest/gtest.h>

using namespace KVR;
using LinkTestSupport::DeviceLink;
using LinkTestSupport::PropertyLog;

namespace
{
    // Every single-unit test passes this one address both to the emulator and to the finder's
    // calls, so the two always agree.
    constexpr const char* unitIp = "127.0.0.2";

    // Owns an emulated unit at unitIp and starts it in the constructor, so it already listens
    // before any link is built; the unit stops when the holder goes out of scope at the end of the
    // test.
    struct LoopbackUnit
    {
        LoopbackUnit() : unit (std::make_unique<emu::EmulatedUnit> (LinkTestSupport::loopbackUnit (unitIp)))
        {
            unit->start();
        }

        std::unique_ptr<emu::EmulatedUnit> unit;
    };

    // Keeps the log lines whose text begins with the code followed by ":::", e.g. code 101 matches
    // "101:::Error in ..." but not "1011:::...", because the separator must follow the digits at
    // once.
    juce::StringArray entriesWithCode (int code)
    {
        juce::StringArray found;

        for (const auto& line : LinkTestSupport::logLines())
            if (line.startsWith (juce::String (code) + ":::"))
                found.add (line);

        return found;
    }

    // One serial per direct child of type SERIAL_ARRAY, in child order; a child without an item
    // gives an empty string, since reading a property of an invalid ValueTree yields a void var.
    juce::StringArray serialArray (const juce::ValueTree& state)
    {
        juce::StringArray serials;

        for (const auto& child : state)
            if (child.hasType (SERIAL_ARRAY))
                serials.add (child.getChildWithName (SERIAL_ARRAY_ITEM)[SERIAL].toString());

        return serials;
    }

    // The filter for PropertyLog::changesOf in the search tests: changes to any property outside
    // this list are left out of the compared sequence.
    const juce::StringArray searchOutcome { "SEARCHING_DEVICE_NUMBER", "DEVICE_IP", "SERIAL", "DEVICE_PORT", "DEVICE_FINDER",
                                            "CONNECTION", "DEVICE_CHECKER", "DEVICE_FINDER_RESULT",
                                            "DEVICE_FINDER_SEARCHING", "SERIAL_ALERT_WRONG_SERIAL" };
}

TEST (DeviceFinder, ConstructionAddsOneEmptyNameArray)
{
    DeviceLink link;
    EXPECT_EQ (link.state.getChildWithName (DNAME_ARRAY).getNumChildren(), 0);
    EXPECT_EQ (link.state.getChildWithName (DEVICE_IP_LIST).getNumChildren(), 0);
}

TEST (DeviceFinder, SerialFromDinfo)
{
    REQUIRE_PRIVATE_NETWORK();
    LoopbackUnit loopback;
    auto& unit = *loopback.unit;
    DeviceLink link (unit.httpPort());

    // The fault is applied before the call; log holds prefixes of the code-101 entries this case
    // must add, in the order they must appear.
    struct Case { const char* name; LinkTestSupport::FaultSetter fault; const char* serial; juce::StringArray log; };
    const Case cases[] = {
        { "a serial", {}, "ORV0000001", {} },
        { "an empty serial", [] (emu::Faults& f) { f.dinfoSerial = ""; }, "", {} },
        { "a serial that reads Error", [] (emu::Faults& f) { f.dinfoSerial = "Error"; }, "Error", {} },
        { "199 characters", [] (emu::Faults& f) { f.closeEarly = true; f.closeEarlyAfterBytes = 199; }, "Error",
          { "101:::Error in GetSerialFromDevice, length is 199 returned = " } },
        { "Error 404 in the reply", [] (emu::Faults& f) { f.dinfoName = "Error 404"; }, "Error",
          { "101:::Error in GetSerialFromDevice, find 404 1:::kvr_device_finder/DeviceFinder.cpp:::80:::" } },
        { "short and Error 404: both entries, 404 first", [] (emu::Faults& f) { f.dinfoName = "Error 404"; f.closeEarly = true; f.closeEarlyAfterBytes = 150; },
          "Error", { "101:::Error in GetSerialFromDevice, find 404 1:::", "101:::Error in GetSerialFromDevice, length is 150 returned = " } },
        { "refused", [] (emu::Faults& f) { f.refuseConnections = true; }, "Error", {} },
        // Characters that no unit sends: the answer is refused as one without a serial is.
        { "a lone surrogate", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xed\xa0\x80" "0001"; }, "Error", {} },
        { "a control character", [] (emu::Faults& f) { f.dinfoSerial = "ORV\x01" "000001"; }, "Error", {} },
        { "a C1 control character", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xc2\x85" "00001"; }, "Error", {} },
        { "a byte that is not UTF-8", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xff" "000001"; }, "Error", {} },
        { "an over-long form of A", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xc1\x81" "00001"; }, "Error", {} },
        { "a noncharacter", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xef\xbf\xbf" "0001"; }, "Error", {} },
        { "a replacement character", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xef\xbf\xbd" "0001"; }, "Error", {} },
        { "a letter beyond ASCII is a serial", [] (emu::Faults& f) { f.dinfoSerial = "ORV\xc3\x84" "00001"; },
          "ORV\xc3\x84" "00001", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkTestSupport::setFault (unit, c.fault);
        // The log file accumulates over all cases, so only entries past this count belong to the
        // current case.
        const auto logBefore = entriesWithCode (101).size();

        EXPECT_EQ (link.finder->GetSerialFromDevice (unitIp), juce::String::fromUTF8 (c.serial));

        const auto log = entriesWithCode (101);
        // Asserted rather than expected so that a missing entry stops the case before the loop
        // below indexes past the end.
        ASSERT_EQ (log.size() - logBefore, c.log.size());

        // Prefix matches only, because each entry ends with reply text and a result that vary.
        for (int i = 0; i < c.log.size(); ++i)
            EXPECT_TRUE (log[logBefore + i].startsWith (c.log[i])) << log[logBefore + i];
    }

    // The short reply's entry ends with the reply itself, a blank and the ping's result.
    EXPECT_TRUE (juce::String (LinkTestSupport::logFile().loadFileAsString())
                     .contains (" returned = " + juce::String (emu::dinfoReply ("ORVELRC", "ORV0000001", unitIp).substr (0, 199))
                                + " 1:::kvr_device_finder/DeviceFinder.cpp:::86:::\r\n"));
}

TEST (DeviceFinder, StreamPortFromInfo)
{
    REQUIRE_PRIVATE_NETWORK();

    // Derived from the same reply builder the emulator uses, so the cut lands relative to the
    // "port" key wherever the reply puts it rather than at a fixed byte count.
    const auto endsAfterPortKey = emu::infoReply ("ORVELRC", 50004, false).find ("\"port\"") + 5;

    // published is the DEVICE_PORT value expected after the call; "untouched" means the finder
    // must not write it at all, while a refused connection writes -1.
    struct Case { const char* name; uint16_t streamPort; LinkTestSupport::FaultSetter fault; int result; juce::var published; };
    const Case cases[] = {
        { "50004", 50004, {}, 50004, 50004 },
        { "4029 and a comma", 4029, {}, 4029, 4029 },
        { "server error", 50004, [] (emu::Faults& f) { f.infoServerError = true; }, -1, juce::var ("untouched") },
        { "refused", 50004, [] (emu::Faults& f) { f.refuseConnections = true; }, -1, -1 },
        { "ends right after the key", 50004, [&] (emu::Faults& f) { f.closeEarly = true; f.closeEarlyAfterBytes = endsAfterPortKey; },
          0, juce::var ("untouched") },
        // Five digits or a sign that name no port: no stream port, nothing published.
        { "65535", 50004, [] (emu::Faults& f) { f.infoPort = 65535; }, 65535, 65535 },
        { "above 65535", 50004, [] (emu::Faults& f) { f.infoPort = 70000; }, -1, juce::var ("untouched") },
        { "99999", 50004, [] (emu::Faults& f) { f.infoPort = 99999; }, -1, juce::var ("untouched") },
        { "negative", 50004, [] (emu::Faults& f) { f.infoPort = -5; }, -1, juce::var ("untouched") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh unit per case, because the stream port is part of the unit's configuration, not
        // a fault that can be switched on a running unit.
        emu::EmulatedUnit unit (LinkTestSupport::loopbackUnit (unitIp, c.streamPort));
        unit.start();

        LinkTestSupport::setFault (unit, c.fault);
        DeviceLink link (unit.httpPort());
        // A marker no finder would write, so a case can tell "left alone" from "written".
        link.setProperty (DEVICE_PORT, "untouched");

        EXPECT_EQ (link.finder->queryDevicePort (unitIp), c.result);
        EXPECT_EQ (link.state[DEVICE_PORT], c.published);
    }
}

TEST (DeviceFinder, RightDeviceCheck)
{
    REQUIRE_PRIVATE_NETWORK();
    LoopbackUnit loopback;
    auto& unit = *loopback.unit;

    // As the table reads, 1 is a match or no usable stored serial, 2 a unit of the right kind with
    // another serial, -1 a reply that rules the unit out and -2 no reply.
    struct Case { const char* name; const char* storedSerial; LinkTestSupport::FaultSetter fault; int result; };
    const Case cases[] = {
        { "no serial stored", "", {}, 1 },
        { "its serial", "ORV0000001", {}, 1 },
        { "another serial", "ORV0000002", {}, 2 },
        { "a stored Error is no serial", "Error", {}, 1 },
        { "another name", "", [] (emu::Faults& f) { f.dinfoName = "OTHERKIND"; }, -1 },
        { "another name, its serial", "ORV0000001", [] (emu::Faults& f) { f.dinfoName = "OTHERKIND"; }, -1 },
        { "404 inside the serial", "ORV0404001", [] (emu::Faults& f) { f.dinfoSerial = "ORV0404001"; }, -1 },
        { "no reply", "", [] (emu::Faults& f) { f.refuseConnections = true; }, -2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkTestSupport::setFault (unit, c.fault);
        // A new link per case, so the serial stored by one case cannot leak into the next.
        DeviceLink link (unit.httpPort());
        link.setProperty (SERIAL, c.storedSerial);

        EXPECT_EQ (link.finder->CheckRightDevice (unitIp), c.result);
    }
}

TEST (DeviceFinder, StoredAddressOfTheWrongKindIsLoggedAndKept)
{
    REQUIRE_PRIVATE_NETWORK();
    LoopbackUnit loopback;
    // The fault is set before the link exists, so the very first dinfo reply the finder sees
    // already names another kind.
    loopback.unit->setFaults ([] { emu::Faults f; f.dinfoName = "OTHERKIND"; return f; }());

    DeviceLink link (loopback.unit->httpPort());
    link.setProperty (DEVICE_IP, unitIp);

    int result = 0;
    // Run off the message thread, as the finder does in use; the finder's state writes are posted
    // back rather than made from here.
    LinkTestSupport::runOffMessageThread ([&] { result = link.finder->tryStoredIp(); });

    EXPECT_EQ (result, -1);
    EXPECT_EQ (link.state[DEVICE_IP].toString(), unitIp) << "it still gives a serial, so its address stays";
    EXPECT_EQ (entriesWithCode (121).size(), 1);
}

TEST (DeviceFinder, SearchAtTheStoredAddressPublishesInOrderEvenAfterTheFinderIsGone)
{
    REQUIRE_PRIVATE_NETWORK();
    LoopbackUnit loopback;

    // Held by pointer so the link, and its finder with it, can be destroyed while the posted
    // writes are still queued.
    auto link = std::make_unique<DeviceLink> (loopback.unit->httpPort());
    link->setProperty (DEVICE_IP, unitIp);
    // A ValueTree copy shares the same underlying data, so the log and the later checks still see
    // the tree once the link is gone.
    auto state = link->state;
    PropertyLog changes (state);

    // The search runs off the message thread; its writes are posted and only run after the link is gone.
    int result = 0;
    // A bare thread joined at once: no message loop has run yet, so none of the posted writes can
    // have landed.
    std::thread ([&] { result = link->finder->searchDevice(); }).join();
    EXPECT_FALSE (changes.sawChangeOf (DEVICE_FINDER_SEARCHING));

    link.reset();
    // The queued writes run only now, after the finder is destroyed; the checks below show they
    // still arrive in order.
    LinkTestSupport::runPostedCalls();

    EXPECT_EQ (result, 1);
    EXPECT_EQ (changes.changesOf (searchOutcome),
               juce::StringArray ({ "SEARCHING_DEVICE_NUMBER=1", "SERIAL=ORV0000001", "DEVICE_PORT=50004", "DEVICE_FINDER=0",
                                    "CONNECTION=1", "DEVICE_CHECKER=0", "DEVICE_FINDER_RESULT=1",
                                    "DEVICE_FINDER_SEARCHING=0" }));
    EXPECT_EQ (state[SLAVE_CONNECTED_IP].toString(), unitIp);
    // Exact text, including source position, of the one entry the finder writes on a find.
    EXPECT_TRUE (entriesWithCode (35).contains ("35:::Device gefunden :::kvr_device_finder/DeviceFinder.cpp:::160:::"));
}

TEST (DeviceFinder, SearchByBroadcast)
{
    REQUIRE_PRIVATE_NETWORK();

    // Units answer a broadcast in no fixed order: "{ip0}" and "{serial0}" stand for the unit accepted first.
    struct Case
    {
        const char* name;
        std::vector<std::string> serials;   // units at 10.77.0.2, .3, ...; none: one unit that does not answer
        const char* storedSerial;
        int result;
        // Expected changes in order; "{ip0}" and "{serial0}" are filled in after the search from
        // the unit that was accepted first.
        juce::StringArray outcome;
    };

    const Case cases[] = {
        { "one unit of another serial is taken", { "ORV0000002" }, "ORV0000001", 1,
          { "SEARCHING_DEVICE_NUMBER=1", "CONNECTION=1", "DEVICE_IP=10.77.0.2", "SERIAL=ORV0000002", "DEVICE_PORT=50004",
            "DEVICE_FINDER=0", "DEVICE_FINDER_RESULT=1", "DEVICE_FINDER_SEARCHING=0" } },
        { "two units, no serial stored: the first", { "ORV0000001", "ORV0000002" }, "", 1,
          { "SEARCHING_DEVICE_NUMBER=1", "SERIAL={serial0}", "CONNECTION=1", "DEVICE_IP={ip0}", "DEVICE_PORT=50004",
            "DEVICE_FINDER=0", "DEVICE_FINDER_RESULT=1", "DEVICE_FINDER_SEARCHING=0" } },
        { "two units, one carries the stored serial", { "ORV0000001", "ORV0000002" }, "ORV0000002", 1,
          { "SEARCHING_DEVICE_NUMBER=1", "CONNECTION=1", "DEVICE_IP=10.77.0.3", "DEVICE_PORT=50004",
            "DEVICE_FINDER=0", "DEVICE_FINDER_RESULT=1", "DEVICE_FINDER_SEARCHING=0" } },
        { "two units, neither carries it", { "ORV0000001", "ORV0000002" }, "ORV0000009", 1,
          { "SEARCHING_DEVICE_NUMBER=1", "CONNECTION=1", "SERIAL_ALERT_WRONG_SERIAL=1", "DEVICE_FINDER_RESULT=1",
            "DEVICE_FINDER_SEARCHING=0" } },
        { "nobody answers", {}, "", -1,
          { "SEARCHING_DEVICE_NUMBER=1", "DEVICE_FINDER=0", "DEVICE_FINDER_RESULT=-1", "DEVICE_FINDER_SEARCHING=0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        emu::TestNetwork net;

        if (c.serials.empty())
        {
            emu::UnitConfig silent;
            silent.discoveryPort = 0;
            net.addUnit (silent);
        }

        for (const auto& serial : c.serials)
        {
            emu::UnitConfig config;
            config.serial = serial;
            net.addUnit (config);
        }

        // Without this, a unit not yet listening could miss the broadcast and the outcome would
        // depend on timing.
        ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

        DeviceLink link;
        link.setProperty (SERIAL, c.storedSerial);
        // Filled by the first search and compared against the second, which must not add a serial
        // already listed.
        juce::StringArray serialArrayAfterFirst;

        // A second search finds the same units again, and lists no serial twice.
        for (int search = 0; search < 2; ++search)
        {
            // A new log per search, so the second search's changes are not mixed with the first's.
            PropertyLog changes (link.state);
            int result = 0;
            LinkTestSupport::runOffMessageThread ([&] { result = link.finder->searchDevice(); });
            EXPECT_EQ (result, c.result);

            const auto listedSerials = serialArray (link.state);

            // The second search checks only the listing; the order of changes is compared on the
            // first search alone.
            if (search == 1)
            {
                EXPECT_EQ (listedSerials, serialArrayAfterFirst);
                break;
            }

            serialArrayAfterFirst = listedSerials;
            const auto found = link.broadcast->getFoundUnits();
            auto expected = c.outcome;

            for (auto& e : expected)
                e = e.replace ("{ip0}", found.ips[0]).replace ("{serial0}", found.serials[0]);

            EXPECT_EQ (changes.changesOf (searchOutcome), expected);

            // Of several units, each one looked at before the choice (all, when none is chosen) is listed by serial.
            juce::StringArray passedOver;
            // -1 when DEVICE_IP names none of the found units, as when no unit carries the stored
            // serial.
            const auto chosen = found.ips.indexOf (link.state[DEVICE_IP].toString());

            // With units at .2 and .3 and the stored serial on .3 answering second, chosen is 1
            // and only .2's serial is expected; with one unit nothing is listed; with chosen at -1
            // every unit's serial is.
            for (int i = 0; found.ips.size() > 1 && i < (chosen < 0 ? found.ips.size() : chosen); ++i)
                passedOver.add (found.serials[i]);

            EXPECT_EQ (listedSerials, passedOver);
        }
    }
}
