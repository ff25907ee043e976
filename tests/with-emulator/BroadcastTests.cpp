/*
 * Tests the broadcast sweep against emulated units in a private network: broadcast-address
 * arithmetic, the interface list, which replies are listed, and how SERIAL, the device list and
 * BROADCAST change. It also covers the result codes of a single probe, time bounds under noise,
 * stopping, and overlapping sweeps. Each sweep runs off the message thread through sweep(), which
 * times it. Results are read afterwards from the DeviceLink's state tree. Log lines are counted
 * before and after each sweep, so that only that sweep's own entries count.
 */
#include "support/LinkTestSupport.h"
#include "support/TestSupport.h"
#include "EmulatedUnit.h"
#include "NetNamespace.h"
#include "TestNetwork.h"
#include "platform/Ipv4Address.h"
#include "platform/MonotonicClock.h"
#include "platform/PlatformNetwork.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <set>
#include <thread>

using namespace KVR;
using LinkTestSupport::DeviceLink;
using LinkTestSupport::PropertyLog;

namespace
{
    // Takes the parsed value without checking it, so it is given only literal addresses.
    uint32_t ip (const char* text)    { return *Ipv4Address::parse (text); }

    struct Sweep
    {
        int result = 0;
        int64_t elapsedMs = 0;
    };

    // The sweep runs on another thread while this one waits; s is read only after the sweep has
    // returned.
    Sweep sweep (Broadcast& broadcast)
    {
        Sweep s;
        LinkTestSupport::runOffMessageThread ([&]
        {
            const auto start = monotonicMs();
            s.result = broadcast.broadcastToAllInterfaces();
            s.elapsedMs = monotonicMs() - start;
        });
        return s;
    }

    // Each child becomes "address serial", so a set compares them without regard to order. Two
    // identical children collapse into one entry, which is why the tests also check DEVICE_COUNT.
    std::set<juce::String> listedUnits (const juce::ValueTree& state)
    {
        std::set<juce::String> units;

        for (const auto& unit : state.getChildWithName (DEVICE_IP_LIST))
            units.insert (unit[DEVICE_IP].toString() + " " + unit[SERIAL].toString());

        return units;
    }

    // The log builds up across tests, so callers compare this count before and after a sweep
    // rather than against a fixed number.
    int sweepLogEntries (const juce::String& which)
    {
        int n = 0;

        for (const auto& line : LinkTestSupport::logLines())
            n += line.startsWith ("1:::" + which + " Broadcast To All Interfaces:::kvr_broadcast/Broadcast.cpp:::") ? 1 : 0;

        return n;
    }

    // No emulated unit has this address, so a test can see whether a sweep clears the list or
    // keeps it.
    void fillListWithAStaleUnit (juce::ValueTree& state)
    {
        juce::ValueTree stale (DEVICE_IP);
        stale.setProperty (DEVICE_IP, "10.77.0.99", nullptr);
        stale.setProperty (SERIAL, "STALE00001", nullptr);
        state.getChildWithName (DEVICE_IP_LIST).appendChild (stale, nullptr);
    }

    /** Sends datagrams to the probe's port from this namespace until destroyed. */
    class ChattySender
    {
    public:
        ChattySender (int intervalMs, size_t size) : fd (::socket (AF_INET, SOCK_DGRAM, 0))
        {
            thread = std::thread ([this, intervalMs, size]
            {
                const std::string noise (size, '\xff');
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_port = htons (Broadcast::probeSourcePort);
                to.sin_addr.s_addr = htonl (ip ("10.77.0.1"));

                // The flag is checked once per interval, so the destructor waits up to one
                // interval and one send.
                while (! stopping)
                {
                    ::sendto (fd, noise.data(), noise.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*> (&to), sizeof (to));
                    std::this_thread::sleep_for (std::chrono::milliseconds (intervalMs));
                }
            });
        }

