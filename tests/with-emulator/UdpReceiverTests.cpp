/*
 * Checks how the processor's UDP receiver follows DEVICE_IP and DEVICE_PORT. It holds the stream
 * port and accepts datagrams only from the followed address. It splits each report at its first
 * "]]," into a knobs part and a comp part written to the state tree, and reports UDP_CONNECTED
 * with a reason. Tests send datagrams themselves with sendDatagram or sendFrom, then pump the
 * message loop until the state shows the result, since writes are posted to the message thread.
 * RootChanges records the order and number of root property changes. PortObserver counts the
 * port's traffic apart from the message thread, so a datagram that arrived can be told from one
 * that was written.
 */
#include "support/TestSupport.h"
#include "LinkTestSupport.h"
#include "link/StreamDatagram.h"
#include "processor/PluginProcessor.h"
#include <gtest/gtest.h>

using namespace LinkTest;
using namespace KVR;

namespace
{
    /** Counts the changes of a few root properties and keeps their order. */
    struct RootChanges : juce::ValueTree::Listener
    {
        // Registers in the constructor and unregisters in the destructor, so it must not outlive
        // the tree it refers to.
        explicit RootChanges (juce::ValueTree& t) : tree (t)    { tree.addListener (this); }
        ~RootChanges() override                                 { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
        {
            // Child trees are ignored; each entry reads id=value, with the value as it stands when
            // the listener runs.
            if (changed == tree)
                log.add (id.toString() + "=" + tree[id].toString());
        }

        // Counts entries by the prefix id=, so counting UDP_CONNECTED does not also count
        // UDP_CONNECTION_REASON entries, whose name goes on before its =.
        int count (const juce::Identifier& id) const
        {
            int n = 0;
            for (auto& entry : log)
                n += entry.startsWith (id.toString() + "=") ? 1 : 0;
            return n;
        }

        juce::ValueTree& tree;
        juce::StringArray log;
    };

    struct UdpReceiverStream : ::testing::Test
    {
        void SetUp() override
        {
            REQUIRE_PRIVATE_NETWORK();
            unit.start();
            unit.setFaults (silentStream());
        }

        juce::ValueTree& state()   { return processor.apvts.state; }

        // Sets the address before the port, then fails the test unless the receiver holds that
        // port in time.
        void follow (const juce::String& address, int port)
        {
            state().setProperty (DEVICE_IP, address, nullptr);
            state().setProperty (DEVICE_PORT, port, nullptr);
            ASSERT_TRUE (waitUntilBound (port));
        }

        /** A report whose gain reduction tells it apart. */
        static std::string report (int comp)     { return emu::reportDatagram (emu::Controls {}, comp); }
        // The exact comp part expected in the state, e.g. 17 gives {"comp": 17}.
        static juce::String compPart (int comp)  { return "{\"comp\": " + juce::String (comp) + "}"; }

        // True once the state holds that comp value, pumping the message loop for up to 2000 ms;
        // tests use distinct values so an earlier write cannot satisfy it.
        bool arrives (int comp)
        {
            return TestSupport::pumpUntil ([&] { return state()[UDP_JSON_DATA_COMP].toString() == compPart (comp); }, 2000);
        }

        emu::EmulatedUnit unit { loopbackUnit() };
        PluginProcessor processor;
    };
}

TEST_F (UdpReceiverStream, FirstDatagramConnectsAndSplitsTheReport)
{
    RootChanges changes (state());
    follow ("127.0.0.2", streamPort);

    unit.turnKnob (1, 128.5, true);
    ASSERT_TRUE (unit.sendDatagram (emu::reportDatagram (unit.controls(), 17)));
    ASSERT_TRUE (arrives (17));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) state()[UDP_CONNECTED]; }));

    // The expected parts come from StreamDatagram::split on the same text, so this checks how the
    // parts reach the state, not the split itself.
    const auto expected = StreamDatagram::split (juce::String (emu::reportDatagram (unit.controls(), 17)));
    EXPECT_EQ (state()[UDP_JSON_DATA_KNOBS].toString(), expected->knobs);
    EXPECT_TRUE (state()[UDP_JSON_DATA_KNOBS].toString().endsWith ("]]}\""));
    EXPECT_EQ (state()[UDP_CONNECTION_REASON].toString(), "Receiving data");
    EXPECT_FALSE ((bool) state()[MANUAL_OVERRIDE]);

    // The knobs part is written before the gain-reduction part, the status after both.
    const auto knobsAt = changes.log.indexOf ("UDP_JSON_DATA_KNOBS=" + expected->knobs);
    EXPECT_GE (knobsAt, 0);
    EXPECT_LT (knobsAt, changes.log.indexOf ("UDP_JSON_DATA_COMP=" + compPart (17)));
    EXPECT_LT (changes.log.indexOf ("UDP_JSON_DATA_COMP=" + compPart (17)), changes.log.indexOf ("UDP_CONNECTED=1"));

    // The same report again changes nothing; the connection is reported once.
    ASSERT_TRUE (unit.sendDatagram (emu::reportDatagram (unit.controls(), 17)));
    ASSERT_TRUE (unit.sendDatagram (report (18)));
    ASSERT_TRUE (arrives (18));
    // Two knob writes in all: the first report, and report(18), whose default controls differ from
    // the turned knob. The repeated report adds none, and UDP_CONNECTED changes once.
    EXPECT_EQ (changes.count (UDP_JSON_DATA_KNOBS), 2);
    EXPECT_EQ (changes.count (UDP_CONNECTED), 1);
}