        ~ChattySender()
        {
            // The thread is stopped and joined before the descriptor closes, so no send runs on a
            // closed socket.
            stopping = true;
            thread.join();
            ::close (fd);
        }

    private:
        int fd;
        std::atomic<bool> stopping { false };
        std::thread thread;
    };
}

TEST (BroadcastAddress, WorkedOutFromAddressAndMask)
{
    struct Case { const char* address; const char* mask; bool flag; const char* broadcast; };
    const Case cases[] = {
        { "192.168.1.20", "255.255.255.0", true, "192.168.1.255" },
        { "192.168.1.20", "255.255.255.0", false, "192.168.1.0" },
        { "0.0.0.0", "0.0.0.0", true, "255.255.255.255" },
        { "10.77.3.9", "255.255.0.0", true, "10.77.255.255" },
        { "10.0.0.1", "255.255.255.255", true, "10.0.0.1" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Ipv4Address::toString (Platform::broadcastAddressFor (ip (c.address), ip (c.mask), c.flag)), c.broadcast)
            << c.address << "/" << c.mask;
}

TEST (BroadcastInterfaces, UpNonLoopbackIpv4WithTheBroadcastWorkedOut)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;

    // An interface may report its own address as the broadcast address; it is never taken as it stands.
    emu::runCommand ({ "ip", "addr", "add", "10.78.0.1/24", "broadcast", "10.78.0.1", "dev", "emu-br0" });
    // orv-down0 gets an address but its link is never brought up, so the expected set leaves it
    // out, as it does loopback.
    emu::runCommand ({ "ip", "link", "add", "orv-down0", "type", "veth", "peer", "name", "orv-down1" });
    emu::runCommand ({ "ip", "addr", "add", "10.79.0.1/24", "dev", "orv-down0" });

    const auto interfaces = Platform::ipv4Interfaces();
    ASSERT_TRUE (interfaces.has_value());

    std::set<juce::String> seen;

    for (const auto& i : *interfaces)
        seen.insert (i.name + " " + Ipv4Address::toString (i.address) + " " + Ipv4Address::toString (i.netmask)
                     + " " + Ipv4Address::toString (i.broadcast));

    EXPECT_EQ (seen, (std::set<juce::String> { "emu-br0 10.77.0.1 255.255.255.0 10.77.0.255",
                                               "emu-br0 10.78.0.1 255.255.255.0 10.78.0.255" }));
}