TEST_F (UdpReceiverStream, SplitTable)
{
    struct Case { std::string datagram; const char* knobs; const char* comp; };
    // The knobs part is the text up to the first "]]," with its "]]" kept and }" appended. The
    // comp part is { followed by what comes after "]],", minus its first character. In the fourth
    // row that rest is "comp": 4}, which loses its leading quote and becomes {comp": 4}.
    const Case cases[] = {
        { "{\"knobs\": [[120,0,0,0,0],[35,0,0,0,1]], \"comp\": 17}", "{\"knobs\": [[120,0,0,0,0],[35,0,0,0,1]]}\"", "{\"comp\": 17}" },
        { "{\"knobs\": [[1]],\n\"comp\": 2}",   "{\"knobs\": [[1]]}\"", "{\"comp\": 2}" },       // any one character dropped
        { "{\"knobs\": [[1]],x\"comp\": 3}",    "{\"knobs\": [[1]]}\"", "{\"comp\": 3}" },
        { "{\"knobs\": [[1]],\"comp\": 4}",     "{\"knobs\": [[1]]}\"", "{comp\": 4}" },        // loses its first character
        { "[[5]], a]], \"comp\": 5}",           "[[5]]}\"",             "{a]], \"comp\": 5}" },  // the first "]]," splits
        { "]],",                                "]]}\"",                "{" },
    };

    // All rows run in order on one subscription, each waiting for its own comp text.
    follow ("127.0.0.2", streamPort);

    for (const auto& c : cases)
    {
        ASSERT_TRUE (unit.sendDatagram (c.datagram));
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return state()[UDP_JSON_DATA_COMP].toString() == c.comp; }, 2000)) << c.datagram;
        EXPECT_EQ (state()[UDP_JSON_DATA_KNOBS].toString(), c.knobs) << c.datagram;
    }

    // No "]],": nothing is written.
    ASSERT_TRUE (unit.sendDatagram ("hello"));
    TestSupport::pumpFor (100);
    EXPECT_EQ (state()[UDP_JSON_DATA_COMP].toString(), "{");
}