TEST (Broadcast, SweepListsTheUnitsThatAnswer)
{
    REQUIRE_PRIVATE_NETWORK();

    struct Case
    {
        const char* name;
        std::vector<std::string> serials;     // one unit each, at 10.77.0.2, .3, ...
        bool secondAddressInSubnet;
        std::set<juce::String> listed;
        // Each unit sees one probe for every local address in its subnet. A second address (.50)
        // in the same /24 doubles the probes, while the list still holds one entry.
        size_t probesPerUnit;
    };

    const Case cases[] = {
        { "one unit", { "ORV0000001" }, false, { "10.77.0.2 ORV0000001" }, 1 },
        { "several units", { "ORV0000001", "ORV0000002", "ORV0000003" }, false,
          { "10.77.0.2 ORV0000001", "10.77.0.3 ORV0000002", "10.77.0.4 ORV0000003" }, 1 },
        { "same serial at two addresses", { "ORV0000007", "ORV0000007" }, false,
          { "10.77.0.2 ORV0000007", "10.77.0.3 ORV0000007" }, 1 },
        { "subnet probed twice: the second replies are duplicates", { "ORV0000001" }, true,
          { "10.77.0.2 ORV0000001" }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        emu::TestNetwork net;

        for (const auto& serial : c.serials)
        {
            emu::UnitConfig config;
            config.serial = serial;
            net.addUnit (config);
        }

        if (c.secondAddressInSubnet)
            emu::runCommand ({ "ip", "addr", "add", "10.77.0.50/24", "dev", "emu-br0" });

        // Waits until the units can be reached, so that a sweep is not measured against units
        // still starting.
        ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

        DeviceLink link;
        PropertyLog changes (link.state);
        const auto logStarts = sweepLogEntries ("Start"), logEnds = sweepLogEntries ("Ended");

        const auto s = sweep (*link.broadcast);

        // 1 here, and also when nobody answers; -1 only when there is no interface but loopback.
        EXPECT_EQ (s.result, 1);
        EXPECT_EQ (listedUnits (link.state), c.listed);
        EXPECT_EQ ((int) link.state[DEVICE_COUNT], (int) c.listed.size());
        EXPECT_FALSE ((bool) link.state[BROADCAST]);
        EXPECT_TRUE ((bool) link.state[CONNECTION]);
        // BROADCAST is set once for the sweep and cleared once at its end.
        EXPECT_EQ (changes.changesOf ({ "BROADCAST" }).joinIntoString (","), "BROADCAST=1,BROADCAST=0");

        // SERIAL was empty: the first unit accepted gives it, and it is the last found address.
        const auto found = link.broadcast->getFoundUnits();
        EXPECT_EQ (found.ips.size(), (int) c.listed.size());
        EXPECT_EQ (link.state[SERIAL].toString(), found.serials[0]);
        EXPECT_EQ (found.lastFoundIp, found.ips[0]);
        EXPECT_EQ (changes.changesOf ({ "SERIAL" }).size(), 1);

        // Every unit, duplicates and all, was probed exactly as often as its case expects.
        for (size_t i = 0; i < net.unitCount(); ++i)
            EXPECT_EQ (net.unit (i).probes().size(), c.probesPerUnit);

        // Each sweep logs one Start and one Ended entry.
        EXPECT_EQ (sweepLogEntries ("Start"), logStarts + 1);
        EXPECT_EQ (sweepLogEntries ("Ended"), logEnds + 1);
    }
}

// A reply whose serial holds characters that no unit sends is ignored like one that names no unit: it is
// not listed and does not give SERIAL, while the unit beside it is found.
TEST (Broadcast, ASerialThatNoUnitSendsIsIgnored)
{
    REQUIRE_PRIVATE_NETWORK();

    struct Case { const char* name; std::string serial; };
    const Case cases[] = {
        { "a lone surrogate", "ORV\xed\xa0\x80" "0001" },
        { "a control character", "ORV\x01" "000001" },
        { "a byte that is not UTF-8", "ORV\xff" "000001" },
        { "an over-long form of A", "ORV\xc1\x81" "00001" },
        { "a noncharacter", "ORV\xef\xbf\xbf" "0001" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        emu::TestNetwork net;
        net.addUnit();
        emu::UnitConfig other;
        other.serial = "ORV0000002";
        net.addUnit (other);
        ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

        emu::Faults faults;
        faults.probeSerial = c.serial;
        net.unit (0).setFaults (faults);

        DeviceLink link;
        EXPECT_EQ (sweep (*link.broadcast).result, 1);

        EXPECT_EQ (listedUnits (link.state), (std::set<juce::String> { "10.77.0.3 ORV0000002" }));
        EXPECT_EQ (link.broadcast->getFoundUnits().serials, juce::StringArray ("ORV0000002"));
        EXPECT_EQ (link.state[SERIAL].toString(), "ORV0000002");
    }
}

TEST (Broadcast, AStoredSerialIsLeftAlone)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    net.addUnit();
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

    DeviceLink link;
    link.setProperty (SERIAL, "ORV0000009");
    EXPECT_EQ (sweep (*link.broadcast).result, 1);

    EXPECT_EQ (listedUnits (link.state), (std::set<juce::String> { "10.77.0.2 ORV0000001" }));
    EXPECT_EQ (link.state[SERIAL].toString(), "ORV0000009");
    // When SERIAL is already stored, no unit is taken as the found one, and lastFoundIp stays
    // empty.
    EXPECT_EQ (link.broadcast->getFoundUnits().lastFoundIp, "");
}

TEST (Broadcast, NothingAnsweringKeepsTheListAndLeavesConnectionAlone)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    emu::UnitConfig silent;
    // With discoveryPort 0 the unit answers no probe, so the sweep must give up by itself.
    silent.discoveryPort = 0;
    net.addUnit (silent);

    DeviceLink link;
    fillListWithAStaleUnit (link.state);
    PropertyLog changes (link.state);
    const auto logStarts = sweepLogEntries ("Start"), logEnds = sweepLogEntries ("Ended");

    const auto s = sweep (*link.broadcast);

    EXPECT_EQ (s.result, 1);
    // The sweep waits at least firstReplyTimeoutMs for a first reply, less 50 ms of slack, before
    // ending.
    EXPECT_GE (s.elapsedMs, Broadcast::firstReplyTimeoutMs - 50);
    // No answer keeps the existing list, stale child included.
    EXPECT_EQ (listedUnits (link.state), (std::set<juce::String> { "10.77.0.99 STALE00001" }));
    EXPECT_FALSE (changes.sawChangeOf (CONNECTION));
    EXPECT_FALSE ((bool) link.state[BROADCAST]);
    EXPECT_EQ (sweepLogEntries ("Start"), logStarts + 1);
    EXPECT_EQ (sweepLogEntries ("Ended"), logEnds + 1);
}