// Subscription follows DEVICE_IP and DEVICE_PORT: which port is held, which sender is heard, and what
// is reported when the receiver lets go.
TEST_F (UdpReceiverStream, SubscriptionTransitionTable)
{
    constexpr int p1 = streamPort, p2 = streamPort + 1;

    struct Case
    {
        const char* name;
        juce::String fromIp; int fromPort; bool connectFirst;
        juce::String toIp; int toPort;
        int heldPort;                 // 0: none
        juce::String heardFrom;       // empty: nobody
        bool reportsStopped;
    };

    // Each row gives the starting address and port, whether a report was heard first, and the new
    // address and port. It then says which port must be held, who must be heard, and whether
    // Receiver stopped must be reported. An empty address, port 0 or port -1 leaves no port held.
    const Case cases[] = {
        { "none to a unit",              "",          0,  false, "127.0.0.2", p1, p1, "127.0.0.2", false },
        { "port moves",                  "127.0.0.2", p1, true,  "127.0.0.2", p2, p2, "127.0.0.2", false },
        { "address alone keeps port",    "127.0.0.2", p1, true,  "127.0.0.3", p1, p1, "127.0.0.3", false },
        { "address cleared, connected",  "127.0.0.2", p1, true,  "",          p1, 0,  "",          true },
        { "address cleared, silent",     "127.0.0.2", p1, false, "",          p1, 0,  "",          false },
        { "port zero",                   "127.0.0.2", p1, true,  "127.0.0.2", 0,  0,  "",          true },
        { "port lost before a datagram", "127.0.0.2", p1, false, "127.0.0.2", -1, 0,  "",          true },
        { "nothing to nothing",          "",          0,  false, "",          p1, 0,  "",          false },
    };

    // comp rises on every send, so each wait can only be met by that very datagram.
    int comp = 100;

    for (const auto& c : cases)
    {
        // A fresh processor per row, so no subscription carries over between rows.
        PluginProcessor p;
        auto& tree = p.apvts.state;
        auto heard = [&] (const juce::String& from, int port)
        {
            ++comp;
            return sendFrom (from, port, report (comp))
                && TestSupport::pumpUntil ([&] { return tree[UDP_JSON_DATA_COMP].toString() == compPart (comp); }, 1000);
        };

        tree.setProperty (DEVICE_IP, c.fromIp, nullptr);
        tree.setProperty (DEVICE_PORT, c.fromPort, nullptr);

        if (c.connectFirst)
        {
            ASSERT_TRUE (waitUntilBound (c.fromPort)) << c.name;
            ASSERT_TRUE (heard (c.fromIp, c.fromPort)) << c.name;
            ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) tree[UDP_CONNECTED]; })) << c.name;
        }

        // Changes are recorded only from the transition on.
        RootChanges changes (tree);
        tree.setProperty (DEVICE_IP, c.toIp, nullptr);
        tree.setProperty (DEVICE_PORT, c.toPort, nullptr);

        // A subscription binds on the port's own thread; a release is done when it returns.
        if (c.heldPort != 0)
        {
            EXPECT_TRUE (TestSupport::pumpUntil ([&] { return ! isPortFree (c.heldPort); })) << c.name;
        }

        // A release is complete when the property write returns, so every port not held is checked
        // at once.
        for (auto port : { p1, p2 })
        {
            if (port != c.heldPort)
            {
                EXPECT_TRUE (isPortFree (port)) << c.name << " " << port;
            }
        }

        if (c.heardFrom.isNotEmpty())
        {
            EXPECT_TRUE (heard (c.heardFrom, c.heldPort)) << c.name;

            // The earlier address, when there was one and it differs, must no longer be heard: its
            // report does not arrive within 1000 ms.
            if (c.heardFrom != c.fromIp && c.fromIp.isNotEmpty())
            {
                EXPECT_FALSE (heard (c.fromIp, c.heldPort)) << c.name;
            }
        }

        const auto stopped = [&] { return changes.log.contains ("UDP_CONNECTION_REASON=Receiver stopped"); };

        if (c.reportsStopped)
        {
            EXPECT_TRUE (TestSupport::pumpUntil (stopped)) << c.name;
            EXPECT_FALSE ((bool) tree[UDP_CONNECTED]) << c.name;
        }
        else
        {
            // Where no stopped report is expected, 50 ms of pumping must pass without one.
            TestSupport::pumpFor (50);
            EXPECT_FALSE (stopped()) << c.name;
        }
    }
}

// Silence for 3000 ms while connected: "Heartbeat timeout", once, however much another unit sends
// meanwhile; the next datagram of the unit: "Receiving data" again.
TEST_F (UdpReceiverStream, HeartbeatTimeoutAndForeignSenderIgnored)
{
    follow ("127.0.0.2", streamPort);
    PortObserver observer (streamPort);    // sees the port's traffic without the message thread

    emu::EmulatedUnit foreign (loopbackUnit ("127.0.0.3"));
    foreign.start();
    foreign.setFaults (silentStream());

    // Taken before the last report from the unit, so a timeout measured from here is at least
    // heartbeatTimeoutMs.
    const auto lastSent = KVR::monotonicMs();
    ASSERT_TRUE (unit.sendDatagram (report (1)));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) state()[UDP_CONNECTED]; }));

    RootChanges changes (state());
    int64_t timedOutAt = 0;

    ASSERT_TRUE (TestSupport::pumpUntil ([&]
    {
        foreign.sendDatagram (report (2));
        if (! (bool) state()[UDP_CONNECTED] && timedOutAt == 0)
            timedOutAt = KVR::monotonicMs();
        return timedOutAt != 0;
    }, 5000));

    EXPECT_GE (timedOutAt - lastSent, UDPReceiver::heartbeatTimeoutMs);
    EXPECT_EQ (state()[UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");
    // More than 10 packets on the port show the foreign sender kept sending through the silence,
    // yet the comp value is still the unit's.
    EXPECT_GT (observer.packetCount.load(), 10);
    EXPECT_EQ (state()[UDP_JSON_DATA_COMP].toString(), compPart (1));   // the foreign reports were dropped

    TestSupport::pumpFor (300);
    // 300 ms more of foreign traffic still leaves UDP_CONNECTED changed only once.
    EXPECT_EQ (changes.count (UDP_CONNECTED), 1);

    ASSERT_TRUE (unit.sendDatagram (report (3)));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) state()[UDP_CONNECTED]; }));
    EXPECT_EQ (state()[UDP_CONNECTION_REASON].toString(), "Receiving data");

}

// A unit that never sends: 3000 ms after the receiver began to follow its address the silence is
// announced once, whether UDP_CONNECTED was not written yet or already false; a new address of the same
// port opens the window again.
TEST_F (UdpReceiverStream, SilenceBeforeTheFirstDatagramIsAnnouncedOnce)
{
    // Runs once with UDP_CONNECTED unwritten and once already false. A ValueTree write of an equal
    // value raises no listener call, so the second run checks that the announcement still reaches
    // listeners.
    for (const bool writtenBefore : { false, true })
    {
        PluginProcessor fresh;
        auto& tree = fresh.apvts.state;

        if (writtenBefore)
            tree.setProperty (UDP_CONNECTED, false, nullptr);

        RootChanges changes (tree);
        const auto followedAt = KVR::monotonicMs();
        tree.setProperty (DEVICE_IP, "127.0.0.2", nullptr);
        tree.setProperty (DEVICE_PORT, streamPort, nullptr);

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return changes.count (UDP_CONNECTED) > 0; }, 6000)) << writtenBefore;
        // Measured from before the address was set, so the announcement may not come before
        // heartbeatTimeoutMs.
        EXPECT_GE (KVR::monotonicMs() - followedAt, UDPReceiver::heartbeatTimeoutMs);
        EXPECT_FALSE ((bool) tree[UDP_CONNECTED]);
        EXPECT_EQ (tree[UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");

        // 1500 ms more with no datagram must bring no second announcement.
        TestSupport::pumpFor (1500);
        EXPECT_EQ (changes.count (UDP_CONNECTED), 1) << writtenBefore;

        // Only the address changes and the port is kept; a second announcement must follow within
        // 6000 ms.
        tree.setProperty (DEVICE_IP, "127.0.0.3", nullptr);
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return changes.count (UDP_CONNECTED) == 2; }, 6000)) << writtenBefore;
    }
}

// A message thread that does not run while hundreds of datagrams arrive: one posted call waits, and
// when it runs it writes the newest report.
TEST_F (UdpReceiverStream, StalledMessageThreadGetsOnlyTheNewestReport)
{
    follow ("127.0.0.2", streamPort);
    PortObserver observer (streamPort);

    ASSERT_TRUE (unit.sendDatagram (report (1)));
    ASSERT_TRUE (arrives (1));
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return (bool) state()[UDP_CONNECTED]; }));

    RootChanges changes (state());
    const auto before = observer.packetCount.load();
    // After the burst and pumping, only the last report is written, as a single change of the comp
    // part.
    constexpr int burst = 500;

    // Paced so that no datagram is lost in the socket's buffer; the message loop does not run meanwhile.
    for (int i = 0; i < burst; ++i)
    {
        ASSERT_TRUE (unit.sendDatagram (report (1000 + i)));

        if (i % 20 == 19)
        {
            // The target before + i + 1 is the count after this datagram, e.g. i = 19 waits for 20
            // new packets.
            ASSERT_TRUE (observer.waitForPackets (before + i + 1));
        }
    }

    ASSERT_TRUE (observer.waitForPackets (before + burst));

    TestSupport::pumpFor (100);
    // 1000 + 500 - 1 = 1499, the comp of the last report sent.
    EXPECT_EQ (state()[UDP_JSON_DATA_COMP].toString(), compPart (1000 + burst - 1));
    EXPECT_EQ (changes.count (UDP_JSON_DATA_COMP), 1);

}

TEST_F (UdpReceiverStream, ReportOfAUnitLeftMeanwhileIsDropped)
{
    follow ("127.0.0.2", streamPort);
    PortObserver observer (streamPort);

    ASSERT_TRUE (unit.sendDatagram (report (5)));
    // The datagram has reached the port, but without pumping its posted call has not yet written
    // the state.
    ASSERT_TRUE (observer.waitForPackets (1));

    // The posted call has not run yet: the unit changes first.
    state().setProperty (DEVICE_IP, "127.0.0.3", nullptr);
    TestSupport::pumpFor (100);
    // The comp part stays empty: the pending report belongs to the address left behind and is
    // dropped.
    EXPECT_EQ (state()[UDP_JSON_DATA_COMP].toString(), "");

}

TEST_F (UdpReceiverStream, DestructionWithACallPendingIsSafe)
{
    auto p = std::make_unique<PluginProcessor>();
    p->apvts.state.setProperty (DEVICE_IP, "127.0.0.2", nullptr);
    p->apvts.state.setProperty (DEVICE_PORT, streamPort, nullptr);
    ASSERT_TRUE (waitUntilBound (streamPort));
    PortObserver observer (streamPort);

    ASSERT_TRUE (unit.sendDatagram (report (5)));
    ASSERT_TRUE (observer.waitForPackets (1));

    // The processor is destroyed while a posted call is pending; the test passes only if pumping
    // afterwards completes without a crash.
    p.reset();
    TestSupport::pumpFor (100);
}