TEST (Broadcast, OnlyLoopbackMeansNoSweep)
{
    REQUIRE_PRIVATE_NETWORK();
    DeviceLink link;
    fillListWithAStaleUnit (link.state);
    const auto logStarts = sweepLogEntries ("Start"), logEnds = sweepLogEntries ("Ended");

    EXPECT_EQ (sweep (*link.broadcast).result, -1);

    // Unlike a sweep that hears no answer, having only loopback empties the list.
    EXPECT_EQ (link.state.getChildWithName (DEVICE_IP_LIST).getNumChildren(), 0);
    EXPECT_FALSE ((bool) link.state[BROADCAST]);
    EXPECT_EQ (sweepLogEntries ("Start"), logStarts + 1);
    // Start is logged but Ended is not when there is no interface to sweep.
    EXPECT_EQ (sweepLogEntries ("Ended"), logEnds);
}

TEST (Broadcast, ProbeResults)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    DeviceLink link;
    const auto subnet = ip ("10.77.0.255");

    {
        // Another program holds the probe's port without address reuse.
        const int blocker = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (Broadcast::probeSourcePort);
        // Bound with no address-reuse option, so the probe cannot bind the same port and
        // probeInterface is expected to return 10.
        ASSERT_EQ (::bind (blocker, reinterpret_cast<sockaddr*> (&a), sizeof (a)), 0);
        EXPECT_EQ (link.broadcast->probeInterface (subnet), 10);
        ::close (blocker);
    }

    // With the port free and no unit on the subnet, the result is -6; with one unit answering it
    // is 1.
    EXPECT_EQ (link.broadcast->probeInterface (subnet), -6) << "nobody there";

    net.addUnit();
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));
    EXPECT_EQ (link.broadcast->probeInterface (subnet), 1);
    EXPECT_EQ (link.broadcast->getFoundUnits().ips, juce::StringArray ("10.77.0.2"));
}

TEST (Broadcast, AChattySenderCannotHoldTheProbe)
{
    REQUIRE_PRIVATE_NETWORK();

    struct Case { const char* name; int intervalMs; size_t size; int minMs, maxMs; };
    const Case cases[] = {
        { "floods: stops after its reply count", 1, 1500, 0, Broadcast::maxProbeMs - 500 },
        { "never falls silent: stops after its time", 100, 40, Broadcast::maxProbeMs - 100, Broadcast::maxProbeMs + 800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        emu::TestNetwork net;
        net.addUnit();
        ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));
        DeviceLink link;

        ChattySender chatty (c.intervalMs, c.size);
        const auto s = sweep (*link.broadcast);

        EXPECT_EQ (s.result, 1);
        EXPECT_GE (s.elapsedMs, c.minMs);
        EXPECT_LE (s.elapsedMs, c.maxMs);
        // The real unit is still listed, and nothing else is, despite the noise.
        EXPECT_EQ (listedUnits (link.state), (std::set<juce::String> { "10.77.0.2 ORV0000001" }));
    }
}

TEST (Broadcast, StopEndsASweepWithinASliceAndNothingOutlivesTheObject)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    emu::UnitConfig silent;
    silent.discoveryPort = 0;
    net.addUnit (silent);

    struct Case { const char* name; bool byJobRemoval; };
    const Case cases[] = { { "stop flag", false }, { "pool job removed", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto link = std::make_unique<DeviceLink>();
        // Starts at 99 so that a job that never returned is told apart from any result.
        std::atomic<int> result { 99 };
        std::atomic<int64_t> endedAt { 0 };

        // Run as the processor runs it: as a job of its own pool.
        juce::ThreadPool pool (1);
        pool.addJob ([&] { result = link->broadcast->broadcastToAllInterfaces(); endedAt = monotonicMs(); });

        // Waits until BROADCAST is set, so that the stop falls inside a running sweep.
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) link->state[BROADCAST]; }));
        const auto stopAt = monotonicMs();

        if (c.byJobRemoval)
            EXPECT_TRUE (pool.removeAllJobs (true, 1000));
        else
            link->broadcast->stopSweep();

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return endedAt.load() != 0; }, 2000));
        // Each way of stopping must end the sweep within 250 ms, and the result is still 1.
        EXPECT_LE (endedAt.load() - stopAt, 250);
        EXPECT_EQ (result.load(), 1);

        link.reset();
        LinkTestSupport::runPostedCalls();   // posted writes outlive the object harmlessly
    }
}

TEST (Broadcast, AStopBeforeASweepIsClearedByItsStart)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    net.addUnit();
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));

    DeviceLink link;
    // A stop with no sweep running must not carry over: the next sweep still runs and finds the
    // unit.
    link.broadcast->stopSweep();

    EXPECT_EQ (sweep (*link.broadcast).result, 1);
    EXPECT_EQ (listedUnits (link.state), (std::set<juce::String> { "10.77.0.2 ORV0000001" }));
}

TEST (Broadcast, OverlappingSweepsRunOneAfterTheOther)
{
    REQUIRE_PRIVATE_NETWORK();
    emu::TestNetwork net;
    auto& unit = net.addUnit();
    ASSERT_TRUE (LinkTestSupport::waitUntilReachable (net));
    DeviceLink link;

    std::atomic<int64_t> firstEnd { 0 };
    std::atomic<int> results { 0 };

    LinkTestSupport::runOffMessageThread ([&]
    {
        auto run = [&]
        {
            results += link.broadcast->broadcastToAllInterfaces();
            auto expected = (int64_t) 0;
            // Only the first sweep to return stores its end time, since the exchange succeeds only
            // while the value is still 0.
            firstEnd.compare_exchange_strong (expected, monotonicMs());
        };

        std::thread a (run), b (run);
        a.join();
        b.join();
    });

    EXPECT_EQ (results.load(), 2);
    const auto probes = unit.probes();
    ASSERT_EQ (probes.size(), 2u);
    // One probe per sweep, and the second one arrives no earlier than the first sweep's end, so
    // the sweeps ran one after the other.
    EXPECT_GE (probes[1].arrivalMs, firstEnd.load()) << "the second sweep probes only after the first has ended";
    EXPECT_EQ (listedUnits (link.state), (std::set<juce::String> { "10.77.0.2 ORV0000001" }));
}
